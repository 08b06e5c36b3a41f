// Reading a job in either form. See Jobs.h for the contracts and the block
// layout; JobLayout.h for the checked views every reader goes through.
#include <algorithm>
#include <cstring>

#include "library/jobs/JobLayout.h"
#include "library/jobs/Jobs.h"
#include "platform/memory/Memory.h"
#include "platform/toolbox/EqualString.h"

using namespace vesko::jobs;
using namespace vesko::jobs::detail;

namespace {

// Length of zero-terminated text kept in a field of `room` bytes; a field
// without terminator counts whole, never beyond its room.
size_t FieldLength(const char* field, size_t room) {
    const void* end = std::memchr(field, 0, room);
    return end ? size_t(static_cast<const char*>(end) - field) : room;
}

// Zero-terminated text `given` equals the text kept in the field.
bool FieldEquals(const char* field, size_t room, const char* given) {
    // The length is compared first, so memcmp stays inside both texts. An empty given text equals
    // an empty field.
    size_t len = FieldLength(field, room);
    return std::strlen(given) == len && std::memcmp(field, given, len) == 0;
}

// Visits the readable nodes from the last to the first; gives the index of
// the first for which `match` is true, or -1.
template <typename Match>
SInt32 FindNodeFromEnd(JobHandle in, Match&& match) {
    NodeSpan nodes = Nodes(in);
    if (!nodes.ok) return -1;
    // With 3 nodes this visits 2, 1, 0, so among duplicates the highest index wins. An empty list
    // falls through to -1.
    for (SInt32 i = nodes.count; i-- > 0;) {
        NodeStruct node;
        // Copying the bytes asks no alignment of the entry, whose place follows from an offset in
        // the header.
        std::memcpy(&node, nodes.NodeAt(i), sizeof node);
        if (match(node)) return i;
    }
    return -1;
}

}  // namespace

extern "C" {

// A flattened job has its lists inside the block, so only the block is freed. That is also the
// path for a block too small to hold a header.
void DisposeJobHandle(JobHandle in) noexcept {
    if (in == nullptr) return;
    if (JobStruct* j = Header(in); j != nullptr && !IsFlat(j)) {
        // Only live list handles made for this job are freed; a reference
        // that names anything else (or repeats one) is left alone.
        Handle lists[3] = {FileListOf(in, j), NodeListOf(in, j), PropertiesOf(in, j)};
        for (int i = 0; i < 3; ++i) {
            if (lists[i] == nullptr) continue;
            // Each handle is compared with the ones before it. If the file and properties
            // references name the same handle, i = 2 matches lists[0] and the handle is freed
            // once.
            bool repeated = (i > 0 && lists[i] == lists[0]) || (i > 1 && lists[i] == lists[1]);
            if (!repeated) DisposeHandle(lists[i]);
        }
    }
    HUnlock(AsHandle(in));
    DisposeHandle(AsHandle(in));
}

// Gives the header's count only when the whole list can be read. If a flattened header counts 5
// files but only 3 fit in the block, the result is 0, not 3.
SInt32 GetJobNumFiles(JobHandle in) noexcept {
    FileSpan files = Files(in);
    return files.ok ? files.count : 0;
}

SInt32 GetJobNumNodes(JobHandle in) noexcept {
    NodeSpan nodes = Nodes(in);
    return nodes.ok ? nodes.count : 0;
}

SInt16 IsJobHandleFlattened(JobHandle in) noexcept {
    JobStruct* j = Header(in);
    return j != nullptr && IsFlat(j) ? 1 : 0;
}

SInt16 GetFileOfJob(JobHandle in, SInt32 id, FSSpec* fileP) noexcept {
    if (in == nullptr || fileP == nullptr || id < 0) return 0;
    FileSpan files = Files(in);
    // The test against count also covers an empty list, which is ok but has a null base.
    if (!files.ok || id >= files.count) return 0;
    std::memcpy(fileP, files.At(id), sizeof(FSSpec));
    return 1;
}

// The extra record is optional for the caller. When it is asked for and the list keeps none, it is
// zeroed rather than left unset; on failure neither output is touched.
SInt16 GetNodeOfJob(JobHandle in, SInt32 id, NodeStruct* nodeP, NodeExtraStruct* nodeXP) noexcept {
    if (in == nullptr || nodeP == nullptr || id < 0) return 0;
    NodeSpan nodes = Nodes(in);
    if (!nodes.ok || id >= nodes.count) return 0;
    std::memcpy(nodeP, nodes.NodeAt(id), sizeof(NodeStruct));
    if (nodeXP != nullptr) {
        if (const char* extra = nodes.ExtraAt(id))
            std::memcpy(nodeXP, extra, sizeof(NodeExtraStruct));
        else
            std::memset(static_cast<void*>(nodeXP), 0, sizeof(NodeExtraStruct));
    }
    return 1;
}

// The origin lies in the header itself, so both forms are read the same way.
SInt16 GetOriginOfJob(JobHandle in, NodeStruct* nodeP) noexcept {
    JobStruct* j = Header(in);
    if (j == nullptr || nodeP == nullptr) return 0;
    std::memcpy(nodeP, &j->origin, sizeof(NodeStruct));
    return 1;
}

SInt16 GetPropertiesOfJob(JobHandle in, JobPropertiesStruct* propertiesP) noexcept {
    if (in == nullptr || propertiesP == nullptr) return 0;
    // Zeroing comes before the read so that a short record leaves no stray bytes: if a flattened
    // block holds only 100 bytes of it, the other 692 stay 0. DuplicateJobHandle also relies on
    // the zeros when this returns 0.
    std::memset(static_cast<void*>(propertiesP), 0, sizeof(JobPropertiesStruct));
    PropertiesSpan props = Properties(in);
    if (!props.ok) return 0;
    if (props.length > 0) std::memcpy(propertiesP, props.base, size_t(props.length));
    return 1;
}

// A 0 can mean either no flags set or no properties to read.
SInt32 GetPropertiesFlagsOfJob(JobHandle in) noexcept {
    JobPropertiesStruct props;
    if (!GetPropertiesOfJob(in, &props)) return 0;
    return props.flags.get();
}

// The first file's name is written first as a fallback, then replaced by jobName when that is not
// empty. Readable properties alone make the result 1, even if the text stays empty.
SInt16 GetNameOfJob(JobHandle in, char* outS) noexcept {
    if (in == nullptr || outS == nullptr) return 0;
    SInt16 result = 0;
    outS[0] = 0;
    FSSpec file;
    if (GetFileOfJob(in, 0, &file)) {
        unsigned len = FileNameLength(file);
        std::memcpy(outS, file.name + 1, len);
        outS[len] = 0;
        result = 1;
    }
    JobPropertiesStruct props;
    if (GetPropertiesOfJob(in, &props)) {
        result = 1;
        // Searching one byte less than the field leaves room for a terminator. The memset below
        // then fills outS to the full size of jobName, so the caller's buffer must be at least
        // that large.
        size_t len = FieldLength(props.jobName, sizeof props.jobName - 1);
        if (len > 0) {
            std::memcpy(outS, props.jobName, len);
            std::memset(outS + len, 0, sizeof props.jobName - len);
        }
    }
    return result;
}

// Either text is enough for a match, and a null one is skipped. The address is compared on nodes
// of every type, unlike in IndexOnJobNodeList.
SInt16 OnJobNodeList(JobHandle in, const char* name, const char* ipAddr) noexcept {
    if (in == nullptr || (name == nullptr && ipAddr == nullptr)) return 0;
    SInt32 found = FindNodeFromEnd(in, [&](const NodeStruct& node) {
        return (name != nullptr && FieldEquals(node.n.name, sizeof node.n.name, name)) ||
               (ipAddr != nullptr && FieldEquals(node.ipAddr, sizeof node.ipAddr, ipAddr));
    });
    return found >= 0 ? 1 : 0;
}

// An address counts here only on a name entry, so one held by an acquire or grid entry gives -1
// although OnJobNodeList gives 1 for it. A name match has no such condition.
SInt32 IndexOnJobNodeList(JobHandle in, const char* name, const char* ipAddr) noexcept {
    if (in == nullptr || (name == nullptr && ipAddr == nullptr)) return -1;
    return FindNodeFromEnd(in, [&](const NodeStruct& node) {
        return (name != nullptr && FieldEquals(node.n.name, sizeof node.n.name, name)) ||
               (ipAddr != nullptr && GetNodeStructType(&node) == kNodeStructTypeName &&
                FieldEquals(node.ipAddr, sizeof node.ipAddr, ipAddr));
    });
}

SInt32 IndexOnJobFileList(JobHandle in, ConstStringPtr name) noexcept {
    if (in == nullptr || name == nullptr) return -1;
    FileSpan files = Files(in);
    if (!files.ok) return -1;
    for (SInt32 i = files.count; i-- > 0;) {
        FSSpec file;
        std::memcpy(&file, files.At(i), sizeof file);
        Str255 fileName;
        // Rebuilds a length-prefixed string, with the length taken from FileNameLength as in
        // GetNameOfJob.
        fileName[0] = static_cast<unsigned char>(FileNameLength(file));
        std::memcpy(fileName + 1, file.name + 1, fileName[0]);
        // The two false arguments make the comparison ignore case and diacritical marks.
        if (EqualString(fileName, name, false, false)) return i;
    }
    return -1;
}

SInt32 GetNodeStructType(const NodeStruct* in) noexcept {
    if (in == nullptr) return kNodeStructTypeName;
    const auto* u = reinterpret_cast<const unsigned char*>(&in->n);
    // The first two bytes of n, read as big-endian, tell the kinds apart: any value but
    // kNodeAcquireVersion means a name entry. Only then do the four bytes at offset 4 count as
    // flags.
    if (LoadBE<SInt16>(u) != kNodeAcquireVersion) return kNodeStructTypeName;
    return (LoadBE<SInt32>(u + 4) & kNodeAcquireFlagGrid) ? kNodeStructTypeGrid : kNodeStructTypeAcquire;
}

SInt32 IsNodeGridJobStruct(const NodeStruct* inNode) noexcept {
    if (inNode == nullptr || GetNodeStructType(inNode) == kNodeStructTypeName) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(&inNode->n);
    return (LoadBE<SInt32>(u + 4) & kNodeAcquireFlagGrid) ? 1 : 0;
}

}  // extern "C"

namespace vesko::jobs {

// Works on a raw block rather than a job handle, and reads the header from a copy so that the
// block needs no alignment.
bool IsWellFormedFlattenedJob(const void* block, Size size) {
    if (block == nullptr || size < kJobHeaderSize) return false;
    JobStruct j;
    std::memcpy(&j, block, sizeof j);
    if (!IsFlat(&j)) return false;
    SInt32 files = j.numFiles.get();
    SInt32 nodes = j.numNodes.get();
    SInt32 fileOffset = j.f.fileListOffset.get();
    SInt32 nodeOffset = j.n.nodeListOffset.get();
    SInt32 propsOffset = j.p.propertiesOffset.get();
    if (files < 0 || nodes < 0 || fileOffset < 0 || nodeOffset < 0 || propsOffset < 0) return false;
    // An empty list occupies nothing, wherever its offset points.
    if (files > 0 && !Inside(size, int64_t(kJobDataOffset) + fileOffset, int64_t(kJobFileEntrySize) * files))
        return false;
    if (nodes > 0 && !Inside(size, int64_t(kJobDataOffset) + nodeOffset, NodeListEntrySize(&j) * nodes)) return false;
    // One byte at the properties offset is enough here, because FlatProperties cuts a record to
    // what the block holds.
    return int64_t(kJobDataOffset) + propsOffset < size;
}

// Works out the block size from the header alone, as the furthest end of any part, since the
// offsets may put the parts in any order. Gives -1 for an expanded job or a negative count or
// offset.
int64_t FlattenedJobSizeOfHeader(const JobStruct& j) {
    if (!IsFlat(&j)) return -1;
    const int64_t files = j.numFiles.get(), nodes = j.numNodes.get();
    const int64_t fileOffset = j.f.fileListOffset.get(), nodeOffset = j.n.nodeListOffset.get();
    const int64_t propsOffset = j.p.propertiesOffset.get();
    if (files < 0 || nodes < 0 || fileOffset < 0 || nodeOffset < 0 || propsOffset < 0) return -1;
    // A full record is counted from propertiesOffset. With 2 files at offset 0 and properties at
    // 140, the ends are 140 and 932, so the result is the header size plus 932, as in
    // FlattenJobHandle.
    int64_t end = propsOffset + kJobPropertiesSize;
    if (files > 0) end = std::max(end, fileOffset + int64_t(kJobFileEntrySize) * files);
    if (nodes > 0) end = std::max(end, nodeOffset + NodeListEntrySize(&j) * nodes);
    return int64_t(kJobHeaderSize) + end;  // the header, with its 4 trailing bytes
}

}  // namespace vesko::jobs
