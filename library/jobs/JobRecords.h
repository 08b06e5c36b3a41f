// Job records: the stored layouts of jobs, nodes, status reports and properties.
//
// Every record here is a packed struct of big-endian fields (BE<T>, alignment
// 1) whose bytes in memory are exactly its stored bytes: a flattened job read
// from a document is used in place, and every copy of a record is a byte copy.
// Text fields (char[N]) hold zero-terminated text of at most N - 1 bytes.
//
// A job handle holds a JobStruct in one of two forms:
// - expanded: the lists live in handles of their own. A 64-bit Handle does
//   not fit the 4-byte unions, so the unions hold the Memory Manager's 32-bit
//   references of those handles (HandleToRef / RefToHandle). Each list handle
//   is tagged with the job's own reference as its owner (SetHandleOwner), so
//   a job only ever reaches live list handles that it made; any other value
//   (forged, stale, another job's) resolves to nothing.
// - flattened (kJobFlagFlattened): the lists follow the 92-byte header inside
//   the same block, and the unions hold their offsets from the data area at
//   offset 92. The block layout is described in Jobs.h.
// The struct is 96 bytes in both forms.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/MacTypes.h"
#include "platform/files/Files.h"

// ---------------------------------------------------------------------------
// Flag bits and codes

// JobStruct.flags
constexpr SInt32 kJobFlagFlattened = 0x1;             // the block is in flattened form
constexpr SInt32 kJobFlagExtendedNodes = 0x4;         // node entries carry an extra record
constexpr SInt32 kJobFlagNotDuplicated = 0x01000000;  // dropped by DuplicateJobHandle

// NodeStruct union variants
constexpr SInt16 kNodeAcquireVersion = 255;  // marks the union as acquire or grid
constexpr SInt32 kNodeAcquireFlagGrid = 0x100;

// GetNodeStructType results
constexpr SInt32 kNodeStructTypeName = 0;
constexpr SInt32 kNodeStructTypeAcquire = 1;
constexpr SInt32 kNodeStructTypeGrid = 2;

// StatusStruct.flags
constexpr SInt32 kStatusFlagBusy = 0x4;
constexpr SInt32 kStatusFlagPro = 0x40;

// JobProperitesStruct.flags
constexpr SInt32 kPropertiesFlagSubdirectory = 0x1;
constexpr SInt32 kPropertiesFlagStartTime = 0x2;
constexpr SInt32 kPropertiesFlagCommandLineArguments = 0x40;

// JobProperitesStruct.jobType (every value other than 1 to 4 reads as MacMPI)
constexpr SInt32 kJobTypeMacMPI = 0;
constexpr SInt32 kJobTypeMPICH = 1;
constexpr SInt32 kJobTypeMPIPro = 2;
constexpr SInt32 kJobTypeMPICHGM = 3;
constexpr SInt32 kJobTypeLAM = 4;

// JobProperitesStruct.jobState
constexpr SInt32 kJobStateQueued = 1;
constexpr SInt32 kJobStateLaunching = 2;
constexpr SInt32 kJobStateRunning = 4;
constexpr SInt32 kJobStateTerminated = 6;
constexpr SInt32 kJobStateAborted = 8;
constexpr SInt32 kJobStateAny = -1;  // timeline queries: any state

// A job holds at most this many nodes.
constexpr SInt32 kMaxJobNodes = 4;

using JobID = UInt32;
using QueuedJobID = UInt32;

// ---------------------------------------------------------------------------
// Node entries

// Asks for `count` nodes to be acquired automatically (28 bytes).
struct NodeAutoAcquireStruct {
    BE<SInt16> version;       // kNodeAcquireVersion
    BE<UInt16> count;         // nodes to acquire
    BE<SInt32> flags;         // kNodeAcquireFlagGrid clear; other bits the caller's
    BE<SInt32> reserved;      // zero
    BE<SInt32> reservedL[4];  // zero
};
static_assert(sizeof(NodeAutoAcquireStruct) == 28);
static_assert(offsetof(NodeAutoAcquireStruct, version) == 0 && offsetof(NodeAutoAcquireStruct, count) == 2 &&
              offsetof(NodeAutoAcquireStruct, flags) == 4 && offsetof(NodeAutoAcquireStruct, reserved) == 8 &&
              offsetof(NodeAutoAcquireStruct, reservedL) == 12);

// A grid job: indices firstIndex to lastIndex in steps of increment (28 bytes).
struct NodeGridJobStruct {
    BE<SInt16> version;    // kNodeAcquireVersion
    BE<UInt16> increment;  // step between indices (shares its place with count)
    BE<SInt32> flags;      // kNodeAcquireFlagGrid always set
    BE<UInt32> firstIndex;
    BE<UInt32> lastIndex;
    BE<SInt32> reservedL[3];  // zero
};
static_assert(sizeof(NodeGridJobStruct) == 28);
static_assert(offsetof(NodeGridJobStruct, version) == 0 && offsetof(NodeGridJobStruct, increment) == 2 &&
              offsetof(NodeGridJobStruct, flags) == 4 && offsetof(NodeGridJobStruct, firstIndex) == 8 &&
              offsetof(NodeGridJobStruct, lastIndex) == 12 && offsetof(NodeGridJobStruct, reservedL) == 16);

// One node entry of a job, or the job's origin (68 bytes). The variant in
// use is told by GetNodeStructType: the 16-bit value at union offset 0 is
// kNodeAcquireVersion for the acquire and grid views, and bit 8 of the word
// at union offset 4 tells grid from acquire. The last 4 bytes of the union
// are zero in the two 28-byte views.
struct NodeStruct {
    BE<SInt32> flags;  // set 0 by every fill operation; not read
    union Variants {
        char name[32];  // the node's name, at most 31 bytes
        NodeAutoAcquireStruct nodeAcquire;
        NodeGridJobStruct grid;
        constexpr Variants() : name{} {}
    } n;
    char ipAddr[32];  // network address as text, at most 31 bytes; may be empty
};
static_assert(sizeof(NodeStruct) == 68);
static_assert(offsetof(NodeStruct, flags) == 0 && offsetof(NodeStruct, n) == 4 && offsetof(NodeStruct, ipAddr) == 36);

// ---------------------------------------------------------------------------
// Status and extra records

// A node's last status report (128 bytes).
struct StatusStruct {
    BE<SInt32> flags;  // kStatusFlagBusy, kStatusFlagPro
    BE<SInt32> machineType;
    BE<SInt32> cpuType;
    BE<SInt32> osVersion;  // packed digits: 0x1039 for 10.3.9
    BE<float> load;        // fraction of full load
    BE<SInt32> freeMem;    // bytes
    BE<float> mflops;
    BE<SInt32> numProcessors;
    BE<SInt32> processorClockSpeed;
    BE<SInt32> logicalRAMSize;  // bytes
    BE<UInt64> freeDiskSpace;   // bytes
    BE<float> peakFloatMFlops;
    BE<float> peakDoubleMFlops;
    BE<float> peakVectorFloatMFlops;
    BE<SInt32> physicalRAMSize;  // bytes
    BE<SInt64> timeStamp;        // LongDateTime: seconds since 1904, local time
    BE<SInt32> veskoVersion;     // packed digits, as osVersion
    BE<SInt32> userIdleTicks;    // 1/60 s
    BE<SInt32> unusedArray[12];  // zero
};
static_assert(sizeof(StatusStruct) == 128);
static_assert(offsetof(StatusStruct, flags) == 0 && offsetof(StatusStruct, machineType) == 4 &&
              offsetof(StatusStruct, cpuType) == 8 && offsetof(StatusStruct, osVersion) == 12 &&
              offsetof(StatusStruct, load) == 16 && offsetof(StatusStruct, freeMem) == 20 &&
              offsetof(StatusStruct, mflops) == 24 && offsetof(StatusStruct, numProcessors) == 28 &&
              offsetof(StatusStruct, processorClockSpeed) == 32 && offsetof(StatusStruct, logicalRAMSize) == 36 &&
              offsetof(StatusStruct, freeDiskSpace) == 40 && offsetof(StatusStruct, peakFloatMFlops) == 48 &&
              offsetof(StatusStruct, peakDoubleMFlops) == 52 && offsetof(StatusStruct, peakVectorFloatMFlops) == 56 &&
              offsetof(StatusStruct, physicalRAMSize) == 60 && offsetof(StatusStruct, timeStamp) == 64 &&
              offsetof(StatusStruct, veskoVersion) == 72 && offsetof(StatusStruct, userIdleTicks) == 76 &&
              offsetof(StatusStruct, unusedArray) == 80);

// What the system knows about a node beyond its entry (132 bytes).
struct NodeExtraStruct {
    BE<SInt32> unusedL;  // zero
    StatusStruct status;
};
static_assert(sizeof(NodeExtraStruct) == 132);
static_assert(offsetof(NodeExtraStruct, unusedL) == 0 && offsetof(NodeExtraStruct, status) == 4);

// A node entry with its extra record (200 bytes): the entries of an expanded
// node list when kJobFlagExtendedNodes is set.
struct NodeExtendedStruct {
    NodeStruct na;
    NodeExtraStruct extra;
};
static_assert(sizeof(NodeExtendedStruct) == 200);
static_assert(offsetof(NodeExtendedStruct, na) == 0 && offsetof(NodeExtendedStruct, extra) == 68);

// ---------------------------------------------------------------------------
// Properties

// Retrieval of a job's results (8 bytes).
struct AutoRetrieveStruct {
    BE<SInt16> mode;
    BE<UInt16> index;
    BE<UInt32> jobID;  // JobID
};
static_assert(sizeof(AutoRetrieveStruct) == 8);
static_assert(offsetof(AutoRetrieveStruct, mode) == 0 && offsetof(AutoRetrieveStruct, index) == 2 &&
              offsetof(AutoRetrieveStruct, jobID) == 4);

// The host's process serial number as it is stored in a properties record.
struct StoredProcessSerialNumber {
    BE<UInt32> highLongOfPSN;
    BE<UInt32> lowLongOfPSN;
};
static_assert(sizeof(StoredProcessSerialNumber) == 8 && offsetof(StoredProcessSerialNumber, lowLongOfPSN) == 4);

// The job's properties (792 bytes). Times are LongDateTime values.
struct JobProperitesStruct {
    BE<SInt32> flags;                // kPropertiesFlag...
    BE<SInt64> startTime;            // valid with kPropertiesFlagStartTime
    char subdirectoryS[32];          // valid with kPropertiesFlagSubdirectory
    BE<SInt32> jobType;              // kJobType...
    BE<SInt16> nodesPerBox;          // tasks per machine; <= 0: as recommended
    BE<UInt16> portNumber;           // 0 when not set
    BE<SInt32> unusedL0;             // zero
    BE<SInt32> unusedL1;             // zero
    char commandLineArguments[256];  // valid with kPropertiesFlagCommandLineArguments
    BE<SInt32> priority;
    BE<UInt32> jobID;     // JobID
    BE<SInt32> jobState;  // kJobState...
    BE<UInt32> maximumExecutionDuration;
    BE<SInt32> pid;
    StoredProcessSerialNumber psn;
    BE<SInt64> submissionTime;
    BE<SInt64> measuredStartTime;  // 0 when it has not started
    BE<SInt64> measuredEndTime;    // 0 when it has not ended
    char proxyAddress[32];         // empty when none
    BE<SInt32> postLaunchEventFlags;
    BE<SInt32> memoryUsage;  // bytes
    BE<SInt32> jobQueueType;
    BE<UInt32> queuedJobID;  // QueuedJobID
    char emailAddress[64];
    char userInfo[32];
    AutoRetrieveStruct autoRetrieve;
    char jobName[256];      // empty when not set
    BE<SInt32> unusedL[4];  // zero
};
using JobPropertiesStruct = JobProperitesStruct;
static_assert(sizeof(JobProperitesStruct) == 792);
static_assert(
    offsetof(JobProperitesStruct, flags) == 0 && offsetof(JobProperitesStruct, startTime) == 4 &&
    offsetof(JobProperitesStruct, subdirectoryS) == 12 && offsetof(JobProperitesStruct, jobType) == 44 &&
    offsetof(JobProperitesStruct, nodesPerBox) == 48 && offsetof(JobProperitesStruct, portNumber) == 50 &&
    offsetof(JobProperitesStruct, unusedL0) == 52 && offsetof(JobProperitesStruct, unusedL1) == 56 &&
    offsetof(JobProperitesStruct, commandLineArguments) == 60 && offsetof(JobProperitesStruct, priority) == 316 &&
    offsetof(JobProperitesStruct, jobID) == 320 && offsetof(JobProperitesStruct, jobState) == 324 &&
    offsetof(JobProperitesStruct, maximumExecutionDuration) == 328 && offsetof(JobProperitesStruct, pid) == 332 &&
    offsetof(JobProperitesStruct, psn) == 336 && offsetof(JobProperitesStruct, submissionTime) == 344 &&
    offsetof(JobProperitesStruct, measuredStartTime) == 352 && offsetof(JobProperitesStruct, measuredEndTime) == 360 &&
    offsetof(JobProperitesStruct, proxyAddress) == 368 && offsetof(JobProperitesStruct, postLaunchEventFlags) == 400 &&
    offsetof(JobProperitesStruct, memoryUsage) == 404 && offsetof(JobProperitesStruct, jobQueueType) == 408 &&
    offsetof(JobProperitesStruct, queuedJobID) == 412 && offsetof(JobProperitesStruct, emailAddress) == 416 &&
    offsetof(JobProperitesStruct, userInfo) == 480 && offsetof(JobProperitesStruct, autoRetrieve) == 512 &&
    offsetof(JobProperitesStruct, jobName) == 520 && offsetof(JobProperitesStruct, unusedL) == 776);

// ---------------------------------------------------------------------------
// The job header

// The job header (96 bytes). In expanded form the unions hold 32-bit handle
// references (0 for none); in flattened form, offsets from the data area.
struct JobStruct {
    BE<SInt32> flags;     // kJobFlag...
    BE<SInt32> numFiles;  // entries in the file list
    BE<SInt32> numNodes;  // entries in the node list
    NodeStruct origin;    // the node the job came from; stored and copied only
    union FileList {
        BE<UInt32> fileH;           // expanded: reference of the FSSpecHandle
        BE<SInt32> fileListOffset;  // flattened
        constexpr FileList() : fileH{} {}
    } f;
    union NodeList {
        BE<UInt32> nodeH;           // expanded, plain shape: reference of the NodeHandle
        BE<UInt32> nodeXH;          // expanded, extended shape: of the NodeExtendedHandle
        BE<SInt32> nodeListOffset;  // flattened
        constexpr NodeList() : nodeH{} {}
    } n;
    union Properties {
        BE<UInt32> propertiesH;       // expanded: reference of the JobPropertiesHandle
        BE<SInt32> propertiesOffset;  // flattened
        constexpr Properties() : propertiesH{} {}
    } p;
    char data[4];  // flattened: the start of the data area; expanded: zero
};
static_assert(sizeof(JobStruct) == 96);
static_assert(offsetof(JobStruct, flags) == 0 && offsetof(JobStruct, numFiles) == 4 &&
              offsetof(JobStruct, numNodes) == 8 && offsetof(JobStruct, origin) == 12 && offsetof(JobStruct, f) == 80 &&
              offsetof(JobStruct, n) == 84 && offsetof(JobStruct, p) == 88 && offsetof(JobStruct, data) == 92);

// Sizes of the flattened form.
constexpr Size kJobHeaderSize = 96;         // sizeof(JobStruct), the smallest block
constexpr Size kJobDataOffset = 92;         // where the data area starts in a block
constexpr Size kJobFileEntrySize = 70;      // FSSpec
constexpr Size kJobNodeEntrySize = 68;      // NodeStruct
constexpr Size kJobNodeExtraSize = 132;     // NodeExtraStruct
constexpr Size kJobNodeExtendedSize = 200;  // NodeExtendedStruct
constexpr Size kJobPropertiesSize = 792;    // JobProperitesStruct

// ---------------------------------------------------------------------------
// Node lists (in memory only; big-endian like every other record so that one
// set of field types serves all records)

struct NodeListStruct {
    BE<SInt32> allocation;  // entries the list has room for
    BE<SInt32> count;       // entries in use
    NodeStruct l[1];        // as many entries as the handle holds
};
static_assert(offsetof(NodeListStruct, allocation) == 0 && offsetof(NodeListStruct, count) == 4 &&
              offsetof(NodeListStruct, l) == 8);
constexpr Size kNodeListHeaderSize = 8;  // bytes before the first entry

static_assert(std::is_trivially_copyable_v<NodeStruct> && std::is_trivially_copyable_v<JobStruct> &&
              std::is_trivially_copyable_v<NodeExtendedStruct> && std::is_trivially_copyable_v<JobProperitesStruct> &&
              std::is_trivially_copyable_v<NodeListStruct>);

// ---------------------------------------------------------------------------
// Handles and pointers

using JobHandle = JobStruct**;
using FSSpecHandle = FSSpec**;
using NodeHandle = NodeStruct**;
using NodeExtendedHandle = NodeExtendedStruct**;
using JobPropertiesHandle = JobProperitesStruct**;
using NodeListHandle = NodeListStruct**;

using JobPtr = JobStruct*;
using NodePtr = NodeStruct*;
using NodeExtendedPtr = NodeExtendedStruct*;
using NodeExtraPtr = NodeExtraStruct*;
using NodeAutoAcquirePtr = NodeAutoAcquireStruct*;
using NodeGridJobPtr = NodeGridJobStruct*;
using JobPropertiesPtr = JobProperitesStruct*;
using StatusPtr = StatusStruct*;
using NodeListPtr = NodeListStruct*;

namespace vesko::jobs {

// A typed handle seen as the Memory Manager's Handle, and back.
template <typename T>
inline Handle AsHandle(T** h) {
    return reinterpret_cast<Handle>(h);
}
template <typename T>
inline T** AsTyped(Handle h) {
    return reinterpret_cast<T**>(h);
}
// The record a typed handle holds: reads the master pointer as the char*
// it is and gives the block's address as a record pointer (records have
// alignment 1). Null for a null handle.
template <typename T>
inline T* Deref(T** h) {
    return h ? reinterpret_cast<T*>(*reinterpret_cast<Handle>(h)) : nullptr;
}

}  // namespace vesko::jobs
