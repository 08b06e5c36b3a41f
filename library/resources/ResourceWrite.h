// Resource container files: creating files, writing and removing resources.
//
// A write appends the new record just before the end record, after removing
// any record of the same type and id; a removal cuts the record out of the
// fork and moves the rest of the file down over it (EditFileSegment). Both
// keep the file header's count right and leave the slot's offset cache
// either complete or disposed of (the next lookup rebuilds it).
//
// Failures: a write that fails after the file header has been read changes
// nothing beyond its removal step. When writing the new record header, its
// payload, the new end record or the updated file header fails, the write
// puts the end record back where it stood, cuts the fork to its old length,
// restores the file header and disposes of the slot's cache, so the file
// still opens with every resource it held after the removal. A removal is
// not protected that way: once the cut has moved the tail, a failed header
// rewrite leaves a count one too high (the file no longer opens), and a cut
// that fails after moving part of a tail longer than one buffer leaves the
// tail partly moved.
//
// Results are 1 for success and 0 for failure, with the reason in
// rsrc.lastError (VeskoResourceError). Operations that refuse their
// arguments leave lastError unchanged.
#pragma once

#include "library/resources/ContainerFiles.h"
#include "platform/MacTypes.h"
#include "platform/files/Files.h"

// The cut of EditFileSegment moves the tail through one buffer of this size.
constexpr SInt32 kEditFileSegmentBufferSize = 262144;  // 256 KiB

// Creator of every container file made here.
constexpr OSType kVeskoCreator = FourCC("VSKO");
// Type given to a container file created with type 0.
constexpr OSType kVeskoDefaultFileType = FourCC("pRes");

extern "C" {

// Creates `inFS` as an empty container file (32 zero bytes) with creator
// 'VSKO' and type `inType` ('pRes' for 0). Gives 1 when the file was made
// and all 32 bytes written and closed. An existing file gives 0 (dupFNErr)
// and is left exactly as it was; a failed write or close gives 0 with its
// error and leaves the created file in place. Null
// `inFS` gives 0 with lastError unchanged.
VESKO_API SInt32 CreateVeskoResourceFile(const FSSpec* inFS, OSType inType) noexcept;

// Stores the bytes of `inH` (its whole size, possibly 0) as the resource
// (inType, inID) of the open file `inRef`, replacing one that is there. The
// handle stays the caller's and is not changed. Gives 1 when the resource
// holds the handle's bytes; the slot then has a complete offset cache and
// its eof is the end of the new end record. 0 on failure, lastError: -95
// when the old resource is still there after its removal (or the removal's
// own host error, wrPermErr for a file opened for reading only), -208 for a
// malformed file, or a host error. `inRef` outside 1 to 16, a type of 0 or
// a null handle give 0 with lastError unchanged.
VESKO_API SInt32 WriteVeskoResource(SInt32 inRef, Handle inH, ResType inType, SInt32 inID) noexcept;

// Removes the resource (inType, inID) from the open file `inRef` and
// shortens the fork by its record. Gives 1 when it was removed. A resource
// that the offset cache does not know gives 0 and leaves the file and the
// cache untouched; once the removal has begun reading it disposes of the
// slot's cache whatever happens. 0 with lastError -192, -208 or a host
// error otherwise.
VESKO_API SInt32 RemoveVeskoResource(SInt32 inRef, ResType inType, SInt32 inID) noexcept;

// An id from 1 to 32767 that no resource of `inType` in the file uses (by
// the offset cache), drawn with Random; 0 after 33 draws that are all taken,
// and for `inRef` outside 1 to 16 or a type of 0.
VESKO_API SInt32 UniqueVeskoResourceID(SInt32 inRef, ResType inType) noexcept;

// Cuts the bytes from `editOut` up to, not including, `editIn` out of the
// open fork `fref`, moving the rest of the fork down in chunks of at most
// kEditFileSegmentBufferSize bytes, then shortens the fork and flushes it.
// An `editIn` past the end of the fork is lowered to it. Gives 1 when the
// whole tail moved; the results of shortening and flushing do not change
// that (lastError holds the flush's). 0 when the end of file cannot be
// read, the buffer cannot be allocated (lastError MemError's code) or a read
// or write fails (the fork keeps its length, its tail moved up to the failed
// chunk). `fref` 0 or `editOut` not less than `editIn` give 0 with lastError
// unchanged.
VESKO_API SInt32 EditFileSegment(SInt16 fref, SInt32 editOut, SInt32 editIn) noexcept;

}  // extern "C"
