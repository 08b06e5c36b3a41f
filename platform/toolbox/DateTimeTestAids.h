// Test aid of the clock: a fixed time for GetDateTime.
#pragma once

#include "platform/toolbox/DateTime.h"

namespace vesko::toolbox {

// Test aid: GetDateTime gives `secs` from now on, until ClearFixedDateTime.
VESKO_API void SetFixedDateTime(UInt32 secs);
VESKO_API void ClearFixedDateTime();

}  // namespace vesko::toolbox
