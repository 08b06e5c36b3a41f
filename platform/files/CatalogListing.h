// Catalog information by index and by name (PBGetCatInfoSync), and the
// removal of an empty folder.
//
// Order of entries: the host catalog's, by Mac name under the host's
// case-insensitive comparison (RelString without case, with diacritical
// marks; names equal under it follow in byte order). Index 1, 2, 3, ... names
// the same entry from one call to the next while the folder is unchanged.
// Sidecars ("._NAME") are never entries; "." and ".." neither.
//
// Cost and freshness: each folder's sorted listing is kept (for the last few
// folders asked about). Reading it looks at every entry once, relative to the
// open folder (its stat, and its sidecar's Finder information and resource
// fork length when the listing holds one), and places change notification
// (inotify) on the folder and on every folder above it. While the listing is
// kept, each call first takes in the changes reported so far (one system
// call that does not wait, when nothing happened), and then:
//   - a change of the folder's names (an entry or a sidecar made, removed or
//     renamed), of the folder's own attributes (its access), of the way to
//     it (a folder above it renamed, replaced or removed), or reports that
//     were lost, make it read the folder again;
//   - a change of an entry's data or attributes, or of its sidecar, makes it
//     look at that entry again;
//   - entries whose changes the folder's notification need not report are
//     looked at on every call: folders (their dates change with their items),
//     symbolic links (followed), files of more than one link;
//   - a call with index 1 (the start of a pass) also checks, with one stat,
//     that the folder's path still leads to the folder listed (a file system
//     mounted over it or above it, or access to a folder above it taken
//     away, is not reported).
// So a change made before a call begins is seen by that call, and a pass
// over an unchanged folder reads nothing from it. FSMakeFSSpec of a name in a
// folder so kept answers from the listing after the same step (Files.h).
// A child process made by fork shares its parent's queue: it lets go of
// what it inherited at its first call and starts its own.
//
// Notification is relied on only on local file systems whose reports cover
// changes by every process (ext2/3/4, XFS, Btrfs, F2FS, tmpfs, ramfs), and
// only where it can be had. Elsewhere (network, user-space and overlay file
// systems, the in-memory table) the listing is read again when a pass starts
// or when the folder's stamp (identity, modification and change times, size,
// link count) differs from its reading, or the folder changed within the
// clock tick of its reading; every call looks at its own entry.
//
// Not reported on any file system, so not seen until the listing is read
// again: a change of a listed file through a second link that it got after
// the listing was read, in another folder (a hard link made elsewhere tells
// the folder nothing), and writes through a shared memory mapping (they
// change the file's date, never its length).
#pragma once

#include "platform/files/Files.h"

// Extended Finder information of a file (not used here; zeros).
struct FXInfo {
    SInt16 fdIconID;
    SInt16 fdReserved[3];
    SInt8 fdScript;
    SInt8 fdXFlags;
    SInt16 fdComment;
    SInt32 fdPutAway;
};

// Attribute bits of ioFlAttrib.
enum : SInt8 {
    kioFlAttribLockedMask = 0x01,
    kioFlAttribDirMask = 0x10,
    kioFlAttribFileOpenMask = SInt8(0x80),
};

// The catalog parameter block, in memory only (native byte order). One
// record serves files and folders; the folder names of a field are aliases
// of the file names at the same place (ioDrDirID is ioDirID, ...).
struct CInfoPBRec {
    void* qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    void* ioCompletion;   // must be null: only the synchronous call exists
    OSErr ioResult;       // out: the call's result
    StringPtr ioNamePtr;  // by name: in; by index: out (a Str255 buffer), may be null
    SInt16 ioVRefNum;     // in: the volume (0: the current directory's)
    SInt16 ioFRefNum;
    SInt8 ioFVersNum;
    SInt8 filler1;
    SInt16 ioFDirIndex;  // in: > 0 an index, 0 by name, < 0 the folder ioDirID itself
    SInt8 ioFlAttrib;    // out: kioFlAttribDirMask for a folder, locked, open
    SInt8 ioACUser;
    FInfo ioFlFndrInfo;  // out: type, creator, flags (kIsInvisible for a dot-name; folders: flags only)
    union {
        SInt32 ioDirID;  // in: the folder; out: the entry's file number or folder number
        SInt32 ioDrDirID;
        SInt32 ioFlNum;
    };
    union {
        UInt16 ioFlStBlk;
        UInt16 ioDrNmFls;  // items of a folder: not counted here (0), it would cost a folder read per entry
    };
    SInt32 ioFlLgLen;  // data fork length (2^31 - 1 at most)
    SInt32 ioFlPyLen;  // bytes the data fork takes on disk
    UInt16 ioFlRStBlk;
    SInt32 ioFlRLgLen;  // resource fork length
    SInt32 ioFlRPyLen;
    union {
        UInt32 ioFlCrDat;  // seconds since 1904, local time: the modification time (no birth time here)
        UInt32 ioDrCrDat;
    };
    union {
        UInt32 ioFlMdDat;  // modification time
        UInt32 ioDrMdDat;
    };
    union {
        UInt32 ioFlBkDat;  // backup time: 0
        UInt32 ioDrBkDat;
    };
    FXInfo ioFlXFndrInfo;
    union {
        SInt32 ioFlParID;  // the folder that holds the entry
        SInt32 ioDrParID;
    };
    SInt32 ioFlClpSiz;
};
using CInfoPBPtr = CInfoPBRec*;

extern "C" {

// Catalog information of one entry. By index (ioFDirIndex > 0): the entry
// of that place in folder (ioVRefNum, ioDirID), its name written to
// ioNamePtr when that is not null; fnfErr past the last entry. By name
// (ioFDirIndex 0 and a nonempty ioNamePtr): the entry of that name, or of
// that relative path (':' separated), in folder (ioVRefNum, ioDirID). The
// folder itself (ioFDirIndex < 0, or 0 with a null or empty name), its name
// written to ioNamePtr when that is not null. Every field the call fills is
// written afresh; ioDirID is overwritten with the entry's number (a
// folder's number names it in later calls). The result is also left in
// ioResult: noErr; paramErr for a null block or a completion routine;
// nsvErr, dirNFErr for an unknown volume or folder; fnfErr for a missing
// entry; bdNamErr for a name that cannot be a host name.
VESKO_API OSErr PBGetCatInfoSync(CInfoPBPtr paramBlock) noexcept;

}  // extern "C"

namespace vesko::files {

// Removes the folder `spec` names when, at that moment, it is a folder and
// holds nothing (the host's own check, done by the removal itself, so a file
// or a filled folder put there meanwhile stays). errFSNotAFolder for a file,
// fBsyErr for a folder with items, fnfErr when nothing is there. Counted and
// failed as Op::Delete.
VESKO_API OSErr DeleteEmptyFolder(const FSSpec* spec);

// Test aid: forget every kept listing, and stop change notification (the
// next listing starts it again).
VESKO_API void ForgetCatalogListings();
// Test aid: whether the listing kept for folder (vRefNum, dirID) is kept
// current by change notification.
VESKO_API bool CatalogListingIsWatched(SInt16 vRefNum, SInt32 dirID);
// Test aid: times a folder was read from the host for the listings since
// the process started.
VESKO_API long CatalogFolderReads();

}  // namespace vesko::files
