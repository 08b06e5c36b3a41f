// The catalog: volumes, folder and node ids, Mac names of host names, and the
// conversions between FSSpec, FSRef and host paths.
//
// Sections: state; paths; volumes and ids; names and mangling; resolving an
// FSSpec; FSRef; the public calls.
//
// Volumes are made as they are met: one per mounted file system (the topmost
// folder of a path that is still on the same device), numbered -1, -2, ...
// Every folder other than a volume root, and every file, gets a node id when
// it is first named (from 16 up, never reused in the process); a volume root
// is folder 2, and its parent is 1, which holds only volume names. Ids are
// bound to canonical paths, so a folder that is renamed loses its id.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"

namespace vesko::files::detail {

namespace {

// ---- State --------------------------------------------------------------

constexpr SInt32 kRootParentID = 1;
constexpr SInt32 kRootDirID = 2;
constexpr UInt32 kFirstNodeID = 16;
constexpr std::size_t kMaxMacName = 63;

// One mounted file system. root is the canonical path of its topmost folder and dev the st_dev
// shared by the folders on it; VolumeOfDir needs both to match before it puts a folder here.
struct Volume {
    SInt16 vRefNum;
    std::string root;
    std::uint64_t dev;
    std::string name;  // Mac Roman bytes
};

struct Catalog {
    // A vRefNum is derived from the position here, so records must not be removed or reordered.
    // Volume pointers point into this vector, and adding a volume can move its elements.
    std::vector<Volume> volumes;  // vRefNum -(index + 1)
    // Filled together with pathOfId by NodeIdOf, so that the two stay inverse to each other. The
    // keys must be canonical paths: two spellings of one folder would get two ids.
    std::unordered_map<std::string, UInt32> idOfPath;
    std::unordered_map<UInt32, std::string> pathOfId;
    UInt32 nextId = kFirstNodeID;
    // Mangled names by folder: (folder, host name) -> Mac name and back.
    std::map<std::pair<std::string, std::string>, std::string> macOfHost;
    std::map<std::pair<std::string, std::string>, std::string> hostOfMac;
    // Shared by all folders and raised with each try in Mangle, so a number that was passed over
    // is not tried again.
    UInt32 nextMangle = 1;
};

Catalog& Cat() {
    static auto* c = new Catalog();  // never destroyed: used until exit
    return *c;
}

// ---- Paths --------------------------------------------------------------

std::string ParentOf(const std::string& path) {
    // "/a/b" gives "/a", while "/a" and "/" both give "/". Loops that climb with this must
    // therefore test for "/" or a volume root themselves.
    auto pos = path.rfind('/');
    if (pos == std::string::npos || pos == 0) return "/";
    return path.substr(0, pos);
}

// The character after the matched prefix decides: "/mnt/ab" starts with "/mnt/a" but is not inside
// it, because 'b' follows where a '/' would have to be.
bool IsWithin(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// ---- Volumes and ids ----------------------------------------------------

Volume* VolumeByRef(SInt16 vRefNum) {
    auto& vols = Cat().volumes;
    // -1 maps to index 0 and -2 to index 1. Zero and positive numbers name no volume and give
    // nullptr, as does a number not yet handed out.
    if (vRefNum >= 0 || std::size_t(-(vRefNum + 1)) >= vols.size()) return nullptr;
    return &vols[std::size_t(-(vRefNum + 1))];
}

// The root "/" has an empty leaf, so it gets a fixed name. Other roots are named like any item of
// their parent folder, so "/mnt/disk" becomes "disk", and a name that doesn't fit is mangled and
// remembered there.
std::string VolumeNameOf(const std::string& root) {
    std::string host = root == "/" ? std::string("Root") : std::string(LeafOf(root));
    unsigned char name[64];
    MacNameFromHost(ParentOf(root), host, name);
    return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// The volume that holds the canonical folder path `dir`.
OSErr VolumeOfDir(const std::string& dir, Volume** out) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    // One device can be visible at several places, so the longest matching root wins. With "/" and
    // "/mnt/x" both known on the same device, "/mnt/x/a" belongs to "/mnt/x".
    Volume* best = nullptr;
    for (auto& v : Cat().volumes)
        if (v.dev == std::uint64_t(st.st_dev) && IsWithin(dir, v.root) &&
            (best == nullptr || v.root.size() > best->root.size()))
            best = &v;
    if (best != nullptr) {
        *out = best;
        return noErr;
    }
    // No known volume fits, so climb while the parent is on the same device. From "/mnt/usb/a/b",
    // with "/mnt" on another device, this stops at "/mnt/usb". A parent that can't be examined
    // ends the climb as well.
    std::string root = dir;
    while (root != "/") {
        std::string parent = ParentOf(root);
        struct stat ps;
        if (::stat(parent.c_str(), &ps) != 0 || ps.st_dev != st.st_dev) break;
        root = parent;
    }
    auto& vols = Cat().volumes;
    // vRefNum is a signed 16-bit number. The last volume accepted is added when 32766 exist and
    // gets -32767.
    if (vols.size() >= 0x7FFF) return tmfoErr;
    Volume v{SInt16(-SInt16(vols.size() + 1)), root, std::uint64_t(st.st_dev), {}};
    vols.push_back(v);
    vols.back().name = VolumeNameOf(root);
    *out = &vols.back();
    return noErr;
}

// Gives the known id of a path or assigns the next one. The path isn't checked for existence, and
// an id stays bound to its path after the item is gone, so users of an id must look at the disk
// again, as FolderPath and RefPath do.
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
    // Without a volume number, the current directory chooses the volume: dirID 0 gives that
    // directory itself, dirID 2 the root of the volume it lies on.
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
    // Other ids must have come from NodeIdOf. Id 1, the parent of the volume roots, is not in the
    // map, so it gives dirNFErr here; Locate handles it before calling.
    auto it = Cat().pathOfId.find(UInt32(dirID));
    if (dirID < 0 || it == Cat().pathOfId.end()) return dirNFErr;
    struct stat st;
    // Files get ids from the same map, and a folder may have gone since its id was assigned, so
    // the path must still lead to a folder now.
    if (::stat(it->second.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dirNFErr;
    Volume* found = nullptr;
    if (VolumeOfDir(it->second, &found) != noErr) return dirNFErr;
    if (vol != nullptr && found != vol) return dirNFErr;
    *path = it->second;
    *vRefOut = found->vRefNum;
    return noErr;
}

// ---- Names and mangling -------------------------------------------------

bool IsCombiningMark(const unsigned char* p, std::size_t left) {
    // U+0300..U+036F: CC 80..CD AF
    return left >= 2 && ((p[0] == 0xCC && p[1] >= 0x80 && p[1] <= 0xBF) || (p[0] == 0xCD && p[1] >= 0x80 && p[1] <= 0xAF));
}

// Length of a UTF-8 sequence judged by its first byte. A stray continuation byte or an invalid
// lead counts as 1, so the caller still moves forward.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    return 1;
}

// Mac Roman form of a host text, character by character, with '_' for what
// Mac Roman lacks and combining marks left out. Gives true when nothing was
// replaced.
bool ApproximateMacRoman(std::string_view host, std::string* out) {
    bool exact = true;
    const auto* p = reinterpret_cast<const unsigned char*>(host.data());
    std::size_t i = 0;
    while (i < host.size()) {
        std::size_t n = SequenceLength(p[i]);
        // A sequence cut off by the end of the text is shortened to the bytes that are left, so
        // nothing past the end is read.
        if (n > host.size() - i) n = host.size() - i;
        unsigned char b;
        std::size_t got = 0;
        // The separators swap roles: ':' separates folders in Mac paths and '/' in host paths. A
        // host name "A:B" becomes "A/B", and MacRomanToUtf8Name turns it back.
        if (p[i] == ':') {
            out->push_back('/');
        } else if (Utf8ToMacRoman(host.data() + i, n, &b, 1, &got) && got == 1) {
            out->push_back(char(b));
        } else if (IsCombiningMark(p + i, host.size() - i)) {
            // The mark is dropped, but the result no longer tells the whole host name. An 'e'
            // followed by U+0301 gives just "e" and counts as inexact, which makes MacNameFromHost
            // mangle the name.
            exact = false;
        } else {
            // One '_' for a character, or for each byte of a malformed one.
            out->push_back('_');
            exact = false;
            // If a following byte is no continuation byte, only the lead is consumed and the rest
            // is looked at afresh. The bytes E2 41 give "_A": '_' for the lead, then 'A' as a
            // character of its own.
            for (std::size_t k = 1; k < n; ++k)
                if ((p[i + k] & 0xC0) != 0x80) n = 1;
        }
        i += n;
    }
    return exact;
}

// Tells whether the Mac name, converted literally, is already an item of the folder. lstat makes a
// link count even when its target is missing.
bool HostItemExists(const std::string& dir, const std::string& macName) {
    std::string host;
    MacRomanToUtf8Name(macName, &host);
    struct stat st;
    return ::lstat(JoinPath(dir, host).c_str(), &st) == 0;
}

// Makes a unique Mac name from the start of the host name, "#" with a hexadecimal number, and the
// extension. It only picks the name; MacNameFromHost records it in both maps.
std::string Mangle(const std::string& dir, const std::string& host) {
    auto& c = Cat();
    std::string base = host;
    std::string ext;
    auto dot = host.rfind('.');
    // The extension is kept apart so that it survives shortening, but only if it converts exactly
    // and takes at most 16 bytes with its dot. A leading dot, as in ".profile", starts no
    // extension.
    if (dot != std::string::npos && dot > 0) {
        std::string e;
        if (ApproximateMacRoman(std::string_view(host).substr(dot), &e) && e.size() <= 16) {
            ext = e;
            base = host.substr(0, dot);
        }
    }
    std::string prefix;
    ApproximateMacRoman(base, &prefix);
    for (;;) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "#%X", unsigned(c.nextMangle++));
        // For 70 letters plus ".txt" and number 1, the suffix "#1" takes 2 bytes and the extension
        // 4, leaving 57 for the prefix: 63 in all. The longest suffix is 9 bytes and the longest
        // extension 16, so at least 38 remain and the subtraction can't wrap.
        std::size_t room = kMaxMacName - std::strlen(suffix) - ext.size();
        std::string mac = prefix.substr(0, room) + suffix + ext;
        // The name must be neither assigned in this folder nor the literal name of a real item
        // there. HostNameFromMac looks in the map first, so a clash with a real item would make
        // that item unreachable.
        if (c.hostOfMac.count({dir, mac}) == 0 && !HostItemExists(dir, mac)) return mac;
    }
}

}  // namespace

// ---- Shared helpers -----------------------------------------------------

void MacRomanToUtf8Name(const std::string& mac, std::string* host) {
    const auto* p = reinterpret_cast<const unsigned char*>(mac.data());
    // The first call has no buffer and its result gives the length. The string is then made one
    // byte longer for the second call and cut back to the text afterwards.
    std::size_t need = MacRomanToUtf8(p, mac.size(), nullptr, 0);
    host->assign(need + 1, '\0');
    MacRomanToUtf8(p, mac.size(), host->data(), host->size());
    host->resize(need);
    // A '/' within a Mac name would split the host path, so "A/B" is stored as "A:B".
    for (auto& ch : *host)
        if (ch == '/') ch = ':';
}

// Adds a '/' only where dir doesn't end in one, so "/" and "x" give "/x". An empty dir is treated
// like "/".
std::string JoinPath(const std::string& dir, std::string_view leaf) {
    std::string p = dir;
    if (p.empty() || p.back() != '/') p.push_back('/');
    p.append(leaf);
    return p;
}

// The result is a view into the argument, so the string behind it must live as long as the view is
// used. The leaf of "/" is empty.
std::string_view LeafOf(std::string_view path) {
    auto pos = path.rfind('/');
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string SidecarPath(const std::string& path) {
    auto pos = path.rfind('/');
    if (pos == std::string::npos) return "._" + path;
    return path.substr(0, pos + 1) + "._" + path.substr(pos + 1);
}

OSErr CanonicalPath(const std::string& path, std::string* out) {
    // realpath resolves links, "." and "..", and fails when the item doesn't exist. It allocates
    // the result, which is freed below once it is copied.
    char* p = ::realpath(path.c_str(), nullptr);
    if (p == nullptr) return HostErrorFromErrno(errno);
    *out = p;
    std::free(p);
    return noErr;
}

// dir must be canonical, since the volume root is recognised by comparing strings. A root gets id
// 2 and no node id; the volume number tells the roots apart.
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

OSErr HostNameFromMac(const std::string& dir, const unsigned char* mac, std::size_t len, std::string* out) {
    if (len == 0 || len > kMaxMacName) return bdNamErr;
    // A zero byte would end the host path early, and ':' is the Mac separator, so neither can be
    // part of a single name.
    for (std::size_t i = 0; i < len; ++i)
        if (mac[i] == 0 || mac[i] == ':') return bdNamErr;
    std::string key(reinterpret_cast<const char*>(mac), len);
    auto& c = Cat();
    // Mangled names come first: their characters don't spell the host name, which can be had only
    // from this map. Other names are converted directly, without checking that the item exists.
    auto it = c.hostOfMac.find({dir, key});
    if (it != c.hostOfMac.end()) {
        *out = it->second;
        return noErr;
    }
    MacRomanToUtf8Name(key, out);
    // These are ordinary names on the Mac side but would lead to the folder itself or its parent
    // on the host.
    if (*out == "." || *out == "..") return bdNamErr;
    return noErr;
}

void MacNameFromHost(const std::string& dir, const std::string& host, unsigned char out[64]) {
    auto& c = Cat();
    std::string mac;
    // A host name mangled before gets the same Mac name again, so specs made earlier in this
    // process still match.
    auto it = c.macOfHost.find({dir, host});
    if (it != c.macOfHost.end()) {
        mac = it->second;
    } else {
        std::string literal;
        // The literal form is used only if it loses nothing, is 1 to 63 bytes long and isn't
        // already given to another item of this folder as a mangled name. It isn't stored, as
        // HostNameFromMac can convert it back.
        if (ApproximateMacRoman(host, &literal) && literal.size() <= kMaxMacName && !literal.empty() &&
            c.hostOfMac.count({dir, literal}) == 0) {
            mac = literal;
        } else {
            mac = Mangle(dir, host);
            c.macOfHost[{dir, host}] = mac;
            c.hostOfMac[{dir, mac}] = host;
        }
    }
    // A Pascal string: the length byte, then up to 63 characters, with the rest of the 64 bytes
    // zeroed. An 8-byte name is followed by 55 zeros.
    out[0] = static_cast<unsigned char>(mac.size());
    std::memcpy(out + 1, mac.data(), mac.size());
    std::memset(out + 1 + mac.size(), 0, 63 - mac.size());
}

// ---- Resolving an FSSpec ------------------------------------------------

namespace {

Volume* VolumeByName(SInt16 preferred, const std::string& name) {
    // Two volumes can have the same name, so the one asked for is tried first; otherwise the
    // earliest met wins. Only volumes already in the catalog can be found.
    Volume* v = VolumeByRef(preferred);
    if (v != nullptr && v->name == name) return v;
    for (auto& vol : Cat().volumes)
        if (vol.name == name) return &vol;
    return nullptr;
}

}  // namespace

OSErr Locate(const FSSpec* spec, Location* out) {
    if (spec == nullptr || out == nullptr) return paramErr;
    std::size_t len = spec->name[0];
    if (len > kMaxMacName) return bdNamErr;
    const unsigned char* name = spec->name + 1;
    SInt16 vRefNum = spec->vRefNum.get();
    SInt32 parID = spec->parID.get();
    // With parent 1 the spec names a volume, so its name is compared with volume names and not
    // looked up in a folder.
    if (parID == kRootParentID) {
        if (vRefNum != 0 && VolumeByRef(vRefNum) == nullptr) return nsvErr;
        Volume* v = VolumeByName(vRefNum, std::string(reinterpret_cast<const char*>(name), len));
        if (v == nullptr) return fnfErr;
        *out = Location{ParentOf(v->root), std::string(LeafOf(v->root)), v->root, v->vRefNum, kRootParentID, true};
        return noErr;
    }
    Location loc;
    // The folder must exist, but the leaf is not checked, so a spec for a file yet to be created
    // can be located too.
    OSErr e = FolderPath(vRefNum, parID, &loc.dir, &loc.vRefNum);
    if (e != noErr) return e;
    e = HostNameFromMac(loc.dir, name, len, &loc.leaf);
    if (e != noErr) return e;
    SInt16 v;
    // The id is worked out anew from the path, so that a parID of 0 in the spec comes out as the
    // real id of the folder it stood for.
    e = DirIdOf(loc.dir, &v, &loc.parID);
    if (e != noErr) return e;
    loc.path = JoinPath(loc.dir, loc.leaf);
    *out = std::move(loc);
    return noErr;
}

OSErr SpecFromCanonicalPath(const std::string& path, FSSpec* spec) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
        Volume* v = nullptr;
        OSErr e = VolumeOfDir(path, &v);
        if (e != noErr) return e;
        // A volume root is described by parent 1 and the volume's name, the form Locate accepts
        // for it. Other items are described by their parent folder below.
        if (v->root == path) {
            spec->vRefNum = v->vRefNum;
            spec->parID = kRootParentID;
            std::memset(spec->name, 0, sizeof spec->name);
            spec->name[0] = static_cast<unsigned char>(v->name.size());
            std::memcpy(spec->name + 1, v->name.data(), v->name.size());
            return noErr;
        }
    }
    std::string dir = ParentOf(path);
    SInt16 vRefNum;
    SInt32 parID;
    OSErr e = DirIdOf(dir, &vRefNum, &parID);
    if (e != noErr) return e;
    spec->vRefNum = vRefNum;
    spec->parID = parID;
    MacNameFromHost(dir, std::string(LeafOf(path)), spec->name);
    return noErr;
}

namespace {

// ---- FSRef --------------------------------------------------------------

constexpr UInt32 kRefMagic = 0x76465372;  // 'vFSr'

// Stored inside the opaque FSRef by copying bytes. The two unused fields take up the places where
// alignment would leave gaps, so the body has no padding of undefined content.
struct RefBody {
    UInt32 magic;
    SInt16 vRefNum;
    UInt16 unused;
    UInt32 nodeID;
    UInt32 unused2;
    UInt64 dev;
    UInt64 ino;
};
static_assert(sizeof(RefBody) <= sizeof(FSRef));

OSErr MakeRef(const std::string& path, FSRef* ref, Boolean* isDirectory) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    bool dir = S_ISDIR(st.st_mode);
    Volume* v = nullptr;
    // The volume is looked up from a folder, so a file is represented by its parent.
    OSErr e = VolumeOfDir(dir ? path : ParentOf(path), &v);
    if (e != noErr) return e;
    RefBody body{kRefMagic, v->vRefNum, 0, 0, 0, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    body.nodeID = (dir && path == v->root) ? UInt32(kRootDirID) : NodeIdOf(path);
    // Clearing the part behind the body makes repeated refs to an unchanged item equal byte for
    // byte.
    std::memset(ref, 0, sizeof *ref);
    std::memcpy(ref->hidden, &body, sizeof body);
    if (isDirectory != nullptr) *isDirectory = dir;
    return noErr;
}

// The path of an FSRef's item, which must still be there.
OSErr RefPath(const FSRef* ref, std::string* path, struct stat* st) {
    RefBody body;
    std::memcpy(&body, ref->hidden, sizeof body);
    // Refuses bytes that MakeRef didn't fill in, among them the zeroed parentRef that
    // FSGetCatalogInfo gives for a volume root.
    if (body.magic != kRefMagic) return paramErr;
    if (body.nodeID == UInt32(kRootDirID)) {
        Volume* v = VolumeByRef(body.vRefNum);
        if (v == nullptr) return nsvErr;
        *path = v->root;
    } else {
        auto it = Cat().pathOfId.find(body.nodeID);
        if (it == Cat().pathOfId.end()) return fnfErr;
        *path = it->second;
    }
    if (::stat(path->c_str(), st) != 0) return HostErrorFromErrno(errno);
    // The path may now hold another item, for example after a delete and a new file of the same
    // name. Device and inode must match those seen when the ref was made, or the item counts as
    // gone.
    if (std::uint64_t(st->st_dev) != body.dev || std::uint64_t(st->st_ino) != body.ino) return fnfErr;
    return noErr;
}

bool IsImmutable(const std::string& path, bool dir) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. An item that can't be
    // opened, or a file system without these flags, reads as not locked.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (dir ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    int flags = 0;
    bool locked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    ::close(fd);
    return locked;
}

void FillCatalogInfo(const std::string& path, const struct stat& st, FSCatalogInfoBitmap which,
                     FSCatalogInfo* info) {
    *info = FSCatalogInfo{};
    bool dir = S_ISDIR(st.st_mode);
    FSSpec spec{};
    // On failure spec stays zeroed, so the volume and parent id then read as 0.
    SpecFromCanonicalPath(path, &spec);
    if (which & kFSCatInfoNodeFlags) {
        if (dir) info->nodeFlags |= kFSNodeIsDirectoryMask;
        if (IsImmutable(path, dir)) info->nodeFlags |= kFSNodeLockedMask;
    }
    if (which & kFSCatInfoVolume) info->volume = spec.vRefNum;
    if (which & kFSCatInfoParentDirID) info->parentDirID = UInt32(spec.parID.get());
    if (which & kFSCatInfoNodeID) {
        Volume* v = nullptr;
        bool root = dir && VolumeOfDir(path, &v) == noErr && v->root == path;
        info->nodeID = root ? UInt32(kRootDirID) : NodeIdOf(path);
    }
    if (which & kFSCatInfoPermissions) {
        info->permissions.userID = st.st_uid;
        info->permissions.groupID = st.st_gid;
        info->permissions.mode = UInt16(st.st_mode & 0xFFFF);
    }
    if (which & kFSCatInfoFinderInfo) {
        if (!dir) appledouble::ReadFinderInfoOfFile(SidecarPath(path), info->finderInfo);
        // Host names starting with a dot are shown as invisible. The flags are the big-endian 16
        // bits at offset 8, after the 4-byte type and creator; the bit is added to those from the
        // sidecar, in the result only.
        if (LeafOf(path).substr(0, 1) == ".") {
            UInt16 flags = UInt16(LoadBE<UInt16>(info->finderInfo + 8) | kIsInvisible);
            StoreBE<UInt16>(info->finderInfo + 8, flags);
        }
    }
    if ((which & kFSCatInfoDataSizes) && !dir) info->dataLogicalSize = UInt64(st.st_size);
    if ((which & kFSCatInfoRsrcSizes) && !dir) info->rsrcLogicalSize = appledouble::ResourceForkLengthOfFile(SidecarPath(path));
}

}  // namespace
}  // namespace vesko::files::detail

// ---- The public calls ---------------------------------------------------

using namespace vesko::files;
using namespace vesko::files::detail;

extern "C" {

OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) {
    if (spec == nullptr) return paramErr;
    std::size_t len = fileName != nullptr ? fileName[0] : 0;
    std::string name = fileName != nullptr ? std::string(reinterpret_cast<const char*>(fileName + 1), len) : std::string();
    std::string cur;
    SInt16 v = 0;
    std::string rest;
    // A name without any colon, or with a leading one, starts from the given folder. "Disk:a" is a
    // full path, ":a" and "a" are relative.
    bool relative = name.find(':') == std::string::npos || name[0] == ':';
    if (relative) {
        OSErr e = FolderPath(vRefNum, dirID, &cur, &v);
        if (e != noErr) return e;
        // Just one leading colon is removed. "::" leaves ":", which splits into two empty parts:
        // the first climbs to the parent, the second names the folder reached.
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
    // Empty parts are kept, as they carry meaning: "a::b" gives "a", "" and "b", which enters a,
    // climbs back and names b. At least one part results, so parts.back() below is valid.
    std::size_t start = 0;
    for (;;) {
        auto colon = rest.find(':', start);
        parts.push_back(rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    auto climb = [&](std::string* dir) -> OSErr {
        Volume* vol = nullptr;
        // Climbing stops at the volume root, where a further step would leave the volume.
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
        // Resolving each step follows links to folders and keeps cur canonical, as VolumeOfDir and
        // the id maps need.
        if (CanonicalPath(JoinPath(cur, host), &next) != noErr || ::stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return dirNFErr;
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
    e = DirIdOf(cur, &vRef, &parID);
    if (e != noErr) return e;
    // The spec is filled in before the item is looked for. If it is missing, the caller gets an
    // error together with a complete spec, which can serve to create the item.
    spec->vRefNum = vRef;
    spec->parID = parID;
    std::memset(spec->name, 0, sizeof spec->name);
    spec->name[0] = static_cast<unsigned char>(last.size());
    std::memcpy(spec->name + 1, last.data(), last.size());
    struct stat st;
    if (::lstat(JoinPath(cur, host).c_str(), &st) == 0) return noErr;
    return HostErrorFromErrno(errno);
}

OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) {
    if (source == nullptr || newRef == nullptr) return paramErr;
    Location loc;
    OSErr e = Locate(source, &loc);
    if (e != noErr) return e;
    std::string path;
    // Locate accepts a missing item, but this step fails for one, so a ref is made only for
    // something that exists. For a link, the ref is to its target.
    e = CanonicalPath(loc.path, &path);
    if (e != noErr) return e;
    return MakeRef(path, newRef, nullptr);
}

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
    if (path == nullptr || ref == nullptr) return paramErr;
    std::string canonical;
    OSErr e = CanonicalPath(reinterpret_cast<const char*>(path), &canonical);
    if (e != noErr) return e;
    return MakeRef(canonical, ref, isDirectory);
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
    if (ref == nullptr || path == nullptr) return paramErr;
    std::string p;
    struct stat st;
    OSErr e = RefPath(ref, &p, &st);
    if (e != noErr) return e;
    // The terminating zero needs room as well: a path of 10 bytes needs a maxPathSize of at least
    // 11.
    if (p.size() >= maxPathSize) return bdNamErr;
    std::memcpy(path, p.c_str(), p.size() + 1);
    return noErr;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo, void* outName,
                       FSSpec* fsSpec, FSRef* parentRef) {
    // outName is not supported and must be null.
    if (ref == nullptr || outName != nullptr) return paramErr;
    std::string path;
    struct stat st;
    OSErr e = RefPath(ref, &path, &st);
    if (e != noErr) return e;
    if (fsSpec != nullptr) {
        e = SpecFromCanonicalPath(path, fsSpec);
        if (e != noErr) return e;
    }
    if (parentRef != nullptr) {
        Volume* v = nullptr;
        bool root = S_ISDIR(st.st_mode) && VolumeOfDir(path, &v) == noErr && v->root == path;
        // A volume root has no parent that a ref could describe, so the result is zeroed and the
        // call still succeeds.
        if (root) {
            std::memset(parentRef, 0, sizeof *parentRef);
        } else {
            e = MakeRef(ParentOf(path), parentRef, nullptr);
            if (e != noErr) return e;
        }
    }
    if (catalogInfo != nullptr) FillCatalogInfo(path, st, whichInfo, catalogInfo);
    return noErr;
}

OSErr FSFlushFolder(SInt16 vRefNum, SInt32 dirID) {
    OSErr e = Enter(Op::Flush);
    if (e != noErr) return e;
    std::string path;
    SInt16 v = 0;
    e = FolderPath(vRefNum, dirID, &path, &v);
    if (e != noErr) return e;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return HostErrorFromErrno(errno);
    // On Linux, syncing a folder makes its entries durable, such as a file just created or renamed
    // in it; it doesn't write out the contents of those files.
    e = ::fsync(fd) == 0 ? OSErr(noErr) : HostErrorFromErrno(errno);
    // A folder is flushed through a descriptor opened for reading; closing it
    // loses nothing that the flush did not already keep.
    if (::close(fd) != 0 && e == noErr) e = HostErrorFromErrno(errno);
    return e;
}

}  // extern "C"

namespace vesko::files {

bool IsSidecarName(const char* name, std::size_t len) {
    return name != nullptr && len > 2 && name[0] == '.' && name[1] == '_';
}

}  // namespace vesko::files
