// Replacing a resource fork through a new sidecar. See ForkReplace.h.
#include "platform/files/ForkReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/FilesInternal.h"

namespace vesko::files {
namespace {

using namespace detail;

// The largest sidecar that is read back to be rewritten.
constexpr off_t kMaxSidecar = off_t(64) << 20;

mode_t CurrentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// The host calls, gathered here.
OSErr ReadWhole(const std::string& path, std::vector<UInt8>* out, bool* exists) {
    *exists = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? OSErr(noErr) : HostErrorFromErrno(errno);
    *exists = true;
    struct stat st;
    OSErr e = noErr;
    if (::fstat(fd, &st) != 0) e = HostErrorFromErrno(errno);
    else if (st.st_size > kMaxSidecar) e = ioErr;
    if (e == noErr) {
        out->assign(std::size_t(st.st_size), 0);
        std::size_t done = 0;
        while (done < out->size()) {
            ssize_t r = ::pread(fd, out->data() + done, out->size() - done, off_t(done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                e = HostErrorFromErrno(errno);
                break;
            }
            if (r == 0) break;
            done += std::size_t(r);
        }
        out->resize(done);
    }
    ::close(fd);
    return e;
}

// Writes the bytes into a new file of a unique name in `dir` (which names
// no file's sidecar), flushed; gives its path.
OSErr WriteBeside(const std::string& dir, const std::vector<UInt8>& bytes, std::string* scratchPath) {
    std::string pattern = JoinPath(dir, ".vesko-fork-XXXXXX");
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return HostErrorFromErrno(errno);
    const std::string scratch = pattern;
    *scratchPath = scratch;
    ::fchmod(fd, 0666 & ~CurrentUmask());
    OSErr e = Enter(Op::Write);
    std::size_t done = 0;
    while (e == noErr && done < bytes.size()) {
        ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) e = HostErrorFromErrno(errno);
        else done += std::size_t(r);
    }
    if (e == noErr) AddBytes(Op::Write, (long long)done);
    if (e == noErr) e = Enter(Op::Flush);
    if (e == noErr && ::fsync(fd) != 0) e = HostErrorFromErrno(errno);
    if (::close(fd) != 0 && e == noErr) e = HostErrorFromErrno(errno);
    if (e != noErr) ::unlink(scratch.c_str());
    return e;
}

OSErr RenameOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return noErr;
    OSErr e = HostErrorFromErrno(errno);
    ::unlink(from.c_str());
    return e;
}

OSErr CheckWritableFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return HostErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return notAFileErr;
    if (FileHasOpenFork(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino))) return fBsyErr;
    if (::access(path.c_str(), W_OK) != 0) return HostErrorFromErrno(errno);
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
        e = WriteBeside(loc.dir, image, &scratch);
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
