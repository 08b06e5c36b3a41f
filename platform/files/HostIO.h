// The platform layer's one seam to the host's file system calls.
//
// Every system call that the platform layer makes on files (opening,
// reading and writing at an offset, cutting, flushing, renaming and
// exchanging, looking at and reading folders) goes through the procedures of
// this header, never to POSIX directly. They run the calls of one
// replaceable table (Syscalls), the host's own by default, so that tests can
// fail any call at its Nth use with a chosen errno or shorten a read or a
// write (HostIOTestAids.h), and a second table (an in-memory file system)
// can stand in for the host.
//
// Each procedure has the contract of the POSIX call it is named after: a
// result of -1 (or a null pointer) with errno set on failure. Nothing here
// retries: the callers' loops handle EINTR and partial counts.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/MacTypes.h"

namespace vesko::files::host {

// The table of host calls. Every member is set in a complete table.
struct Syscalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buf, std::size_t n, off_t at);
    ssize_t (*pwrite)(int fd, const void* buf, std::size_t n, off_t at);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*fchmod)(int fd, mode_t mode);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*access)(const char* path, int mode);
    int (*rename)(const char* from, const char* to);
    // Swaps two names in one step (renameat2 with RENAME_EXCHANGE); EINVAL,
    // ENOSYS or EOPNOTSUPP where the file system cannot.
    int (*exchange)(const char* a, const char* b);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    // Canonical absolute path (links, "." and ".." resolved) into `out`.
    int (*realpath)(const char* path, std::string* out);
    // The inode flags of an open file (FS_IOC_GETFLAGS).
    int (*getflags)(int fd, int* flags);
    // Folder reading: an open folder handle, or null with errno.
    void* (*opendir)(const char* path);
    // The next entry's name ("." and ".." included), or null at the end
    // (errno 0) or on failure (errno set). The text stays valid until the
    // next call on the handle.
    const char* (*readdir)(void* dir);
    int (*closedir)(void* dir);
    // The target of a symbolic link (readlink), and the figures of the file
    // system that holds a path (statvfs).
    ssize_t (*readlink)(const char* path, char* buf, std::size_t size);
    int (*statvfs)(const char* path, struct statvfs* out);
    // Relative to an open folder (openat, fstatat with its flags), and the
    // type of the file system that holds an open file (fstatfs's f_type).
    int (*openat)(int dirfd, const char* name, int flags, mode_t mode);
    int (*fstatat)(int dirfd, const char* name, struct stat* st, int flags);
    int (*fstypeof)(int fd, long* type);
    // A plain read, and change notification on folders (inotify_init1,
    // inotify_add_watch, inotify_rm_watch); ENOSYS where there is none.
    ssize_t (*read)(int fd, void* buf, std::size_t n);
    int (*watchinit)(int flags);
    int (*watchadd)(int fd, const char* path, std::uint32_t mask);
    int (*watchremove)(int fd, int wd);
    // A readiness set that reports input on `fd` (epoll_create1 and
    // epoll_ctl), and whether input is there now: 1 or 0 (epoll_wait that
    // does not wait), or -1 with errno.
    int (*readyset)(int fd);
    int (*ready)(int set);
};

// The host's own calls.
VESKO_API const Syscalls& PosixSyscalls();

// ---- The calls ----------------------------------------------------------

int Open(const char* path, int flags, mode_t mode = 0);
int Close(int fd);
ssize_t Pread(int fd, void* buf, std::size_t n, off_t at);
ssize_t Pwrite(int fd, const void* buf, std::size_t n, off_t at);
int Ftruncate(int fd, off_t length);
int Fsync(int fd);
int Fstat(int fd, struct stat* st);
int Fchmod(int fd, mode_t mode);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
int Access(const char* path, int mode);
int Rename(const char* from, const char* to);
int Exchange(const char* a, const char* b);
int Unlink(const char* path);
int Mkdir(const char* path, mode_t mode);
int Rmdir(const char* path);
int Realpath(const char* path, std::string* out);
int GetFlags(int fd, int* flags);
void* OpenDir(const char* path);
const char* ReadDir(void* dir);
int CloseDir(void* dir);
ssize_t Readlink(const char* path, char* buf, std::size_t size);
int Statvfs(const char* path, struct statvfs* out);
int Openat(int dirfd, const char* name, int flags, mode_t mode = 0);
int Fstatat(int dirfd, const char* name, struct stat* st, int flags);
int FsTypeOf(int fd, long* type);
ssize_t Read(int fd, void* buf, std::size_t n);
int WatchInit(int flags);
int WatchAdd(int fd, const char* path, std::uint32_t mask);
int WatchRemove(int fd, int wd);
int ReadySet(int fd);
int Ready(int set);

// An open descriptor, closed (through Close) when the object goes unless it
// was released: what keeps a descriptor from leaking when an allocation
// fails while it is open.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds `fd`.
    void reset(int fd = -1) {
        if (fd_ >= 0) Close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The bytes of a regular file of at most `limit` bytes, read whole (opened
// non-blocking, so a fifo in its place is no trap). Gives 0, or the errno of
// the failure (EFBIG for a larger file, EINVAL for one that is not a regular
// file).
int ReadSmallFile(const char* path, std::size_t limit, std::string* out);

// A count that moves with every call above (and with a change of the table):
// while it stands still, nothing has been asked of the host, so what a look
// gave is what the same look would give now.
std::uint64_t CallsSoFar();

// ---- Loops over the calls -----------------------------------------------

// Reads n bytes at `at`, going on after EINTR and partial counts. Gives 0, or
// the errno of the failure; *done is the count read (short of n at the end
// of the file, with result 0).
int PreadAll(int fd, void* buf, std::size_t n, off_t at, std::size_t* done);
// Writes n bytes at `at`, going on after EINTR and partial counts. Gives 0,
// or the errno of the failure; *done is the count written.
int PwriteAll(int fd, const void* buf, std::size_t n, off_t at, std::size_t* done);

// A file beside `path` (in its folder) under a name that cannot be guessed,
// "._" + ".vesko-" + random hex, created with O_CREAT|O_EXCL|O_NOFOLLOW for
// reading and writing with `mode`. Gives the descriptor and its path, or -1
// with errno.
int CreateBeside(const std::string& path, mode_t mode, std::string* made);

}  // namespace vesko::files::host
