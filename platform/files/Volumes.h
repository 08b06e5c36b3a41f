// Volume information: the classic call with its 16-bit block counts and the
// extended call with 64-bit byte counts, both over statvfs of the volume's
// root folder.
//
// A volume is named by ioVolIndex > 0 (the volumes this process has met, -1
// is index 1, -2 index 2, ...) or, with ioVolIndex 0 or less, by ioVRefNum
// (0: the current directory's volume).
//
// Free space is the space an unprivileged user may take (statvfs f_bavail
// times f_frsize), the figure df shows as available.
//
// Large volumes in the classic call: its block counts are 16 bits wide and
// its callers multiply them by a 32-bit block size, so the classic call
// reports at most 2^31 - 1 bytes, total and free alike (the host's own bound
// for that call). Both byte counts are first pinned to 2^31 - 1; the block
// size starts at the volume's fragment size and doubles until the pinned
// total fits 65535 blocks (it never needs more than 32768 bytes); the counts
// are the pinned byte counts divided by that size, rounded down. So
// ioVAlBlkSiz * ioVFrBlk never exceeds the true free space, nor 2^31 - 1.
#pragma once

#include "platform/files/Files.h"

struct HVolumeParam {
    void* qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    void* ioCompletion;  // must be null
    OSErr ioResult;
    StringPtr ioNamePtr;  // out: the volume's name (Str255 buffer), may be null
    SInt16 ioVRefNum;     // in (ioVolIndex <= 0) and out
    SInt16 filler2;
    SInt16 ioVolIndex;
    UInt32 ioVCrDate;
    UInt32 ioVLsMod;
    SInt16 ioVAtrb;  // 0x8000 (software lock) for a read-only volume
    UInt16 ioVNmFls;
    UInt16 ioVBitMap;
    UInt16 ioAllocPtr;
    UInt16 ioVNmAlBlks;  // total blocks (see the scaling above)
    UInt32 ioVAlBlkSiz;  // bytes per block
    UInt32 ioVClpSiz;
    UInt16 ioAlBlSt;
    UInt32 ioVNxtCNID;
    UInt16 ioVFrBlk;    // free blocks
    UInt16 ioVSigWord;  // 0x482B ('H+')
    SInt16 ioVDrvInfo;
    SInt16 ioVDRefNum;
    SInt16 ioVFSID;
    UInt32 ioVBkUp;
    SInt16 ioVSeqNum;
    UInt32 ioVWrCnt;
    UInt32 ioVFilCnt;
    UInt32 ioVDirCnt;
    SInt32 ioVFndrInfo[8];
};

union HParamBlockRec {
    HVolumeParam volumeParam;
};
using HParmBlkPtr = HParamBlockRec*;

struct XVolumeParam {
    void* qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    void* ioCompletion;  // must be null
    OSErr ioResult;
    StringPtr ioNamePtr;
    SInt16 ioVRefNum;
    UInt32 ioXVersion;  // must be 0
    SInt16 ioVolIndex;
    UInt32 ioVCrDate;
    UInt32 ioVLsMod;
    SInt16 ioVAtrb;
    UInt16 ioVNmFls;
    UInt16 ioVBitMap;
    UInt16 ioAllocPtr;
    UInt32 ioVNmAlBlks;  // total blocks of ioVAlBlkSiz (2^32 - 1 at most)
    UInt32 ioVAlBlkSiz;  // the volume's fragment size
    UInt32 ioVClpSiz;
    UInt16 ioAlBlSt;
    UInt32 ioVNxtCNID;
    UInt32 ioVFrBlk;  // free blocks (2^32 - 1 at most)
    UInt16 ioVSigWord;
    SInt16 ioVDrvInfo;
    SInt16 ioVDRefNum;
    SInt16 ioVFSID;
    UInt32 ioVBkUp;
    SInt16 ioVSeqNum;
    UInt32 ioVWrCnt;
    UInt32 ioVFilCnt;
    UInt32 ioVDirCnt;
    SInt32 ioVFndrInfo[8];
    UInt64 ioVTotalBytes;
    UInt64 ioVFreeBytes;  // free bytes, unbounded
};
using XVolumeParamPtr = XVolumeParam*;

extern "C" {

// Both leave their result in ioResult too: noErr; paramErr for a null block,
// a completion routine or (extended call) an ioXVersion other than 0; nsvErr
// for an unknown volume; the host's code when statvfs fails.
VESKO_API OSErr PBHGetVInfoSync(HParmBlkPtr paramBlock) noexcept;
VESKO_API OSErr PBXGetVolInfoSync(XVolumeParamPtr paramBlock) noexcept;

}  // extern "C"
