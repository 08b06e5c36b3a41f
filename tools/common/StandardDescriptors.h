// The three standard descriptors of a command-line tool, made safe at start.
//
// A tool started with descriptor 0, 1 or 2 closed would hand that number to
// the next file it opens, and then write its output or diagnostics into
// that file. Each closed one is opened here: standard input on /dev/null,
// standard output and error on /dev/full, so that what the tool writes
// there fails, as writing to a closed descriptor does, and the tool reports
// the lost output in its exit status instead of writing it anywhere else.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vesko::tools {

// False when a closed descriptor could not be opened again (the tool should
// then stop at once).
inline bool OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = ::open(fd == 0 ? "/dev/null" : "/dev/full", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return false;
        if (opened != fd) {
            // The lowest free number is `fd`, as the lower ones are open
            // by now; this is only for safety.
            const int moved = ::dup2(opened, fd);
            ::close(opened);
            if (moved < 0) return false;
        }
    }
    return true;
}

}  // namespace vesko::tools
