// Optional host services looked up by name at run time, as code that must
// also run on hosts without them does (a missing function reads as null).
//
// Known here: "LSCopyItemInfoForRef". A test aid hides a name, so callers'
// paths for a host that lacks the service can be tried.
#pragma once

#include "platform/MacTypes.h"

namespace vesko::toolbox {

// The function of that name, or null when the host lacks it (or it is
// hidden).
VESKO_API void* LookUpHostFunction(const char* name);
// Test aid: makes LookUpHostFunction(name) give null (hidden true) or the
// function again (false).
VESKO_API void HideHostFunction(const char* name, bool hidden);

}  // namespace vesko::toolbox
