// AppleDouble sidecars; the layout is described in AppleDouble.h.
#include "platform/files/AppleDouble.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/Files.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

namespace vesko::files::appledouble {

namespace {

// The most entries a sidecar may announce that are still read.
constexpr std::size_t kMaxEntries = 64;

void PutEntry(std::vector<UInt8>& out, std::size_t index, const Entry& e) {
    UInt8* p = out.data() + kHeaderSize + index * kEntrySize;
    StoreBE<UInt32>(p, e.id);
    StoreBE<UInt32>(p + 4, e.offset);
    StoreBE<UInt32>(p + 8, e.length);
}

std::vector<UInt8> HeaderBytes(const UInt8 filler[16], std::size_t entries) {
    std::vector<UInt8> out(kHeaderSize + entries * kEntrySize, 0);
    StoreBE<UInt32>(out.data(), kMagic);
    StoreBE<UInt32>(out.data() + 4, kVersion2);
    std::memcpy(out.data() + 8, filler, 16);
    StoreBE<UInt16>(out.data() + 24, UInt16(entries));
    return out;
}

}  // namespace

int Layout::IndexOf(UInt32 id) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].id == id) return int(i);
    return -1;
}

bool Layout::ResourceForkIsLast() const {
    int fi = IndexOf(kFinderInfoID);
    int rf = IndexOf(kResourceForkID);
    if (fi < 0 || rf < 0 || entries[std::size_t(fi)].length < kFinderInfoSize) return false;
    UInt64 start = entries[std::size_t(rf)].offset;
    if (start < kHeaderSize + entries.size() * kEntrySize) return false;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (int(i) != rf && UInt64(entries[i].offset) + entries[i].length > start) return false;
    return true;
}

bool Parse(const UInt8* bytes, std::size_t n, UInt64 fileSize, Layout* out) {
    if (n < kHeaderSize || fileSize < n) return false;
    UInt32 magic = LoadBE<UInt32>(bytes);
    UInt32 version = LoadBE<UInt32>(bytes + 4);
    if (magic != kMagic || (version != kVersion2 && version != kVersion1)) return false;
    Layout layout;
    std::memcpy(layout.filler, bytes + 8, 16);
    layout.fileSize = fileSize;
    std::size_t count = LoadBE<UInt16>(bytes + 24);
    if (count > (n - kHeaderSize) / kEntrySize) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const UInt8* p = bytes + kHeaderSize + i * kEntrySize;
        Entry e{LoadBE<UInt32>(p), LoadBE<UInt32>(p + 4), LoadBE<UInt32>(p + 8)};
        if (e.offset > fileSize || e.length > fileSize - e.offset) continue;
        if (layout.IndexOf(e.id) >= 0) continue;  // the first of an id counts
        layout.entries.push_back(e);
    }
    *out = std::move(layout);
    return true;
}

std::vector<UInt8> Build(const UInt8 finderInfo[kFinderInfoSize], const UInt8* rsrc, std::size_t rsrcLen) {
    const UInt8 filler[16] = {};
    std::vector<UInt8> out = HeaderBytes(filler, 2);
    UInt32 fiAt = UInt32(out.size());
    UInt32 rfAt = fiAt + UInt32(kFinderInfoSize);
    PutEntry(out, 0, {kFinderInfoID, fiAt, UInt32(kFinderInfoSize)});
    PutEntry(out, 1, {kResourceForkID, rfAt, UInt32(rsrcLen)});
    out.insert(out.end(), finderInfo, finderInfo + kFinderInfoSize);
    if (rsrcLen > 0) out.insert(out.end(), rsrc, rsrc + rsrcLen);
    return out;
}

std::vector<UInt8> Rebuild(const std::vector<UInt8>& image, const Layout& layout) {
    std::vector<Entry> order;
    int fi = layout.IndexOf(kFinderInfoID);
    int rf = layout.IndexOf(kResourceForkID);
    order.push_back(fi >= 0 ? layout.entries[std::size_t(fi)] : Entry{kFinderInfoID, 0, 0});
    for (std::size_t i = 0; i < layout.entries.size(); ++i)
        if (int(i) != fi && int(i) != rf) order.push_back(layout.entries[i]);
    order.push_back(rf >= 0 ? layout.entries[std::size_t(rf)] : Entry{kResourceForkID, 0, 0});

    std::vector<UInt8> out = HeaderBytes(layout.filler, order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        Entry e = order[i];
        std::size_t at = out.size();
        std::size_t length = e.length;
        // Entries come from Parse, so their bytes lie inside the image.
        if (e.length > 0 && e.offset <= image.size() && e.length <= image.size() - e.offset)
            out.insert(out.end(), image.begin() + e.offset, image.begin() + e.offset + e.length);
        else
            length = 0;
        if (e.id == kFinderInfoID && length < kFinderInfoSize) {
            out.resize(at + kFinderInfoSize, 0);
            length = kFinderInfoSize;
        }
        PutEntry(out, i, {e.id, UInt32(at), UInt32(length)});
    }
    return out;
}

OSErr ReadLayout(int fd, Layout* out) {
    struct stat st;
    if (host::Fstat(fd, &st) != 0) return HostErrorFromErrno(errno);
    UInt64 size = UInt64(st.st_size);
    std::vector<UInt8> head(kHeaderSize + kMaxEntries * kEntrySize);
    std::size_t want = std::min<UInt64>(head.size(), size);
    std::size_t got = 0;
    if (int err = host::PreadAll(fd, head.data(), want, 0, &got)) return HostErrorFromErrno(err);
    if (got >= kHeaderSize) {
        // Read no further than the entry table the header announces.
        std::size_t table = kHeaderSize + std::size_t(LoadBE<UInt16>(head.data() + 24)) * kEntrySize;
        if (table < got) got = table;
    }
    return Parse(head.data(), got, size, out) ? noErr : eofErr;
}

namespace {

// Writes `image` over the sidecar open as `fd` and cuts it to its length.
OSErr WriteInPlace(int fd, const std::vector<UInt8>& image) {
    std::size_t done = 0;
    if (int err = host::PwriteAll(fd, image.data(), image.size(), 0, &done)) return HostErrorFromErrno(err);
    if (host::Ftruncate(fd, off_t(image.size())) != 0) return HostErrorFromErrno(errno);
    return noErr;
}

// What a sidecar to be rewritten holds now.
struct Existing {
    bool present = false;  // a regular file (not a link) is there
    mode_t mode = 0;       // its permission bits
    bool parsed = false;   // it is an AppleDouble sidecar
    Layout layout;
    std::vector<UInt8> image;
};

// Reads the whole sidecar open as `fd` (a regular file).
OSErr ReadExisting(int fd, Existing* ex) {
    struct stat st;
    if (host::Fstat(fd, &st) != 0) return HostErrorFromErrno(errno);
    ex->present = true;
    ex->mode = st.st_mode & 07777;
    OSErr e = ReadLayout(fd, &ex->layout);
    if (e == eofErr) return noErr;  // foreign bytes: replaced by a fresh sidecar
    if (e != noErr) return e;
    if (ex->layout.fileSize > UInt64(INT32_MAX)) return ioErr;
    ex->image.resize(std::size_t(ex->layout.fileSize));
    std::size_t got = 0;
    if (int err = host::PreadAll(fd, ex->image.data(), ex->image.size(), 0, &got)) return HostErrorFromErrno(err);
    ex->image.resize(got);
    ex->parsed = true;
    return noErr;
}

// Opens the sidecar at `path` without following a link: the descriptor, or
// -1 when there is none (nothing, or a symbolic link, which is never written
// through). Other failures give their host code.
OSErr OpenNoFollow(const std::string& path, int flags, int* fd) {
    *fd = host::Open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (*fd >= 0 || errno == ENOENT || errno == ELOOP) return noErr;
    return HostErrorFromErrno(errno);
}

// Writes `image` into a new file beside `path` and renames it over `path`,
// so a failure at any step leaves what was there. With `keep` the new
// sidecar stays open (read and write) as *keep; otherwise it is closed before
// the rename, and a failed close leaves the old sidecar in place.
OSErr Replace(const std::string& path, const std::vector<UInt8>& image, const Existing& ex, int* keep) {
    std::string temp;
    host::Descriptor fd(host::CreateBeside(path, 0666, &temp));
    if (fd.get() < 0) return HostErrorFromErrno(errno);
    std::size_t done = 0;
    int err = host::PwriteAll(fd.get(), image.data(), image.size(), 0, &done);
    if (err == 0 && ex.present && host::Fchmod(fd.get(), ex.mode) != 0) err = errno;
    if (err == 0 && keep == nullptr && host::Close(fd.release()) != 0) err = errno;
    if (err == 0 && host::Rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        fd.reset();
        host::Unlink(temp.c_str());
        return HostErrorFromErrno(err);
    }
    if (keep != nullptr) *keep = fd.release();
    return noErr;
}

// A fresh sidecar's bytes: this Finder Info and an empty resource fork.
std::vector<UInt8> Fresh(const UInt8 fInfo[kFInfoSize]) {
    UInt8 fi[kFinderInfoSize] = {};
    if (fInfo != nullptr) std::memcpy(fi, fInfo, kFInfoSize);
    return Build(fi, nullptr, 0);
}

// The sidecar `ex` in the order of a sidecar written here.
std::vector<UInt8> Ordered(const Existing& ex) { return ex.parsed ? Rebuild(ex.image, ex.layout) : Fresh(nullptr); }

}  // namespace

OSErr OpenForResourceFork(const std::string& path, bool held, int* fd, Layout* out) {
    *fd = -1;
    int opened = -1;
    OSErr e = OpenNoFollow(path, O_RDWR, &opened);
    if (e != noErr) return e;
    host::Descriptor cur(opened);
    Existing ex;
    if (cur.get() >= 0) {
        e = ReadLayout(cur.get(), out);
        if (e == noErr && out->ResourceForkIsLast()) {
            *fd = cur.release();
            return noErr;
        }
        if (e == noErr || e == eofErr) e = ReadExisting(cur.get(), &ex);
        if (e != noErr) return e;
    }
    std::vector<UInt8> image = Ordered(ex);
    host::Descriptor made;
    if (cur.get() >= 0 && held) {
        // Another access path of this process reads the sidecar open now: it
        // must go on seeing the same file, so it is rewritten where it is.
        e = WriteInPlace(cur.get(), image);
        made.reset(cur.release());
    } else {
        int replaced = -1;
        e = Replace(path, image, ex, &replaced);
        if (e == permErr && cur.get() >= 0) {
            // A folder that takes no new names, with a sidecar we may write:
            // rewritten where it is, as the only way left.
            e = WriteInPlace(cur.get(), image);
            made.reset(cur.release());
        } else {
            made.reset(replaced);
            cur.reset();
        }
    }
    // The layout is that of the image written.
    if (e == noErr && (!Parse(image.data(), image.size(), image.size(), out) || !out->ResourceForkIsLast())) e = ioErr;
    if (e != noErr) return e;
    *fd = made.release();
    return noErr;
}

OSErr StoreResourceForkLength(int fd, const Layout& layout, UInt32 length) {
    int rf = layout.IndexOf(kResourceForkID);
    if (rf < 0) return ioErr;
    // The entry's place in the stored table: find it again by id and offset,
    // as Parse may have dropped entries before it.
    UInt8 head[kHeaderSize];
    std::size_t got = 0;
    if (int err = host::PreadAll(fd, head, kHeaderSize, 0, &got)) return HostErrorFromErrno(err);
    std::size_t count = LoadBE<UInt16>(head + 24);
    for (std::size_t i = 0; i < count && i < kMaxEntries; ++i) {
        UInt8 ent[kEntrySize];
        if (int err = host::PreadAll(fd, ent, kEntrySize, off_t(kHeaderSize + i * kEntrySize), &got))
            return HostErrorFromErrno(err);
        if (got == kEntrySize && LoadBE<UInt32>(ent) == kResourceForkID &&
            LoadBE<UInt32>(ent + 4) == layout.entries[std::size_t(rf)].offset) {
            UInt8 len[4];
            StoreBE<UInt32>(len, length);
            std::size_t done = 0;
            if (int err = host::PwriteAll(fd, len, 4, off_t(kHeaderSize + i * kEntrySize + 8), &done))
                return HostErrorFromErrno(err);
            return noErr;
        }
    }
    return ioErr;
}

OSErr ReadFront(int fd, Layout* layout, std::vector<UInt8>* bytes) {
    // A sidecar that holds little more than Finder information is read whole
    // in one read, which also tells its size when it ends within the buffer
    // (a read of a file that gives less than asked has met its end, so no
    // second read is made to hear so); a larger one is measured.
    bytes->assign(kHeaderSize + kMaxEntries * kEntrySize + 2 * kFInfoSize, 0);
    ssize_t read;
    do {
        read = host::Pread(fd, bytes->data(), bytes->size(), 0);
    } while (read < 0 && errno == EINTR);
    if (read < 0) return HostErrorFromErrno(errno);
    std::size_t got = std::size_t(read);
    UInt64 size = got;
    if (got == bytes->size()) {
        struct stat st;
        if (host::Fstat(fd, &st) != 0) return HostErrorFromErrno(errno);
        size = UInt64(st.st_size);
    }
    bytes->resize(got);
    std::size_t head = std::min<std::size_t>(got, kHeaderSize + kMaxEntries * kEntrySize);
    if (head >= kHeaderSize)
        head = std::min(head, kHeaderSize + std::size_t(LoadBE<UInt16>(bytes->data() + 24)) * kEntrySize);
    return Parse(bytes->data(), head, size, layout) ? noErr : eofErr;
}

OSErr CopyFinderInfo(int fd, const Layout& layout, const std::vector<UInt8>& bytes, UInt8 out[kFInfoSize]) {
    int fi = layout.IndexOf(kFinderInfoID);
    if (fi < 0) return noErr;
    const Entry& ent = layout.entries[std::size_t(fi)];
    std::size_t n = std::min<std::size_t>(ent.length, kFInfoSize);
    if (UInt64(ent.offset) + n <= bytes.size()) {
        std::memcpy(out, bytes.data() + ent.offset, n);
        return noErr;
    }
    std::size_t done = 0;
    if (int err = host::PreadAll(fd, out, n, off_t(ent.offset), &done)) return HostErrorFromErrno(err);
    return noErr;
}

OSErr ReadFInfoOfFile(const std::string& path, UInt8 out[kFInfoSize]) {
    std::memset(out, 0, kFInfoSize);
    host::Descriptor fd(host::Open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? OSErr(noErr) : HostErrorFromErrno(errno);
    std::vector<UInt8> bytes;
    Layout layout;
    OSErr e = ReadFront(fd.get(), &layout, &bytes);
    if (e == noErr) return CopyFinderInfo(fd.get(), layout, bytes, out);
    return e == eofErr ? OSErr(noErr) : e;  // not a sidecar: no Finder information
}

void ReadFinderInfoOfFile(const std::string& path, UInt8 out[kFInfoSize]) {
    if (ReadFInfoOfFile(path, out) != noErr) std::memset(out, 0, kFInfoSize);
}

OSErr WriteFInfoOfFile(const std::string& path, const UInt8 in[kFInfoSize], bool held) {
    int opened = -1;
    OSErr e = OpenNoFollow(path, held ? O_RDWR : O_RDONLY, &opened);
    if (e != noErr) return e;
    host::Descriptor fd(opened);
    if (held && fd.get() >= 0) {
        // The sidecar is open in another access path: written where it is.
        Layout layout;
        e = ReadLayout(fd.get(), &layout);
        int fi = e == noErr ? layout.IndexOf(kFinderInfoID) : -1;
        if (e == noErr || e == eofErr) {
            if (fi < 0 || layout.entries[std::size_t(fi)].length < kFInfoSize) {
                fd.reset();
                int reopened = -1;
                e = OpenForResourceFork(path, true, &reopened, &layout);
                if (e != noErr) return e;
                fd.reset(reopened);
                fi = layout.IndexOf(kFinderInfoID);
            } else {
                e = noErr;
            }
        }
        std::size_t done = 0;
        if (e == noErr && fi >= 0) {
            if (int err =
                    host::PwriteAll(fd.get(), in, kFInfoSize, off_t(layout.entries[std::size_t(fi)].offset), &done))
                e = HostErrorFromErrno(err);
        }
        if (host::Close(fd.release()) != 0 && e == noErr) e = HostErrorFromErrno(errno);
        return e;
    }
    Existing ex;
    if (fd.get() >= 0) {
        e = ReadExisting(fd.get(), &ex);
        fd.reset();
        if (e != noErr) return e;
    }
    std::vector<UInt8> image;
    int fi = ex.parsed ? ex.layout.IndexOf(kFinderInfoID) : -1;
    if (fi >= 0 && ex.layout.entries[std::size_t(fi)].length >= kFInfoSize &&
        ex.layout.entries[std::size_t(fi)].offset + kFInfoSize <= ex.image.size()) {
        // Only the Finder Info changes: every other byte stays as it was.
        image = ex.image;
        std::memcpy(image.data() + ex.layout.entries[std::size_t(fi)].offset, in, kFInfoSize);
    } else {
        image = Ordered(ex);
        Layout layout;
        if (!Parse(image.data(), image.size(), image.size(), &layout)) return ioErr;
        fi = layout.IndexOf(kFinderInfoID);
        if (fi < 0) return ioErr;
        std::memcpy(image.data() + layout.entries[std::size_t(fi)].offset, in, kFInfoSize);
    }
    e = Replace(path, image, ex, nullptr);
    if (e == permErr && ex.present) {
        // A folder that takes no new names, with a sidecar we may write:
        // written where it is, as the only way left.
        int opened = -1;
        if (OpenNoFollow(path, O_RDWR, &opened) == noErr && opened >= 0) {
            host::Descriptor in(opened);
            e = WriteInPlace(in.get(), image);
            if (host::Close(in.release()) != 0 && e == noErr) e = HostErrorFromErrno(errno);
        }
    }
    return e;
}

OSErr CreateFile(const std::string& path, const UInt8 fInfo[kFInfoSize]) {
    return Replace(path, Fresh(fInfo), Existing{}, nullptr);
}

UInt64 ResourceForkLengthOfFile(const std::string& path) {
    host::Descriptor fd(host::Open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return 0;
    Layout layout;
    if (ReadLayout(fd.get(), &layout) != noErr) return 0;
    int rf = layout.IndexOf(kResourceForkID);
    return rf >= 0 ? layout.entries[std::size_t(rf)].length : 0;
}

}  // namespace vesko::files::appledouble

// ---- Sidecar names ----------------------------------------------------------

namespace vesko::files {

namespace detail {

std::string SidecarPath(const std::string& path) {
    auto pos = path.rfind('/');
    if (pos == std::string::npos) return "._" + path;
    return path.substr(0, pos + 1) + "._" + path.substr(pos + 1);
}

}  // namespace detail

bool IsSidecarName(const char* name, std::size_t len) {
    return name != nullptr && len > 2 && name[0] == '.' && name[1] == '_';
}

}  // namespace vesko::files
