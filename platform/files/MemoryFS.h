// An in-memory file system behind the host-I/O seam (HostIO.h): the second
// implementation of its table, for the fuzz targets that hand their input to
// the file layer as a file (no disk I/O per input) and for tests.
//
// One device, a tree of folders and regular files (no links) under "/",
// which is also the current folder. Open descriptors keep their file's bytes
// after the file is removed or replaced, as on the host. Every call has the
// contract of the POSIX call it stands for, with the host's errno values
// (ENOENT, EEXIST, ENOTDIR, EISDIR, ENOTEMPTY, EBADF, EINVAL). Permission
// bits are kept but not enforced. One thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files/HostIO.h"

namespace vesko::files::memfs {

// The table to give host::UseSyscalls.
VESKO_API const host::Syscalls& Table();

// Removes everything but "/" and closes every descriptor.
VESKO_API void Clear();
// Makes a folder and the folders above it; false when a file is in the way.
VESKO_API bool MakeFolders(const std::string& path);
// Creates or replaces the file at `path` with these bytes; its folder must
// exist.
VESKO_API bool WriteFile(const std::string& path, const void* bytes, std::size_t size);
// The bytes of the file at `path`; false when there is no such file.
VESKO_API bool ReadFile(const std::string& path, std::string* out);

}  // namespace vesko::files::memfs
