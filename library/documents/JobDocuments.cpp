// Reading and saving job documents. See JobDocuments.h.
#include "library/documents/JobDocuments.h"

#include "library/jobs/Jobs.h"
#include "library/resources/ContainerFiles.h"
#include "library/resources/ResourceWrite.h"
#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

namespace {

constexpr Size kFlagsSize = 4;

// The code of a failure that may have left no code of its own.
OSErr OrUnknown(OSStatus code) { return code != noErr ? OSErr(code) : OSErr(-1); }

// The 'Job ' resource `id` of the open document, if it was read whole and
// is a well-formed flattened job; null otherwise.
JobHandle ReadStoredJob(SInt32 ref, SInt32 id) {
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

}  // namespace

extern "C" {

JobHandle ReadJobHandleFromFSSpec(const FSSpec* fsp, SInt16 deleteFile, SInt32 id, SInt32* flagsP) noexcept {
    if (fsp == nullptr) return nullptr;
    SInt32 ref = OpenVeskoResourceFile(fsp);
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
        CloseVeskoResourceFile(ref);
    }
    DisposeJobHandle(flat);
    return result;
}

}  // extern "C"
