// UTF-8 as the tools take it: strict, as CoreFoundation's strings are.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesko::tools {

// Whether `text` is strict UTF-8: no overlong forms, no surrogates, nothing
// past U+10FFFF, no sequence cut short.
bool IsStrictUtf8(std::string_view text);

// The code point that starts at `text[at]` and its length in bytes, when a
// strict UTF-8 sequence starts there; false (and nothing changed) otherwise.
bool DecodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint, std::size_t& length);

}  // namespace vesko::tools
