// Encoding and reading the blocks of packed paths. See PathBlocks.h.
#include "tools/indexstore/sqlite/PathBlocks.h"

namespace vesko::indexstore::sqlite {
namespace {

// Writes the low 7 bits first: 300 becomes the bytes 0xAC 0x02, and 0 still takes one byte.
void PutVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += char(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out += char(uint8_t(v));
}

}  // namespace

std::string PathBlock::Encode() const {
    std::string out;
    const std::string* previous = nullptr;
    for (const auto& [slot, path] : entries) {
        std::size_t shared = 0;
        // The first entry has no predecessor, so its whole path is stored. After "src/a.cpp",
        // "src/b.cpp" is stored as shared 4, length 5 and "b.cpp".
        if (previous)
            while (shared < path.size() && shared < previous->size() && path[shared] == (*previous)[shared]) ++shared;
        out += char(slot);
        PutVarint(out, shared);
        PutVarint(out, path.size() - shared);
        out.append(path, shared, std::string::npos);
        previous = &path;
    }
    return out;
}

// When the slot is absent, the reader stops on the next higher entry, which a later Seek can still
// return.
bool PathBlockReader::Seek(uint8_t slot) {
    while (!hasEntry_ || slot_ < slot)
        if (!Next()) return false;
    return slot_ == slot;
}

bool PathBlockReader::Varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p_ == end_) return false;
        uint8_t b = *p_++;
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

bool PathBlockReader::Next() {
    if (p_ == end_) return false;
    uint8_t slot = *p_++;
    uint64_t shared = 0, length = 0;
    // path_ still holds the previous entry's path here, so the first entry can only have shared 0.
    // The length is compared after both varints have moved p_, against the bytes really left.
    if (slot >= kBlockSlots || (hasEntry_ && slot <= slot_) || !Varint(shared) || !Varint(length) ||
        shared > path_.size() || length > uint64_t(end_ - p_)) {
        damaged_ = true;
        // Leaves nothing to read, so each later Next fails at once.
        p_ = end_;
        return false;
    }
    path_.resize(std::size_t(shared));
    path_.append(reinterpret_cast<const char*>(p_), std::size_t(length));
    p_ += length;
    slot_ = slot;
    hasEntry_ = true;
    return true;
}

}  // namespace vesko::indexstore::sqlite
