// Creating container files, writing, replacing and removing resources,
// cutting byte ranges out of forks, and picking unused ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "library/VeskoResources.h"
#include "platform/toolbox/Random.h"
#include "tests/container_fixture.h"
#include "platform/files/FilesTestAids.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

using namespace vesko::test;
using vesko::files::ByteCount;
using vesko::files::CallCount;
using vesko::files::Op;

// Runs the container calls against files in a temporary folder and compares the resulting bytes,
// return values and last error with images built from lists of records. Most tests write an image,
// open it into a slot, make one change through that slot, then parse or reread the file. The slots
// with their last error, the counters and armed faults of the file layer, and the random generator
// are global, so fixtures clear the first two after each test and tests reset or reseed right
// before the step they measure. Forks are cut directly, without a slot, and the fault tests at the
// end repeat an operation while chosen file calls fail.
constexpr ResType kJob = FourCC("Job ");
constexpr ResType kLong = FourCC("long");
constexpr ResType kText = FourCC("TEXT");
// A value that no call here is expected to report. Stored in lastError before a call, it shows
// whether the call wrote there at all, which noErr could not show.
constexpr OSStatus kSentinel = 12345;

// Holds one container path and the slot it is open in. Tests that open the file themselves store
// the result in ref too, because Put, Get and Slot work through it.
class ContainerWrite : public ::testing::Test {
protected:
    void SetUp() override { spec = SpecFor(path); }
    void TearDown() override {
        // Slots are closed here, before the members are destroyed, so the folder does not go away
        // under an open fork. The reset then drops any fault still armed, which would otherwise
        // reach the next test.
        CloseAllSlots();
        vesko::files::Reset();
    }

    // Writes `records` as the file and opens it.
    SInt32 OpenImage(const std::vector<Record>& records) {
        // The file is about to be rewritten from outside, so no slot may keep a fork or an offset
        // cache of its former contents.
        CloseAllSlots();
        WriteFileBytes(path, MakeImage(records));
        ref = OpenVeskoResourceFile(&spec);
        // An ASSERT would need a function returning void, so a failed open is only recorded here
        // and the caller goes on with ref 0.
        EXPECT_NE(ref, 0) << VeskoResourceError();
        return ref;
    }
    // The handle remains the caller's after the write, whether it succeeded or not, so it is
    // disposed of here in both cases.
    SInt32 Put(ResType type, SInt32 id, const Bytes& bytes) {
        Handle h = HandleOf(bytes);
        SInt32 result = WriteVeskoResource(ref, h, type, id);
        DisposeHandle(h);
        return result;
    }
    // Gives nullopt for a null handle and an empty vector for a resource of length zero, so the
    // two can be told apart. The bytes are copied out before the handle is disposed of.
    std::optional<Bytes> Get(ResType type, SInt32 id) {
        Handle h = ReadVeskoResource(ref, type, id);
        if (h == nullptr) return std::nullopt;
        Bytes out = BytesOf(h);
        DisposeHandle(h);
        return out;
    }
    // Reads the file itself, not the slot, so it shows what was really stored. A file that does
    // not parse fails the test but yields an empty image, which lets the caller carry on.
    Image Parsed() {
        auto image = ParseImage(ReadFileBytes(path));
        EXPECT_TRUE(image.has_value());
        return image.value_or(Image{});
    }
    // A reference into the global table, not a copy: each use sees the state left by the latest
    // call.
    const VeskoResourceFileInfoStruct& Slot() const { return rsrc.info[ref]; }

    TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    std::filesystem::path path = dir / "container";
    FSSpec spec{};
    SInt32 ref = 0;
};

// ---------------------------------------------------------------------------
// Creating

TEST_F(ContainerWrite, CreateMakesAnEmptyContainerWithTypeAndCreator) {
    ASSERT_EQ(CreateVeskoResourceFile(&spec, kJob), 1);
    // An empty container is a 16-byte file header with count 0 followed by a 16-byte end record,
    // all zeros: 32 bytes.
    EXPECT_EQ(ReadFileBytes(path), Bytes(32, 0));
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, kJob);
    EXPECT_EQ(info.fdCreator, FourCC("VSKO"));

    FSSpec other = SpecFor(dir / "untyped");
    // Type 0 is accepted when creating and stands for the default type pRes, whereas writing,
    // removing and picking an id refuse it.
    ASSERT_EQ(CreateVeskoResourceFile(&other, 0), 1);
    ASSERT_EQ(FSpGetFInfo(&other, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("pRes"));
    EXPECT_TRUE(ReadAll(other).has_value());
}

TEST_F(ContainerWrite, CreateWhereAFileExistsLeavesItUntouched) {
    const Bytes existing = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'};
    WriteFileBytes(path, existing);
    EXPECT_EQ(CreateVeskoResourceFile(&spec, kJob), 0);
    EXPECT_EQ(VeskoResourceError(), dupFNErr);
    EXPECT_EQ(ReadFileBytes(path), existing);
}

// A close that fails may have lost the 32 bytes: the creation fails with
// its code, and the file stays for the caller to remove.
TEST_F(ContainerWrite, CreateWhoseCloseFailsGivesZero) {
    // Armed for the first close, which is the one that ends the creation.
    vesko::files::FailNth(vesko::files::Op::Close, 1, ioErr);
    EXPECT_EQ(CreateVeskoResourceFile(&spec, kJob), 0);
    EXPECT_EQ(VeskoResourceError(), ioErr);
    vesko::files::Reset();
    EXPECT_TRUE(std::filesystem::exists(path));
}

// ---------------------------------------------------------------------------
// Refused arguments leave lastError as it was

TEST_F(ContainerWrite, RefusedArgumentsLeaveLastErrorUnchanged) {
    OpenImage({{{kJob, 0}, {1, 2, 3}}});
    Handle h = HandleOf({9});
    // Each case has one bad argument among otherwise usable ones, so the refusal can be put down
    // to that argument. The lambdas read ref and the slot when called, after the file has been
    // opened.
    struct Case {
        const char* what;
        std::function<SInt32()> call;
    } cases[] = {
        {"write to ref 0", [&] { return WriteVeskoResource(0, h, kJob, 0); }},
        {"write to ref 17", [&] { return WriteVeskoResource(17, h, kJob, 0); }},
        {"write type 0", [&] { return WriteVeskoResource(ref, h, 0, 0); }},
        {"write null handle", [&] { return WriteVeskoResource(ref, nullptr, kJob, 0); }},
        {"remove from ref 0", [&] { return RemoveVeskoResource(0, kJob, 0); }},
        {"remove from ref 17", [&] { return RemoveVeskoResource(17, kJob, 0); }},
        {"remove type 0", [&] { return RemoveVeskoResource(ref, 0, 0); }},
        {"unique id of ref 17", [&] { return UniqueVeskoResourceID(17, kJob); }},
        {"unique id of type 0", [&] { return UniqueVeskoResourceID(ref, 0); }},
        {"create with null spec", [&] { return CreateVeskoResourceFile(nullptr, kJob); }},
        {"cut fork 0", [&] { return EditFileSegment(0, 0, 10); }},
        {"cut empty range", [&] { return EditFileSegment(Slot().fref, 10, 10); }},
        {"cut reversed range", [&] { return EditFileSegment(Slot().fref, 20, 10); }},
    };
    const Bytes before = ReadFileBytes(path);
    for (const auto& c : cases) {
        // Set again for each case, so that one case overwriting it cannot hide behind another.
        rsrc.lastError = kSentinel;
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(VeskoResourceError(), kSentinel) << c.what;
    }
    EXPECT_EQ(ReadFileBytes(path), before);
    DisposeHandle(h);
}

// ---------------------------------------------------------------------------
// Writing and reading back

TEST_F(ContainerWrite, ResourceOfLengthZeroReadsBackAsAnEmptyHandle) {
    OpenImage({});
    ASSERT_EQ(Put(kJob, 0, {}), 1);
    Handle h = ReadVeskoResource(ref, kJob, 0);
    // A null handle means a missing or unreadable resource, so a resource without bytes must still
    // give a real handle of size 0.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 0);
    EXPECT_EQ(VeskoResourceError(), noErr);
    DisposeHandle(h);
    EXPECT_EQ(VeskoResourceExists(ref, kJob, 0), 1);
    Image image = Parsed();
    ASSERT_EQ(image.records.size(), 1u);
    EXPECT_EQ(image.count, 1);
    EXPECT_TRUE(image.records[0].second.empty());
}

TEST_F(ContainerWrite, MissingResourceReadsAsNullAndTestsAsAbsent) {
    OpenImage({{{kJob, 0}, {1, 2, 3}}, {{kLong, 0}, {0, 0, 0, 5}}});
    EXPECT_EQ(Get(kJob, 1), std::nullopt);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceNotFoundErr);
    EXPECT_EQ(VeskoResourceExists(ref, kJob, 1), 0);
    // The failed read just before left the not-found code in lastError. The existence test answers
    // 0 and clears it, since absence is a valid answer and not an error.
    EXPECT_EQ(VeskoResourceError(), noErr);
}

TEST_F(ContainerWrite, WritingTheSameResourceTwiceKeepsOneRecordLastInTheFile) {
    // The resource to be replaced starts as the first record, so finding it last proves that the
    // old record was cut out and the new one appended, not overwritten in place.
    OpenImage({{{kJob, 0}, Pattern(40, 1)}, {{kLong, 0}, {0, 0, 0, 5}}, {{kText, 3}, Pattern(7, 2)}});
    // The contents grow from 40 to 60 and then 70 bytes. The second round replaces a record that
    // this slot wrote itself, so it also depends on the cache and length the first round left.
    for (uint8_t seed : {10, 20}) {
        const Bytes contents = Pattern(50 + seed, seed);
        ASSERT_EQ(Put(kJob, 0, contents), 1);
        Image image = Parsed();
        EXPECT_EQ(image.count, 3);
        ASSERT_EQ(image.records.size(), 3u);
        EXPECT_EQ(image.records.back().first, Key(kJob, 0));
        EXPECT_EQ(image.records.back().second, contents);
        EXPECT_EQ(Get(kJob, 0), contents);
        EXPECT_EQ(Slot().eof, SInt32(ReadFileBytes(path).size()));
        EXPECT_EQ(Slot().numResources, 3);  // the write leaves a complete cache
    }
    EXPECT_EQ(Get(kLong, 0), Bytes({0, 0, 0, 5}));
}

TEST_F(ContainerWrite, WriteCarriesTheHeaderFlagsAndClearsTheReservedWord) {
    Bytes image = MakeImage({{{kText, 1}, {1}}}, 0xA5A5A5A5u);
    // The reserved word at offset 12 is patched by hand to a non-zero value; otherwise its being
    // cleared by the write would not show. Flags are at offset 4 and the count at offset 8.
    StoreBE<SInt32>(&image[12], 77);
    WriteFileBytes(path, image);
    ref = OpenVeskoResourceFile(&spec);
    ASSERT_NE(ref, 0);
    ASSERT_EQ(Put(kText, 2, {2}), 1);
    Bytes bytes = ReadFileBytes(path);
    EXPECT_EQ(LoadBE<UInt32>(&bytes[4]), 0xA5A5A5A5u);
    EXPECT_EQ(LoadBE<SInt32>(&bytes[8]), 2);
    EXPECT_EQ(LoadBE<SInt32>(&bytes[12]), 0);
}

TEST_F(ContainerWrite, AReadWithACachedEntryCostsThreePositionedReads) {
    OpenImage({{{kText, 1}, Pattern(100, 1)}, {{kJob, 0}, Pattern(5000, 2)}, {{kLong, 0}, {0, 0, 0, 1}}});
    // Opening reads the file as well, so the counters are cleared to leave only the reads of this
    // one resource.
    vesko::files::Reset();
    EXPECT_EQ(Get(kJob, 0), Pattern(5000, 2));
    EXPECT_EQ(CallCount(Op::Read), 3);
    // Two 16-byte headers and the payload: 5032 bytes. The other records are not touched, which is
    // what the cached offset saves.
    EXPECT_EQ(ByteCount(Op::Read), 16 + 16 + 5000);
}

TEST_F(ContainerWrite, ReadAfterARemovalRebuildsTheCacheThenReadsThroughIt) {
    OpenImage({{{kText, 1}, Pattern(10, 1)}, {{kText, 2}, Pattern(20, 2)}, {{kText, 3}, Pattern(30, 3)}});
    ASSERT_EQ(RemoveVeskoResource(ref, kText, 2), 1);
    // A removal shifts the records behind it, so the cached offsets are dropped and the next
    // lookup has to rebuild them.
    EXPECT_EQ(Slot().offsetCacheH, nullptr);
    vesko::files::Reset();
    EXPECT_EQ(Get(kText, 3), Pattern(30, 3));
    ASSERT_NE(Slot().offsetCacheH, nullptr);
    EXPECT_EQ(Slot().numResources, 2);
    // The check: file header and three record headers; then the read itself.
    EXPECT_EQ(CallCount(Op::Read), 4 + 3);
    EXPECT_EQ(Get(kText, 2), std::nullopt);
}

// ---------------------------------------------------------------------------
// Removing

TEST_F(ContainerWrite, RemovingTheOnlyResourceLeavesTheEmptyFile) {
    OpenImage({{{kJob, 0}, Pattern(300, 4)}});
    ASSERT_EQ(RemoveVeskoResource(ref, kJob, 0), 1);
    // The count in the header must fall back to 0 too, or the file would differ from a newly
    // created one.
    EXPECT_EQ(ReadFileBytes(path), Bytes(32, 0));
    EXPECT_EQ(Slot().eof, 32);
    EXPECT_EQ(VeskoResourceExists(ref, kJob, 0), 0);
}

TEST_F(ContainerWrite, RemovingAMiddleRecordClosesTheGap) {
    const std::vector<Record> records = {
        {{kText, 1}, Pattern(10, 1)}, {{kText, 2}, Pattern(20, 2)}, {{kText, 3}, Pattern(30, 3)}};
    OpenImage(records);
    ASSERT_EQ(RemoveVeskoResource(ref, kText, 2), 1);
    // Comparing with an image built from the two remaining records checks the header count and the
    // end record along with the moved bytes.
    EXPECT_EQ(ReadFileBytes(path), MakeImage({records[0], records[2]}));
    EXPECT_EQ(Slot().eof, SInt32(MakeImage({records[0], records[2]}).size()));
}

TEST_F(ContainerWrite, RemovingAMissingResourceLeavesFileAndCacheUntouched) {
    OpenImage({{{kJob, 0}, {1, 2, 3}}, {{kLong, 0}, {0, 0, 0, 5}}});
    const Bytes before = ReadFileBytes(path);
    // Kept to compare the handle itself as well as its contents: an equal cache under a new handle
    // would mean that it had been thrown away and rebuilt.
    const Handle cache = Slot().offsetCacheH;
    const Bytes entries = BytesOf(cache);
    const SInt32 cached = Slot().numResources;
    // First a type that is present with an id that is not, then a type that is absent altogether.
    // Both return 0 with noErr, so only lastError tells a missing resource from a failed removal.
    for (const Key& key : {Key(kJob, 7), Key(kText, 0)}) {
        EXPECT_EQ(RemoveVeskoResource(ref, key.first, key.second), 0);
        EXPECT_EQ(VeskoResourceError(), noErr);
    }
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(Slot().offsetCacheH, cache);
    EXPECT_EQ(BytesOf(Slot().offsetCacheH), entries);
    EXPECT_EQ(Slot().numResources, cached);
}

// ---------------------------------------------------------------------------
// Cutting byte ranges

class CutFork : public ::testing::Test {
protected:
    void TearDown() override {
        // An fref of 0 means that no fork is open. Tests that close the fork themselves set it to
        // 0, so that it is not closed a second time here.
        if (fref != 0) FSClose(fref);
        vesko::files::Reset();
    }
    void OpenFork(const Bytes& bytes) {
        if (fref != 0) FSClose(fref);
        WriteFileBytes(path, bytes);
        // Cleared before opening, so a failed open does not leave the number of the fork just
        // closed for TearDown to close again.
        fref = 0;
        ASSERT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &fref), noErr);
    }
    // The expected result of a cut: the bytes from out up to but not including in are gone and the
    // tail has moved down. It works on its own copy, so the original stays usable.
    static Bytes Cut(Bytes bytes, size_t out, size_t in) {
        bytes.erase(bytes.begin() + long(out), bytes.begin() + long(in));
        return bytes;
    }

    TempDir dir;
    std::filesystem::path path = dir / "fork";
    FSSpec spec = SpecFor(path);
    SInt16 fref = 0;
};

TEST_F(CutFork, MovesTheTailInChunksOfTheBufferSize) {
    struct Case {
        SInt32 size, out, in;
        long reads;  // chunks moved
    } cases[] = {
        {600000, 16, 48, 3},       // 262144, 262144 and 75664
        {48 + 262144, 16, 48, 1},  // exactly one buffer
        {48 + 262145, 16, 48, 2},  // one byte more
        {1000, 100, 1000, 0},      // the range reaches the end: nothing moves
    };
    // Each byte from c.in to the end is read once and written once. For 600000 bytes cut at 16 to
    // 48 that is 599952 bytes, or 2 * 262144 + 75664. The length is set and the fork flushed once
    // even where nothing moves.
    for (const auto& c : cases) {
        const Bytes original = Pattern(size_t(c.size), uint8_t(c.size));
        OpenFork(original);
        vesko::files::Reset();
        EXPECT_EQ(EditFileSegment(fref, c.out, c.in), 1) << c.size;
        EXPECT_EQ(CallCount(Op::Read), c.reads) << c.size;
        EXPECT_EQ(ByteCount(Op::Read), c.size - c.in) << c.size;
        EXPECT_EQ(ByteCount(Op::Write), c.size - c.in) << c.size;
        EXPECT_EQ(CallCount(Op::SetEOF), 1);
        EXPECT_EQ(CallCount(Op::Flush), 1);
        FSClose(fref);
        fref = 0;
        EXPECT_EQ(ReadFileBytes(path), Cut(original, size_t(c.out), size_t(c.in))) << c.size;
    }
}

TEST_F(CutFork, AFailedChunkLeavesTheTailPartlyMovedAndTheLengthAsItWas) {
    const Bytes original = Pattern(600000, 9);
    OpenFork(original);
    vesko::files::FailNth(Op::Read, 3, ioErr);
    EXPECT_EQ(EditFileSegment(fref, 16, 48), 0);
    EXPECT_EQ(VeskoResourceError(), ioErr);
    EXPECT_EQ(CallCount(Op::SetEOF), 0);
    FSClose(fref);
    fref = 0;
    // Two whole chunks of 262144 bytes moved down by 32; the rest stands.
    Bytes expected = original;
    // Source bytes 48 to 524336 now lie at 16 to 524304. From 524304 on the file is as it was, so
    // the 32 bytes up to 524336 appear twice. The length is still 600000, because it is set only
    // after the last chunk.
    std::copy(original.begin() + 48, original.begin() + 48 + 2 * 262144, expected.begin() + 16);
    EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST_F(CutFork, EditInPastTheEndCutsOnlyUpToTheEnd) {
    const Bytes original = Pattern(100, 3);
    OpenFork(original);
    // The end of the range is brought down to 100, so no tail remains to be moved and the file is
    // shortened to 40 bytes.
    EXPECT_EQ(EditFileSegment(fref, 40, 1000), 1);
    SInt32 eof = 0;
    ASSERT_EQ(GetEOF(fref, &eof), noErr);
    EXPECT_EQ(eof, 40);

    OpenFork(original);
    EXPECT_EQ(EditFileSegment(fref, 200, 1000), 1);  // both past the end: nothing to cut
    ASSERT_EQ(GetEOF(fref, &eof), noErr);
    EXPECT_EQ(eof, 100);
    FSClose(fref);
    fref = 0;
    EXPECT_EQ(ReadFileBytes(path), original);
}

TEST_F(CutFork, BufferThatCannotBeAllocatedMovesNothing) {
    const Bytes original = Pattern(1000, 5);
    OpenFork(original);
    vesko::mem::ScopedFaults restore;
    // Armed only once the fork is open, so the first allocation to fail is that of the copy
    // buffer.
    vesko::mem::FailAt(1);
    EXPECT_EQ(EditFileSegment(fref, 10, 20), 0);
    EXPECT_EQ(VeskoResourceError(), memFullErr);
    FSClose(fref);
    fref = 0;
    EXPECT_EQ(ReadFileBytes(path), original);
}

// ---------------------------------------------------------------------------
// Unused ids

// The magnitudes that UniqueVeskoResourceID draws from `seed` on.
std::vector<SInt32> DrawnIds(UInt32 seed, int count) {
    // Repeats the drawing rule: the sign is dropped and a 0 is skipped without counting. From seed
    // 1 the values 16807, 15089 and -21287 give the ids 16807, 15089 and 21287. The generator is
    // left advanced, so callers must seed it again before calling UniqueVeskoResourceID.
    vesko::toolbox::SetRandomSeed(seed);
    std::vector<SInt32> ids;
    while (int(ids.size()) < count) {
        SInt32 id = std::abs(SInt32(Random()));
        if (id != 0) ids.push_back(id);
    }
    return ids;
}

TEST_F(ContainerWrite, UniqueIdOfAnUnusedTypeIsTheFirstDraw) {
    OpenImage({{{kLong, 1}, {0, 0, 0, 1}}});
    // Worked out before the seed is set below; the other way round, the draw here would use up the
    // value that the call should get.
    const SInt32 first = DrawnIds(4242, 1)[0];
    vesko::toolbox::SetRandomSeed(4242);
    vesko::files::Reset();
    SInt32 id = UniqueVeskoResourceID(ref, kJob);
    EXPECT_EQ(id, first);
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 32767);
    EXPECT_EQ(CallCount(Op::Read), 0);  // only the offset cache is consulted
}

TEST_F(ContainerWrite, UniqueIdGivesZeroWhenEveryDrawnIdIsTaken) {
    // 33 is the number of ids tried before giving up, so taking all of them must yield 0.
    const std::vector<SInt32> drawn = DrawnIds(77, 33);
    std::vector<Record> records;
    // Two draws may give the same id. The set drops duplicates, so that the image holds one record
    // for each type and id.
    std::set<SInt32> ids(drawn.begin(), drawn.end());
    for (SInt32 id : ids) records.push_back({{kText, id}, {uint8_t(id)}});
    OpenImage(records);
    vesko::toolbox::SetRandomSeed(77);
    EXPECT_EQ(UniqueVeskoResourceID(ref, kText), 0);

    // With the last drawn id free, the 33rd attempt finds it.
    if (std::count(drawn.begin(), drawn.end(), drawn.back()) == 1) {
        ASSERT_EQ(RemoveVeskoResource(ref, kText, drawn.back()), 1);
        vesko::toolbox::SetRandomSeed(77);
        EXPECT_EQ(UniqueVeskoResourceID(ref, kText), drawn.back());
    }
    // Another type is free at once.
    vesko::toolbox::SetRandomSeed(77);
    EXPECT_EQ(UniqueVeskoResourceID(ref, kJob), drawn.front());
}

// ---------------------------------------------------------------------------
// A file that may only be read

TEST_F(ContainerWrite, WritesOnAFileOpenedForReadingOnlyFailAndChangeNothing) {
    WriteFileBytes(path, MakeImage({{{kJob, 0}, Pattern(64, 1)}, {{kLong, 0}, {0, 0, 0, 5}}}));
    const Bytes before = ReadFileBytes(path);
    ReadOnlyFile readOnly(path);
    // Some users, such as root, may write to a file regardless of its permissions, and then there
    // is nothing to refuse.
    if (!readOnly.applied()) GTEST_SKIP() << "this file system lets this user write any file";
    ref = OpenVeskoResourceFile(&spec);
    // Opening has to succeed without write access; only the calls that change the file are
    // refused.
    ASSERT_NE(ref, 0) << VeskoResourceError();
    EXPECT_EQ(Get(kJob, 0), Pattern(64, 1));

    // A replacement begins by removing the old record. The refusal must come before anything is
    // lost, which the second read of this resource confirms.
    EXPECT_EQ(Put(kJob, 0, {1, 2}), 0);  // replacing
    EXPECT_EQ(VeskoResourceError(), wrPermErr);
    EXPECT_EQ(Put(kJob, 9, {1, 2}), 0);  // adding
    EXPECT_EQ(VeskoResourceError(), wrPermErr);
    EXPECT_EQ(RemoveVeskoResource(ref, kLong, 0), 0);
    EXPECT_EQ(VeskoResourceError(), wrPermErr);
    EXPECT_EQ(Get(kJob, 0), Pattern(64, 1));
    CloseAllSlots();
    EXPECT_EQ(ReadFileBytes(path), before);
}

// ---------------------------------------------------------------------------
// File faults: every read, write, set-EOF and flush failing once

class ContainerFaults : public ContainerWrite {
protected:
    const std::vector<Record> records = {
        {{kText, 1}, Pattern(100, 1)}, {{kJob, 0}, Pattern(900, 2)}, {{kLong, 0}, {0, 0, 0, 5}}};

    // The case of running `op` on an open copy of `records`.
    FaultCase Case(std::set<Key> touched, Resources after, std::function<SInt32(SInt32)> op) {
        FaultCase c;
        c.path = path;
        c.spec = spec;
        c.image = MakeImage(records);
        c.touched = std::move(touched);
        c.after = std::move(after);
        // op is captured by value because the parameter is gone when run is called. The fixture
        // outlives the case, so capturing this is enough for spec.
        c.run = [this, op] {
            SInt32 r = OpenVeskoResourceFile(&spec);
            if (r == 0) return VeskoResourceError();
            SInt32 ok = op(r);
            // Fetched before closing, since the close may set lastError itself.
            OSStatus error = VeskoResourceError();
            CloseVeskoResourceFile(r);
            // The return value decides, not lastError, so an operation that got past a fault on
            // the way counts as a success.
            return ok ? OSStatus(noErr) : error;
        };
        return c;
    }
    // Like Put, but for a slot passed in, since the runs of a fault case do not use ref.
    SInt32 WriteBytes(SInt32 r, Key key, const Bytes& bytes) {
        Handle h = HandleOf(bytes);
        SInt32 ok = WriteVeskoResource(r, h, key.first, key.second);
        DisposeHandle(h);
        return ok;
    }
};

constexpr Op kFaultOps[] = {Op::Read, Op::Write, Op::SetEOF, Op::Flush};
constexpr OSErr kFaultCodes[] = {dskFulErr, ioErr};

TEST_F(ContainerFaults, AFailedNewWriteLeavesEveryResourceIntact) {
    const Key key{kText, 2};
    Resources after = ResourcesOf(records);
    after[key] = Pattern(333, 7);
    // The lambda refers to key, which lives until the end of the test and so outlasts each run of
    // the case.
    FaultCase c = Case({key}, after, [&](SInt32 r) { return WriteBytes(r, key, Pattern(333, 7)); });
    for (Op op : kFaultOps) {
        for (OSErr code : kFaultCodes) {
            FaultTally tally = RunFileFaults(op, code, c);
            EXPECT_EQ(tally.broken, 0) << OpName(op);
            // Adding a resource has no step whose failure may be passed over: whichever call
            // fails, the write has to report it.
            EXPECT_EQ(tally.succeeded, 0) << OpName(op);
            if (op == Op::Read || op == Op::Write) {
                EXPECT_GT(tally.points, 0) << OpName(op);
            }
        }
    }
}

TEST_F(ContainerFaults, AFailedReplacementLosesOnlyTheResourceBeingWritten) {
    const Key key{kJob, 0};
    Resources after = ResourcesOf(records);
    after[key] = Pattern(500, 8);
    // The replaced record is the middle one and shrinks from 900 to 500 bytes, so the removal has
    // a tail to move before the new record is appended.
    FaultCase c = Case({key}, after, [&](SInt32 r) { return WriteBytes(r, key, Pattern(500, 8)); });
    for (Op op : kFaultOps) {
        for (OSErr code : kFaultCodes) {
            FaultTally tally = RunFileFaults(op, code, c);
            // Only the removal's header rewrite, after its cut, cannot be undone.
            EXPECT_EQ(tally.broken, op == Op::Write ? 1 : 0) << OpName(op);
            // The cut's shortening and flushing do not change its answer; a
            // read failing while the cache is rebuilt after the removal is
            // made good by the append's own walk over every record (the file
            // header, two records and the end record).
            long recovered = op == Op::SetEOF || op == Op::Flush ? 1 : op == Op::Read ? 4 : 0;
            EXPECT_EQ(tally.succeeded, recovered) << OpName(op);
        }
    }
}

TEST_F(ContainerFaults, AFailedRemovalLeavesEveryOtherResourceIntact) {
    // The first record goes, so both others have to be moved and are at risk when a call fails.
    const Key key{kText, 1};
    Resources after = ResourcesOf(records);
    after.erase(key);
    FaultCase c = Case({key}, after, [&](SInt32 r) { return RemoveVeskoResource(r, key.first, key.second); });
    for (Op op : kFaultOps) {
        for (OSErr code : kFaultCodes) {
            FaultTally tally = RunFileFaults(op, code, c);
            EXPECT_EQ(tally.broken, op == Op::Write ? 1 : 0) << OpName(op);
            // No append follows a plain removal, so a failed read is not made good here as it is
            // in a replacement. Only the cut's shortening and flush may fail without changing the
            // answer.
            EXPECT_EQ(tally.succeeded, op == Op::SetEOF || op == Op::Flush ? 1 : 0) << OpName(op);
            EXPECT_GT(tally.points, 0) << OpName(op);
        }
    }
}

TEST_F(ContainerFaults, AFailedWriteOfTheNewRecordRestoresTheFileExactly) {
    // Adding a resource removes nothing, so a failed write gives back the
    // file byte for byte.
    const Bytes image = MakeImage(records);
    for (long n = 1; n <= 4; ++n) {  // record header, payload, end record, file header
        WriteFileBytes(path, image);
        ref = OpenVeskoResourceFile(&spec);
        ASSERT_NE(ref, 0);
        // Clears the calls made by opening, so that n counts the writes of this Put alone.
        vesko::files::Reset();
        vesko::files::FailNth(Op::Write, n, dskFulErr);
        EXPECT_EQ(Put(kText, 2, Pattern(4000, 3)), 0) << n;
        EXPECT_EQ(VeskoResourceError(), dskFulErr) << n;
        vesko::files::Reset();
        EXPECT_EQ(ReadFileBytes(path), image) << n;
        EXPECT_EQ(Get(kJob, 0), Pattern(900, 2)) << n;
        // The same slot is used again without reopening, so its cached length and offsets must
        // also have survived the failed write.
        EXPECT_EQ(Put(kText, 2, Pattern(4000, 3)), 1) << n;  // the slot goes on working
        CloseAllSlots();
        EXPECT_EQ(ReadFileBytes(path), MakeImage({records[0], records[1], records[2], {{kText, 2}, Pattern(4000, 3)}}));
    }
}

}  // namespace

namespace {

// The removal of a replacement succeeds and the test that follows it cannot
// even position the fork: the resource is gone, so the write goes on and
// stores the new bytes instead of losing both.
TEST_F(ContainerFaults, AReplacementWhoseExistenceTestFailsStillWrites) {
    const Key key{kJob, 0};
    OpenImage(records);
    vesko::files::Reset();
    // A trial run to find which call to fail: removing and then looking up the resource makes the
    // same positioning calls as a replacement does up to its existence test. The next one, hence
    // the + 1, belongs to that test.
    ASSERT_EQ(RemoveVeskoResource(ref, key.first, key.second), 1);
    ASSERT_EQ(FindVeskoResourceOffsetUsingCache(ref, key.first, key.second), 0);  // the rebuild of the test
    const long testPositioning = CallCount(Op::SetFPos) + 1;

    // The trial removed the resource, so the original image is written and opened afresh.
    OpenImage(records);
    vesko::files::Reset();
    vesko::files::FailNth(Op::SetFPos, testPositioning, ioErr);
    EXPECT_EQ(WriteBytes(ref, key, Pattern(500, 8)), 1) << VeskoResourceError();
    // Shows that the armed call was reached. Without this the write could succeed simply because
    // the fault did not occur.
    EXPECT_GE(CallCount(Op::SetFPos), testPositioning);
    vesko::files::Reset();
    CloseAllSlots();
    Resources after = ResourcesOf(records);
    after[key] = Pattern(500, 8);
    EXPECT_EQ(ReadAll(spec), after);
}

}  // namespace
