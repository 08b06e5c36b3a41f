// FSMakeFSSpec: a volume, a folder id and a name, or a path as the host
// reads it (":a:b", "::a", "Volume:a:b"), to an FSSpec.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Boundary.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

using namespace vesko::files;
using namespace vesko::files::detail;

extern "C" {

OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) noexcept try {
    if (spec == nullptr) return paramErr;
    std::size_t len = fileName != nullptr ? fileName[0] : 0;
    // A name the catalog has just listed in this folder.
    if (len > 0 && std::memchr(fileName + 1, ':', len) == nullptr &&
        SpecOfListedName(vRefNum, dirID, fileName + 1, len, spec))
        return noErr;
    std::string name =
        fileName != nullptr ? std::string(reinterpret_cast<const char*>(fileName + 1), len) : std::string();
    std::string cur;
    SInt16 v = 0;
    std::string rest;
    bool relative = name.find(':') == std::string::npos || name[0] == ':';
    if (relative) {
        OSErr e = FolderPath(vRefNum, dirID, &cur, &v);
        if (e != noErr) return e;
        rest = !name.empty() && name[0] == ':' ? name.substr(1) : name;
    } else {
        // A full path: the volume's name, then the folders from its root.
        auto colon = name.find(':');
        Volume* vol = VolumeByName(vRefNum, name.substr(0, colon));
        if (vol == nullptr) return nsvErr;
        cur = vol->root;
        rest = name.substr(colon + 1);
    }
    // Every component but the last must be a folder, and an empty one climbs
    // to the parent; an empty last component (a trailing ':') names the
    // folder reached.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto colon = rest.find(':', start);
        parts.push_back(rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    auto climb = [&](std::string* dir) -> OSErr {
        Volume* vol = nullptr;
        if (VolumeOfDir(*dir, &vol) != noErr || vol->root == *dir) return dirNFErr;
        *dir = ParentOf(*dir);
        return noErr;
    };
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) {
            if (climb(&cur) != noErr) return dirNFErr;
            continue;
        }
        std::string host;
        OSErr e = HostNameFromMac(cur, reinterpret_cast<const unsigned char*>(parts[i].data()), parts[i].size(), &host);
        if (e != noErr) return e;
        std::string next;
        struct stat st;
        OSErr found = CanonicalPath(JoinPath(cur, host), &next);
        if (found == memFullErr) return found;  // no room to look, not a missing folder
        if (found != noErr || host::Stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dirNFErr;
        cur = next;
    }
    const std::string& last = parts.back();
    if (last.empty()) {
        // "" (the folder given), "::" (its parent), "Volume:" (the root).
        return SpecFromCanonicalPath(cur, spec);
    }
    std::string host;
    OSErr e = HostNameFromMac(cur, reinterpret_cast<const unsigned char*>(last.data()), last.size(), &host);
    if (e != noErr) return e;
    SInt16 vRef;
    SInt32 parID;
    if (Volume* vol = VolumeByRef(v); relative && parts.size() == 1 && vol != nullptr) {
        // The folder given, looked at by FolderPath, on the volume it found.
        vRef = v;
        parID = cur == vol->root ? kRootDirID : SInt32(NodeIdOf(cur));
    } else {
        e = DirIdOf(cur, &vRef, &parID);
        if (e != noErr) return e;
    }
    spec->vRefNum = vRef;
    spec->parID = parID;
    std::memset(spec->name, 0, sizeof spec->name);
    spec->name[0] = static_cast<unsigned char>(last.size());
    std::memcpy(spec->name + 1, last.data(), last.size());
    struct stat st;
    if (host::Lstat(JoinPath(cur, host).c_str(), &st) == 0) return noErr;
    return HostErrorFromErrno(errno);
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"
