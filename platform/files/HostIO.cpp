// The host-I/O seam: the host's table of calls, the dispatch that counts and
// fails them (HostIOTestAids.h), and the loops over them. See HostIO.h.
//
// Sections: the host's calls; counting and faults; the calls; loops.
#include "platform/files/HostIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/files/HostIOTestAids.h"

namespace vesko::files::host {

namespace {

// ---- The host's calls ---------------------------------------------------

int PosixOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t PosixPread(int fd, void* buf, std::size_t n, off_t at) { return ::pread(fd, buf, n, at); }
ssize_t PosixPwrite(int fd, const void* buf, std::size_t n, off_t at) { return ::pwrite(fd, buf, n, at); }
int PosixStat(const char* path, struct stat* st) { return ::stat(path, st); }
int PosixLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int PosixFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
// Both names must exist already, since RENAME_EXCHANGE swaps two entries and creates none.
// AT_FDCWD on each side makes relative paths start at the current folder, as in plain rename.
int PosixExchange(const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }

int PosixRealpath(const char* path, std::string* out) {
    // With a null buffer realpath allocates the result with malloc, so both ways out below must
    // free it.
    char* p = ::realpath(path, nullptr);
    if (p == nullptr) return -1;
    try {
        *out = p;
    } catch (...) {
        // Copying into a std::string can throw, but callers of the table expect -1 with errno. The
        // buffer is freed first and errno set last, so nothing in between can overwrite the code.
        std::free(p);
        errno = ENOMEM;
        return -1;
    }
    std::free(p);
    return 0;
}

int PosixGetFlags(int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); }

void* PosixOpenDir(const char* path) { return ::opendir(path); }

const char* PosixReadDir(void* dir) {
    // readdir gives null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it first lets the caller tell the two apart.
    errno = 0;
    struct dirent* d = ::readdir(static_cast<DIR*>(dir));
    return d == nullptr ? nullptr : d->d_name;
}

int PosixCloseDir(void* dir) { return ::closedir(static_cast<DIR*>(dir)); }
ssize_t PosixReadlink(const char* path, char* buf, std::size_t size) { return ::readlink(path, buf, size); }
int PosixStatvfs(const char* path, struct statvfs* out) { return ::statvfs(path, out); }
int PosixOpenat(int dirfd, const char* name, int flags, mode_t mode) { return ::openat(dirfd, name, flags, mode); }
int PosixFstatat(int dirfd, const char* name, struct stat* st, int flags) { return ::fstatat(dirfd, name, st, flags); }

// *type is written on success only; after -1 it keeps whatever the caller had in it.
int PosixFsTypeOf(int fd, long* type) {
    struct statfs sf;
    if (::fstatfs(fd, &sf) != 0) return -1;
    *type = long(sf.f_type);
    return 0;
}

ssize_t PosixRead(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
int PosixWatchInit(int flags) { return ::inotify_init1(flags); }
int PosixWatchAdd(int fd, const char* path, std::uint32_t mask) { return ::inotify_add_watch(fd, path, mask); }
int PosixWatchRemove(int fd, int wd) { return ::inotify_rm_watch(fd, wd); }

// The result is a new epoll descriptor, separate from `fd`, which the caller has to close. Without
// EPOLLET the set is level-triggered: it goes on reporting input until that input has been read.
int PosixReadySet(int fd) {
    int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) return -1;
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    if (::epoll_ctl(set, EPOLL_CTL_ADD, fd, &ev) != 0) {
        // close may change errno, so the reason epoll_ctl failed is kept across it.
        int err = errno;
        ::close(set);
        errno = err;
        return -1;
    }
    return set;
}

int PosixReady(int set) {
    struct epoll_event ev;
    // A timeout of 0 returns at once, and room for one event limits the result to 0, 1 or -1.
    return ::epoll_wait(set, &ev, 1, 0);
}

// The entries are matched to the members of Syscalls by position alone. Many neighbours share a
// signature (stat and lstat, close and fsync), so two swapped entries would still compile and call
// the wrong function. A new member needs its entry at the same place here and in the in-memory
// table.
constexpr Syscalls kPosix = {
    PosixOpen,     ::close,          PosixPread,    PosixPwrite,   ::ftruncate,   ::fsync,       PosixFstat,
    ::fchmod,      PosixStat,        PosixLstat,    ::access,      ::rename,      PosixExchange, ::unlink,
    ::mkdir,       ::rmdir,          PosixRealpath, PosixGetFlags, PosixOpenDir,  PosixReadDir,  PosixCloseDir,
    PosixReadlink, PosixStatvfs,     PosixOpenat,   PosixFstatat,  PosixFsTypeOf, PosixRead,     PosixWatchInit,
    PosixWatchAdd, PosixWatchRemove, PosixReadySet, PosixReady,
};

// ---- Counting and faults ------------------------------------------------

constexpr std::size_t kKinds = std::size_t(Call::Count_);

// One slot per kind in each array, indexed by the value of Call. failAt and shortAt hold absolute
// call numbers, comparable with calls[i], not the distance still to go.
struct State {
    const Syscalls* table = &kPosix;
    std::array<long, kKinds> calls{};
    std::array<long, kKinds> failAt{};  // call number that fails; 0 for none
    std::array<int, kKinds> failErr{};
    std::array<long, kKinds> shortAt{};
    std::array<std::size_t, kKinds> shortTo{};
};

State& S() {
    static State s;
    return s;
}

// Every host call made, and every change of the table (see CallsSoFar).
std::uint64_t callsSoFar = 0;

// Counts one call of `c`; gives the errno it is to fail with, or 0.
int Enter(Call c) {
    // Moves before the call runs and whether or not it fails, so a failed call also ends the
    // validity of an earlier look.
    ++callsSoFar;
    auto& s = S();
    auto i = std::size_t(c);
    // The first call gets number 1, which leaves 0 free to mean that nothing is armed.
    long n = ++s.calls[i];
    if (s.failAt[i] != 0 && n == s.failAt[i]) {
        // A fault fires once: the slot is cleared here, and the next call of the kind runs
        // normally.
        s.failAt[i] = 0;
        return s.failErr[i];
    }
    return 0;
}

// The count that the current call of `c` may move.
std::size_t Limit(Call c, std::size_t n) {
    // Relies on Enter having counted the current call already, so calls[i] is this call's own
    // number. With a shortening to 10 armed for it, a request of 100 becomes 10, while a request
    // of 6 stays 6 and still uses the shortening up.
    auto& s = S();
    auto i = std::size_t(c);
    if (s.shortAt[i] != 0 && s.calls[i] == s.shortAt[i]) {
        s.shortAt[i] = 0;
        // At least one byte is let through. A count of 0 would look like the end of the file to
        // PreadAll and like a write without progress, hence EIO, to PwriteAll.
        std::size_t most = s.shortTo[i] == 0 ? 1 : s.shortTo[i];
        if (n > most) return most;
    }
    return n;
}

int Fail(int err) {
    errno = err;
    return -1;
}

// The table is looked up again at each call, so a change made by UseSyscalls holds from the very
// next one.
const Syscalls& T() { return *S().table; }

// The order has to follow the enum Call, since CallName indexes this array with the kind's value.
constexpr const char* kNames[kKinds] = {
    "open",     "close",    "pread",   "pwrite",    "ftruncate", "fsync",       "fstat",    "fchmod",
    "stat",     "lstat",    "access",  "rename",    "exchange",  "unlink",      "mkdir",    "rmdir",
    "realpath", "getflags", "opendir", "readdir",   "closedir",  "readlink",    "statvfs",  "openat",
    "fstatat",  "fstypeof", "read",    "watchinit", "watchadd",  "watchremove", "readyset", "ready",
};

}  // namespace

const Syscalls& PosixSyscalls() { return kPosix; }

// Count_ is a bound and not a kind; it has no entry in the array and gives "?".
const char* CallName(Call c) { return c < Call::Count_ ? kNames[std::size_t(c)] : "?"; }

// Turns "the Nth from now" into an absolute number: with 5 calls made and n = 2, failAt becomes 7,
// and Enter fails the call it counts as 7. Arming a kind again replaces its pending failure.
void FailCall(Call c, long n, int err) {
    if (c >= Call::Count_) return;
    auto& s = S();
    auto i = std::size_t(c);
    s.failAt[i] = n > 0 ? s.calls[i] + n : 0;
    s.failErr[i] = err;
}

void ShortenCall(Call c, long n, std::size_t most) {
    // Limit is consulted by Pread and Pwrite alone, so a shortening of another kind would never
    // take effect and is ignored.
    if (c != Call::Pread && c != Call::Pwrite) return;
    auto& s = S();
    auto i = std::size_t(c);
    s.shortAt[i] = n > 0 ? s.calls[i] + n : 0;
    s.shortTo[i] = most;
}

// Calls failed by FailCall are included, because Enter counts before it decides.
long CallCount(Call c) { return c < Call::Count_ ? S().calls[std::size_t(c)] : 0; }

void ResetCalls() {
    auto& s = S();
    // The table survives the reset, so a test that runs on a replacement table stays on it.
    // callsSoFar lies outside State and is not set back either: a value remembered earlier must
    // not come up again.
    const Syscalls* table = s.table;
    s = State{};
    s.table = table;
}

std::uint64_t CallsSoFar() { return callsSoFar; }

const Syscalls* UseSyscalls(const Syscalls* table) {
    // Another table may answer the same question differently, so the change counts like a call and
    // makes results remembered under the old count stale.
    ++callsSoFar;
    const Syscalls* before = S().table;
    S().table = table != nullptr ? table : &kPosix;
    return before;
}

// ---- The calls ----------------------------------------------------------

int Open(const char* path, int flags, mode_t mode) {
    if (int err = Enter(Call::Open)) return Fail(err);
    return T().open(path, flags, mode);
}

int Close(int fd) {
    // The fault is taken first but the table's close runs regardless, so an injected failure does
    // not leak the descriptor. Fail comes after it, which leaves the injected errno as the one the
    // caller sees.
    int err = Enter(Call::Close);
    int r = T().close(fd);  // the descriptor goes whatever is reported
    return err != 0 ? Fail(err) : r;
}

ssize_t Pread(int fd, void* buf, std::size_t n, off_t at) {
    if (int err = Enter(Call::Pread)) return Fail(err);
    // Limit must come after Enter, whose count it compares with. The shortened count goes to the
    // table, so the data moved and the result agree.
    return T().pread(fd, buf, Limit(Call::Pread, n), at);
}

ssize_t Pwrite(int fd, const void* buf, std::size_t n, off_t at) {
    if (int err = Enter(Call::Pwrite)) return Fail(err);
    return T().pwrite(fd, buf, Limit(Call::Pwrite, n), at);
}

// Defines a call that returns int: count it, fail it if armed, else pass it to the table. `params`
// and `args` carry their own parentheses so that their commas stay inside one macro argument.
// Calls that return ssize_t or a pointer are written out by hand.
#define VESKO_HOST_CALL(Name, kind, member, params, args)  \
    int Name params {                                      \
        if (int err = Enter(Call::kind)) return Fail(err); \
        return T().member args;                            \
    }

VESKO_HOST_CALL(Ftruncate, Ftruncate, ftruncate, (int fd, off_t length), (fd, length))
VESKO_HOST_CALL(Fsync, Fsync, fsync, (int fd), (fd))
VESKO_HOST_CALL(Fstat, Fstat, fstat, (int fd, struct stat* st), (fd, st))
VESKO_HOST_CALL(Fchmod, Fchmod, fchmod, (int fd, mode_t mode), (fd, mode))
VESKO_HOST_CALL(Stat, Stat, stat, (const char* path, struct stat* st), (path, st))
VESKO_HOST_CALL(Lstat, Lstat, lstat, (const char* path, struct stat* st), (path, st))
VESKO_HOST_CALL(Access, Access, access, (const char* path, int mode), (path, mode))
VESKO_HOST_CALL(Rename, Rename, rename, (const char* from, const char* to), (from, to))
VESKO_HOST_CALL(Exchange, Exchange, exchange, (const char* a, const char* b), (a, b))
VESKO_HOST_CALL(Unlink, Unlink, unlink, (const char* path), (path))
VESKO_HOST_CALL(Mkdir, Mkdir, mkdir, (const char* path, mode_t mode), (path, mode))
VESKO_HOST_CALL(Rmdir, Rmdir, rmdir, (const char* path), (path))
VESKO_HOST_CALL(Realpath, Realpath, realpath, (const char* path, std::string* out), (path, out))
VESKO_HOST_CALL(GetFlags, GetFlags, getflags, (int fd, int* flags), (fd, flags))
VESKO_HOST_CALL(CloseDir, CloseDir, closedir, (void* dir), (dir))

VESKO_HOST_CALL(Statvfs, Statvfs, statvfs, (const char* path, struct statvfs* out), (path, out))
VESKO_HOST_CALL(Openat, Openat, openat, (int dirfd, const char* name, int flags, mode_t mode),
                (dirfd, name, flags, mode))
VESKO_HOST_CALL(Fstatat, Fstatat, fstatat, (int dirfd, const char* name, struct stat* st, int flags),
                (dirfd, name, st, flags))
VESKO_HOST_CALL(FsTypeOf, FsTypeOf, fstypeof, (int fd, long* type), (fd, type))
VESKO_HOST_CALL(WatchInit, WatchInit, watchinit, (int flags), (flags))
VESKO_HOST_CALL(WatchAdd, WatchAdd, watchadd, (int fd, const char* path, std::uint32_t mask), (fd, path, mask))
VESKO_HOST_CALL(WatchRemove, WatchRemove, watchremove, (int fd, int wd), (fd, wd))
VESKO_HOST_CALL(ReadySet, ReadySet, readyset, (int fd), (fd))
VESKO_HOST_CALL(Ready, Ready, ready, (int set), (set))

ssize_t Read(int fd, void* buf, std::size_t n) {
    if (int err = Enter(Call::Read)) return Fail(err);
    return T().read(fd, buf, n);
}

ssize_t Readlink(const char* path, char* buf, std::size_t size) {
    if (int err = Enter(Call::Readlink)) return Fail(err);
    return T().readlink(path, buf, size);
}

void* OpenDir(const char* path) {
    if (int err = Enter(Call::OpenDir)) {
        errno = err;
        return nullptr;
    }
    return T().opendir(path);
}

const char* ReadDir(void* dir) {
    // An injected failure leaves a nonzero errno beside the null, which sets it apart from the end
    // of the folder, where errno is 0.
    if (int err = Enter(Call::ReadDir)) {
        errno = err;
        return nullptr;
    }
    return T().readdir(dir);
}

#undef VESKO_HOST_CALL

// ---- Loops --------------------------------------------------------------

int ReadSmallFile(const char* path, std::size_t limit, std::string* out) {
    Descriptor fd(Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // The value of errno is copied into the result before the Descriptor is destroyed, so the
    // Close in its destructor cannot change what is returned. The later returns rely on this too.
    if (fd.get() < 0) return errno;
    struct stat st;
    // The open descriptor is examined, not the path, so the checks concern the same file that is
    // read below even if the name is given to another one meanwhile.
    if (Fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // The limit is inclusive: with a limit of 4, a file of 4 bytes is read and one of 5 gives
    // EFBIG.
    if (std::uintmax_t(st.st_size) > limit) return EFBIG;
    try {
        out->assign(std::size_t(st.st_size), '\0');
    } catch (...) {
        return ENOMEM;
    }
    std::size_t got = 0;
    if (int err = PreadAll(fd.get(), out->data(), out->size(), 0, &got)) return err;
    // The file may have been cut since Fstat. If it reported 10 bytes and 6 could be read, the
    // four filler zeros are dropped here. Bytes appended meanwhile are not read. When PreadAll
    // fails instead, *out is left with filler, so the result has to be checked first.
    out->resize(got);
    return 0;
}

int PreadAll(int fd, void* buf, std::size_t n, off_t at, std::size_t* done) {
    auto* p = static_cast<char*>(buf);
    *done = 0;
    while (*done < n) {
        // Buffer, count and offset advance together: for n = 10 at 100, a first read of 4 is
        // followed by a request for 6 bytes at 104.
        ssize_t r = Pread(fd, p + *done, n - *done, at + off_t(*done));
        if (r < 0) {
            // An interrupted call moved nothing, so the same request is made again.
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        *done += std::size_t(r);
    }
    return 0;
}

// On failure *done still tells how many bytes went out before it, so a caller can see that the
// file is partly written.
int PwriteAll(int fd, const void* buf, std::size_t n, off_t at, std::size_t* done) {
    const auto* p = static_cast<const char*>(buf);
    *done = 0;
    while (*done < n) {
        ssize_t r = Pwrite(fd, p + *done, n - *done, at + off_t(*done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return EIO;  // no progress: give up rather than spin
        *done += std::size_t(r);
    }
    return 0;
}

int CreateBeside(const std::string& path, mode_t mode, std::string* made) {
    std::string dir;
    auto slash = path.rfind('/');
    // The slash is kept, so "/a/b.txt" gives "/a/" and the new name can simply be appended.
    // Without a slash `dir` stays empty and the file lands in the current folder. Being in the
    // same folder keeps it on the file system a later rename needs.
    if (slash != std::string::npos) dir = path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned bits[2];
        try {
            std::random_device rd;
            bits[0] = unsigned(rd());
            bits[1] = unsigned(rd());
        } catch (...) {
            errno = EIO;  // no source of random names
            return -1;
        }
        char name[40];
        // Padding to eight digits gives each name the same length, 9 + 16 = 25 characters, well
        // within the buffer.
        std::snprintf(name, sizeof name, "._.vesko-%08x%08x", bits[0], bits[1]);
        std::string candidate = dir + name;
        // O_CREAT with O_EXCL refuses a name that exists, even as a dangling link, so an existing
        // file is never opened or emptied.
        int fd = Open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *made = std::move(candidate);
            return fd;
        }
        // Only a taken name is worth another try; other errors, such as a missing folder, would
        // meet the next name as well.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace vesko::files::host
