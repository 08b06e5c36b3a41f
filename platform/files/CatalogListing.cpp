// PBGetCatInfoSync: catalog entries by index and by name, over a kept,
// sorted listing per folder (CatalogListing.h says when it is read again and
// how it is kept current), and the removal of an empty folder.
//
// Sections: host calls; change notification; kept listings; filling the
// parameter block; the public calls. Every system call of this module is in
// the first two sections.
#include "platform/Boundary.h"
#include "platform/files/CatalogListing.h"

#include <fcntl.h>
#include <pthread.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <unordered_map>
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

Stamp StampOf(const struct stat& st) {
    return Stamp{std::uint64_t(st.st_dev),   std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                 std::uint64_t(st.st_nlink), Nanoseconds(st.st_mtim),  Nanoseconds(st.st_ctim)};
}

// 0 or an errno value.
int StatFolder(const std::string& path, Stamp* out) {
    struct stat st;
    if (host::Stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    *out = StampOf(st);
    return 0;
}

// The folder at `path`, open for looking at its entries; 0 or an errno value.
int OpenFolder(const std::string& path, host::Descriptor* fd, Stamp* stamp) {
    fd->reset(host::Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd->get() < 0) return errno;
    struct stat st;
    if (host::Fstat(fd->get(), &st) != 0) return errno;
    *stamp = StampOf(st);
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

// lstat of entry `name` of the open folder `dirfd`; 0 or an errno value.
int StatEntry(int dirfd, const std::string& name, struct stat* st) {
    return host::Fstatat(dirfd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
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

// The Finder information and resource fork length of the sidecar open as
// `fd` (or none: -1, its open's errno in `openErr`); zeros when there is
// none or it cannot be read (a listing shows what it can). Gives false when
// a failure of the host hid what the sidecar holds (look again later).
bool ReadSidecarFrom(int fd, int openErr, UInt8 fInfo[appledouble::kFInfoSize], UInt64* rsrcLength) {
    std::memset(fInfo, 0, appledouble::kFInfoSize);
    *rsrcLength = 0;
    if (fd < 0) return openErr == ENOENT;
    appledouble::Layout layout;
    std::vector<UInt8> bytes;
    OSErr e = appledouble::ReadFront(fd, &layout, &bytes);
    if (e == noErr) {
        e = appledouble::CopyFinderInfo(fd, layout, bytes, fInfo);
        if (e != noErr) std::memset(fInfo, 0, appledouble::kFInfoSize);
        int rf = layout.IndexOf(appledouble::kResourceForkID);
        if (rf >= 0) *rsrcLength = layout.entries[std::size_t(rf)].length;
    }
    return e == noErr || e == eofErr;  // eofErr: no sidecar's layout, nothing to show
}

bool ReadSidecar(const std::string& path, UInt8 fInfo[appledouble::kFInfoSize], UInt64* rsrcLength) {
    host::Descriptor fd(host::Open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return ReadSidecarFrom(fd.get(), errno, fInfo, rsrcLength);
}

// The sidecar of entry `name` of the open folder `dirfd`.
bool ReadSidecarAt(int dirfd, const std::string& name, UInt8 fInfo[appledouble::kFInfoSize], UInt64* rsrcLength) {
    host::Descriptor fd(host::Openat(dirfd, ("._" + name).c_str(), O_RDONLY | O_CLOEXEC));
    return ReadSidecarFrom(fd.get(), errno, fInfo, rsrcLength);
}

// File systems whose change notification reports every change of a folder's
// entries, made by any process (local disks and memory); on others (network
// and user-space file systems) changes made elsewhere are never reported.
bool ReportsEveryChange(int fd) {
    long type = 0;
    if (host::FsTypeOf(fd, &type) != 0) return false;
    switch (static_cast<unsigned long>(type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case F2FS_SUPER_MAGIC: return true;
        default: return false;
    }
}

// ---- Change notification ----------------------------------------------------

// Changes that make a listed folder's names or identity differ: read again.
constexpr std::uint32_t kNamesChanged = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kSelfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// The listed folder: its names, and the data and sidecars of its entries.
constexpr std::uint32_t kFolderMask = kNamesChanged | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder above it: the names that lead to it.
constexpr std::uint32_t kAboveMask = kNamesChanged | IN_DELETE_SELF | IN_MOVE_SELF;

struct Listing;

// Who a watch is for: a listing's folder itself (empty `next`), or a folder
// above it, where `next` is the name that leads down towards it.
struct WatchUse {
    Listing* listing;
    std::string next;
};

// One notification queue for the process, opened when first needed.
struct Watcher {
    int fd = -1;
    int readySet = -1;  // tells without a read whether fd has changes to read (-1: read to know)
    bool unavailable = false;
    std::unordered_map<int, std::vector<WatchUse>> uses;
};

// ---- Kept listings --------------------------------------------------------

struct Entry {
    std::string host;
    unsigned char mac[64];
    bool hasSidecar = false;
    // The entry as last looked at. `current`: nothing has changed it since
    // (the folder is watched, and the entry is a plain file of one link,
    // whose every change the folder's watch reports); otherwise it is looked
    // at again on every call.
    bool current = false;
    int statErr = 0;
    // What the block shows of the entry's stat.
    mode_t mode = 0;
    std::uint64_t dev = 0, ino = 0;
    std::int64_t size = 0, blocks = 0;
    OSErr idErr = noErr;
    SInt32 id = 0;    // file number or folder number
    UInt32 date = 0;  // the modification date, as the block gives it
    FInfo finderInfo{};
    UInt64 rsrcLength = 0;
};

struct Listing {
    SInt16 askedVRefNum = 0;  // the folder as callers name it
    SInt32 askedDirID = 0;
    std::string path;
    SInt16 vRefNum = 0;  // as resolved
    SInt32 dirID = 0;
    Stamp stamp;
    host::Descriptor folder;  // open, for looking at entries relative to it
    bool trusted = false;     // unwatched: no change can have gone unseen since the read
    bool watched = false;     // every change of the folder and of the way to it is reported
    bool valid = true;        // false once a change of its names or of the way to it is reported
    std::vector<int> watches;
    std::vector<Entry> entries;
    // Host names and Mac names to indexes in entries, made when first needed.
    std::unordered_map<std::string, std::size_t> byHost;
    std::unordered_map<std::string, std::size_t> byMac;
    bool mapped = false;
    unsigned long lastUse = 0;
    std::size_t lastServed = SIZE_MAX;  // the entry the last call by index gave

    ~Listing();
};

constexpr std::size_t kKeptListings = 8;

struct Listings {
    std::vector<std::unique_ptr<Listing>> kept;
    Watcher watcher;
    unsigned long clock = 0;
    long reads = 0;
    // Set in a child process made by fork: the notification queue and the
    // listings it holds are its parent's, whose changes it must not take.
    bool forked = false;
};

Listings& Kept() {
    static auto* l = new Listings();  // never destroyed: used until exit
    return *l;
}

// Stops the watches of `l` that no other listing uses.
void Unwatch(Listing* l) {
    Watcher& w = Kept().watcher;
    for (int wd : l->watches) {
        auto it = w.uses.find(wd);
        if (it == w.uses.end()) continue;
        auto& v = it->second;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const WatchUse& u) { return u.listing == l; }), v.end());
        if (v.empty()) {
            w.uses.erase(it);
            host::WatchRemove(w.fd, wd);
        }
    }
    l->watches.clear();
}

Listing::~Listing() { Unwatch(this); }

// Watches `path` for `l` (`next` as in WatchUse); false when it cannot.
bool Watch(Listing* l, const std::string& path, std::uint32_t mask, std::string next) {
    Watcher& w = Kept().watcher;
    int wd = host::WatchAdd(w.fd, path.c_str(), mask | IN_ONLYDIR | IN_MASK_ADD);
    if (wd < 0) return false;
    auto& v = w.uses[wd];
    v.push_back(WatchUse{l, std::move(next)});
    if (std::find(l->watches.begin(), l->watches.end(), wd) == l->watches.end()) l->watches.push_back(wd);
    return true;
}

void Map(Listing* l);

void AfterFork() { Kept().forked = true; }

// In a child process: lets go of what the parent's queue keeps (its watches
// stay, for the parent), so that the child starts its own.
void LeaveInherited() {
    auto& k = Kept();
    k.forked = false;
    int fd = k.watcher.fd, set = k.watcher.readySet;
    k.watcher.fd = -1;  // the listings' watches are not removed from here
    k.kept.clear();
    if (set >= 0) host::Close(set);
    if (fd >= 0) host::Close(fd);
    k.watcher = Watcher{};
}

void OnEvent(const struct inotify_event& ev) {
    auto& k = Kept();
    if (ev.mask & IN_Q_OVERFLOW) {
        for (auto& l : k.kept) l->valid = false;  // changes were lost: every listing is read again
        return;
    }
    auto it = k.watcher.uses.find(ev.wd);
    if (it == k.watcher.uses.end()) return;
    std::string_view name = ev.len > 0 ? std::string_view(ev.name) : std::string_view();
    bool self = (ev.mask & kSelfGone) != 0;
    for (const WatchUse& u : it->second) {
        Listing* l = u.listing;
        if (!l->valid) continue;  // read again anyway
        if (!u.next.empty()) {
            if (self || name == u.next) l->valid = false;
        } else if (self || (ev.mask & kNamesChanged) != 0 || ((ev.mask & IN_ATTRIB) && name.empty())) {
            l->valid = false;  // an entry made, removed or renamed; the folder gone, or its access changed
        } else if (!name.empty()) {
            // The data or the sidecar of one entry.
            std::string_view of = IsSidecarName(name.data(), name.size()) ? name.substr(2) : name;
            Map(l);
            auto e = l->byHost.find(std::string(of));
            if (e != l->byHost.end()) l->entries[e->second].current = false;
        }
    }
}

// Takes in every change reported so far: one read of the queue when nothing
// happened. A queue that cannot be read loses nothing: every listing is read
// again.
void TakeChanges() {
    auto& k = Kept();
    if (k.forked) LeaveInherited();
    if (k.watcher.fd < 0 || k.watcher.uses.empty()) return;
    if (k.watcher.readySet >= 0 && host::Ready(k.watcher.readySet) == 0) return;
    alignas(struct inotify_event) char buf[16384];
    constexpr std::size_t kLargest = sizeof(struct inotify_event) + NAME_MAX + 1;
    for (;;) {
        ssize_t n = host::Read(k.watcher.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            for (auto& l : k.kept) l->valid = false;
            return;
        }
        if (n <= 0) return;
        try {
            for (std::size_t at = 0; at + sizeof(struct inotify_event) <= std::size_t(n);) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
                OnEvent(*ev);
                at += sizeof(struct inotify_event) + ev->len;
            }
        } catch (const std::bad_alloc&) {
            for (auto& l : k.kept) l->valid = false;  // the rest of what was read is lost
        }
        // A read that left room for the largest event emptied the queue.
        if (std::size_t(n) + kLargest <= sizeof buf) return;
    }
}

// Places the watches of a listing being read: the folders above it first,
// from the top down, then the folder itself (through its open descriptor, so
// that the folder watched is the one listed). Gives false, and leaves no
// watch, where changes would go unreported.
bool WatchListing(Listing* l) {
    Watcher& w = Kept().watcher;
    if (w.fd < 0 && !w.unavailable) {
        static const bool kForkSeen = ::pthread_atfork(nullptr, nullptr, AfterFork) == 0;
        w.fd = kForkSeen ? host::WatchInit(IN_NONBLOCK | IN_CLOEXEC) : -1;
        if (w.fd < 0) w.unavailable = true;
        if (w.fd >= 0) w.readySet = host::ReadySet(w.fd);
    }
    if (w.fd < 0) return false;
    std::vector<std::string> above;
    for (std::string p = l->path; p != "/";) {
        std::string parent = ParentOf(p);
        above.push_back(parent);
        p = parent;
    }
    bool ok = true;
    for (auto it = above.rbegin(); ok && it != above.rend(); ++it) {
        // The name under *it on the way down to the folder.
        std::string_view rest = std::string_view(l->path).substr(it->size() == 1 ? 1 : it->size() + 1);
        ok = Watch(l, *it, kAboveMask, std::string(rest.substr(0, rest.find('/'))));
    }
    return ok;
}

bool WatchFolder(Listing* l) {
    if (!ReportsEveryChange(l->folder.get())) return false;
    return Watch(l, "/proc/self/fd/" + std::to_string(l->folder.get()), kFolderMask, std::string());
}

bool Before(const Entry& a, const Entry& b) {
    SInt16 order = RelString(a.mac, b.mac, false, true);
    if (order != 0) return order < 0;
    return std::memcmp(a.mac + 1, b.mac + 1, std::min(a.mac[0], b.mac[0])) < 0 ||
           (std::memcmp(a.mac + 1, b.mac + 1, std::min(a.mac[0], b.mac[0])) == 0 && a.mac[0] < b.mac[0]);
}

// Looks at entry `e` of `l` again: its stat, its number, its sidecar.
void LookAt(const Listing& l, Entry& e) {
    struct stat st;
    e.statErr =
        l.folder.get() >= 0 ? StatEntry(l.folder.get(), e.host, &st) : StatItem(JoinPath(l.path, e.host), false, &st);
    e.idErr = noErr;
    e.finderInfo = FInfo{};
    e.rsrcLength = 0;
    e.current = false;
    if (e.statErr != 0) return;
    e.mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) return;  // a link is followed on every call
    e.dev = std::uint64_t(st.st_dev);
    e.ino = std::uint64_t(st.st_ino);
    e.size = std::int64_t(st.st_size);
    e.blocks = std::int64_t(st.st_blocks);
    e.date = MacSeconds(st.st_mtim.tv_sec);
    std::string path = JoinPath(l.path, e.host);
    if (S_ISDIR(st.st_mode)) {
        Volume* v = nullptr;
        e.idErr = VolumeOfDir(path, &st, &v);
        if (e.idErr == noErr) e.id = v->root == path ? kRootDirID : SInt32(NodeIdOf(path));
        return;  // a folder's date changes with its items, which its parent's watch does not report
    }
    e.id = SInt32(NodeIdOfPath(path));
    bool whole = true;
    if (e.hasSidecar) {
        UInt8 bytes[appledouble::kFInfoSize];
        whole = l.folder.get() >= 0 ? ReadSidecarAt(l.folder.get(), e.host, bytes, &e.rsrcLength)
                                    : ReadSidecar(SidecarPath(path), bytes, &e.rsrcLength);
        e.finderInfo = LoadFInfo(bytes);
    }
    // A file of several links can be changed through another folder, which
    // this folder's watch does not report; a sidecar that could not be read
    // is read again.
    e.current = l.watched && whole && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Reads the folder into `l` (whose path is set).
OSErr ReadListing(Listing* l) {
    ++Kept().reads;
    std::int64_t started = CoarseNow();
    l->watched = WatchListing(l);
    int err = OpenFolder(l->path, &l->folder, &l->stamp);
    if (err == 0 && l->watched) l->watched = WatchFolder(l);
    if (!l->watched) Unwatch(l);
    std::vector<std::string> names;
    if (err == 0)
        err = ReadFolderNames(l->watched ? "/proc/self/fd/" + std::to_string(l->folder.get()) : l->path, &names);
    if (err != 0) return err == ENOENT || err == ENOTDIR ? OSErr(dirNFErr) : HostErrorFromErrno(err);
    l->trusted = std::max(l->stamp.mtimeNs, l->stamp.ctimeNs) < started;
    // The names that have a sidecar (views of the sidecars' names, which stay).
    std::unordered_set<std::string_view> sidecarsOf;
    for (const auto& name : names)
        if (IsSidecarName(name.data(), name.size())) sidecarsOf.insert(std::string_view(name).substr(2));
    l->entries.clear();
    l->entries.reserve(names.size() - sidecarsOf.size());
    for (auto& name : names) {
        if (IsSidecarName(name.data(), name.size())) continue;
        Entry e;
        e.hasSidecar = !sidecarsOf.empty() && sidecarsOf.count(name) != 0;
        e.host = std::move(name);
        LookAt(*l, e);
        if (e.statErr == ENOENT) continue;  // gone since the folder was read
        MacNameFromHost(l->path, e.host, e.mac);
        l->entries.push_back(std::move(e));
    }
    std::sort(l->entries.begin(), l->entries.end(), Before);
    l->byHost.clear();
    l->byMac.clear();
    l->mapped = false;
    return noErr;
}

void Map(Listing* l) {
    if (l->mapped) return;
    l->byHost.reserve(l->entries.size());
    l->byMac.reserve(l->entries.size());
    for (std::size_t i = 0; i < l->entries.size(); ++i) {
        const Entry& e = l->entries[i];
        l->byHost.emplace(e.host, i);
        l->byMac.emplace(std::string(reinterpret_cast<const char*>(e.mac + 1), e.mac[0]), i);
    }
    l->mapped = true;
}

void Drop(SInt16 vRefNum, SInt32 dirID) {
    auto& kept = Kept().kept;
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const std::unique_ptr<Listing>& l) {
                                  return l->askedVRefNum == vRefNum && l->askedDirID == dirID;
                              }),
               kept.end());
}

// The folders that are named relative to the current directory, which can
// change under the same numbers.
bool NamesCurrentDirectory(SInt16 vRefNum, SInt32 dirID) { return vRefNum == 0 && (dirID == 0 || dirID == kRootDirID); }

Listing* Find(SInt16 vRefNum, SInt32 dirID) {
    for (auto& cand : Kept().kept)
        if (cand->askedVRefNum == vRefNum && cand->askedDirID == dirID) return cand.get();
    return nullptr;
}

// True when the kept listing `l` is still the folder's (after TakeChanges).
// Watched: no change was reported, and at the start of a pass the folder's
// path still leads to the folder listed (what a mount over it or above it
// would change without a report). Unwatched: the folder's stamp is the one
// read, and a pass reads the folder again.
bool StillCurrent(Listing* l, bool startOfPass) {
    if (!l->valid) return false;
    if (l->watched) {
        if (!startOfPass) return true;
        Stamp now;
        return StatFolder(l->path, &now) == 0 && now.dev == l->stamp.dev && now.ino == l->stamp.ino;
    }
    if (startOfPass || !l->trusted) return false;
    Stamp now;
    return StatFolder(l->path, &now) == 0 && now == l->stamp;
}

// The listing of folder (vRefNum, dirID), read again when it may have
// changed (`*read` true: its entries have just been looked at).
OSErr ListingOf(SInt16 vRefNum, SInt32 dirID, bool startOfPass, Listing** out, bool* read) {
    *read = false;
    auto& k = Kept();
    TakeChanges();
    Listing* l = Find(vRefNum, dirID);
    bool check = startOfPass;
    if (l != nullptr && NamesCurrentDirectory(vRefNum, dirID)) {
        std::string path;
        SInt16 v = 0;
        if (FolderPathOf(vRefNum, dirID, &path, &v) != noErr || path != l->path) l->valid = false;
        check = true;
    }
    if (l != nullptr && StillCurrent(l, check)) {
        l->lastUse = ++k.clock;
        *out = l;
        return noErr;
    }
    *read = true;
    auto fresh = std::make_unique<Listing>();
    fresh->askedVRefNum = vRefNum;
    fresh->askedDirID = dirID;
    OSErr e = FolderPathOf(vRefNum, dirID, &fresh->path, &fresh->vRefNum);
    SInt16 v = 0;
    if (e == noErr) e = DirIdOf(fresh->path, &v, &fresh->dirID);
    if (e == noErr) e = ReadListing(fresh.get());
    if (e != noErr) {
        Drop(vRefNum, dirID);
        return e;
    }
    fresh->lastUse = ++k.clock;
    Drop(vRefNum, dirID);
    if (k.kept.size() >= kKeptListings)
        k.kept.erase(std::min_element(k.kept.begin(), k.kept.end(),
                                      [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; }));
    k.kept.push_back(std::move(fresh));
    *out = k.kept.back().get();
    return noErr;
}

// ---- Filling the parameter block -----------------------------------------

SInt32 Clamp(std::int64_t n) { return n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : SInt32(n); }

// What every item fills alike: its kind, Finder information, dates and
// folder; lengths and the fields the host does not keep are zero.
void FillItem(CInfoPBRec* pb, bool dir, const FInfo& finderInfo, UInt32 date, SInt32 parID) {
    pb->ioFlAttrib = dir ? kioFlAttribDirMask : 0;
    pb->ioACUser = 0;
    pb->ioFlFndrInfo = finderInfo;
    pb->ioFlStBlk = 0;
    pb->ioFlLgLen = pb->ioFlPyLen = pb->ioFlRLgLen = pb->ioFlRPyLen = 0;
    pb->ioFlRStBlk = 0;
    pb->ioFlXFndrInfo = FXInfo{};
    pb->ioFlClpSiz = 0;
    pb->ioFlBkDat = 0;
    pb->ioFlCrDat = pb->ioFlMdDat = date;
    pb->ioFlParID = parID;
}

// A file's open bit and fork lengths (`blocks` of 512 bytes).
void FillFile(CInfoPBRec* pb, bool open, std::int64_t size, std::int64_t blocks, UInt64 rsrcLength) {
    if (open) pb->ioFlAttrib |= kioFlAttribFileOpenMask;
    pb->ioFlLgLen = Clamp(size);
    pb->ioFlPyLen = Clamp(blocks * 512);
    pb->ioFlRLgLen = Clamp(std::int64_t(rsrcLength));
    pb->ioFlRPyLen = pb->ioFlRLgLen;
}

// A name that begins with a dot is invisible, as the host's Finder shows it.
void MarkDotInvisible(CInfoPBRec* pb, std::string_view name) {
    if (!name.empty() && name[0] == '.') pb->ioFlFndrInfo.fdFlags |= kIsInvisible;
}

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

    FillItem(pb, dir, FInfo{}, MacSeconds(st.st_mtim.tv_sec), parID);
    if (dir) {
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
        UInt64 rsrc = 0;
        if (sidecar) {
            UInt8 bytes[appledouble::kFInfoSize];
            ReadSidecar(SidecarPath(path), bytes, &rsrc);
            pb->ioFlFndrInfo = LoadFInfo(bytes);
        }
        pb->ioDirID = SInt32(NodeIdOfPath(canonical));
        FillFile(pb, FileHasOpenFork(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)), st.st_size,
                 std::int64_t(st.st_blocks), rsrc);
    }
    MarkDotInvisible(pb, leaf);
    return noErr;
}

void CopyName(StringPtr out, const unsigned char* mac) {
    if (out != nullptr) std::memcpy(out, mac, std::size_t(mac[0]) + 1);
}

// Entry `e` (looked at, no link) of folder `parID` into `pb`.
OSErr FillFromEntry(CInfoPBRec* pb, const Entry& e, SInt32 parID) {
    if (e.statErr != 0) return HostErrorFromErrno(e.statErr);
    if (e.idErr != noErr) return e.idErr;
    bool dir = S_ISDIR(e.mode);
    FillItem(pb, dir, dir ? FInfo{} : e.finderInfo, e.date, parID);
    pb->ioDirID = e.id;
    if (!dir) FillFile(pb, FileHasOpenFork(e.dev, e.ino), e.size, e.blocks, e.rsrcLength);
    MarkDotInvisible(pb, e.host);
    return noErr;
}

OSErr ByIndex(CInfoPBRec* pb) {
    Listing* l = nullptr;
    bool read = false;
    OSErr e = ListingOf(pb->ioVRefNum, pb->ioDirID, pb->ioFDirIndex == 1, &l, &read);
    if (e != noErr) return e;
    if (std::size_t(pb->ioFDirIndex) > l->entries.size()) return fnfErr;
    Entry& ent = l->entries[std::size_t(pb->ioFDirIndex) - 1];
    if (!ent.current && !read) LookAt(*l, ent);
    if (ent.statErr == 0 && S_ISLNK(ent.mode)) {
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
    e = FillFromEntry(pb, ent, l->dirID);
    if (e != noErr) return e;
    CopyName(pb->ioNamePtr, ent.mac);
    l->lastServed = std::size_t(pb->ioFDirIndex) - 1;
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

bool SpecOfListedName(SInt16 vRefNum, SInt32 dirID, const unsigned char* name, std::size_t len, FSSpec* spec) {
    if (Kept().forked) LeaveInherited();
    if (Kept().kept.empty() || len == 0 || len > kMaxMacName || NamesCurrentDirectory(vRefNum, dirID)) return false;
    Listing* l = Find(vRefNum, dirID);
    if (l == nullptr || !l->watched) return false;
    TakeChanges();
    if (!l->valid) return false;
    // Most often the name that the last call by index gave.
    bool last = l->lastServed < l->entries.size() && l->entries[l->lastServed].mac[0] == len &&
                std::memcmp(l->entries[l->lastServed].mac + 1, name, len) == 0;
    if (!last) {
        Map(l);
        if (l->byMac.count(std::string(reinterpret_cast<const char*>(name), len)) == 0) return false;
    }
    spec->vRefNum = l->vRefNum;
    spec->parID = l->dirID;
    std::memset(spec->name, 0, sizeof spec->name);
    spec->name[0] = static_cast<unsigned char>(len);
    std::memcpy(spec->name + 1, name, len);
    return true;
}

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

void ForgetCatalogListings() {
    auto& k = Kept();
    k.kept.clear();
    if (k.watcher.readySet >= 0) host::Close(k.watcher.readySet);
    if (k.watcher.fd >= 0) host::Close(k.watcher.fd);
    k.watcher = Watcher{};
}

bool CatalogListingIsWatched(SInt16 vRefNum, SInt32 dirID) {
    Listing* l = Find(vRefNum, dirID);
    return l != nullptr && l->watched;
}

long CatalogFolderReads() { return Kept().reads; }

}  // namespace vesko::files
