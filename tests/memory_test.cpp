// Memory Manager stand-in: sizes, resizing, locking, references, test aids.
#include <gtest/gtest.h>

#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"
#include "tests/support/TestSupport.h"
#include "platform/files/FilesTestAids.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

using Owned = vesko::test::OwnedHandle;

// Size 0 is a valid request: it gives a handle whose block address is non-null, so only a null
// handle means failure. A negative size gives that null and leaves memSCErr in MemError.
TEST(Memory, NewHandleSizesAndEmptyHandle) {
    Owned h(NewHandle(0));
    ASSERT_TRUE(h);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h.get()), 0);
    EXPECT_NE(*h, nullptr);
    EXPECT_EQ(NewHandle(-1), nullptr);
    EXPECT_EQ(MemError(), memSCErr);
}

TEST(Memory, ResizeKeepsLeadingBytes) {
    // Declared before the handle, so it is destroyed after it and covers the handle's whole life.
    vesko::mem::ScopedFaults restore;
    for (bool moving : {false, true}) {
        vesko::mem::SetMoveOnResize(moving);
        Owned h(NewHandle(4));
        std::memcpy(*h, "abcd", 4);
        SetHandleSize(h.get(), 1000);
        ASSERT_EQ(MemError(), noErr);
        EXPECT_EQ(GetHandleSize(h.get()), 1000);
        EXPECT_EQ(std::memcmp(*h, "abcd", 4), 0);
        SetHandleSize(h.get(), 2);
        EXPECT_EQ(GetHandleSize(h.get()), 2);
        EXPECT_EQ(std::memcmp(*h, "ab", 2), 0);
    }
}

TEST(Memory, MovingModeMovesUnlockedBlocksOnly) {
    vesko::mem::ScopedFaults restore;
    vesko::mem::SetMoveOnResize(true);
    Owned h(NewHandle(16));
    char* before = *h;
    MoveHHi(h.get());
    // With moving on, an unlocked block must get a new address, so a pointer kept from before the
    // call is stale.
    EXPECT_NE(*h, before);
    HLock(h.get());
    // Taken again because the first MoveHHi changed the address; the old value would make the
    // check below fail.
    before = *h;
    MoveHHi(h.get());
    SetHandleSize(h.get(), 8);
    EXPECT_EQ(*h, before);
    SetHandleSize(h.get(), 64);  // a locked block cannot grow in place
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(h.get()), 8);
    HUnlock(h.get());
}

TEST(Memory, FailNthAllocationOrGrowth) {
    vesko::mem::ScopedFaults restore;
    // Growth counts as well as creation: NewHandle is attempt 1, the resize to 100 is attempt 2
    // and fails with the size still 1, and the next NewHandle is attempt 3 and succeeds.
    vesko::mem::FailAt(2);
    Owned a(NewHandle(1));
    EXPECT_TRUE(a);
    SetHandleSize(a.get(), 100);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(a.get()), 1);
    Owned b(NewHandle(1));
    EXPECT_TRUE(b);
    // With true, failure goes on after the first failing attempt, so both calls below give null.
    vesko::mem::FailAt(1, true);
    EXPECT_EQ(NewHandle(1), nullptr);
    EXPECT_EQ(NewHandle(1), nullptr);
}

TEST(Memory, ReferencesResolveOnlyLiveHandles) {
    Handle h = NewHandle(8);
    UInt32 ref = HandleToRef(h);
    EXPECT_NE(ref, 0u);
    EXPECT_EQ(RefToHandle(ref), h);
    for (UInt32 forged : {0u, 1u, 2u, 0xFFFFFFFFu, ref + 1}) EXPECT_EQ(RefToHandle(forged), nullptr) << forged;
    SetHandleOwner(h, 77);
    EXPECT_EQ(GetHandleOwner(h), 77u);
    DisposeHandle(h);
    EXPECT_EQ(RefToHandle(ref), nullptr);
}

TEST(Memory, BlockMoveOverlaps) {
    char buf[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    // Source bytes 0 to 3 overlap target bytes 2 to 5. A plain front-to-back copy would reread its
    // own output and give 12121278.
    BlockMove(buf, buf + 2, 4);
    EXPECT_EQ(std::string(buf, 8), "12123478");
    // The opposite overlap: a back-to-front copy would give 34343478 here.
    BlockMove(buf + 2, buf, 4);
    EXPECT_EQ(std::string(buf, 8), "12343478");
}

TEST(Memory, FaultLoopVisitsEveryAllocation) {
    // The three points are the two creations and the growth from 8 to 64. The body runs with each
    // of them failing, so it has to dispose of whatever it did get.
    long points = vesko::test::ForEachAllocationFailure([] {
        Handle a = NewZeroedHandle(4);
        Handle b = a ? NewZeroedHandle(8) : nullptr;
        if (b) SetHandleSize(b, 64);
        if (a) DisposeHandle(a);
        if (b) DisposeHandle(b);
    });
    EXPECT_EQ(points, 3);
}

}  // namespace
