// Resource Manager, files opened for reading and writing their resource
// forks (the fork in the file's AppleDouble sidecar, in the classic layout
// that Resources.h reads).
//
// An open resource file is read whole into memory when it is opened: its
// map (types, IDs, names, attributes) and each resource's bytes. The most
// recently opened file is the current one: AddResource adds to it and
// GetResource searches the open files from it back to the first opened.
// A resource's handle belongs to the Resource Manager until RemoveResource
// hands it back to the caller; ReleaseResource frees it (the resource stays
// in the file), CloseResFile frees every one still held.
//
// Written forks (UpdateResFile, and CloseResFile of a changed file) hold:
// the 16-byte header and 240 reserved zero bytes, then the data area from
// offset 256 (each resource's 4-byte length and bytes, in map order), then
// the map: a copy of the header, 4 bytes of next-map handle and 2 of file
// reference (zero), 2 of file attributes, the type list offset (28) and the
// name list offset; the type list (count - 1, then per type the type,
// count - 1 and the offset of its reference list from the type list's
// start), the reference lists (ID, name offset from the name list's start
// or -1, attributes byte and 24-bit data offset, 4 zero bytes), and the
// name list of length-prefixed names. Every integer is big-endian. The fork
// is replaced in one step (ForkReplace.h): a failure leaves the old fork.
//
// A fork read from disk is untrusted: one whose map does not hold together
// does not open (mapReadErr).
//
// ResError (Resources.h) gives the result of the latest call: noErr,
// resNotFound (-192), resFNotFound (-193: no such open file), addResFailed
// (-194), rmvResFailed (-196), mapReadErr (-199), eofErr (-39) for an empty
// fork, memory and file codes as the layers below give them.
#pragma once

#include "platform/MacTypes.h"
#include "platform/files/Files.h"

enum : OSErr {
    resFNotFound = -193,
    addResFailed = -194,
    rmvResFailed = -196,
    resAttrErr = -198,
};
enum : UInt8 {
    resChanged = 0x02,
};

extern "C" {

// Makes the file (when missing, with this creator and type) and gives it an
// empty resource map. dupFNErr when the file already has a resource map.
VESKO_API void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag) noexcept;
// Opens the file's resource fork (fsRdPerm reads only; others read and
// write) and makes it the current resource file. Gives its reference number
// or -1.
VESKO_API SInt16 FSpOpenResFile(const FSSpec* spec, SInt8 permission) noexcept;
// The resource's handle (loaded on first use), or null (resNotFound).
VESKO_API Handle GetResource(ResType theType, SInt16 theID) noexcept;
VESKO_API Handle Get1Resource(ResType theType, SInt16 theID) noexcept;
// Takes the resource out of the current file's map; its handle becomes the
// caller's. rmvResFailed for a handle that is no resource of the current
// file, or a file opened for reading only.
VESKO_API void RemoveResource(Handle theResource) noexcept;
// Makes `theData` resource (theType, theID) named `name` (null or empty: no
// name) of the current file. addResFailed for a null handle, a handle that
// is a resource already, or a file opened for reading only.
VESKO_API void AddResource(Handle theData, ResType theType, SInt16 theID, ConstStr255Param name) noexcept;
// Takes the handle's bytes as the resource's data when it is changed.
VESKO_API void WriteResource(Handle theResource) noexcept;
// Marks a resource changed, so that its handle's bytes are written.
VESKO_API void ChangedResource(Handle theResource) noexcept;
// Frees the resource's handle; the resource stays in the file.
VESKO_API void ReleaseResource(Handle theResource) noexcept;
// Writes a changed file's fork.
VESKO_API void UpdateResFile(SInt16 refNum) noexcept;
// UpdateResFile, then closes the file and frees its resources' handles.
VESKO_API void CloseResFile(SInt16 refNum) noexcept;
// The current resource file, and a change of it.
VESKO_API SInt16 CurResFile(void) noexcept;
VESKO_API void UseResFile(SInt16 refNum) noexcept;

}  // extern "C"

namespace vesko::resources {

// Sets the result that ResError gives.
VESKO_API void SetResError(OSErr e);

}  // namespace vesko::resources
