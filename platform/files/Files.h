// File Manager stand-in over POSIX.
//
// Volumes: one per mounted file system, with negative vRefNum (-1, -2, ... in
// the order they are met); a volume's name is its mount point's last name
// ("Root" for /). Directory ids: the volume's root is 2 (its parent, 1, holds
// only volume names), every other directory gets an id when it is first
// named, valid for the life of the process; files get node ids the same way.
// Ids follow canonical paths: a folder that is renamed is not found again.
// Names are Mac Roman Str63 texts converted to and from the UTF-8 bytes of
// Linux names (':' in a Linux name shows as '/'); a Linux name that does not
// fit 63 Mac Roman bytes (too long, or holding characters Mac Roman lacks)
// gets a unique mangled form, "prefix#HEX.ext", that maps back for the life
// of the process.
// The data fork is the file itself; Finder information (type, creator,
// flags) and the resource fork live in an AppleDouble sidecar "._NAME" beside
// the file, hidden from listings and deleted with it. A dot-file reports the
// invisible Finder flag.
//
// Every host failure passes through one errno-to-host-code table
// (HostErrorFromErrno): fnfErr -43, dupFNErr -48, permErr -54, wPrErr -44,
// dskFulErr -34, ioErr -36, bdNamErr -37, dirNFErr -120, fBsyErr -47,
// tmfoErr -42, ... The layer's own results: eofErr -39, posErr -40, opWrErr
// -49, paramErr -50, rfNumErr -51 (no such open fork), wrPermErr -61,
// notAFileErr -1302 (a folder's fork was asked for).
//
// The test aids (fail the Nth call of a kind, count calls and bytes) are in
// FilesTestAids.h; the seam to the host's system calls in HostIO.h.
#pragma once

#include <string>

#include "platform/MacTypes.h"
#include "platform/text/TextCodec.h"

// FSSpec: 70 bytes, stored and in memory alike (vRefNum at 0, parID at 2,
// name at 6: a length byte and at most 63 bytes of Mac Roman text).
// The host's code for a fork of a folder.
enum : OSErr { notAFileErr = -1302 };

struct FSSpec {
    BE<SInt16> vRefNum;
    BE<SInt32> parID;
    unsigned char name[64];
};
static_assert(sizeof(FSSpec) == 70 && offsetof(FSSpec, parID) == 2 && offsetof(FSSpec, name) == 6);
using FSSpecPtr = FSSpec*;

// Opaque reference to an existing file or folder.
struct FSRef {
    UInt8 hidden[80];
};

struct Point {
    SInt16 v;
    SInt16 h;
};

// Finder information of a file (native byte order in memory; stored
// big-endian in the sidecar).
struct FInfo {
    OSType fdType;
    OSType fdCreator;
    UInt16 fdFlags;
    Point fdLocation;
    SInt16 fdFldr;
};

enum : UInt16 {
    kIsInvisible = 0x4000,
    kIsAlias = 0x8000,
    kHasBeenInited = 0x0100,
};

// Open permissions and positioning modes.
enum : SInt8 {
    fsCurPerm = 0,
    fsRdPerm = 1,
    fsWrPerm = 2,
    fsRdWrPerm = 3,
    fsRdWrShPerm = 4,
};
enum : SInt16 {
    fsAtMark = 0,
    fsFromStart = 1,
    fsFromLEOF = 2,
    fsFromMark = 3,
};
enum : ScriptCode { smSystemScript = -1, smRoman = 0 };

// Catalog information: the fields this system asks for.
using FSCatalogInfoBitmap = UInt32;
enum : FSCatalogInfoBitmap {
    kFSCatInfoNone = 0,
    kFSCatInfoTextEncoding = 0x1,
    kFSCatInfoNodeFlags = 0x2,
    kFSCatInfoVolume = 0x4,
    kFSCatInfoParentDirID = 0x8,
    kFSCatInfoNodeID = 0x10,
    kFSCatInfoDataSizes = 0x4000,
    kFSCatInfoRsrcSizes = 0x8000,
    kFSCatInfoPermissions = 0x400,
    kFSCatInfoFinderInfo = 0x800,
};
enum : UInt16 {
    kFSNodeLockedMask = 0x1,
    kFSNodeIsDirectoryMask = 0x10,
};

struct FSPermissionInfo {
    UInt32 userID;
    UInt32 groupID;
    UInt8 reserved1;
    UInt8 userAccess;
    UInt16 mode;  // POSIX mode bits, file-type bits included
    UInt32 reserved2;
};

struct FSCatalogInfo {
    UInt16 nodeFlags;
    SInt16 volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    FSPermissionInfo permissions;
    UInt8 finderInfo[16];  // FInfo, big-endian as the Finder stores it
    UInt64 dataLogicalSize;
    UInt64 rsrcLogicalSize;
};

extern "C" {

// Fills `spec` from a volume, a directory id and a name (a length-prefixed
// Mac Roman text). Gives noErr when the item exists, fnfErr when only the
// item is missing (the FSSpec is still filled, so a caller can create it),
// dirNFErr or nsvErr when its folder or volume is unknown, bdNamErr for a
// name that cannot be a file name. vRefNum 0 and dirID 0 mean the current
// directory of the process; a nonzero vRefNum with dirID 0 its root. Names
// with ':' are paths as the host reads them: ":a:b" and "::a" are relative
// (each further ':' climbs one folder), "Volume:a:b" starts at a volume's
// root; an empty name (or a trailing ':') gives the folder itself. A plain
// name that the catalog has listed in a folder whose listing it keeps
// current (CatalogListing.h) is answered from that listing, without looking
// at the folder or the item again.
VESKO_API OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) noexcept;

// Opens the data fork (the file) or the resource fork (in the sidecar).
// fsRdWrPerm (and fsWrPerm) opens for reading and writing and gives the
// host's refusal (permErr for a read-only or immutable file, wPrErr on a
// read-only volume, ...) when writing is not allowed; fsCurPerm gives the
// widest access allowed; fsRdPerm reads only. Writes and SetEOF through a
// fork opened for reading only give wrPermErr. opWrErr is given, with the
// existing reference number, when this process already has the fork open for
// writing and write access is asked for again (fsRdWrShPerm paths may share
// among themselves). Every open fork has its own mark, starting at 0.
// Reference numbers are positive. A missing file gives fnfErr, a folder
// notAFileErr; on failure *refNum is 0 (except for opWrErr). The resource
// fork of a file without sidecar reads as empty; opening it for writing makes
// the sidecar, except with fsCurPerm, where its first write (or SetEOF) makes
// it, so a query such as a size leaves no file behind. FSClose gives rfNumErr
// for an unknown number; the fork is closed even when closing reports a
// failure (also an injected one).
VESKO_API OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum) noexcept;
VESKO_API OSErr FSpOpenRF(const FSSpec* spec, SInt8 permission, SInt16* refNum) noexcept;
VESKO_API OSErr FSClose(SInt16 refNum) noexcept;

// `count` in: bytes asked for; out: bytes done. A read that meets the end of
// the fork gives eofErr with the bytes it got. Both move the fork's mark by
// the bytes done. A negative count gives paramErr; a write that would take
// the fork past 2^31 - 1 bytes gives dskFulErr and writes nothing.
VESKO_API OSErr FSRead(SInt16 refNum, SInt32* count, void* buffPtr) noexcept;
VESKO_API OSErr FSWrite(SInt16 refNum, SInt32* count, const void* buffPtr) noexcept;
VESKO_API OSErr GetFPos(SInt16 refNum, SInt32* filePos) noexcept;
// Modes fsAtMark, fsFromStart, fsFromLEOF, fsFromMark (bits above the low
// two are ignored). A position before the start gives posErr with the mark
// unchanged; past the logical end, eofErr with the mark at the end.
VESKO_API OSErr SetFPos(SInt16 refNum, SInt16 posMode, SInt32 posOff) noexcept;
VESKO_API OSErr GetEOF(SInt16 refNum, SInt32* logEOF) noexcept;
// Sets the logical end of file; truncates or extends with zeros. A mark past
// the new end moves to it. A negative length gives posErr. A fork longer
// than 2^31 - 1 bytes reports that length from GetEOF.
VESKO_API OSErr SetEOF(SInt16 refNum, SInt32 logEOF) noexcept;
// Writes the fork's data and the file's own information through to the disk
// (fsync), also for a fork opened for reading only.
VESKO_API OSErr FSFlushFork(SInt16 forkRefNum) noexcept;
// Holds (hold true) or releases a data fork's read window: while it is held,
// reads of less than 16 KiB are served from one host read of the file's
// bytes from the position read, made again only when a read leaves it; the
// last release drops the window, so the next sequence of reads sees any
// change made to the file from outside meanwhile. Writes and SetEOF through
// this process keep every window right. rfNumErr for an unknown fork; a
// resource fork is read as before.
VESKO_API OSErr FSHoldForkWindow(SInt16 refNum, Boolean hold) noexcept;
// Writes the folder (vRefNum, dirID) through to the disk: its entries, so
// that a file created, renamed or exchanged in it stays so after a power
// cut. Not a host call: the host's volumes flush their catalog themselves.
// dirNFErr or nsvErr for an unknown folder or volume. Counted as Op::Flush.
VESKO_API OSErr FSFlushFolder(SInt16 vRefNum, SInt32 dirID) noexcept;

// Creates an empty file with its Finder information (type and creator in
// the sidecar); dupFNErr when an item of that name exists (left untouched).
// When the sidecar cannot be made the file is removed again.
VESKO_API OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag) noexcept;
// Deletes a file (with its sidecar) or an empty folder; fBsyErr for a
// folder that holds items and for a file that this process has open.
VESKO_API OSErr FSpDelete(const FSSpec* spec) noexcept;
// Creates a folder and gives its id (`createdDirID` may be null); dupFNErr
// when the name exists.
VESKO_API OSErr FSpDirCreate(const FSSpec* spec, ScriptCode scriptTag, SInt32* createdDirID) noexcept;
// Exchanges the contents of two files of one volume: data forks, resource
// forks and Finder information trade places, the names stay. The way to
// replace a document safely: write the new one beside it, then exchange.
// fnfErr for a missing file or a folder, diffVolErr across volumes, fBsyErr
// while this process has a fork of either file open.
VESKO_API OSErr FSpExchangeFiles(const FSSpec* source, const FSSpec* dest) noexcept;
// Type, creator, flags, location and folder of a file, from its sidecar; a
// file without one reads as zeros. A dot-file always reports kIsInvisible.
// A folder gives fnfErr (folders have no file information).
VESKO_API OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo) noexcept;
VESKO_API OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* fndrInfo) noexcept;

// An FSRef names an existing item for the life of the process; once that
// item is gone (or replaced) calls on the reference give fnfErr.
VESKO_API OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) noexcept;
// `path` is zero-terminated UTF-8 (relative to the current directory unless
// it starts with '/'); symbolic links are followed. `isDirectory` may be
// null. A missing item gives fnfErr.
VESKO_API OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) noexcept;
// The FSSpec of an existing item named by a host path, as FSPathMakeRef and
// FSGetCatalogInfo together give it, without making a reference: the item
// gets no node id, and a file in the folder of the last call costs two
// looks (the folder, the item).
VESKO_API OSErr FSPathMakeFSSpec(const UInt8* path, FSSpec* spec) noexcept;
// FSPathMakeFSSpec and FSpGetFInfo in one, without resolving the FSSpec
// again: *spec is the item's whenever the path resolves (its vRefNum is
// then nonzero, whatever the result; all zero otherwise), and the result is
// FSpGetFInfo's for it (fnfErr for a folder).
VESKO_API OSErr FSPathGetFInfo(const UInt8* path, FSSpec* spec, FInfo* fndrInfo) noexcept;
// The Finder information of the file at `path` as FSPathGetFInfo gives it,
// read from the sidecar beside it without resolving the path: for a caller
// that has just met a regular file there (no link, whose sidecar would be
// its target's), in its folder's listing or by looking at it. No sidecar gives zeros, as
// for FSPathGetFInfo; nothing is said of whether the file is there.
VESKO_API OSErr FSPathGetListedFInfo(const UInt8* path, FInfo* fndrInfo) noexcept;
// Writes the zero-terminated UTF-8 path. A path that does not fit in
// maxPathSize bytes (terminator included) gives bdNamErr and writes nothing
// past maxPathSize bytes.
VESKO_API OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) noexcept;
// Any of catalogInfo, outName, fsSpec, parentRef may be null. outName is
// unused here and must be null (paramErr otherwise). Catalog fields not asked
// for are zero. Node flags: kFSNodeIsDirectoryMask for a folder,
// kFSNodeLockedMask for an immutable item. Permissions: owner, group and
// the POSIX mode with its file-type bits (userAccess 0). Finder info: the
// FInfo bytes of a file's sidecar, with kIsInvisible for a dot-file. The
// parent of a volume root is 1 and its parentRef all zeros.
VESKO_API OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                                 void* outName, FSSpec* fsSpec, FSRef* parentRef) noexcept;

}  // extern "C"

namespace vesko::files {

// The one errno-to-host-code table. The errno of a failure is kept, per
// thread, for DescribeHostResult.
VESKO_API OSErr HostErrorFromErrno(int err);

// Forgets the errno of the last host failure of this thread.
VESKO_API void ForgetHostFailure();
// The system's text of `code` ("permission denied", "read-only file
// system"): that of the errno of this thread's last host failure when it
// gave this code, else a text of the code itself ("error -36").
VESKO_API std::string DescribeHostResult(OSErr code);

// The FSSpec of the file that `spec` names, symbolic links followed (the
// spec itself for a plain file), so that a file replaced by writing a new
// one beside it and exchanging the two is replaced through a link, the link
// kept. fnfErr for a link that leads nowhere.
VESKO_API OSErr ResolveLinkedFile(const FSSpec* spec, FSSpec* target);

// Mac Roman <-> UTF-8 of names: the character sets only (the ':' / '/' swap
// is the name mapping's), by the platform's one text codec (TextCodec.h,
// where the contracts stand).
inline std::size_t MacRomanToUtf8(const unsigned char* in, std::size_t len, char* out, std::size_t outSize) {
    return text::MacRomanToUtf8(in, len, out, outSize);
}
inline bool Utf8ToMacRoman(const char* in, std::size_t len, unsigned char* out, std::size_t outSize,
                           std::size_t* outLen) {
    return text::Utf8ToMacRoman(in, len, out, outSize, outLen);
}

// True for the name of an AppleDouble sidecar ("._" and more), which
// listings leave out.
VESKO_API bool IsSidecarName(const char* name, std::size_t len);

}  // namespace vesko::files
