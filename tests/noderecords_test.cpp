// Node records of each kind, a job's nodes as one array, node lists, and
// clearing the per-run fields of a properties record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/jobs/Jobs.h"
#include "library/jobs/NodeRecords.h"
#include "platform/memory/Memory.h"
#include "tests/support/TestSupport.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

using vesko::jobs::AsHandle;
using vesko::jobs::Deref;

// An empty range counts as matching. The caller must make sure that n bytes can be read.
bool AllBytes(const void* p, size_t n, unsigned char value) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

// A node record with guard bytes on both sides, filled with garbage, so a
// fill that leaves old bytes or writes outside the record shows.
struct Guarded {
    unsigned char before[16];
    NodeStruct node{};
    unsigned char after[16];
    // Runs after the member initialisers, so the garbage also replaces the zeroed node.
    Guarded() { std::memset(static_cast<void*>(this), 0xEE, sizeof *this); }
    bool GuardsIntact() const { return AllBytes(before, sizeof before, 0xEE) && AllBytes(after, sizeof after, 0xEE); }
};

// The name and address fields hold 32 bytes, terminator included: 31 characters are the longest
// that fit, and 40 must be cut to 31.
const std::string k40(40, 'x');
const std::string k31(31, 'x');

TEST(FillNodeStruct, ZeroFillsThenSetsNameAndAddressWithinTheirFields) {
    struct Case {
        const char* what;
        const char* name;
        const char* ip;
        std::string expectName, expectIp;
    } cases[] = {
        {"both null", nullptr, nullptr, "", ""},
        {"name and address", "node1", "10.0.0.1", "node1", "10.0.0.1"},
        {"31-byte name", k31.c_str(), "10.0.0.2", k31, "10.0.0.2"},
        {"40-byte name cut", k40.c_str(), nullptr, k31, ""},
        {"40-byte address cut", "n", k40.c_str(), "n", k31},
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so nothing from an earlier fill can make a later one pass.
        Guarded g;
        FillNodeStruct(&g.node, c.name, c.ip);
        EXPECT_TRUE(g.GuardsIntact()) << c.what;
        EXPECT_EQ(g.node.flags, 0) << c.what;
        EXPECT_EQ(std::string(g.node.n.name), c.expectName) << c.what;
        EXPECT_EQ(std::string(g.node.ipAddr), c.expectIp) << c.what;
        // Bytes after each terminator are zero: the record was cleared first.
        EXPECT_TRUE(AllBytes(g.node.n.name + c.expectName.size(), 32 - c.expectName.size(), 0)) << c.what;
        EXPECT_TRUE(AllBytes(g.node.ipAddr + c.expectIp.size(), 32 - c.expectIp.size(), 0)) << c.what;
        EXPECT_EQ(GetNodeStructType(&g.node), kNodeStructTypeName) << c.what;
    }
}

TEST(FillNodeAcquireStruct, StoresTheLowBitsOfCountAndTheFlagsAsGiven) {
    Guarded g;
    // The count keeps its low 16 bits: 70000 - 65536 = 4464.
    FillNodeAcquireStruct(&g.node, 70000, 0x12, "10.1.1.1");
    EXPECT_TRUE(g.GuardsIntact());
    EXPECT_EQ(g.node.flags, 0);
    EXPECT_EQ(g.node.n.nodeAcquire.version, kNodeAcquireVersion);
    EXPECT_EQ(g.node.n.nodeAcquire.count, 4464);
    EXPECT_EQ(g.node.n.nodeAcquire.flags, 0x12);
    EXPECT_EQ(g.node.n.nodeAcquire.reserved, 0);
    EXPECT_TRUE(AllBytes(g.node.n.nodeAcquire.reservedL, 16 + 4, 0));  // and the union's last 4 bytes
    EXPECT_STREQ(g.node.ipAddr, "10.1.1.1");
    EXPECT_EQ(GetNodeStructType(&g.node), kNodeStructTypeAcquire);

    Guarded grid;
    // The grid flag alone turns an acquire record into a grid one. The count of 3 reads back as
    // the grid view's increment, so both views must keep that field in the same place.
    FillNodeAcquireStruct(&grid.node, 3, kNodeAcquireFlagGrid, nullptr);
    EXPECT_EQ(GetNodeStructType(&grid.node), kNodeStructTypeGrid);
    EXPECT_EQ(grid.node.n.grid.increment, 3);
    EXPECT_TRUE(AllBytes(grid.node.ipAddr, 32, 0));

    Guarded cut;
    FillNodeAcquireStruct(&cut.node, 1, 0, k40.c_str());
    EXPECT_TRUE(cut.GuardsIntact());
    EXPECT_EQ(std::string(cut.node.ipAddr), k31);
}

TEST(FillGridJobStruct, AlwaysSetsTheGridBit) {
    Guarded g;
    // No flags are passed, yet the grid bit must be set. The increment keeps its low 16 bits,
    // 70001 - 65536 = 4465, and the first index of -1 reads back as the unsigned 0xFFFFFFFF.
    FillGridJobStruct(&g.node, 0, -1, 100, 70001, "grid.local");
    EXPECT_TRUE(g.GuardsIntact());
    EXPECT_EQ(g.node.flags, 0);
    EXPECT_EQ(g.node.n.grid.version, kNodeAcquireVersion);
    EXPECT_EQ(g.node.n.grid.flags, kNodeAcquireFlagGrid);
    EXPECT_EQ(g.node.n.grid.increment, 4465);
    EXPECT_EQ(g.node.n.grid.firstIndex, 0xFFFFFFFFu);
    EXPECT_EQ(g.node.n.grid.lastIndex, 100u);
    EXPECT_TRUE(AllBytes(g.node.n.grid.reservedL, 12 + 4, 0));
    EXPECT_STREQ(g.node.ipAddr, "grid.local");
    EXPECT_EQ(GetNodeStructType(&g.node), kNodeStructTypeGrid);
    EXPECT_EQ(IsNodeGridJobStruct(&g.node), 1);

    // Reuses the filled record: the caller's 0x7 is kept beside the grid bit as 0x107, and the
    // null address must wipe out the old "grid.local".
    FillGridJobStruct(&g.node, 0x7, 1, 2, 1, nullptr);
    EXPECT_EQ(g.node.n.grid.flags, 0x107);
    EXPECT_TRUE(AllBytes(g.node.ipAddr, 32, 0));
}

TEST(FillNodeExtendedStruct, CopiesTheStatusOrLeavesItZero) {
    StatusStruct status{};
    // A different pattern from the record's 0xEE, so a status that was not copied cannot pass the
    // comparison.
    std::memset(static_cast<void*>(&status), 0x5A, sizeof status);
    NodeExtendedStruct x{};
    std::memset(static_cast<void*>(&x), 0xEE, sizeof x);
    FillNodeExtendedStruct(&x, "mac1", "10.0.0.9", &status);
    EXPECT_STREQ(x.na.n.name, "mac1");
    EXPECT_STREQ(x.na.ipAddr, "10.0.0.9");
    EXPECT_EQ(x.extra.unusedL, 0);
    EXPECT_EQ(std::memcmp(&x.extra.status, &status, sizeof status), 0);

    // Garbage again, so the zeros checked below can only come from the second fill.
    std::memset(static_cast<void*>(&x), 0xEE, sizeof x);
    FillNodeExtendedStruct(&x, nullptr, nullptr, nullptr);
    EXPECT_TRUE(AllBytes(&x, sizeof x, 0));
}

// The child leaves through _Exit, which skips destructors and exit handlers. Its status is 0 only
// if the allocation count did not change.
TEST(FillOperations, IgnoreNullRecords) {
    // In a child of its own, so a write through the null record is this
    // test's failure rather than the end of the suite; the child says how
    // much memory the calls took, which must be none.
    EXPECT_EXIT(
        {
            long before = vesko::mem::AllocationCount();
            FillNodeStruct(nullptr, "a", "b");
            FillNodeAcquireStruct(nullptr, 1, 0, "b");
            FillGridJobStruct(nullptr, 0, 0, 0, 0, "b");
            StatusStruct status{};
            FillNodeExtendedStruct(nullptr, "a", "b", &status);
            RefreshJobPropertiesStruct(nullptr);
            std::_Exit(vesko::mem::AllocationCount() == before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Node lists

std::vector<NodeStruct> NamedNodes(int n) {
    // The names run from node0 upwards, so a test can tell from a list entry which source node it
    // came from.
    std::vector<NodeStruct> nodes(n, NodeStruct{});
    for (int i = 0; i < n; ++i) FillNodeStruct(&nodes[i], ("node" + std::to_string(i)).c_str(), nullptr);
    return nodes;
}

TEST(NodeList, HasRoomForSixteenMoreThanAskedAndDropsTheRest) {
    // Baseline for the leak check at the end; the test passes only if disposing of the list brings
    // the count back to it.
    long live = vesko::mem::LiveHandles();
    NodeListHandle list = NewNodeListHandle(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Deref(list)->allocation, 16);
    EXPECT_EQ(Deref(list)->count, 0);
    // An 8-byte header and 68 bytes for each node: 8 + 16 * 68 = 1096.
    EXPECT_EQ(GetHandleSize(AsHandle(list)), 8 + 16 * 68);
    // The list is handed out locked, so its block stays put while callers hold pointers into it.
    EXPECT_TRUE(HandleIsLocked(AsHandle(list)));

    auto nodes = NamedNodes(20);
    // The return value is the number of nodes taken, not the number offered: 16 of 20 here, then 0
    // once the list is full.
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nodes.data(), 20, list), 16);
    EXPECT_EQ(Deref(list)->count, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(std::memcmp(&Deref(list)->l[i], &nodes[i], 68), 0) << i;
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nodes.data(), 1, list), 0);
    EXPECT_EQ(Deref(list)->count, 16);
    DisposeNodeListHandle(list);
    EXPECT_EQ(vesko::mem::LiveHandles(), live);
}

TEST(NodeList, FillsInStepsUpToItsRoom) {
    NodeListHandle list = NewNodeListHandle(4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Deref(list)->allocation, 20);
    auto nodes = NamedNodes(15);
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nodes.data(), 15, list), 15);
    // Room is 4 + 16 = 20 and 15 are used, so only five of these ten fit: node3 to node7 land at
    // indexes 15 to 19.
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nodes.data() + 3, 10, list), 5);
    EXPECT_EQ(Deref(list)->count, 20);
    EXPECT_STREQ(Deref(list)->l[14].n.name, "node14");
    EXPECT_STREQ(Deref(list)->l[15].n.name, "node3");
    EXPECT_STREQ(Deref(list)->l[19].n.name, "node7");
    // A null source, a count of zero or less, or a null list adds nothing and returns 0.
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nullptr, 3, list), 0);
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nodes.data(), 0, list), 0);
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nodes.data(), -1, list), 0);
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nodes.data(), 1, nullptr), 0);
    DisposeNodeListHandle(list);
    DisposeNodeListHandle(nullptr);
}

TEST(NodeList, RoomThatCannotBeGivenGivesNull) {
    long live = vesko::mem::LiveHandles();
    // Each fails once 16 is added: -17 gives -1, and INT32_MAX - 15 passes the 32-bit limit. The
    // last value, 31580641, would fit on its own, but 16 more nodes need 2147484684 bytes, above
    // INT32_MAX.
    const SInt32 absurd[] = {-17, INT32_MIN, INT32_MAX, INT32_MAX - 15, (INT32_MAX - 8) / 68};
    for (SInt32 extra : absurd) EXPECT_EQ(NewNodeListHandle(extra), nullptr) << extra;
    EXPECT_EQ(vesko::mem::LiveHandles(), live);

    // The lowest accepted value: -16 + 16 leaves a valid list with no room, which is not the same
    // as a failed one.
    NodeListHandle empty = NewNodeListHandle(-16);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Deref(empty)->allocation, 0);
    auto nodes = NamedNodes(1);
    EXPECT_EQ(AddNodeStructsToNodeListHandle(nodes.data(), 1, empty), 0);
    DisposeNodeListHandle(empty);
}

TEST(NodeList, ShortMemoryGivesNull) {
    // Runs the body with each allocation failing in turn. The list must come back either null or
    // complete with its 2 + 16 entries.
    vesko::test::ForEachAllocationFailure([] {
        NodeListHandle list = NewNodeListHandle(2);
        if (list == nullptr) return;
        EXPECT_EQ(Deref(list)->allocation, 18);
        DisposeNodeListHandle(list);
    });
}

// ---------------------------------------------------------------------------
// A job's nodes as one array

StatusStruct StatusOf(int i) {
    // The values depend on i + 1, so node 0 also has a nonzero status and no two nodes share one.
    StatusStruct s{};
    s.numProcessors = i + 1;
    s.osVersion = 0x1040;
    s.mflops = 100.0f * float(i + 1);
    return s;
}

// An expanded job with `n` name nodes, each with its own status.
JobHandle JobWithNodes(int n) {
    // The handle is not checked here, so callers that need a non-null job assert it themselves.
    // With n at 0 the job has no nodes.
    JobHandle job = NewJobHandle();
    for (int i = 0; i < n; ++i) {
        NodeExtendedStruct x{};
        std::string name = "node" + std::to_string(i);
        StatusStruct s = StatusOf(i);
        FillNodeExtendedStruct(&x, name.c_str(), "10.0.0.1", &s);
        AddNodeToJob(job, i, &x.na, &x.extra);
    }
    return job;
}

void ExpectNodesOf(NodeExtendedHandle h, int n) {
    // Each entry takes 200 bytes. A failed ASSERT returns from this helper, which keeps the loop
    // from reading past a short block, but the calling test goes on.
    ASSERT_EQ(GetHandleSize(AsHandle(h)), 200 * n);
    for (int i = 0; i < n; ++i) {
        const NodeExtendedStruct& x = Deref(h)[i];
        EXPECT_EQ(std::string(x.na.n.name), "node" + std::to_string(i));
        StatusStruct s = StatusOf(i);
        EXPECT_EQ(std::memcmp(&x.extra.status, &s, sizeof s), 0) << i;
    }
}

TEST(NewNodeExtendedHandleFromJob, GathersEveryNodeWithItsStatusInBothForms) {
    // A job without nodes must still give a handle, of size 0; null is kept for failure.
    for (int n : {0, 1, 3}) {
        JobHandle job = JobWithNodes(n);
        ASSERT_NE(job, nullptr);
        NodeExtendedHandle h = NewNodeExtendedHandleFromJob(job);
        ASSERT_NE(h, nullptr) << n;
        ExpectNodesOf(h, n);
        DisposeHandle(AsHandle(h));

        // Flattening changes the job in place, so the same handle is gathered from again and must
        // give the same array.
        ASSERT_EQ(FlattenJobHandle(job), 1);
        h = NewNodeExtendedHandleFromJob(job);
        ASSERT_NE(h, nullptr) << n;
        ExpectNodesOf(h, n);
        DisposeHandle(AsHandle(h));
        DisposeJobHandle(job);
    }
    EXPECT_EQ(NewNodeExtendedHandleFromJob(nullptr), nullptr);
}

TEST(NewNodeExtendedHandleFromJob, IsASnapshot) {
    JobHandle job = JobWithNodes(2);
    NodeExtendedHandle h = NewNodeExtendedHandleFromJob(job);
    ASSERT_NE(h, nullptr);
    // Changing the job after the array was made must not show in it: both nodes are still
    // expected, the removed node0 included.
    RemoveNodeFromJob(job, 0);
    ExpectNodesOf(h, 2);
    DisposeHandle(AsHandle(h));
    DisposeJobHandle(job);
}

TEST(NewNodeExtendedHandleFromJob, DamagedNodeCountsOfAStoredJobDoNotSizeTheArray) {
    JobHandle job = JobWithNodes(2);
    ASSERT_EQ(FlattenJobHandle(job), 1);
    // Only two nodes are stored, so 3 is the smallest overstatement; the others try negative and
    // huge counts.
    const SInt32 counts[] = {-1, INT32_MIN, 3, 1000000, INT32_MAX};
    for (SInt32 count : counts) {
        (*job)->numNodes = count;
        NodeExtendedHandle h = NewNodeExtendedHandleFromJob(job);
        ASSERT_NE(h, nullptr) << count;
        // Whatever the reader can take from the block; never more than it holds.
        EXPECT_LE(GetHandleSize(AsHandle(h)), 200 * (GetHandleSize(AsHandle(job)) / 68)) << count;
        DisposeHandle(AsHandle(h));
    }
    // The count field still holds INT32_MAX here, so disposing of the job has to cope with it too.
    DisposeJobHandle(job);
}

TEST(NewNodeExtendedHandleFromJob, ShortMemoryGivesNullAndLeavesTheJob) {
    // Built outside the loop, so that only the allocations of the gathering call are made to fail.
    JobHandle job = JobWithNodes(3);
    vesko::test::ForEachAllocationFailure([&] {
        NodeExtendedHandle h = NewNodeExtendedHandleFromJob(job);
        // Checked before the early return, so the job must still have its three nodes when
        // gathering fails.
        EXPECT_EQ(GetJobNumNodes(job), 3);
        if (h == nullptr) return;
        ExpectNodesOf(h, 3);
        DisposeHandle(AsHandle(h));
    });
    DisposeJobHandle(job);
}

// ---------------------------------------------------------------------------
// Properties

TEST(RefreshJobPropertiesStruct, ClearsExactlyThePerRunFields) {
    JobPropertiesStruct p{};
    // A nonzero pattern in every byte shows both a field that was not cleared and one that was
    // cleared by mistake.
    std::memset(static_cast<void*>(&p), 0xA5, sizeof p);
    RefreshJobPropertiesStruct(&p);
    // The ranges are half-open and join without gaps from 0 to 792, so every byte in that span is
    // checked one way or the other. The offsets are written out, so a change to the record's
    // layout must be matched here.
    struct Range {
        size_t from, to;
        bool cleared;
    } ranges[] = {
        {0, 52, false},     // flags, startTime, subdirectoryS, jobType, nodesPerBox, portNumber
        {52, 60, true},     // unusedL0, unusedL1
        {60, 316, false},   // commandLineArguments
        {316, 368, true},   // priority .. measuredEndTime
        {368, 400, false},  // proxyAddress
        {400, 512, true},   // postLaunchEventFlags .. userInfo
        {512, 514, false},  // autoRetrieve.mode
        {514, 520, true},   // autoRetrieve.index, autoRetrieve.jobID
        {520, 776, false},  // jobName
        {776, 792, true},   // unusedL
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
    for (const auto& r : ranges)
        EXPECT_TRUE(AllBytes(bytes + r.from, r.to - r.from, r.cleared ? 0 : 0xA5)) << r.from << ".." << r.to;
}

TEST(RefreshJobPropertiesStruct, AFinishedJobKeepsWhatItIsAndForgetsItsRun) {
    JobPropertiesStruct p{};
    p.jobType = kJobTypeLAM;
    p.flags = kPropertiesFlagStartTime | kPropertiesFlagCommandLineArguments;
    // Above INT32_MAX, so a start time squeezed into 32 signed bits would not compare equal.
    p.startTime = 3000000000LL;
    std::strcpy(p.jobName, "weather");
    std::strcpy(p.commandLineArguments, "-n 4");
    // From here on the values belong to one run; each must be 0 after the refresh, while those set
    // above must survive.
    p.jobState = kJobStateTerminated;
    p.submissionTime = 100;
    p.measuredStartTime = 200;
    p.measuredEndTime = 300;
    RefreshJobPropertiesStruct(&p);
    EXPECT_EQ(p.jobType, kJobTypeLAM);
    EXPECT_EQ(p.flags, kPropertiesFlagStartTime | kPropertiesFlagCommandLineArguments);
    EXPECT_EQ(p.startTime, 3000000000LL);
    EXPECT_STREQ(p.jobName, "weather");
    EXPECT_STREQ(p.commandLineArguments, "-n 4");
    EXPECT_EQ(p.jobState, 0);
    EXPECT_EQ(p.submissionTime, 0);
    EXPECT_EQ(p.measuredStartTime, 0);
    EXPECT_EQ(p.measuredEndTime, 0);
}

}  // namespace
