// Inside the container layer: the steps that opening, reading, writing and
// removing share. Each host result goes to rsrc.lastError.
#pragma once

#include <cstdint>

#include "library/resources/ContainerFiles.h"

namespace vesko::resources::detail {

constexpr SInt32 kRecordHeaderSize = SInt32(sizeof(VeskoResourceHeaderStruct));
constexpr SInt32 kFileHeaderSize = SInt32(sizeof(VeskoResourceFileHeaderStruct));

inline bool ValidRef(SInt32 inRef) { return inRef >= 1 && inRef <= kVeskoResourceMaxFiles; }

// Reads `size` bytes at the fork's mark. A host error stays in lastError;
// fewer bytes without one is a malformed file (-208).
inline bool ReadExactly(SInt16 fref, void* buffer, SInt32 size) {
    SInt32 count = size;
    rsrc.lastError = FSRead(fref, &count, buffer);
    if (rsrc.lastError != noErr) return false;
    if (count != size) {
        rsrc.lastError = kVeskoResourceMalformedErr;
        return false;
    }
    return true;
}

// Reads the file header at the mark and checks its version (-208).
inline bool ReadFileHeaderHere(SInt16 fref, VeskoResourceFileHeaderStruct& header) {
    if (!ReadExactly(fref, &header, kFileHeaderSize)) return false;
    if (header.version.get() != 0) {
        rsrc.lastError = kVeskoResourceMalformedErr;
        return false;
    }
    return true;
}

// True when `length` payload bytes from `position` end within `eof`.
// Computed in 64 bits, so no length can wrap round past the end.
inline bool PayloadFits(SInt32 position, UInt32 length, SInt32 eof) {
    int64_t room = int64_t(eof) - int64_t(position);
    return room >= 0 && int64_t(length) <= room;
}

// One step of every walk over the records: reads the record header at the
// mark. End: it is the end record. Record: `position` is just past the
// header and the payload lies within the slot's eof. Error: lastError says
// why (a host error, or -208 for a short header or a payload past eof).
enum class RecordStep { End, Record, Error };

inline RecordStep ReadRecordHeader(const VeskoResourceFileInfoStruct& slot, VeskoResourceHeaderStruct& header,
                                   SInt32& position) {
    if (!ReadExactly(slot.fref, &header, kRecordHeaderSize)) return RecordStep::Error;
    if (header.type.get() == 0) return RecordStep::End;
    position = 0;
    rsrc.lastError = GetFPos(slot.fref, &position);
    if (rsrc.lastError != noErr) return RecordStep::Error;
    if (!PayloadFits(position, header.length.get(), slot.eof)) {
        rsrc.lastError = kVeskoResourceMalformedErr;
        return RecordStep::Error;
    }
    return RecordStep::Record;
}

}  // namespace vesko::resources::detail
