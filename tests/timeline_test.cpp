// The job timeline: the stored block byte for byte, adding and taking out in
// both job forms, the state queries, damaged blocks, and memory faults.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "library/timeline/JobTimeline.h"
#include "platform/memory/Memory.h"
#include "tests/support/GuardedBuffer.h"
#include "tests/support/TestSupport.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vesko::jobs::AsHandle;
using vesko::jobs::AsTyped;
using vesko::test::GuardedBuffer;

using Job = vesko::test::OwnedJob;

// Gives a timeline back through the library's own call. A unique_ptr skips its deleter when it
// holds null, so disposing of null is tested by a direct call in NullArgumentsGiveFailureResults.
struct TimelineDeleter {
    void operator()(JobTimelineStruct** h) const { DisposeJobTimelineHandle(h); }
};
using Timeline = std::unique_ptr<JobTimelineStruct*, TimelineDeleter>;

// Copies the bytes out, so the result stays good for comparing after later calls have resized,
// moved or disposed of the block.
Bytes BlockOf(Handle h) {
    const auto* p = reinterpret_cast<const uint8_t*>(*h);
    return Bytes(p, p + GetHandleSize(h));
}
// For typed handles. A plain Handle goes to the overload above, since a function that is no
// template wins over an equally good template; that is what keeps this call from recursing.
template <typename T>
Bytes BlockOf(T** h) {
    return BlockOf(AsHandle(h));
}

// Gives null when there is no memory. Empty input gives a handle of no bytes, and the copy is
// skipped because an empty vector's data() may be null.
Handle HandleOf(const Bytes& bytes) {
    Handle h = NewHandle(Size(bytes.size()));
    if (h != nullptr && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}
// Makes a timeline of any bytes, damaged ones too, without the library's checks; the result owns
// the handle.
Timeline TimelineOf(const Bytes& bytes) { return Timeline(AsTyped<JobTimelineStruct>(HandleOf(bytes))); }

SInt32 WordAt(const Bytes& b, size_t at) { return LoadBE<SInt32>(b.data() + at); }

// Fills the record in memory only and looks for no file on disk. The name is a Pascal string: its
// length in name[0], the text from name[1].
FSSpec MakeFile(const std::string& name) {
    FSSpec spec{};
    spec.vRefNum = -100;
    spec.parID = 2;
    spec.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(spec.name + 1, name.data(), name.size());
    return spec;
}

// An expanded job with `files` files (named after `prefix`), `nodes` nodes,
// and properties giving its state and name.
Job MakeJob(const std::string& prefix, int files, int nodes, SInt32 state, const std::string& jobName = "") {
    Job job(NewJobHandle());
    for (int i = 0; i < files; ++i) {
        FSSpec f = MakeFile(prefix + std::to_string(i));
        // Index i is the number of files added so far, so each file goes to the end of the list
        // and keeps its order.
        EXPECT_EQ(AddFileToJob(job.get(), i, &f), 1);
    }
    for (int i = 0; i < nodes; ++i) {
        NodeStruct n{};
        std::string name = "node" + std::to_string(i);
        std::memcpy(n.n.name, name.data(), name.size());
        NodeExtraStruct x{};
        // Each node gets its own count, 1 for node0 and 2 for node1, so the extra records of two
        // nodes differ.
        x.status.numProcessors = i + 1;
        EXPECT_EQ(AddNodeToJob(job.get(), i, &n, &x), 1);
    }
    JobPropertiesStruct props{};
    props.jobState = state;
    props.priority = 7;
    // Copies no terminator; the zeroed props supply it as long as the name is shorter than the
    // field.
    std::memcpy(props.jobName, jobName.data(), jobName.size());
    EXPECT_EQ(SetPropertiesOfJob(job.get(), &props), 1);
    return job;
}

// What storing a job gives: a flattened duplicate.
Job FlattenedCopy(JobHandle job) {
    // FlattenJobHandle changes the handle it is given, so it works on a duplicate and the caller's
    // job keeps its form.
    Job copy(DuplicateJobHandle(job));
    EXPECT_EQ(FlattenJobHandle(copy.get()), 1);
    return copy;
}

// An empty result stands for a null handle. A job taken out is a handle of its own, disposed of
// here once its bytes are copied.
Bytes Taken(JobTimelineHandle t, SInt32 index) {
    Job out(GetJobHandleOfJobTimelineHandle(t, index));
    return out ? BlockOf(out.get()) : Bytes{};
}

// The timeline of the worked example: a job with one file and no nodes (958
// bytes stored), then one with one file and two extended nodes (1358).
struct Example {
    // The two jobs must stay declared before the flattened bytes: members are initialized in the
    // order of declaration, and the bytes are made from the jobs.
    Job first = MakeJob("first", 1, 0, kJobStateRunning);
    Job second = MakeJob("second", 1, 2, kJobStateQueued);
    Bytes firstFlat = BlockOf(FlattenedCopy(first.get()).get());
    Bytes secondFlat = BlockOf(FlattenedCopy(second.get()).get());

    // Makes a new timeline on each call, so a test may change one freely. Its size is 8 bytes of
    // header, 4 + 958, 4 + 1358 and 4 for the closing word: 2336.
    Timeline Build() const {
        Timeline t(NewJobTimelineHandle());
        EXPECT_EQ(AddJobHandleToJobTimelineHandle(t.get(), first.get()), t.get());
        EXPECT_EQ(AddJobHandleToJobTimelineHandle(t.get(), second.get()), t.get());
        return t;
    }
};

TEST(JobTimeline, NewTimelineIsTwelveZeroBytesAndAnswersEmpty) {
    Timeline t(NewJobTimelineHandle());
    ASSERT_TRUE(t);
    // Three words: the leading one, the count of jobs at offset 4, and at offset 8 the closing
    // zero that stands where the first entry's length will go.
    EXPECT_EQ(BlockOf(t.get()), Bytes(12, 0));
    EXPECT_EQ(GetJobTimelineJobCount(t.get()), 0);
    EXPECT_EQ(GetJobHandleOfJobTimelineHandle(t.get(), 0), nullptr);
    for (SInt32 state : {kJobStateAny, kJobStateQueued, kJobStateRunning, 0}) {
        EXPECT_EQ(GetCountOfJobInState(t.get(), state), 0);
        Str63 name = {3, 'o', 'l', 'd'};
        EXPECT_EQ(GetNameOfFirstJobInState(t.get(), state, name), 0);
        // A result of 0 must leave the caller's buffer alone, length byte included.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 4), "\3old");
    }
}

TEST(JobTimeline, WorkedExampleByteForByte) {
    Example ex;
    ASSERT_EQ(ex.firstFlat.size(), 958u);
    ASSERT_EQ(ex.secondFlat.size(), 1358u);

    Timeline t(NewJobTimelineHandle());
    ASSERT_EQ(AddJobHandleToJobTimelineHandle(t.get(), ex.first.get()), t.get());
    Bytes one = BlockOf(t.get());
    // 12 bytes when empty, and 4 + 958 for the entry. The length word takes the place of the old
    // closing word at 8, the job fills 12 to 970, and a new closing word follows.
    ASSERT_EQ(one.size(), 974u);
    EXPECT_EQ(WordAt(one, 0), 0);
    EXPECT_EQ(WordAt(one, 4), 1);
    EXPECT_EQ(WordAt(one, 8), 958);
    EXPECT_EQ(Bytes(one.begin() + 12, one.begin() + 970), ex.firstFlat);
    EXPECT_EQ(WordAt(one, 970), 0);

    // The second entry begins at 970, over the closing word just checked, and its job at 974.
    ASSERT_EQ(AddJobHandleToJobTimelineHandle(t.get(), ex.second.get()), t.get());
    Bytes two = BlockOf(t.get());
    // Built by hand from words and the two flattened jobs, so the whole block is compared and not
    // just the fields the library can read back.
    Bytes expected;
    auto word = [&](SInt32 w) {
        BE<SInt32> be(w);
        expected.insert(expected.end(), be.bytes(), be.bytes() + 4);
    };
    for (SInt32 w : {0, 2, 958}) word(w);
    expected.insert(expected.end(), ex.firstFlat.begin(), ex.firstFlat.end());
    word(1358);
    expected.insert(expected.end(), ex.secondFlat.begin(), ex.secondFlat.end());
    expected.insert(expected.end(), 4, 0);
    ASSERT_EQ(expected.size(), 2336u);
    EXPECT_EQ(two, expected);
    EXPECT_EQ(GetJobTimelineJobCount(t.get()), 2);
    EXPECT_FALSE(HandleIsLocked(AsHandle(t.get())));
}

TEST(JobTimeline, ExpandedJobIsStoredFlattenedAndLeftAsItWas) {
    Example ex;
    Bytes header = BlockOf(ex.second.get());
    Timeline t = ex.Build();
    EXPECT_EQ(IsJobHandleFlattened(ex.second.get()), 0);
    EXPECT_EQ(BlockOf(ex.second.get()), header);
    EXPECT_EQ(GetJobNumNodes(ex.second.get()), 2);
    // Flattening the job once more compares its contents too, beyond the job's own block and the
    // count of nodes.
    EXPECT_EQ(BlockOf(FlattenedCopy(ex.second.get()).get()), ex.secondFlat);

    Job out(GetJobHandleOfJobTimelineHandle(t.get(), 1));
    ASSERT_TRUE(out);
    EXPECT_EQ(IsJobHandleFlattened(out.get()), 1);
    EXPECT_EQ(BlockOf(out.get()), ex.secondFlat);
    EXPECT_EQ(Taken(t.get(), 0), ex.firstFlat);
    EXPECT_FALSE(HandleIsLocked(AsHandle(t.get())));
}

TEST(JobTimeline, FlattenedJobIsStoredAndTakenOutByteForByte) {
    Example ex;
    Job flat = FlattenedCopy(ex.second.get());
    // Bytes that flattening never writes: the copy must keep them anyway.
    Bytes block = BlockOf(flat.get());
    block[block.size() - 1] = 0xA5;
    std::memcpy(*AsHandle(flat.get()), block.data(), block.size());
    // Locked on purpose: the add takes a job locked by its caller, and the check below shows that
    // it leaves it unlocked.
    HLock(AsHandle(flat.get()));

    Timeline t(NewJobTimelineHandle());
    ASSERT_EQ(AddJobHandleToJobTimelineHandle(t.get(), flat.get()), t.get());
    EXPECT_EQ(BlockOf(flat.get()), block);
    EXPECT_FALSE(HandleIsLocked(AsHandle(flat.get())));
    EXPECT_EQ(Taken(t.get(), 0), block);
}

TEST(JobTimeline, TakeOutOutsideTheCountGivesNull) {
    Example ex;
    Timeline t = ex.Build();
    // Two jobs are held, so 2 is the first index past the end; the extremes would show arithmetic
    // on the index that overflows.
    for (SInt32 index : {-1, 2, 3, INT32_MIN, INT32_MAX})
        EXPECT_EQ(GetJobHandleOfJobTimelineHandle(t.get(), index), nullptr) << index;
    EXPECT_EQ(GetJobHandleOfJobTimelineHandle(nullptr, 0), nullptr);
}

TEST(JobTimeline, NullArgumentsGiveFailureResults) {
    Example ex;
    Timeline t(NewJobTimelineHandle());
    Str63 name = {1, 'x'};
    EXPECT_EQ(AddJobHandleToJobTimelineHandle(nullptr, ex.first.get()), nullptr);
    EXPECT_EQ(AddJobHandleToJobTimelineHandle(t.get(), nullptr), nullptr);
    EXPECT_EQ(GetJobTimelineJobCount(nullptr), 0);
    EXPECT_EQ(GetCountOfJobInState(nullptr, kJobStateAny), 0);
    EXPECT_EQ(GetNameOfFirstJobInState(nullptr, kJobStateAny, name), 0);
    EXPECT_EQ(GetNameOfFirstJobInState(t.get(), kJobStateAny, nullptr), 0);
    EXPECT_EQ(name[1], 'x');
    DisposeJobTimelineHandle(nullptr);
    // The add with a null job was given this timeline, which must still be empty.
    EXPECT_EQ(BlockOf(t.get()), Bytes(12, 0));
}

// Four jobs: A running with a file, B queued without one, C queued with one,
// D running with one.
struct StateFixture : ::testing::Test {
    Timeline t{NewJobTimelineHandle()};
    // The jobs are disposed of when this returns. The tests can still query the timeline because
    // it holds flattened copies of them.
    void SetUp() override {
        Job jobs[] = {MakeJob("alpha", 2, 0, kJobStateRunning, "Name of A"), MakeJob("beta", 0, 1, kJobStateQueued),
                      MakeJob("gamma", 1, 0, kJobStateQueued), MakeJob("delta", 1, 3, kJobStateRunning)};
        for (auto& j : jobs) ASSERT_EQ(AddJobHandleToJobTimelineHandle(t.get(), j.get()), t.get());
    }
    // The result and the name it leaves in a buffer that held "old".
    std::pair<SInt32, std::string> FirstName(SInt32 state) {
        // The buffer starts as "old", so a query that finds no name can be told from one that
        // writes an empty name.
        Str63 name = {3, 'o', 'l', 'd'};
        SInt32 r = GetNameOfFirstJobInState(t.get(), state, name);
        return {r, std::string(reinterpret_cast<char*>(name) + 1, name[0])};
    }
};

TEST_F(StateFixture, CountsByStateAndAnyState) {
    EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateAny), 4);
    EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateRunning), 2);
    EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateQueued), 2);
    EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateAborted), 0);
    EXPECT_FALSE(HandleIsLocked(AsHandle(t.get())));
}

TEST_F(StateFixture, NameIsTheFirstFileOfTheFirstJobInTheState) {
    EXPECT_EQ(FirstName(kJobStateAny), std::make_pair(SInt32(1), std::string("alpha0")));  // not "Name of A"
    EXPECT_EQ(FirstName(kJobStateRunning), std::make_pair(SInt32(1), std::string("alpha0")));
    // B is the first queued job and has no file: C's file is not looked at.
    EXPECT_EQ(FirstName(kJobStateQueued), std::make_pair(SInt32(0), std::string("old")));
    EXPECT_EQ(FirstName(kJobStateAborted), std::make_pair(SInt32(0), std::string("old")));
}

TEST_F(StateFixture, QueriesAllocateNothing) {
    vesko::mem::ScopedFaults restore;
    // The very first allocation is set to fail, so right answers below mean that the queries
    // needed none.
    vesko::mem::FailAt(1, true);
    EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateQueued), 2);
    EXPECT_EQ(FirstName(kJobStateRunning).first, 1);
}

// ---------------------------------------------------------------------------
// Damaged timelines

struct Damage {
    // Both the trace label and a key: the loop knows the undamaged case by the text "sound", so
    // that string must match in both places.
    const char* what;
    // Changes a fresh copy of the sound timeline in place, so the cases do not add up.
    std::function<void(Bytes&)> damage;
    SInt32 reachable;   // entries that can be taken out
    SInt32 countAny;    // GetCountOfJobInState(-1)
    SInt32 nameResult;  // GetNameOfFirstJobInState(-1)
};

// Overwrites four bytes and never grows the block; at + 4 must not pass its end.
void Put(Bytes& b, size_t at, SInt32 v) { StoreBE<SInt32>(b.data() + at, v); }

// Each case damages one part of a sound timeline, then asks for the count, the entries, the state
// count and the first name, and last tries an append. Entries before the damage must still be
// found.
TEST(JobTimelineDamage, EveryOperationStaysInsideAndAnAppendChangesNothing) {
    Example ex;
    const Bytes sound = BlockOf(ex.Build().get());
    // The offsets come from the 2336-byte example: count at 4, first length at 8, second length at
    // 970, closing word at 2332. The second job starts at 974, so a length of 1358 + 4 would end
    // exactly at 2336 and one more ends at 2337, outside the block.
    const Damage cases[] = {
        {"sound", [](Bytes&) {}, 2, 2, 1},
        {"first length word 0", [](Bytes& b) { Put(b, 8, 0); }, 0, 0, 0},
        {"second length word 0 before count entries", [](Bytes& b) { Put(b, 970, 0); }, 1, 1, 1},
        {"negative first length", [](Bytes& b) { Put(b, 8, -958); }, 0, 0, 0},
        {"most negative second length", [](Bytes& b) { Put(b, 970, INT32_MIN); }, 1, 1, 1},
        {"second length one past the end", [](Bytes& b) { Put(b, 970, 1358 + 4 + 1); }, 1, 1, 1},
        {"second length huge", [](Bytes& b) { Put(b, 970, INT32_MAX); }, 1, 1, 1},
        {"count above the entries", [](Bytes& b) { Put(b, 4, 3); }, 2, 2, 1},
        {"count far above the entries", [](Bytes& b) { Put(b, 4, INT32_MAX); }, 2, 2, 1},
        {"count below the entries", [](Bytes& b) { Put(b, 4, 1); }, 1, 1, 1},
        {"negative count", [](Bytes& b) { Put(b, 4, -1); }, 0, 0, 0},
        {"closing word missing", [](Bytes& b) { b.resize(2332); }, 2, 2, 1},
        {"closing word cut short", [](Bytes& b) { b.resize(2334); }, 2, 2, 1},
        {"second entry cut short", [](Bytes& b) { b.resize(2000); }, 1, 1, 1},
        {"second length word cut short", [](Bytes& b) { b.resize(972); }, 1, 1, 1},
        {"11 bytes", [](Bytes& b) { b.resize(11); }, 0, 0, 0},
        {"8 bytes", [](Bytes& b) { b.resize(8); }, 0, 0, 0},
        {"3 bytes", [](Bytes& b) { b.resize(3); }, 0, 0, 0},
        {"empty", [](Bytes& b) { b.clear(); }, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = sound;
        c.damage(bytes);
        const bool sound_ = std::string(c.what) == "sound";
        Timeline t = TimelineOf(bytes);
        // The count is given back as stored, even when it is negative or larger than the entries;
        // only a block too short for the 12-byte minimum answers 0.
        SInt32 count = bytes.size() >= 12 ? WordAt(bytes, 4) : 0;
        EXPECT_EQ(GetJobTimelineJobCount(t.get()), count);
        SInt32 taken = 0;
        // One index more than there are entries, so a count of 3 makes the walk meet the closing
        // word at index 2.
        for (SInt32 i = 0; i < 3; ++i) {
            Bytes out = Taken(t.get(), i);
            if (out.empty()) continue;
            EXPECT_EQ(out, i == 0 ? ex.firstFlat : ex.secondFlat);
            ++taken;
        }
        EXPECT_EQ(taken, c.reachable);
        EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateAny), c.countAny);
        Str63 name{};
        EXPECT_EQ(GetNameOfFirstJobInState(t.get(), kJobStateAny, name), c.nameResult);
        // The sound timeline would accept the append and change. A damaged one must refuse: with
        // the count lowered to 1, for instance, the word after the counted entries is 1358 and not
        // the closing zero.
        if (!sound_) {
            EXPECT_EQ(AddJobHandleToJobTimelineHandle(t.get(), ex.first.get()), nullptr);
            EXPECT_EQ(BlockOf(t.get()), bytes);
        }
    }
}

// Goes through every length from 0 to 2335, so each word and each job is cut at each of its bytes.
TEST(JobTimelineDamage, ATimelineCutAtEveryOffsetIsReadInsideItsBlock) {
    Example ex;
    const Bytes sound = BlockOf(ex.Build().get());
    for (size_t cut = 0; cut < sound.size(); ++cut) {
        Bytes bytes(sound.begin(), sound.begin() + long(cut));
        Timeline t = TimelineOf(bytes);
        // The first job ends at 12 + 958 = 970, the second at 974 + 1358 = 2332. From 2332 to 2335
        // both can be read, yet the closing word is not whole and the append below must still
        // fail.
        const SInt32 whole = cut >= 2332 ? 2 : cut >= 970 ? 1 : 0;  // entries wholly inside
        EXPECT_EQ(Taken(t.get(), 0).empty(), whole < 1) << cut;
        EXPECT_EQ(Taken(t.get(), 1).empty(), whole < 2) << cut;
        EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateAny), whole) << cut;
        Str63 name{};
        // The queued job is the second one, so its name can be found only when both entries are
        // whole.
        EXPECT_EQ(GetNameOfFirstJobInState(t.get(), kJobStateQueued, name), whole == 2 ? 1 : 0) << cut;
        EXPECT_EQ(AddJobHandleToJobTimelineHandle(t.get(), ex.first.get()), nullptr) << cut;
        EXPECT_EQ(BlockOf(t.get()), bytes) << cut;
    }
}

TEST(JobTimelineDamage, AnEntryThatIsNoJobIsNotTakenOutAndTheQueriesGoPastIt) {
    // Entry 0 loses its flattened bit: no job, yet the walk goes on past it.
    Example ex;
    Bytes bytes = BlockOf(ex.Build().get());
    // Entry 0's job starts at 12, so this clears the low byte of its first big-endian word. The
    // length word at 8 stays right, which lets the walk step to entry 1.
    bytes[12 + 3] = 0;
    Timeline t = TimelineOf(bytes);
    EXPECT_TRUE(Taken(t.get(), 0).empty());
    EXPECT_EQ(Taken(t.get(), 1), ex.secondFlat);
    EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateRunning), 0);
    EXPECT_EQ(GetCountOfJobInState(t.get(), kJobStateQueued), 1);
    Str63 name{};
    // A job without a file ends the search, as the queued case of StateFixture shows; an entry
    // that is no job is passed over instead, so the name comes from entry 1.
    ASSERT_EQ(GetNameOfFirstJobInState(t.get(), kJobStateAny, name), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name) + 1, name[0]), "second0");
}

// Here the timeline is sound and the job is damaged: the job must be checked before anything is
// written, so the timeline stays twelve zero bytes.
TEST(JobTimelineDamage, AJobThatIsNotWellFormedIsNotAdded) {
    Example ex;
    Job flat = FlattenedCopy(ex.first.get());
    StoreBE<SInt32>(*AsHandle(flat.get()) + 4, 1000);  // numFiles beyond the block
    Timeline t(NewJobTimelineHandle());
    EXPECT_EQ(AddJobHandleToJobTimelineHandle(t.get(), flat.get()), nullptr);
    EXPECT_EQ(BlockOf(t.get()), Bytes(12, 0));
}

TEST(JobTimelineDamage, AppendOverwritesBytesAfterTheClosingWordWithZeros) {
    Example ex;
    Bytes bytes(12, 0);
    bytes.insert(bytes.end(), 5, 0xEE);  // slack after the closing word
    Timeline t = TimelineOf(bytes);
    ASSERT_EQ(AddJobHandleToJobTimelineHandle(t.get(), ex.first.get()), t.get());
    Bytes out = BlockOf(t.get());
    // The block grows by the new entry alone, 4 + 958, and keeps its 5 extra bytes: 979 in all.
    // The closing word now lies at 970, and what follows from 974 must be zero.
    ASSERT_EQ(out.size(), 17u + 4 + 958);
    EXPECT_EQ(WordAt(out, 970), 0);
    EXPECT_EQ(Bytes(out.begin() + 974, out.end()), Bytes(5, 0));
    EXPECT_EQ(Taken(t.get(), 0), ex.firstFlat);
}

// The walk starts at a length word and gives the position of the length word the given number of
// entries further on, or null when an entry does not fit below the limit.
TEST(AdvanceToJobData, StepsOnlyOverEntriesWhollyInsideTheLimit) {
    Example ex;
    const Bytes sound = BlockOf(ex.Build().get());
    // Starts at 8, where the first length word would be: at that cut the position equals the limit
    // and there is nothing to read.
    for (size_t cut = 8; cut <= sound.size(); ++cut) {
        // The limit is also the last address that may be touched, so reading a length word that is
        // cut short faults instead of going unnoticed.
        GuardedBuffer buf(Bytes(sound.begin(), sound.begin() + long(cut)));
        char* first = buf.data() + 8;
        // No steps, or a negative number of them, give the position back without reading, even
        // when it is at the limit.
        EXPECT_EQ(AdvanceToJobData(first, 0, buf.end()), first);
        EXPECT_EQ(AdvanceToJobData(first, -5, buf.end()), first);
        EXPECT_EQ(AdvanceToJobData(first, 1, buf.end()), cut >= 970 ? buf.data() + 970 : nullptr) << cut;
        EXPECT_EQ(AdvanceToJobData(first, 2, buf.end()), cut >= 2332 ? buf.data() + 2332 : nullptr) << cut;
        EXPECT_EQ(AdvanceToJobData(first, 3, buf.end()), nullptr) << cut;  // the closing word is no entry
    }
    EXPECT_EQ(AdvanceToJobData(nullptr, 3, nullptr), nullptr);
}

TEST(AdvanceToJobData, NegativeAndWrappingLengthsEndTheWalk) {
    // Zero is the closing word. The others either point backwards or reach far past the 64 bytes,
    // and adding them to a position must not wrap round to one that looks valid.
    for (SInt32 length : {-1, -4, INT32_MIN, INT32_MAX, 0}) {
        Bytes b(64, 0);
        Put(b, 0, length);
        GuardedBuffer buf(b);
        EXPECT_EQ(AdvanceToJobData(buf.data(), 1, buf.end()), nullptr) << length;
    }
    Bytes b(64, 0);
    // 4 bytes of length word and 60 of data make 64. Landing on the limit is allowed, since the
    // entry is wholly inside; with the limit one byte lower the same entry no longer fits.
    Put(b, 0, 60);  // exactly up to the limit
    GuardedBuffer buf(b);
    EXPECT_EQ(AdvanceToJobData(buf.data(), 1, buf.end()), buf.end());
    EXPECT_EQ(AdvanceToJobData(buf.data(), 1, buf.end() - 1), nullptr);
    EXPECT_EQ(AdvanceToJobData(buf.end(), 1, buf.data()), nullptr);  // position above the limit
}

// ---------------------------------------------------------------------------
// Memory faults

TEST(JobTimelineFaults, AddGivesItsResultOrLeavesTheTimelineAsItWas) {
    Example ex;
    Job expanded = MakeJob("third", 2, 4, kJobStateAborted, "Third");
    Job flat = FlattenedCopy(expanded.get());
    // With moving on, a resized block changes its address, which shows up any pointer into the
    // timeline kept across a resize.
    for (bool move : {false, true}) {
        for (JobHandle job : {expanded.get(), flat.get()}) {
            SCOPED_TRACE(move ? "moving blocks" : "blocks in place");
            const Bytes jobBefore = BlockOf(job);
            // A run without faults gives the bytes that every successful add below must produce.
            Timeline reference = ex.Build();
            ASSERT_EQ(AddJobHandleToJobTimelineHandle(reference.get(), job), reference.get());
            const Bytes appended = BlockOf(reference.get());
            // Kept in step with the loop's own counter: both start at 1 and rise by one per
            // attempt.
            long n = 0;
            long visited = vesko::test::ForEachAllocationFailure([&] {
                ++n;
                // The loop has already armed the failure. It is put off while the timeline is
                // built and armed again just before the add, so that the add alone is under test.
                vesko::mem::FailAt(0);
                Timeline t = ex.Build();
                const Bytes before = BlockOf(t.get());
                vesko::mem::SetMoveOnResize(move);
                vesko::mem::FailAt(n);
                JobTimelineHandle result = AddJobHandleToJobTimelineHandle(t.get(), job);
                vesko::mem::FailAt(0);
                // The result must tell the truth about the block: null means not one byte changed,
                // anything else means the entry is complete. A half-made append fails either way.
                EXPECT_EQ(BlockOf(t.get()), result == nullptr ? before : appended) << n;
                EXPECT_EQ(BlockOf(job), jobBefore);
                EXPECT_FALSE(HandleIsLocked(AsHandle(t.get())));
            });
            // Zero would mean that the loop never reached a failure and the checks above proved
            // nothing about one.
            EXPECT_GT(visited, 0);
        }
    }
}

TEST(JobTimelineFaults, TakeOutGivesNullOrTheWholeCopy) {
    Example ex;
    Timeline t = ex.Build();
    const Bytes before = BlockOf(t.get());
    for (bool move : {false, true}) {
        long visited = vesko::test::ForEachAllocationFailure([&] {
            vesko::mem::SetMoveOnResize(move);
            // Empty when the allocation failed. The timeline is only read, so it must be the same
            // after both outcomes.
            Bytes out = Taken(t.get(), 1);
            EXPECT_TRUE(out.empty() || out == ex.secondFlat);
            EXPECT_EQ(BlockOf(t.get()), before);
        });
        // Taking a job out needs exactly one allocation: the run with n = 1 fails it, the run with
        // n = 2 uses one and ends the loop, which gives n - 1 = 1.
        EXPECT_EQ(visited, 1);
    }
}

TEST(JobTimelineFaults, NewTimelineGivesNullWhenMemoryIsShort) {
    vesko::test::ForEachAllocationFailure([] {
        Timeline t(NewJobTimelineHandle());
        // Null is the right answer when the allocation fails; a handle, if given, must be a
        // complete empty timeline. The loop itself checks that no handle is left behind.
        if (t) {
            EXPECT_EQ(BlockOf(t.get()), Bytes(12, 0));
        }
    });
}

}  // namespace
