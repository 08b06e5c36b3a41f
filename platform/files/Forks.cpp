// Open forks: the table of access paths, reading, writing, positioning and
// the logical end of file. The data fork is the file itself; the resource
// fork lives in the file's AppleDouble sidecar (AppleDouble.h), whose layout
// is read again by every call, so each access path sees the others' changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"

namespace vesko::files::detail {

namespace {

struct Fork {
    int fd = -1;  // the file, or its sidecar; -1 for a resource fork with no sidecar (read only)
    bool rsrc = false;
    bool canWrite = false;
    bool shared = false;  // opened with fsRdWrShPerm
    std::string sidecar;  // a resource fork opened with fsCurPerm whose sidecar is made by its first write
    SInt32 mark = 0;
    std::uint64_t dev = 0;  // the data file's identity
    std::uint64_t ino = 0;
};

constexpr SInt16 kFirstRefNum = 1000;

struct ForkTable {
    std::map<SInt16, Fork> forks;
    SInt16 next = kFirstRefNum;
};

ForkTable& Table() {
    static auto* t = new ForkTable();
    return *t;
}

Fork* Find(SInt16 refNum) {
    auto it = Table().forks.find(refNum);
    return it == Table().forks.end() ? nullptr : &it->second;
}

// A reference number not in use, counting up from kFirstRefNum (never 0 or
// negative).
SInt16 NewRefNum() {
    auto& t = Table();
    for (;;) {
        SInt16 r = t.next;
        t.next = t.next == SHRT_MAX ? kFirstRefNum : SInt16(t.next + 1);
        if (t.forks.count(r) == 0) return r;
    }
}

// The fork's bytes start at `base` in its host file and its logical end of
// file is `eof`.
struct Extent {
    std::int64_t base = 0;
    SInt32 eof = 0;
    appledouble::Layout layout;
    bool hasEntry = false;
};

SInt32 Clamp(std::int64_t n) { return n > INT32_MAX ? INT32_MAX : SInt32(n); }

OSErr ExtentOf(const Fork& f, Extent* x) {
    *x = Extent{};
    if (f.fd < 0) return noErr;
    if (!f.rsrc) {
        struct stat st;
        if (::fstat(f.fd, &st) != 0) return HostErrorFromErrno(errno);
        x->eof = Clamp(st.st_size);
        return noErr;
    }
    OSErr e = appledouble::ReadLayout(f.fd, &x->layout);
    if (e == eofErr) return noErr;  // not a sidecar: an empty fork
    if (e != noErr) return e;
    int i = x->layout.IndexOf(appledouble::kResourceForkID);
    if (i >= 0) {
        const auto& ent = x->layout.entries[std::size_t(i)];
        x->base = ent.offset;
        x->eof = Clamp(ent.length);
        x->hasEntry = true;
    }
    return noErr;
}

bool RefusesWriting(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY; }

OSErr OpenFork(const FSSpec* spec, SInt8 permission, bool rsrc, SInt16* refNum) {
    OSErr e = Enter(Op::Open);
    if (refNum != nullptr && e != noErr) *refNum = 0;
    if (e != noErr) return e;
    if (spec == nullptr || refNum == nullptr) return paramErr;
    *refNum = 0;
    if (permission < fsCurPerm || permission > fsRdWrShPerm) return paramErr;
    Location loc;
    e = Locate(spec, &loc);
    if (e != noErr) return e;
    struct stat st;
    if (::stat(loc.path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return notAFileErr;

    // One writer per fork in this process: a second request for write
    // access gets the existing path's reference number.
    bool wantWrite = permission != fsRdPerm;
    if (wantWrite) {
        for (auto& [ref, f] : Table().forks) {
            if (f.dev == std::uint64_t(st.st_dev) && f.ino == std::uint64_t(st.st_ino) && f.rsrc == rsrc &&
                f.canWrite && !(f.shared && permission == fsRdWrShPerm)) {
                *refNum = ref;
                return opWrErr;
            }
        }
    }

    Fork f;
    f.rsrc = rsrc;
    f.shared = permission == fsRdWrShPerm;
    f.dev = std::uint64_t(st.st_dev);
    f.ino = std::uint64_t(st.st_ino);
    if (!rsrc) {
        int fd = -1;
        if (wantWrite) {
            fd = ::open(loc.path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && !(permission == fsCurPerm && RefusesWriting(errno))) return HostErrorFromErrno(errno);
            f.canWrite = fd >= 0;
        }
        if (fd < 0) fd = ::open(loc.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return HostErrorFromErrno(errno);
        f.fd = fd;
    } else {
        std::string sidecar = SidecarPath(loc.path);
        struct stat side;
        if (permission == fsCurPerm && ::lstat(sidecar.c_str(), &side) != 0 && errno == ENOENT) {
            // No sidecar yet: a query (a size, a read) leaves none behind;
            // the first write makes it.
            f.canWrite = ::access(loc.path.c_str(), W_OK) == 0 && ::access(loc.dir.c_str(), W_OK) == 0;
            if (f.canWrite) f.sidecar = sidecar;
        } else if (wantWrite) {
            // The resource fork is writable when the file is.
            int fd = -1;
            if (::access(loc.path.c_str(), W_OK) == 0)
                fd = ::open(sidecar.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 && !(permission == fsCurPerm && RefusesWriting(errno))) return HostErrorFromErrno(errno);
            if (fd >= 0) {
                appledouble::Layout layout;
                e = appledouble::PrepareForResourceFork(fd, &layout);
                if (e != noErr) {
                    ::close(fd);
                    return e;
                }
                f.fd = fd;
                f.canWrite = true;
            }
        }
        if (f.fd < 0 && f.sidecar.empty()) {
            f.fd = ::open(sidecar.c_str(), O_RDONLY | O_CLOEXEC);
            if (f.fd < 0 && errno != ENOENT) return HostErrorFromErrno(errno);
        }
    }
    SInt16 ref = NewRefNum();
    Table().forks.emplace(ref, f);
    *refNum = ref;
    return noErr;
}

OSErr PreadAll(int fd, void* buf, std::size_t n, std::int64_t at, std::size_t* done) {
    auto* p = static_cast<char*>(buf);
    *done = 0;
    while (*done < n) {
        ssize_t r = ::pread(fd, p + *done, n - *done, off_t(at + std::int64_t(*done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return HostErrorFromErrno(errno);
        }
        if (r == 0) return eofErr;
        *done += std::size_t(r);
    }
    return noErr;
}

OSErr PwriteAll(int fd, const void* buf, std::size_t n, std::int64_t at, std::size_t* done) {
    const auto* p = static_cast<const char*>(buf);
    *done = 0;
    while (*done < n) {
        ssize_t r = ::pwrite(fd, p + *done, n - *done, off_t(at + std::int64_t(*done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return HostErrorFromErrno(errno);
        }
        *done += std::size_t(r);
    }
    return noErr;
}

// Makes the sidecar of a resource fork opened before it existed (see
// Fork::sidecar); noErr when the fork has its host file.
OSErr MakeDeferredSidecar(Fork* f) {
    if (f->fd >= 0 || f->sidecar.empty()) return noErr;
    int fd = ::open(f->sidecar.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return HostErrorFromErrno(errno);
    appledouble::Layout layout;
    OSErr e = appledouble::PrepareForResourceFork(fd, &layout);
    if (e != noErr) {
        ::close(fd);
        return e;
    }
    f->fd = fd;
    f->sidecar.clear();
    return noErr;
}

}  // namespace

bool FileHasOpenFork(std::uint64_t dev, std::uint64_t ino) {
    for (auto& [ref, f] : Table().forks)
        if (f.dev == dev && f.ino == ino) return true;
    return false;
}

}  // namespace vesko::files::detail

using namespace vesko::files;
using namespace vesko::files::detail;

extern "C" {

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum) {
    return OpenFork(spec, permission, false, refNum);
}

OSErr FSpOpenRF(const FSSpec* spec, SInt8 permission, SInt16* refNum) {
    return OpenFork(spec, permission, true, refNum);
}

OSErr FSClose(SInt16 refNum) {
    OSErr injected = Enter(Op::Close);
    auto it = Table().forks.find(refNum);
    if (it == Table().forks.end()) return injected != noErr ? injected : OSErr(rfNumErr);
    // The access path goes whatever the outcome, as the host's does: a
    // failed close cannot be retried.
    int fd = it->second.fd;
    Table().forks.erase(it);
    OSErr e = noErr;
    if (fd >= 0 && ::close(fd) != 0) e = HostErrorFromErrno(errno);
    return injected != noErr ? injected : e;
}

OSErr FSRead(SInt16 refNum, SInt32* count, void* buffPtr) {
    OSErr e = Enter(Op::Read);
    if (e != noErr) {
        if (count != nullptr) *count = 0;
        return e;
    }
    if (count == nullptr) return paramErr;
    SInt32 asked = *count;
    *count = 0;
    Fork* f = Find(refNum);
    if (f == nullptr) return rfNumErr;
    if (asked < 0 || (asked > 0 && buffPtr == nullptr)) return paramErr;
    Extent x;
    e = ExtentOf(*f, &x);
    if (e != noErr) return e;
    SInt32 avail = f->mark >= x.eof ? 0 : x.eof - f->mark;
    SInt32 n = asked < avail ? asked : avail;
    std::size_t done = 0;
    if (n > 0) e = PreadAll(f->fd, buffPtr, std::size_t(n), x.base + f->mark, &done);
    f->mark += SInt32(done);
    *count = SInt32(done);
    AddBytes(Op::Read, (long long)done);
    if (e != noErr) return e;
    return SInt32(done) < asked ? eofErr : noErr;
}

OSErr FSWrite(SInt16 refNum, SInt32* count, const void* buffPtr) {
    OSErr e = Enter(Op::Write);
    if (e != noErr) {
        if (count != nullptr) *count = 0;
        return e;
    }
    if (count == nullptr) return paramErr;
    SInt32 asked = *count;
    *count = 0;
    Fork* f = Find(refNum);
    if (f == nullptr) return rfNumErr;
    if (!f->canWrite) return wrPermErr;
    if (asked < 0 || (asked > 0 && buffPtr == nullptr)) return paramErr;
    if (asked == 0) return noErr;
    if (asked > INT32_MAX - f->mark) return dskFulErr;  // forks end at 2^31 - 1 bytes
    e = MakeDeferredSidecar(f);
    if (e != noErr) return e;
    Extent x;
    e = ExtentOf(*f, &x);
    if (e != noErr) return e;
    std::size_t done = 0;
    e = PwriteAll(f->fd, buffPtr, std::size_t(asked), x.base + f->mark, &done);
    if (f->rsrc && done > 0 && f->mark + SInt32(done) > x.eof) {
        OSErr le = appledouble::StoreResourceForkLength(f->fd, x.layout, UInt32(f->mark + SInt32(done)));
        if (e == noErr) e = le;
    }
    f->mark += SInt32(done);
    *count = SInt32(done);
    AddBytes(Op::Write, (long long)done);
    return e;
}

OSErr GetFPos(SInt16 refNum, SInt32* filePos) {
    OSErr e = Enter(Op::GetFPos);
    if (e != noErr) return e;
    if (filePos == nullptr) return paramErr;
    Fork* f = Find(refNum);
    if (f == nullptr) return rfNumErr;
    *filePos = f->mark;
    return noErr;
}

OSErr SetFPos(SInt16 refNum, SInt16 posMode, SInt32 posOff) {
    OSErr e = Enter(Op::SetFPos);
    if (e != noErr) return e;
    Fork* f = Find(refNum);
    if (f == nullptr) return rfNumErr;
    Extent x;
    e = ExtentOf(*f, &x);
    if (e != noErr) return e;
    std::int64_t pos;
    switch (posMode & 3) {  // the higher bits are caching hints
        case fsAtMark: pos = f->mark; break;
        case fsFromStart: pos = posOff; break;
        case fsFromLEOF: pos = std::int64_t(x.eof) + posOff; break;
        default: pos = std::int64_t(f->mark) + posOff; break;
    }
    if (pos < 0) return posErr;
    if (pos > x.eof) {
        f->mark = x.eof;
        return eofErr;
    }
    f->mark = SInt32(pos);
    return noErr;
}

OSErr GetEOF(SInt16 refNum, SInt32* logEOF) {
    OSErr e = Enter(Op::GetEOF);
    if (e != noErr) return e;
    if (logEOF == nullptr) return paramErr;
    Fork* f = Find(refNum);
    if (f == nullptr) return rfNumErr;
    Extent x;
    e = ExtentOf(*f, &x);
    if (e != noErr) return e;
    *logEOF = x.eof;
    return noErr;
}

OSErr SetEOF(SInt16 refNum, SInt32 logEOF) {
    OSErr e = Enter(Op::SetEOF);
    if (e != noErr) return e;
    Fork* f = Find(refNum);
    if (f == nullptr) return rfNumErr;
    if (!f->canWrite) return wrPermErr;
    if (logEOF < 0) return posErr;
    e = MakeDeferredSidecar(f);
    if (e != noErr) return e;
    Extent x;
    e = ExtentOf(*f, &x);
    if (e != noErr) return e;
    if (::ftruncate(f->fd, off_t(x.base + logEOF)) != 0) return HostErrorFromErrno(errno);
    if (f->rsrc) {
        e = appledouble::StoreResourceForkLength(f->fd, x.layout, UInt32(logEOF));
        if (e != noErr) return e;
    }
    if (f->mark > logEOF) f->mark = logEOF;
    return noErr;
}

OSErr FSFlushFork(SInt16 forkRefNum) {
    OSErr e = Enter(Op::Flush);
    if (e != noErr) return e;
    Fork* f = Find(forkRefNum);
    if (f == nullptr) return rfNumErr;
    if (f->fd >= 0 && ::fsync(f->fd) != 0) return HostErrorFromErrno(errno);
    return noErr;
}

}  // extern "C"
