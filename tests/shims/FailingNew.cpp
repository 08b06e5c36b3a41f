// Loaded before everything else into the host for its tests (LD_PRELOAD):
// in every process but the first (the importers' workers it starts), an
// allocation by operator new of $VESKO_TEST_WORKER_NEW_LIMIT bytes or more
// fails with std::bad_alloc, as it would when memory runs out.
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

pid_t gHost = 0;
std::size_t gLimit = 0;

__attribute__((constructor)) void Init() {
    gHost = getpid();
    if (const char* limit = std::getenv("VESKO_TEST_WORKER_NEW_LIMIT")) gLimit = std::strtoull(limit, nullptr, 10);
}

void* Allocate(std::size_t size) {
    if (gLimit != 0 && size >= gLimit && getpid() != gHost) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
