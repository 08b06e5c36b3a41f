// The message header and reply records: 16 bytes, big-endian, as filled.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "library/cluster/MessageRecords.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the record as it lies in memory, so a test can compare byte order and padding, which
// reading the fields would hide.
template <typename T>
Bytes BytesOf(const T& record) {
    const auto* b = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(b, b + sizeof record);
}

TEST(VeskoMessageStruct, SixteenBigEndianBytesWithItsOwnSize) {
    VeskoMessageStruct m;
    // Garbage first, so a byte the fill leaves alone shows up as 0xEE.
    std::memset(static_cast<void*>(&m), 0xEE, sizeof m);
    // The leading 16 is not passed in; the fill writes the record's size itself. The -2 becomes FF
    // FF FF FE.
    FillVeskoMessageStruct(&m, -2, FourCC("Job "), 0x89ABCDEF);
    EXPECT_EQ(BytesOf(m), (Bytes{0, 0, 0, 16, 0xFF, 0xFF, 0xFF, 0xFE, 'J', 'o', 'b', ' ', 0x89, 0xAB, 0xCD, 0xEF}));
    FillVeskoMessageStruct(&m, 0, 0, 0);
    EXPECT_EQ(BytesOf(m), (Bytes{0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Passes if the call returns without touching the null record.
    FillVeskoMessageStruct(nullptr, 1, 2, 3);
}

TEST(VeskoReplyStruct, SixteenBigEndianBytesAsPassed) {
    VeskoReplyStruct r;
    std::memset(static_cast<void*>(&r), 0xEE, sizeof r);
    // The second value takes two bytes, so -50 is stored as FF CE, while -1 fills four bytes.
    FillVeskoReplyStruct(&r, 0x0102, -50, 0x03040506, -1, INT32_MIN);
    EXPECT_EQ(BytesOf(r), (Bytes{1, 2, 0xFF, 0xCE, 3, 4, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}));
    FillVeskoReplyStruct(&r, 0, 0, 0, 0, 0);
    EXPECT_EQ(BytesOf(r), Bytes(16, 0));
    FillVeskoReplyStruct(nullptr, 1, 2, 3, 4, 5);
}

}  // namespace
