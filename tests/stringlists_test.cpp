// String lists in buffers and handles, and the raw URL list: the layouts the
// operations leave, their limits, lists cut at every byte, and memory faults.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library/util/RawURLList.h"
#include "library/util/StringLists.h"
#include "platform/memory/Memory.h"
#include "tests/support/GuardedBuffer.h"
#include "tests/support/TestSupport.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

using vesko::test::GuardedBuffer;

using List = vesko::test::OwnedHandle;

// Takes the length from the handle, so the inner and closing zero bytes take part in each
// comparison. The handle must not be null, because it is dereferenced at once.
std::string BytesOf(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

// Builds a handle of exactly the given bytes, with no zero byte added, so a test can make a list
// that is cut short or unclosed. Empty input gives a handle of size 0 and skips the copy.
List ListOf(const std::string& bytes) {
    Handle h = NewHandle(Size(bytes.size()));
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return List(h);
}

using namespace std::string_literals;

TEST(StringList, NewListsAndAppendsLayTheBytesOut) {
    List abc(NewStringListHandle("abc"));
    EXPECT_EQ(BytesOf(abc.get()), "abc\0\0"s);
    List empty(NewStringListHandle(nullptr));
    // A null string still gives a list, of four zero bytes; the "abc" list above takes only its 3
    // letters, their zero byte and the closing one.
    EXPECT_EQ(BytesOf(empty.get()), "\0\0\0\0"s);

    List l(NewStringListHandle("ab"));
    EXPECT_EQ(BytesOf(l.get()), "ab\0\0"s);
    EXPECT_EQ(AddStringToListHandle(l.get(), "cd"), 1);
    // The new string starts on the old closing zero byte at offset 3, and a new closing one
    // follows it, so the handle grows from 4 bytes to 7.
    EXPECT_EQ(BytesOf(l.get()), "ab\0cd\0\0"s);
    EXPECT_EQ(AddStringToListHandle(l.get(), "e"), 1);
    EXPECT_EQ(BytesOf(l.get()), "ab\0cd\0e\0\0"s);
    EXPECT_EQ(StringListCount(*l.get(), GetHandleSize(l.get())), 3);
}

TEST(StringList, AppendingAnEmptyStringCountsNothing) {
    List l(NewStringListHandle("ab"));
    // The result is 1, as for a real append, yet the count stays 1. The next string then lands at
    // position 1, which shows that no empty string was left between the two.
    EXPECT_EQ(AddStringToListHandle(l.get(), ""), 1);
    EXPECT_EQ(StringListCount(*l.get(), GetHandleSize(l.get())), 1);
    EXPECT_EQ(AddStringToListHandle(l.get(), "cd"), 1);
    EXPECT_EQ(SearchStringListHandle(l.get(), "cd"), 1);
}

TEST(StringList, AppendIntoRoomZeroesEverythingAfterIt) {
    // The list ends at offset 3. "c" and its zero byte take offsets 3 and 4, the old bytes at 5 to
    // 7 become zero, and the size stays 8, since the append fits without growing.
    List l = ListOf("ab\0\0xyzw"s);
    EXPECT_EQ(AddStringToListHandle(l.get(), "c"), 1);
    EXPECT_EQ(BytesOf(l.get()), "ab\0c\0\0\0\0"s);
}

TEST(StringList, SearchIsExactAndTheFirstDuplicateWins) {
    const std::string bytes = "alpha\0Beta\0beta\0alpha\0\0"s;
    // "alpha" stands at positions 0 and 3, and 0 is expected. "alph" and "alphas" show that a
    // match needs equal length, and the empty string is not found although the list closes with
    // one.
    struct Case {
        const char* wanted;
        SInt32 position;
    } cases[] = {{"alpha", 0}, {"Beta", 1}, {"beta", 2}, {"BETA", -1}, {"alph", -1}, {"alphas", -1}, {"", -1}};
    List l = ListOf(bytes);
    for (const auto& c : cases) {
        EXPECT_EQ(SearchStringList(bytes.data(), SInt32(bytes.size()), c.wanted), c.position) << c.wanted;
        EXPECT_EQ(SearchStringListHandle(l.get(), c.wanted), c.position) << c.wanted;
    }
    EXPECT_EQ(SearchStringList(nullptr, 4, "a"), -1);
    EXPECT_EQ(SearchStringList(bytes.data(), SInt32(bytes.size()), nullptr), -1);
    EXPECT_EQ(SearchStringListHandle(nullptr, "a"), -1);
    EXPECT_EQ(SearchStringListHandle(l.get(), nullptr), -1);
}

TEST(StringList, IndexWrapsAroundTheStrings) {
    List l = ListOf("one\0two\0three\0\0"s);
    // The index is taken modulo the count of strings: 7 % 3 is 1, "two". 0xFFFFFFFF is divisible
    // by 3 and gives "one"; this holds only if the index stays unsigned.
    struct Case {
        UInt32 index;
        const char* expected;
    } cases[] = {{0, "one"}, {1, "two"}, {2, "three"}, {3, "one"}, {7, "two"}, {0xFFFFFFFFu, "one"}};
    for (const auto& c : cases) {
        char out[16];
        // The filler shows both that the zero byte was really written and that the byte after it
        // was left alone.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(GetIndexedStringOnListHandle(l.get(), c.index, out), out);
        EXPECT_EQ(std::string(out, std::strlen(c.expected) + 1), std::string(c.expected) + '\0') << c.index;
        EXPECT_EQ(out[std::strlen(c.expected) + 1], 'x');  // nothing past the zero byte
    }
}

TEST(StringList, IndexIntoAListWithoutStringsGivesNull) {
    // The three inputs are only closing zeros, no bytes at all, and letters without a zero byte.
    // Each counts as no strings, so there is nothing to wrap around and the output buffer must
    // keep its contents.
    for (const std::string& bytes : {"\0\0\0\0"s, ""s, "abc"s}) {
        List l = ListOf(bytes);
        char out[4] = {'k', 'e', 'p', 't'};
        EXPECT_EQ(GetIndexedStringOnListHandle(l.get(), 5, out), nullptr);
        EXPECT_EQ(std::string(out, 4), "kept");
    }
    char out[4];
    EXPECT_EQ(GetIndexedStringOnListHandle(nullptr, 0, out), nullptr);
    List l = ListOf("a\0\0"s);
    EXPECT_EQ(GetIndexedStringOnListHandle(l.get(), 0, nullptr), nullptr);
}

TEST(StringList, TheBufferLengthEndsTheList) {
    // Right after a zero byte, no closing empty string: exactly those strings.
    const std::string two = "ab\0cd\0"s;
    EXPECT_EQ(StringListCount(two.data(), 6), 2);
    EXPECT_EQ(StringListCount(two.data(), 3), 1);
    EXPECT_EQ(StringListCount(two.data(), 0), 0);
    EXPECT_EQ(StringListCount(two.data(), -1), 0);
    EXPECT_EQ(StringListCount(nullptr, 6), 0);
    // A last string whose zero byte is not inside: no string, in every
    // operation, and an append goes over it.
    List l = ListOf("ab\0cd"s);
    EXPECT_EQ(StringListCount(*l.get(), 5), 1);
    EXPECT_EQ(SearchStringListHandle(l.get(), "cd"), -1);
    char out[8] = {};
    // Only "ab" counts as a string here, so index 1 wraps to 0 and the unfinished "cd" is not
    // handed out.
    EXPECT_EQ(GetIndexedStringOnListHandle(l.get(), 1, out), out);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(AddStringToListHandle(l.get(), "x"), 1);
    // The append starts at offset 3, over "cd", and needs three bytes there, so the handle grows
    // from 5 to 6.
    EXPECT_EQ(BytesOf(l.get()), "ab\0x\0\0"s);
}

TEST(StringList, AdvanceMovesPastZeroBytes) {
    // The function gets no length and steps over one zero byte per number. The empty string at
    // offset 3 therefore counts as a step, and "cde" at offset 4 is number 2.
    char list[] = "ab\0\0cde\0f";
    EXPECT_EQ(AdvanceToStringNumber(list, 0), list);
    EXPECT_EQ(AdvanceToStringNumber(list, -3), list);
    EXPECT_EQ(AdvanceToStringNumber(list, 1), list + 3);
    EXPECT_EQ(AdvanceToStringNumber(list, 2), list + 4);
    EXPECT_EQ(AdvanceToStringNumber(list, 3), list + 8);
    EXPECT_EQ(AdvanceToStringNumber(nullptr, 3), nullptr);
}

// Every prefix of a list, in a buffer and in a handle of exactly that size:
// the answers are those of the strings whose zero byte lies inside.
TEST(StringList, ListsCutAtEveryOffsetAreReadInsideTheBuffer) {
    const std::string full = "alpha\0be\0\0c\0"s;
    const std::vector<std::string> strings = {"alpha", "be"};
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        // The zero byte of "alpha" is at offset 5 and that of "be" at offset 8, so they count from
        // cuts of 6 and 9 bytes on. "c" lies behind the closing empty string and is not found even
        // in the full list.
        SInt32 whole = cut >= 9 ? 2 : cut >= 6 ? 1 : 0;
        GuardedBuffer buf(full.data(), cut);
        EXPECT_EQ(StringListCount(buf.data(), SInt32(cut)), whole) << cut;
        for (SInt32 i = 0; i < 2; ++i)
            EXPECT_EQ(SearchStringList(buf.data(), SInt32(cut), strings[i].c_str()), i < whole ? i : -1) << cut;
        EXPECT_EQ(SearchStringList(buf.data(), SInt32(cut), "c"), -1) << cut;

        List l = ListOf(full.substr(0, cut));
        char out[16] = {};
        EXPECT_EQ(GetIndexedStringOnListHandle(l.get(), 1, out) != nullptr, whole > 0) << cut;
        if (whole > 0) {
            // Index 1 wraps to "alpha" while only one string is whole, and reaches "be" once both
            // are.
            EXPECT_EQ(std::string(out), strings[1 % whole]) << cut;
        }
        EXPECT_EQ(SearchStringListHandle(l.get(), "be"), whole == 2 ? 1 : -1) << cut;
        ASSERT_EQ(AddStringToListHandle(l.get(), "z"), 1);
        EXPECT_EQ(StringListCount(*l.get(), GetHandleSize(l.get())), whole + 1) << cut;
        // The new string goes over any unfinished rest, so its position equals the number of whole
        // strings. A cut of 7 leaves "alpha", a zero byte and "b"; "z" replaces the "b" at
        // position 1.
        EXPECT_EQ(SearchStringListHandle(l.get(), "z"), whole) << cut;
    }
}

TEST(StringListFaults, AppendGivesZeroAndLeavesTheListAsItWas) {
    for (bool move : {false, true}) {
        long n = 0;
        long visited = vesko::test::ForEachAllocationFailure([&] {
            ++n;
            // The list must be built with no failure pending; only the append below is meant to
            // meet one.
            vesko::mem::FailAt(0);
            List l = ListOf("ab\0cd\0\0"s);
            vesko::mem::SetMoveOnResize(move);
            vesko::mem::FailAt(n);
            SInt32 r = AddStringToListHandle(l.get(), "efgh");
            vesko::mem::FailAt(0);
            // There are just two permitted outcomes: the whole new list with a nonzero result, or
            // the old bytes and old size with zero.
            EXPECT_EQ(BytesOf(l.get()), r ? "ab\0cd\0efgh\0\0"s : "ab\0cd\0\0"s);
        });
        // Without this the test would also pass if no failure had been tried.
        EXPECT_GT(visited, 0);
    }
}

TEST(StringListFaults, NewListIsEmptyWhenTheAppendFailsAndNullWhenNothingCanBeMade) {
    long n = 0;
    std::vector<std::string> seen;
    vesko::test::ForEachAllocationFailure([&] {
        vesko::mem::FailAt(++n);
        List l(NewStringListHandle("abcdef"));
        vesko::mem::FailAt(0);
        seen.push_back(l ? BytesOf(l.get()) : "null");
    });
    // In order of the failing allocation: the first leaves no handle, the second leaves the
    // four-byte empty list, because "abcdef" needs 8 bytes and must grow it, and the third run
    // meets no failure.
    EXPECT_EQ(seen, (std::vector<std::string>{"null", "\0\0\0\0"s, "abcdef\0\0"s}));
}

TEST(StringList, AStringFromTheListItselfIsAppendedWhole) {
    List l = ListOf("abcdef\0\0"s);
    vesko::mem::ScopedFaults restore;
    vesko::mem::SetMoveOnResize(true);
    // The source pointer is taken before the call and points into the block that is about to grow.
    // When the resize moves that block, the pointer no longer follows the list, so the append must
    // not rely on it afterwards.
    EXPECT_EQ(AddStringToListHandle(l.get(), *l.get()), 1);
    EXPECT_EQ(BytesOf(l.get()), "abcdef\0abcdef\0\0"s);
}

// ---------------------------------------------------------------------------
// The raw URL list

struct RawList {
    std::unique_ptr<RawURLListStruct> p = std::make_unique<RawURLListStruct>();
    // All zero bytes make a valid empty list with a count of 0.
    RawList() {
        std::memset(static_cast<void*>(p.get()), 0, sizeof *p);
        p->urlList[kRawURLListRoom - 1] = '\x5A';  // never written
    }
    // Fills `used` bytes with strings of 99 letters and their zero bytes, the
    // last string shorter.
    void FillTo(size_t used) {
        size_t at = 0;
        SInt32 count = 0;
        while (at < used) {
            // For 32760 bytes this makes 327 strings of 100 bytes and one of 59 letters plus its
            // zero byte. A remainder of exactly 1 would produce an empty string that is still
            // counted, so callers should avoid such sizes.
            size_t len = used - at >= 100 ? 99 : used - at - 1;
            std::memset(p->urlList + at, 'u', len);
            p->urlList[at + len] = 0;
            at += len + 1;
            ++count;
        }
        p->urlCount = count;
    }
};

TEST(RawURLList, AppendsAndCounts) {
    RawList l;
    AddURLToRawURLList("http://a", l.p.get());
    // This call and the next, like the one with a null list, must change nothing, so the count
    // ends at 2.
    AddURLToRawURLList("", l.p.get());
    AddURLToRawURLList(nullptr, l.p.get());
    AddURLToRawURLList("ftp://b", l.p.get());
    AddURLToRawURLList("x", nullptr);
    EXPECT_EQ(l.p->urlCount.get(), 2);
    EXPECT_EQ(std::string(l.p->urlList, 18), "http://a\0ftp://b\0\0"s);
    EXPECT_EQ(LoadBE<SInt32>(l.p.get()), 2);  // big-endian count
}

TEST(RawURLList, UsesAtMost32767Bytes) {
    // A URL fits when used + length + 1 is at most 32767: 32760 + 6 + 1 just fits, and one letter
    // more does not. No room for a closing empty string is demanded.
    struct Case {
        size_t used;
        size_t urlLength;
        bool added;
    } cases[] = {{32760, 6, true}, {32760, 7, false}, {32767, 1, false}, {32766, 1, false},
                 {32765, 1, true}, {0, 32766, true},  {0, 32767, false}};
    for (const auto& c : cases) {
        RawList l;
        l.FillTo(c.used);
        SInt32 before = l.p->urlCount.get();
        AddURLToRawURLList(std::string(c.urlLength, 'n').c_str(), l.p.get());
        EXPECT_EQ(l.p->urlCount.get(), before + (c.added ? 1 : 0)) << c.used << " + " << c.urlLength;
        if (c.added) {
            EXPECT_EQ(l.p->urlList[c.used + c.urlLength], 0);
        }
        EXPECT_EQ(l.p->urlList[kRawURLListRoom - 1], '\x5A');
    }
}

TEST(RawURLList, ADamagedCountTakesNoURL) {
    // None of these counts can be true. Even empty strings take a byte each, so 40000 exceeds the
    // room, and letters without a zero byte do not hold even one finished string.
    struct Case {
        const char* what;
        SInt32 count;
        char fill;
    } cases[] = {{"negative", -1, 0},
                 {"most negative", INT32_MIN, 0},
                 {"more strings than room, zero bytes", 40000, 0},
                 {"huge over letters", INT32_MAX, 'q'},
                 {"one over letters", 1, 'q'}};
    for (const auto& c : cases) {
        RawList l;
        std::memset(l.p->urlList, c.fill, kRawURLListUsable);
        l.p->urlCount = c.count;
        // The copy spans the whole room, beyond the usable bytes, so a write anywhere in it shows.
        std::vector<char> before(l.p->urlList, l.p->urlList + kRawURLListRoom);
        AddURLToRawURLList("http://x", l.p.get());
        EXPECT_EQ(l.p->urlCount.get(), c.count) << c.what;
        EXPECT_EQ(std::vector<char>(l.p->urlList, l.p->urlList + kRawURLListRoom), before) << c.what;
    }
}

}  // namespace
