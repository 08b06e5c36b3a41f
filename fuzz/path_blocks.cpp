// The packed path blocks of the SQLite index (PathBlocks.h), which are read
// from the file and so trusted in nothing.
//
//  - Any bytes as a stored block: reading never goes past the block's end
//    (the bytes sit in a heap copy of exactly their size, so the address
//    sanitizer sees a byte more), a damaged block is reported as damaged,
//    and what a reader finds does not depend on which slots it asks for.
//    What it finds, encoded again, reads back the same.
//  - The input's lines as a sorted list of paths, given rising slots picked
//    by the input: encoded and read back exactly, every slot asked for or
//    only some; cut short anywhere, the block gives only entries it holds
//    whole, and is damaged where an entry is cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/indexstore/sqlite/PathBlocks.h"

namespace {

namespace sq = vesko::indexstore::sqlite;
using Entries = std::map<uint8_t, std::string>;

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "path blocks: %s\n", what);
    __builtin_trap();
}

// The block's entries for the slots asked for (rising), read from a copy
// of exactly its bytes; `damaged` tells whether the reader found damage.
Entries Read(std::string_view block, const std::vector<uint8_t>& slots, bool& damaged) {
    auto copy = std::make_unique<unsigned char[]>(block.size());
    std::copy(block.begin(), block.end(), copy.get());
    sq::PathBlockReader reader(copy.get(), block.size());
    Entries found;
    for (uint8_t slot : slots) {
        if (reader.Seek(slot)) found[slot] = reader.path();
        if (reader.damaged()) Require(!reader.Seek(slot), "a damaged block still gives entries");
    }
    damaged = reader.damaged();
    return found;
}

std::vector<uint8_t> EverySlot() {
    std::vector<uint8_t> slots;
    for (int s = 0; s < sq::kBlockSlots; ++s) slots.push_back(uint8_t(s));
    return slots;
}

std::string Encode(const Entries& entries) {
    sq::PathBlock block;
    for (const auto& [slot, path] : entries) block.entries.emplace_back(slot, path);
    return block.Encode();
}

// Slots picked by the input's bits: a rising subset of the 64.
std::vector<uint8_t> SomeSlots(uint64_t bits) {
    std::vector<uint8_t> slots;
    for (int s = 0; s < sq::kBlockSlots; ++s)
        if (bits >> s & 1) slots.push_back(uint8_t(s));
    return slots;
}

uint64_t Bits(std::string_view data) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    return h;
}

void DecodeAnyBytes(std::string_view data) {
    bool damaged = false;
    Entries all = Read(data, EverySlot(), damaged);
    // A reader asked for fewer slots finds the same for those slots (it may
    // stop before damage that lies beyond them).
    bool someDamaged = false;
    std::vector<uint8_t> some = SomeSlots(Bits(data));
    Entries part = Read(data, some, someDamaged);
    for (uint8_t s : some) {
        auto a = all.find(s), p = part.find(s);
        Require((a == all.end()) == (p == part.end()), "a slot is found or not by which slots are asked for");
        if (a != all.end()) Require(a->second == p->second, "a slot's path depends on which slots are asked for");
    }
    Require(!someDamaged || damaged, "damage is found by asking for fewer slots only");
    // What was found reads back the same, undamaged.
    bool again = false;
    Require(Read(Encode(all), EverySlot(), again) == all && !again, "found entries do not read back");
}

void RoundTrip(std::string_view data) {
    std::vector<std::string> paths;
    for (std::size_t at = 0; at <= data.size() && paths.size() < std::size_t(sq::kBlockSlots);) {
        std::size_t end = std::min(data.find('\n', at), data.size());
        paths.emplace_back(data.substr(at, end - at));
        at = end + 1;
    }
    std::sort(paths.begin(), paths.end());
    uint64_t bits = Bits(data);
    // Rising slots: as many as there are paths, spread by the input's bits.
    std::vector<uint8_t> slots;
    int free = int(sq::kBlockSlots) - int(paths.size());
    for (int s = 0, i = 0; i < int(paths.size()); ++s) {
        if (free > 0 && (bits >> (s % 64) & 1)) {
            --free;
            continue;
        }
        slots.push_back(uint8_t(s));
        ++i;
    }
    Entries entries;
    for (std::size_t i = 0; i < paths.size(); ++i) entries[slots[i]] = paths[i];
    std::string block = Encode(entries);
    bool damaged = false;
    Require(Read(block, EverySlot(), damaged) == entries && !damaged, "a block does not read back exactly");
    Entries some = Read(block, SomeSlots(~bits), damaged);
    Require(!damaged, "a whole block is damaged when some slots are asked for");
    for (const auto& [slot, path] : some) Require(entries.at(slot) == path, "a slot asked for alone reads otherwise");
    for (uint8_t s : SomeSlots(~bits))
        Require(some.contains(s) == entries.contains(s), "a slot asked for alone is found or missed wrongly");
    // Cut short: only whole entries, each as it was; damage when an entry
    // is cut (a cut between entries is a shorter block).
    std::size_t cut = block.empty() ? 0 : std::size_t(bits % block.size());
    Entries first = Read(std::string_view(block).substr(0, cut), EverySlot(), damaged);
    for (const auto& [slot, path] : first) Require(entries.at(slot) == path, "a cut block gives another path");
    Require(damaged || Encode(first) == block.substr(0, cut), "a block cut inside an entry is not damaged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DecodeAnyBytes(bytes);
    RoundTrip(bytes);
    return 0;
}
