// Job property accessors: one property of a job at a time, on a job in
// either form.
//
// Every setter reads the properties (a job without them starts from a
// zero-filled record), changes one field and its flag, and writes the record
// back with SetPropertiesOfJob, whose result is the setter's: on an expanded
// job without properties the record is made (0 when memory is short), on a
// flattened job the field is changed in place in the block (0 when the block
// has no properties record to change). A setter that fails leaves the job as
// it was. Numbers are cut to the field's width and texts to its room; no
// setter fails for a value out of range.
//
// Results typed SInt16 are 1 for success and 0 for failure; a null job
// always gives 0. Texts read from a stored record are read at most to the
// width of their field, also when a damaged record lacks the terminator.
#pragma once

#include "library/jobs/JobRecords.h"
#include "platform/MacTypes.h"

extern "C" {

// ---------------------------------------------------------------------------
// Numeric properties. The getters give 0 for a job without properties.

// jobType as stored (kJobType...).
VESKO_API SInt32 GetJobTypeOfJob(JobHandle in) noexcept;
VESKO_API SInt16 SetJobTypeOfJob(JobHandle in, SInt32 jobType) noexcept;
// nodesPerBox widened with its sign; the setter stores the low 16 bits
// (70000 reads back as 4464, 40000 as -25536). 0 or less: as recommended.
VESKO_API SInt32 GetNodesPerBoxOfJob(JobHandle in) noexcept;
VESKO_API SInt16 SetNodesPerBoxOfJob(JobHandle in, SInt32 nodesPerBox) noexcept;
// portNumber, 0 to 65535; the setter stores the low 16 bits (-1 reads back
// as 65535).
VESKO_API SInt32 GetPortNumberOfJob(JobHandle in) noexcept;
VESKO_API SInt16 SetPortNumberOfJob(JobHandle in, SInt32 portNumber) noexcept;
// autoRetrieve.mode widened with its sign; the setter stores the low 16 bits
// and leaves autoRetrieve.index and autoRetrieve.jobID as they were.
VESKO_API SInt32 GetAutoRetrieveOfJob(JobHandle in) noexcept;
VESKO_API SInt16 SetAutoRetrieveOfJob(JobHandle in, SInt32 autoRetrieve) noexcept;

// ---------------------------------------------------------------------------
// Texts and the start time. The getters give 0, writing nothing, for a null
// output or a job whose properties cannot be read (an expanded job without
// them); otherwise 1, with the value or an empty one.

// Given: sets kPropertiesFlagSubdirectory and stores the text. A length byte
// above 31 is first set to 31 in the caller's string. Null: clears the flag
// and keeps the stored text.
VESKO_API SInt16 SetSubdirectoryOfJob(JobHandle in, StringPtr inS) noexcept;
// The subdirectory as a length-prefixed string (room for 32 bytes), at most
// 31 bytes; length 0 when the flag is clear.
VESKO_API SInt16 GetSubdirectoryOfJob(JobHandle in, StringPtr outS) noexcept;
// A time later than the clock's now (GetLongDateTime) sets
// kPropertiesFlagStartTime and stores it; null or a time not later than now
// clears the flag and keeps the stored time.
VESKO_API SInt16 SetStartTimeOfJob(JobHandle in, const LongDateTime* inDT) noexcept;
// The start time when the flag is set, else 0.
VESKO_API SInt16 GetStartTimeOfJob(JobHandle in, LongDateTime* outDT) noexcept;
// Non-empty: sets kPropertiesFlagCommandLineArguments and stores at most 255
// bytes of the text with a terminator at byte 255. Null or empty: clears the
// flag and keeps the stored text.
VESKO_API SInt16 SetCommandLineArgumentsOfJob(JobHandle in, const char* inS) noexcept;
// The 256 bytes of the arguments when the flag is set, else the empty text
// (room for 256 bytes). Always terminated at byte 255 at the latest.
VESKO_API SInt16 GetCommandLineArgumentsOfJob(JobHandle in, char* outS) noexcept;
// Non-empty: stores at most 31 bytes with a terminator at byte 31. Null or
// empty: makes the address empty. No flag.
VESKO_API SInt16 SetProxyAddressOfJob(JobHandle in, const char* inS) noexcept;
// The 32 bytes of the address when it is not empty, else the empty text
// (room for 32 bytes). Always terminated at byte 31 at the latest.
VESKO_API SInt16 GetProxyAddressOfJob(JobHandle in, char* outS) noexcept;
// Non-empty: stores at most 255 bytes, zeroing the rest of the field. Null
// or empty: makes the name empty. No flag. (GetNameOfJob reads it.)
VESKO_API SInt16 SetNameOfJob(JobHandle in, const char* inS) noexcept;

// ---------------------------------------------------------------------------
// The auto-acquire entry and the tasks per node

// 1 when node 0 is an acquire or grid entry: its 28-byte union is copied to
// outNA (a grid entry seen as an acquire entry) and its address to ipAddr
// (room for 32 bytes), each when given. 0 for a job without node 0 or whose
// node 0 is a name entry.
VESKO_API SInt32 GetNodeAcquireOfJob(JobHandle in, NodeAutoAcquirePtr outNA, char* ipAddr) noexcept;
// Makes the job's node list one acquire entry of inNA's count and flags
// (flags with kNodeAcquireFlagGrid make it a grid entry), with ipAddr when
// given, else node 0's current address. Node 0 is overwritten in place (its
// extra record kept) after the other nodes are removed; a job without nodes
// gets the entry added with a zero extra record. 0 for a null inNA, short
// memory, or a job whose other nodes cannot be removed (a flattened job with
// more than one node), which is then left as it was.
VESKO_API SInt16 SetNodeAcquireOfJob(JobHandle in, const NodeAutoAcquireStruct* inNA, const char* ipAddr) noexcept;
// Tasks to run on node `node`: the job's nodesPerBox when above 0, else the
// recommendation for the node's status with no memory requirement, at most
// 4. 0 for a null job, node < 0 or a node that cannot be read.
VESKO_API SInt32 GetCountForNodeOfJob(JobHandle jobH, SInt32 node) noexcept;

}  // extern "C"
