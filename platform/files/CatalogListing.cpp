// PBGetCatInfoSync: catalog entries by index and by name, over a kept,
// sorted listing per folder (CatalogListing.h says when it is read again),
// and the removal of an empty folder.
//
// Sections: host calls; kept listings; filling the parameter block; the
// public calls. Every system call of this module is in the first section.
#include "platform/Boundary.h"
#include "platform/files/CatalogListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"
#include "platform/toolbox/EqualString.h"

namespace vesko::files::detail {

namespace {

// ---- Host calls -----------------------------------------------------------

// What tells one state of a folder from another.
struct Stamp {
    std::uint64_t dev = 0, ino = 0, size = 0, nlink = 0;
    std::int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Stamp&) const = default;
};

std::int64_t Nanoseconds(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// 0 or an errno value.
int StatFolder(const std::string& path, Stamp* out) {
    struct stat st;
    if (host::Stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    *out = Stamp{std::uint64_t(st.st_dev),   std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                 std::uint64_t(st.st_nlink), Nanoseconds(st.st_mtim),  Nanoseconds(st.st_ctim)};
    return 0;
}

// The names in a folder but "." and ".."; 0 or an errno value.
int ReadFolderNames(const std::string& path, std::vector<std::string>* names) {
    void* d = host::OpenDir(path.c_str());
    if (d == nullptr) return errno;
    names->clear();
    int err = 0;
    try {
        while (const char* name = host::ReadDir(d)) {
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names->emplace_back(name);
        }
        err = errno;
    } catch (...) {
        err = ENOMEM;  // the folder is closed all the same
    }
    host::CloseDir(d);
    return err;
}

// stat, or lstat when `follow` is false; 0 or an errno value.
int StatItem(const std::string& path, bool follow, struct stat* st) {
    return (follow ? host::Stat(path.c_str(), st) : host::Lstat(path.c_str(), st)) == 0 ? 0 : errno;
}

// Removes an empty folder, and nothing else; 0 or an errno value.
int RemoveEmptyFolder(const std::string& path) { return host::Rmdir(path.c_str()) == 0 ? 0 : errno; }

// The clock that stamps files, at its own (coarse) resolution.
std::int64_t CoarseNow() {
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return Nanoseconds(t);
}

// Seconds since 1904-01-01 in local time, as the host's dates count.
UInt32 MacSeconds(time_t t) {
    constexpr std::int64_t kSeconds1904To1970 = 2082844800;
    struct tm local;
    long offset = ::localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
    return UInt32(std::uint64_t(std::int64_t(t) + offset + kSeconds1904To1970));
}

// The Finder information and resource fork length of a sidecar; zeros when
// there is none or it cannot be read (a listing shows what it can).
void ReadSidecar(const std::string& path, UInt8 fInfo[appledouble::kFInfoSize], UInt64* rsrcLength) {
    std::memset(fInfo, 0, appledouble::kFInfoSize);
    *rsrcLength = 0;
    host::Descriptor fd(host::Open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return;
    appledouble::Layout layout;
    std::vector<UInt8> bytes;
    if (appledouble::ReadFront(fd.get(), &layout, &bytes) == noErr) {
        if (appledouble::CopyFinderInfo(fd.get(), layout, bytes, fInfo) != noErr)
            std::memset(fInfo, 0, appledouble::kFInfoSize);
        int rf = layout.IndexOf(appledouble::kResourceForkID);
        if (rf >= 0) *rsrcLength = layout.entries[std::size_t(rf)].length;
    }
}

// ---- Kept listings --------------------------------------------------------

struct Entry {
    std::string host;
    unsigned char mac[64];
    bool hasSidecar;
};

struct Listing {
    SInt16 askedVRefNum = 0;  // the folder as callers name it
    SInt32 askedDirID = 0;
    std::string path;
    SInt16 vRefNum = 0;  // as resolved
    SInt32 dirID = 0;
    Stamp stamp;
    bool trusted = false;  // no change can have gone unseen since the read
    std::vector<Entry> entries;
    unsigned long lastUse = 0;
};

constexpr std::size_t kKeptListings = 8;

struct Listings {
    std::vector<Listing> kept;
    unsigned long clock = 0;
    long reads = 0;
};

Listings& Kept() {
    static auto* l = new Listings();  // never destroyed: used until exit
    return *l;
}

bool Before(const Entry& a, const Entry& b) {
    SInt16 order = RelString(a.mac, b.mac, false, true);
    if (order != 0) return order < 0;
    return std::memcmp(a.mac + 1, b.mac + 1, std::min(a.mac[0], b.mac[0])) < 0 ||
           (std::memcmp(a.mac + 1, b.mac + 1, std::min(a.mac[0], b.mac[0])) == 0 && a.mac[0] < b.mac[0]);
}

// Reads the folder into `l` (whose path is set).
OSErr ReadListing(Listing* l) {
    ++Kept().reads;
    std::int64_t started = CoarseNow();
    int err = StatFolder(l->path, &l->stamp);
    std::vector<std::string> names;
    if (err == 0) err = ReadFolderNames(l->path, &names);
    if (err != 0) return err == ENOENT || err == ENOTDIR ? OSErr(dirNFErr) : HostErrorFromErrno(err);
    l->trusted = std::max(l->stamp.mtimeNs, l->stamp.ctimeNs) < started;
    std::unordered_set<std::string> present(names.begin(), names.end());
    l->entries.clear();
    l->entries.reserve(names.size());
    for (auto& name : names) {
        if (IsSidecarName(name.data(), name.size())) continue;
        Entry e;
        e.hasSidecar = present.count("._" + name) != 0;
        MacNameFromHost(l->path, name, e.mac);
        e.host = std::move(name);
        l->entries.push_back(std::move(e));
    }
    std::sort(l->entries.begin(), l->entries.end(), Before);
    return noErr;
}

void Drop(SInt16 vRefNum, SInt32 dirID) {
    auto& kept = Kept().kept;
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const Listing& l) { return l.askedVRefNum == vRefNum && l.askedDirID == dirID; }),
               kept.end());
}

// The listing of folder (vRefNum, dirID), read again when a pass starts or
// the folder may have changed.
OSErr ListingOf(SInt16 vRefNum, SInt32 dirID, bool startOfPass, Listing** out) {
    auto& k = Kept();
    Listing* l = nullptr;
    for (auto& cand : k.kept)
        if (cand.askedVRefNum == vRefNum && cand.askedDirID == dirID) l = &cand;
    if (l != nullptr && !startOfPass && l->trusted) {
        Stamp now;
        if (StatFolder(l->path, &now) == 0 && now == l->stamp) {
            l->lastUse = ++k.clock;
            *out = l;
            return noErr;
        }
    }
    Listing fresh;
    fresh.askedVRefNum = vRefNum;
    fresh.askedDirID = dirID;
    OSErr e = FolderPathOf(vRefNum, dirID, &fresh.path, &fresh.vRefNum);
    SInt16 v = 0;
    if (e == noErr) e = DirIdOf(fresh.path, &v, &fresh.dirID);
    if (e == noErr) e = ReadListing(&fresh);
    if (e != noErr) {
        Drop(vRefNum, dirID);
        return e;
    }
    fresh.lastUse = ++k.clock;
    if (l != nullptr) {
        *l = std::move(fresh);
    } else {
        if (k.kept.size() >= kKeptListings)
            k.kept.erase(std::min_element(k.kept.begin(), k.kept.end(),
                                          [](const Listing& a, const Listing& b) { return a.lastUse < b.lastUse; }));
        k.kept.push_back(std::move(fresh));
        l = &k.kept.back();
    }
    *out = l;
    return noErr;
}

// ---- Filling the parameter block -----------------------------------------

SInt32 Clamp(std::int64_t n) { return n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : SInt32(n); }

// The item at `path` (leaf `leaf`, in folder `parID`) into `pb`. `sidecar`:
// whether to look for one (files only). `isRoot`: a volume's root folder.
OSErr Fill(CInfoPBRec* pb, const std::string& path, std::string_view leaf, SInt32 parID, bool sidecar, bool isRoot) {
    struct stat st;
    int err = StatItem(path, false, &st);
    bool link = err == 0 && S_ISLNK(st.st_mode);
    if (link) err = StatItem(path, true, &st);
    if (err != 0) return HostErrorFromErrno(err);
    std::string canonical = path;
    if (link && CanonicalPath(path, &canonical) != noErr) canonical = path;
    bool dir = S_ISDIR(st.st_mode);

    pb->ioFlAttrib = 0;
    pb->ioACUser = 0;
    pb->ioFlFndrInfo = FInfo{};
    pb->ioFlStBlk = 0;
    pb->ioFlLgLen = pb->ioFlPyLen = pb->ioFlRLgLen = pb->ioFlRPyLen = 0;
    pb->ioFlRStBlk = 0;
    pb->ioFlXFndrInfo = FXInfo{};
    pb->ioFlClpSiz = 0;
    pb->ioFlBkDat = 0;
    pb->ioFlCrDat = pb->ioFlMdDat = MacSeconds(st.st_mtim.tv_sec);
    pb->ioFlParID = parID;
    if (dir) {
        pb->ioFlAttrib = kioFlAttribDirMask;
        SInt16 v;
        SInt32 id = 0;
        if (isRoot) {
            id = 2;
        } else {
            OSErr e = DirIdOf(canonical, &v, &id);
            if (e != noErr) return e;
        }
        pb->ioDirID = id;
    } else {
        if (FileHasOpenFork(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)))
            pb->ioFlAttrib |= kioFlAttribFileOpenMask;
        UInt64 rsrc = 0;
        if (sidecar) {
            UInt8 bytes[appledouble::kFInfoSize];
            ReadSidecar(SidecarPath(path), bytes, &rsrc);
            pb->ioFlFndrInfo = LoadFInfo(bytes);
        }
        pb->ioDirID = SInt32(NodeIdOfPath(canonical));
        pb->ioFlLgLen = Clamp(st.st_size);
        pb->ioFlPyLen = Clamp(std::int64_t(st.st_blocks) * 512);
        pb->ioFlRLgLen = Clamp(std::int64_t(rsrc));
        pb->ioFlRPyLen = pb->ioFlRLgLen;
    }
    if (!leaf.empty() && leaf[0] == '.') pb->ioFlFndrInfo.fdFlags |= kIsInvisible;
    return noErr;
}

void CopyName(StringPtr out, const unsigned char* mac) {
    if (out != nullptr) std::memcpy(out, mac, std::size_t(mac[0]) + 1);
}

OSErr ByIndex(CInfoPBRec* pb) {
    Listing* l = nullptr;
    OSErr e = ListingOf(pb->ioVRefNum, pb->ioDirID, pb->ioFDirIndex == 1, &l);
    if (e != noErr) return e;
    if (std::size_t(pb->ioFDirIndex) > l->entries.size()) return fnfErr;
    const Entry& ent = l->entries[std::size_t(pb->ioFDirIndex) - 1];
    // Copies: filling may read the folder's ids, never the listing again.
    const std::string path = JoinPath(l->path, ent.host);
    const std::string leaf = ent.host;
    unsigned char mac[64];
    std::memcpy(mac, ent.mac, sizeof mac);
    e = Fill(pb, path, leaf, l->dirID, ent.hasSidecar, false);
    if (e != noErr) return e;
    CopyName(pb->ioNamePtr, mac);
    return noErr;
}

OSErr ByName(CInfoPBRec* pb, bool itself) {
    FSSpec spec{};
    OSErr e = FSMakeFSSpec(pb->ioVRefNum, pb->ioDirID, itself ? nullptr : pb->ioNamePtr, &spec);
    if (e != noErr) return e;
    Location loc;
    e = Locate(&spec, &loc);
    if (e != noErr) return e;
    e = Fill(pb, loc.path, loc.leaf, loc.isVolumeRoot ? 1 : loc.parID, true, loc.isVolumeRoot);
    if (e != noErr) return e;
    if (itself) CopyName(pb->ioNamePtr, spec.name);
    return noErr;
}

}  // namespace
}  // namespace vesko::files::detail

using namespace vesko::files;
using namespace vesko::files::detail;

extern "C" {

OSErr PBGetCatInfoSync(CInfoPBPtr pb) noexcept try {
    OSErr e = Enter(Op::Catalog);
    if (pb == nullptr) return paramErr;
    if (e == noErr && pb->ioCompletion != nullptr) e = paramErr;
    if (e == noErr) {
        bool itself =
            pb->ioFDirIndex < 0 || (pb->ioFDirIndex == 0 && (pb->ioNamePtr == nullptr || pb->ioNamePtr[0] == 0));
        try {
            e = pb->ioFDirIndex > 0 ? ByIndex(pb) : ByName(pb, itself);
        } catch (const std::bad_alloc&) {
            Drop(pb->ioVRefNum, pb->ioDirID);
            e = memFullErr;
        }
    }
    pb->ioResult = e;
    return e;
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"

namespace vesko::files {

OSErr DeleteEmptyFolder(const FSSpec* spec) {
    OSErr e = Enter(Op::Delete);
    if (e != noErr) return e;
    if (spec == nullptr) return paramErr;
    Location loc;
    try {
        e = Locate(spec, &loc);
    } catch (const std::bad_alloc&) {
        e = memFullErr;
    }
    if (e != noErr) return e;
    if (loc.isVolumeRoot) return fBsyErr;
    // The removal itself checks, whatever stands there now.
    switch (int err = RemoveEmptyFolder(loc.path)) {
        case 0: return noErr;
        case ENOTDIR: return errFSNotAFolder;
        case ENOTEMPTY:
        case EEXIST: return fBsyErr;
        default: return HostErrorFromErrno(err);
    }
}

void ForgetCatalogListings() { Kept().kept.clear(); }

long CatalogFolderReads() { return Kept().reads; }

}  // namespace vesko::files
