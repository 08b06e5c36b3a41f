// The in-memory file system behind the seam. See MemoryFS.h.
#include "platform/files/MemoryFS.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace vesko::files::memfs {

namespace {

// Fill reports this as st_dev for each node, so two paths are on the same device and are told
// apart by st_ino.
constexpr dev_t kDevice = 0x6D656D;  // 'mem'

// A file or folder without its name: names are the keys of State::nodes. The map and the open
// descriptors share the node, so it can be renamed, swapped or unlinked while open, and its bytes
// last until the last holder lets go.
struct Node {
    bool dir = false;
    mode_t mode = 0644;
    ino_t ino = 0;
    std::vector<char> bytes;
};
using NodePtr = std::shared_ptr<Node>;

struct OpenFile {
    NodePtr node;
    int flags = 0;
    std::string path;  // as opened (a folder renamed later keeps its old one here)
};

// A snapshot of the names taken by OpenDir; entries made or removed later do not change it.
// `current` owns the text that ReadDir last returned.
struct Listing {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string current;
};

// One flat map holds the whole tree. A folder keeps no list of children; they are found by
// comparing path prefixes. The calls below keep two rules: "/" is there as a folder, and each
// other path has its parent folder in the map.
struct State {
    std::map<std::string, NodePtr> nodes;  // by canonical path
    std::map<int, OpenFile> files;
    // Numbers start after the three standard streams and are not handed out again after a close,
    // so a stale descriptor gives EBADF instead of reaching another file.
    int nextFd = 3;
    ino_t nextIno = 2;

    State() { Reset(); }
    void Reset() {
        nodes.clear();
        files.clear();
        auto root = std::make_shared<Node>();
        root->dir = true;
        root->mode = 0755;
        // nextIno and nextFd go on counting through a reset, so nodes and descriptors made
        // afterwards never share a number with those from before.
        root->ino = nextIno++;
        nodes["/"] = root;
    }
};

State& S() {
    static auto* s = new State();  // never destroyed: used until exit
    return *s;
}

int Fail(int err) {
    errno = err;
    return -1;
}

// The canonical form of `path` ("/" as the current folder), "." and ".."
// taken away; empty for an empty path.
std::string Normal(const char* path) {
    if (path == nullptr || *path == 0) return {};
    std::vector<std::string> parts;
    std::string p(path);
    std::size_t i = 0;
    // The loop takes one part per pass, up to and including the text after the last slash.
    // "/a/./b/../c/" yields a, then b, drops b at "..", adds c and ends as "/a/c"; empty parts
    // from doubled or trailing slashes vanish.
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "..") {
            // ".." at the top stays at the top. The step back is done on the text alone, which
            // suits a tree without links.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// Expects a canonical path: "/a/b" gives "/a", and both "/a" and "/" give "/".
std::string Parent(const std::string& path) {
    auto pos = path.rfind('/');
    return pos == 0 ? "/" : path.substr(0, pos);
}

NodePtr Find(const std::string& path) {
    auto it = S().nodes.find(path);
    return it == S().nodes.end() ? nullptr : it->second;
}

// 0 when the folders above `path` exist, else ENOENT or ENOTDIR.
int CheckParents(const std::string& path) {
    if (path == "/") return 0;
    // Looks at the direct parent first, and climbs only when it is missing. If "/f" is a file,
    // "/f/x/y" has no parent "/f/x", but the climb meets "/f" and gives ENOTDIR.
    std::string dir = Parent(path);
    NodePtr p = Find(dir);
    if (p == nullptr) {
        // A file somewhere above gives ENOTDIR, as the host does.
        for (std::string up = dir; up != "/"; up = Parent(up))
            if (NodePtr n = Find(up); n != nullptr && !n->dir) return ENOTDIR;
        return ENOENT;
    }
    return p->dir ? 0 : ENOTDIR;
}

bool IsUnder(const std::string& path, const std::string& dir) {
    // The character after the prefix must be a slash, so "/a/b" is under "/a" but "/ab" is not.
    // "/" already ends in one and needs no such test. A path is not under itself.
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && (dir == "/" || path[dir.size()] == '/');
}

void Fill(const Node& n, struct stat* st) {
    // Fields not set below stay 0, the times among them, so a write shows in st_size at most and
    // never in st_mtime.
    std::memset(st, 0, sizeof *st);
    st->st_dev = kDevice;
    st->st_ino = n.ino;
    st->st_mode = (n.dir ? S_IFDIR : S_IFREG) | (n.mode & 07777);
    st->st_nlink = 1;
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_size = n.dir ? 0 : off_t(n.bytes.size());
    st->st_blksize = 4096;
}

// The pointer leads into the map and holds until that descriptor is closed or the state is reset;
// opening other files does not move it.
OpenFile* FileOf(int fd) {
    auto it = S().files.find(fd);
    return it == S().files.end() ? nullptr : &it->second;
}

// Runs `f`, turning a failed allocation into ENOMEM.
template <typename F>
auto Guard(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        // The -1 is converted to the callable's own result type, int or ssize_t. A call that
        // returns a pointer cannot use this helper, which is why OpenDir has its own try block.
        return decltype(f())(-1);
    }
}

// ---- The calls ------------------------------------------------------------

int Open(const char* path, int flags, mode_t mode) {
    return Guard([&]() -> int {
        std::string p = Normal(path);
        if (p.empty()) return Fail(ENOENT);
        if (int err = CheckParents(p)) return Fail(err);
        NodePtr n = Find(p);
        // O_RDONLY is 0 and has no bit of its own, so the access mode has to be masked out and
        // compared.
        int access = flags & O_ACCMODE;
        if (n != nullptr) {
            if ((flags & O_CREAT) && (flags & O_EXCL)) return Fail(EEXIST);
            if (n->dir && access != O_RDONLY) return Fail(EISDIR);
            if ((flags & O_DIRECTORY) && !n->dir) return Fail(ENOTDIR);
            // The bytes belong to the shared node, so other descriptors on the file see it empty
            // at once. No folder gets here with write access, as the check above has refused it.
            if ((flags & O_TRUNC) && access != O_RDONLY) n->bytes.clear();
        } else {
            if (!(flags & O_CREAT)) return Fail(ENOENT);
            n = std::make_shared<Node>();
            // The permission bits are stored as given, with no umask applied.
            n->mode = mode & 07777;
            n->ino = S().nextIno++;
            S().nodes[p] = n;
        }
        int fd = S().nextFd++;
        S().files[fd] = OpenFile{n, flags, p};
        return fd;
    });
}

// Erasing the entry drops its hold on the node; for a file already unlinked, the last close frees
// the bytes.
int Close(int fd) { return S().files.erase(fd) == 1 ? 0 : Fail(EBADF); }

ssize_t Pread(int fd, void* buf, std::size_t n, off_t at) {
    OpenFile* f = FileOf(fd);
    if (f == nullptr || (f->flags & O_ACCMODE) == O_WRONLY) return Fail(EBADF);
    if (f->node->dir) return Fail(EISDIR);
    if (at < 0) return Fail(EINVAL);
    const auto& b = f->node->bytes;
    // Gives the end of the file as 0, and also keeps the subtraction below from wrapping. With 10
    // bytes, a read of 5 at offset 7 gives min(5, 3) = 3.
    if (std::size_t(at) >= b.size()) return 0;
    std::size_t count = std::min(n, b.size() - std::size_t(at));
    std::memcpy(buf, b.data() + at, count);
    return ssize_t(count);
}

ssize_t Pwrite(int fd, const void* buf, std::size_t n, off_t at) {
    return Guard([&]() -> ssize_t {
        OpenFile* f = FileOf(fd);
        if (f == nullptr || (f->flags & O_ACCMODE) == O_RDONLY) return Fail(EBADF);
        if (at < 0) return Fail(EINVAL);
        auto& b = f->node->bytes;
        // Writing past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file make
        // it 7 long, with bytes 3 and 4 zero. Growing comes before copying, so when memory runs
        // out the file is unchanged.
        if (b.size() < std::size_t(at) + n) b.resize(std::size_t(at) + n, 0);
        // A count of 0 may come with a null buffer, which must not be passed to memcpy.
        if (n > 0) std::memcpy(b.data() + at, buf, n);
        return ssize_t(n);
    });
}

int Ftruncate(int fd, off_t length) {
    return Guard([&]() -> int {
        OpenFile* f = FileOf(fd);
        if (f == nullptr || (f->flags & O_ACCMODE) == O_RDONLY) return Fail(EBADF);
        if (length < 0) return Fail(EINVAL);
        // Works both ways: a shorter length cuts the bytes, a longer one adds zeros.
        f->node->bytes.resize(std::size_t(length), 0);
        return 0;
    });
}

int Fsync(int fd) { return FileOf(fd) != nullptr ? 0 : Fail(EBADF); }

int Fstat(int fd, struct stat* st) {
    OpenFile* f = FileOf(fd);
    if (f == nullptr) return Fail(EBADF);
    Fill(*f->node, st);
    return 0;
}

int Fchmod(int fd, mode_t mode) {
    OpenFile* f = FileOf(fd);
    if (f == nullptr) return Fail(EBADF);
    // The mode is kept only to be reported by Fill; no call here checks it before giving access.
    f->node->mode = mode & 07777;
    return 0;
}

// Serves as lstat too, since there are no links to tell apart. CheckParents runs before Find so
// that a path leading through a file gives ENOTDIR and not ENOENT.
int Stat(const char* path, struct stat* st) {
    return Guard([&]() -> int {
        std::string p = Normal(path);
        if (p.empty()) return Fail(ENOENT);
        if (int err = CheckParents(p)) return Fail(err);
        NodePtr n = Find(p);
        if (n == nullptr) return Fail(ENOENT);
        Fill(*n, st);
        return 0;
    });
}

// The requested mode is ignored: whatever exists is accessible.
int Access(const char* path, int) {
    struct stat st;
    return Stat(path, &st);
}

int Rename(const char* from, const char* to) {
    return Guard([&]() -> int {
        std::string a = Normal(from), b = Normal(to);
        if (a.empty() || b.empty()) return Fail(ENOENT);
        NodePtr n = Find(a);
        if (n == nullptr) return Fail(ENOENT);
        if (int err = CheckParents(b)) return Fail(err);
        if (a == b) return 0;
        // Moving "/a" to "/a/b" would cut the folder off from the root, so it is refused as on the
        // host.
        if (n->dir && IsUnder(b, a)) return Fail(EINVAL);
        NodePtr there = Find(b);
        if (there != nullptr) {
            if (there->dir && !n->dir) return Fail(EISDIR);
            if (!there->dir && n->dir) return Fail(ENOTDIR);
            // A folder may replace another only if that one is empty, which takes a search of the
            // whole map.
            if (there->dir)
                for (const auto& [path, node] : S().nodes)
                    if (IsUnder(path, b)) return Fail(ENOTEMPTY);
        }
        auto& nodes = S().nodes;
        std::vector<std::pair<std::string, NodePtr>> moved;
        // A renamed folder takes its whole subtree along, because each descendant has its full
        // path as key. From "/a" to "/z", the key "/a/x/y" becomes "/z" + "/x/y". The entries are
        // set aside and inserted after the walk, so the loop does not meet its own insertions.
        for (auto it = nodes.begin(); it != nodes.end();) {
            if (IsUnder(it->first, a)) {
                moved.emplace_back(b + it->first.substr(a.size()), it->second);
                it = nodes.erase(it);
            } else {
                ++it;
            }
        }
        nodes.erase(a);
        // An existing target is replaced here; its old node lives on only in descriptors that are
        // open on it.
        nodes[b] = n;
        for (auto& [path, node] : moved) nodes[path] = node;
        return 0;
    });
}

int Exchange(const char* x, const char* y) {
    return Guard([&]() -> int {
        std::string a = Normal(x), b = Normal(y);
        NodePtr na = a.empty() ? nullptr : Find(a), nb = b.empty() ? nullptr : Find(b);
        if (na == nullptr || nb == nullptr) return Fail(ENOENT);
        if (na->dir || nb->dir) return Fail(EINVAL);  // files only here
        // The names trade nodes, so bytes, mode and inode number move together. An open descriptor
        // stays with its node and thus follows it to the other name.
        S().nodes[a] = nb;
        S().nodes[b] = na;
        return 0;
    });
}

int Unlink(const char* path) {
    return Guard([&]() -> int {
        std::string p = Normal(path);
        if (p.empty()) return Fail(ENOENT);
        if (int err = CheckParents(p)) return Fail(err);
        NodePtr n = Find(p);
        if (n == nullptr) return Fail(ENOENT);
        if (n->dir) return Fail(EISDIR);
        // Only the name goes; descriptors open on the file can still read and write it.
        S().nodes.erase(p);
        return 0;
    });
}

int Mkdir(const char* path, mode_t mode) {
    return Guard([&]() -> int {
        std::string p = Normal(path);
        if (p.empty()) return Fail(ENOENT);
        // Makes one level only and needs the parent to exist; MakeFolders builds a whole chain.
        if (int err = CheckParents(p)) return Fail(err);
        if (Find(p) != nullptr) return Fail(EEXIST);
        auto n = std::make_shared<Node>();
        n->dir = true;
        n->mode = mode & 07777;
        n->ino = S().nextIno++;
        S().nodes[p] = n;
        return 0;
    });
}

int Rmdir(const char* path) {
    return Guard([&]() -> int {
        std::string p = Normal(path);
        if (p.empty()) return Fail(ENOENT);
        NodePtr n = Find(p);
        if (n == nullptr) return Fail(ENOENT);
        if (!n->dir) return Fail(ENOTDIR);
        // The root must stay, as climbing through parents ends there. This test precedes the
        // search, so "/" gives EBUSY whether it is empty or not.
        if (p == "/") return Fail(EBUSY);
        for (const auto& [other, node] : S().nodes)
            if (IsUnder(other, p)) return Fail(ENOTEMPTY);
        S().nodes.erase(p);
        return 0;
    });
}

int Realpath(const char* path, std::string* out) {
    return Guard([&]() -> int {
        std::string p = Normal(path);
        if (p.empty()) return Fail(ENOENT);
        // Without links the canonical text is already the answer; what remains is to check that
        // the path exists.
        if (int err = CheckParents(p)) return Fail(err);
        if (Find(p) == nullptr) return Fail(ENOENT);
        *out = p;
        return 0;
    });
}

int GetFlags(int fd, int* flags) {
    if (FileOf(fd) == nullptr) return Fail(EBADF);
    *flags = 0;
    return 0;
}

void* OpenDir(const char* path) {
    try {
        std::string p = Normal(path);
        NodePtr n = p.empty() ? nullptr : Find(p);
        if (n == nullptr) {
            errno = ENOENT;
            return nullptr;
        }
        if (!n->dir) {
            errno = ENOTDIR;
            return nullptr;
        }
        // The listing belongs to the caller as an opaque handle until CloseDir deletes it.
        auto* l = new Listing();
        l->names = {".", ".."};
        // Takes direct children only, by looking for a further slash after the folder's own
        // prefix. For "/a" the search starts at index 3: "/a/x" has none and is listed, "/a/x/y"
        // has one at 4 and is skipped. For "/" it starts at 1.
        for (const auto& [other, node] : S().nodes)
            if (IsUnder(other, p) && other.find('/', p.size() + (p == "/" ? 0 : 1)) == std::string::npos)
                l->names.push_back(other.substr(other.rfind('/') + 1));
        return l;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

const char* ReadDir(void* dir) {
    auto* l = static_cast<Listing*>(dir);
    // Null with errno 0 means the end, as the table's contract asks; there is no failure to report
    // here.
    errno = 0;
    if (l->next >= l->names.size()) return nullptr;
    l->current = l->names[l->next++];
    return l->current.c_str();
}

int CloseDir(void* dir) {
    // `dir` must come from OpenDir and is dead afterwards, as is the last name read from it.
    delete static_cast<Listing*>(dir);
    return 0;
}

ssize_t Readlink(const char* path, char*, std::size_t) {
    struct stat st;
    if (Stat(path, &st) != 0) return -1;
    // EINVAL is what readlink gives on the host for a path that is not a link; a missing path has
    // already failed in Stat.
    return Fail(EINVAL);  // no links here
}

int Statvfs(const char* path, struct statvfs* out) {
    struct stat st;
    if (Stat(path, &st) != 0) return -1;
    // The figures are fixed and do not shrink as files are written.
    std::memset(out, 0, sizeof *out);
    out->f_bsize = out->f_frsize = 4096;
    out->f_blocks = 1u << 20;  // 4 GB, all free
    out->f_bfree = out->f_bavail = out->f_blocks;
    out->f_files = out->f_ffree = out->f_favail = 1u << 20;
    out->f_namemax = 255;
    return 0;
}

// The path of `name` relative to folder `dirfd` (AT_FDCWD: "/"); empty with
// errno set when the descriptor is no open folder.
std::string PathAt(int dirfd, const char* name) {
    // An absolute name stands for itself and `dirfd` is not looked at, as with openat.
    if (name != nullptr && name[0] == '/') return name;
    std::string base = "/";
    if (dirfd != AT_FDCWD) {
        OpenFile* f = FileOf(dirfd);
        if (f == nullptr) {
            errno = EBADF;
            return {};
        }
        if (!f->node->dir) {
            errno = ENOTDIR;
            return {};
        }
        // The path is the one the folder had when opened, so after a rename of the folder, names
        // are still looked up under the old path.
        base = f->path;
    }
    // With the root as base this gives "//x"; the doubled slash is taken out by Normal in Open or
    // Stat.
    return base + "/" + (name != nullptr ? name : "");
}

int Openat(int dirfd, const char* name, int flags, mode_t mode) {
    return Guard([&]() -> int {
        std::string p = PathAt(dirfd, name);
        // An empty path means that PathAt has already set errno, so it is passed on untouched.
        return p.empty() ? -1 : Open(p.c_str(), flags, mode);
    });
}

// The flags are ignored: with no links, following them or not comes to the same.
int Fstatat(int dirfd, const char* name, struct stat* st, int) {
    return Guard([&]() -> int {
        std::string p = PathAt(dirfd, name);
        return p.empty() ? -1 : Stat(p.c_str(), st);
    });
}

int FsTypeOf(int fd, long* type) {
    if (FileOf(fd) == nullptr) return Fail(EBADF);
    *type = long(kDevice);
    return 0;
}

// Plain reads are not offered, only reads at an offset, since an OpenFile has no position.
ssize_t Read(int fd, void*, std::size_t) { return Fail(FileOf(fd) == nullptr ? EBADF : EINVAL); }
// There is no change notification here. As this never hands out a watch descriptor, the watch
// calls below can only answer EBADF.
int WatchInit(int) { return Fail(ENOSYS); }
int WatchAdd(int, const char*, std::uint32_t) { return Fail(EBADF); }
int WatchRemove(int, int) { return Fail(EBADF); }
// EPERM is also what epoll_ctl answers on the host for a regular file or folder.
int ReadySet(int fd) { return Fail(FileOf(fd) == nullptr ? EBADF : EPERM); }
int Ready(int) { return Fail(EBADF); }

// Matched to Syscalls by position. Stat stands twice on purpose, for stat and for lstat.
constexpr host::Syscalls kTable = {
    Open,    Close,    Pread,   Pwrite,   Ftruncate, Fsync,     Fstat,    Fchmod,      Stat,     Stat,     Access,
    Rename,  Exchange, Unlink,  Mkdir,    Rmdir,     Realpath,  GetFlags, OpenDir,     ReadDir,  CloseDir, Readlink,
    Statvfs, Openat,   Fstatat, FsTypeOf, Read,      WatchInit, WatchAdd, WatchRemove, ReadySet, Ready,
};

}  // namespace

const host::Syscalls& Table() { return kTable; }

// Open descriptors go along with the files, and using one afterwards gives EBADF.
void Clear() { S().Reset(); }

bool MakeFolders(const std::string& path) {
    std::string p = Normal(path.c_str());
    if (p.empty()) return false;
    // An existing folder counts as success and a file in the way as failure. This also ends the
    // recursion at the latest at "/": for "/a/b" in an empty tree it climbs to "/", then makes
    // "/a" and "/a/b" on the way back.
    if (NodePtr n = Find(p)) return n->dir;
    if (p != "/" && !MakeFolders(Parent(p))) return false;
    return Mkdir(p.c_str(), 0755) == 0;
}

bool WriteFile(const std::string& path, const void* bytes, std::size_t size) {
    // Calls this file system's own Open, not the one of the seam, so the counters do not move and
    // armed faults are not used up. The parent folder must exist.
    int fd = Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // For size 0 there is nothing left to write, as Open has already created or emptied the file.
    bool ok = size == 0 || Pwrite(fd, bytes, size, 0) == ssize_t(size);
    Close(fd);
    return ok;
}

bool ReadFile(const std::string& path, std::string* out) {
    NodePtr n = Find(Normal(path.c_str()));
    // On false *out is left as it was.
    if (n == nullptr || n->dir) return false;
    out->assign(n->bytes.begin(), n->bytes.end());
    return true;
}

}  // namespace vesko::files::memfs
