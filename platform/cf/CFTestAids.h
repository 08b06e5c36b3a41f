// Test aid of the CoreFoundation layer: the number of live objects.
#pragma once

#include "platform/cf/CoreFoundation.h"

extern "C" {

// The number of live objects; the C name of the test aid below, for callers
// that reach this layer through a loaded plug-in (dlsym). Exported only by
// the test build's copy of the library (libvesko-testhooks.map).
VESKO_API long VeskoCFLiveObjects(void) noexcept;

}  // extern "C"

namespace vesko::cf {

// Objects made and not yet freed (constants not counted).
inline long LiveObjects() { return VeskoCFLiveObjects(); }

}  // namespace vesko::cf
