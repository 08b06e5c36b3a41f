// Test aids of the Memory Manager: fail the Nth allocation or growth, move
// every unlocked block on every resize, and count allocations and live
// handles.
#pragma once

#include "platform/memory/Memory.h"

namespace vesko::mem {

// Fail the Nth allocation or growth from now on (1 is the next one); 0 turns
// failure off. With `persistent`, that call and every later one fail.
VESKO_API void FailAt(long n, bool persistent = false);
// Allocations and growths counted since the last ResetCounters.
VESKO_API long AllocationCount();
VESKO_API void ResetCounters();
// Move every unlocked block on every resize and on MoveHHi.
VESKO_API void SetMoveOnResize(bool on);
// Number of live handles, for leak checks around an operation.
VESKO_API long LiveHandles();

// Restores the normal mode when it goes out of scope.
struct ScopedFaults {
    ScopedFaults() = default;
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;
    ~ScopedFaults() {
        FailAt(0);
        SetMoveOnResize(false);
    }
};

}  // namespace vesko::mem
