// Private to platform/files: what the File Manager's modules share.
//
//   - the choke point that every counted call passes (test aids);
//   - the catalog: volumes, directory ids, node ids, name mapping, and the
//     resolution of an FSSpec or FSRef to a host path;
//   - the sidecar path of a file and the listing rule that hides sidecars.
//
// Host paths here are absolute and canonical (symbolic links and "." / ".."
// resolved) for every folder; a leaf may name an item that does not exist.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/MacTypes.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/Files.h"
#include "platform/files/FilesTestAids.h"

namespace vesko::files::detail {

// ---- Test aids ----------------------------------------------------------

// Counts one call of `op` and gives the injected failure code of this call,
// or noErr when it is to run. Every counted File Manager call starts here.
OSErr Enter(Op op);
// Adds bytes moved by a read or a write to the counters.
void AddBytes(Op op, long long n);

// ---- Catalog: volumes and ids (Volumes.cpp) ------------------------------

constexpr SInt32 kRootParentID = 1;
constexpr SInt32 kRootDirID = 2;
constexpr std::size_t kMaxMacName = 63;

struct Volume {
    SInt16 vRefNum;
    std::string root;
    std::uint64_t dev;
    std::string name;  // Mac Roman bytes
};

// The parent folder of a canonical path ("/" for a top-level item).
std::string ParentOf(const std::string& path);
// True when `path` is `root` or lies under it.
bool IsWithin(const std::string& path, const std::string& root);
// The volume of a reference number, or null.
Volume* VolumeByRef(SInt16 vRefNum);
// The volume named `name` (Mac Roman), `preferred` first; null when none.
Volume* VolumeByName(SInt16 preferred, const std::string& name);
// The volume that holds the canonical folder path `dir`, made when it is
// first met.
OSErr VolumeOfDir(const std::string& dir, Volume** out);
// The same, with the folder's stat already taken (null: taken here).
OSErr VolumeOfDir(const std::string& dir, const struct stat* known, Volume** out);
// The node id of a canonical path, given out when it is first named.
UInt32 NodeIdOf(const std::string& path);
// The path a node id was given for; false for an id never given.
bool PathOfNodeId(UInt32 id, std::string* path);
// The canonical path of folder (vRefNum, dirID); vRefNum 0 with dirID 0 is
// the current directory, a nonzero vRefNum with dirID 0 its root.
OSErr FolderPath(SInt16 vRefNum, SInt32 dirID, std::string* path, SInt16* vRefOut);

// ---- Catalog: resolving (Resolve.cpp), names (Names.cpp) -------------------

// The folder that an FSSpec's item lies in, and the item's host name.
struct Location {
    std::string dir;   // canonical folder path
    std::string leaf;  // host (UTF-8) name of the item; empty for a volume root
    std::string path;  // dir + "/" + leaf, or the root's path
    SInt16 vRefNum = 0;
    SInt32 parID = 0;
    bool isVolumeRoot = false;
};

// Resolves an FSSpec (its folder must exist; the item need not). Gives
// paramErr for null, nsvErr for an unknown volume, dirNFErr for an unknown
// or vanished folder, bdNamErr for a name that cannot be a host name.
OSErr Locate(const FSSpec* spec, Location* out);

// Fills `spec` for an existing item given by its canonical host path.
OSErr SpecFromCanonicalPath(const std::string& path, FSSpec* spec);
// The same for an item whose stat is taken (lstat of a canonical folder's
// entry that is no link, or stat of a canonical path), and its folder's.
OSErr SpecFromCanonicalStat(const std::string& path, const struct stat& st, const struct stat* dirSt, FSSpec* spec);

// The canonical path of an existing item, and its stat: the folder's
// canonical form is remembered from the last call and checked with one stat,
// and the item itself is looked at with one lstat; a link or anything the
// memory does not answer goes through the full resolution.
OSErr ResolvePath(const std::string& path, std::string* canonical, struct stat* st, struct stat* dirSt, bool* dirKnown);

// The stat of `path` (a folder or an item that is no link) that the last
// ResolvePath took, when no host call has been made since and no more than
// a millisecond has passed: a resolution followed at once by an open of the
// item needs no second look at either. False when there is none, and the
// caller looks itself.
bool LookedAtJustNow(const std::string& path, struct stat* st);

// Canonical absolute path of an existing item (host error code on failure).
OSErr CanonicalPath(const std::string& path, std::string* out);

// The per-process id of a folder (2 for a volume root) and its volume.
OSErr DirIdOf(const std::string& canonicalDir, SInt16* vRefNum, SInt32* dirID);

// Joins a folder path and a leaf name.
std::string JoinPath(const std::string& dir, std::string_view leaf);

// "._NAME" beside the item.
std::string SidecarPath(const std::string& path);

// The leaf of a path (after its last '/').
std::string_view LeafOf(std::string_view path);

// Mac name (Str63 text) to host name: the process's mangled names first,
// then Mac Roman to UTF-8 with '/' shown as ':'.
OSErr HostNameFromMac(const std::string& dir, const unsigned char* mac, std::size_t len, std::string* out);
// Mac Roman bytes to a host name: UTF-8 with '/' shown as ':' (no lookup).
void MacRomanToUtf8Name(const std::string& mac, std::string* host);
// Host name to Mac name (Str63 with length byte): Mac Roman with ':' shown as
// '/'; a name that does not fit gets a mangled form, unique in its folder,
// that HostNameFromMac maps back for the life of the process.
void MacNameFromHost(const std::string& dir, const std::string& host, unsigned char out[64]);

// The canonical path of folder (vRefNum, dirID) and its volume; vRefNum 0
// with dirID 0 is the current directory, a nonzero vRefNum with dirID 0 or 2
// its root. nsvErr or dirNFErr when unknown.
OSErr FolderPathOf(SInt16 vRefNum, SInt32 dirID, std::string* path, SInt16* vRefOut);
// The per-process node id of an item by canonical path (2 is never given:
// volume roots are asked for with DirIdOf).
UInt32 NodeIdOfPath(const std::string& path);

// ---- Catalog listings (CatalogListing.cpp) ----------------------------------

// FSMakeFSSpec of a plain name (no ':') in folder (vRefNum, dirID) from the
// catalog's kept listing of that folder, when it has one that no reported
// change has made stale and the name is one of its entries' Mac names: the
// FSSpec that resolving would give, with noErr, without looking at the
// folder again. False when the listing cannot answer (resolve as usual).
bool SpecOfListedName(SInt16 vRefNum, SInt32 dirID, const unsigned char* name, std::size_t len, FSSpec* spec);

// ---- Forks --------------------------------------------------------------

// True when this process has a fork of the file (either fork) open.
bool FileHasOpenFork(std::uint64_t dev, std::uint64_t ino);
// True when this process reads or writes the file's sidecar through an open
// resource fork, so the sidecar must stay the same file.
bool SidecarIsHeld(std::uint64_t dev, std::uint64_t ino);

// Finder information as its 16 stored bytes (big-endian, the sidecar's
// entry) and back.
inline void StoreFInfo(const FInfo& in, UInt8 out[appledouble::kFInfoSize]) {
    StoreBE<UInt32>(out, in.fdType);
    StoreBE<UInt32>(out + 4, in.fdCreator);
    StoreBE<UInt16>(out + 8, in.fdFlags);
    StoreBE<SInt16>(out + 10, in.fdLocation.v);
    StoreBE<SInt16>(out + 12, in.fdLocation.h);
    StoreBE<SInt16>(out + 14, in.fdFldr);
}

inline FInfo LoadFInfo(const UInt8 in[appledouble::kFInfoSize]) {
    FInfo f{};
    f.fdType = LoadBE<UInt32>(in);
    f.fdCreator = LoadBE<UInt32>(in + 4);
    f.fdFlags = LoadBE<UInt16>(in + 8);
    f.fdLocation.v = LoadBE<SInt16>(in + 10);
    f.fdLocation.h = LoadBE<SInt16>(in + 12);
    f.fdFldr = LoadBE<SInt16>(in + 14);
    return f;
}

}  // namespace vesko::files::detail
