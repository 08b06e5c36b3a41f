// Volumes, folder ids and node ids of the catalog, and the host paths they
// stand for.
//
// Volumes are made as they are met: one per mounted file system (the topmost
// folder of a path that is still on the same device), numbered -1, -2, ...
// Every folder other than a volume root, and every file, gets a node id when
// it is first named (from 16 up, never reused in the process); a volume root
// is folder 2, and its parent is 1, which holds only volume names. Ids are
// bound to canonical paths, so a folder that is renamed loses its id.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Boundary.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

namespace vesko::files::detail {

namespace {

constexpr UInt32 kFirstNodeID = 16;

struct Catalog {
    std::vector<Volume> volumes;  // vRefNum -(index + 1)
    std::unordered_map<std::string, UInt32> idOfPath;
    std::unordered_map<UInt32, std::string> pathOfId;
    UInt32 nextId = kFirstNodeID;
};

Catalog& Cat() {
    static auto* c = new Catalog();  // never destroyed: used until exit
    return *c;
}

std::string VolumeNameOf(const std::string& root) {
    std::string host = root == "/" ? std::string("Root") : std::string(LeafOf(root));
    unsigned char name[64];
    MacNameFromHost(ParentOf(root), host, name);
    return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

}  // namespace

// ---- Paths --------------------------------------------------------------

std::string ParentOf(const std::string& path) {
    auto pos = path.rfind('/');
    if (pos == std::string::npos || pos == 0) return "/";
    return path.substr(0, pos);
}

bool IsWithin(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

std::string JoinPath(const std::string& dir, std::string_view leaf) {
    std::string p = dir;
    if (p.empty() || p.back() != '/') p.push_back('/');
    p.append(leaf);
    return p;
}

std::string_view LeafOf(std::string_view path) {
    auto pos = path.rfind('/');
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// ---- Volumes and ids ----------------------------------------------------

Volume* VolumeByRef(SInt16 vRefNum) {
    auto& vols = Cat().volumes;
    if (vRefNum >= 0 || std::size_t(-(vRefNum + 1)) >= vols.size()) return nullptr;
    return &vols[std::size_t(-(vRefNum + 1))];
}

// The volume that holds the canonical folder path `dir`.
OSErr VolumeOfDir(const std::string& dir, Volume** out) { return VolumeOfDir(dir, nullptr, out); }

OSErr VolumeOfDir(const std::string& dir, const struct stat* known, Volume** out) {
    struct stat st;
    if (known != nullptr)
        st = *known;
    else if (host::Stat(dir.c_str(), &st) != 0)
        return HostErrorFromErrno(errno);
    Volume* best = nullptr;
    for (auto& v : Cat().volumes)
        if (v.dev == std::uint64_t(st.st_dev) && IsWithin(dir, v.root) &&
            (best == nullptr || v.root.size() > best->root.size()))
            best = &v;
    if (best != nullptr) {
        *out = best;
        return noErr;
    }
    std::string root = dir;
    while (root != "/") {
        std::string parent = ParentOf(root);
        struct stat ps;
        if (host::Stat(parent.c_str(), &ps) != 0 || ps.st_dev != st.st_dev) break;
        root = parent;
    }
    auto& vols = Cat().volumes;
    if (vols.size() >= 0x7FFF) return tmfoErr;
    Volume v{SInt16(-SInt16(vols.size() + 1)), root, std::uint64_t(st.st_dev), {}};
    vols.push_back(v);
    vols.back().name = VolumeNameOf(root);
    *out = &vols.back();
    return noErr;
}

UInt32 NodeIdOf(const std::string& path) {
    auto& c = Cat();
    auto it = c.idOfPath.find(path);
    if (it != c.idOfPath.end()) return it->second;
    UInt32 id = c.nextId++;
    c.idOfPath.emplace(path, id);
    c.pathOfId.emplace(id, path);
    return id;
}

// The canonical path of folder (vRefNum, dirID); vRefNum 0 with dirID 0 is
// the current directory, a nonzero vRefNum with dirID 0 its root.
OSErr FolderPath(SInt16 vRefNum, SInt32 dirID, std::string* path, SInt16* vRefOut) {
    Volume* vol = nullptr;
    if (vRefNum != 0) {
        vol = VolumeByRef(vRefNum);
        if (vol == nullptr) return nsvErr;
    }
    if (vRefNum == 0 && (dirID == 0 || dirID == kRootDirID)) {
        std::string cwd;
        OSErr e = CanonicalPath(".", &cwd);
        if (e != noErr) return e;
        e = VolumeOfDir(cwd, &vol);
        if (e != noErr) return e;
        *path = dirID == 0 ? cwd : vol->root;
        *vRefOut = vol->vRefNum;
        return noErr;
    }
    if (dirID == 0 || dirID == kRootDirID) {
        *path = vol->root;
        *vRefOut = vol->vRefNum;
        return noErr;
    }
    std::string dir;
    if (dirID < 0 || !PathOfNodeId(UInt32(dirID), &dir)) return dirNFErr;
    struct stat st;
    if ((!LookedAtJustNow(dir, &st) && host::Stat(dir.c_str(), &st) != 0) || !S_ISDIR(st.st_mode)) return dirNFErr;
    Volume* found = nullptr;
    if (VolumeOfDir(dir, &st, &found) != noErr) return dirNFErr;
    if (vol != nullptr && found != vol) return dirNFErr;
    *path = std::move(dir);
    *vRefOut = found->vRefNum;
    return noErr;
}

bool PathOfNodeId(UInt32 id, std::string* path) {
    auto it = Cat().pathOfId.find(id);
    if (it == Cat().pathOfId.end()) return false;
    *path = it->second;
    return true;
}

Volume* VolumeByName(SInt16 preferred, const std::string& name) {
    Volume* v = VolumeByRef(preferred);
    if (v != nullptr && v->name == name) return v;
    for (auto& vol : Cat().volumes)
        if (vol.name == name) return &vol;
    return nullptr;
}

OSErr CanonicalPath(const std::string& path, std::string* out) {
    if (host::Realpath(path.c_str(), out) != 0) return HostErrorFromErrno(errno);
    return noErr;
}

OSErr DirIdOf(const std::string& dir, SInt16* vRefNum, SInt32* dirID) {
    Volume* v = nullptr;
    OSErr e = VolumeOfDir(dir, &v);
    if (e != noErr) return e;
    *vRefNum = v->vRefNum;
    *dirID = dir == v->root ? kRootDirID : SInt32(NodeIdOf(dir));
    return noErr;
}

OSErr FolderPathOf(SInt16 vRefNum, SInt32 dirID, std::string* path, SInt16* vRefOut) {
    return FolderPath(vRefNum, dirID, path, vRefOut);
}

UInt32 NodeIdOfPath(const std::string& path) { return NodeIdOf(path); }

}  // namespace vesko::files::detail

// ---- Flushing a folder ----------------------------------------------------

using namespace vesko::files;
using namespace vesko::files::detail;

extern "C" {

OSErr FSFlushFolder(SInt16 vRefNum, SInt32 dirID) noexcept try {
    OSErr e = Enter(Op::Flush);
    if (e != noErr) return e;
    std::string path;
    SInt16 v = 0;
    e = FolderPath(vRefNum, dirID, &path, &v);
    if (e != noErr) return e;
    int fd = host::Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return HostErrorFromErrno(errno);
    e = host::Fsync(fd) == 0 ? OSErr(noErr) : HostErrorFromErrno(errno);
    // A folder is flushed through a descriptor opened for reading; closing it
    // loses nothing that the flush did not already keep.
    if (host::Close(fd) != 0 && e == noErr) e = HostErrorFromErrno(errno);
    return e;
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"
