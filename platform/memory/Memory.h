// Memory Manager stand-in: relocatable blocks reached through handles.
//
// A Handle points at a master pointer that holds the block's current address.
// Blocks move only when they are resized or moved high while unlocked; a
// locked block never moves (growing a locked block beyond its size fails with
// memFullErr, as a locked block cannot grow in place). MemError holds the
// result of the latest Memory Manager call.
//
// Handle references: records of 4-byte fields cannot hold a 64-bit address,
// so every live handle also has a nonzero 32-bit reference. RefToHandle gives
// the live handle of a reference and null for any other value, so a forged
// reference read from a damaged record resolves to nothing.
//
// The test aids (fail the Nth allocation, move blocks on every resize, count
// live handles) are in MemoryTestAids.h.
#pragma once

#include "platform/MacTypes.h"

extern "C" {

// A new unlocked block of `size` bytes, contents undefined; null with
// MemError memFullErr when memory is short (memSCErr for a negative size).
// Size 0 gives a valid empty handle.
VESKO_API Handle NewHandle(Size size) noexcept;
// Frees the block and its master pointer. A null handle is ignored
// (MemError nilHandleErr).
VESKO_API void DisposeHandle(Handle h) noexcept;
// The logical size in bytes; 0 with nilHandleErr for null.
VESKO_API Size GetHandleSize(Handle h) noexcept;
// Resizes the block, keeping the first min(old, new) bytes. Growth can fail:
// check MemError right after. A failed call leaves the block as it was.
VESKO_API void SetHandleSize(Handle h, Size newSize) noexcept;
VESKO_API void HLock(Handle h) noexcept;
VESKO_API void HUnlock(Handle h) noexcept;
// A placement hint; in the moving test mode an unlocked block moves here.
VESKO_API void MoveHHi(Handle h) noexcept;
VESKO_API OSErr MemError(void) noexcept;
// Copies byteCount bytes; source and destination may overlap.
VESKO_API void BlockMove(const void* srcPtr, void* destPtr, Size byteCount) noexcept;

// The nonzero 32-bit reference of a live handle (0 for null).
VESKO_API UInt32 HandleToRef(Handle h) noexcept;
// The live handle of a reference, or null for 0 and every value that names
// no live handle.
VESKO_API Handle RefToHandle(UInt32 ref) noexcept;
// An owner tag of the caller's choosing (0 when none was set); lets a record
// that keeps references tell its own handles from others.
VESKO_API void SetHandleOwner(Handle h, UInt32 owner) noexcept;
VESKO_API UInt32 GetHandleOwner(Handle h) noexcept;
// True when the handle's block is locked.
VESKO_API Boolean HandleIsLocked(Handle h) noexcept;

}  // extern "C"
