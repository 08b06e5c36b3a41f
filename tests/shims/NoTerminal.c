/* Preloaded into a test program, stands in for a machine that has no
   pseudo-terminals (a container without /dev/pts): opening one fails as it
   does there. */
#include <errno.h>
#include <stdlib.h>

int posix_openpt(int flags) {
    (void)flags;
    errno = ENOENT;
    return -1;
}
