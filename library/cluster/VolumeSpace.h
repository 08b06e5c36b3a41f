// Free space of a volume, in 32 and in 64 bits.
#pragma once

#include "platform/MacTypes.h"

extern "C" {

// Free bytes from the classic volume call: block size times free blocks, a
// 32-bit product; the call's 16-bit block count bounds it (a large volume
// reports at most about 2 GB). 0 on failure.
VESKO_API UInt32 GetVolumeFreeDiskSpace(SInt16 vRef) noexcept;
// Free bytes from the extended volume call when the host has it (Gestalt
// 'fs  ' bit 5), else GetVolumeFreeDiskSpace widened. 0 when the extended
// call fails.
VESKO_API UInt64 GetHFSPlusVolumeFreeDiskSpace(SInt16 vRef) noexcept;

}  // extern "C"
