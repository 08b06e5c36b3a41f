// String comparison of the host's text utilities.
#pragma once

#include "platform/MacTypes.h"

extern "C" {

// True when the two length-prefixed Mac Roman strings have the same length
// and the same characters. With caseSensitive false, upper and lower case
// forms of a letter compare equal (accented letters too: é and É); with
// diacSensitive false, an accented letter equals its base letter (é and e).
// Null strings compare equal only to each other.
VESKO_API Boolean EqualString(ConstStr255Param str1, ConstStr255Param str2, Boolean caseSensitive,
                              Boolean diacSensitive) noexcept;
// The order of two length-prefixed Mac Roman strings: -1, 0 or 1, comparing
// character by character under the same keys as EqualString (upper case for
// caseSensitive false, base letters for diacSensitive false), then by
// length. Null sorts first.
VESKO_API SInt16 RelString(ConstStr255Param str1, ConstStr255Param str2, Boolean caseSensitive,
                           Boolean diacSensitive) noexcept;

}  // extern "C"
