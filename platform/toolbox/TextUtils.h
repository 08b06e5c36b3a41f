// Number texts.
#pragma once

#include "platform/MacTypes.h"

extern "C" {

// theString receives theNum in decimal: a leading minus sign for negative
// values, no grouping ("-2147483648" for the lowest value).
VESKO_API void NumToString(SInt32 theNum, Str255 theString) noexcept;

}  // extern "C"
