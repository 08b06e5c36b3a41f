// Jobs: records, reading, building, flattening and duplicating, in both forms,
// against the stored block layout, under memory faults and on damaged blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "platform/memory/Memory.h"
#include "platform/toolbox/EqualString.h"
#include "tests/support/TestSupport.h"
#include "platform/memory/MemoryTestAids.h"
#include "tests/support/JobReaders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vesko::jobs::AsHandle;
using vesko::jobs::Deref;

using Job = vesko::test::OwnedJob;

// ---------------------------------------------------------------------------
// Records for the tests

FSSpec MakeFile(const std::string& name, SInt16 vRefNum = -100, SInt32 parID = 2) {
    // The length byte in name[0] comes from `name.size()`, and the characters follow it without a
    // terminator. The name field holds 64 bytes, so a name may have at most 63. Zeroing the record
    // first makes the bytes behind a short name the same in each run, which the byte-for-byte
    // comparisons rely on.
    FSSpec spec{};
    spec.vRefNum = vRefNum;
    spec.parID = parID;
    spec.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(spec.name + 1, name.data(), name.size());
    return spec;
}

// Copies the name and address without their terminators and relies on the zeroed record to end
// them. A name of up to 31 bytes therefore still ends in a zero; a longer one would lose its
// terminator or run on into `ipAddr`. Nothing here checks the lengths.
NodeStruct MakeNode(const std::string& name, const std::string& ip = "", SInt32 flags = 0) {
    NodeStruct node{};
    node.flags = flags;
    std::memcpy(node.n.name, name.data(), name.size());
    std::memcpy(node.ipAddr, ip.data(), ip.size());
    return node;
}

// Fills the same storage that holds the name in `MakeNode`, since `n` overlays its name, acquire
// and grid forms. The version value is what makes the readers take the entry as an acquire entry
// rather than as a name.
NodeStruct MakeAcquire(UInt16 count, SInt32 flags, const std::string& ip = "") {
    NodeStruct node{};
    node.n.nodeAcquire.version = kNodeAcquireVersion;
    node.n.nodeAcquire.count = count;
    node.n.nodeAcquire.flags = flags;
    std::memcpy(node.ipAddr, ip.data(), ip.size());
    return node;
}

// An extra record whose every byte depends on `seed`.
NodeExtraStruct MakeExtra(int seed) {
    // Left uninitialised because the loop writes each byte.
    NodeExtraStruct extra;
    auto* b = reinterpret_cast<uint8_t*>(&extra);
    // Steps of 7 give 132 different values within one record, so a copy shifted by some bytes
    // shows up. Seeds lie 31 apart, so the records of two small seeds differ at each position:
    // seed 0 begins 1, 8, 15 and seed 1 begins 32, 39, 46. That lets a test tell which node an
    // extra record belongs to.
    for (size_t i = 0; i < sizeof extra; ++i) b[i] = uint8_t(seed * 31 + i * 7 + 1);
    return extra;
}

// Properties whose every byte is set, with a clean name.
JobPropertiesStruct MakeProperties(const std::string& name = "Render") {
    // The pattern covers the whole record first and the name is laid over it afterwards. Clearing
    // all of `jobName` before the copy gives the name its terminator; without that the pattern
    // bytes would read on as part of it.
    JobPropertiesStruct props;
    auto* b = reinterpret_cast<uint8_t*>(&props);
    for (size_t i = 0; i < sizeof props; ++i) b[i] = uint8_t(i * 13 + 5);
    std::memset(props.jobName, 0, sizeof props.jobName);
    std::memcpy(props.jobName, name.data(), name.size());
    return props;
}

// Records are compared as raw bytes, so a change in a field that a test doesn't name is noticed
// too.
template <typename T>
Bytes BytesOf(const T& record) {
    const auto* b = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(b, b + sizeof record);
}

// Returns a copy, so the result stays usable after the handle is resized, moved or disposed of.
// The handle must not be null. For an expanded job this is the header block alone, as its lists
// live in handles of their own.
Bytes BlockOf(JobHandle h) {
    const auto* p = reinterpret_cast<const uint8_t*>(Deref(h));
    return Bytes(p, p + GetHandleSize(AsHandle(h)));
}

// Takes the bytes as they are, without any check, which is how the tests get blocks that the
// building calls would refuse, such as six nodes or damaged offsets. The handle has exactly the
// size of `bytes`, so a read past the end is a read outside the block. Empty input gives a handle
// of size zero, and the copy is skipped since `data()` may then be null.
Job JobFromBytes(const Bytes& bytes) {
    Handle h = NewHandle(Size(bytes.size()));
    if (h == nullptr) return nullptr;
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return Job(vesko::jobs::AsTyped<JobStruct>(h));
}

// What a job is made of, as the public readers see it.
struct JobContent {
    // `extras` runs parallel to `nodes` and may be shorter: a node without one is added with a
    // null extra by `BuildJob` and laid out with a zero record by `LayOutBlock`. An empty `props`
    // means that no properties are set, which differs from properties that are all zero.
    std::vector<FSSpec> files;
    std::vector<NodeStruct> nodes;
    std::vector<NodeExtraStruct> extras;
    std::optional<JobPropertiesStruct> props;
    NodeStruct origin{};
    // Used by `LayOutBlock` alone. `BuildJob` leaves it out, so a test that needs extra header
    // bits has to start from a laid-out block.
    SInt32 flags = 0;
};

// Builds the expanded form through the public calls, appending by passing the current count as the
// index. It takes at most four nodes, because adding a fifth is refused and the expectation in the
// loop would then fail. The result is null only when the first handle can't be made; later
// failures are reported through the expectations.
Job BuildJob(const JobContent& c) {
    Job job(NewJobHandle());
    if (!job) return nullptr;
    for (size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(AddFileToJob(job.get(), SInt32(i), &c.files[i]), 1);
    for (size_t i = 0; i < c.nodes.size(); ++i)
        EXPECT_EQ(AddNodeToJob(job.get(), SInt32(i), &c.nodes[i], i < c.extras.size() ? &c.extras[i] : nullptr), 1);
    // Skipping the call keeps "no properties" apart from "zero properties", for which the readers
    // give different results.
    if (c.props) {
        EXPECT_EQ(SetPropertiesOfJob(job.get(), &*c.props), 1);
    }
    EXPECT_EQ(SetOriginOfJob(job.get(), &c.origin), 1);
    return job;
}

// The stored block of `c`, laid out here from the format's description:
// header, files, node entries, then (extended) extra records, properties,
// four zero bytes.
Bytes LayOutBlock(const JobContent& c, bool extended = true) {
    // `data` is gathered without the header, so its size at any moment is the offset to store for
    // the next part. Offsets count from the end of the 92-byte header: a stored 70 lies at byte
    // 162 of the block.
    Bytes data;
    auto append = [&](const auto& r) {
        Bytes b = BytesOf(r);
        data.insert(data.end(), b.begin(), b.end());
    };
    for (const auto& f : c.files) append(f);
    SInt32 nodeOffset = c.nodes.empty() ? 0 : SInt32(data.size());
    // All the node entries come first and all the extra records after them, not in pairs. With two
    // nodes and one file the entries lie at data offsets 70 and 138 and their extras at 206 and
    // 338.
    for (const auto& n : c.nodes) append(n);
    if (extended)
        for (size_t i = 0; i < c.nodes.size(); ++i) append(i < c.extras.size() ? c.extras[i] : NodeExtraStruct{});
    // Zero is ambiguous by itself. With both lists empty, a properties record really starts at
    // offset 0; with any file or node before it, a zero offset means that the block has no such
    // record.
    SInt32 propsOffset = c.props ? SInt32(data.size()) : 0;
    if (c.props) append(*c.props);
    JobStruct header{};
    // The extended bit is set only when there are nodes, so an empty job carries the flattened bit
    // alone whatever `extended` says.
    header.flags = c.flags | kJobFlagFlattened | (extended && !c.nodes.empty() ? kJobFlagExtendedNodes : 0);
    header.numFiles = SInt32(c.files.size());
    header.numNodes = SInt32(c.nodes.size());
    header.origin = c.origin;
    header.f.fileListOffset = 0;
    header.n.nodeListOffset = nodeOffset;
    header.p.propertiesOffset = propsOffset;
    Bytes block = BytesOf(header);
    // Brings the header to the exact length at which the data begins, so that the offsets gathered
    // above hold.
    block.resize(kJobDataOffset);
    block.insert(block.end(), data.begin(), data.end());
    block.insert(block.end(), 4, 0);
    return block;
}

// Gives each file and node its own name, numbers and extra record, so a swapped, dropped or
// repeated entry can't pass for another. More than four nodes are good only for `LayOutBlock`,
// since `BuildJob` can't add them.
JobContent Rich(int files, int nodes, bool props = true) {
    JobContent c;
    for (int i = 0; i < files; ++i) c.files.push_back(MakeFile("File" + std::to_string(i), SInt16(-100 - i), 20 + i));
    for (int i = 0; i < nodes; ++i) {
        c.nodes.push_back(MakeNode("node" + std::to_string(i), "10.0.0." + std::to_string(i + 1), 0x10 + i));
        c.extras.push_back(MakeExtra(i));
    }
    if (props) c.props = MakeProperties();
    c.origin = MakeNode("origin", "192.168.1.1");
    return c;
}

bool SameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Everything the readers answer for a job.
// Every reader's answers, by the routine the fuzz targets use too.
using Answers = vesko::test::JobAnswers;
Answers Ask(JobHandle h) { return vesko::test::AskEveryReader(h); }

// ---------------------------------------------------------------------------
// Stored layout

TEST(JobFlatten, OneFileTwoExtendedNodesIsTheWorkedExample) {
    // The size adds up as 92 for the header, 70 for the file, 2 * 68 for the entries, 2 * 132 for
    // the extras, 792 for the properties and 4 at the end: 1358. The nodes start at data offset 70
    // and the properties at 70 + 136 + 264 = 470.
    JobContent c = Rich(1, 2);
    Job job = BuildJob(c);
    ASSERT_EQ(FlattenJobHandle(job.get()), 1);
    Bytes block = BlockOf(job.get());
    ASSERT_EQ(block.size(), 1358u);
    EXPECT_EQ(block, LayOutBlock(c));
    const JobStruct* j = Deref(job.get());
    EXPECT_EQ(j->flags.get(), kJobFlagFlattened | kJobFlagExtendedNodes);
    EXPECT_EQ(j->numFiles.get(), 1);
    EXPECT_EQ(j->numNodes.get(), 2);
    EXPECT_EQ(j->f.fileListOffset.get(), 0);
    EXPECT_EQ(j->n.nodeListOffset.get(), 70);
    EXPECT_EQ(j->p.propertiesOffset.get(), 470);
    // Big-endian on disk: numNodes 2 at offset 8, nodeListOffset 70 at 84.
    EXPECT_EQ(Bytes(block.begin() + 8, block.begin() + 12), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(Bytes(block.begin() + 84, block.begin() + 88), (Bytes{0, 0, 0, 70}));
    // These positions are the stored offsets plus 92: the nodes at 92 + 70 = 162 and the
    // properties at 92 + 470 = 562. They are written out as numbers so that a mistake shared by
    // the flattening code and `LayOutBlock` would still show.
    EXPECT_TRUE(SameBytes(&block[92], &c.files[0], 70));
    EXPECT_TRUE(SameBytes(&block[162], &c.nodes[0], 68));
    EXPECT_TRUE(SameBytes(&block[230], &c.nodes[1], 68));
    EXPECT_TRUE(SameBytes(&block[298], &c.extras[0], 132));
    EXPECT_TRUE(SameBytes(&block[430], &c.extras[1], 132));
    EXPECT_TRUE(SameBytes(&block[562], &*c.props, 792));
    EXPECT_EQ(Bytes(block.begin() + 1354, block.end()), (Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(vesko::jobs::IsWellFormedFlattenedJob(block.data(), Size(block.size())));
}

struct LayoutCase {
    const char* what;
    int files, nodes;
    bool props;
    // `size` is that of the whole block, while the two offsets below count from the end of the
    // header.
    Size size;
    SInt32 nodeOffset, propsOffset;
};

TEST(JobFlatten, BlockSizesAndOffsets) {
    const LayoutCase cases[] = {
        {"2 files, 3 nodes, properties", 2, 3, true, 1628, 140, 740},
        {"no files, no nodes, properties", 0, 0, true, 888, 0, 0},
        {"files only, properties", 3, 0, true, 96 + 210 + 792, 0, 210},
        {"nodes only, properties", 0, 1, true, 96 + 200 + 792, 0, 200},
        {"empty job", 0, 0, false, 96, 0, 0},
    };
    // An empty job takes 96 bytes, the header and the four at the end. Each file adds 70, each
    // extended node 200 and the properties 792, so two files and three nodes give 96 + 140 + 600 +
    // 792 = 1628, with nodes at 140 and properties at 740.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        JobContent c = Rich(tc.files, tc.nodes, tc.props);
        Job job = BuildJob(c);
        ASSERT_EQ(FlattenJobHandle(job.get()), 1);
        Bytes block = BlockOf(job.get());
        EXPECT_EQ(Size(block.size()), tc.size);
        EXPECT_EQ(block, LayOutBlock(c));
        EXPECT_EQ(Deref(job.get())->f.fileListOffset.get(), 0);
        EXPECT_EQ(Deref(job.get())->n.nodeListOffset.get(), tc.nodeOffset);
        EXPECT_EQ(Deref(job.get())->p.propertiesOffset.get(), tc.propsOffset);
    }
}

TEST(JobFlatten, EmptyJobIsNinetySixBytesWithOnlyTheFlattenedBit) {
    Job job(NewJobHandle());
    ASSERT_EQ(FlattenJobHandle(job.get()), 1);
    Bytes expected(96, 0);
    // The flags are the first word of the block and are stored big-endian, so the lowest bit lands
    // in byte 3.
    expected[3] = 0x1;
    EXPECT_EQ(BlockOf(job.get()), expected);
}

TEST(JobFlatten, FlatteningTwiceChangesNothing) {
    Job job = BuildJob(Rich(2, 2));
    ASSERT_EQ(FlattenJobHandle(job.get()), 1);
    Bytes once = BlockOf(job.get());
    long live = vesko::mem::LiveHandles();
    // A second flattening counts as success and leaves both the block and the number of handles
    // alone, so callers needn't ask first which form they hold.
    EXPECT_EQ(FlattenJobHandle(job.get()), 1);
    EXPECT_EQ(BlockOf(job.get()), once);
    EXPECT_EQ(vesko::mem::LiveHandles(), live);
    EXPECT_EQ(FlattenJobHandle(nullptr), 0);
}

TEST(JobFlatten, FreesTheListHandlesAndLeavesOneBlock) {
    long before = vesko::mem::LiveHandles();
    Job job = BuildJob(Rich(2, 3));
    // Four handles make up the expanded job: its own block, the file list, the node list and the
    // properties. Flattening folds the last three into the first, so one is left, and disposing of
    // that brings the count back to the start.
    EXPECT_EQ(vesko::mem::LiveHandles(), before + 4);
    ASSERT_EQ(FlattenJobHandle(job.get()), 1);
    EXPECT_EQ(vesko::mem::LiveHandles(), before + 1);
    job.reset();
    EXPECT_EQ(vesko::mem::LiveHandles(), before);
}

// ---------------------------------------------------------------------------
// Both forms answer alike; duplication takes a job back

TEST(JobForms, EveryReaderAnswersAlikeBeforeAndAfterFlattening) {
    for (int files : {0, 1, 3}) {
        for (int nodes : {0, 1, 4}) {
            for (bool props : {false, true}) {
                SCOPED_TRACE(std::to_string(files) + " files, " + std::to_string(nodes) + " nodes, props " +
                             std::to_string(props));
                if (!props && files + nodes > 0) continue;  // a block without properties: below
                Job job = BuildJob(Rich(files, nodes, props));
                Answers before = Ask(job.get());
                ASSERT_EQ(FlattenJobHandle(job.get()), 1);
                Answers after = Ask(job.get());
                // Only the job with no files, nodes or properties gets here, as the other cases
                // without properties were skipped above.
                if (!props) {
                    // The empty block reads its properties from its 4 zero
                    // trailing bytes: zeros, and success, as flattened jobs give.
                    EXPECT_EQ(before.propsResult, 0);
                    EXPECT_EQ(after.propsResult, 1);
                    // The two results that are known to differ are evened out, so the comparison
                    // below still covers all other answers. The name result changes along with the
                    // properties: an expanded job with neither properties nor file reports
                    // failure, while zero properties count as an empty name that was found.
                    after.propsResult = 0;
                    after.nameResult = before.nameResult;
                }
                EXPECT_TRUE(before == after);
            }
        }
    }
}

TEST(JobForms, DuplicateOfAFlattenedJobFlattensBackToTheSameBlock) {
    JobContent c = Rich(2, 3);
    c.flags = 0x00020000;  // a caller's bit, carried along
    Bytes stored = LayOutBlock(c);
    stored[stored.size() - 2] = 0xAB;  // trailing bytes carry nothing
    Job source = JobFromBytes(stored);
    // The source is the stored form and the copy is expanded, so this one call also serves to
    // unpack a stored block.
    Job copy(DuplicateJobHandle(source.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(IsJobHandleFlattened(copy.get()), 0);
    // Duplication takes away the flattened bit, which would be wrong for the expanded copy, and
    // passes on a bit it doesn't know.
    EXPECT_EQ(Deref(copy.get())->flags.get(), 0x00020000 | kJobFlagExtendedNodes);
    EXPECT_TRUE(Ask(copy.get()) == Ask(source.get()));
    ASSERT_EQ(FlattenJobHandle(copy.get()), 1);
    Bytes again = BlockOf(copy.get());
    ASSERT_EQ(again.size(), stored.size());
    // The comparison stops before the last four bytes, because the source had 0xAB planted among
    // them.
    EXPECT_TRUE(SameBytes(again.data(), stored.data(), stored.size() - 4));
}

TEST(JobForms, DuplicateDropsTheFlattenedAndNotDuplicatedBits) {
    JobContent c = Rich(1, 1);
    // Bit 0x2 stands for an ordinary caller's bit: it has to survive while the two special bits
    // go. The extended bit in the result was set by `LayOutBlock`, as the job has a node.
    c.flags = kJobFlagNotDuplicated | 0x2;
    Job source = JobFromBytes(LayOutBlock(c));
    Job copy(DuplicateJobHandle(source.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(Deref(copy.get())->flags.get(), 0x2 | kJobFlagExtendedNodes);
    EXPECT_EQ(DuplicateJobHandle(nullptr), nullptr);
}

TEST(JobForms, StoredJobWithSixNodesDuplicatesToTheFirstFour) {
    // Six nodes can't be added one by one, so the job starts as a stored block. Reading reports
    // all six; duplicating keeps four and still succeeds, so a caller who minds the loss has to
    // compare the counts.
    JobContent c = Rich(1, 6);
    Job source = JobFromBytes(LayOutBlock(c));
    EXPECT_EQ(GetJobNumNodes(source.get()), 6);
    Job copy(DuplicateJobHandle(source.get()));
    ASSERT_TRUE(copy);
    ASSERT_EQ(GetJobNumNodes(copy.get()), 4);
    for (SInt32 i = 0; i < 4; ++i) {
        NodeStruct n;
        NodeExtraStruct x;
        ASSERT_EQ(GetNodeOfJob(copy.get(), i, &n, &x), 1);
        EXPECT_EQ(BytesOf(n), BytesOf(c.nodes[size_t(i)]));
        EXPECT_EQ(BytesOf(x), BytesOf(c.extras[size_t(i)]));
    }
}

TEST(JobForms, PlainNodeShapeReadsZeroExtrasAndDuplicatesExtended) {
    JobContent c = Rich(0, 2);
    Bytes block = LayOutBlock(c, /*extended=*/false);
    // Without extras a node takes 68 bytes, so two take 136.
    EXPECT_EQ(block.size(), size_t(96 + 136 + 792));
    Job source = JobFromBytes(block);
    NodeStruct n;
    // Filled beforehand, so that the zeros expected below must have been written by the reader.
    NodeExtraStruct x = MakeExtra(9);
    ASSERT_EQ(GetNodeOfJob(source.get(), 1, &n, &x), 1);
    EXPECT_EQ(BytesOf(n), BytesOf(c.nodes[1]));
    EXPECT_EQ(BytesOf(x), BytesOf(NodeExtraStruct{}));

    // Overwriting in place with an extra record changes only the entry.
    NodeStruct other = MakeNode("other");
    NodeExtraStruct extra = MakeExtra(3);
    // The setter reports success although the block has no room for an extra record; the extra is
    // dropped and nothing behind the entry moves.
    ASSERT_EQ(SetNodeOfJob(source.get(), 0, &other, &extra), 1);
    Bytes changed = BlockOf(source.get());
    Bytes expected = block;
    // With no files the node list starts at data offset 0, so the first entry is at byte 92.
    std::memcpy(&expected[92], &other, 68);
    EXPECT_EQ(changed, expected);

    // The copy has the extended shape, with zero extras in place of the ones the source lacked.
    Job copy(DuplicateJobHandle(source.get()));
    EXPECT_NE(Deref(copy.get())->flags.get() & kJobFlagExtendedNodes, 0);
    ASSERT_EQ(GetNodeOfJob(copy.get(), 1, &n, &x), 1);
    EXPECT_EQ(BytesOf(x), BytesOf(NodeExtraStruct{}));
}

TEST(JobForms, DuplicateOfAJobWithoutPropertiesHasZeroProperties) {
    JobContent c = Rich(1, 1, /*props=*/false);
    Job job = BuildJob(c);
    // The source would answer 0 for its properties, but the copy has a record of zeros and answers
    // 1. Duplicating an expanded job therefore doesn't keep "none set".
    Job copy(DuplicateJobHandle(job.get()));
    JobPropertiesStruct props = MakeProperties();
    EXPECT_EQ(GetPropertiesOfJob(copy.get(), &props), 1);
    EXPECT_EQ(BytesOf(props), BytesOf(JobPropertiesStruct{}));
}

// A job flattened without properties stores no properties record: its block
// ends after the lists and reads as zero properties, never as its file list.
TEST(JobForms, BlockWithoutPropertiesReadsZeroPropertiesAndKeepsItsLists) {
    JobContent c = Rich(2, 1, /*props=*/false);
    Job job = BuildJob(c);
    ASSERT_EQ(FlattenJobHandle(job.get()), 1);
    Bytes block = BlockOf(job.get());
    // 96 bytes for header and end, two files at 70 and one node at 200, with nothing for
    // properties.
    ASSERT_EQ(block.size(), size_t(96 + 140 + 200));
    EXPECT_EQ(Deref(job.get())->p.propertiesOffset.get(), 0);

    JobPropertiesStruct props = MakeProperties();
    EXPECT_EQ(GetPropertiesOfJob(job.get(), &props), 1);
    EXPECT_EQ(BytesOf(props), BytesOf(JobPropertiesStruct{}));
    EXPECT_EQ(GetPropertiesFlagsOfJob(job.get()), 0);
    char name[256];
    EXPECT_EQ(GetNameOfJob(job.get(), name), 1);
    // The zero properties give an empty job name, so the first file's name is used.
    EXPECT_STREQ(name, "File0");

    JobPropertiesStruct mine = MakeProperties("Mine");
    // A flattened block can't grow, and this one has no properties record to overwrite, so the
    // setter refuses. Writing at offset 0 would land on the file list.
    EXPECT_EQ(SetPropertiesOfJob(job.get(), &mine), 0);
    EXPECT_EQ(BlockOf(job.get()), block);

    Job copy(DuplicateJobHandle(job.get()));
    EXPECT_EQ(GetJobNumFiles(copy.get()), 2);
    ASSERT_EQ(GetPropertiesOfJob(copy.get(), &props), 1);
    EXPECT_EQ(BytesOf(props), BytesOf(JobPropertiesStruct{}));
}

// ---------------------------------------------------------------------------
// Node entries

struct TypeCase {
    const char* what;
    // The entry as a caller would pass it; `type` below is the answer expected for it.
    NodeStruct node;
    SInt32 type;
};

TEST(JobNodes, EntryTypes) {
    // An acquire entry in all but its version. One value off and it is taken as a name, so the
    // version must match exactly.
    NodeStruct oddVersion = MakeAcquire(3, 0);
    oddVersion.n.nodeAcquire.version = 254;
    NodeStruct grid{};
    grid.n.grid.version = kNodeAcquireVersion;
    grid.n.grid.increment = 2;
    grid.n.grid.flags = kNodeAcquireFlagGrid;
    const TypeCase cases[] = {
        {"empty name", NodeStruct{}, kNodeStructTypeName},
        {"a name", MakeNode("alpha", "10.1.1.1"), kNodeStructTypeName},
        {"acquire", MakeAcquire(3, 0x1), kNodeStructTypeAcquire},
        {"acquire with bit 8", MakeAcquire(3, 0x101), kNodeStructTypeGrid},
        {"grid", grid, kNodeStructTypeGrid},
        {"version 254", oddVersion, kNodeStructTypeName},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(GetNodeStructType(&tc.node), tc.type);
        // The grid test has to agree with the type for each entry. A plain acquire entry is no
        // grid entry: only the flag bit 0x100 makes it one.
        EXPECT_EQ(IsNodeGridJobStruct(&tc.node), tc.type == kNodeStructTypeGrid ? 1 : 0);
    }
    EXPECT_EQ(GetNodeStructType(nullptr), 0);
    EXPECT_EQ(IsNodeGridJobStruct(nullptr), 0);
}

TEST(JobNodes, AcquireEntryWithGridBitReadsCountAsIncrement) {
    // The count of the acquire form and the increment of the grid form share their bytes, as do
    // the flags, so what was written through one is read through the other.
    NodeStruct node = MakeAcquire(7, 0x100);
    EXPECT_EQ(node.n.grid.increment.get(), 7);
    EXPECT_EQ(node.n.grid.flags.get(), 0x100);
    // A 31-byte name ends with its terminator at offset 35: ipAddr intact.
    NodeStruct named = MakeNode(std::string(31, 'x'), "1.2.3.4");
    EXPECT_EQ(reinterpret_cast<const char*>(&named)[35], 0);
    EXPECT_STREQ(named.ipAddr, "1.2.3.4");
}

TEST(JobNodes, AddAtIndexClampsAndInserts) {
    struct Case {
        const char* what;
        // An index beyond the count is taken as the count, so 10 on a list of two appends at 2. A
        // negative index is refused and leaves the list alone.
        SInt32 id;
        SInt16 result;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"append past the end", 10, 1, {"a", "b", "new"}},
        {"at the end", 2, 1, {"a", "b", "new"}},
        {"first", 0, 1, {"new", "a", "b"}},
        {"between", 1, 1, {"a", "new", "b"}},
        {"negative", -1, 0, {"a", "b"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        JobContent c;
        c.nodes = {MakeNode("a"), MakeNode("b")};
        c.extras = {MakeExtra(1), MakeExtra(2)};
        Job job = BuildJob(c);
        NodeStruct added = MakeNode("new");
        NodeExtraStruct extra = MakeExtra(5);
        EXPECT_EQ(AddNodeToJob(job.get(), tc.id, &added, &extra), tc.result);
        ASSERT_EQ(GetJobNumNodes(job.get()), SInt32(tc.order.size()));
        for (size_t i = 0; i < tc.order.size(); ++i) {
            NodeStruct n;
            NodeExtraStruct x;
            ASSERT_EQ(GetNodeOfJob(job.get(), SInt32(i), &n, &x), 1);
            EXPECT_EQ(n.n.name, tc.order[i]);
            // "a" was built with seed 1, "b" with 2, and the new node with 5. Checking the extra
            // by name shows that an insertion shifts the extras together with their nodes.
            int seed = tc.order[i] == "new" ? 5 : tc.order[i] == "a" ? 1 : 2;
            EXPECT_EQ(BytesOf(x), BytesOf(MakeExtra(seed)));
        }
    }
}

TEST(JobNodes, FirstNodeMakesAnExtendedListWithZeroExtra) {
    Job job(NewJobHandle());
    NodeStruct n = MakeNode("solo");
    ASSERT_EQ(AddNodeToJob(job.get(), 0, &n, nullptr), 1);
    // The first add sets the bit even when the caller passes no extra record, so lists built this
    // way have one shape.
    EXPECT_EQ(Deref(job.get())->flags.get(), kJobFlagExtendedNodes);
    Handle list = RefToHandle(Deref(job.get())->n.nodeXH.get());
    ASSERT_NE(list, nullptr);
    // One entry of 68 bytes and one extra of 132.
    EXPECT_EQ(GetHandleSize(list), 200);
    NodeExtraStruct x = MakeExtra(1);
    ASSERT_EQ(GetNodeOfJob(job.get(), 0, &n, &x), 1);
    EXPECT_EQ(BytesOf(x), BytesOf(NodeExtraStruct{}));
}

TEST(JobNodes, FifthNodeIsRefusedAndRemovalMakesRoom) {
    Job job = BuildJob(Rich(0, 4));
    Answers before = Ask(job.get());
    NodeStruct fifth = MakeNode("fifth");
    // The limit applies wherever the node would go, and the refusal comes without touching the
    // list, as the comparison of all answers shows.
    EXPECT_EQ(AddNodeToJob(job.get(), 2, &fifth, nullptr), 0);
    EXPECT_TRUE(Ask(job.get()) == before);
    ASSERT_EQ(RemoveNodeFromJob(job.get(), 1), 1);
    // Three nodes are left, so index 4 is taken as 3, and that is where the new node is found.
    EXPECT_EQ(AddNodeToJob(job.get(), 4, &fifth, nullptr), 1);
    EXPECT_EQ(IndexOnJobNodeList(job.get(), "fifth", nullptr), 3);
    EXPECT_EQ(IndexOnJobNodeList(job.get(), "node1", nullptr), -1);
}

TEST(JobNodes, RemovingTheOnlyNodeKeepsItsHandleForTheNextAdd) {
    Job job = BuildJob(Rich(0, 1, false));
    // The reference is kept as a number, to show further down that the next add uses the same
    // handle and not a new one.
    UInt32 ref = Deref(job.get())->n.nodeXH.get();
    long live = vesko::mem::LiveHandles();
    ASSERT_EQ(RemoveNodeFromJob(job.get(), 0), 1);
    EXPECT_EQ(GetJobNumNodes(job.get()), 0);
    ASSERT_NE(RefToHandle(ref), nullptr);
    // The emptied list shrinks to zero bytes but isn't freed, so the job still owns it and
    // disposal has to cover empty lists too.
    EXPECT_EQ(GetHandleSize(RefToHandle(ref)), 0);
    EXPECT_EQ(vesko::mem::LiveHandles(), live);
    NodeStruct n = MakeNode("again");
    ASSERT_EQ(AddNodeToJob(job.get(), 0, &n, nullptr), 1);
    EXPECT_EQ(Deref(job.get())->n.nodeXH.get(), ref);
    EXPECT_EQ(GetHandleSize(RefToHandle(ref)), 200);
    EXPECT_EQ(vesko::mem::LiveHandles(), live);
}

TEST(JobNodes, RemoveOutOfRangeFails) {
    Job job = BuildJob(Rich(0, 3));
    // Unlike file removal, which takes a too-high index as the last file, node removal refuses it.
    // With three nodes, 3 is already out of range.
    EXPECT_EQ(RemoveNodeFromJob(job.get(), 7), 0);
    EXPECT_EQ(RemoveNodeFromJob(job.get(), 3), 0);
    EXPECT_EQ(RemoveNodeFromJob(job.get(), -1), 0);
    EXPECT_EQ(GetJobNumNodes(job.get()), 3);
    NodeStruct n;
    EXPECT_EQ(GetNodeOfJob(job.get(), 3, &n, nullptr), 0);
    EXPECT_EQ(GetNodeOfJob(job.get(), -1, &n, nullptr), 0);
}

TEST(JobNodes, SearchFromTheEnd) {
    JobContent c;
    // The same name at both ends shows the direction of the search, and the acquire entry between
    // them has an address but no name of its own.
    c.nodes = {MakeNode("twin", "10.0.0.1"), MakeAcquire(2, 0, "10.0.0.9"), MakeNode("twin", "10.0.0.3")};
    Job job = BuildJob(c);
    for (bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flattened" : "expanded");
        // Flattens the one job on the second pass, so both passes ask about the same content.
        if (flat) {
            ASSERT_EQ(FlattenJobHandle(job.get()), 1);
        }
        EXPECT_EQ(IndexOnJobNodeList(job.get(), "twin", nullptr), 2);
        EXPECT_EQ(IndexOnJobNodeList(job.get(), nullptr, "10.0.0.1"), 0);
        EXPECT_EQ(IndexOnJobNodeList(job.get(), "Twin", nullptr), -1);  // case counts
        // An address that belongs to an acquire entry.
        EXPECT_EQ(OnJobNodeList(job.get(), nullptr, "10.0.0.9"), 1);
        // The yes-or-no call and the index call disagree here on purpose of the test: an acquire
        // entry's address counts as being on the list, yet no index is given for it. Neither call
        // can be replaced by comparing the other's result.
        EXPECT_EQ(IndexOnJobNodeList(job.get(), nullptr, "10.0.0.9"), -1);
        // An empty name matches the acquire entry.
        EXPECT_EQ(OnJobNodeList(job.get(), "", nullptr), 1);
        EXPECT_EQ(IndexOnJobNodeList(job.get(), "", nullptr), 1);
        EXPECT_EQ(OnJobNodeList(job.get(), nullptr, nullptr), 0);
        EXPECT_EQ(IndexOnJobNodeList(job.get(), nullptr, nullptr), -1);
        EXPECT_EQ(OnJobNodeList(job.get(), "missing", "1.1.1.1"), 0);
    }
}

// ---------------------------------------------------------------------------
// Files

TEST(JobFiles, RemoveClampsToTheLastFile) {
    JobContent c = Rich(3, 0, false);
    Job job = BuildJob(c);
    // Index 7 is taken as the last file, number 2. A negative index is refused, and an empty list
    // gives failure since there is no last file.
    ASSERT_EQ(RemoveFileFromJob(job.get(), 7), 1);
    ASSERT_EQ(GetJobNumFiles(job.get()), 2);
    EXPECT_EQ(IndexOnJobFileList(job.get(), c.files[2].name), -1);
    EXPECT_EQ(RemoveFileFromJob(job.get(), -1), 0);
    ASSERT_EQ(RemoveFileFromJob(job.get(), 0), 1);
    FSSpec f;
    ASSERT_EQ(GetFileOfJob(job.get(), 0, &f), 1);
    EXPECT_EQ(BytesOf(f), BytesOf(c.files[1]));

    Job empty(NewJobHandle());
    EXPECT_EQ(RemoveFileFromJob(empty.get(), 0), 0);
    EXPECT_EQ(GetJobNumFiles(empty.get()), 0);
}

TEST(JobFiles, AddAtIndexClamps) {
    Job job = BuildJob(Rich(2, 0, false));
    FSSpec f = MakeFile("Added");
    EXPECT_EQ(AddFileToJob(job.get(), -1, &f), 0);
    ASSERT_EQ(AddFileToJob(job.get(), 99, &f), 1);
    EXPECT_EQ(IndexOnJobFileList(job.get(), f.name), 2);
    // The list is now Added, File0, File1, Added, so the earlier copy has moved from 2 to 3.
    ASSERT_EQ(AddFileToJob(job.get(), 0, &f), 1);
    EXPECT_EQ(IndexOnJobFileList(job.get(), f.name), 3);  // the highest match
    FSSpec first;
    ASSERT_EQ(GetFileOfJob(job.get(), 0, &first), 1);
    EXPECT_EQ(BytesOf(first), BytesOf(f));
    EXPECT_EQ(GetJobNumFiles(job.get()), 4);
}

TEST(JobFiles, SearchIgnoresCaseAndAccents) {
    const char* stored[] = {"RESULTS", "r\x8Esults", "other"};  // Mac Roman é is 0x8E
    JobContent c;
    for (const char* s : stored) c.files.push_back(MakeFile(s));
    Job job = BuildJob(c);
    // The first byte is the length, which must be kept in step with the text. A hex escape takes
    // in any hex digits that follow, so a name starting with a letter from a to f can't be written
    // directly behind it in one literal.
    unsigned char results[] = "\x07results";
    unsigned char resultsAccented[] = "\x07R\x83SULTS";  // É
    unsigned char result[] = "\x06result";
    EXPECT_EQ(IndexOnJobFileList(job.get(), results), 1);
    EXPECT_EQ(IndexOnJobFileList(job.get(), resultsAccented), 1);
    // A name that is merely the beginning of a stored one doesn't match; the lengths must be
    // equal.
    EXPECT_EQ(IndexOnJobFileList(job.get(), result), -1);
    ASSERT_EQ(RemoveFileFromJob(job.get(), 1), 1);
    // Before the removal both "RESULTS" at 0 and the accented name at 1 matched, and the higher
    // index was given. With the latter gone, the same search falls back to 0.
    EXPECT_EQ(IndexOnJobFileList(job.get(), results), 0);
    EXPECT_EQ(IndexOnJobFileList(job.get(), nullptr), -1);
    EXPECT_EQ(IndexOnJobFileList(nullptr, results), -1);
}

TEST(EqualString, CaseAndDiacritics) {
    struct Case {
        const char* a;
        const char* b;
        // `caseSens` and `diacSens` work independently: with the first on and the second off, an
        // accented letter equals its plain form only in the same case.
        Boolean caseSens, diacSens, equal;
    };
    const Case cases[] = {
        {"results", "RESULTS", false, false, true},
        {"results", "r\x8Esults", false, false, true},    // é
        {"results", "R\x83SULTS", false, false, true},    // É
        {"r\x8Esults", "R\x83SULTS", false, true, true},  // é and É: same accent, other case
        {"r\x8Esults", "results", false, true, false},
        {"results", "RESULTS", true, false, false},
        {"r\x8Esults", "results", true, false, true},
        {"\x8A", "\x80", false, true, true},  // ä Ä
        {"\x9A", "O", false, false, true},    // ö
        {"\xBF", "\xAF", false, true, true},  // ø Ø
        {"\xCF", "\xCE", false, true, true},  // œ Œ
        {"abc", "abd", false, false, false},
        {"abc", "abcd", false, false, false},
        {"", "", true, true, true},
        {"a-b", "A-B", false, false, true},
        {"\xA7", "s", false, false, false},  // ß is no s
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.a) + " / " + tc.b);
        // Only the length byte and that many characters are filled, the rest of each buffer being
        // undefined, so the comparison may depend on nothing beyond the length.
        Str255 a, b;
        a[0] = static_cast<unsigned char>(std::strlen(tc.a));
        std::memcpy(a + 1, tc.a, a[0]);
        b[0] = static_cast<unsigned char>(std::strlen(tc.b));
        std::memcpy(b + 1, tc.b, b[0]);
        EXPECT_EQ(EqualString(a, b, tc.caseSens, tc.diacSens), tc.equal);
        // Asked in both orders, as the answer must not depend on which string comes first.
        EXPECT_EQ(EqualString(b, a, tc.caseSens, tc.diacSens), tc.equal);
    }
}

TEST(JobFiles, OverlongStoredNameIsReadAsSixtyThreeBytes) {
    FSSpec damaged = MakeFile(std::string(63, 'n'));
    // The length byte claims 200 characters where the field has room for 63. Trusting it would
    // read past the record, so readers cut it to 63.
    damaged.name[0] = 200;
    EXPECT_EQ(vesko::jobs::FileNameLength(damaged), 63u);
    JobContent c;
    c.files = {damaged};
    Job job = JobFromBytes(LayOutBlock(c));
    char name[256];
    // The fill shows that the terminator is written by the call; otherwise the string would run on
    // into the z's.
    std::memset(name, 'z', sizeof name);
    ASSERT_EQ(GetNameOfJob(job.get(), name), 1);
    EXPECT_EQ(std::string(name), std::string(63, 'n'));
    Str255 search;
    search[0] = 63;
    // Capitals against the stored small letters, so the match needs both the cut length and the
    // comparison that ignores case.
    std::memset(search + 1, 'N', 63);
    EXPECT_EQ(IndexOnJobFileList(job.get(), search), 0);
}

// ---------------------------------------------------------------------------
// Properties and name

TEST(JobProperties, NewJobHasNoneUntilSet) {
    Job job(NewJobHandle());
    JobPropertiesStruct props = MakeProperties();
    EXPECT_EQ(GetPropertiesOfJob(job.get(), &props), 0);
    // On failure the record is still written, with zeros, so the pattern put there beforehand is
    // gone.
    EXPECT_EQ(BytesOf(props), BytesOf(JobPropertiesStruct{}));
    EXPECT_EQ(GetPropertiesFlagsOfJob(job.get()), 0);
    JobPropertiesStruct first = MakeProperties("First");
    first.flags = 0x41;
    ASSERT_EQ(SetPropertiesOfJob(job.get(), &first), 1);
    UInt32 ref = Deref(job.get())->p.propertiesH.get();
    JobPropertiesStruct second = MakeProperties("Second");
    ASSERT_EQ(SetPropertiesOfJob(job.get(), &second), 1);
    // Setting the properties again overwrites the existing record in its handle, so the reference
    // taken after the first call stays good.
    EXPECT_EQ(Deref(job.get())->p.propertiesH.get(), ref);
    ASSERT_EQ(GetPropertiesOfJob(job.get(), &props), 1);
    EXPECT_EQ(BytesOf(props), BytesOf(second));
    EXPECT_EQ(GetPropertiesFlagsOfJob(job.get()), second.flags.get());
    EXPECT_EQ(GetPropertiesOfJob(job.get(), nullptr), 0);
    EXPECT_EQ(SetPropertiesOfJob(job.get(), nullptr), 0);
}

TEST(JobProperties, ShortStoredRecordReadsWithItsTailZero) {
    JobContent c = Rich(1, 0);
    Bytes block = LayOutBlock(c);
    // The full block has 92 + 70 + 792 + 4 = 958 bytes; cutting 304 leaves 654. The properties
    // begin at 162, so 654 - 162 = 492 of their bytes remain.
    block.resize(block.size() - 4 - 300);  // the last 300 bytes of the record are gone
    Job job = JobFromBytes(block);
    JobPropertiesStruct props;
    ASSERT_EQ(GetPropertiesOfJob(job.get(), &props), 1);
    Bytes expected = BytesOf(*c.props);
    std::fill(expected.begin() + 492, expected.end(), 0);
    EXPECT_EQ(BytesOf(props), expected);
    // Written back in place: only the bytes the block holds.
    JobPropertiesStruct mine = MakeProperties("Mine");
    ASSERT_EQ(SetPropertiesOfJob(job.get(), &mine), 1);
    // The setter reports success for a part of the record too: it writes the first 492 bytes at 92
    // + 70 and doesn't enlarge the block for the others.
    EXPECT_TRUE(SameBytes(reinterpret_cast<const char*>(Deref(job.get())) + 92 + 70, &mine, 492));
    EXPECT_EQ(GetHandleSize(AsHandle(job.get())), Size(block.size()));
}

TEST(JobProperties, NameFallsBackFromJobNameToFirstFileToEmpty) {
    struct Case {
        const char* what;
        bool file;
        std::optional<std::string> jobName;
        const char* name;
        // Separates an empty name that was found from no name at all. Properties with an empty
        // name and no file give "" and 1; with neither there is "" and 0.
        SInt16 result;
    };
    const Case cases[] = {
        {"job name and file", true, "Render", "Render", 1}, {"empty job name and file", true, "", "Data", 1},
        {"file only", true, std::nullopt, "Data", 1},       {"job name only", false, "Render", "Render", 1},
        {"empty job name only", false, "", "", 1},          {"neither", false, std::nullopt, "", 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        JobContent c;
        if (tc.file) c.files.push_back(MakeFile("Data"));
        if (tc.jobName) c.props = MakeProperties(*tc.jobName);
        Job job = BuildJob(c);
        char name[256];
        std::memset(name, 'z', sizeof name);
        EXPECT_EQ(GetNameOfJob(job.get(), name), tc.result);
        EXPECT_STREQ(name, tc.name);
        EXPECT_EQ(GetNameOfJob(job.get(), nullptr), 0);
    }
    // A 255-byte name without terminator in a damaged record: 255 bytes.
    JobContent c = Rich(0, 0);
    // Fills the field to its last byte, leaving no terminator. The reader stops at 255 characters,
    // so that its own terminator still fits the caller's 256 bytes.
    std::memset(c.props->jobName, 'q', 256);
    Job job = JobFromBytes(LayOutBlock(c));
    char name[256];
    ASSERT_EQ(GetNameOfJob(job.get(), name), 1);
    EXPECT_EQ(std::string(name), std::string(255, 'q'));
}

// ---------------------------------------------------------------------------
// Flattened jobs keep their composition

TEST(JobFlattened, AddsAndRemovesFailSettersWriteInPlace) {
    JobContent c = Rich(2, 2);
    Job job = BuildJob(c);
    ASSERT_EQ(FlattenJobHandle(job.get()), 1);
    Bytes block = BlockOf(job.get());
    FSSpec f = MakeFile("New");
    NodeStruct n = MakeNode("new");
    // Changing the number of entries would move everything behind them, so these four calls are
    // refused on a flattened job and the block stays the same to the byte.
    EXPECT_EQ(AddFileToJob(job.get(), 0, &f), 0);
    EXPECT_EQ(RemoveFileFromJob(job.get(), 0), 0);
    EXPECT_EQ(AddNodeToJob(job.get(), 0, &n, nullptr), 0);
    EXPECT_EQ(RemoveNodeFromJob(job.get(), 0), 0);
    EXPECT_EQ(BlockOf(job.get()), block);

    NodeExtraStruct x = MakeExtra(7);
    JobPropertiesStruct props = MakeProperties("Changed");
    NodeStruct origin = MakeNode("elsewhere");
    // Replacing a record keeps its size and place, so the setters work on the flattened block. An
    // index equal to the count is still refused, as the two calls with 2 show.
    ASSERT_EQ(SetFileOfJob(job.get(), 1, &f), 1);
    ASSERT_EQ(SetNodeOfJob(job.get(), 1, &n, &x), 1);
    ASSERT_EQ(SetPropertiesOfJob(job.get(), &props), 1);
    ASSERT_EQ(SetOriginOfJob(job.get(), &origin), 1);
    EXPECT_EQ(SetFileOfJob(job.get(), 2, &f), 0);
    EXPECT_EQ(SetNodeOfJob(job.get(), 2, &n, &x), 0);
    c.files[1] = f;
    c.nodes[1] = n;
    c.extras[1] = x;
    c.props = props;
    c.origin = origin;
    // Laying out the changed content afresh and comparing the whole block shows that the setters
    // wrote their own records and no neighbouring byte.
    EXPECT_EQ(BlockOf(job.get()), LayOutBlock(c));
}

// ---------------------------------------------------------------------------
// Ownership of list handles

TEST(JobOwnership, DisposeFreesOnlyTheJobsOwnLists) {
    Job other = BuildJob(Rich(1, 1));
    Handle stranger = NewHandle(16);
    // Counted while `other` with its three lists and `stranger` are alive; both checks below are
    // measured against this number.
    long live = vesko::mem::LiveHandles();

    // An expanded-looking header naming handles that are not its own.
    JobStruct forged{};
    forged.numFiles = 1;
    forged.numNodes = 1;
    // Each of the three references names a live handle that belongs to something else: another
    // job's file list, a plain handle and another job's own block. A reference is honoured only
    // when it is the job's own list, so readers report nothing and flattening fails.
    forged.f.fileH = Deref(other.get())->f.fileH.get();
    forged.n.nodeXH = HandleToRef(stranger);
    forged.p.propertiesH = HandleToRef(AsHandle(other.get()));
    Job job = JobFromBytes(BytesOf(forged));
    FSSpec f;
    EXPECT_EQ(GetFileOfJob(job.get(), 0, &f), 0);
    EXPECT_EQ(GetJobNumFiles(job.get()), 0);
    JobPropertiesStruct props;
    EXPECT_EQ(GetPropertiesOfJob(job.get(), &props), 0);
    EXPECT_EQ(FlattenJobHandle(job.get()), 0);
    job.reset();
    // Had disposal followed the forged references, the count would be lower and `other` would be
    // left with freed lists.
    EXPECT_EQ(vesko::mem::LiveHandles(), live);

    // Stale references of a disposed job resolve to nothing.
    JobStruct header;
    // Copied before `other` goes, so the header carries references that were real and are dead by
    // the time they are used.
    std::memcpy(&header, Deref(other.get()), sizeof header);
    other.reset();
    Job stale = JobFromBytes(BytesOf(header));
    EXPECT_EQ(GetFileOfJob(stale.get(), 0, &f), 0);
    stale.reset();
    // Four fewer: the block and three lists of `other`. Disposing of the stale job must not free
    // anything a second time.
    EXPECT_EQ(vesko::mem::LiveHandles(), live - 4);
    DisposeHandle(stranger);
    DisposeJobHandle(nullptr);
}

// ---------------------------------------------------------------------------
// Memory faults: the result the operation gives, the job whole, no leak

// Content of a job as bytes, without the handle references of its header.
Bytes Fingerprint(JobHandle h) {
    Answers a = Ask(h);
    Bytes out;
    // The 0xEE after each part keeps the boundaries visible, so bytes that moved from one part to
    // the next change the result.
    auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()), out.push_back(0xEE); };
    JobStruct header;
    std::memcpy(&header, Deref(h), sizeof header);
    // Bytes 80 to 91 hold the three list references, which differ between two jobs of equal
    // content. In a flattened job the same bytes are offsets and part of the content, so there
    // they stay.
    if (!IsJobHandleFlattened(h)) std::memset(reinterpret_cast<char*>(&header) + 80, 0, 12);
    add(BytesOf(header));
    for (const auto& v : {a.files, a.nodes, a.extras})
        for (const auto& b : v) add(b);
    add(a.props);
    // Tells absent properties from a record of zeros, whose bytes are the same.
    out.push_back(uint8_t(a.propsResult));
    return out;
}

// Builds a fresh job with faults off, then runs `op` on it with the Nth
// allocation failing, for every N; `check` sees the job and the result.
template <typename Build, typename Op, typename Check>
void UnderEveryAllocationFailure(bool move, Build build, Op op, Check check) {
    // Counts the runs, so that run number n fails the nth allocation of `op`.
    long n = 0;
    long visited = vesko::test::ForEachAllocationFailure([&] {
        ++n;
        // Faults are off while the job is built, so the count starts at the operation itself and
        // the build can't fail in its place.
        vesko::mem::FailAt(0);
        // With moving on, a pointer kept across a resize points to the old place, so mistakes of
        // that kind come out here.
        vesko::mem::SetMoveOnResize(move);
        Job job = build();
        ASSERT_TRUE(job);
        vesko::mem::FailAt(n);
        auto result = op(job.get());
        // Off again before the check, which allocates too when it reads or flattens the job.
        vesko::mem::FailAt(0);
        check(job.get(), result);
    });
    EXPECT_GT(visited, 0);
}

TEST(JobFaults, AddsGiveZeroAndLeaveTheJobAsItWas) {
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "moving blocks" : "blocks in place");
        // With no entries, index 1 is taken as 0 and the list has to be created; with two, the new
        // entry goes between them and an existing list has to grow. The two take different
        // allocations.
        for (int existing : {0, 2}) {
            auto build = [&] { return BuildJob(Rich(existing, existing, false)); };
            Job reference = build();
            Bytes before = Fingerprint(reference.get());
            FSSpec f = MakeFile("Late");
            NodeStruct n = MakeNode("late");
            NodeExtraStruct x = MakeExtra(4);
            JobPropertiesStruct p = MakeProperties();
            AddFileToJob(reference.get(), 1, &f);
            Bytes afterFile = Fingerprint(reference.get());
            auto checker = [&](const Bytes& success) {
                // `success` is captured by value because each call of `checker` has its own
                // expected content, while `before` is shared. The rule is all or nothing: the
                // result tells which of the two fingerprints the job must have.
                return [&, success](JobHandle job, SInt16 result) {
                    EXPECT_EQ(Fingerprint(job), result ? success : before);
                };
            };
            UnderEveryAllocationFailure(
                move, build, [&](JobHandle job) { return AddFileToJob(job, 1, &f); }, checker(afterFile));

            // Built anew, so each operation is judged from the same starting content and not on
            // top of the one before.
            reference = build();
            AddNodeToJob(reference.get(), 1, &n, &x);
            UnderEveryAllocationFailure(
                move, build, [&](JobHandle job) { return AddNodeToJob(job, 1, &n, &x); },
                checker(Fingerprint(reference.get())));

            reference = build();
            SetPropertiesOfJob(reference.get(), &p);
            UnderEveryAllocationFailure(
                move, build, [&](JobHandle job) { return SetPropertiesOfJob(job, &p); },
                checker(Fingerprint(reference.get())));
        }
    }
}

TEST(JobFaults, FlattenGivesZeroAndTheJobStaysExpanded) {
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "moving blocks" : "blocks in place");
        JobContent c = Rich(2, 3);
        Bytes expected = LayOutBlock(c);
        Job reference = BuildJob(c);
        Bytes before = Fingerprint(reference.get());
        UnderEveryAllocationFailure(
            move, [&] { return BuildJob(c); }, [](JobHandle job) { return FlattenJobHandle(job); },
            [&](JobHandle job, SInt16 result) {
                if (result) {
                    EXPECT_EQ(BlockOf(job), expected);
                } else {
                    EXPECT_EQ(IsJobHandleFlattened(job), 0);
                    // A failure halfway must not leave the job with a list already given up:
                    // flags, counts and each answer are as before the call.
                    EXPECT_EQ(Fingerprint(job), before);
                }
            });
    }
}

// The records of a reader's answers over the job's indexes, without the
// ones before the first and after the last.
std::vector<Bytes> Entries(const std::vector<Bytes>& answers) {
    if (answers.size() < 2) return {};
    return {answers.begin() + 1, answers.end() - 1};
}

// True when every record of `part` is in `whole`, in the same order.
bool InOrderWithin(const std::vector<Bytes>& part, const std::vector<Bytes>& whole) {
    // `at` only moves forward and steps past each match, so a record can't be used twice. {0, 2}
    // lies within {0, 1, 2}, but {2, 0} and {0, 0} don't.
    auto at = whole.begin();
    for (const Bytes& record : part) {
        at = std::find(at, whole.end(), record);
        if (at == whole.end()) return false;
        ++at;
    }
    return true;
}

TEST(JobFaults, DuplicateGivesNullOrWhatItCouldCopy) {
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "moving blocks" : "blocks in place");
        JobContent c = Rich(3, 3);
        Bytes stored = LayOutBlock(c);
        const Answers whole = Ask(JobFromBytes(stored).get());
        // Set once a run gives a complete copy. Without it the test could pass on nulls and
        // partial copies alone.
        bool complete = false;
        UnderEveryAllocationFailure(
            move, [&] { return JobFromBytes(stored); }, [](JobHandle job) { return DuplicateJobHandle(job); },
            [&](JobHandle source, JobHandle copyH) {
                // Takes ownership at once, so the copy is freed also when an assertion leaves the
                // lambda early.
                Job copy(copyH);
                EXPECT_EQ(BlockOf(source), stored);
                if (!copy) return;
                EXPECT_EQ(IsJobHandleFlattened(copy.get()), 0);
                EXPECT_LE(GetJobNumFiles(copy.get()), 3);
                EXPECT_LE(GetJobNumNodes(copy.get()), 3);
                // What was copied is the source's: its origin, files and
                // nodes in their order, each entry lacking only where a list
                // could not grow; the properties whole or absent.
                Answers a = Ask(copy.get());
                EXPECT_EQ(a.origin, whole.origin);
                // Duplication may succeed with entries missing, unlike the adds, so the copy is
                // checked as an ordered part of the source and not for equality.
                EXPECT_TRUE(InOrderWithin(Entries(a.files), Entries(whole.files)));
                EXPECT_TRUE(InOrderWithin(Entries(a.nodes), Entries(whole.nodes)));
                EXPECT_TRUE(InOrderWithin(Entries(a.extras), Entries(whole.extras)));
                EXPECT_TRUE(a.props == whole.props || a.props == BytesOf(JobPropertiesStruct{}));
                // And it is whole: a copy of it answers alike and flattens.
                JobHandle again = DuplicateJobHandle(copy.get());
                ASSERT_NE(again, nullptr);
                Answers b = Ask(again);
                EXPECT_TRUE(b.files == a.files && b.nodes == a.nodes && b.extras == a.extras && b.props == a.props);
                EXPECT_EQ(FlattenJobHandle(again), 1);
                // Only a copy with all its files, nodes and properties reaches the size of the
                // stored block; a smaller one is a partial copy and isn't compared.
                if (BlockOf(again).size() == stored.size()) {
                    Bytes block = BlockOf(again);
                    complete = complete || SameBytes(block.data(), stored.data(), stored.size() - 4);
                }
                DisposeJobHandle(again);
            });
        EXPECT_TRUE(complete);
    }
}

// ---------------------------------------------------------------------------
// Damaged blocks

struct Damage {
    const char* what;
    void (*apply)(Bytes&);
    // Whether each list is expected to be readable. The two are judged apart: damage to the file
    // count leaves the nodes readable, and the other way round.
    bool filesReadable, nodesReadable;
    int propsBytes;   // bytes of the properties record that lie inside the block, -1: no record to read
    // Not derivable from `propsBytes`: with 0 bytes inside the block the setter still gives 1 for
    // an offset past the end, but 0 for a negative one.
    SInt16 setProps;  // result of SetPropertiesOfJob
};

// Header positions in use are 4 for the file count, 8 for the node count, and 80, 84 and 88 for
// the offsets of files, nodes and properties.
void SetWord(Bytes& b, size_t at, SInt32 v) { StoreBE<SInt32>(&b[at], v); }

// The 1628-byte block of 2 files, 3 extended nodes and properties.
const Damage kDamages[] = {
    {"intact", [](Bytes&) {}, true, true, 792, 1},
    {"file count past the end", [](Bytes& b) { SetWord(b, 4, 1000); }, false, true, 792, 1},
    {"negative file count", [](Bytes& b) { SetWord(b, 4, -1); }, false, true, 792, 1},
    {"node count past the end", [](Bytes& b) { SetWord(b, 8, 9); }, true, false, 792, 1},
    {"negative node count", [](Bytes& b) { SetWord(b, 8, -3); }, true, false, 792, 1},
    {"negative file list offset", [](Bytes& b) { SetWord(b, 80, -70); }, false, true, 792, 1},
    {"negative node list offset", [](Bytes& b) { SetWord(b, 84, -4); }, true, false, 792, 1},
    {"node list offset near the top", [](Bytes& b) { SetWord(b, 84, 0x7FFFFFF0); }, true, false, 792, 1},
    {"negative properties offset", [](Bytes& b) { SetWord(b, 88, -1); }, true, true, 0, 0},
    {"properties offset past the end", [](Bytes& b) { SetWord(b, 88, 0x7FFFFFFF); }, true, true, 0, 1},
    {"properties offset near the end", [](Bytes& b) { SetWord(b, 88, 1530); }, true, true, 6, 1},
    {"properties record cut short", [](Bytes& b) { b.resize(1228); }, true, true, 396, 1},
    {"node list cut short", [](Bytes& b) { b.resize(500); }, true, false, 0, 1},
    {"header cut short", [](Bytes& b) { b.resize(50); }, false, false, -1, 0},
    {"flattened bit clear", [](Bytes& b) { b[3] &= 0xFE; }, false, false, -1, 1},
    {"file count times 70 wraps", [](Bytes& b) { SetWord(b, 4, 0x3A83A84); }, false, true, 792, 1},
    {"node count times 200 wraps", [](Bytes& b) { SetWord(b, 8, 0x147AE15); }, true, false, 792, 1},
    {"largest counts", [](Bytes& b) { SetWord(b, 4, 0x7FFFFFFF), SetWord(b, 8, 0x7FFFFFFF); }, false, false, 792, 1},
    {"empty block", [](Bytes& b) { b.clear(); }, false, false, -1, 0},
};

TEST(JobDamage, EveryReaderStaysInsideTheBlock) {
    JobContent c = Rich(2, 3);
    const Bytes intact = LayOutBlock(c);
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.what);
        Bytes bytes = intact;
        // In 32 bits, 0x3A83A84 files of 70 bytes come to 24 and 0x147AE15 nodes of 200 bytes to
        // 104, both of which would seem to fit; the length check has to work without wrapping. A
        // properties offset of 1530 lies at byte 1622 of 1628, leaving 6. Cut to 1228 bytes, the
        // block keeps 1228 - 832 = 396 of them.
        d.apply(bytes);
        long live = vesko::mem::LiveHandles();
        {
            Job job = JobFromBytes(bytes);
            ASSERT_TRUE(job);
            // Properties that are only partly inside still count as well formed; a block is
            // rejected when none of the record is inside or when a list can't be read.
            bool wellFormed = d.filesReadable && d.nodesReadable && d.propsBytes > 0;
            EXPECT_EQ(vesko::jobs::IsWellFormedFlattenedJob(bytes.data(), Size(bytes.size())), wellFormed);

            EXPECT_EQ(GetJobNumFiles(job.get()), d.filesReadable ? 2 : 0);
            EXPECT_EQ(GetJobNumNodes(job.get()), d.nodesReadable ? 3 : 0);
            FSSpec f;
            EXPECT_EQ(GetFileOfJob(job.get(), 1, &f), d.filesReadable ? 1 : 0);
            NodeStruct n;
            NodeExtraStruct x;
            EXPECT_EQ(GetNodeOfJob(job.get(), 2, &n, &x), d.nodesReadable ? 1 : 0);
            if (d.nodesReadable) {
                EXPECT_EQ(BytesOf(x), BytesOf(c.extras[2]));
            }

            JobPropertiesStruct props;
            // With 0 bytes inside, the call succeeds and gives zeros. It fails only for -1, where
            // there is no usable flattened header.
            EXPECT_EQ(GetPropertiesOfJob(job.get(), &props), d.propsBytes >= 0 ? 1 : 0);
            Ask(job.get());
            Str255 name{};
            std::memcpy(name, c.files[0].name, 64);
            // The searches must come before the writers below: those put the first file's record
            // in place 1 as well, and the search, which gives the highest match, would then answer
            // 1.
            EXPECT_EQ(IndexOnJobFileList(job.get(), name), d.filesReadable ? 0 : -1);
            EXPECT_EQ(IndexOnJobNodeList(job.get(), "node1", nullptr), d.nodesReadable ? 1 : -1);

            // In-place writers never reach outside either.
            JobPropertiesStruct mine = MakeProperties("Mine");
            EXPECT_EQ(SetFileOfJob(job.get(), 1, &c.files[0]), d.filesReadable ? 1 : 0);
            EXPECT_EQ(SetNodeOfJob(job.get(), 2, &c.nodes[0], &c.extras[0]), d.nodesReadable ? 1 : 0);
            // With the flattened bit clear the block is taken as an expanded job, which may be
            // given a new properties handle, so this succeeds where reading failed a moment ago.
            EXPECT_EQ(SetPropertiesOfJob(job.get(), &mine), d.setProps);
            if (d.propsBytes > 0) {
                ASSERT_EQ(GetPropertiesOfJob(job.get(), &props), 1);
                EXPECT_TRUE(SameBytes(&props, &mine, size_t(d.propsBytes)));
            }
            // In-place writing must not resize the block, however much of a record was cut off.
            EXPECT_EQ(GetHandleSize(AsHandle(job.get())), Size(bytes.size()));

            Job copy(DuplicateJobHandle(job.get()));
            // A null copy is accepted, as for a block too short to hold a header. A copy that is
            // made must be sound: lists that couldn't be read are empty in it, and it flattens.
            if (copy) {
                EXPECT_EQ(GetJobNumFiles(copy.get()), d.filesReadable ? 2 : 0);
                EXPECT_EQ(GetJobNumNodes(copy.get()), d.nodesReadable ? 3 : 0);
                EXPECT_EQ(FlattenJobHandle(copy.get()), 1);
            }
        }
        // Counted after the inner scope has freed both jobs. This also covers the properties
        // handle made when the flattened bit was clear.
        EXPECT_EQ(vesko::mem::LiveHandles(), live);
    }
}

TEST(JobDamage, NullHandlesGiveFailureResults) {
    // Valid records and buffers, so that the null handle alone is the reason for each failure
    // below.
    FSSpec f{};
    NodeStruct n{};
    JobPropertiesStruct p{};
    char name[256];
    EXPECT_EQ(GetJobNumFiles(nullptr), 0);
    EXPECT_EQ(GetJobNumNodes(nullptr), 0);
    EXPECT_EQ(IsJobHandleFlattened(nullptr), 0);
    EXPECT_EQ(GetFileOfJob(nullptr, 0, &f), 0);
    EXPECT_EQ(GetNodeOfJob(nullptr, 0, &n, nullptr), 0);
    EXPECT_EQ(GetOriginOfJob(nullptr, &n), 0);
    EXPECT_EQ(GetPropertiesOfJob(nullptr, &p), 0);
    EXPECT_EQ(GetPropertiesFlagsOfJob(nullptr), 0);
    EXPECT_EQ(GetNameOfJob(nullptr, name), 0);
    EXPECT_EQ(AddFileToJob(nullptr, 0, &f), 0);
    EXPECT_EQ(AddNodeToJob(nullptr, 0, &n, nullptr), 0);
    EXPECT_EQ(SetFileOfJob(nullptr, 0, &f), 0);
    EXPECT_EQ(SetNodeOfJob(nullptr, 0, &n, nullptr), 0);
    EXPECT_EQ(SetOriginOfJob(nullptr, &n), 0);
    EXPECT_EQ(SetPropertiesOfJob(nullptr, &p), 0);
    EXPECT_EQ(RemoveFileFromJob(nullptr, 0), 0);
    EXPECT_EQ(RemoveNodeFromJob(nullptr, 0), 0);
    // From here on the handle is good and the record pointer is null instead.
    Job job(NewJobHandle());
    EXPECT_EQ(AddFileToJob(job.get(), 0, nullptr), 0);
    EXPECT_EQ(AddNodeToJob(job.get(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetOriginOfJob(job.get(), nullptr), 0);
    EXPECT_EQ(GetFileOfJob(job.get(), 0, nullptr), 0);
}

}  // namespace
