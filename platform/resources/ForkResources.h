// Reading one resource from a file's resource fork through the File
// Manager (FSpOpenRF, GetEOF, FSRead, FSClose), so the fork's own faults and
// counters apply.
#pragma once

#include <vector>

#include "platform/MacTypes.h"
#include "platform/files/Files.h"

namespace vesko::resources {

// The bytes of resource (type, id) in the resource fork of `file`: noErr;
// the File Manager's code when the fork cannot be opened or read (the fork
// is always closed again); resNotFound when the fork lacks the resource
// (an empty fork too); mapReadErr when the fork is damaged or larger than a
// resource fork can be (16 MiB of data).
VESKO_API OSErr ReadResourceFromFork(const FSSpec* file, ResType type, SInt16 id, std::vector<UInt8>* out);

}  // namespace vesko::resources
