// Job documents: saving a job and reading it back, flags beside it,
// deleting after reading, damaged stored jobs, documents that may only be
// read, and faults while saving.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/VeskoLaunchEngine.h"
#include "library/VeskoResources.h"
#include "library/jobs/Jobs.h"
#include "tests/container_fixture.h"
#include "platform/files/FilesTestAids.h"
#include "platform/files/HostIOTestAids.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

using namespace vesko::test;
using vesko::files::Op;

constexpr ResType kJob = FourCC("Job ");
constexpr ResType kLong = FourCC("long");

// An expanded job with `files` files, `nodes` nodes, an origin and
// properties named `name`.
JobHandle MakeJob(int files, int nodes, const char* name) {
    JobHandle job = NewJobHandle();
    for (int i = 0; i < files; ++i) {
        FSSpec file{};
        file.vRefNum = SInt16(-100);
        file.parID = 1000 + i;
        int len = std::snprintf(reinterpret_cast<char*>(file.name + 1), 63, "%s file %d", name, i);
        file.name[0] = uint8_t(len);
        EXPECT_EQ(AddFileToJob(job, i, &file), 1);
    }
    for (int i = 0; i < nodes; ++i) {
        NodeStruct node{};
        std::snprintf(node.n.name, sizeof node.n.name, "%s-node-%d", name, i);
        std::snprintf(node.ipAddr, sizeof node.ipAddr, "10.0.0.%d", i + 1);
        NodeExtraStruct extra{};
        extra.status.flags = 0x40 + i;
        EXPECT_EQ(AddNodeToJob(job, i, &node, &extra), 1);
    }
    NodeStruct origin{};
    std::snprintf(origin.n.name, sizeof origin.n.name, "origin of %s", name);
    SetOriginOfJob(job, &origin);
    JobPropertiesStruct properties{};
    properties.flags = kPropertiesFlagCommandLineArguments;
    properties.jobType = kJobTypeMPICH;
    properties.jobState = kJobStateQueued;
    std::snprintf(properties.commandLineArguments, sizeof properties.commandLineArguments, "-n %d", nodes);
    std::snprintf(properties.jobName, sizeof properties.jobName, "%s", name);
    SetPropertiesOfJob(job, &properties);
    return job;
}

// What flattening a copy of `job` gives: the stored form of a save.
Bytes FlattenedCopy(JobHandle job) {
    JobHandle copy = DuplicateJobHandle(job);
    EXPECT_EQ(FlattenJobHandle(copy), 1);
    Bytes bytes = BytesOf(reinterpret_cast<Handle>(copy));
    DisposeJobHandle(copy);
    return bytes;
}

Bytes JobBytes(JobHandle job) { return BytesOf(reinterpret_cast<Handle>(job)); }

class JobDocument : public ::testing::Test {
protected:
    void SetUp() override { spec = SpecFor(path); }
    void TearDown() override {
        DisposeJobHandle(job);
        CloseAllSlots();
        vesko::files::Reset();
    }
    // Reads the job `id`, gives its bytes (nullopt for none) and disposes it.
    std::optional<Bytes> ReadBack(SInt32 id, SInt32* flagsP = nullptr, SInt16 deleteFile = 0) {
        JobHandle read = ReadJobHandleFromFSSpec(&spec, deleteFile, id, flagsP);
        if (read == nullptr) return std::nullopt;
        EXPECT_EQ(IsJobHandleFlattened(read), 1);
        Bytes bytes = JobBytes(read);
        DisposeJobHandle(read);
        return bytes;
    }

    TempDir dir;
    std::filesystem::path path = dir / "Render Job";
    FSSpec spec{};
    JobHandle job = MakeJob(2, 3, "render");
};

// ---------------------------------------------------------------------------
// Saving and reading back

TEST_F(JobDocument, ReadBackEqualsFlatteningACopyByteForByte) {
    const Bytes header = JobBytes(job);
    const Bytes stored = FlattenedCopy(job);
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr);
    EXPECT_EQ(ReadBack(0), stored);

    // The caller's job is still expanded and unchanged.
    EXPECT_EQ(IsJobHandleFlattened(job), 0);
    EXPECT_EQ(JobBytes(job), header);
    EXPECT_EQ(FlattenedCopy(job), stored);

    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, kJob);
    EXPECT_EQ(info.fdCreator, FourCC("VSKO"));
}

// Reading a small document is one read of the file beneath the container
// layer's logical reads, and no fstat; each read sees what was saved since.
TEST_F(JobDocument, ReadingASmallDocumentIsOneReadOfTheFile) {
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr);
    namespace host = vesko::files::host;
    host::ResetCalls();
    ASSERT_EQ(ReadBack(0), FlattenedCopy(job));
    EXPECT_EQ(host::CallCount(host::Call::Pread), 1);
    EXPECT_EQ(host::CallCount(host::Call::Fstat), 0);

    JobHandle other = MakeJob(1, 1, "other");
    ASSERT_EQ(SaveJobHandleToFSSpec(other, &spec, 0, 0), noErr);
    EXPECT_EQ(ReadBack(0), FlattenedCopy(other));
    DisposeJobHandle(other);
}

// Reading opens the document for reading only: a watcher of its folder
// (the index's watch reacts to a file closed after writing) sees it read,
// not written.
TEST_F(JobDocument, ReadingADocumentIsNoWriteToAWatcher) {
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 5), noErr);
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, dir.path().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY), 0);
    SInt32 flags = 0;
    EXPECT_EQ(ReadBack(0, &flags), FlattenedCopy(job));
    EXPECT_EQ(flags, 5);
    alignas(inotify_event) char events[4096];
    std::vector<std::string> written, read;
    for (ssize_t n; (n = ::read(watcher, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            std::string name = e->len > 0 ? e->name : "";
            if (e->mask & (IN_CLOSE_WRITE | IN_MODIFY)) written.push_back(name);
            if (e->mask & IN_CLOSE_NOWRITE) read.push_back(name);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    ::close(watcher);
    EXPECT_EQ(written, std::vector<std::string>{});
    EXPECT_NE(std::find(read.begin(), read.end(), "Render Job"), read.end());
}

TEST_F(JobDocument, AFlattenedJobIsSavedAsItsOwnBlock) {
    JobHandle flat = DuplicateJobHandle(job);
    ASSERT_EQ(FlattenJobHandle(flat), 1);
    const Bytes before = JobBytes(flat);
    ASSERT_EQ(SaveJobHandleToFSSpec(flat, &spec, 0, 0), noErr);
    EXPECT_EQ(JobBytes(flat), before);
    auto read = ReadBack(0);
    ASSERT_TRUE(read.has_value());
    // The flattened duplicate of a flattened job is the same block.
    EXPECT_EQ(*read, before);
    DisposeJobHandle(flat);
}

TEST_F(JobDocument, AMissingIdGivesNullAndLeavesTheFlagsVariable) {
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 5), noErr);
    SInt32 flags = -7;
    EXPECT_EQ(ReadBack(1, &flags), std::nullopt);
    EXPECT_EQ(VeskoResourceError(), noErr);  // the close's result
    EXPECT_EQ(flags, -7);
    EXPECT_TRUE(ReadBack(0, &flags).has_value());
    EXPECT_EQ(flags, 5);
}

TEST_F(JobDocument, SavingWithZeroFlagsKeepsTheFlagsSavedBefore) {
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 5), noErr);
    JobHandle second = MakeJob(1, 1, "second");
    ASSERT_EQ(SaveJobHandleToFSSpec(second, &spec, 0, 0), noErr);
    SInt32 flags = 0;
    EXPECT_EQ(ReadBack(0, &flags), FlattenedCopy(second));
    EXPECT_EQ(flags, 5);
    DisposeJobHandle(second);

    // A document saved only with flags 0 has no flags word at all.
    std::filesystem::remove(path);
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr);
    flags = 99;
    EXPECT_TRUE(ReadBack(0, &flags).has_value());
    EXPECT_EQ(flags, 99);
}

TEST_F(JobDocument, SavingTwiceUnderOneIdLeavesOneJob) {
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr);
    JobHandle second = MakeJob(0, 4, "again");
    ASSERT_EQ(SaveJobHandleToFSSpec(second, &spec, 0, 0), noErr);
    auto image = ParseImage(ReadFileBytes(path));
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->records.size(), 1u);
    EXPECT_EQ(image->count, 1);
    EXPECT_EQ(image->records[0].first, Key(kJob, 0));
    EXPECT_EQ(image->records[0].second, FlattenedCopy(second));
    DisposeJobHandle(second);
}

TEST_F(JobDocument, TwoIdsStandSideBySide) {
    JobHandle other = MakeJob(1, 0, "other");
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 3), noErr);
    ASSERT_EQ(SaveJobHandleToFSSpec(other, &spec, 1, 4), noErr);
    SInt32 flags0 = 0, flags1 = 0;
    EXPECT_EQ(ReadBack(0, &flags0), FlattenedCopy(job));
    EXPECT_EQ(ReadBack(1, &flags1), FlattenedCopy(other));
    EXPECT_EQ(flags0, 3);
    EXPECT_EQ(flags1, 4);
    DisposeJobHandle(other);
}

TEST_F(JobDocument, RefusedArguments) {
    EXPECT_EQ(SaveJobHandleToFSSpec(nullptr, &spec, 0, 0), paramErr);
    EXPECT_EQ(SaveJobHandleToFSSpec(job, nullptr, 0, 0), paramErr);
    EXPECT_EQ(ReadJobHandleFromFSSpec(nullptr, 1, 0, nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(JobDocument, SavingOntoAFileThatIsNotAContainerLeavesItAsItWas) {
    struct Case {
        const char* what;
        Bytes bytes;
        OSErr expected;
    } cases[] = {
        {"text", Bytes{'A', ' ', 'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e', '\n'},
         OSErr(kVeskoResourceMalformedErr)},
        {"a header without an end record", Bytes(16, 0), eofErr},
        {"too short for a header", Bytes{0, 0, 0}, eofErr},
    };
    for (const auto& c : cases) {
        WriteFileBytes(path, c.bytes);
        EXPECT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 5), c.expected) << c.what;
        EXPECT_EQ(ReadFileBytes(path), c.bytes) << c.what;
        EXPECT_EQ(ReadJobHandleFromFSSpec(&spec, 1, 0, nullptr), nullptr) << c.what;
        EXPECT_TRUE(std::filesystem::exists(path)) << c.what << ": a file that does not open is never deleted";
    }
}

TEST_F(JobDocument, SavingWithEveryContainerSlotInUseFails) {
    WriteFileBytes(path, MakeImage({}));
    for (int i = 0; i < kVeskoResourceMaxFiles; ++i) {
        auto other = dir / ("open " + std::to_string(i));
        WriteFileBytes(other, MakeImage({}));
        FSSpec otherSpec = SpecFor(other);
        ASSERT_NE(OpenVeskoResourceFile(&otherSpec), 0);
    }
    ASSERT_EQ(GetAvailableVeskoResourceFileRef(), 0);
    rsrc.lastError = noErr;
    EXPECT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), tmfoErr);
    CloseAllSlots();
    EXPECT_EQ(ReadBack(0), std::nullopt);
}

// ---------------------------------------------------------------------------
// Deleting after reading

TEST_F(JobDocument, DeletingAfterReadingAlsoWhenThereIsNoJob) {
    for (SInt32 id : {0, 1}) {
        ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr);
        EXPECT_EQ(ReadBack(id, nullptr, 1).has_value(), id == 0);
        EXPECT_FALSE(std::filesystem::exists(path)) << id;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the Finder information goes with the file";
    }
}

// ---------------------------------------------------------------------------
// Stored jobs are untrusted

// A container holding `payload` as ('Job ', 0), and `flags` as ('long', 0).
void WriteDocumentImage(const std::filesystem::path& p, const Bytes& payload, std::optional<Bytes> flags = {}) {
    std::vector<Record> records = {{{kJob, 0}, payload}};
    if (flags) records.push_back({{kLong, 0}, *flags});
    WriteFileBytes(p, MakeImage(records));
}

TEST_F(JobDocument, AStoredJobThatIsNotWellFormedReadsAsNoJob) {
    const Bytes good = FlattenedCopy(job);  // 2 files, 3 extended nodes, properties
    auto with = [&](size_t offset, SInt32 value) {
        Bytes b = good;
        StoreBE<SInt32>(&b[offset], value);
        return b;
    };
    struct Case {
        const char* what;
        Bytes payload;
    } cases[] = {
        {"empty", Bytes{}},
        {"shorter than a job header", Bytes(good.begin(), good.begin() + 95)},
        {"flattened bit clear", with(0, kJobFlagExtendedNodes)},
        {"negative file count", with(4, -1)},
        {"negative node count", with(8, -2)},
        {"file count past the block", with(4, 1000)},
        {"node count past the block", with(8, 0x7FFFFFFF)},
        {"file list past the block", with(80, SInt32(good.size()))},
        {"negative file list offset", with(80, -70)},
        {"node list past the block", with(84, SInt32(good.size()) - 92 - 68)},
        {"extra records past the block", Bytes(good.begin(), good.begin() + 92 + 140 + 3 * 68 + 132)},
        {"properties past the block", with(88, SInt32(good.size()) + 8)},
    };
    const long live = vesko::mem::LiveHandles();
    for (const auto& c : cases) {
        WriteDocumentImage(path, c.payload, Bytes{0, 0, 0, 9});
        SInt32 flags = -1;
        EXPECT_EQ(ReadBack(0, &flags), std::nullopt) << c.what;
        EXPECT_EQ(flags, 9) << c.what << ": the flags word is read all the same";
        EXPECT_EQ(vesko::mem::LiveHandles(), live) << c.what;
    }
    WriteDocumentImage(path, good);
    EXPECT_EQ(ReadBack(0), good);
}

TEST_F(JobDocument, AFlagsWordShorterThanFourBytesCountsAsAbsent) {
    const Bytes good = FlattenedCopy(job);
    struct Case {
        Bytes flags;
        SInt32 expected;
    } cases[] = {
        {{}, -1}, {{1}, -1}, {{1, 2, 3}, -1}, {{0, 0, 1, 2}, 0x102}, {{0xFF, 0xFF, 0xFF, 0xFE, 7, 7}, -2},
    };
    for (const auto& c : cases) {
        WriteDocumentImage(path, good, c.flags);
        SInt32 flags = -1;
        EXPECT_EQ(ReadBack(0, &flags), good);
        EXPECT_EQ(flags, c.expected) << c.flags.size() << " bytes";
    }
}

TEST_F(JobDocument, AJobWhosePayloadReadFailsIsNotHandedOut) {
    WriteDocumentImage(path, FlattenedCopy(job));
    // Opening reads the file header, the job's record header and the end
    // record; checking the record's length, its header and the job's
    // header; reading the job, the file header, its record header and then
    // the payload.
    vesko::files::FailNth(Op::Read, 8, ioErr);
    const long live = vesko::mem::LiveHandles();
    EXPECT_EQ(ReadBack(0), std::nullopt);
    EXPECT_EQ(vesko::mem::LiveHandles(), live);
}

// A 'Job ' record longer than its job can be is refused before it is read:
// a sparse file announcing 2^31 - 64 bytes costs a few small reads, not an
// allocation and a read of 2 GB; a record with bytes past its job's end is
// refused as well.
TEST_F(JobDocument, ARecordLongerThanItsJobIsRefusedWithoutReadingIt) {
    const Bytes good = FlattenedCopy(job);
    {
        const UInt32 announced = 0x7FFFFFFFu - 63;  // 2^31 - 64
        Bytes image = MakeImage({{{kJob, 0}, good}});
        StoreBE<UInt32>(&image[16 + 12], announced);
        image.resize(32 + good.size());  // the rest stays a hole
        WriteFileBytes(path, image);
        std::filesystem::resize_file(path, 32 + std::uintmax_t(announced) + 16);  // zeros: the end record
        vesko::files::Reset();
        const long live = vesko::mem::LiveHandles();
        EXPECT_EQ(ReadBack(0), std::nullopt);
        EXPECT_LT(vesko::files::ByteCount(Op::Read), 4096);
        EXPECT_EQ(vesko::mem::LiveHandles(), live);
        std::filesystem::remove(path);
    }
    Bytes longer = good;
    longer.resize(good.size() + 1, 0);
    WriteDocumentImage(path, longer);
    EXPECT_EQ(ReadBack(0), std::nullopt);
    WriteDocumentImage(path, good);
    EXPECT_EQ(ReadBack(0), good);
}

// A save is not done until the document and its sidecar are on the disk and
// closed: a failed flush or close is the save's result, though every byte
// was written.
TEST_F(JobDocument, AFailedFlushOrCloseFailsTheSave) {
    for (Op op : {Op::Flush, Op::Close}) {
        long n = 1;
        for (;; ++n) {
            std::filesystem::remove(path);
            vesko::files::Reset();
            vesko::files::FailNth(op, n, ioErr);
            const OSErr result = SaveJobHandleToFSSpec(job, &spec, 0, 3);
            const bool injected = vesko::files::CallCount(op) >= n;
            vesko::files::Reset();
            if (!injected) {
                EXPECT_EQ(result, noErr);
                break;
            }
            // The creation's close comes before the document is opened,
            // checked and written; the document's own flush and close
            // answer for its bytes.
            if (op == Op::Close && n == 1) continue;
            EXPECT_EQ(result, ioErr) << "call " << n << " of kind " << int(op) << " failed unreported";
        }
        // Flushes: the data fork, the sidecar. Closes: the creation's, the
        // sidecar's, the document's.
        EXPECT_EQ(n - 1, op == Op::Flush ? 2 : 3) << int(op);
    }
    vesko::files::Reset();
    std::filesystem::remove(path);
    EXPECT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr);
    EXPECT_EQ(vesko::files::CallCount(Op::Flush), 2);
}

// ---------------------------------------------------------------------------
// A document that may only be read

TEST_F(JobDocument, ADocumentThatMayOnlyBeReadIsReadAndNotChangedBySaving) {
    ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 5), noErr);
    const Bytes before = ReadFileBytes(path);
    ReadOnlyFile readOnly(path);
    if (!readOnly.applied()) GTEST_SKIP() << "this file system lets this user write any file";

    SInt32 flags = 0;
    EXPECT_EQ(ReadBack(0, &flags), FlattenedCopy(job));
    EXPECT_EQ(flags, 5);

    JobHandle other = MakeJob(1, 1, "other");
    for (SInt32 id : {0, 1}) {  // replacing and adding
        EXPECT_EQ(SaveJobHandleToFSSpec(other, &spec, id, 6), wrPermErr) << id;
        EXPECT_EQ(ReadFileBytes(path), before) << id;
    }
    DisposeJobHandle(other);
    EXPECT_EQ(ReadBack(0, &flags), FlattenedCopy(job));
}

// ---------------------------------------------------------------------------
// Faults while saving

class SaveFaults : public JobDocument {
protected:
    FaultCase Case(JobHandle saved, SInt32 id, SInt32 flags) {
        FaultCase c;
        c.path = path;
        c.spec = spec;
        c.image = MakeImage({{{kJob, 0}, FlattenedCopy(job)},
                             {{kLong, 0}, {0, 0, 0, 5}},
                             {{kJob, 1}, FlattenedCopy(job)},
                             {{FourCC("TEXT"), 9}, Pattern(2000, 4)}});
        c.after = ResourcesOf(ParseImage(c.image)->records);
        c.touched = {{kJob, id}};
        c.after[{kJob, id}] = FlattenedCopy(saved);
        if (flags != 0) {
            c.touched.insert({kLong, id});
            Bytes word(4);
            StoreBE<SInt32>(word.data(), flags);
            c.after[{kLong, id}] = word;
        }
        c.run = [this, saved, id, flags] { return OSStatus(SaveJobHandleToFSSpec(saved, &spec, id, flags)); };
        return c;
    }
};

constexpr Op kFaultOps[] = {Op::Read, Op::Write, Op::SetEOF, Op::Flush};
constexpr OSErr kFaultCodes[] = {dskFulErr, ioErr};

TEST_F(SaveFaults, ReplacingJobAndFlagsLosesNothingElse) {
    JobHandle saved = MakeJob(3, 2, "saved");
    FaultCase c = Case(saved, 0, 7);
    for (Op op : kFaultOps) {
        for (OSErr code : kFaultCodes) {
            FaultTally tally = RunFileFaults(op, code, c);
            // Two removals (job, flags): each one's header rewrite after its
            // cut cannot be undone, and each one's cut ignores its set-EOF
            // and flush results. A read failing while the cache is rebuilt
            // after a removal is made good by the append's own walk: the
            // file header, three records and the end record, twice.
            EXPECT_EQ(tally.broken, op == Op::Write ? 2 : 0) << OpName(op);
            long recovered = op == Op::SetEOF || op == Op::Flush ? 2 : op == Op::Read ? 10 : 0;
            EXPECT_EQ(tally.succeeded, recovered) << OpName(op);
            EXPECT_GT(tally.points, 0) << OpName(op);
        }
    }
    DisposeJobHandle(saved);
}

TEST_F(SaveFaults, AddingAJobUnderANewIdLosesNothing) {
    JobHandle saved = MakeJob(1, 4, "added");
    FaultCase c = Case(saved, 2, 8);
    for (Op op : kFaultOps) {
        for (OSErr code : kFaultCodes) {
            FaultTally tally = RunFileFaults(op, code, c);
            EXPECT_EQ(tally.broken, 0) << OpName(op);
            EXPECT_EQ(tally.succeeded, 0) << OpName(op);
        }
    }
    DisposeJobHandle(saved);
}

TEST_F(SaveFaults, ANewDocumentWhoseFirstBytesCannotBeWrittenStaysEmpty) {
    // The creation's 32 bytes are the first write; without them the new file
    // is empty, does not open, and the save gives the open's error.
    for (OSErr code : kFaultCodes) {
        std::filesystem::remove(path);
        vesko::files::Reset();
        vesko::files::FailNth(Op::Write, 1, code);
        EXPECT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), eofErr);
        vesko::files::Reset();
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
    // Every later write point of a new document fails cleanly.
    long n = 1;
    for (;; ++n) {
        std::filesystem::remove(path);
        vesko::files::Reset();
        vesko::files::FailNth(Op::Write, n, ioErr);
        OSErr result = SaveJobHandleToFSSpec(job, &spec, 0, 5);
        bool injected = vesko::files::CallCount(Op::Write) >= n;
        vesko::files::Reset();
        if (!injected) {
            EXPECT_EQ(result, noErr);
            break;
        }
        if (n == 1) continue;
        EXPECT_EQ(result, ioErr) << n;
        auto state = ReadAll(spec);
        ASSERT_TRUE(state.has_value()) << n;
        for (const auto& [key, bytes] : *state) {
            if (key == Key(kJob, 0)) {
                EXPECT_EQ(bytes, FlattenedCopy(job)) << n;
            } else {
                EXPECT_EQ(key, Key(kLong, 0)) << n;
            }
        }
    }
    EXPECT_GT(n, 3);
}

TEST_F(SaveFaults, ShortMemoryFailsCleanlyAndLosesNothing) {
    JobHandle saved = MakeJob(2, 2, "memory");
    FaultCase c = Case(saved, 0, 7);
    const Resources before = ResourcesOf(ParseImage(c.image)->records);
    long points = ForEachAllocationFailure([&] {
        WriteFileBytes(path, c.image);
        OSErr result = SaveJobHandleToFSSpec(saved, &spec, 0, 7);
        vesko::mem::FailAt(0);
        auto state = ReadAll(spec);
        ASSERT_TRUE(state.has_value());
        if (result == noErr) {
            EXPECT_EQ(*state, c.after);
        } else {
            ExpectIntact(*state, before, c, "allocation failure");
        }
    });
    EXPECT_GT(points, 5);
    DisposeJobHandle(saved);
}

TEST_F(SaveFaults, ShortMemoryWhileReadingGivesNoJobOrTheWholeJob) {
    const Bytes stored = FlattenedCopy(job);
    WriteDocumentImage(path, stored, Bytes{0, 0, 0, 3});
    long points = ForEachAllocationFailure([&] {
        SInt32 flags = 0;
        JobHandle read = ReadJobHandleFromFSSpec(&spec, 0, 0, &flags);
        vesko::mem::FailAt(0);
        if (read != nullptr) {
            EXPECT_EQ(JobBytes(read), stored);
        }
        EXPECT_TRUE(flags == 0 || flags == 3);
        DisposeJobHandle(read);
    });
    EXPECT_GT(points, 2);
}

}  // namespace

namespace {

// Documents made by our own writer, the seeds of the container fuzz target
// (fuzz/corpus/containers). Each must open and give back what was saved.
// With VESKO_WRITE_FUZZ_SEEDS naming a folder, they are copied there.
TEST(FuzzSeeds, DocumentsOfOurOwnWriterReadBack) {
    TempDir dir;
    struct Seed {
        const char* name;
        int files, nodes;
        std::vector<std::pair<SInt32, SInt32>> saves;  // (id, flags)
        bool removeFlags;
    } seeds[] = {
        {"empty-job", 0, 0, {{0, 0}}, false},
        {"job-with-flags", 2, 3, {{0, 5}}, false},
        {"four-nodes-two-ids", 1, 4, {{0, 1}, {1, 2}}, false},
        {"replaced-job", 3, 1, {{0, 9}, {0, 0}, {1, 0}}, false},
        {"flags-removed", 1, 2, {{0, 7}}, true},
    };
    const char* out = std::getenv("VESKO_WRITE_FUZZ_SEEDS");
    for (const auto& seed : seeds) {
        auto path = dir / seed.name;
        FSSpec spec = SpecFor(path);
        JobHandle job = MakeJob(seed.files, seed.nodes, seed.name);
        for (const auto& [id, flags] : seed.saves) ASSERT_EQ(SaveJobHandleToFSSpec(job, &spec, id, flags), noErr);
        if (seed.removeFlags) {
            SInt32 ref = OpenVeskoResourceFile(&spec);
            ASSERT_NE(ref, 0);
            EXPECT_EQ(RemoveVeskoResource(ref, kLong, 0), 1);
            CloseVeskoResourceFile(ref);
        }
        JobHandle read = ReadJobHandleFromFSSpec(&spec, 0, seed.saves.back().first, nullptr);
        ASSERT_NE(read, nullptr) << seed.name;
        EXPECT_EQ(JobBytes(read), FlattenedCopy(job)) << seed.name;
        DisposeJobHandle(read);
        DisposeJobHandle(job);
        if (out != nullptr) {
            std::filesystem::copy_file(path, std::filesystem::path(out) / seed.name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
}

}  // namespace
