// Replacing a file's whole resource fork in one step: the file's sidecar is
// written anew beside the old one (its Finder information and other entries
// kept, the new fork last), flushed, and renamed over it, so that a failure
// at any point leaves the old sidecar whole.
#pragma once

#include <cstddef>

#include "platform/files/Files.h"

namespace vesko::files {

// The write and the flushes (the new sidecar's, then its folder's) are
// counted, and can be failed, as Op::Write and Op::Flush; a failing folder
// flush is reported, with the new fork in place. fnfErr for a missing file, notAFileErr for a folder, fBsyErr
// while this process has a fork of the file open, permErr when the file
// may not be written; host codes otherwise.
VESKO_API OSErr ReplaceResourceFork(const FSSpec* spec, const UInt8* bytes, std::size_t length);

}  // namespace vesko::files
