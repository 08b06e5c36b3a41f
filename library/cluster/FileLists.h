// File lists and the file-creation record: the visible entries of one
// folder with their catalog information, and a file described by its fork
// lengths, creator, type and name.
#pragma once

#include "library/resources/ResourceWrite.h"  // kVeskoCreator, this product's creator code
#include "platform/MacTypes.h"
#include "platform/files/CatalogListing.h"
#include "platform/files/Files.h"

// One entry of a file list (in memory only).
struct FileInfoItem {
    SInt32 flags;   // 0 in every entry made here
    FSSpec fs;      // the entry's file reference
    CInfoPBRec fi;  // the catalog information as the catalog call gave it,
                    // except ioNamePtr, which is null (the name is in fs)
};

// The list: `count` entries in use, then as many entries as the handle has
// room for; the entries past `count` are zero.
struct FileListStruct {
    SInt32 count;
    FileInfoItem fi[1];
};
using FileListPtr = FileListStruct*;
using FileListHandle = FileListStruct**;

// Bytes of a list handle with room for n entries.
constexpr Size FileListHandleSize(SInt32 n) {
    return Size(offsetof(FileListStruct, fi) + std::size_t(n) * sizeof(FileInfoItem));
}

// What is needed to create a file with its forks: 272 bytes, big-endian,
// creator before type (the reverse of the Finder information's order).
struct CreateFileNForksStruct {
    BE<SInt32> dataForkLength;
    BE<SInt32> resourceForkLength;
    BE<OSType> creatorID;
    BE<OSType> fileType;
    unsigned char name[256];  // Str255: length byte, the name, zeros after it
};
static_assert(sizeof(CreateFileNForksStruct) == 272);
static_assert(offsetof(CreateFileNForksStruct, dataForkLength) == 0);
static_assert(offsetof(CreateFileNForksStruct, resourceForkLength) == 4);
static_assert(offsetof(CreateFileNForksStruct, creatorID) == 8);
static_assert(offsetof(CreateFileNForksStruct, fileType) == 12);
static_assert(offsetof(CreateFileNForksStruct, name) == 16);
using CreateFileNForksPtr = CreateFileNForksStruct*;

extern "C" {

// A new list of folder (vRef, parID): its folders and files that are not
// invisible, files of creator 'VSKO' left out, in the catalog's order. Two
// passes over the catalog: the first counts every entry (n), the handle
// gets room for n + 2 entries, the second takes entries while there is
// room, so entries added between the passes beyond that room are dropped. A
// folder that cannot be listed, or a pass that fails midway, gives what was
// gathered (count 0 at least), never unset entries. Null only when memory
// is short. The handle is moved high and left unlocked. The catalog's index
// is 16 bits wide, so a pass ends at entry 32767.
VESKO_API FileListHandle NewFileListHandle(SInt16 vRef, SInt32 parID) noexcept;
// Disposes of the list (null: nothing); always gives null.
VESKO_API FileListHandle DisposeFileListHandle(FileListHandle in) noexcept;

// The data fork's length into *dataSizeP, then the resource fork's into
// *rsrcSizeP (either pointer may be null). Each length is first set to 0;
// the fork is opened with fsCurPerm, its end of file read, and it is closed
// again when it was opened here; a fork this process already has open for
// writing (opWrErr) is measured through that access path and left open.
// The result is the status of the last File Manager call made: the close,
// the GetEOF of a fork already open, or the failing open (notAFileErr for a
// folder, fnfErr for a missing file). paramErr for a null `in`. With both
// pointers null nothing is opened and the result is noErr.
VESKO_API SInt32 GetFileForkSizes(const FSSpec* in, SInt32* dataSizeP, SInt32* rsrcSizeP) noexcept;

// Zero-fills *out and sets it from the file: type and creator from its
// Finder information (both 0 when that cannot be read, a folder's for
// instance), the FSSpec's name, and the fork lengths. paramErr for a null
// argument (nothing written), else GetFileForkSizes' result.
VESKO_API OSErr FillCreateFileStructFromFSSpec(CreateFileNForksStruct* out, const FSSpec* in) noexcept;

}  // extern "C"
