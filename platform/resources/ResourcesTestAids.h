// Test aid of the Resource Manager's library resource file.
#pragma once

#include "platform/resources/Resources.h"

namespace vesko::resources {

// Test aid: forget the library's resource file; the next lookup searches
// again (and reads the settings again).
VESKO_API void ResetLibraryResources();

}  // namespace vesko::resources
