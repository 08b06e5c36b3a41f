// Test aid of the describers: forget the cached system version.
#pragma once

#include "library/util/Describers.h"

namespace vesko::util {

// Test aid: forget the cached system version, so that the next
// GetSystemVersion asks the host again.
VESKO_API void ResetSystemVersionCache();

}  // namespace vesko::util
