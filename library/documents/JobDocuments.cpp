// Reading and saving job documents. See JobDocuments.h.
#include "library/documents/JobDocuments.h"

#include <cstring>

#include "library/jobs/Jobs.h"
#include "library/resources/ContainerFiles.h"
#include "library/resources/ResourceWrite.h"
#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

namespace {

constexpr Size kFlagsSize = 4;

// The code of a failure that may have left no code of its own.
OSErr OrUnknown(OSStatus code) { return code != noErr ? OSErr(code) : OSErr(-1); }

// False when the 'Job ' record `id` of the open document is longer than
// the job that its header describes can be (a damaged or forged length,
// which could ask for up to 2 GB): it is refused without reading it whole.
// True when it fits, and when there is no such record or its header cannot
// be read, which the read itself then reports.
bool StoredJobLengthFits(SInt32 ref, SInt32 id) {
    const SInt32 offset = FindVeskoResourceOffsetUsingCache(ref, kVeskoJobResType, id);
    if (offset == 0) return true;
    const SInt16 fref = rsrc.info[ref].fref;
    VeskoResourceHeaderStruct record;
    SInt32 count = SInt32(sizeof record);
    if (SetFPos(fref, fsFromStart, offset) != noErr || FSRead(fref, &count, &record) != noErr ||
        count != SInt32(sizeof record))
        return true;
    const UInt32 length = record.length;
    if (length <= UInt32(kJobHeaderSize)) return true;  // small enough to read and check whole
    unsigned char header[sizeof(JobStruct)];
    count = SInt32(sizeof header);
    if (FSRead(fref, &count, header) != noErr || count != SInt32(sizeof header)) return true;
    JobStruct job;
    std::memcpy(&job, header, sizeof job);
    const int64_t most = vesko::jobs::FlattenedJobSizeOfHeader(job);
    return most >= 0 && int64_t(length) <= most;
}

// The 'Job ' resource `id` of the open document, if it was read whole and
// is a well-formed flattened job; null otherwise.
JobHandle ReadStoredJob(SInt32 ref, SInt32 id) {
    if (!StoredJobLengthFits(ref, id)) return nullptr;
    Handle h = ReadVeskoResource(ref, kVeskoJobResType, id);
    if (h == nullptr) return nullptr;
    // A handle with an error is a payload whose read failed part way.
    bool whole = VeskoResourceError() == noErr;
    if (!whole || !vesko::jobs::IsWellFormedFlattenedJob(*h, GetHandleSize(h))) {
        DisposeHandle(h);
        return nullptr;
    }
    return reinterpret_cast<JobHandle>(h);
}

// Stores the 'long' resource `id` of the open document in *flagsP when it
// holds at least four bytes.
void ReadStoredFlags(SInt32 ref, SInt32 id, SInt32* flagsP) {
    Handle h = ReadVeskoResource(ref, kVeskoLongResType, id);
    if (h == nullptr) return;
    if (VeskoResourceError() == noErr && GetHandleSize(h) >= kFlagsSize) *flagsP = LoadBE<SInt32>(*h);
    DisposeHandle(h);
}

// True when `copy`, made by DuplicateJobHandle from `source`, holds every
// file and node of the source that can be read (nodes up to kMaxJobNodes)
// and a properties record. Duplicating leaves out, without a word, an entry
// whose list could not grow when memory was short.
bool CopyIsComplete(JobHandle source, JobHandle copy) {
    SInt32 files = 0;
    for (SInt32 i = 0; i < GetJobNumFiles(source); ++i, ++files) {
        FSSpec file;
        if (!GetFileOfJob(source, i, &file)) break;  // entries past the block
    }
    SInt32 nodes = 0;
    for (SInt32 i = 0; i < GetJobNumNodes(source) && nodes < kMaxJobNodes; ++i, ++nodes) {
        NodeStruct node;
        if (!GetNodeOfJob(source, i, &node, nullptr)) break;
    }
    JobPropertiesStruct properties;
    return GetJobNumFiles(copy) == files && GetJobNumNodes(copy) == nodes && GetPropertiesOfJob(copy, &properties) == 1;
}

// Writes the flattened job and, for nonzero flags, the flags word into the
// open document. Gives 0 or the failure's code.
OSErr WriteDocument(SInt32 ref, JobHandle flat, SInt32 id, SInt32 flags) {
    if (!WriteVeskoResource(ref, reinterpret_cast<Handle>(flat), kVeskoJobResType, id)) {
        return OrUnknown(VeskoResourceError());
    }
    if (flags == 0) return noErr;
    Handle flagsH = NewZeroedHandle(kFlagsSize);
    if (flagsH == nullptr) return OrUnknown(MemError());
    StoreBE<SInt32>(*flagsH, flags);
    OSErr result = noErr;
    if (!WriteVeskoResource(ref, flagsH, kVeskoLongResType, id)) result = OrUnknown(VeskoResourceError());
    DisposeHandle(flagsH);
    return result;
}

// Writes the open document's data fork, then its sidecar (type, creator
// and resource fork), through to the disk. Gives 0 or the failure's code.
OSErr FlushDocument(SInt32 ref, const FSSpec* fsp) {
    OSErr result = FSFlushFork(rsrc.info[ref].fref);
    if (result != noErr) return result;
    SInt16 sidecar = 0;
    result = FSpOpenRF(fsp, fsRdPerm, &sidecar);
    if (result != noErr) return result;
    result = FSFlushFork(sidecar);
    const OSErr closed = FSClose(sidecar);
    return result != noErr ? result : closed;
}

}  // namespace

extern "C" {

JobHandle ReadJobHandleFromFSSpec(const FSSpec* fsp, SInt16 deleteFile, SInt32 id, SInt32* flagsP) noexcept {
    if (fsp == nullptr) return nullptr;
    // Open for reading, read and close in one go: the reads come from one
    // read of the file (the window goes with the fork at the close).
    SInt32 ref = vesko::resources::OpenContainer(fsp, true, true);
    if (ref == 0) return nullptr;

    JobHandle job = ReadStoredJob(ref, id);
    if (flagsP != nullptr) ReadStoredFlags(ref, id, flagsP);
    CloseVeskoResourceFile(ref);
    if (deleteFile != 0) FSpDelete(fsp);
    return job;
}

OSErr SaveJobHandleToFSSpec(JobHandle jobH, const FSSpec* fsp, SInt32 id, SInt32 flags) noexcept {
    if (jobH == nullptr || fsp == nullptr) return paramErr;

    JobHandle flat = DuplicateJobHandle(jobH);
    if (flat == nullptr) return OrUnknown(MemError());
    if (!CopyIsComplete(jobH, flat) || !FlattenJobHandle(flat)) {
        OSErr result = OrUnknown(MemError());
        DisposeJobHandle(flat);
        return result;
    }

    CreateVeskoResourceFile(fsp, kJobDocumentFileType);
    OSErr result;
    SInt32 ref = OpenVeskoResourceFile(fsp);
    if (ref == 0) {
        // A full table of open files fails without a code of its own.
        result = GetAvailableVeskoResourceFileRef() == 0 ? OSErr(tmfoErr) : OrUnknown(VeskoResourceError());
    } else {
        result = WriteDocument(ref, flat, id, flags);
        // Nothing counts as saved until it is on the disk and closed.
        if (result == noErr) result = FlushDocument(ref, fsp);
        const bool closed = CloseVeskoResourceFile(ref) != 0;
        if (result == noErr && !closed) result = OrUnknown(VeskoResourceError());
    }
    DisposeJobHandle(flat);
    return result;
}

}  // extern "C"
