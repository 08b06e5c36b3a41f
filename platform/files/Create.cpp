// Creating and deleting files and folders, and their Finder information.
// A file's type, creator and Finder flags live in its AppleDouble sidecar,
// which is made with the file and deleted with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Boundary.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

using namespace vesko::files;
using namespace vesko::files::detail;

namespace {

// Locates an existing file (not a folder): fnfErr for a folder, as folders
// have no file Finder information.
OSErr LocateFile(const FSSpec* spec, Location* loc) {
    OSErr e = Locate(spec, loc);
    if (e != noErr) return e;
    struct stat st;
    if (host::Stat(loc->path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return fnfErr;
    return noErr;
}

// Swaps two names of one folder tree in one step where the file system can;
// elsewhere through a spare name that cannot be guessed, undoing what was
// done when a step fails, so both names keep their files. Gives 0 or an
// errno value.
int ExchangePaths(const std::string& a, const std::string& b) {
    if (host::Exchange(a.c_str(), b.c_str()) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // The spare is claimed by creating it, then b is renamed over it.
    std::string spare;
    int fd = host::CreateBeside(b, 0600, &spare);
    if (fd < 0) return errno;
    host::Close(fd);
    if (host::Rename(b.c_str(), spare.c_str()) != 0) {
        int err = errno;
        host::Unlink(spare.c_str());
        return err;
    }
    if (host::Rename(a.c_str(), b.c_str()) != 0) {
        int err = errno;
        host::Rename(spare.c_str(), b.c_str());
        return err;
    }
    if (host::Rename(spare.c_str(), a.c_str()) != 0) {
        int err = errno;
        host::Rename(b.c_str(), a.c_str());
        host::Rename(spare.c_str(), b.c_str());
        return err;
    }
    return 0;
}

// Whether a sidecar is there: 0, or the errno of a look that failed (a
// sidecar that cannot be looked at is not a missing one).
int SidecarExists(const std::string& path, bool* exists) {
    struct stat st;
    *exists = host::Lstat(path.c_str(), &st) == 0;
    return *exists || errno == ENOENT ? 0 : errno;
}

// Moves `from` to `to`, which must not exist (the sidecar of a file that has
// none); 0 or an errno value.
int MoveSidecar(const std::string& from, const std::string& to) {
    return host::Rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

extern "C" {

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode) noexcept try {
    OSErr e = Enter(Op::Create);
    if (e != noErr) return e;
    if (spec == nullptr) return paramErr;
    Location loc;
    e = Locate(spec, &loc);
    if (e != noErr) return e;
    if (loc.isVolumeRoot) return dupFNErr;
    int fd = host::Open(loc.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return HostErrorFromErrno(errno);
    host::Close(fd);
    FInfo info{};
    info.fdType = fileType;
    info.fdCreator = creator;
    UInt8 bytes[appledouble::kFInfoSize];
    StoreFInfo(info, bytes);
    try {
        e = appledouble::CreateFile(SidecarPath(loc.path), bytes);
    } catch (...) {
        e = memFullErr;
    }
    if (e != noErr) host::Unlink(loc.path.c_str());  // nothing half made stays
    return e;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSpDelete(const FSSpec* spec) noexcept try {
    OSErr e = Enter(Op::Delete);
    if (e != noErr) return e;
    if (spec == nullptr) return paramErr;
    Location loc;
    e = Locate(spec, &loc);
    if (e != noErr) return e;
    if (loc.isVolumeRoot) return fBsyErr;
    struct stat st;
    if (host::Lstat(loc.path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
        if (host::Rmdir(loc.path.c_str()) != 0)
            return errno == EEXIST || errno == ENOTEMPTY ? OSErr(fBsyErr) : HostErrorFromErrno(errno);
    } else {
        // An open file stays, as the host keeps it.
        if (FileHasOpenFork(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino))) return fBsyErr;
        if (host::Unlink(loc.path.c_str()) != 0) return HostErrorFromErrno(errno);
    }
    host::Unlink(SidecarPath(loc.path).c_str());  // there may be none
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSpExchangeFiles(const FSSpec* source, const FSSpec* dest) noexcept try {
    if (source == nullptr || dest == nullptr) return paramErr;
    if (source->vRefNum.get() != dest->vRefNum.get()) return diffVolErr;
    Location a, b;
    OSErr e = LocateFile(source, &a);
    if (e == noErr) e = LocateFile(dest, &b);
    if (e != noErr) return e;
    struct stat sa, sb;
    if (host::Stat(a.path.c_str(), &sa) != 0 || host::Stat(b.path.c_str(), &sb) != 0) return HostErrorFromErrno(errno);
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
    bool hasA = false, hasB = false;
    OSErr sidecars = Enter(Op::Exchange);
    if (sidecars == noErr) {
        int err = SidecarExists(sideA, &hasA);
        if (err == 0) err = SidecarExists(sideB, &hasB);
        if (err == 0 && hasA && hasB)
            err = ExchangePaths(sideA, sideB);
        else if (err == 0 && hasA)
            err = MoveSidecar(sideA, sideB);
        else if (err == 0 && hasB)
            err = MoveSidecar(sideB, sideA);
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
VESKO_FAILS_WITH(memFullErr)

OSErr FSpDirCreate(const FSSpec* spec, ScriptCode, SInt32* createdDirID) noexcept try {
    OSErr e = Enter(Op::Create);
    if (e != noErr) return e;
    if (spec == nullptr) return paramErr;
    Location loc;
    e = Locate(spec, &loc);
    if (e != noErr) return e;
    if (loc.isVolumeRoot) return dupFNErr;
    if (host::Mkdir(loc.path.c_str(), 0777) != 0) return HostErrorFromErrno(errno);
    if (createdDirID != nullptr) {
        std::string canonical;
        SInt16 vRefNum;
        e = CanonicalPath(loc.path, &canonical);
        if (e == noErr) e = DirIdOf(canonical, &vRefNum, createdDirID);
    }
    return e;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo) noexcept try {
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
VESKO_FAILS_WITH(memFullErr)

OSErr FSPathGetFInfo(const UInt8* path, FSSpec* spec, FInfo* fndrInfo) noexcept try {
    if (path == nullptr || spec == nullptr || fndrInfo == nullptr) return paramErr;
    *spec = FSSpec{};
    std::string canonical;
    struct stat st, dirSt;
    bool dirKnown = false;
    OSErr e = ResolvePath(reinterpret_cast<const char*>(path), &canonical, &st, &dirSt, &dirKnown);
    if (e != noErr) return e;
    e = SpecFromCanonicalStat(canonical, st, dirKnown ? &dirSt : nullptr, spec);
    if (e != noErr) return e;
    if (S_ISDIR(st.st_mode)) return fnfErr;  // as FSpGetFInfo of a folder
    UInt8 bytes[appledouble::kFInfoSize];
    e = appledouble::ReadFInfoOfFile(SidecarPath(canonical), bytes);
    if (e != noErr) return e;
    *fndrInfo = LoadFInfo(bytes);
    if (LeafOf(canonical).substr(0, 1) == ".") fndrInfo->fdFlags |= kIsInvisible;
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSPathGetListedFInfo(const UInt8* path, FInfo* fndrInfo) noexcept try {
    if (path == nullptr || fndrInfo == nullptr) return paramErr;
    const std::string file(reinterpret_cast<const char*>(path));
    if (file.empty() || file.back() == '/') return fnfErr;
    UInt8 bytes[appledouble::kFInfoSize];
    OSErr e = appledouble::ReadFInfoOfFile(SidecarPath(file), bytes);
    if (e != noErr) return e;
    *fndrInfo = LoadFInfo(bytes);
    if (LeafOf(file).substr(0, 1) == ".") fndrInfo->fdFlags |= kIsInvisible;
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* fndrInfo) noexcept try {
    if (spec == nullptr || fndrInfo == nullptr) return paramErr;
    Location loc;
    OSErr e = LocateFile(spec, &loc);
    if (e != noErr) return e;
    UInt8 bytes[appledouble::kFInfoSize];
    StoreFInfo(*fndrInfo, bytes);
    struct stat st;
    if (host::Stat(loc.path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    bool held = SidecarIsHeld(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino));
    return appledouble::WriteFInfoOfFile(SidecarPath(loc.path), bytes, held);
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"
