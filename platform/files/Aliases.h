// Alias Manager stand-in: alias records of files and folders, in the
// classic version 2 layout with tagged extras (docs/alias-records.md), and
// their resolution.
//
// Folder and file ids stored in a record are the ids that stay with an item
// on this host's file systems (the low 32 bits of its inode number), not the
// per-process directory ids of FSSpec records, so a record still finds its
// target in a later process and after the target's folder is renamed.
#pragma once

#include "platform/MacTypes.h"
#include "platform/files/Files.h"

using AliasHandle = Handle;

// Fixed part of an alias record, 150 bytes, big-endian, followed by the
// tagged extras (tag, length, bytes padded to an even length; tag -1 ends).
struct AliasRecordV2 {
    BE<OSType> userType;
    BE<UInt16> aliasSize;  // the whole record, extras included
    BE<SInt16> version;    // 2
    BE<SInt16> kind;       // 0 file, 1 folder
    UInt8 volumeName[28];  // Str27
    BE<UInt32> volumeCreated;
    BE<UInt16> volumeSignature;  // 'H+'
    BE<SInt16> volumeType;       // 0: a fixed disk
    BE<UInt32> parentDirID;
    UInt8 fileName[64];  // Str63
    BE<UInt32> fileNumber;
    BE<UInt32> fileCreated;
    BE<OSType> fileType;
    BE<OSType> fileCreator;
    BE<SInt16> nlvlFrom;  // folders from the relative file's folder up to the common one; -1 for none
    BE<SInt16> nlvlTo;    // the same from the target's folder
    BE<UInt32> volumeAttributes;
    BE<SInt16> volumeFSID;
    UInt8 reserved[10];
};
static_assert(sizeof(AliasRecordV2) == 150);
static_assert(offsetof(AliasRecordV2, volumeName) == 10 && offsetof(AliasRecordV2, volumeCreated) == 38);
static_assert(offsetof(AliasRecordV2, parentDirID) == 46 && offsetof(AliasRecordV2, fileName) == 50);
static_assert(offsetof(AliasRecordV2, fileNumber) == 114 && offsetof(AliasRecordV2, nlvlFrom) == 130);
static_assert(offsetof(AliasRecordV2, volumeAttributes) == 134 && offsetof(AliasRecordV2, reserved) == 140);

enum : SInt16 {
    kAliasTagParentName = 0,    // the parent folder's name (Mac Roman, no length byte)
    kAliasTagFolderIDs = 1,     // ids of the folders above the parent, nearest first (4 bytes each)
    kAliasTagAbsolutePath = 2,  // "Volume:folder:...:name" (Mac Roman)
    kAliasTagEnd = -1,
};
constexpr UInt16 kAliasVolumeSignature = 0x482B;  // 'H+'

extern "C" {

// A new alias record of `target` (which must exist) in a new handle, made
// relative to `fromFile` when that is given. paramErr for null `target` or
// `alias`; the File Manager's code for a missing target; memFullErr.
VESKO_API OSErr NewAlias(const FSSpec* fromFile, const FSSpec* target, AliasHandle* alias) noexcept;

// Finds the record's target: by its folder's id (searched for below the
// nearest recorded folder that is still where it was, so a renamed folder
// is found) and its name or file id; then relative to `fromFile` when the
// record was made relative; then by the absolute path. fnfErr when none
// finds it, paramErr for a record that is not well formed. `wasChanged`
// (may be null) is set false: records are not updated.
VESKO_API OSErr ResolveAlias(const FSSpec* fromFile, AliasHandle alias, FSSpec* target, Boolean* wasChanged) noexcept;

}  // extern "C"
