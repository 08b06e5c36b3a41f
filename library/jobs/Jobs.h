// Reading, building, flattening and duplicating jobs.
//
// A JobHandle holds a JobStruct (JobRecords.h) in expanded or flattened form.
//
// Flattened block (the stored form of a job, big-endian throughout):
//   0    96-byte header up to and including `data`; the data area starts at 92
//   92   file list: numFiles FSSpec entries of 70 bytes          (F bytes)
//   92+F node list: numNodes NodeStruct entries of 68 bytes, and with
//        kJobFlagExtendedNodes then numNodes NodeExtraStruct records of 132
//        bytes, both in node order                               (N bytes)
//   92+F+N properties record, 792 bytes
//   then 4 trailing bytes that carry nothing (zero in blocks made here).
// fileListOffset, nodeListOffset and propertiesOffset count from the data
// area; an empty list has offset 0.
//
// A flattened block may come from disk and may be damaged: every reader and
// in-place writer here checks each entry against the block's size, and an
// entry, extra record or list that does not lie wholly inside the block, or
// a negative count or offset, gives the operation's failure result. Nothing
// is ever read or written outside the block. The properties record is read
// from the bytes that lie inside the block, the rest of it as zeros.
//
// A block that holds no properties record: flattening a job without
// properties stores propertiesOffset 0, which the format cannot tell from a
// record at the start of the data area. When propertiesOffset is 0, the file
// or node list occupies the start of the data area (numFiles > 0 or
// numNodes > 0) and the block is exactly 96 + F + N bytes long, the block is
// read as having zero-filled properties (GetPropertiesOfJob succeeds with
// zeros) and SetPropertiesOfJob fails on it rather than overwrite the lists.
//
// Results typed SInt16 are 1 for success or true and 0 for failure or
// false; a null handle or record gives the failure result without action.
// On failure a job is unchanged and the caller's records are not written
// (except GetPropertiesOfJob, which zeroes the caller's record first).
#pragma once

#include "library/jobs/JobRecords.h"
#include "platform/MacTypes.h"
#include "platform/files/Files.h"

extern "C" {

// ---------------------------------------------------------------------------
// Reading a job

// Frees the job and, in expanded form, those of its three list handles that
// are live handles of this job (a damaged or forged reference frees nothing).
// Nothing for null.
VESKO_API void DisposeJobHandle(JobHandle in) noexcept;
// numFiles / numNodes. 0 for null, and for a list that cannot be read whole
// (a negative count, entries beyond a damaged block, a missing list handle),
// so that a caller looping over the count never runs through entries that
// are not there. A block IsWellFormedFlattenedJob accepts gives its counts.
VESKO_API SInt32 GetJobNumFiles(JobHandle in) noexcept;
VESKO_API SInt32 GetJobNumNodes(JobHandle in) noexcept;
// 1 when kJobFlagFlattened is set.
VESKO_API SInt16 IsJobHandleFlattened(JobHandle in) noexcept;
// Copies file `id` (70 bytes). 0 when id < 0 or id >= numFiles, when the
// file list is absent or the entry lies outside the block.
VESKO_API SInt16 GetFileOfJob(JobHandle in, SInt32 id, FSSpec* fileP) noexcept;
// Copies node `id` to nodeP and, when nodeXP is given, its extra record, or
// 132 zero bytes when the job keeps none.
VESKO_API SInt16 GetNodeOfJob(JobHandle in, SInt32 id, NodeStruct* nodeP, NodeExtraStruct* nodeXP) noexcept;
// Copies the 68-byte origin.
VESKO_API SInt16 GetOriginOfJob(JobHandle in, NodeStruct* nodeP) noexcept;
// Zero-fills the caller's 792-byte record, then copies the properties.
// Flattened: always 1, with the bytes that lie inside the block (none for a
// negative offset or a block without a properties record). Expanded: 0 when
// the job has no properties record.
VESKO_API SInt16 GetPropertiesOfJob(JobHandle in, JobPropertiesStruct* propertiesP) noexcept;
// The properties' flags word; 0 without properties.
VESKO_API SInt32 GetPropertiesFlagsOfJob(JobHandle in) noexcept;
// Writes the display name to outS (room for 256 bytes): jobName when set,
// else the name of file 0 (at most 63 bytes), else empty. 1 when file 0 or
// the properties could be read.
VESKO_API SInt16 GetNameOfJob(JobHandle in, char* outS) noexcept;
// 1 when some node's name equals `name` or its address equals `ipAddr`,
// byte for byte (either may be null, not both). Acquire and grid entries
// read as an empty name.
VESKO_API SInt16 OnJobNodeList(JobHandle in, const char* name, const char* ipAddr) noexcept;
// As OnJobNodeList, giving the highest matching index or -1; addresses are
// compared for name entries only.
VESKO_API SInt32 IndexOnJobNodeList(JobHandle in, const char* name, const char* ipAddr) noexcept;
// The highest index of a file whose name equals the length-prefixed `name`
// ignoring case and accents (EqualString), or -1.
VESKO_API SInt32 IndexOnJobFileList(JobHandle in, ConstStringPtr name) noexcept;
// kNodeStructTypeName, kNodeStructTypeAcquire or kNodeStructTypeGrid; 0 for
// a null record.
VESKO_API SInt32 GetNodeStructType(const NodeStruct* in) noexcept;
// 1 for a grid entry, else 0.
VESKO_API SInt32 IsNodeGridJobStruct(const NodeStruct* inNode) noexcept;

// ---------------------------------------------------------------------------
// Building a job. Adds and removes work on expanded jobs only; the setters
// also overwrite a flattened job in place.

// A new, empty expanded job (96 zero bytes), or null when memory is short.
VESKO_API JobHandle NewJobHandle(void) noexcept;
// Inserts a node before position id (id > numNodes appends). Fails for id < 0,
// a flattened job, a job with kMaxJobNodes nodes, or short memory. The first
// node list made has the extended shape and sets kJobFlagExtendedNodes;
// nodeXP null gives a zero extra record.
VESKO_API SInt16 AddNodeToJob(JobHandle in, SInt32 id, const NodeStruct* nodeP, const NodeExtraStruct* nodeXP) noexcept;
// Removes node id (0 <= id < numNodes); the list handle stays, also empty.
VESKO_API SInt16 RemoveNodeFromJob(JobHandle in, SInt32 id) noexcept;
// Overwrites node id and, with the extended shape and nodeXP given, its
// extra record.
VESKO_API SInt16 SetNodeOfJob(JobHandle in, SInt32 id, const NodeStruct* nodeP, const NodeExtraStruct* nodeXP) noexcept;
// Inserts a file before position id (id > numFiles appends); fails for
// id < 0, a flattened job or short memory.
VESKO_API SInt16 AddFileToJob(JobHandle in, SInt32 id, const FSSpec* fileP) noexcept;
// Removes file id; an id past the end removes the last file. Fails for
// id < 0, a flattened job or a job without files.
VESKO_API SInt16 RemoveFileFromJob(JobHandle in, SInt32 id) noexcept;
// Overwrites file id (0 <= id < numFiles).
VESKO_API SInt16 SetFileOfJob(JobHandle in, SInt32 id, const FSSpec* fileP) noexcept;
// Overwrites the origin.
VESKO_API SInt16 SetOriginOfJob(JobHandle in, const NodeStruct* nodeP) noexcept;
// Overwrites the properties record. Expanded: makes it first when absent
// (0 when memory is short). Flattened: copies as many bytes as lie between
// propertiesOffset and the end of the block, at most 792; 0 for a negative
// offset or a block without a properties record.
VESKO_API SInt16 SetPropertiesOfJob(JobHandle in, const JobPropertiesStruct* propertiesP) noexcept;

// ---------------------------------------------------------------------------
// Flattening and duplicating

// Turns an expanded job into its flattened block in the same handle and
// disposes of its list handles. 1 when the job is flattened on return (at
// once when it already was); 0 for null or short memory, the job then still
// expanded and whole.
VESKO_API SInt16 FlattenJobHandle(JobHandle in) noexcept;
// A new expanded job with the content of `in` (either form): flags without
// kJobFlagFlattened and kJobFlagNotDuplicated, the origin, the properties
// (always present in the copy), every readable file and the first
// kMaxJobNodes readable nodes in the extended shape. Null for null or when
// no job handle can be made; a list that cannot grow lacks its entry.
VESKO_API JobHandle DuplicateJobHandle(JobHandle in) noexcept;

}  // extern "C"

namespace vesko::jobs {

// True when `block` of `size` bytes holds at least a job header with the
// flattened bit set, counts that are not negative, and every file, node and
// extra record and the start of the properties inside the block: the bounds
// that the readers check.
VESKO_API bool IsWellFormedFlattenedJob(const void* block, Size size);

// The most bytes that a flattened job with this header can use: the header,
// the lists and the properties record where its counts and offsets place
// them, and the 4 trailing bytes. -1 for a header that is not flattened or
// has a negative count or offset. A stored block longer than this holds
// bytes that no reader looks at, so a reader can refuse it before reading
// it whole.
VESKO_API int64_t FlattenedJobSizeOfHeader(const JobStruct& header);

// The length of a stored FSSpec name as it may be read: the length byte,
// at most 63 (a damaged record may claim more than its 63 bytes of room).
inline unsigned FileNameLength(const FSSpec& spec) { return spec.name[0] > 63 ? 63u : spec.name[0]; }

}  // namespace vesko::jobs
