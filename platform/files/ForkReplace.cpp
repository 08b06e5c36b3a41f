// Replacing a resource fork through a new sidecar. See ForkReplace.h.
#include "platform/files/ForkReplace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"

namespace vesko::files {
namespace {

using namespace detail;

// The largest sidecar that is read back to be rewritten.
constexpr std::size_t kMaxSidecar = std::size_t(64) << 20;

// The sidecar's bytes; none when there is no sidecar.
OSErr ReadWhole(const std::string& path, std::vector<UInt8>* out, bool* exists) {
    *exists = false;
    std::string bytes;
    int err = host::ReadSmallFile(path.c_str(), kMaxSidecar, &bytes);
    if (err == ENOENT) return noErr;
    if (err == EFBIG) return ioErr;
    if (err != 0) return HostErrorFromErrno(err);
    *exists = true;
    out->assign(bytes.begin(), bytes.end());
    return noErr;
}

// Writes the bytes into a new file of a name that cannot be guessed beside
// `path` (one that reads as no file's sidecar), flushed; gives its path.
OSErr WriteBeside(const std::string& path, const std::vector<UInt8>& bytes, std::string* scratch) {
    host::Descriptor fd(host::CreateBeside(path, 0666, scratch));
    if (fd.get() < 0) return HostErrorFromErrno(errno);
    OSErr e = Enter(Op::Write);
    std::size_t done = 0;
    if (e == noErr) {
        if (int err = host::PwriteAll(fd.get(), bytes.data(), bytes.size(), 0, &done)) e = HostErrorFromErrno(err);
        AddBytes(Op::Write, (long long)done);
    }
    if (e == noErr) e = Enter(Op::Flush);
    if (e == noErr && host::Fsync(fd.get()) != 0) e = HostErrorFromErrno(errno);
    if (host::Close(fd.release()) != 0 && e == noErr) e = HostErrorFromErrno(errno);
    if (e != noErr) host::Unlink(scratch->c_str());
    return e;
}

OSErr RenameOver(const std::string& from, const std::string& to) {
    if (host::Rename(from.c_str(), to.c_str()) == 0) return noErr;
    OSErr e = HostErrorFromErrno(errno);
    host::Unlink(from.c_str());
    return e;
}

OSErr CheckWritableFile(const std::string& path) {
    struct stat st;
    if (host::Stat(path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return notAFileErr;
    if (FileHasOpenFork(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino))) return fBsyErr;
    if (host::Access(path.c_str(), W_OK) != 0) return HostErrorFromErrno(errno);
    return noErr;
}

}  // namespace

OSErr ReplaceResourceFork(const FSSpec* spec, const UInt8* bytes, std::size_t length) {
    if (spec == nullptr || (bytes == nullptr && length > 0)) return paramErr;
    if (length > std::size_t(INT32_MAX)) return dskFulErr;
    try {
        Location loc;
        OSErr e = Locate(spec, &loc);
        if (e != noErr) return e;
        e = CheckWritableFile(loc.path);
        if (e != noErr) return e;
        const std::string sidecar = SidecarPath(loc.path);
        std::vector<UInt8> old;
        bool exists = false;
        e = ReadWhole(sidecar, &old, &exists);
        if (e != noErr) return e;

        std::vector<UInt8> image;
        appledouble::Layout layout;
        if (exists && appledouble::Parse(old.data(), old.size(), old.size(), &layout)) {
            // Keep every other entry; the fork goes last, empty, and is filled.
            int rf = layout.IndexOf(appledouble::kResourceForkID);
            if (rf >= 0) layout.entries[std::size_t(rf)].length = 0;
            image = appledouble::Rebuild(old, layout);
            std::size_t count = LoadBE<UInt16>(image.data() + 24);
            UInt8* last = image.data() + appledouble::kHeaderSize + (count - 1) * appledouble::kEntrySize;
            StoreBE<UInt32>(last + 4, UInt32(image.size()));
            StoreBE<UInt32>(last + 8, UInt32(length));
            image.insert(image.end(), bytes, bytes + length);
        } else {
            const UInt8 zeros[appledouble::kFinderInfoSize] = {};
            image = appledouble::Build(zeros, bytes, length);
        }
        std::string scratch;
        e = WriteBeside(sidecar, image, &scratch);
        if (e != noErr) return e;
        e = RenameOver(scratch, sidecar);
        // The folder keeps the new sidecar through a power cut.
        if (e == noErr) e = FSFlushFolder(loc.vRefNum, loc.parID);
        return e;
    } catch (...) {
        return mFulErr;
    }
}

}  // namespace vesko::files
