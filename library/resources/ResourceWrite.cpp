// Creating container files, writing and removing resources, cutting bytes
// out of a fork. See ResourceWrite.h for the contracts and ContainerFiles.h
// for the format and the open-file table.
#include "library/resources/ResourceWrite.h"

#include <algorithm>
#include <cstdlib>

#include "library/resources/ContainerInternal.h"
#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"
#include "platform/toolbox/Random.h"

namespace {

using RecordHeader = VeskoResourceHeaderStruct;
using FileHeader = VeskoResourceFileHeaderStruct;

using namespace vesko::resources::detail;

constexpr SInt32 kEmptyContainerSize = kFileHeaderSize + kRecordHeaderSize;
constexpr int kUniqueIdAttempts = 33;

VeskoResourceFileInfoStruct& Slot(SInt32 inRef) { return rsrc.info[inRef]; }

// Keeps a host result as the layer's last error; true for noErr.
bool Keep(OSErr result) {
    rsrc.lastError = result;
    return result == noErr;
}

// Writes `size` bytes at the fork's mark; a short write counts as failed.
bool WriteExactly(SInt16 fref, const void* buffer, SInt32 size) {
    SInt32 count = size;
    if (!Keep(FSWrite(fref, &count, buffer))) return false;
    if (count != size) {
        rsrc.lastError = ioErr;
        return false;
    }
    return true;
}

// The most records a container of `eof` bytes can hold (each takes at least
// its 16-byte header besides the file header and the end record).
SInt32 MostRecordsIn(SInt32 eof) {
    return eof < kEmptyContainerSize ? 0 : (eof - kEmptyContainerSize) / kRecordHeaderSize;
}

// Gives the slot a new, empty cache with room for `entries` entries. When it
// cannot be allocated the slot has no cache; the walk still validates.
void NewCache(SInt32 inRef, SInt32 entries) {
    auto& slot = Slot(inRef);
    slot.numResources = 0;
    slot.offsetCacheH = NewZeroedHandle(entries * SInt32(sizeof(VeskoResourceOffsetCacheStruct)));
    if (slot.offsetCacheH != nullptr) MoveHHi(slot.offsetCacheH);
}

// The walk of a write: every record from the mark (just past the file
// header) to the end record, each added to the slot's cache. Gives true at
// the end record with the number of records in `count`; false with
// lastError set on a host error, a short header or a payload past eof, and
// with -95 when it meets (inType, inID), which the removal should have
// taken out: appending then would leave the resource twice.
bool WalkAndCache(SInt32 inRef, ResType inType, SInt32 inID, SInt32& count) {
    auto& slot = Slot(inRef);
    count = 0;
    for (;;) {
        RecordHeader header;
        SInt32 position = 0;
        RecordStep step = ReadRecordHeader(slot, header, position);
        if (step == RecordStep::Error) return false;
        if (step == RecordStep::End) return true;
        if (header.type.get() == inType && header.id.get() == inID) {
            rsrc.lastError = kVeskoResourceStillPresentErr;
            return false;
        }
        if (!Keep(SetFPos(slot.fref, fsFromMark, SInt32(header.length.get())))) return false;
        ++count;
        AddVeskoResourceOffsetCacheEntry(inRef, &header, position - kRecordHeaderSize);
    }
}

// What a failed write undoes: the end record at `endOffset`, the fork's
// length and the file header as they were before the write changed them.
// The first failure's code stays in lastError.
void RestoreAfterFailedWrite(SInt32 inRef, SInt32 endOffset, SInt32 oldLength, const FileHeader& oldHeader,
                             bool headerTouched) {
    auto& slot = Slot(inRef);
    OSStatus failure = rsrc.lastError;
    const RecordHeader endRecord{};
    if (SetFPos(slot.fref, fsFromStart, endOffset) == noErr) {
        SInt32 count = kRecordHeaderSize;
        FSWrite(slot.fref, &count, &endRecord);
    }
    SetEOF(slot.fref, oldLength);
    if (headerTouched && SetFPos(slot.fref, fsFromStart, 0) == noErr) {
        SInt32 count = kFileHeaderSize;
        FSWrite(slot.fref, &count, &oldHeader);
    }
    // The cache may name the new record; the next lookup rebuilds it.
    ClearVeskoResourceOffsetCache(inRef);
    rsrc.lastError = failure != noErr ? failure : ioErr;
}

// Appends the record, its payload and a new end record at `offset` (the
// start of the old end record) and updates the file header. Gives false
// with lastError set; the caller then restores the file.
bool AppendRecord(SInt32 inRef, Handle inH, ResType inType, SInt32 inID, SInt32 offset, const FileHeader& oldHeader,
                  bool& headerTouched) {
    auto& slot = Slot(inRef);
    Size length = GetHandleSize(inH);

    RecordHeader header;
    header.type = inType;
    header.id = inID;
    header.flags = 0;
    header.length = UInt32(length);
    if (!WriteExactly(slot.fref, &header, kRecordHeaderSize)) return false;

    if (length != 0) {
        MoveHHi(inH);
        HLock(inH);
        bool written = WriteExactly(slot.fref, *inH, length);
        HUnlock(inH);
        if (!written) return false;
    }

    AddVeskoResourceOffsetCacheEntry(inRef, &header, offset);

    const RecordHeader endRecord{};
    if (!WriteExactly(slot.fref, &endRecord, kRecordHeaderSize)) return false;
    SInt32 newEof = 0;
    if (!Keep(GetFPos(slot.fref, &newEof))) return false;

    FileHeader newHeader = oldHeader;
    newHeader.numResources = oldHeader.numResources.get() + 1;
    newHeader.version = 0;
    newHeader.offsetAuxillary = 0;
    if (!Keep(SetFPos(slot.fref, fsFromStart, 0))) return false;
    headerTouched = true;
    if (!WriteExactly(slot.fref, &newHeader, kFileHeaderSize)) return false;

    slot.eof = newEof;
    return true;
}

// A write after its removal step, from the file header on: reads the
// header, walks every record into a new cache sized for one more, and
// appends the new record before the end record. A failure once the file
// has been changed restores it.
bool RebuildAndAppend(SInt32 inRef, Handle inH, ResType inType, SInt32 inID) {
    auto& slot = Slot(inRef);
    FileHeader header;
    SInt32 count = kFileHeaderSize;
    OSErr readResult = FSRead(slot.fref, &count, &header);
    SInt32 announced = count == kFileHeaderSize ? header.numResources.get() : 0;
    NewCache(inRef, std::clamp(announced, SInt32(0), MostRecordsIn(slot.eof)) + 1);
    if (!Keep(readResult)) return false;
    if (count != kFileHeaderSize || header.version.get() != 0) {
        rsrc.lastError = kVeskoResourceMalformedErr;
        return false;
    }

    SInt32 records = 0;
    if (!WalkAndCache(inRef, inType, inID, records)) return false;
    if (records != header.numResources.get()) {
        rsrc.lastError = kVeskoResourceMalformedErr;
        return false;
    }

    // The mark is just past the end record: the new record goes where it
    // stands.
    SInt32 offset = 0;
    SInt32 oldLength = 0;
    if (!Keep(SetFPos(slot.fref, fsFromMark, -kRecordHeaderSize))) return false;
    if (!Keep(GetFPos(slot.fref, &offset))) return false;
    if (!Keep(GetEOF(slot.fref, &oldLength))) return false;

    bool headerTouched = false;
    if (!AppendRecord(inRef, inH, inType, inID, offset, header, headerTouched)) {
        RestoreAfterFailedWrite(inRef, offset, oldLength, header, headerTouched);
        return false;
    }
    return true;
}

// Disposes of the slot's cache when it goes out of scope.
class ClearCacheOnExit {
public:
    explicit ClearCacheOnExit(SInt32 inRef) : inRef_(inRef) {}
    ~ClearCacheOnExit() { ClearVeskoResourceOffsetCache(inRef_); }
    ClearCacheOnExit(const ClearCacheOnExit&) = delete;
    ClearCacheOnExit& operator=(const ClearCacheOnExit&) = delete;

private:
    SInt32 inRef_;
};

// The range a removal cuts: from the start of the record's header to the
// end of its payload.
struct Range {
    SInt32 start = 0;
    SInt32 end = 0;
};

// The walk of a removal, from the mark on, for at most numResources + 1
// records. Gives true with the record's range; false with lastError set
// (-192 at the end record, -208 past the count).
bool FindRecordRange(SInt32 inRef, ResType inType, SInt32 inID, SInt32 numResources, Range& range) {
    auto& slot = Slot(inRef);
    SInt32 count = 0;
    do {
        RecordHeader header;
        SInt32 position = 0;
        RecordStep step = ReadRecordHeader(slot, header, position);
        if (step == RecordStep::Error) return false;
        if (step == RecordStep::End) {
            rsrc.lastError = kVeskoResourceNotFoundErr;
            return false;
        }
        UInt32 length = header.length.get();
        if (header.type.get() == inType && header.id.get() == inID) {
            range.start = position - kRecordHeaderSize;
            range.end = position + SInt32(length);
            return true;
        }
        if (!Keep(SetFPos(slot.fref, fsFromMark, SInt32(length)))) return false;
        ++count;
    } while (count <= numResources);
    rsrc.lastError = kVeskoResourceMalformedErr;
    return false;
}

}  // namespace

extern "C" {

SInt32 CreateVeskoResourceFile(const FSSpec* inFS, OSType inType) noexcept {
    if (inFS == nullptr) return 0;
    if (inType == 0) inType = kVeskoDefaultFileType;
    if (!Keep(FSpCreate(inFS, kVeskoCreator, inType, smSystemScript))) return 0;

    SInt16 fref = 0;
    if (!Keep(FSpOpenDF(inFS, fsRdWrPerm, &fref))) return 0;
    const unsigned char emptyContainer[kEmptyContainerSize] = {};
    bool written = Keep(SetFPos(fref, fsFromStart, 0)) && WriteExactly(fref, emptyContainer, kEmptyContainerSize);
    OSErr closed = FSClose(fref);
    if (!written) return 0;
    // A failed close may have lost the bytes: the file is not known to hold
    // an empty container.
    return Keep(closed) ? 1 : 0;
}

SInt32 WriteVeskoResource(SInt32 inRef, Handle inH, ResType inType, SInt32 inID) noexcept {
    if (!ValidRef(inRef) || inType == 0 || inH == nullptr) return 0;
    auto& slot = Slot(inRef);

    RemoveVeskoResource(inRef, inType, inID);
    // A removal that the host refused (a file opened for reading only gives
    // wrPermErr) keeps its own error: it says why the resource is still there.
    const OSStatus removalError = rsrc.lastError;
    if (VeskoResourceExists(inRef, inType, inID)) {
        if (rsrc.lastError == noErr)
            rsrc.lastError = removalError != noErr ? removalError : kVeskoResourceStillPresentErr;
        return 0;
    }
    // A test that failed to read the file goes on like one that found
    // nothing: the walk below meets the resource if it is still there.

    if (!Keep(SetFPos(slot.fref, fsFromStart, 0))) return 0;
    ClearVeskoResourceOffsetCache(inRef);
    if (!RebuildAndAppend(inRef, inH, inType, inID)) {
        // A cache left half built would hide records from later lookups.
        ClearVeskoResourceOffsetCache(inRef);
        return 0;
    }
    SetFPos(slot.fref, fsFromStart, 0);
    return 1;
}

SInt32 RemoveVeskoResource(SInt32 inRef, ResType inType, SInt32 inID) noexcept {
    if (!ValidRef(inRef) || inType == 0) return 0;
    auto& slot = Slot(inRef);

    if (!VeskoResourceExists(inRef, inType, inID)) return 0;
    SInt32 offset = FindVeskoResourceOffsetUsingCache(inRef, inType, inID);
    if (!Keep(SetFPos(slot.fref, fsFromStart, 0))) return 0;

    ClearCacheOnExit clearCache(inRef);
    FileHeader header;
    if (!ReadFileHeaderHere(slot.fref, header)) return 0;
    if (offset != 0 && !Keep(SetFPos(slot.fref, fsFromStart, offset))) return 0;

    Range range;
    if (!FindRecordRange(inRef, inType, inID, header.numResources.get(), range)) return 0;
    if (!EditFileSegment(slot.fref, range.start, range.end)) return 0;

    SInt32 newEof = slot.eof;
    if (Keep(GetEOF(slot.fref, &newEof))) slot.eof = newEof;
    // The count was read again from the file; lower it without overflow.
    header.numResources = SInt32(UInt32(header.numResources.get()) - 1u);
    if (!Keep(SetFPos(slot.fref, fsFromStart, 0))) return 0;
    return WriteExactly(slot.fref, &header, kFileHeaderSize) ? 1 : 0;
}

SInt32 UniqueVeskoResourceID(SInt32 inRef, ResType inType) noexcept {
    if (!ValidRef(inRef) || inType == 0) return 0;
    for (int attempt = 0; attempt < kUniqueIdAttempts; ++attempt) {
        SInt32 id = 0;
        while (id == 0) id = std::abs(SInt32(Random()));
        if (!VeskoResourceExists(inRef, inType, id)) return id;
    }
    return 0;
}

SInt32 EditFileSegment(SInt16 fref, SInt32 editOut, SInt32 editIn) noexcept {
    if (fref == 0 || editOut >= editIn) return 0;

    SInt32 endOfFile = 0;
    OSErr eofResult = GetEOF(fref, &endOfFile);
    rsrc.lastError = eofResult;
    if (eofResult != noErr) return 0;
    if (editIn > endOfFile) {
        editIn = endOfFile;
        editOut = std::min(editOut, editIn);
    }

    SInt32 bytesRemaining = endOfFile - editIn;
    const SInt32 bufferSize = std::min(kEditFileSegmentBufferSize, bytesRemaining);
    SInt32 bytesWritten = 0;
    Handle buffer = NewZeroedHandle(bufferSize);
    if (buffer == nullptr) {
        OSErr memResult = MemError();
        rsrc.lastError = memResult != noErr ? memResult : OSErr(memFullErr);
    } else {
        MoveHHi(buffer);
        HLock(buffer);
        while (bytesRemaining > 0 && rsrc.lastError == noErr) {
            SInt32 count = std::min(bufferSize, bytesRemaining);
            if (!Keep(SetFPos(fref, fsFromStart, editIn + bytesWritten))) break;
            OSErr readResult = FSRead(fref, &count, *buffer);
            if (readResult == eofErr && count > 0) readResult = noErr;
            if (!Keep(readResult)) break;
            if (count <= 0) {
                rsrc.lastError = ioErr;  // the fork ended early without saying so
                break;
            }
            if (!Keep(SetFPos(fref, fsFromStart, editOut + bytesWritten))) break;
            SInt32 written = count;
            if (!Keep(FSWrite(fref, &written, *buffer))) break;
            if (written <= 0) {
                rsrc.lastError = ioErr;
                break;
            }
            bytesWritten += written;
            bytesRemaining -= written;
        }
        HUnlock(buffer);
        DisposeHandle(buffer);
    }

    if (editIn + bytesWritten != endOfFile) return 0;
    rsrc.lastError = SetEOF(fref, editOut + bytesWritten);
    rsrc.lastError = FSFlushFork(fref);
    return 1;
}

}  // extern "C"
