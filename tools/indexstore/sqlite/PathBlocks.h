// The packed paths of the embedded index: the paths of 64 documents with
// neighbouring ids kept in one block (block = id >> 6, slot = id & 63), so
// that a word query reads one row for many documents found instead of a
// page of the file for each. Documents of one folder get neighbouring ids,
// so each path is kept as the part that it does not share with the one
// before it.
//
// A block is a run of entries in rising slot order, each
//
//   slot (one byte, 0 to 63), shared (varint), length (varint), bytes
//
// the path being the first `shared` bytes of the entry before it followed
// by `length` bytes. Varints are little-endian groups of 7 bits, the high
// bit set on all but the last; a varint has at most 10 groups.
//
// Blocks are read from the file, so a reader trusts nothing in them: a
// block that breaks this form is reported as damaged, and no byte past its
// end is ever read. The standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesko::indexstore::sqlite {

inline constexpr int kBlockShift = 6;
inline constexpr int64_t kBlockSlots = int64_t(1) << kBlockShift;

// The block that keeps the path of document `id`, and its slot there.
inline int64_t BlockOf(int64_t id) { return id >> kBlockShift; }
inline uint8_t SlotOf(int64_t id) { return uint8_t(id & (kBlockSlots - 1)); }

// A block being made or changed: its entries by rising slot.
struct PathBlock {
    std::vector<std::pair<uint8_t, std::string>> entries;

    // The stored form of the entries (which must be in rising slot order,
    // each slot below kBlockSlots).
    std::string Encode() const;
};

// Reads the entries of a stored block one after the other, checking the
// bytes as it reads them. The bytes must outlive the reader.
class PathBlockReader {
public:
    PathBlockReader(const unsigned char* data, std::size_t size) : p_(data), end_(data + size) {}

    // Moves to the entry of `slot`, which must not be below the last one
    // asked for; false when the block has none, or is damaged (`damaged`).
    bool Seek(uint8_t slot);
    // The path of the entry moved to.
    const std::string& path() const { return path_; }
    bool damaged() const { return damaged_; }

private:
    bool Varint(uint64_t& v);
    bool Next();

    const unsigned char* p_;
    const unsigned char* end_;
    std::string path_;
    uint8_t slot_ = 0;
    bool hasEntry_ = false;
    bool damaged_ = false;
};

}  // namespace vesko::indexstore::sqlite
