// Open forks: the table of access paths, reading, writing, positioning and
// the logical end of file. The data fork is the file itself; the resource
// fork lives in the file's AppleDouble sidecar (AppleDouble.h), whose layout
// is read again by every call, so each access path sees the others' changes.
//
// A data fork takes its length when it opens and keeps it: reads and seeks
// make no fstat. Every write and SetEOF through any access path of this
// process brings the length of the file's other data forks up to date.
// While a caller holds the fork's window (FSHoldForkWindow), small reads are
// served from a window of the file's bytes read once, so a sequence of small
// reads and seeks (a container's headers, then a record) costs one host read;
// releasing the last hold drops the window, and the next sequence sees what
// changed in the file meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>  // W_OK

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "platform/Boundary.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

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
    SInt32 eof = 0;      // a data fork's logical end of file
    int holds = 0;       // FSHoldForkWindow's count
    std::string window;  // a held data fork's bytes from windowAt on
    SInt32 windowAt = 0;
};

constexpr SInt16 kFirstRefNum = 1000;
// A read of less than this fills the window with this much of the file.
constexpr std::size_t kWindowBytes = 16 * 1024;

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
        x->eof = f.eof;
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
    // The item as the resolution that made the FSSpec saw it, when that was
    // the last thing asked of the host.
    struct stat st;
    if (!LookedAtJustNow(loc.path, &st) && host::Stat(loc.path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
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
    f.eof = Clamp(st.st_size);
    if (!rsrc) {
        int fd = -1;
        if (wantWrite) {
            fd = host::Open(loc.path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && !(permission == fsCurPerm && RefusesWriting(errno))) return HostErrorFromErrno(errno);
            f.canWrite = fd >= 0;
        }
        if (fd < 0) fd = host::Open(loc.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return HostErrorFromErrno(errno);
        f.fd = fd;
    } else {
        std::string sidecar = SidecarPath(loc.path);
        struct stat side;
        if (permission == fsCurPerm && host::Lstat(sidecar.c_str(), &side) != 0 && errno == ENOENT) {
            // No sidecar yet: a query (a size, a read) leaves none behind;
            // the first write makes it.
            f.canWrite = host::Access(loc.path.c_str(), W_OK) == 0 && host::Access(loc.dir.c_str(), W_OK) == 0;
            if (f.canWrite) f.sidecar = sidecar;
        } else if (wantWrite) {
            // The resource fork is writable when the file is.
            int fd = -1;
            int err = 0;
            if (host::Access(loc.path.c_str(), W_OK) == 0) {
                appledouble::Layout layout;
                e = appledouble::OpenForResourceFork(sidecar, SidecarIsHeld(f.dev, f.ino), &fd, &layout);
                // Refused writing leaves fsCurPerm reading only, as for the file.
                if (e != noErr && !(permission == fsCurPerm && (e == permErr || e == wPrErr))) return e;
            } else {
                err = errno;
            }
            if (fd < 0 && err != 0 && !(permission == fsCurPerm && RefusesWriting(err))) return HostErrorFromErrno(err);
            if (fd >= 0) {
                f.fd = fd;
                f.canWrite = true;
            }
        }
        if (f.fd < 0 && f.sidecar.empty()) {
            f.fd = host::Open(sidecar.c_str(), O_RDONLY | O_CLOEXEC);
            if (f.fd < 0 && errno != ENOENT) return HostErrorFromErrno(errno);
        }
    }
    SInt16 ref = NewRefNum();
    try {
        Table().forks.emplace(ref, f);
    } catch (...) {  // no room in the table: the fork does not open
        if (f.fd >= 0) host::Close(f.fd);
        return memFullErr;
    }
    *refNum = ref;
    return noErr;
}

// Makes the sidecar of a resource fork opened before it existed (see
// Fork::sidecar); noErr when the fork has its host file.
OSErr MakeDeferredSidecar(Fork* f) {
    if (f->fd >= 0 || f->sidecar.empty()) return noErr;
    int fd = -1;
    appledouble::Layout layout;
    OSErr e = appledouble::OpenForResourceFork(f->sidecar, SidecarIsHeld(f->dev, f->ino), &fd, &layout);
    if (e != noErr) return e;
    f->fd = fd;
    f->sidecar.clear();
    return noErr;
}

// After a write or a cut of a data fork: every data fork of the file in this
// process gets the new length and drops its window.
void DataChanged(const Fork& changed, SInt32 eof) {
    for (auto& [ref, f] : Table().forks) {
        if (f.rsrc || f.dev != changed.dev || f.ino != changed.ino) continue;
        f.eof = eof;
        f.window.clear();
    }
}

// Reads n bytes of a data fork at `at` (within its length), from the window
// when it holds them, else through a window of the file read here.
int ReadData(Fork* f, void* buf, std::size_t n, SInt32 at, std::size_t* done) {
    *done = 0;
    auto holds = [&] { return at >= f->windowAt && std::size_t(at - f->windowAt) + n <= f->window.size(); };
    if (f->holds > 0 && !holds() && n < kWindowBytes) {
        // A file that fits is read whole; a larger one from the position.
        SInt32 from = f->eof <= SInt32(kWindowBytes) ? 0 : at;
        std::size_t want = std::min<std::size_t>(kWindowBytes, std::size_t(f->eof - from));
        f->window.clear();
        f->window.resize(want);
        std::size_t got = 0;
        int err = host::PreadAll(f->fd, f->window.data(), want, off_t(from), &got);
        f->window.resize(err == 0 ? got : 0);
        f->windowAt = from;
        if (err != 0) return err;
        if (std::size_t(at - from) + n > got) {  // the file ended sooner than its length said
            std::size_t have = got > std::size_t(at - from) ? got - std::size_t(at - from) : 0;
            if (have > 0) std::memcpy(buf, f->window.data() + (at - from), have);
            *done = have;
            return 0;
        }
    }
    if (holds()) {
        std::memcpy(buf, f->window.data() + (at - f->windowAt), n);
        *done = n;
        return 0;
    }
    return host::PreadAll(f->fd, buf, n, off_t(at), done);
}

}  // namespace

bool FileHasOpenFork(std::uint64_t dev, std::uint64_t ino) {
    for (auto& [ref, f] : Table().forks)
        if (f.dev == dev && f.ino == ino) return true;
    return false;
}

bool SidecarIsHeld(std::uint64_t dev, std::uint64_t ino) {
    for (auto& [ref, f] : Table().forks)
        if (f.dev == dev && f.ino == ino && f.rsrc && f.fd >= 0) return true;
    return false;
}

}  // namespace vesko::files::detail

using namespace vesko::files;
using namespace vesko::files::detail;

extern "C" {

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum) noexcept try {
    return OpenFork(spec, permission, false, refNum);
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSpOpenRF(const FSSpec* spec, SInt8 permission, SInt16* refNum) noexcept try {
    return OpenFork(spec, permission, true, refNum);
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSClose(SInt16 refNum) noexcept try {
    OSErr injected = Enter(Op::Close);
    auto it = Table().forks.find(refNum);
    if (it == Table().forks.end()) return injected != noErr ? injected : OSErr(rfNumErr);
    // The access path goes whatever the outcome, as the host's does: a
    // failed close cannot be retried.
    int fd = it->second.fd;
    Table().forks.erase(it);
    OSErr e = noErr;
    if (fd >= 0 && host::Close(fd) != 0) e = HostErrorFromErrno(errno);
    return injected != noErr ? injected : e;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSRead(SInt16 refNum, SInt32* count, void* buffPtr) noexcept try {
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
    if (n > 0) {
        int err = f->rsrc ? host::PreadAll(f->fd, buffPtr, std::size_t(n), off_t(x.base + f->mark), &done)
                          : ReadData(f, buffPtr, std::size_t(n), f->mark, &done);
        if (err != 0)
            e = HostErrorFromErrno(err);
        else if (done < std::size_t(n))
            e = eofErr;  // the fork ended sooner than its length said
    }
    f->mark += SInt32(done);
    *count = SInt32(done);
    AddBytes(Op::Read, (long long)done);
    if (e != noErr) return e;
    return SInt32(done) < asked ? eofErr : noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSWrite(SInt16 refNum, SInt32* count, const void* buffPtr) noexcept try {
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
    if (int err = host::PwriteAll(f->fd, buffPtr, std::size_t(asked), off_t(x.base + f->mark), &done))
        e = HostErrorFromErrno(err);
    if (f->rsrc && done > 0 && f->mark + SInt32(done) > x.eof) {
        OSErr le = appledouble::StoreResourceForkLength(f->fd, x.layout, UInt32(f->mark + SInt32(done)));
        if (e == noErr) e = le;
    }
    if (!f->rsrc && done > 0) DataChanged(*f, std::max(x.eof, SInt32(f->mark + SInt32(done))));
    f->mark += SInt32(done);
    *count = SInt32(done);
    AddBytes(Op::Write, (long long)done);
    return e;
}
VESKO_FAILS_WITH(memFullErr)

OSErr GetFPos(SInt16 refNum, SInt32* filePos) noexcept try {
    OSErr e = Enter(Op::GetFPos);
    if (e != noErr) return e;
    if (filePos == nullptr) return paramErr;
    Fork* f = Find(refNum);
    if (f == nullptr) return rfNumErr;
    *filePos = f->mark;
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr SetFPos(SInt16 refNum, SInt16 posMode, SInt32 posOff) noexcept try {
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
VESKO_FAILS_WITH(memFullErr)

OSErr GetEOF(SInt16 refNum, SInt32* logEOF) noexcept try {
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
VESKO_FAILS_WITH(memFullErr)

OSErr SetEOF(SInt16 refNum, SInt32 logEOF) noexcept try {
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
    if (host::Ftruncate(f->fd, off_t(x.base + logEOF)) != 0) return HostErrorFromErrno(errno);
    if (!f->rsrc) DataChanged(*f, logEOF);
    if (f->rsrc) {
        e = appledouble::StoreResourceForkLength(f->fd, x.layout, UInt32(logEOF));
        if (e != noErr) return e;
    }
    if (f->mark > logEOF) f->mark = logEOF;
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSHoldForkWindow(SInt16 refNum, Boolean hold) noexcept try {
    Fork* f = Find(refNum);
    if (f == nullptr) return rfNumErr;
    if (hold) {
        ++f->holds;
    } else if (f->holds > 0 && --f->holds == 0) {
        f->window.clear();
        f->window.shrink_to_fit();
    }
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr FSFlushFork(SInt16 forkRefNum) noexcept try {
    OSErr e = Enter(Op::Flush);
    if (e != noErr) return e;
    Fork* f = Find(forkRefNum);
    if (f == nullptr) return rfNumErr;
    if (f->fd >= 0 && host::Fsync(f->fd) != 0) return HostErrorFromErrno(errno);
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"
