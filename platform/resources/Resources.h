// Resource Manager, read side: classic resource forks and string lists.
//
// A resource fork image is a 16-byte header (offsets and lengths of the data
// area and of the map), the data area (each resource a 4-byte length and its
// bytes) and the map (a copy of the header, the type list with a reference
// list per type, the name list). Every integer is big-endian. A fork is
// untrusted input: every offset and length is checked against the image
// before it is used, and a fork that does not hold together answers as if
// the resource were absent.
//
// The resource chain that GetIndString searches is the library's own
// resource file, "Vesko.rsrc" (the machine-name list 'STR#' 2049 among
// others), a file whose bytes are one resource fork image. It is looked for
// once per process, in this order; the first that exists is used:
//   1. the setting VESKO_RESOURCES: that file, or Vesko.rsrc in that folder
//      (when the setting is given nothing else is tried);
//   2. beside the loaded library: <libdir>/../share/vesko/, <libdir>/, and
//      for a library inside a bundle's Contents/MacOS/, Contents/Resources/;
//   3. the installed data folder, then the build tree's data folder.
#pragma once

#include "platform/MacTypes.h"

#include <cstddef>
#include <string>

constexpr ResType kStringListResType = FourCC("STR#");

extern "C" {

// theString receives entry `index` (counted from 1) of the string list
// 'STR#' strListID, or the empty string when the list or the entry is
// absent or damaged (ResError then gives resNotFound or mapReadErr).
VESKO_API void GetIndString(Str255 theString, SInt16 strListID, SInt16 index) noexcept;
// Result of the latest Resource Manager call.
VESKO_API OSErr ResError(void) noexcept;

}  // extern "C"

namespace vesko::resources {

constexpr const char* kLibraryResourceFile = "Vesko.rsrc";

// Finds resource (type, id) in a fork image of `length` bytes: its data
// starts at *offset and holds *size bytes, both within the image. False
// when the image is damaged (*damaged set) or the resource is absent.
VESKO_API bool FindResourceData(const unsigned char* fork, size_t length, ResType type, SInt16 id, size_t* offset,
                                size_t* size, bool* damaged);
// Entry `index` (from 1) of a 'STR#' body (a 16-bit count, then that many
// length-prefixed strings) into `out`; false, with `out` empty, when it is
// absent or runs past the body.
VESKO_API bool StringListEntry(const unsigned char* list, size_t length, int index, unsigned char* out);

// Where the library's resource file was found; empty when it was not.
VESKO_API std::string LibraryResourcePath();

}  // namespace vesko::resources
