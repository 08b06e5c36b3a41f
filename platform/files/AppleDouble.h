// AppleDouble sidecars: the Finder information and the resource fork of a
// file kept beside it as "._NAME", in the host's own format for volumes
// without forks, so that files copied from a Mac keep them.
//
// Layout (every integer big-endian):
//
//   offset  size  field
//        0     4  magic        0x00051607
//        4     4  version      0x00020000 (0x00010000 is read as well)
//        8    16  filler       written as zeros; the host writes "Mac OS X" and
//                              spaces; kept as found when a sidecar is rewritten
//       24     2  numEntries
//       26  12*n  entries      { id (4), offset (4), length (4) } each, offset
//                              from the start of the sidecar
//
//   entry id 9  Finder Info    32 bytes: FInfo (type 4, creator 4, flags 2,
//                              location v 2 and h 2, folder 2), then 16 bytes
//                              of extended Finder information. The host makes
//                              this entry longer (3730 bytes, an extended
//                              attribute block after the 32 bytes); only the
//                              first 32 bytes are read or written here.
//   entry id 2  Resource Fork  the fork's bytes.
//
// A sidecar written here holds these two entries: Finder Info at 50 (32
// bytes), then the Resource Fork at 82, running to the end of the file.
// Before the resource fork is written, a sidecar whose resource fork is not
// the last thing in the file (or that lacks either entry) is rewritten into
// that order, keeping every other entry and the filler, so the fork can grow
// and shrink at the end of the file. The host's own sidecars already have
// that order and are written in place.
//
// Sidecars are untrusted: an entry table that runs past the file, or an entry
// whose bytes lie outside the file, is not used (the entry reads as absent);
// bytes that are not an AppleDouble header read as no sidecar at all; of
// several entries with one id only the first counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MacTypes.h"

namespace vesko::files::appledouble {

constexpr UInt32 kMagic = 0x00051607;
constexpr UInt32 kVersion2 = 0x00020000;
constexpr UInt32 kVersion1 = 0x00010000;
constexpr UInt32 kResourceForkID = 2;
constexpr UInt32 kFinderInfoID = 9;
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kFinderInfoSize = 32;
constexpr std::size_t kFInfoSize = 16;

struct Entry {
    UInt32 id;
    UInt32 offset;
    UInt32 length;
};

struct Layout {
    UInt8 filler[16] = {};
    std::vector<Entry> entries;
    UInt64 fileSize = 0;

    // Index of the entry with `id`, or -1.
    int IndexOf(UInt32 id) const;
    // True when the sidecar has a Finder Info entry of at least 32 bytes and
    // a Resource Fork entry that lies after every other entry's bytes.
    bool ResourceForkIsLast() const;
};

// Parses a sidecar's first `n` bytes (at least the header and the entry
// table) of a file of `fileSize` bytes. False when they are not an
// AppleDouble header; entries whose bytes lie outside the file are dropped.
bool Parse(const UInt8* bytes, std::size_t n, UInt64 fileSize, Layout* out);

// The bytes of a new sidecar holding `finderInfo` (32 bytes) and a resource
// fork of `rsrcLen` bytes.
std::vector<UInt8> Build(const UInt8 finderInfo[kFinderInfoSize], const UInt8* rsrc, std::size_t rsrcLen);

// The bytes of a sidecar in the order described above, from an existing
// one's image and layout (the Finder Info first, grown to 32 bytes; other
// entries as they were; the Resource Fork last).
std::vector<UInt8> Rebuild(const std::vector<UInt8>& image, const Layout& layout);

// ---- Reading and writing sidecars ----------------------------------------
//
// Every host call goes through the seam (HostIO.h). A sidecar is rewritten
// by writing the new one beside it under a name that cannot be guessed
// (created exclusively, never through a link) and renaming it over the old
// one, so a failure at any step leaves the old sidecar as it was, and a
// symbolic link planted as "._NAME" is replaced, never written through. The
// new sidecar keeps the old one's permission bits. Only while another access
// path of this process holds the sidecar open (`held`) is it written where it
// is, so that path goes on seeing it, and when the folder takes no new names
// (permErr) but the sidecar itself may be written.

// Reads the layout of the sidecar open as `fd`. ioErr-like host codes for
// read failures; eofErr when the bytes are no AppleDouble sidecar.
OSErr ReadLayout(int fd, Layout* out);
// The layout of the sidecar open as `fd` from one read of its front
// (*bytes: what that read gave, the whole file when it is small); eofErr
// for a file that is no sidecar.
OSErr ReadFront(int fd, Layout* layout, std::vector<UInt8>* bytes);
// The Finder information entry of `layout` into `out` (up to kFInfoSize
// bytes; `out` keeps its bytes when there is none), from `bytes` when it
// lies there.
OSErr CopyFinderInfo(int fd, const Layout& layout, const std::vector<UInt8>& bytes, UInt8 out[kFInfoSize]);
// Opens the sidecar at `path` for reading and writing its resource fork:
// none (or foreign bytes, or a link) gets a fresh sidecar, one in another
// order is rewritten. Gives the descriptor and the layout afterwards; on
// failure *fd is -1 and the sidecar is as it was.
OSErr OpenForResourceFork(const std::string& path, bool held, int* fd, Layout* out);
// Sets the Resource Fork entry's length field (the entry must exist).
OSErr StoreResourceForkLength(int fd, const Layout& layout, UInt32 length);

// The first 16 bytes of the Finder Info (FInfo, big-endian) of the sidecar
// at `path`; zeros when there is no sidecar or no such entry. Gives the host
// code of a failure other than a missing sidecar.
OSErr ReadFInfoOfFile(const std::string& path, UInt8 out[kFInfoSize]);
// The same, for the catalog: failures read as zeros.
void ReadFinderInfoOfFile(const std::string& path, UInt8 out[kFInfoSize]);
// Writes the first 16 bytes of the Finder Info, making the sidecar if there
// is none; every other byte of the sidecar stays.
OSErr WriteFInfoOfFile(const std::string& path, const UInt8 in[kFInfoSize], bool held);
// Creates (or replaces) the sidecar at `path` with this FInfo and an empty
// resource fork.
OSErr CreateFile(const std::string& path, const UInt8 fInfo[kFInfoSize]);
// Length of the resource fork in the sidecar at `path`; 0 when none.
UInt64 ResourceForkLengthOfFile(const std::string& path);

}  // namespace vesko::files::appledouble
