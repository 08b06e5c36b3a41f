/* Preloaded into a tool for its tests (LD_PRELOAD): looking at a file or
   folder whose last name is $VESKO_TEST_FAILING_STAT fails with an I/O
   error, as it does on a failing disk; every other call is the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int Fails(const char* path) {
    const char* name = getenv("VESKO_TEST_FAILING_STAT");
    if (!name || !*name || !path) return 0;
    const char* last = strrchr(path, '/');
    last = last ? last + 1 : path;
    if (strcmp(last, name) != 0) return 0;
    errno = EIO;
    return 1;
}

#define FORWARD(ret, fn, params, args, path)                    \
    ret fn params {                                             \
        static ret(*next) params;                               \
        if (Fails(path)) return -1;                             \
        if (!next) next = (ret(*) params)dlsym(RTLD_NEXT, #fn); \
        return next args;                                       \
    }

FORWARD(int, stat, (const char* p, struct stat* st), (p, st), p)
FORWARD(int, lstat, (const char* p, struct stat* st), (p, st), p)
FORWARD(int, fstatat, (int fd, const char* p, struct stat* st, int flags), (fd, p, st, flags), p)
FORWARD(int, stat64, (const char* p, struct stat64* st), (p, st), p)
FORWARD(int, lstat64, (const char* p, struct stat64* st), (p, st), p)
FORWARD(int, fstatat64, (int fd, const char* p, struct stat64* st, int flags), (fd, p, st, flags), p)
