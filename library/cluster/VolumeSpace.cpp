// Free space of a volume. See VolumeSpace.h.
#include "library/cluster/VolumeSpace.h"

#include <cstring>

#include "platform/files/Volumes.h"
#include "platform/toolbox/Gestalt.h"

namespace {

// Asks the File Manager for a volume's free space, by the extended call where Gestalt reports it
// and by the classic call otherwise. The volume is chosen by reference number alone.
constexpr SInt32 kFSAttrExtendedVolumeCalls = 0x20;  // bit 5

}  // namespace

extern "C" {

UInt32 GetVolumeFreeDiskSpace(SInt16 vRef) noexcept {
    HParamBlockRec pb;
    std::memset(&pb, 0, sizeof pb);
    pb.volumeParam.ioCompletion = nullptr;
    pb.volumeParam.ioNamePtr = nullptr;
    pb.volumeParam.ioVRefNum = vRef;
    pb.volumeParam.ioVolIndex = 0;
    if (PBHGetVInfoSync(&pb) != noErr) return 0;
    // Both factors are made unsigned before multiplying, so results above 2^31 do not overflow a
    // signed type. Blocks of 32768 bytes with 65535 free give 2147450880.
    return UInt32(pb.volumeParam.ioVAlBlkSiz) * UInt32(pb.volumeParam.ioVFrBlk);
}

UInt64 GetHFSPlusVolumeFreeDiskSpace(SInt16 vRef) noexcept {
    SInt32 attributes = 0;
    if (Gestalt(gestaltFSAttr, &attributes) == noErr && (attributes & kFSAttrExtendedVolumeCalls) != 0) {
        XVolumeParam pb;
        std::memset(&pb, 0, sizeof pb);
        pb.ioCompletion = nullptr;
        pb.ioXVersion = 0;
        pb.ioVolIndex = 0;
        pb.ioNamePtr = nullptr;
        pb.ioVRefNum = vRef;
        // A failure here gives 0 at once; the classic call is not tried as a second chance.
        if (PBXGetVolInfoSync(&pb) != noErr) return 0;
        return pb.ioVFreeBytes;
    }
    return UInt64(GetVolumeFreeDiskSpace(vRef));
}

}  // extern "C"
