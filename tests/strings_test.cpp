// String and handle primitives.
#include <gtest/gtest.h>

#include <string>

#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

namespace {

// The first byte is the length and the text follows, so no zero byte is needed to end it.
std::string P(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// The text must be at most 255 bytes: the length is narrowed to one byte, while the copy still
// takes the full size. No zero byte is added.
void SetP(unsigned char* s, const std::string& t) {
    s[0] = static_cast<unsigned char>(t.size());
    std::memcpy(s + 1, t.data(), t.size());
}

TEST(ConCat, JoinsCopiesAndAppendsInPlace) {
    struct Case {
        std::string a, b, joined;
    } cases[] = {{"", "", ""}, {"ab", "cd", "abcd"}, {"", "xyz", "xyz"}, {"abc", "", "abc"}};
    for (const auto& c : cases) {
        Str255 s1{}, s2{}, out{};
        SetP(s1, c.a);
        SetP(s2, c.b);
        ConCat(s1, s2, out);
        EXPECT_EQ(P(out), c.joined);
        // With the output on top of the first string, its old length must be used to place the
        // second before being replaced.
        ConCat(s1, s2, s1);  // appending: inS1 is outS
        EXPECT_EQ(P(s1), c.joined);
    }
}

TEST(ConCat, NeverWritesPast255Bytes) {
    unsigned char buf[300];
    std::memset(buf, 0xEE, sizeof buf);
    Str255 s2{};
    SetP(buf, std::string(200, 'a'));
    SetP(s2, std::string(100, 'b'));
    // 200 + 100 is cut to 255, so 55 of the "b" bytes are kept and the last lands at index 255.
    // Index 256 is the first byte beyond the string.
    ConCat(buf, s2, buf);
    EXPECT_EQ(buf[0], 255);
    EXPECT_EQ(buf[255], 'b');
    EXPECT_EQ(buf[256], 0xEE);
}

TEST(StringConversion, PascalAndCRoundTrip) {
    Str255 p{};
    char c[300];
    SetP(p, "");
    EXPECT_EQ(ptocstr(p, c), c);
    EXPECT_EQ(c[0], 0);
    char abc[] = "abc";
    ctopstr(abc, p);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(P(p), "abc");
    std::string longText(300, 'x');
    unsigned char guard[260];
    std::memset(guard, 0xEE, sizeof guard);
    ctopstr(longText.data(), guard);
    EXPECT_EQ(guard[0], 255);
    EXPECT_EQ(guard[256], 0xEE);
}

TEST(NewZeroedHandle, ClearsWholeWordsOnly) {
    Handle h = NewZeroedHandle(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 0);
    DisposeHandle(h);
    h = NewZeroedHandle(70);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 70);
    // 70 bytes hold 17 whole words of four, which is 68 bytes; the last two are not promised to be
    // zero.
    for (int i = 0; i < 68; ++i) EXPECT_EQ((*h)[i], 0) << i;
    DisposeHandle(h);
}

TEST(WordOperations, XorChecksumAndBitCount) {
    SInt32 out[2] = {0x12345678, -1};
    SInt32 in[2] = {0x0F0F0F0F, 0x1};
    SInt32 copy[2] = {out[0], out[1]};
    EXPECT_EQ(memxorlong(out, in, 0), out);
    EXPECT_EQ(out[0], copy[0]);
    memxorlong(out, in, 2);
    EXPECT_EQ(out[0], 0x12345678 ^ 0x0F0F0F0F);
    // Applying the same words twice restores the original. Counts of 0 and below leave it
    // unchanged.
    memxorlong(out, in, 2);
    EXPECT_EQ(out[0], copy[0]);
    EXPECT_EQ(out[1], copy[1]);
    memxorlong(out, in, -3);
    EXPECT_EQ(out[0], copy[0]);

    unsigned char block[8] = {0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04};
    // Only whole words count: 3 bytes give none, 7 give one, read with its first byte highest, and
    // the two equal words in 8 cancel out.
    EXPECT_EQ(checksumlong(block, 3), 0);
    EXPECT_EQ(checksumlong(block, 7), 0x01020304);
    EXPECT_EQ(checksumlong(block, 8), 0);
    EXPECT_EQ(checksumlong(block, -8), 0);

    // Negative values are counted by their bit pattern, so the sign bit alone gives 1 and -1 gives
    // 32.
    struct {
        SInt32 n, bits;
    } counts[] = {{0, 0}, {-1, 32}, {SInt32(0x80000000u), 1}, {0x0000FFFF, 16}, {0x12345678, 13}};
    for (auto c : counts) EXPECT_EQ(GetBitCount(c.n), c.bits) << c.n;
}

}  // namespace
