// AppleDouble sidecars; the layout is described in AppleDouble.h.
#include "platform/files/AppleDouble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/Files.h"

namespace vesko::files::appledouble {

namespace {

// The most entries a sidecar may announce that are still read.
constexpr std::size_t kMaxEntries = 64;

OSErr PreadAll(int fd, void* buf, std::size_t n, off_t at, std::size_t* got) {
    auto* p = static_cast<UInt8*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, at + off_t(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            *got = done;
            return HostErrorFromErrno(errno);
        }
        if (r == 0) break;
        done += std::size_t(r);
    }
    *got = done;
    return noErr;
}

OSErr PwriteAll(int fd, const void* buf, std::size_t n, off_t at) {
    const auto* p = static_cast<const UInt8*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, p + done, n - done, at + off_t(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return HostErrorFromErrno(errno);
        }
        done += std::size_t(r);
    }
    return noErr;
}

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
    if (::fstat(fd, &st) != 0) return HostErrorFromErrno(errno);
    UInt64 size = UInt64(st.st_size);
    std::vector<UInt8> head(kHeaderSize + kMaxEntries * kEntrySize);
    std::size_t want = std::min<UInt64>(head.size(), size);
    std::size_t got = 0;
    OSErr e = PreadAll(fd, head.data(), want, 0, &got);
    if (e != noErr) return e;
    if (got >= kHeaderSize) {
        // Read no further than the entry table the header announces.
        std::size_t table = kHeaderSize + std::size_t(LoadBE<UInt16>(head.data() + 24)) * kEntrySize;
        if (table < got) got = table;
    }
    return Parse(head.data(), got, size, out) ? noErr : eofErr;
}

OSErr WriteFresh(int fd, const UInt8 finderInfo[kFinderInfoSize]) {
    std::vector<UInt8> image = Build(finderInfo, nullptr, 0);
    OSErr e = PwriteAll(fd, image.data(), image.size(), 0);
    if (e != noErr) return e;
    if (::ftruncate(fd, off_t(image.size())) != 0) return HostErrorFromErrno(errno);
    return noErr;
}

OSErr PrepareForResourceFork(int fd, Layout* out) {
    OSErr e = ReadLayout(fd, out);
    if (e == noErr && out->ResourceForkIsLast()) return noErr;
    if (e != noErr && e != eofErr) return e;
    if (e == eofErr) {
        // Not a sidecar (an empty new file, or foreign bytes): start afresh.
        const UInt8 zeros[kFinderInfoSize] = {};
        e = WriteFresh(fd, zeros);
    } else {
        if (out->fileSize > UInt64(INT32_MAX)) return ioErr;
        std::vector<UInt8> image(std::size_t(out->fileSize));
        std::size_t got = 0;
        e = PreadAll(fd, image.data(), image.size(), 0, &got);
        if (e != noErr) return e;
        image.resize(got);
        std::vector<UInt8> rebuilt = Rebuild(image, *out);
        e = PwriteAll(fd, rebuilt.data(), rebuilt.size(), 0);
        if (e == noErr && ::ftruncate(fd, off_t(rebuilt.size())) != 0) e = HostErrorFromErrno(errno);
    }
    if (e != noErr) return e;
    e = ReadLayout(fd, out);
    if (e == noErr && !out->ResourceForkIsLast()) e = ioErr;
    return e;
}

OSErr StoreResourceForkLength(int fd, const Layout& layout, UInt32 length) {
    int rf = layout.IndexOf(kResourceForkID);
    if (rf < 0) return ioErr;
    // The entry's place in the stored table: find it again by id and offset,
    // as Parse may have dropped entries before it.
    UInt8 head[kHeaderSize];
    std::size_t got = 0;
    OSErr e = PreadAll(fd, head, kHeaderSize, 0, &got);
    if (e != noErr) return e;
    std::size_t count = LoadBE<UInt16>(head + 24);
    for (std::size_t i = 0; i < count && i < kMaxEntries; ++i) {
        UInt8 ent[kEntrySize];
        e = PreadAll(fd, ent, kEntrySize, off_t(kHeaderSize + i * kEntrySize), &got);
        if (e != noErr) return e;
        if (got == kEntrySize && LoadBE<UInt32>(ent) == kResourceForkID &&
            LoadBE<UInt32>(ent + 4) == layout.entries[std::size_t(rf)].offset) {
            UInt8 len[4];
            StoreBE<UInt32>(len, length);
            return PwriteAll(fd, len, 4, off_t(kHeaderSize + i * kEntrySize + 8));
        }
    }
    return ioErr;
}

OSErr ReadFInfoOfFile(const std::string& path, UInt8 out[kFInfoSize]) {
    std::memset(out, 0, kFInfoSize);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? OSErr(noErr) : HostErrorFromErrno(errno);
    Layout layout;
    OSErr e = ReadLayout(fd, &layout);
    if (e == noErr) {
        int fi = layout.IndexOf(kFinderInfoID);
        if (fi >= 0) {
            const Entry& ent = layout.entries[std::size_t(fi)];
            std::size_t got = 0;
            e = PreadAll(fd, out, std::min<std::size_t>(ent.length, kFInfoSize), off_t(ent.offset), &got);
        }
    } else if (e == eofErr) {
        e = noErr;  // not a sidecar: no Finder information
    }
    ::close(fd);
    return e;
}

void ReadFinderInfoOfFile(const std::string& path, UInt8 out[kFInfoSize]) {
    if (ReadFInfoOfFile(path, out) != noErr) std::memset(out, 0, kFInfoSize);
}

OSErr WriteFInfoOfFile(const std::string& path, const UInt8 in[kFInfoSize]) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return HostErrorFromErrno(errno);
    Layout layout;
    OSErr e = ReadLayout(fd, &layout);
    int fi = e == noErr ? layout.IndexOf(kFinderInfoID) : -1;
    if (e == noErr || e == eofErr) {
        if (fi < 0 || layout.entries[std::size_t(fi)].length < kFInfoSize) {
            e = PrepareForResourceFork(fd, &layout);
            fi = e == noErr ? layout.IndexOf(kFinderInfoID) : -1;
        } else {
            e = noErr;
        }
    }
    if (e == noErr && fi >= 0) e = PwriteAll(fd, in, kFInfoSize, off_t(layout.entries[std::size_t(fi)].offset));
    if (::close(fd) != 0 && e == noErr) e = HostErrorFromErrno(errno);
    return e;
}

OSErr CreateFile(const std::string& path, const UInt8 fInfo[kFInfoSize]) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return HostErrorFromErrno(errno);
    UInt8 fi[kFinderInfoSize] = {};
    std::memcpy(fi, fInfo, kFInfoSize);
    OSErr e = WriteFresh(fd, fi);
    if (::close(fd) != 0 && e == noErr) e = HostErrorFromErrno(errno);
    return e;
}

UInt64 ResourceForkLengthOfFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Layout layout;
    UInt64 len = 0;
    if (ReadLayout(fd, &layout) == noErr) {
        int rf = layout.IndexOf(kResourceForkID);
        if (rf >= 0) len = layout.entries[std::size_t(rf)].length;
    }
    ::close(fd);
    return len;
}

}  // namespace vesko::files::appledouble
