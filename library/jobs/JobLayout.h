// Inside the job model: where a job's lists lie, in either form, checked
// against the blocks that hold them. Every job procedure reaches entries only
// through these views, so no bytes of a damaged block can send a read or a
// write outside it.
//
// Pointers given by a view stay valid until the next Memory Manager call that
// may move a block; callers take a fresh view after every resize.
#pragma once

#include <cstdint>

#include "library/jobs/JobRecords.h"
#include "platform/memory/Memory.h"

namespace vesko::jobs::detail {

// True when [pos, pos + len) lies inside a block of `size` bytes. 64-bit
// arithmetic: no product of a 32-bit count and an entry size can wrap.
inline bool Inside(int64_t size, int64_t pos, int64_t len) {
    return pos >= 0 && len >= 0 && pos <= size && len <= size - pos;
}

// The header of a job, or null when `in` is null or its block cannot hold a
// header.
inline JobStruct* Header(JobHandle in) {
    if (in == nullptr || GetHandleSize(AsHandle(in)) < kJobHeaderSize) return nullptr;
    return Deref(in);
}

inline bool IsFlat(const JobStruct* j) { return (j->flags.get() & kJobFlagFlattened) != 0; }
inline bool IsExtended(const JobStruct* j) { return (j->flags.get() & kJobFlagExtendedNodes) != 0; }

// Bytes per node in the node list, by its shape.
inline int64_t NodeListEntrySize(const JobStruct* j) {
    return IsExtended(j) ? kJobNodeExtendedSize : kJobNodeEntrySize;
}

// A list handle of an expanded job: the live handle of `ref` when it was
// made for this job (owner tag is the job's reference), else null.
inline Handle OwnedList(JobHandle in, UInt32 ref) {
    Handle h = RefToHandle(ref);
    if (h == nullptr || h == AsHandle(in) || GetHandleOwner(h) != HandleToRef(AsHandle(in))) return nullptr;
    return h;
}

inline Handle FileListOf(JobHandle in, const JobStruct* j) { return OwnedList(in, j->f.fileH.get()); }
inline Handle NodeListOf(JobHandle in, const JobStruct* j) { return OwnedList(in, j->n.nodeH.get()); }
inline Handle PropertiesOf(JobHandle in, const JobStruct* j) { return OwnedList(in, j->p.propertiesH.get()); }

// The file list of a job: `count` entries of 70 bytes from `base`. `ok` is
// false when the list cannot be read whole (negative count, entries outside
// the block, or an expanded list handle missing or too small).
struct FileSpan {
    bool ok = false;
    char* base = nullptr;
    SInt32 count = 0;

    char* At(SInt32 i) const { return base + int64_t(kJobFileEntrySize) * i; }
};

// The file list of a flattened block of `size` bytes (at least a header)
// wherever it lies: in a job handle or inside a larger block.
inline FileSpan FlatFiles(JobStruct* j, Size size) {
    FileSpan s;
    SInt32 count = j->numFiles.get();
    if (count < 0) return s;
    if (count == 0) return FileSpan{true, nullptr, 0};
    int64_t len = int64_t(kJobFileEntrySize) * count;
    int64_t pos = int64_t(kJobDataOffset) + j->f.fileListOffset.get();
    if (j->f.fileListOffset.get() < 0 || !Inside(size, pos, len)) return s;
    return FileSpan{true, reinterpret_cast<char*>(j) + pos, count};
}

inline FileSpan Files(JobHandle in) {
    FileSpan s;
    JobStruct* j = Header(in);
    if (j == nullptr) return s;
    if (IsFlat(j)) return FlatFiles(j, GetHandleSize(AsHandle(in)));
    SInt32 count = j->numFiles.get();
    if (count < 0) return s;
    int64_t len = int64_t(kJobFileEntrySize) * count;
    Handle h = FileListOf(in, j);
    if (h == nullptr) return FileSpan{count == 0, nullptr, 0};
    if (GetHandleSize(h) < len) return s;
    return FileSpan{true, *h, count};
}

// The node list of a job. Flattened with the extended shape: the entries,
// then the extra records; expanded extended: NodeExtendedStruct entries;
// plain shape (either form): NodeStruct entries and no extra records.
struct NodeSpan {
    bool ok = false;
    bool flat = false;
    bool extended = false;
    char* base = nullptr;
    SInt32 count = 0;

    char* NodeAt(SInt32 i) const {
        if (flat || !extended) return base + int64_t(kJobNodeEntrySize) * i;
        return base + int64_t(kJobNodeExtendedSize) * i;
    }
    // The extra record of node i, or null when the list keeps none.
    char* ExtraAt(SInt32 i) const {
        if (!extended) return nullptr;
        if (flat) return base + int64_t(kJobNodeEntrySize) * count + int64_t(kJobNodeExtraSize) * i;
        return base + int64_t(kJobNodeExtendedSize) * i + kJobNodeEntrySize;
    }
};

inline NodeSpan Nodes(JobHandle in) {
    NodeSpan s;
    JobStruct* j = Header(in);
    if (j == nullptr) return s;
    s.flat = IsFlat(j);
    s.extended = IsExtended(j);
    SInt32 count = j->numNodes.get();
    if (count < 0) return s;
    int64_t len = NodeListEntrySize(j) * count;
    if (count == 0) {
        s.ok = true;
        return s;
    }
    if (s.flat) {
        int64_t pos = int64_t(kJobDataOffset) + j->n.nodeListOffset.get();
        if (j->n.nodeListOffset.get() < 0 || !Inside(GetHandleSize(AsHandle(in)), pos, len)) return s;
        s.base = reinterpret_cast<char*>(j) + pos;
    } else {
        Handle h = NodeListOf(in, j);
        if (h == nullptr || GetHandleSize(h) < len) return s;
        s.base = *h;
    }
    s.ok = true;
    s.count = count;
    return s;
}

// Where the properties record of a job lies: `length` bytes (0 to 792) from
// `base`. `ok` false: the job has none to read (expanded without a record,
// or no job); a flattened job always gives ok, possibly with length 0.
struct PropertiesSpan {
    bool ok = false;
    char* base = nullptr;
    Size length = 0;
};

// A flattened block that holds no properties record: propertiesOffset 0
// while a list occupies the start of the data area, and no byte after the
// lists (flattening a job without properties gives exactly this).
inline bool HasNoPropertiesRecord(const JobStruct* j, Size blockSize) {
    if (j->p.propertiesOffset.get() != 0) return false;
    SInt32 files = j->numFiles.get();
    SInt32 nodes = j->numNodes.get();
    if (files < 0 || nodes < 0 || (files == 0 && nodes == 0)) return false;
    int64_t lists = int64_t(kJobFileEntrySize) * files + NodeListEntrySize(j) * nodes;
    return int64_t(blockSize) == int64_t(kJobHeaderSize) + lists;
}

// The properties of a flattened block of `size` bytes (at least a header)
// wherever it lies.
inline PropertiesSpan FlatProperties(JobStruct* j, Size size) {
    PropertiesSpan s;
    s.ok = true;
    SInt32 offset = j->p.propertiesOffset.get();
    if (offset < 0 || HasNoPropertiesRecord(j, size)) return s;
    int64_t pos = int64_t(kJobDataOffset) + offset;
    if (pos >= size) return s;
    int64_t avail = int64_t(size) - pos;
    s.base = reinterpret_cast<char*>(j) + pos;
    s.length = Size(avail < kJobPropertiesSize ? avail : kJobPropertiesSize);
    return s;
}

inline PropertiesSpan Properties(JobHandle in) {
    PropertiesSpan s;
    JobStruct* j = Header(in);
    if (j == nullptr) return s;
    if (IsFlat(j)) return FlatProperties(j, GetHandleSize(AsHandle(in)));
    Handle h = PropertiesOf(in, j);
    if (h == nullptr || GetHandleSize(h) < kJobPropertiesSize) return s;
    s.ok = true;
    s.base = *h;
    s.length = kJobPropertiesSize;
    return s;
}

}  // namespace vesko::jobs::detail
