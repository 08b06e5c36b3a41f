// Flattening and duplicating a job. See Jobs.h for the contracts and the
// layout of the flattened block.
#include <cstring>
#include <limits>

#include "library/jobs/JobLayout.h"
#include "library/jobs/Jobs.h"
#include "platform/memory/Memory.h"

using namespace vesko::jobs;
using namespace vesko::jobs::detail;

namespace {

Size SizeOrZero(Handle h) { return h ? GetHandleSize(h) : 0; }

}  // namespace

extern "C" {

// Folds the three list handles into the job's own block, in the order files, nodes, properties.
// Checks and growth come before the first change to the header, so a 0 leaves the job expanded
// with its lists intact.
SInt16 FlattenJobHandle(JobHandle in) noexcept {
    JobStruct* j = Header(in);
    if (j == nullptr) return 0;
    if (IsFlat(j)) return 1;
    // A locked block cannot move, and growing it below may need a move.
    HUnlock(AsHandle(in));

    Handle fileList = FileListOf(in, j);
    Handle nodeList = NodeListOf(in, j);
    Handle propsList = PropertiesOf(in, j);
    const int64_t files = j->numFiles.get();
    const int64_t nodes = j->numNodes.get();
    const bool extended = IsExtended(j);
    // A missing list has size 0, which passes the check below only when the header counts no
    // entries for it.
    const int64_t f = SizeOrZero(fileList);
    const int64_t n = SizeOrZero(nodeList);
    const int64_t p = SizeOrZero(propsList);
    // The lists must hold what the header counts, or the block would not.
    if (files < 0 || nodes < 0 || f != files * kJobFileEntrySize || n != nodes * NodeListEntrySize(j) ||
        (p != 0 && p != kJobPropertiesSize))
        return 0;
    // With 2 files, no nodes and properties, f is 140 and p is 792: the block grows to the header
    // plus 932 bytes, with the properties at offset 140.
    const int64_t total = kJobHeaderSize + f + n + p;
    if (total > std::numeric_limits<Size>::max()) return 0;

    SetHandleSize(AsHandle(in), Size(total));
    if (MemError() != noErr) return 0;

    // The resize may have moved the block, so the earlier j is stale. The extended flag stays set,
    // since readers need it to find the extra records.
    j = Deref(in);
    char* data = reinterpret_cast<char*>(j) + kJobDataOffset;
    j->flags = j->flags.get() | kJobFlagFlattened;

    if (f > 0) std::memcpy(data, *fileList, size_t(f));
    j->f.fileListOffset = 0;

    if (n > 0) {
        if (extended) {
            // Entries first, then the extra records, both in node order.
            for (int64_t i = nodes; i-- > 0;) {
                const char* entry = *nodeList + kJobNodeExtendedSize * i;
                std::memcpy(data + f + kJobNodeEntrySize * i, entry, kJobNodeEntrySize);
                std::memcpy(data + f + kJobNodeEntrySize * nodes + kJobNodeExtraSize * i, entry + kJobNodeEntrySize,
                            kJobNodeExtraSize);
            }
        } else {
            std::memcpy(data + f, *nodeList, size_t(n));
        }
    }
    // Offsets count from kJobDataOffset, not from the start of the block.
    j->n.nodeListOffset = n > 0 ? SInt32(f) : 0;

    if (p > 0) std::memcpy(data + f + n, *propsList, size_t(p));
    j->p.propertiesOffset = p > 0 ? SInt32(f + n) : 0;

    // The trailing bytes carry nothing and may end up in a file.
    std::memset(data + f + n + p, 0, kJobHeaderSize - kJobDataOffset);

    // The lists go only after their bytes are copied; the header now holds offsets and no longer
    // names them.
    if (fileList) DisposeHandle(fileList);
    if (nodeList) DisposeHandle(nodeList);
    if (propsList) DisposeHandle(propsList);
    MoveHHi(AsHandle(in));
    return 1;
}

JobHandle DuplicateJobHandle(JobHandle in) noexcept {
    const JobStruct* source = Header(in);
    if (source == nullptr) return nullptr;
    // The copy is built expanded, whatever the source's form, because AddNodeToJob and
    // AddFileToJob refuse a flattened job. The flags are read before NewJobHandle, which may move
    // the source block.
    SInt32 flags = source->flags.get() & ~(kJobFlagFlattened | kJobFlagNotDuplicated);
    JobHandle copy = NewJobHandle();
    if (copy == nullptr) return nullptr;
    Deref(copy)->flags = flags;

    NodeStruct origin;
    if (GetOriginOfJob(in, &origin)) SetOriginOfJob(copy, &origin);

    JobPropertiesStruct props;
    // The result can be ignored: props is zero-filled first, so a source without a record passes
    // on an all-zero one.
    GetPropertiesOfJob(in, &props);
    SetPropertiesOfJob(copy, &props);

    const SInt32 files = GetJobNumFiles(in);
    for (SInt32 i = 0; i < files; ++i) {
        FSSpec file;
        if (GetFileOfJob(in, i, &file)) AddFileToJob(copy, i, &file);
    }
    // The copy takes at most kMaxJobNodes nodes: AddNodeToJob refuses more.
    const SInt32 nodes = GetJobNumNodes(in);
    for (SInt32 i = 0; i < nodes && GetJobNumNodes(copy) < kMaxJobNodes; ++i) {
        NodeStruct node;
        NodeExtraStruct extra;
        // For a plain node list, extra comes back zeroed, which suits the extended list that
        // AddNodeToJob makes.
        if (GetNodeOfJob(in, i, &node, &extra)) AddNodeToJob(copy, i, &node, &extra);
    }
    return copy;
}

}  // extern "C"
