// Renaming a file with its sidecar. See Rename.h.
#include "platform/files/Rename.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

using namespace vesko::files;
using namespace vesko::files::detail;

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return host::Lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" {

OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName) noexcept {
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
        // The new name is checked just before the rename: this process is
        // the only one that calls the File Manager on it.
        if (Exists(to)) return dupFNErr;
        if (host::Rename(loc.path.c_str(), to.c_str()) != 0) return HostErrorFromErrno(errno);
        const std::string side = SidecarPath(loc.path), newSide = SidecarPath(to);
        if (Exists(side)) {
            if (host::Rename(side.c_str(), newSide.c_str()) != 0) {
                int err = errno;
                host::Rename(to.c_str(), loc.path.c_str());  // back as it was
                return HostErrorFromErrno(err);
            }
        } else {
            host::Unlink(newSide.c_str());  // a stale one belongs to no file now
        }
        return noErr;
    } catch (...) {
        return mFulErr;
    }
}

}  // extern "C"
