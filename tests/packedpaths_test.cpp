// The packed paths of the embedded index on their own: blocks made and read
// back, their stored form, and damaged blocks reported as damage without a
// byte read past their end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/GuardedBuffer.h"
#include "tools/indexstore/sqlite/PathBlocks.h"

namespace {

using vesko::indexstore::sqlite::PathBlock;
using vesko::indexstore::sqlite::PathBlockReader;

struct Read {
    std::vector<std::pair<uint8_t, std::string>> entries;
    bool damaged = false;
};

// Every entry of the stored block, read from a buffer that ends where the
// block does.
Read ReadAll(const std::string& stored) {
    vesko::test::GuardedBuffer buffer(stored.data(), stored.size());
    PathBlockReader reader(reinterpret_cast<const unsigned char*>(buffer.data()), stored.size());
    Read out;
    for (int slot = 0; slot < vesko::indexstore::sqlite::kBlockSlots; ++slot)
        if (reader.Seek(uint8_t(slot))) out.entries.emplace_back(uint8_t(slot), reader.path());
    out.damaged = reader.damaged();
    return out;
}

TEST(PackedPaths, BlocksReadBackAsMade) {
    PathBlock block;
    block.entries = {{0, "/jobs/render/a.job"},
                     {1, "/jobs/render/b.job"},
                     {5, ""},
                     {6, "/jobs/render/b.job.old"},
                     {40, "/other/" + std::string(300, 'x')},  // lengths of two varint groups
                     {63, "/"}};
    Read read = ReadAll(block.Encode());
    EXPECT_FALSE(read.damaged);
    EXPECT_EQ(read.entries, block.entries);

    // A slot that the block lacks is not found, and is no damage.
    const std::string stored = block.Encode();
    PathBlockReader reader(reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
    EXPECT_FALSE(reader.Seek(2));
    EXPECT_TRUE(reader.Seek(6));
    EXPECT_EQ(reader.path(), "/jobs/render/b.job.old");
    EXPECT_FALSE(reader.Seek(62));
    EXPECT_FALSE(reader.damaged());

    EXPECT_EQ(ReadAll("").entries.size(), 0u);
    EXPECT_FALSE(ReadAll("").damaged);
}

// The stored form is the file's: each path after the first keeps only what
// it does not share with the one before.
TEST(PackedPaths, TheStoredFormSharesBeginnings) {
    PathBlock block;
    block.entries = {{3, "/a/b"}, {9, "/a/c"}};
    EXPECT_EQ(block.Encode(), std::string("\x03\x00\x04/a/b\x09\x03\x01"
                                          "c",
                                          11));
}

TEST(PackedPaths, DamagedBlocksAreDamage) {
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"a slot past the block", std::string("\x40\x00\x01x", 4)},
        {"slots not rising", std::string("\x02\x00\x01x\x02\x00\x01y", 8)},
        {"slots falling", std::string("\x02\x00\x01x\x01\x00\x01y", 8)},
        {"more shared than the path before", std::string("\x00\x00\x01x\x01\x02\x01y", 8)},
        {"a first entry that shares", std::string("\x00\x01\x01x", 4)},
        {"a length past the end", std::string("\x00\x00\x05xy", 5)},
        {"a varint that never ends", std::string("\x00") + std::string(11, '\x80') + "\x01"},
        {"a varint cut short", std::string("\x00\x80", 2)},
        {"a slot and nothing more", std::string("\x00", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ReadAll(c.stored).damaged);
    }
}

// A block cut anywhere reads as the entries before the cut, and as damaged
// unless it was cut between two entries.
TEST(PackedPaths, ABlockCutShortIsDamagedUnlessCutBetweenEntries) {
    PathBlock block;
    block.entries = {{0, "/jobs/a"}, {1, "/jobs/b"}, {2, "/x/" + std::string(200, 'y')}};
    const std::string stored = block.Encode();
    std::vector<std::size_t> ends;
    for (std::size_t n = 1; n <= block.entries.size(); ++n) {
        PathBlock first;
        first.entries.assign(block.entries.begin(), block.entries.begin() + long(n));
        ends.push_back(first.Encode().size());
    }
    for (std::size_t cut = 0; cut < stored.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Read read = ReadAll(stored.substr(0, cut));
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        EXPECT_EQ(read.damaged, cut != 0 && (whole == 0 || ends[whole - 1] != cut));
        ASSERT_LE(read.entries.size(), block.entries.size());
        EXPECT_EQ(read.entries.size(), whole);
        for (std::size_t i = 0; i < read.entries.size(); ++i) EXPECT_EQ(read.entries[i], block.entries[i]);
    }
}

}  // namespace
