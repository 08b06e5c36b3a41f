// The one helper with which the describers and the interval texts build
// their length-prefixed strings.
#pragma once

#include "library/util/StringPrimitives.h"

namespace vesko::util {

// Appends zero-terminated `text` to the length-prefixed string `outS`, with
// ConCat's bound (the result keeps at most 255 bytes).
inline void AppendText(StringPtr outS, const char* text) noexcept {
    Str255 piece;
    ctopstr(const_cast<char*>(text), piece);
    ConCat(outS, piece, outS);
}

}  // namespace vesko::util
