// Resolving an FSSpec or an FSRef to a host path and back, and the catalog
// information of an item.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/Boundary.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

namespace vesko::files::detail {

// ---- Resolving an FSSpec ------------------------------------------------

OSErr Locate(const FSSpec* spec, Location* out) {
    if (spec == nullptr || out == nullptr) return paramErr;
    std::size_t len = spec->name[0];
    // The length byte can say up to 255, but the name field has room for 63 characters after it,
    // so a longer claim is refused before the name is read.
    if (len > kMaxMacName) return bdNamErr;
    const unsigned char* name = spec->name + 1;
    SInt16 vRefNum = spec->vRefNum.get();
    SInt32 parID = spec->parID.get();
    // A spec with this parent stands for a volume itself, and its name is matched against volume
    // names instead of items in a folder. The result is marked isVolumeRoot, which FSpRename
    // refuses.
    if (parID == kRootParentID) {
        if (vRefNum != 0 && VolumeByRef(vRefNum) == nullptr) return nsvErr;
        Volume* v = VolumeByName(vRefNum, std::string(reinterpret_cast<const char*>(name), len));
        if (v == nullptr) return fnfErr;
        *out = Location{ParentOf(v->root), std::string(LeafOf(v->root)), v->root, v->vRefNum, kRootParentID, true};
        return noErr;
    }
    Location loc;
    OSErr e = FolderPath(vRefNum, parID, &loc.dir, &loc.vRefNum);
    if (e != noErr) return e;
    // An empty name ends here with bdNamErr. The item itself is not looked at, so a Location can
    // name something that does not exist yet; callers that need it present check for themselves,
    // as FSpRename does.
    e = HostNameFromMac(loc.dir, name, len, &loc.leaf);
    if (e != noErr) return e;
    // FolderPath has looked at the folder and found its volume.
    Volume* vol = VolumeByRef(loc.vRefNum);
    if (vol == nullptr) return nsvErr;
    // A volume's root has the fixed id kRootDirID, other folders their node id.
    // SpecFromCanonicalStat and FSMakeFSSpec choose the same way, so that one folder gets one
    // parID whichever call made the spec.
    loc.parID = loc.dir == vol->root ? kRootDirID : SInt32(NodeIdOf(loc.dir));
    loc.path = JoinPath(loc.dir, loc.leaf);
    *out = std::move(loc);
    return noErr;
}

OSErr SpecFromCanonicalPath(const std::string& path, FSSpec* spec) {
    struct stat st;
    if (host::Stat(path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    return SpecFromCanonicalStat(path, st, nullptr, spec);
}

// `st` must describe `path`. `dirSt` is null when the caller holds no stat of the parent folder.
OSErr SpecFromCanonicalStat(const std::string& path, const struct stat& st, const struct stat* dirSt, FSSpec* spec) {
    // A volume's root gets the parent id kRootParentID and the volume's name, the form that Locate
    // turns back into the root. Any other folder falls through and is named within its parent like
    // a file.
    if (S_ISDIR(st.st_mode)) {
        Volume* v = nullptr;
        OSErr e = VolumeOfDir(path, &st, &v);
        if (e != noErr) return e;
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
    Volume* v = nullptr;
    OSErr e = VolumeOfDir(dir, dirSt, &v);
    if (e != noErr) return e;
    spec->vRefNum = v->vRefNum;
    spec->parID = dir == v->root ? kRootDirID : SInt32(NodeIdOf(dir));
    // A host name that does not fit is registered under its mangled name here, and that entry is
    // what lets HostNameFromMac find the item again from the spec.
    MacNameFromHost(dir, std::string(LeafOf(path)), spec->name);
    return noErr;
}

namespace {

// The folder text last resolved, its canonical form and identity.
struct LastFolder {
    // Only one folder is remembered. An empty `canonical` means that nothing has been stored yet.
    std::string given;
    std::string canonical;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

LastFolder& Last() {
    static auto* last = new LastFolder();  // never destroyed: used until exit
    return *last;
}

// What the last resolution saw of a folder and an item in it, the count of
// host calls just after and the time. A look serves for a moment only: a
// caller that changes the file by other means than these calls still has
// the next open see it, unless it does so within that moment.
constexpr auto kLookLasts = std::chrono::milliseconds(1);

// The all-ones count marks an entry that must not be used.
struct Looks {
    std::uint64_t at = ~std::uint64_t(0);
    std::chrono::steady_clock::time_point when{};
    std::string dir;
    struct stat dirSt {};
    std::string item;
    struct stat itemSt {};
};

Looks& Recent() {
    static auto* looks = new Looks();  // never destroyed: used until exit
    return *looks;
}

}  // namespace

bool LookedAtJustNow(const std::string& path, struct stat* st) {
    const Looks& r = Recent();
    // Even one host call since the look makes it stale, since that call may have changed the item
    // or its folder.
    if (r.at != host::CallsSoFar() || std::chrono::steady_clock::now() - r.when >= kLookLasts) return false;
    // Both stored names are canonical, so a path that reaches the same item through a link does
    // not match.
    if (path == r.item) {
        *st = r.itemSt;
        return true;
    }
    if (path == r.dir) {
        *st = r.dirSt;
        return true;
    }
    return false;
}

// For a path such as "/a/b/c.txt" only the folder "/a/b" needs its canonical form, which is
// remembered between calls, and the leaf is then added to it. Everything else goes through
// CanonicalPath as a whole. `dirSt` may be read only when `*dirKnown` is true.
OSErr ResolvePath(const std::string& path, std::string* canonical, struct stat* st, struct stat* dirSt,
                  bool* dirKnown) {
    *dirKnown = false;
    auto slash = path.rfind('/');
    std::string_view leaf = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(slash + 1);
    // "/x" is left out because the text before its slash is empty, and "/a/b/" because its leaf
    // is. "." and ".." are no names of items in the folder, so joining them would not give a
    // canonical path.
    bool plainLeaf = slash != std::string::npos && slash != 0 && !leaf.empty() && leaf != "." && leaf != "..";
    if (plainLeaf) {
        LastFolder& last = Last();
        std::string given = path.substr(0, slash);
        bool same = false;
        if (given == last.given && !last.canonical.empty()) {
            // The folder must still be the one met before, under both its
            // given and its canonical name.
            struct stat ds;
            same = host::Stat(given.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode) && std::uint64_t(ds.st_dev) == last.dev &&
                   std::uint64_t(ds.st_ino) == last.ino;
            // The given name may be a link that still leads to the same folder after that folder
            // was moved. The stored canonical name would then be wrong although device and inode
            // agree, so it is checked too.
            if (same && given != last.canonical) {
                struct stat cs;
                same = host::Stat(last.canonical.c_str(), &cs) == 0 && cs.st_dev == ds.st_dev && cs.st_ino == ds.st_ino;
            }
            if (same) *dirSt = ds;
        } else {
            std::string dir;
            struct stat ds;
            // The entry is replaced only when every step succeeds. Otherwise the old one stays,
            // and CanonicalPath below reports the error for the whole path.
            if (CanonicalPath(given, &dir) == noErr && host::Stat(dir.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode)) {
                last.given = given;
                last.canonical = std::move(dir);
                last.dev = std::uint64_t(ds.st_dev);
                last.ino = std::uint64_t(ds.st_ino);
                *dirSt = ds;
                same = true;
            }
        }
        if (same) {
            std::string full = JoinPath(last.canonical, leaf);
            // Lstat shows a link as a link. Its own path is not canonical, so a link goes on to
            // CanonicalPath below, while a missing item is reported at once.
            if (host::Lstat(full.c_str(), st) != 0) return HostErrorFromErrno(errno);
            if (!S_ISLNK(st->st_mode)) {
                Looks& r = Recent();
                // The entry is made unusable before its fields change and gets its count last. If
                // copying a string throws halfway, LookedAtJustNow cannot take a mix of old and
                // new fields for a valid look.
                r.at = ~std::uint64_t(0);
                r.dir = last.canonical;
                r.dirSt = *dirSt;
                r.item = full;
                r.itemSt = *st;
                r.at = host::CallsSoFar();
                r.when = std::chrono::steady_clock::now();
                *canonical = std::move(full);
                *dirKnown = true;
                return noErr;
            }
        }
    }
    // `*dirKnown` is still false here, even if the folder was found above and `*dirSt` filled in
    // before the leaf turned out to be a link.
    OSErr e = CanonicalPath(path, canonical);
    if (e != noErr) return e;
    if (host::Stat(canonical->c_str(), st) != 0) return HostErrorFromErrno(errno);
    return noErr;
}

namespace {

// ---- FSRef --------------------------------------------------------------

constexpr UInt32 kRefMagic = 0x76465372;  // 'vFSr'

// This is copied byte for byte into FSRef::hidden. The sizes are 4 + 2 + 2 + 4 + 4 + 8 + 8 = 32
// bytes; the two unused fields take the places where padding would be, so no byte is left unset.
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
    if (host::Stat(path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    bool dir = S_ISDIR(st.st_mode);
    Volume* v = nullptr;
    // VolumeOfDir takes a folder, so a file is looked up by the folder that holds it.
    OSErr e = VolumeOfDir(dir ? path : ParentOf(path), &v);
    if (e != noErr) return e;
    RefBody body{kRefMagic, v->vRefNum, 0, 0, 0, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    body.nodeID = (dir && path == v->root) ? UInt32(kRootDirID) : NodeIdOf(path);
    std::memset(ref, 0, sizeof *ref);
    std::memcpy(ref->hidden, &body, sizeof body);
    if (isDirectory != nullptr) *isDirectory = dir;
    return noErr;
}

// The path of an FSRef's item, which must still be there.
OSErr RefPath(const FSRef* ref, std::string* path, struct stat* st) {
    RefBody body;
    std::memcpy(&body, ref->hidden, sizeof body);
    // An all-zero ref, which FSGetCatalogInfo gives as the parent of a volume's root, fails here
    // with paramErr.
    if (body.magic != kRefMagic) return paramErr;
    if (body.nodeID == UInt32(kRootDirID)) {
        Volume* v = VolumeByRef(body.vRefNum);
        if (v == nullptr) return nsvErr;
        *path = v->root;
    } else {
        if (!PathOfNodeId(body.nodeID, path)) return fnfErr;
    }
    if (host::Stat(path->c_str(), st) != 0) return HostErrorFromErrno(errno);
    // The path may now belong to another item. If a new file was renamed over the old one, the
    // inode differs and the ref gives fnfErr instead of silently moving to the new file.
    if (std::uint64_t(st->st_dev) != body.dev || std::uint64_t(st->st_ino) != body.ino) return fnfErr;
    return noErr;
}

bool IsImmutable(const std::string& path, bool dir) {
    // O_NONBLOCK keeps the open from waiting for a writer when the item is a FIFO. An item that
    // cannot be opened counts as not locked.
    int fd = host::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (dir ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    int flags = 0;
    bool locked = host::GetFlags(fd, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    host::Close(fd);
    return locked;
}

void FillCatalogInfo(const std::string& path, const struct stat& st, FSCatalogInfoBitmap which, FSCatalogInfo* info) {
    *info = FSCatalogInfo{};
    bool dir = S_ISDIR(st.st_mode);
    FSSpec spec{};
    // The result is not checked: on an error `spec` may keep its zeros, and the volume and parent
    // id are then reported as 0.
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
        // The file type bits are kept along with the permissions: a regular file with mode 0644
        // gives octal 100644, which is 0x81A4.
        info->permissions.mode = UInt16(st.st_mode & 0xFFFF);
    }
    if (which & kFSCatInfoFinderInfo) {
        if (!dir) appledouble::ReadFinderInfoOfFile(SidecarPath(path), info->finderInfo);
        // Names with a leading dot show as invisible, folders included. The Finder flags are a
        // big-endian 16-bit value at offset 8, and the other flags read from the sidecar are kept.
        if (LeafOf(path).substr(0, 1) == ".") {
            UInt16 flags = UInt16(LoadBE<UInt16>(info->finderInfo + 8) | kIsInvisible);
            StoreBE<UInt16>(info->finderInfo + 8, flags);
        }
    }
    if ((which & kFSCatInfoDataSizes) && !dir) info->dataLogicalSize = UInt64(st.st_size);
    if ((which & kFSCatInfoRsrcSizes) && !dir)
        info->rsrcLogicalSize = appledouble::ResourceForkLengthOfFile(SidecarPath(path));
}

}  // namespace
}  // namespace vesko::files::detail

// ---- The public calls ---------------------------------------------------

using namespace vesko::files;
using namespace vesko::files::detail;

extern "C" {

OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) noexcept try {
    if (source == nullptr || newRef == nullptr) return paramErr;
    Location loc;
    OSErr e = Locate(source, &loc);
    if (e != noErr) return e;
    std::string path;
    // The canonical path leads through links, so the ref stands for a link's target.
    // ResolveLinkedFile depends on this.
    e = CanonicalPath(loc.path, &path);
    if (e != noErr) return e;
    return MakeRef(path, newRef, nullptr);
}
// Building the strings can throw, and an exception leaving a noexcept function would end the
// process.
VESKO_FAILS_WITH(memFullErr)

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) noexcept try {
    if (path == nullptr || ref == nullptr) return paramErr;
    std::string canonical;
    OSErr e = CanonicalPath(reinterpret_cast<const char*>(path), &canonical);
    if (e != noErr) return e;
    return MakeRef(canonical, ref, isDirectory);
}
VESKO_FAILS_WITH(memFullErr)

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) noexcept try {
    if (ref == nullptr || path == nullptr) return paramErr;
    std::string p;
    struct stat st;
    OSErr e = RefPath(ref, &p, &st);
    if (e != noErr) return e;
    // The terminating zero needs a byte as well: a path of 10 characters needs a maxPathSize of at
    // least 11.
    if (p.size() >= maxPathSize) return bdNamErr;
    std::memcpy(path, p.c_str(), p.size() + 1);
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSPathMakeFSSpec(const UInt8* path, FSSpec* spec) noexcept try {
    if (path == nullptr || spec == nullptr) return paramErr;
    std::string canonical;
    struct stat st, dirSt;
    bool dirKnown = false;
    OSErr e = ResolvePath(reinterpret_cast<const char*>(path), &canonical, &st, &dirSt, &dirKnown);
    if (e != noErr) return e;
    return SpecFromCanonicalStat(canonical, st, dirKnown ? &dirSt : nullptr, spec);
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo, void* outName,
                       FSSpec* fsSpec, FSRef* parentRef) noexcept try {
    // Names are not returned through `outName`, so a caller must pass null and take the name from
    // `fsSpec`.
    if (ref == nullptr || outName != nullptr) return paramErr;
    std::string path;
    struct stat st;
    OSErr e = RefPath(ref, &path, &st);
    if (e != noErr) return e;
    // The outputs are filled in turn, so `fsSpec` may already be written when making the parent's
    // ref fails.
    if (fsSpec != nullptr) {
        e = SpecFromCanonicalPath(path, fsSpec);
        if (e != noErr) return e;
    }
    if (parentRef != nullptr) {
        Volume* v = nullptr;
        bool root = S_ISDIR(st.st_mode) && VolumeOfDir(path, &v) == noErr && v->root == path;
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
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"

namespace vesko::files {

// The way through an FSRef and back follows the link. `target` is written only on success, and
// `spec` is no longer needed by then, so both may point to the same FSSpec.
OSErr ResolveLinkedFile(const FSSpec* spec, FSSpec* target) {
    if (spec == nullptr || target == nullptr) return paramErr;
    FSRef ref;
    OSErr e = FSpMakeFSRef(spec, &ref);
    if (e != noErr) return e;
    FSSpec resolved{};
    e = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &resolved, nullptr);
    if (e == noErr) *target = resolved;
    return e;
}

}  // namespace vesko::files
