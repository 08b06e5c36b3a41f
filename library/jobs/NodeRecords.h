// Node records and node lists: filling node entries of each kind, a job's
// nodes gathered with their status into one array, fixed-room lists of node
// entries, and clearing the per-run fields of a properties record.
//
// Every operation does nothing (or gives 0 or null) for a null record,
// handle or job.
#pragma once

#include "library/jobs/JobRecords.h"
#include "platform/MacTypes.h"

extern "C" {

// ---------------------------------------------------------------------------
// Fill operations: each zero-fills the whole record first. Texts (name,
// ipAddr; null reads as empty) are copied up to 31 bytes and a terminator;
// a longer text is cut to its first 31 bytes.

// A name entry: flags 0, n.name = name, ipAddr = ipAddr.
VESKO_API void FillNodeStruct(NodeStruct* in, const char* name, const char* ipAddr) noexcept;
// An acquire entry: version 255, count = the low 16 bits of `count`, flags as
// given (bit 8 set makes it read as a grid entry), ipAddr when given.
VESKO_API void FillNodeAcquireStruct(NodeStruct* in, SInt32 count, SInt32 flags, const char* ipAddr) noexcept;
// A grid entry: version 255, increment = the low 16 bits of `increment`,
// flags | kNodeAcquireFlagGrid, firstIndex and lastIndex as unsigned 32-bit
// values, ipAddr when given.
VESKO_API void FillGridJobStruct(NodeStruct* in, SInt32 flags, SInt32 firstIndex, SInt32 lastIndex, SInt32 increment,
                                 const char* ipAddr) noexcept;
// All 200 bytes zeroed; na filled as FillNodeStruct(name, ipAddr); the 128
// bytes of `status` copied into extra.status (zero when status is null).
VESKO_API void FillNodeExtendedStruct(NodeExtendedStruct* in, const char* name, const char* ipAddr,
                                      const StatusStruct* status) noexcept;

// ---------------------------------------------------------------------------
// A job's nodes as one array

// A new handle of NodeExtendedStruct entries, one per node of the job that
// GetNodeOfJob can read, in node order (zero extra records for a job that
// keeps none); its size is 200 bytes per entry. A job without nodes gives an
// empty handle, not null. Null for a null job or short memory. A flattened
// job's node count is taken as no more than its block can hold. The caller
// disposes of the handle with DisposeHandle; it is a snapshot, later changes
// of the job do not reach it.
VESKO_API NodeExtendedHandle NewNodeExtendedHandleFromJob(JobHandle in) noexcept;

// ---------------------------------------------------------------------------
// Node lists: room fixed when made, handle locked from creation to disposal
// (pointers into it stay valid).

// A list with room for extraAllocation + 16 entries and count 0. Null when
// memory is short, and for a room below 0 or one whose size would not fit a
// 32-bit Size.
VESKO_API NodeListHandle NewNodeListHandle(SInt32 extraAllocation) noexcept;
// Unlocks and frees the list. Nothing for null.
VESKO_API void DisposeNodeListHandle(NodeListHandle in) noexcept;
// Appends the `count` 68-byte entries at np in order while the list has room
// and drops the rest. Gives the number of entries added; 0 for a null list
// or np, or count <= 0.
VESKO_API SInt32 AddNodeStructsToNodeListHandle(const NodeStruct* np, SInt32 count, NodeListHandle inH) noexcept;

// ---------------------------------------------------------------------------
// Properties

// Zeroes the fields of one run of a job (unusedL0, unusedL1, priority to
// measuredEndTime, postLaunchEventFlags to userInfo, autoRetrieve.index,
// autoRetrieve.jobID, unusedL) and keeps flags, startTime, subdirectoryS,
// jobType, nodesPerBox, portNumber, commandLineArguments, proxyAddress,
// autoRetrieve.mode and jobName.
VESKO_API void RefreshJobPropertiesStruct(JobPropertiesStruct* propP) noexcept;

}  // extern "C"

namespace vesko::jobs {

// Copies the text of a char[N] field of a stored record into out (room for N
// bytes): at most N - 1 bytes, stopping at the field's terminator or at its
// end, and a terminator. A field without terminator from a damaged document
// is thus never read beyond its width.
template <size_t N>
inline void CopyFieldText(char* out, const char (&field)[N]) {
    size_t length = 0;
    while (length < N - 1 && field[length] != 0) ++length;
    std::memcpy(out, field, length);
    out[length] = 0;
}

}  // namespace vesko::jobs
