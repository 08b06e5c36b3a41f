// Test aid of the preferences: forget every domain, so that the next call
// reads its file again.
#pragma once

#include "platform/cf/Preferences.h"

namespace vesko::cf {

// Forgets every domain, with its unsaved changes.
VESKO_API void ResetPreferences();

}  // namespace vesko::cf
