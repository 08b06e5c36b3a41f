// Creating and deleting files and folders, and their Finder information.
// A file's type, creator and Finder flags live in its AppleDouble sidecar,
// which is made with the file and deleted with it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"

using namespace vesko::files;
using namespace vesko::files::detail;

namespace {

void StoreFInfo(const FInfo& in, UInt8 out[appledouble::kFInfoSize]) {
    StoreBE<UInt32>(out, in.fdType);
    StoreBE<UInt32>(out + 4, in.fdCreator);
    StoreBE<UInt16>(out + 8, in.fdFlags);
    StoreBE<SInt16>(out + 10, in.fdLocation.v);
    StoreBE<SInt16>(out + 12, in.fdLocation.h);
    StoreBE<SInt16>(out + 14, in.fdFldr);
}

FInfo LoadFInfo(const UInt8 in[appledouble::kFInfoSize]) {
    FInfo f{};
    f.fdType = LoadBE<UInt32>(in);
    f.fdCreator = LoadBE<UInt32>(in + 4);
    f.fdFlags = LoadBE<UInt16>(in + 8);
    f.fdLocation.v = LoadBE<SInt16>(in + 10);
    f.fdLocation.h = LoadBE<SInt16>(in + 12);
    f.fdFldr = LoadBE<SInt16>(in + 14);
    return f;
}

// Locates an existing file (not a folder): fnfErr for a folder, as folders
// have no file Finder information.
OSErr LocateFile(const FSSpec* spec, Location* loc) {
    OSErr e = Locate(spec, loc);
    if (e != noErr) return e;
    struct stat st;
    if (::stat(loc->path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return fnfErr;
    return noErr;
}

// Swaps two names of one folder tree in one step where the file system can;
// elsewhere through a third name. Gives 0 or an errno value.
int ExchangePaths(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    const std::string spare = b + ".exchange";
    if (::rename(b.c_str(), spare.c_str()) != 0) return errno;
    if (::rename(a.c_str(), b.c_str()) != 0) {
        int err = errno;
        ::rename(spare.c_str(), b.c_str());
        return err;
    }
    return ::rename(spare.c_str(), a.c_str()) == 0 ? 0 : errno;
}

}  // namespace

extern "C" {

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode) {
    OSErr e = Enter(Op::Create);
    if (e != noErr) return e;
    if (spec == nullptr) return paramErr;
    Location loc;
    e = Locate(spec, &loc);
    if (e != noErr) return e;
    if (loc.isVolumeRoot) return dupFNErr;
    int fd = ::open(loc.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return HostErrorFromErrno(errno);
    ::close(fd);
    FInfo info{};
    info.fdType = fileType;
    info.fdCreator = creator;
    UInt8 bytes[appledouble::kFInfoSize];
    StoreFInfo(info, bytes);
    e = appledouble::CreateFile(SidecarPath(loc.path), bytes);
    if (e != noErr) ::unlink(loc.path.c_str());  // nothing half made stays
    return e;
}

OSErr FSpDelete(const FSSpec* spec) {
    OSErr e = Enter(Op::Delete);
    if (e != noErr) return e;
    if (spec == nullptr) return paramErr;
    Location loc;
    e = Locate(spec, &loc);
    if (e != noErr) return e;
    if (loc.isVolumeRoot) return fBsyErr;
    struct stat st;
    if (::lstat(loc.path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
        if (::rmdir(loc.path.c_str()) != 0)
            return errno == EEXIST || errno == ENOTEMPTY ? OSErr(fBsyErr) : HostErrorFromErrno(errno);
    } else {
        // An open file stays, as the host keeps it.
        if (FileHasOpenFork(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino))) return fBsyErr;
        if (::unlink(loc.path.c_str()) != 0) return HostErrorFromErrno(errno);
    }
    ::unlink(SidecarPath(loc.path).c_str());  // there may be none
    return noErr;
}

OSErr FSpExchangeFiles(const FSSpec* source, const FSSpec* dest) {
    if (source == nullptr || dest == nullptr) return paramErr;
    if (source->vRefNum.get() != dest->vRefNum.get()) return diffVolErr;
    Location a, b;
    OSErr e = LocateFile(source, &a);
    if (e == noErr) e = LocateFile(dest, &b);
    if (e != noErr) return e;
    struct stat sa, sb;
    if (::stat(a.path.c_str(), &sa) != 0 || ::stat(b.path.c_str(), &sb) != 0) return HostErrorFromErrno(errno);
    if (sa.st_dev != sb.st_dev) return diffVolErr;
    if (FileHasOpenFork(std::uint64_t(sa.st_dev), std::uint64_t(sa.st_ino)) ||
        FileHasOpenFork(std::uint64_t(sb.st_dev), std::uint64_t(sb.st_ino)))
        return fBsyErr;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return noErr;
    // Each file trades places with the other in one step, so a reader sees
    // either the old or the new file, never a missing one.
    if (e = Enter(Op::Exchange); e != noErr) return e;
    if (int err = ExchangePaths(a.path, b.path); err != 0) return HostErrorFromErrno(err);
    const std::string sideA = SidecarPath(a.path), sideB = SidecarPath(b.path);
    struct stat st;
    const bool hasA = ::lstat(sideA.c_str(), &st) == 0, hasB = ::lstat(sideB.c_str(), &st) == 0;
    OSErr sidecars = Enter(Op::Exchange);
    if (sidecars == noErr) {
        int err = 0;
        if (hasA && hasB) err = ExchangePaths(sideA, sideB);
        else if (hasA) err = ::rename(sideA.c_str(), sideB.c_str()) == 0 ? 0 : errno;
        else if (hasB) err = ::rename(sideB.c_str(), sideA.c_str()) == 0 ? 0 : errno;
        if (err != 0) sidecars = HostErrorFromErrno(err);
    }
    if (sidecars != noErr) {
        // Undo: both files as they were. Should that fail too, the files
        // stay exchanged and their sidecars not; the caller finds out which
        // file holds what by looking.
        if (Enter(Op::Exchange) == noErr) ExchangePaths(a.path, b.path);
        return sidecars;
    }
    return noErr;
}

OSErr FSpDirCreate(const FSSpec* spec, ScriptCode, SInt32* createdDirID) {
    OSErr e = Enter(Op::Create);
    if (e != noErr) return e;
    if (spec == nullptr) return paramErr;
    Location loc;
    e = Locate(spec, &loc);
    if (e != noErr) return e;
    if (loc.isVolumeRoot) return dupFNErr;
    if (::mkdir(loc.path.c_str(), 0777) != 0) return HostErrorFromErrno(errno);
    if (createdDirID != nullptr) {
        std::string canonical;
        SInt16 vRefNum;
        e = CanonicalPath(loc.path, &canonical);
        if (e == noErr) e = DirIdOf(canonical, &vRefNum, createdDirID);
    }
    return e;
}

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo) {
    if (spec == nullptr || fndrInfo == nullptr) return paramErr;
    Location loc;
    OSErr e = LocateFile(spec, &loc);
    if (e != noErr) return e;
    UInt8 bytes[appledouble::kFInfoSize];
    e = appledouble::ReadFInfoOfFile(SidecarPath(loc.path), bytes);
    if (e != noErr) return e;
    *fndrInfo = LoadFInfo(bytes);
    if (!loc.leaf.empty() && loc.leaf[0] == '.') fndrInfo->fdFlags |= kIsInvisible;
    return noErr;
}

OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* fndrInfo) {
    if (spec == nullptr || fndrInfo == nullptr) return paramErr;
    Location loc;
    OSErr e = LocateFile(spec, &loc);
    if (e != noErr) return e;
    UInt8 bytes[appledouble::kFInfoSize];
    StoreFInfo(*fndrInfo, bytes);
    return appledouble::WriteFInfoOfFile(SidecarPath(loc.path), bytes);
}

}  // extern "C"
