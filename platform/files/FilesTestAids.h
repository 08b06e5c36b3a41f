// Test aids of the File Manager: fail the Nth call of a kind with a chosen
// code, and count calls and bytes per kind. The host calls under the File
// Manager have aids of their own (HostIOTestAids.h).
#pragma once

#include "platform/files/Files.h"

namespace vesko::files {

// Kinds of calls that the test aids count and fail. Open: FSpOpenDF and
// FSpOpenRF; Create: FSpCreate and FSpDirCreate; Delete: FSpDelete and
// DeleteEmptyFolder; Flush: FSFlushFork and FSFlushFolder; Catalog:
// PBGetCatInfoSync; Volume: PBHGetVInfoSync and PBXGetVolInfoSync; Exchange:
// each step of FSpExchangeFiles that moves names (the files, then their
// sidecars, and the undo of the files when the sidecars fail), so a test can
// fail one step.
enum class Op {
    Open,
    Close,
    Read,
    Write,
    GetFPos,
    SetFPos,
    GetEOF,
    SetEOF,
    Flush,
    Create,
    Delete,
    Catalog,
    Volume,
    Exchange,
    Count_
};

// Fail the Nth call of `op` from now on (1 is the next one) with `code`, and
// the `times` - 1 calls of that kind after it; n 0 disarms. The call does
// nothing and gives `code` (a read or write reports 0 bytes, an open a
// reference number 0), except that a close still closes the fork, as a
// failing close on the host does. One pending failure per kind.
VESKO_API void FailNth(Op op, long n, OSErr code, long times = 1);
// Calls of each kind since the last Reset.
VESKO_API long CallCount(Op op);
// Bytes moved by the reads (Op::Read) or writes (Op::Write) since the last
// Reset; 0 for the other kinds.
VESKO_API long long ByteCount(Op op);
// Clears every counter and every pending failure, those of the host calls
// (HostIOTestAids.h) included.
VESKO_API void Reset();

}  // namespace vesko::files
