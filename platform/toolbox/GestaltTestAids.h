// Test aids of Gestalt: make every call fail with a code, and count the
// calls.
#pragma once

#include "platform/toolbox/Gestalt.h"

namespace vesko::toolbox {

// Every later Gestalt call fails with `code` (noErr turns failure off).
VESKO_API void SetGestaltFailure(OSErr code);
// Whether 'fs  ' answers with bit 5 (the extended volume calls); on until
// turned off. For testing the fallback of callers on older hosts.
VESKO_API void SetGestaltHFSPlusCalls(bool available);
// Gestalt calls made since the process started.
VESKO_API long GestaltCallCount();

}  // namespace vesko::toolbox
