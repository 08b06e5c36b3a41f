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

}  // extern "C"
