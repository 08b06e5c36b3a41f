// Renaming a file in its folder, with its AppleDouble sidecar.
#pragma once

#include "platform/files/Files.h"

extern "C" {

// Gives the file (or folder) `spec` the name `newName` (a length-prefixed
// Mac Roman name, no ':') in the same folder. dupFNErr when an item of that
// name exists (it is left alone), fnfErr for a missing item, bdNamErr for a
// name that cannot be a file name. The sidecar follows the file; a stale
// sidecar of the new name without its file is replaced.
VESKO_API OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName) noexcept;

}  // extern "C"
