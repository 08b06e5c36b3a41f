// Renaming a file with its sidecar. See Rename.h.
#include "platform/files/Rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/FilesInternal.h"

using namespace vesko::files;
using namespace vesko::files::detail;

namespace {

// Renames without replacing: 0, or an errno value (EEXIST when the new name
// is taken).
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without the flag: link and unlink keep the same promise
    // for files.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" {

OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName) {
    if (spec == nullptr || newName == nullptr) return paramErr;
    if (newName[0] == 0 || std::memchr(newName + 1, ':', newName[0]) != nullptr) return bdNamErr;
    try {
        Location loc;
        OSErr e = Locate(spec, &loc);
        if (e != noErr) return e;
        if (loc.isVolumeRoot) return paramErr;
        if (!Exists(loc.path)) return fnfErr;
        std::string leaf;
        e = HostNameFromMac(loc.dir, newName + 1, newName[0], &leaf);
        if (e != noErr) return e;
        const std::string to = JoinPath(loc.dir, leaf);
        if (int err = RenameNoReplace(loc.path, to); err != 0)
            return err == EEXIST ? OSErr(dupFNErr) : HostErrorFromErrno(err);
        const std::string side = SidecarPath(loc.path), newSide = SidecarPath(to);
        if (Exists(side)) {
            if (::rename(side.c_str(), newSide.c_str()) != 0) {
                int err = errno;
                ::rename(to.c_str(), loc.path.c_str());  // back as it was
                return HostErrorFromErrno(err);
            }
        } else {
            ::unlink(newSide.c_str());  // a stale one belongs to no file now
        }
        return noErr;
    } catch (...) {
        return mFulErr;
    }
}

}  // extern "C"
