// Volume information over statvfs. See Volumes.h for the figures and the
// scaling of the classic call.
#include "platform/Boundary.h"
#include "platform/files/Volumes.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

namespace {

using namespace vesko::files;
using namespace vesko::files::detail;

// Answers two volume information calls from one statvfs of the volume's root folder. Each entry
// point checks the block pointer, runs its filler through Guarded and stores the code in ioResult.
// Both fillers refuse a completion routine, then have Figures find the volume and gather its name,
// sizes and read-only state in a VolumeFigures. From there they part: one scales the sizes into
// 16-bit block counts, the other keeps the fragment size and adds 64-bit byte totals. Dates, the
// directory count and other fields for which statvfs has no figure are set to zero.
constexpr UInt16 kSigWordHFSPlus = 0x482B;
constexpr SInt16 kVolumeSoftwareLock = SInt16(0x8000);
constexpr UInt64 kClassicByteLimit = 0x7FFFFFFF;

struct VolumeFigures {
    SInt16 vRefNum = 0;
    unsigned char name[64] = {};
    UInt64 fragment = 0;
    UInt64 totalBytes = 0;
    UInt64 freeBytes = 0;
    UInt64 files = 0;
    bool readOnly = false;
};

// The one host call of this module; 0 or an errno value.
int StatVolume(const std::string& root, struct statvfs* out) {
    return host::Statvfs(root.c_str(), out) == 0 ? 0 : errno;
}

// Writes to *out only once the lookup, the name and statvfs have all succeeded, so a failing call
// leaves the volume fields of the caller's block as they were.
OSErr Figures(SInt16 volIndex, SInt16 vRefNum, VolumeFigures* out) {
    if (volIndex > 0) vRefNum = SInt16(-volIndex);
    std::string root;
    SInt16 v = 0;
    OSErr e = FolderPathOf(vRefNum, 2, &root, &v);
    // The folder asked for is the volume's own root, so a missing folder here means there is no
    // such volume.
    if (e == dirNFErr) e = nsvErr;
    if (e != noErr) return e;
    FSSpec spec{};
    e = FSMakeFSSpec(v, 2, nullptr, &spec);  // the root's own name: the volume's
    if (e != noErr) return e;
    struct statvfs st;
    if (int err = StatVolume(root, &st); err != 0) return HostErrorFromErrno(err);
    out->vRefNum = v;
    std::memcpy(out->name, spec.name, sizeof out->name);
    // f_blocks and f_bavail count units of f_frsize, hence its preference over f_bsize. The
    // fallbacks also keep the fragment above zero, which both fillers need because they divide by
    // it.
    out->fragment = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    if (out->fragment == 0) out->fragment = 512;
    out->totalBytes = UInt64(st.f_blocks) * out->fragment;
    out->freeBytes = UInt64(st.f_bavail) * out->fragment;
    out->files = UInt64(st.f_files - st.f_ffree);
    out->readOnly = (st.f_flag & ST_RDONLY) != 0;
    return noErr;
}

// Pins instead of truncating: 2^32 becomes 0xFFFFFFFF, where a plain cast would give 0.
UInt32 Pin32(UInt64 n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : UInt32(n); }

OSErr ClassicInfo(HVolumeParam* pb) {
    if (pb->ioCompletion != nullptr) return paramErr;
    VolumeFigures f;
    OSErr e = Figures(pb->ioVolIndex, pb->ioVRefNum, &f);
    if (e != noErr) return e;
    UInt64 total = f.totalBytes < kClassicByteLimit ? f.totalBytes : kClassicByteLimit;
    UInt64 free = f.freeBytes < kClassicByteLimit ? f.freeBytes : kClassicByteLimit;
    // For a total pinned to 2147483647 and 4096-byte fragments, the counts run 524287, 262143,
    // 131071 and 65535, so the loop stops at 32768-byte blocks.
    UInt64 block = f.fragment;
    while (total / block > 0xFFFF) block *= 2;
    pb->ioVRefNum = f.vRefNum;
    // The first byte of the name is its length, so a five-letter name copies six bytes and the
    // rest of the caller's buffer is untouched.
    if (pb->ioNamePtr != nullptr) std::memcpy(pb->ioNamePtr, f.name, std::size_t(f.name[0]) + 1);
    pb->ioVCrDate = pb->ioVLsMod = pb->ioVBkUp = 0;
    pb->ioVAtrb = f.readOnly ? kVolumeSoftwareLock : 0;
    pb->ioVNmFls = 0;
    pb->ioVBitMap = pb->ioAllocPtr = pb->ioAlBlSt = 0;
    pb->ioVNmAlBlks = UInt16(total / block);
    pb->ioVAlBlkSiz = UInt32(block);
    pb->ioVClpSiz = UInt32(block);
    pb->ioVNxtCNID = 0;
    pb->ioVFrBlk = UInt16(free / block);
    pb->ioVSigWord = kSigWordHFSPlus;
    pb->ioVDrvInfo = pb->ioVDRefNum = pb->ioVFSID = pb->ioVSeqNum = 0;
    pb->ioVWrCnt = 0;
    pb->ioVFilCnt = Pin32(f.files);
    pb->ioVDirCnt = 0;
    std::memset(pb->ioVFndrInfo, 0, sizeof pb->ioVFndrInfo);
    return noErr;
}

OSErr ExtendedInfo(XVolumeParam* pb) {
    if (pb->ioCompletion != nullptr || pb->ioXVersion != 0) return paramErr;
    VolumeFigures f;
    OSErr e = Figures(pb->ioVolIndex, pb->ioVRefNum, &f);
    if (e != noErr) return e;
    pb->ioVRefNum = f.vRefNum;
    if (pb->ioNamePtr != nullptr) std::memcpy(pb->ioNamePtr, f.name, std::size_t(f.name[0]) + 1);
    pb->ioVCrDate = pb->ioVLsMod = pb->ioVBkUp = 0;
    pb->ioVAtrb = f.readOnly ? kVolumeSoftwareLock : 0;
    pb->ioVNmFls = 0;
    pb->ioVBitMap = pb->ioAllocPtr = pb->ioAlBlSt = 0;
    // The fragment size is not scaled here, so 16 TiB in 4096-byte fragments makes 2^32 blocks and
    // is pinned to 4294967295; ioVTotalBytes still holds the full figure.
    pb->ioVNmAlBlks = Pin32(f.totalBytes / f.fragment);
    pb->ioVAlBlkSiz = UInt32(f.fragment);
    pb->ioVClpSiz = UInt32(f.fragment);
    pb->ioVNxtCNID = 0;
    pb->ioVFrBlk = Pin32(f.freeBytes / f.fragment);
    pb->ioVSigWord = kSigWordHFSPlus;
    pb->ioVDrvInfo = pb->ioVDRefNum = pb->ioVFSID = pb->ioVSeqNum = 0;
    pb->ioVWrCnt = 0;
    pb->ioVFilCnt = Pin32(f.files);
    pb->ioVDirCnt = 0;
    std::memset(pb->ioVFndrInfo, 0, sizeof pb->ioVFndrInfo);
    pb->ioVTotalBytes = f.totalBytes;
    pb->ioVFreeBytes = f.freeBytes;
    return noErr;
}

// Turns an allocation failure into an ordinary result, so the entry point still goes on to store
// it in ioResult.
template <typename F, typename P>
OSErr Guarded(F f, P* pb) {
    try {
        return f(pb);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

}  // namespace

extern "C" {

OSErr PBHGetVInfoSync(HParmBlkPtr paramBlock) noexcept try {
    OSErr e = Enter(Op::Volume);
    // Without a block there is nowhere to store a result, so null leaves first. An error from
    // Enter skips the filler but still reaches ioResult.
    if (paramBlock == nullptr) return paramErr;
    if (e == noErr) e = Guarded(ClassicInfo, &paramBlock->volumeParam);
    paramBlock->volumeParam.ioResult = e;
    return e;
}
VESKO_FAILS_WITH(memFullErr)

OSErr PBXGetVolInfoSync(XVolumeParamPtr paramBlock) noexcept try {
    OSErr e = Enter(Op::Volume);
    if (paramBlock == nullptr) return paramErr;
    if (e == noErr) e = Guarded(ExtendedInfo, paramBlock);
    paramBlock->ioResult = e;
    return e;
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"
