// Node records and node lists. See NodeRecords.h.
#include "library/jobs/NodeRecords.h"

#include <cstring>

#include "library/jobs/Jobs.h"
#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

using vesko::jobs::Deref;

namespace {

// Fills node records in place, gathers a job's readable nodes into one array of extended entries,
// keeps fixed-capacity node lists, and clears part of a properties record. Each fill function
// zeroes the whole record before writing one view of the union, so the bytes that view leaves
// unused are stored as zero. A node list is locked from creation until disposal, and appending
// stops at its allocation because nothing here grows it. With no extra allocation requested, a
// list has room for 16 entries.
constexpr SInt32 kNodeListExtraRoom = 16;

// Copies a caller's text into a char[32] field: at most 31 bytes and a
// terminator; the bytes after it are left as they are. Null writes nothing.
void CopyText31(char (&field)[32], const char* text) {
    if (text == nullptr) return;
    // The scan stops at 31 bytes, so longer text is cut: 40 characters become the first 31 with
    // the terminator at index 31.
    size_t length = strnlen(text, sizeof field - 1);
    std::memcpy(field, text, length);
    field[length] = 0;
}

}  // namespace

extern "C" {

void FillNodeStruct(NodeStruct* in, const char* name, const char* ipAddr) noexcept {
    if (in == nullptr) return;
    std::memset(static_cast<void*>(in), 0, sizeof *in);
    CopyText31(in->n.name, name);
    CopyText31(in->ipAddr, ipAddr);
}

void FillNodeAcquireStruct(NodeStruct* in, SInt32 count, SInt32 flags, const char* ipAddr) noexcept {
    if (in == nullptr) return;
    std::memset(static_cast<void*>(in), 0, sizeof *in);
    in->n.nodeAcquire.version = kNodeAcquireVersion;
    // Only the low 16 bits are kept: 65537 is stored as 1.
    in->n.nodeAcquire.count = static_cast<UInt16>(count & 0xFFFF);
    in->n.nodeAcquire.flags = flags;
    CopyText31(in->ipAddr, ipAddr);
}

void FillGridJobStruct(NodeStruct* in, SInt32 flags, SInt32 firstIndex, SInt32 lastIndex, SInt32 increment,
                       const char* ipAddr) noexcept {
    if (in == nullptr) return;
    std::memset(static_cast<void*>(in), 0, sizeof *in);
    in->n.grid.version = kNodeAcquireVersion;
    in->n.grid.increment = static_cast<UInt16>(increment & 0xFFFF);
    // Acquire and grid entries share the same version value, so this bit alone makes the entry
    // read as a grid.
    in->n.grid.flags = flags | kNodeAcquireFlagGrid;
    in->n.grid.firstIndex = static_cast<UInt32>(firstIndex);
    in->n.grid.lastIndex = static_cast<UInt32>(lastIndex);
    CopyText31(in->ipAddr, ipAddr);
}

void FillNodeExtendedStruct(NodeExtendedStruct* in, const char* name, const char* ipAddr,
                            const StatusStruct* status) noexcept {
    if (in == nullptr) return;
    std::memset(static_cast<void*>(in), 0, sizeof *in);
    // This clears and fills only the node part; the extra record is zero from the memset above and
    // stays so when status is null.
    FillNodeStruct(&in->na, name, ipAddr);
    if (status != nullptr) std::memcpy(&in->extra.status, status, sizeof in->extra.status);
}

NodeExtendedHandle NewNodeExtendedHandleFromJob(JobHandle in) noexcept {
    if (in == nullptr) return nullptr;
    SInt32 count = GetJobNumNodes(in);
    if (count < 0) count = 0;
    // A stored job names its node count itself; each of its nodes takes at
    // least a 68-byte entry of the block, so a count beyond that is damage
    // and is not allowed to size the array.
    if (IsJobHandleFlattened(in)) {
        // For example, a 300-byte block has room for at most 4 entries, so a claimed count of 1000
        // becomes 4.
        SInt32 room = GetHandleSize(vesko::jobs::AsHandle(in)) / kJobNodeEntrySize;
        if (count > room) count = room;
    }
    if (count > INT32_MAX / kJobNodeExtendedSize) return nullptr;
    Handle h = NewZeroedHandle(count * kJobNodeExtendedSize);
    if (h == nullptr) return nullptr;
    auto xh = vesko::jobs::AsTyped<NodeExtendedStruct>(h);

    // The loop writes through pointers into this block, so it must not move during the calls.
    HLock(h);
    SInt32 taken = 0;
    for (SInt32 i = 0; i < count; ++i) {
        NodeExtendedStruct* entry = Deref(xh) + taken;
        // A node that cannot be read leaves its slot to the next one: if node 1 of 3 fails, the
        // array holds nodes 0 and 2, and its indices no longer match the job's.
        if (GetNodeOfJob(in, i, &entry->na, &entry->extra)) ++taken;
    }
    HUnlock(h);
    if (taken < count) SetHandleSize(h, taken * kJobNodeExtendedSize);
    return xh;
}

NodeListHandle NewNodeListHandle(SInt32 extraAllocation) noexcept {
    constexpr SInt64 kMostEntries = (SInt64{INT32_MAX} - kNodeListHeaderSize) / kJobNodeEntrySize;
    // The 64-bit sum cannot overflow. An argument of -16 gives a list without room; -17 gives
    // null.
    SInt64 allocation = SInt64{extraAllocation} + kNodeListExtraRoom;
    if (allocation < 0 || allocation > kMostEntries) return nullptr;
    Handle h = NewZeroedHandle(kNodeListHeaderSize + static_cast<SInt32>(allocation) * kJobNodeEntrySize);
    if (h == nullptr) return nullptr;
    // The block stays locked for its whole life, so it is first moved high in the heap, where it
    // obstructs other blocks least.
    MoveHHi(h);
    HLock(h);
    auto list = vesko::jobs::AsTyped<NodeListStruct>(h);
    Deref(list)->allocation = static_cast<SInt32>(allocation);
    Deref(list)->count = 0;
    return list;
}

void DisposeNodeListHandle(NodeListHandle in) noexcept {
    if (in == nullptr) return;
    Handle h = vesko::jobs::AsHandle(in);
    HUnlock(h);
    DisposeHandle(h);
}

SInt32 AddNodeStructsToNodeListHandle(const NodeStruct* np, SInt32 count, NodeListHandle inH) noexcept {
    if (inH == nullptr || np == nullptr || count <= 0) return 0;
    NodeListStruct* list = Deref(inH);
    // Entries are addressed from the block's start: the declared one-entry
    // array is only the first of as many as the handle holds.
    auto* entries = reinterpret_cast<char*>(list) + kNodeListHeaderSize;
    SInt32 added = 0;
    for (SInt32 i = 0; i < count; ++i) {
        SInt32 used = list->count;
        // Once full, the list skips all remaining entries: with 15 of 16 used, adding 3 stores one
        // and returns 1.
        if (used >= list->allocation) continue;
        std::memcpy(entries + SInt64{used} * kJobNodeEntrySize, np + i, kJobNodeEntrySize);
        list->count = used + 1;
        ++added;
    }
    return added;
}

// Flags, start time, subdirectory, job type, tasks per machine, port, arguments, proxy address,
// retrieval mode and job name keep their values.
void RefreshJobPropertiesStruct(JobPropertiesStruct* propP) noexcept {
    if (propP == nullptr) return;
    JobPropertiesStruct& p = *propP;
    p.unusedL0 = 0;
    p.unusedL1 = 0;
    p.priority = 0;
    p.jobID = 0;
    p.jobState = 0;
    p.maximumExecutionDuration = 0;
    p.pid = 0;
    p.psn.highLongOfPSN = 0;
    p.psn.lowLongOfPSN = 0;
    p.submissionTime = 0;
    p.measuredStartTime = 0;
    p.measuredEndTime = 0;
    p.postLaunchEventFlags = 0;
    p.memoryUsage = 0;
    p.jobQueueType = 0;
    p.queuedJobID = 0;
    std::memset(p.emailAddress, 0, sizeof p.emailAddress);
    std::memset(p.userInfo, 0, sizeof p.userInfo);
    p.autoRetrieve.index = 0;
    p.autoRetrieve.jobID = 0;
    for (auto& word : p.unusedL) word = 0;
}

}  // extern "C"
