// Resource container files: format, open-file table, reading resources.
//
// A container file keeps typed, numbered resources in the data fork of an
// ordinary file. Every integer in it is big-endian:
//
//   file header       16 bytes  (VeskoResourceFileHeaderStruct)
//   resource record   16-byte header (VeskoResourceHeaderStruct), then
//                     `length` payload bytes; records follow one another
//                     with no padding
//   ...
//   end record        16 bytes, `type` 0 (written as 16 zero bytes)
//
// Bytes after the end record are not part of the container and never read.
// A new container file is 32 zero bytes. Positions and lengths are 32-bit.
//
// Open files live in one process-wide table, `rsrc`: slots 1 to 16 are the
// file references handed out (0 means "no file"), each with its open data
// fork, the end of the container data as the slot knows it, and an offset
// cache: a sorted array of (type, id, offset) entries, one per record, that
// turns every lookup into a binary search. `rsrc.lastError` keeps the result
// of the last host call the layer made, or one of the layer's own codes; it
// is what VeskoResourceError gives. Operations that refuse their arguments
// before touching a file leave it unchanged.
//
// Results follow the layer's convention: 1 for success and 0 for failure,
// or a handle and null. The table is used without locking: one thread at a
// time.
#pragma once

#include "platform/MacTypes.h"
#include "platform/files/Files.h"
#include "platform/memory/Memory.h"

// The layer's own result codes, kept in rsrc.lastError.
enum : OSStatus {
    kVeskoResourceMalformedErr = -208,    // the file is not a valid container
    kVeskoResourceNotFoundErr = -192,     // no such resource in the file
    kVeskoResourceStillPresentErr = -95,  // a resource survived its removal
};

// Resource types of job documents.
constexpr ResType kVeskoJobResType = FourCC("Job ");
constexpr ResType kVeskoLongResType = FourCC("long");

// Slot numbers handed out as file references: 1 to kVeskoResourceMaxFiles.
constexpr SInt32 kVeskoResourceMaxFiles = 16;

// File header, at offset 0 of the file.
struct VeskoResourceFileHeaderStruct {
    BE<SInt32> version;          // always 0; any other value makes the file invalid
    BE<UInt32> flags;            // 0 in a new file; carried unchanged, never examined
    BE<SInt32> numResources;     // resource records that follow (end record not counted)
    BE<SInt32> offsetAuxillary;  // reserved; 0 in a new file, never examined
};
static_assert(sizeof(VeskoResourceFileHeaderStruct) == 16);
static_assert(offsetof(VeskoResourceFileHeaderStruct, version) == 0);
static_assert(offsetof(VeskoResourceFileHeaderStruct, flags) == 4);
static_assert(offsetof(VeskoResourceFileHeaderStruct, numResources) == 8);
static_assert(offsetof(VeskoResourceFileHeaderStruct, offsetAuxillary) == 12);
using VeskoResourceFileHeaderPtr = VeskoResourceFileHeaderStruct*;

// Header of a resource record (and of the end record, whose type is 0).
struct VeskoResourceHeaderStruct {
    BE<ResType> type;   // four characters; 0 only in the end record
    BE<SInt32> id;      // with `type` names the resource
    BE<UInt32> flags;   // written as 0, never examined
    BE<UInt32> length;  // payload bytes that follow this header
};
static_assert(sizeof(VeskoResourceHeaderStruct) == 16);
static_assert(offsetof(VeskoResourceHeaderStruct, type) == 0);
static_assert(offsetof(VeskoResourceHeaderStruct, id) == 4);
static_assert(offsetof(VeskoResourceHeaderStruct, flags) == 8);
static_assert(offsetof(VeskoResourceHeaderStruct, length) == 12);
using VeskoResourceHeaderPtr = VeskoResourceHeaderStruct*;

// One offset cache entry. The cache lives in memory only, so its entries are
// in native byte order.
struct VeskoResourceOffsetCacheStruct {
    ResType type;
    SInt32 id;
    SInt32 offset;   // file offset of the record's header; never 0 (records start at 16)
    SInt32 unusedL;  // never written or read
};
static_assert(sizeof(VeskoResourceOffsetCacheStruct) == 16);
using VeskoResourceOffsetCachePtr = VeskoResourceOffsetCacheStruct*;

// A handle whose block is an array of VeskoResourceOffsetCacheStruct. Its
// capacity is its size / 16 entries; the array never grows. Reach the
// entries with VeskoResourceOffsetCacheEntries (the block is malloc-aligned).
using VeskoResourceOffsetCacheHandle = Handle;

inline VeskoResourceOffsetCachePtr VeskoResourceOffsetCacheEntries(VeskoResourceOffsetCacheHandle h) {
    return reinterpret_cast<VeskoResourceOffsetCachePtr>(*h);
}
inline SInt32 VeskoResourceOffsetCacheCapacity(VeskoResourceOffsetCacheHandle h) {
    return GetHandleSize(h) / SInt32(sizeof(VeskoResourceOffsetCacheStruct));
}

// One slot of the open-file table.
struct VeskoResourceFileInfoStruct {
    SInt16 fref;                                  // reference number of the open data fork; 0 marks a free slot
    SInt16 unusedS;                               // 0
    SInt32 eof;                                   // end of the container data; every record is checked against it
    SInt32 numResources;                          // valid entries in the offset cache (not the header's count)
    VeskoResourceOffsetCacheHandle offsetCacheH;  // null when the slot has no cache
};
using VeskoResourceFileInfoPtr = VeskoResourceFileInfoStruct*;

// The process-wide table: the last error and 17 slots, of which 1 to 16 are
// used.
struct VeskoResourceTableStruct {
    OSStatus lastError;
    VeskoResourceFileInfoStruct info[kVeskoResourceMaxFiles + 1];
};

extern "C" {

// All zero when the program starts.
VESKO_API extern VeskoResourceTableStruct rsrc;

// rsrc.lastError: the reason of the latest failure, or 0.
VESKO_API OSStatus VeskoResourceError(void) noexcept;

// The lowest slot number from 1 to 16 whose fork reference is 0; 0 when all
// 16 are in use.
VESKO_API SInt32 GetAvailableVeskoResourceFileRef(void) noexcept;

// Opens the data fork of `inFS` into the lowest free slot, validates the
// whole file and builds the slot's offset cache. Gives the slot number (1 to
// 16), or 0 with the reason in lastError: a host error of the open, of
// reading the fork's length or of reading (eofErr -39 for a file that ends
// inside its header or before its end record), or -208 for a malformed file. The fork is opened for reading
// and writing; when the host refuses write access (permErr, afpAccessDenied,
// wPrErr, vLckdErr, fLckdErr) it is opened for reading only, and writes on
// the slot then fail with wrPermErr. A null `inFS`, or 16 files already
// open, gives 0 with lastError unchanged. A failed open leaves the slot free
// and the fork closed. When the cache cannot be allocated the file is still
// validated and the slot opens without a cache (a later lookup rebuilds it).
VESKO_API SInt32 OpenVeskoResourceFile(const FSSpec* inFS) noexcept;

// Validates the file in slot `inRef` in one pass over its record headers
// (payloads are skipped) and rebuilds the slot's offset cache. Gives 1 when
// the header's version is 0, every payload lies within the slot's eof, the
// end record is reached and the record count equals the header's
// numResources; else 0 with lastError a host error or -208. A failed check
// leaves the cache with the entries added before the failure. The cache is
// sized for the header's count, but never for more records than the slot's
// eof can hold. `inRef` outside 1 to 16 gives 0 and does nothing.
VESKO_API SInt32 CheckVeskoResourceFile(SInt32 inRef) noexcept;

// Closes the fork of slot `inRef` (result in lastError), disposes of its
// cache and frees the slot whatever the close gave. Gives 1 when the close
// succeeded. `inRef` outside 1 to 16 gives 0 and changes nothing.
VESKO_API SInt32 CloseVeskoResourceFile(SInt32 inRef) noexcept;

// Disposes of the slot's offset cache, if any, and sets its numResources to
// 0. Gives 1, or 0 (doing nothing) for an `inRef` outside 1 to 16.
VESKO_API SInt32 ClearVeskoResourceOffsetCache(SInt32 inRef) noexcept;

// The order of cache entries: negative, 0 or positive as (rt1, id1) orders
// before, equal to or after (rt2, id2). Types compare as unsigned 32-bit
// numbers, then ids as signed ones.
VESKO_API SInt32 rsrccmp(ResType rt1, SInt32 id1, ResType rt2, SInt32 id2) noexcept;

// Binary search over entries 0 to numResources - 1 of the cache `h` (never
// more than the handle holds). With exactFlag nonzero: the index of an equal
// entry, or -1. With exactFlag 0: the index of an equal entry, or else the
// insertion point (the first entry that orders after the key, numResources
// when none does). A null `h` or a type of 0 gives -1 in both modes. Among
// equal entries the first one probed wins: entry 0, the last entry, then the
// successive middles.
VESKO_API SInt32 SearchVeskoResourceOffsetCache(SInt32 numResources, VeskoResourceOffsetCacheHandle h, ResType type,
                                                SInt32 id, SInt32 exactFlag) noexcept;

// Inserts (header's type, header's id, offset) into the slot's cache in
// order, in front of an equal entry it meets. Gives the new entry's index
// plus 1, or 0 when nothing was added: a null header, `inRef` outside 1 to
// 16, an offset of 0, no cache, a full cache, or a type of 0. The cache is
// never enlarged.
VESKO_API SInt32 AddVeskoResourceOffsetCacheEntry(SInt32 inRef, VeskoResourceHeaderPtr header, SInt32 offset) noexcept;

// The file offset of the record header of (inType, inID) from the slot's
// cache, or 0 when the cache does not know it. A slot without a cache is
// first checked again (CheckVeskoResourceFile) to rebuild it; that check's
// result is not examined and may leave lastError set. `inRef` outside 1 to
// 16 or a type of 0 gives 0 with lastError unchanged.
VESKO_API SInt32 FindVeskoResourceOffsetUsingCache(SInt32 inRef, ResType inType, SInt32 inID) noexcept;

// A new handle, owned by the caller, holding the payload of (inType, inID);
// a resource of length 0 gives an empty handle. Reads at the cached offset,
// or walks the records from the first one when the cache does not know the
// resource. Null on failure with lastError: -192 when the walk met the end
// record, -208 for a malformed file, MemError's code when the handle cannot
// be allocated, or a host error. When the payload read itself fails, the new
// handle is still given, with what the read put into it (the rest zero) and
// lastError set. `inRef` outside 1 to 16 or a type of 0 gives null with
// lastError unchanged. The file is never changed.
VESKO_API Handle ReadVeskoResource(SInt32 inRef, ResType inType, SInt32 inID) noexcept;

// 1 when the resource is in the file, else 0. Only a resource that the
// offset cache knows is looked for in the file (from its cached offset on);
// one it does not know gives 0 with lastError 0 without reading the file.
// Otherwise lastError as for ReadVeskoResource (-192 when the cached offset
// led to the end record without a match). `inRef` outside 1 to 16 or a type
// of 0 gives 0 with lastError unchanged.
VESKO_API SInt32 VeskoResourceExists(SInt32 inRef, ResType inType, SInt32 inID) noexcept;

}  // extern "C"

namespace vesko::resources {

// OpenVeskoResourceFile; with `keepWindow`, an open container keeps its
// fork's read window held (FSHoldForkWindow) for the reads that follow,
// until the caller releases it or closes the container: an open, a read and
// a close in one go cost one read of a small file. With `readOnly`, the
// file is opened for reading only (a container only read: no write access
// asked of the host, none seen by a watcher of the file).
SInt32 OpenContainer(const FSSpec* inFS, bool keepWindow, bool readOnly = false) noexcept;

}  // namespace vesko::resources
