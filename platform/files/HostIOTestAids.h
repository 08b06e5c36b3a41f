// Test aids of the host-I/O seam (HostIO.h): count every host call by kind,
// fail the Nth call of a kind with a chosen errno, shorten the Nth read or
// write to a partial count, and replace the table of calls.
#pragma once

#include <cstddef>

#include "platform/files/HostIO.h"

namespace vesko::files::host {

// Kinds of host calls, one per member of Syscalls.
enum class Call {
    Open,
    Close,
    Pread,
    Pwrite,
    Ftruncate,
    Fsync,
    Fstat,
    Fchmod,
    Stat,
    Lstat,
    Access,
    Rename,
    Exchange,
    Unlink,
    Mkdir,
    Rmdir,
    Realpath,
    GetFlags,
    OpenDir,
    ReadDir,
    CloseDir,
    Readlink,
    Statvfs,
    Openat,
    Fstatat,
    FsTypeOf,
    Read,
    WatchInit,
    WatchAdd,
    WatchRemove,
    ReadySet,
    Ready,
    Count_
};

// The name of a kind ("open", "pread", ...), for messages.
VESKO_API const char* CallName(Call c);

// The Nth call of `c` from now on (1 is the next one) fails with `err`
// without running (a close still closes the descriptor, as a close that
// fails on the host does); n 0 disarms. One pending failure per kind.
VESKO_API void FailCall(Call c, long n, int err);
// The Nth Pread or Pwrite from now on moves at most `most` bytes (at least
// one); n 0 disarms.
VESKO_API void ShortenCall(Call c, long n, std::size_t most);
// Calls of a kind since the last ResetCalls.
VESKO_API long CallCount(Call c);
// Clears every counter, pending failure and shortening.
VESKO_API void ResetCalls();

// Runs every host call through `table` from now on (null: the host's own).
// Gives the table in use before. The counters and faults apply to either.
VESKO_API const Syscalls* UseSyscalls(const Syscalls* table);

}  // namespace vesko::files::host
