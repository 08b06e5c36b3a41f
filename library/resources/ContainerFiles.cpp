// Resource container files: the open-file table, validation, the offset
// cache and reading resources. See ContainerFiles.h for the format and the
// contracts.
//
// Sections: helpers over one slot; the table and opening; validation; the
// offset cache; lookups and reading.
#include "library/resources/ContainerFiles.h"

#include <cstdint>
#include <cstring>

#include "library/resources/ContainerInternal.h"
#include "library/util/StringPrimitives.h"

extern "C" {
VeskoResourceTableStruct rsrc = {};
}

namespace {

using namespace vesko::resources::detail;

constexpr SInt32 kEntrySize = SInt32(sizeof(VeskoResourceOffsetCacheStruct));

// For the length of one call of the layer, the small reads of its headers
// and records come from one read of the file (FSHoldForkWindow); the next
// call reads the file again, so it sees what changed in between.
class HeldWindow {
public:
    explicit HeldWindow(SInt16 fref) : fref_(fref) { FSHoldForkWindow(fref_, true); }
    ~HeldWindow() { FSHoldForkWindow(fref_, false); }
    HeldWindow(const HeldWindow&) = delete;
    HeldWindow& operator=(const HeldWindow&) = delete;

private:
    SInt16 fref_;
};

bool SeekAndReadFileHeader(SInt16 fref, VeskoResourceFileHeaderStruct& header) {
    rsrc.lastError = SetFPos(fref, fsFromStart, 0);
    if (rsrc.lastError != noErr) return false;
    return ReadFileHeaderHere(fref, header);
}

// Host codes that refuse write access to a file that exists and may still
// be read.
bool IsWriteRefusal(OSErr err) {
    switch (err) {
        case permErr:
        case afpAccessDenied:
        case wPrErr:
        case vLckdErr:
        case fLckdErr: return true;
        default: return false;
    }
}

// Entries to make room for when the header announces `announced` records:
// never more than the 16-byte records that the slot's eof can hold after
// the file header, so a damaged count cannot ask for a huge cache. Every
// record the walk can cache fits in that room, so the cache's contents are
// the same as with room for the full count. Negative for a negative count
// (no cache is made).
SInt32 CacheEntriesFor(SInt32 announced, SInt32 eof) {
    if (announced < 0) return announced;
    SInt32 fit = eof > kFileHeaderSize ? (eof - kFileHeaderSize) / kRecordHeaderSize : 0;
    return announced < fit ? announced : fit;
}

void FreeSlot(VeskoResourceFileInfoStruct& slot, SInt32 inRef) {
    ClearVeskoResourceOffsetCache(inRef);
    slot.fref = 0;
    slot.eof = 0;
}

// ---------------------------------------------------------------------------
// The walk of reading and testing, from the current position: at most
// `announced` + 1 record headers. A record matching (type, id) stops it;
// with `payload` set its bytes are read into a new handle, otherwise
// `found` is set and the payload is skipped like any other.

enum class WalkEnd { Stopped, Error, Exceeded };

void ReadPayload(SInt16 fref, UInt32 length, Handle* payload) {
    Handle h = NewZeroedHandle(SInt32(length));
    if (h == nullptr) {
        rsrc.lastError = MemError();
        return;
    }
    MoveHHi(h);
    HLock(h);
    SInt32 count = SInt32(length);
    rsrc.lastError = FSRead(fref, &count, *h);
    // A short read leaves no uninitialised bytes in the caller's handle.
    if (count < 0) count = 0;
    if (count < SInt32(length)) std::memset(*h + count, 0, size_t(SInt32(length) - count));
    HUnlock(h);
    *payload = h;
}

WalkEnd WalkToResource(const VeskoResourceFileInfoStruct& slot, SInt32 announced, ResType inType, SInt32 inID,
                       Handle* payload, bool* found) {
    int64_t count = 0;
    bool stopped = false;
    do {
        VeskoResourceHeaderStruct header;
        SInt32 position = 0;
        RecordStep step = ReadRecordHeader(slot, header, position);
        if (step == RecordStep::Error) return WalkEnd::Error;
        if (step == RecordStep::End) {
            stopped = true;
            break;
        }
        UInt32 length = header.length;
        bool match = header.type.get() == inType && header.id.get() == inID;
        if (match) stopped = true;
        if (match && payload != nullptr) {
            ReadPayload(slot.fref, length, payload);
        } else {
            if (match) *found = true;
            rsrc.lastError = SetFPos(slot.fref, fsFromMark, SInt32(length));
        }
        if (rsrc.lastError == noErr) ++count;
    } while (rsrc.lastError == noErr && !stopped && count <= announced);
    if (rsrc.lastError != noErr) return WalkEnd::Error;
    return stopped ? WalkEnd::Stopped : WalkEnd::Exceeded;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// The table and opening.

OSStatus VeskoResourceError(void) noexcept { return rsrc.lastError; }

SInt32 GetAvailableVeskoResourceFileRef(void) noexcept {
    for (SInt32 ref = 1; ref <= kVeskoResourceMaxFiles; ++ref)
        if (rsrc.info[ref].fref == 0) return ref;
    return 0;
}

SInt32 OpenVeskoResourceFile(const FSSpec* inFS) noexcept { return vesko::resources::OpenContainer(inFS, false); }

}  // extern "C"

namespace vesko::resources {

SInt32 OpenContainer(const FSSpec* inFS, bool keepWindow, bool readOnly) noexcept {
    if (inFS == nullptr) return 0;
    SInt32 ref = GetAvailableVeskoResourceFileRef();
    if (ref == 0) return 0;
    VeskoResourceFileInfoStruct& slot = rsrc.info[ref];

    SInt16 fref = 0;
    rsrc.lastError = FSpOpenDF(inFS, readOnly ? fsRdPerm : fsRdWrPerm, &fref);
    if (!readOnly && IsWriteRefusal(OSErr(rsrc.lastError))) {
        // Reading needs no write access: fall back to a read-only fork.
        fref = 0;
        rsrc.lastError = FSpOpenDF(inFS, fsRdPerm, &fref);
    }
    if (rsrc.lastError != noErr) {
        slot.fref = 0;
        return 0;
    }
    slot.fref = fref;
    slot.numResources = 0;
    // The check's reads come from one read of the file; the window is let
    // go at the end unless the caller keeps it for what it reads next.
    FSHoldForkWindow(fref, true);

    SInt32 eof = 0;
    rsrc.lastError = SetFPos(fref, fsFromStart, 0);
    if (rsrc.lastError == noErr) rsrc.lastError = GetEOF(fref, &eof);
    if (rsrc.lastError != noErr) {
        // Without its length the file cannot be checked; its own error says
        // why, rather than the check's -208 for an end of file of 0.
        OSStatus reason = rsrc.lastError;
        FSClose(fref);
        FreeSlot(slot, ref);
        rsrc.lastError = reason;
        return 0;
    }
    slot.eof = eof;

    if (CheckVeskoResourceFile(ref)) {
        if (!keepWindow) FSHoldForkWindow(fref, false);
        return ref;
    }
    FSClose(fref);
    FreeSlot(slot, ref);
    return 0;
}

}  // namespace vesko::resources

extern "C" {

SInt32 CloseVeskoResourceFile(SInt32 inRef) noexcept {
    if (!ValidRef(inRef)) return 0;
    VeskoResourceFileInfoStruct& slot = rsrc.info[inRef];
    rsrc.lastError = FSClose(slot.fref);
    FreeSlot(slot, inRef);
    return rsrc.lastError == noErr ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Validation: one pass over the record headers, rebuilding the cache.

SInt32 CheckVeskoResourceFile(SInt32 inRef) noexcept {
    if (!ValidRef(inRef)) return 0;
    VeskoResourceFileInfoStruct& slot = rsrc.info[inRef];
    HeldWindow window(slot.fref);

    VeskoResourceFileHeaderStruct fileHeader;
    if (!SeekAndReadFileHeader(slot.fref, fileHeader)) return 0;
    SInt32 announced = fileHeader.numResources;

    ClearVeskoResourceOffsetCache(inRef);
    slot.numResources = 0;
    SInt32 entries = CacheEntriesFor(announced, slot.eof);
    if (entries >= 0) slot.offsetCacheH = NewZeroedHandle(entries * kEntrySize);

    int64_t count = 0;
    bool atEnd = false;
    for (;;) {
        VeskoResourceHeaderStruct header;
        SInt32 position = 0;
        RecordStep step = ReadRecordHeader(slot, header, position);
        if (step == RecordStep::Error) break;
        if (step == RecordStep::End) {
            atEnd = true;
            break;
        }
        rsrc.lastError = SetFPos(slot.fref, fsFromMark, SInt32(header.length.get()));
        if (rsrc.lastError != noErr) break;
        ++count;
        AddVeskoResourceOffsetCacheEntry(inRef, &header, position - kRecordHeaderSize);
    }
    if (rsrc.lastError != noErr) return 0;
    if (!atEnd || count != announced) {
        rsrc.lastError = kVeskoResourceMalformedErr;
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The offset cache.

SInt32 ClearVeskoResourceOffsetCache(SInt32 inRef) noexcept {
    if (!ValidRef(inRef)) return 0;
    VeskoResourceFileInfoStruct& slot = rsrc.info[inRef];
    if (slot.offsetCacheH != nullptr) {
        DisposeHandle(slot.offsetCacheH);
        slot.offsetCacheH = nullptr;
        slot.numResources = 0;
    }
    return 1;
}

SInt32 rsrccmp(ResType rt1, SInt32 id1, ResType rt2, SInt32 id2) noexcept {
    if (rt1 != rt2) return rt1 < rt2 ? -1 : 1;
    if (id1 != id2) return id1 < id2 ? -1 : 1;
    return 0;
}

SInt32 SearchVeskoResourceOffsetCache(SInt32 numResources, VeskoResourceOffsetCacheHandle h, ResType type, SInt32 id,
                                      SInt32 exactFlag) noexcept {
    if (h == nullptr || type == 0) return -1;
    SInt32 capacity = VeskoResourceOffsetCacheCapacity(h);
    if (numResources > capacity) numResources = capacity;
    const SInt32 none = exactFlag ? -1 : 0;
    if (numResources <= 0) return none;

    const VeskoResourceOffsetCacheStruct* entries = VeskoResourceOffsetCacheEntries(h);
    auto entryVersusKey = [&](SInt32 i) { return rsrccmp(entries[i].type, entries[i].id, type, id); };

    SInt32 c = entryVersusKey(0);
    if (c == 0) return 0;
    if (c > 0) return none;
    SInt32 last = numResources - 1;
    c = entryVersusKey(last);
    if (c == 0) return last;
    if (c < 0) return exactFlag ? -1 : numResources;

    // Entry `lower` orders before the key, entry `upper` after it.
    SInt32 lower = 0;
    SInt32 upper = last;
    while (lower + 1 < upper) {
        SInt32 middle = lower + (upper - lower) / 2;
        c = entryVersusKey(middle);
        if (c == 0) return middle;
        if (c > 0)
            upper = middle;
        else
            lower = middle;
    }
    return exactFlag ? -1 : upper;
}

SInt32 AddVeskoResourceOffsetCacheEntry(SInt32 inRef, VeskoResourceHeaderPtr header, SInt32 offset) noexcept {
    if (header == nullptr || offset == 0 || !ValidRef(inRef)) return 0;
    VeskoResourceFileInfoStruct& slot = rsrc.info[inRef];
    VeskoResourceOffsetCacheHandle h = slot.offsetCacheH;
    if (h == nullptr) return 0;
    if (slot.numResources < 0 || slot.numResources >= VeskoResourceOffsetCacheCapacity(h)) return 0;

    ResType type = header->type;
    SInt32 id = header->id;
    SInt32 index = SearchVeskoResourceOffsetCache(slot.numResources, h, type, id, 0);
    if (index < 0) return 0;

    HLock(h);
    VeskoResourceOffsetCacheStruct* entries = VeskoResourceOffsetCacheEntries(h);
    BlockMove(entries + index, entries + index + 1, (slot.numResources - index) * kEntrySize);
    slot.numResources += 1;
    entries[index].type = type;
    entries[index].id = id;
    entries[index].offset = offset;
    HUnlock(h);
    return index + 1;
}

// ---------------------------------------------------------------------------
// Lookups and reading.

SInt32 FindVeskoResourceOffsetUsingCache(SInt32 inRef, ResType inType, SInt32 inID) noexcept {
    if (!ValidRef(inRef) || inType == 0) return 0;
    VeskoResourceFileInfoStruct& slot = rsrc.info[inRef];
    if (slot.offsetCacheH == nullptr) CheckVeskoResourceFile(inRef);
    if (slot.offsetCacheH == nullptr) return 0;
    SInt32 index = SearchVeskoResourceOffsetCache(slot.numResources, slot.offsetCacheH, inType, inID, 1);
    if (index < 0) return 0;
    return VeskoResourceOffsetCacheEntries(slot.offsetCacheH)[index].offset;
}

Handle ReadVeskoResource(SInt32 inRef, ResType inType, SInt32 inID) noexcept {
    if (!ValidRef(inRef) || inType == 0) return nullptr;
    HeldWindow window(rsrc.info[inRef].fref);
    SInt32 offset = FindVeskoResourceOffsetUsingCache(inRef, inType, inID);
    const VeskoResourceFileInfoStruct& slot = rsrc.info[inRef];

    VeskoResourceFileHeaderStruct fileHeader;
    if (!SeekAndReadFileHeader(slot.fref, fileHeader)) return nullptr;
    if (offset != 0) {
        rsrc.lastError = SetFPos(slot.fref, fsFromStart, offset);
        if (rsrc.lastError != noErr) return nullptr;
    }

    Handle payload = nullptr;
    WalkEnd end = WalkToResource(slot, fileHeader.numResources, inType, inID, &payload, nullptr);
    if (rsrc.lastError != noErr) return payload;
    if (payload == nullptr)
        rsrc.lastError = end == WalkEnd::Exceeded ? kVeskoResourceMalformedErr : kVeskoResourceNotFoundErr;
    return payload;
}

SInt32 VeskoResourceExists(SInt32 inRef, ResType inType, SInt32 inID) noexcept {
    if (!ValidRef(inRef) || inType == 0) return 0;
    HeldWindow window(rsrc.info[inRef].fref);
    SInt32 offset = FindVeskoResourceOffsetUsingCache(inRef, inType, inID);
    const VeskoResourceFileInfoStruct& slot = rsrc.info[inRef];

    rsrc.lastError = SetFPos(slot.fref, fsFromStart, 0);
    if (offset == 0 || rsrc.lastError != noErr) return 0;
    VeskoResourceFileHeaderStruct fileHeader;
    if (!ReadFileHeaderHere(slot.fref, fileHeader)) return 0;
    rsrc.lastError = SetFPos(slot.fref, fsFromStart, offset);
    if (rsrc.lastError != noErr) return 0;

    bool found = false;
    WalkEnd end = WalkToResource(slot, fileHeader.numResources, inType, inID, nullptr, &found);
    if (rsrc.lastError != noErr) return found ? 1 : 0;
    if (!found) rsrc.lastError = end == WalkEnd::Exceeded ? kVeskoResourceMalformedErr : kVeskoResourceNotFoundErr;
    return found ? 1 : 0;
}

}  // extern "C"
