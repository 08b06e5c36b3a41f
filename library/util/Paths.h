// Conversions between paths and file references.
#pragma once

#include "platform/MacTypes.h"
#include "platform/files/Files.h"

extern "C" {

// Fills `outFS` for the existing file or folder at `inPath` (zero-terminated
// UTF-8). paramErr (-50) for a null argument; otherwise the File Manager's
// result (fnfErr for a missing item, ...).
VESKO_API OSErr PathToFSSpec(const char* inPath, FSSpec* outFS) noexcept;

// Writes the zero-terminated UTF-8 path of the existing item `inFS` into
// `path`, which has room for 256 bytes. paramErr (-50) for a null argument,
// the File Manager's error when the item is unknown or its path does not fit
// in 256 bytes, bdNamErr (-37) when the path came back empty; 0 otherwise.
VESKO_API OSErr FSSpecToPath(const FSSpec* inFS, char* path) noexcept;

}  // extern "C"
