// The platform layer's one text codec: strict UTF-8 and the host's Mac Roman
// character set, used by the file names of the File Manager and by the
// strings of the CoreFoundation layer alike.
//
// Mac Roman: bytes 0x00-0x7F are ASCII; 0x80-0xFF follow the host's Roman
// table (0xDB is the euro sign, 0xF0 the Apple logo in the private use
// area). Accented letters are precomposed characters, and only precomposed
// characters convert back: a decomposed text (letter followed by a combining
// mark) is not Mac Roman text.
//
// UTF-8 is read strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF.
#pragma once

#include <cstddef>

#include "platform/MacTypes.h"

namespace vesko::text {

// Decodes one well-formed UTF-8 character at in[*i] (of `len` bytes), moving
// *i past it; false, with *i unchanged, for a malformed, overlong or
// surrogate sequence.
bool DecodeUtf8(const unsigned char* in, std::size_t len, std::size_t* i, char32_t* out);
// Writes the UTF-8 form of `c` (at most 4 bytes) and gives its length.
std::size_t EncodeUtf8(char32_t c, char* buf);
// The length of the sequence that a lead byte announces (1 for ASCII and
// for bytes that cannot lead).
std::size_t Utf8SequenceLength(unsigned char lead);

// The character of a Mac Roman byte.
char32_t MacRomanToUnicode(unsigned char b);
// The Mac Roman byte of a character; false when Mac Roman lacks it.
bool UnicodeToMacRoman(char32_t c, unsigned char* b);

// Mac Roman text to UTF-8. Never fails: gives the length of the whole UTF-8
// text and writes as much of it as fits in outSize - 1 bytes (whole
// characters only) and a terminating zero (nothing for outSize 0).
VESKO_API std::size_t MacRomanToUtf8(const unsigned char* in, std::size_t len, char* out, std::size_t outSize);
// UTF-8 text to Mac Roman: false for text that Mac Roman cannot hold
// (malformed UTF-8, characters outside the set, decomposed accents) or that
// does not fit in outSize bytes; `out` may be null to measure.
VESKO_API bool Utf8ToMacRoman(const char* in, std::size_t len, unsigned char* out, std::size_t outSize,
                              std::size_t* outLen);

}  // namespace vesko::text
