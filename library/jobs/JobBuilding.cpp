// Building and editing a job. See Jobs.h for the contracts.
//
// An expanded job keeps each list in a handle of its own that holds exactly
// its count of entries; the handle is tagged with the job's reference as its
// owner and named in the header by its 32-bit reference. Growth is tried
// before anything is moved, so a failed add leaves the job as it was.
#include <cstring>

#include "library/jobs/JobLayout.h"
#include "library/jobs/Jobs.h"
#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

using namespace vesko::jobs;
using namespace vesko::jobs::detail;

namespace {

// A new zero-filled list handle of `size` bytes belonging to job `in`, or
// null when memory is short.
Handle NewListOf(JobHandle in, Size size) {
    Handle h = NewZeroedHandle(size);
    if (h != nullptr) SetHandleOwner(h, HandleToRef(AsHandle(in)));
    return h;
}

// Makes room for one entry of `entrySize` bytes before entry `id` of a list
// of `count` entries, growing `list` (which holds exactly `count` entries)
// or, when `list` is null, making a new one-entry list for the job. Gives the
// list, or null when memory is short or the list is not as its count says;
// `created` tells whether it is new. The entry's bytes are for the caller.
Handle OpenGap(JobHandle in, Handle list, SInt32 count, SInt32 id, Size entrySize, Size newListSize, bool* created) {
    *created = false;
    if (list == nullptr) {
        if (count != 0) return nullptr;
        Handle h = NewListOf(in, newListSize);
        *created = h != nullptr;
        return h;
    }
    Size size = GetHandleSize(list);
    if (int64_t(size) != int64_t(entrySize) * count) return nullptr;
    SetHandleSize(list, size + entrySize);
    if (MemError() != noErr) return nullptr;
    HLock(list);
    BlockMove(*list + Size(id) * entrySize, *list + Size(id + 1) * entrySize, (count - id) * entrySize);
    HUnlock(list);
    return list;
}

// Removes entry `id` of a list of `count` entries that holds exactly them.
bool CloseGap(Handle list, SInt32 count, SInt32 id, Size entrySize) {
    Size size = GetHandleSize(list);
    if (int64_t(size) != int64_t(entrySize) * count) return false;
    HLock(list);
    BlockMove(*list + Size(id + 1) * entrySize, *list + Size(id) * entrySize, (count - id - 1) * entrySize);
    HUnlock(list);
    SetHandleSize(list, size - entrySize);
    return true;
}

}  // namespace

extern "C" {

JobHandle NewJobHandle(void) noexcept {
    Handle h = NewZeroedHandle(kJobHeaderSize);
    if (h == nullptr) return nullptr;
    MoveHHi(h);
    return AsTyped<JobStruct>(h);
}

SInt16 AddNodeToJob(JobHandle in, SInt32 id, const NodeStruct* nodeP, const NodeExtraStruct* nodeXP) noexcept {
    JobStruct* j = Header(in);
    if (j == nullptr || nodeP == nullptr || IsFlat(j)) return 0;
    SInt32 count = j->numNodes.get();
    if (count < 0 || count >= kMaxJobNodes || id < 0) return 0;
    if (id > count) id = count;

    // A node list made here always has the extended shape.
    Handle old = NodeListOf(in, j);
    bool extended = old == nullptr || IsExtended(j);
    Size entrySize = extended ? kJobNodeExtendedSize : kJobNodeEntrySize;
    bool created = false;
    Handle list = OpenGap(in, old, count, id, entrySize, kJobNodeExtendedSize, &created);
    if (list == nullptr) return 0;

    char* entry = *list + Size(id) * entrySize;
    std::memcpy(entry, nodeP, sizeof(NodeStruct));
    if (extended) {
        if (nodeXP != nullptr)
            std::memcpy(entry + kJobNodeEntrySize, nodeXP, sizeof(NodeExtraStruct));
        else
            std::memset(entry + kJobNodeEntrySize, 0, sizeof(NodeExtraStruct));
    }
    j = Deref(in);
    if (created) {
        j->n.nodeXH = HandleToRef(list);
        j->flags = j->flags.get() | kJobFlagExtendedNodes;
    }
    j->numNodes = count + 1;
    return 1;
}

SInt16 RemoveNodeFromJob(JobHandle in, SInt32 id) noexcept {
    JobStruct* j = Header(in);
    if (j == nullptr || IsFlat(j)) return 0;
    SInt32 count = j->numNodes.get();
    if (id < 0 || id >= count) return 0;
    Handle list = NodeListOf(in, j);
    if (list == nullptr) return 0;
    Size entrySize = IsExtended(j) ? kJobNodeExtendedSize : kJobNodeEntrySize;
    if (!CloseGap(list, count, id, entrySize)) return 0;
    Deref(in)->numNodes = count - 1;
    return 1;
}

SInt16 SetNodeOfJob(JobHandle in, SInt32 id, const NodeStruct* nodeP, const NodeExtraStruct* nodeXP) noexcept {
    if (in == nullptr || nodeP == nullptr || id < 0) return 0;
    NodeSpan nodes = Nodes(in);
    if (!nodes.ok || id >= nodes.count) return 0;
    std::memcpy(nodes.NodeAt(id), nodeP, sizeof(NodeStruct));
    if (char* extra = nodes.ExtraAt(id); extra != nullptr && nodeXP != nullptr)
        std::memcpy(extra, nodeXP, sizeof(NodeExtraStruct));
    return 1;
}

SInt16 AddFileToJob(JobHandle in, SInt32 id, const FSSpec* fileP) noexcept {
    JobStruct* j = Header(in);
    if (j == nullptr || fileP == nullptr || IsFlat(j) || id < 0) return 0;
    SInt32 count = j->numFiles.get();
    if (count < 0) return 0;
    if (id > count) id = count;
    bool created = false;
    Handle list = OpenGap(in, FileListOf(in, j), count, id, kJobFileEntrySize, kJobFileEntrySize, &created);
    if (list == nullptr) return 0;
    std::memcpy(*list + Size(id) * kJobFileEntrySize, fileP, sizeof(FSSpec));
    j = Deref(in);
    if (created) j->f.fileH = HandleToRef(list);
    j->numFiles = count + 1;
    return 1;
}

SInt16 RemoveFileFromJob(JobHandle in, SInt32 id) noexcept {
    JobStruct* j = Header(in);
    if (j == nullptr || IsFlat(j) || id < 0) return 0;
    SInt32 count = j->numFiles.get();
    if (id > count - 1) id = count - 1;
    Handle list = FileListOf(in, j);
    if (list == nullptr || count <= 0) return 0;
    if (!CloseGap(list, count, id, kJobFileEntrySize)) return 0;
    Deref(in)->numFiles = count - 1;
    return 1;
}

SInt16 SetFileOfJob(JobHandle in, SInt32 id, const FSSpec* fileP) noexcept {
    if (in == nullptr || fileP == nullptr || id < 0) return 0;
    FileSpan files = Files(in);
    if (!files.ok || id >= files.count) return 0;
    std::memcpy(files.At(id), fileP, sizeof(FSSpec));
    return 1;
}

SInt16 SetOriginOfJob(JobHandle in, const NodeStruct* nodeP) noexcept {
    JobStruct* j = Header(in);
    if (j == nullptr || nodeP == nullptr) return 0;
    std::memcpy(&j->origin, nodeP, sizeof(NodeStruct));
    return 1;
}

SInt16 SetPropertiesOfJob(JobHandle in, const JobPropertiesStruct* propertiesP) noexcept {
    JobStruct* j = Header(in);
    if (j == nullptr || propertiesP == nullptr) return 0;
    if (IsFlat(j)) {
        // Written in place, never past the block; a block that holds no
        // properties record keeps its lists.
        if (j->p.propertiesOffset.get() < 0 || HasNoPropertiesRecord(j, GetHandleSize(AsHandle(in)))) return 0;
        PropertiesSpan props = Properties(in);
        if (props.length > 0) std::memcpy(props.base, propertiesP, size_t(props.length));
        return 1;
    }
    Handle h = PropertiesOf(in, j);
    if (h == nullptr) {
        h = NewListOf(in, kJobPropertiesSize);
        if (h == nullptr) return 0;
        Deref(in)->p.propertiesH = HandleToRef(h);
    } else if (GetHandleSize(h) < kJobPropertiesSize) {
        return 0;
    }
    std::memcpy(*h, propertiesP, sizeof(JobPropertiesStruct));
    return 1;
}

}  // extern "C"
