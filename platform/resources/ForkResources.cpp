// One resource from a resource fork. See ForkResources.h.
#include "platform/resources/ForkResources.h"

#include "platform/resources/Resources.h"

namespace vesko::resources {

namespace {

// 24-bit data offsets and a map: no sound fork is much larger.
constexpr SInt32 kMaxFork = 32 << 20;

}  // namespace

OSErr ReadResourceFromFork(const FSSpec* file, ResType type, SInt16 id, std::vector<UInt8>* out) {
    if (file == nullptr || out == nullptr) return paramErr;
    out->clear();
    SInt16 ref = 0;
    OSErr e = FSpOpenRF(file, fsRdPerm, &ref);
    if (e != noErr) return e;
    SInt32 eof = 0;
    std::vector<UInt8> fork;
    e = GetEOF(ref, &eof);
    if (e == noErr && eof > kMaxFork) e = mapReadErr;
    if (e == noErr) {
        fork.resize(std::size_t(eof));
        SInt32 count = eof;
        e = SetFPos(ref, fsFromStart, 0);
        if (e == noErr && count > 0) e = FSRead(ref, &count, fork.data());
        if (e == eofErr) e = noErr;  // a fork that shrank meanwhile: what was read
        fork.resize(std::size_t(count));
    }
    OSErr closed = FSClose(ref);
    if (e == noErr) e = closed;
    if (e != noErr) return e;
    std::size_t offset = 0, size = 0;
    bool damaged = false;
    if (!FindResourceData(fork.data(), fork.size(), type, id, &offset, &size, &damaged))
        return damaged && !fork.empty() ? OSErr(mapReadErr) : OSErr(resNotFound);
    out->assign(fork.begin() + std::ptrdiff_t(offset), fork.begin() + std::ptrdiff_t(offset + size));
    return noErr;
}

}  // namespace vesko::resources
