// Memory Manager stand-in over malloc. See Memory.h for the contract.
#include "platform/memory/MemoryTestAids.h"

#include <cstdlib>
#include <unordered_map>

#include "platform/Boundary.h"

namespace {

// The master pointer is the first member, so a Handle (the address of the
// master pointer) is also the address of its block record.
struct Block {
    char* ptr;
    // The logical size. Relocate reads it as the old size, so callers change it only after the
    // move has succeeded.
    Size size;
    bool locked;
    UInt32 ref;
    UInt32 owner;
};
static_assert(std::is_standard_layout_v<Block> && offsetof(Block, ptr) == 0);

OSErr gMemErr = noErr;
long gCount = 0;
// The value of gCount at which a call fails, not a number of calls still to go; 0 means no failure
// is due.
long gFailAt = 0;
bool gFailPersistent = false;
bool gMoveOnResize = false;
UInt32 gNextSerial = 0;

// The map is allocated once and never destroyed, so handles can still be made and disposed while
// static destructors run at exit.
std::unordered_map<UInt32, Block*>& Refs() {
    static auto* refs = new std::unordered_map<UInt32, Block*>();
    return *refs;
}

// Holds only for a handle that came from NewHandle and is not yet disposed, as nothing is looked
// up here. RefToHandle is the way in for a value that may name no handle.
Block* BlockOf(Handle h) { return reinterpret_cast<Block*>(h); }

// Counts an allocation or growth and tells whether the test aid fails it.
bool InjectFailure() {
    ++gCount;
    if (gFailAt <= 0) return false;
    if (gCount == gFailAt) {
        // A single failure disarms itself; a persistent one moves its mark to the next count, so
        // each later call meets it in turn.
        if (!gFailPersistent)
            gFailAt = 0;
        else
            gFailAt = gCount + 1;
        return true;
    }
    return false;
}

char* Allocate(Size size) {
    void* p = std::malloc(size_t(size));
    // malloc(0) may return null. Asking for one byte instead lets callers take null to mean that
    // memory is short, and gives an empty handle a real address.
    if (p == nullptr && size == 0) p = std::malloc(1);
    return static_cast<char*>(p);
}

// References are serial numbers spread over 32 bits by an odd multiplier (a
// bijection), so small forged values rarely name a live handle.
UInt32 NewRef() {
    for (;;) {
        // Zero is skipped because it stands for no handle. The lookup matters once the serial
        // wraps past 2^32 and could meet a reference still in use.
        UInt32 r = ++gNextSerial * 0x9E3779B1u;
        if (r != 0 && Refs().find(r) == Refs().end()) return r;
    }
}

bool Relocate(Block* b, Size newSize) {
    char* p = Allocate(newSize);
    if (p == nullptr) return false;
    // Copies the smaller of the two sizes, so neither block is overrun. The old block is freed
    // only after the copy, and a failed allocation leaves it in place.
    std::memcpy(p, b->ptr, size_t(newSize < b->size ? newSize : b->size));
    std::free(b->ptr);
    b->ptr = p;
    return true;
}

}  // namespace

extern "C" {

Handle NewHandle(Size size) noexcept try {
    if (size < 0) {
        gMemErr = memSCErr;
        return nullptr;
    }
    if (InjectFailure()) {
        gMemErr = memFullErr;
        return nullptr;
    }
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block)));
    // The two allocations share one failure path: p is null if either failed, and freeing a null b
    // does nothing.
    char* p = b ? Allocate(size) : nullptr;
    if (p == nullptr) {
        std::free(b);
        gMemErr = memFullErr;
        return nullptr;
    }
    *b = Block{p, size, false, NewRef(), 0};
    try {
        Refs().emplace(b->ref, b);
    } catch (...) {  // no room to register the handle
        std::free(p);
        std::free(b);
        gMemErr = memFullErr;
        return nullptr;
    }
    gMemErr = noErr;
    return &b->ptr;
}
VESKO_FAILS_WITH(nullptr)

void DisposeHandle(Handle h) noexcept try {
    if (h == nullptr) {
        gMemErr = nilHandleErr;
        return;
    }
    Block* b = BlockOf(h);
    // The reference is read from the record, so it must leave the table before the record is
    // freed; from then on RefToHandle gives null for it.
    Refs().erase(b->ref);
    std::free(b->ptr);
    std::free(b);
    gMemErr = noErr;
}
VESKO_FAILS_WITH()

Size GetHandleSize(Handle h) noexcept try {
    if (h == nullptr) {
        gMemErr = nilHandleErr;
        return 0;
    }
    gMemErr = noErr;
    return BlockOf(h)->size;
}
VESKO_FAILS_WITH(0)

void SetHandleSize(Handle h, Size newSize) noexcept try {
    if (h == nullptr) {
        gMemErr = nilHandleErr;
        return;
    }
    if (newSize < 0) {
        gMemErr = memSCErr;
        return;
    }
    Block* b = BlockOf(h);
    // An equal size also takes this branch. It does not pass through InjectFailure, so shrinking
    // is neither counted nor made to fail by FailAt.
    if (newSize <= b->size) {
        // Shrinking keeps the block in place unless the moving mode asks.
        if (gMoveOnResize && !b->locked && !Relocate(b, newSize)) {
            gMemErr = memFullErr;
            return;
        }
        b->size = newSize;
        gMemErr = noErr;
        return;
    }
    // InjectFailure comes first so that growing a locked block is counted too.
    if (InjectFailure() || b->locked) {
        gMemErr = memFullErr;
        return;
    }
    if (gMoveOnResize) {
        if (!Relocate(b, newSize)) {
            gMemErr = memFullErr;
            return;
        }
    } else {
        // newSize is at least 1 here, because it exceeds a size that is never negative. On null
        // the old block is still valid, so b->ptr is replaced only after the check.
        void* p = std::realloc(b->ptr, size_t(newSize));
        if (p == nullptr) {
            gMemErr = memFullErr;
            return;
        }
        b->ptr = static_cast<char*>(p);
    }
    b->size = newSize;
    gMemErr = noErr;
}
VESKO_FAILS_WITH()

void HLock(Handle h) noexcept try {
    if (h == nullptr) {
        gMemErr = nilHandleErr;
        return;
    }
    BlockOf(h)->locked = true;
    gMemErr = noErr;
}
VESKO_FAILS_WITH()

void HUnlock(Handle h) noexcept try {
    if (h == nullptr) {
        gMemErr = nilHandleErr;
        return;
    }
    BlockOf(h)->locked = false;
    gMemErr = noErr;
}
VESKO_FAILS_WITH()

void MoveHHi(Handle h) noexcept try {
    if (h == nullptr) {
        gMemErr = nilHandleErr;
        return;
    }
    Block* b = BlockOf(h);
    // The result is dropped on purpose of the hint: if no memory is found the block stays where it
    // is and the call still reports noErr.
    if (gMoveOnResize && !b->locked) Relocate(b, b->size);
    gMemErr = noErr;
}
VESKO_FAILS_WITH()

OSErr MemError(void) noexcept try { return gMemErr; }
VESKO_FAILS_WITH(memFullErr)

void BlockMove(const void* srcPtr, void* destPtr, Size byteCount) noexcept try {
    if (byteCount > 0) std::memmove(destPtr, srcPtr, size_t(byteCount));
}
VESKO_FAILS_WITH()

UInt32 HandleToRef(Handle h) noexcept try { return h ? BlockOf(h)->ref : 0; }
VESKO_FAILS_WITH(0)

Handle RefToHandle(UInt32 ref) noexcept try {
    if (ref == 0) return nullptr;
    auto it = Refs().find(ref);
    return it == Refs().end() ? nullptr : &it->second->ptr;
}
VESKO_FAILS_WITH(nullptr)

void SetHandleOwner(Handle h, UInt32 owner) noexcept try {
    if (h) BlockOf(h)->owner = owner;
}
VESKO_FAILS_WITH()

UInt32 GetHandleOwner(Handle h) noexcept try { return h ? BlockOf(h)->owner : 0; }
VESKO_FAILS_WITH(0)

Boolean HandleIsLocked(Handle h) noexcept try { return h && BlockOf(h)->locked ? 1 : 0; }
VESKO_FAILS_WITH(false)

}  // extern "C"

namespace vesko::mem {

void FailAt(long n, bool persistent) {
    // Turns a relative count into an absolute one: with gCount at 5, FailAt(2) sets the mark to 7,
    // so the next call passes and the one after it fails.
    gFailAt = n > 0 ? gCount + n : 0;
    gFailPersistent = persistent;
}

long AllocationCount() { return gCount; }

void ResetCounters() {
    gCount = 0;
    gFailAt = 0;
    gFailPersistent = false;
}

void SetMoveOnResize(bool on) { gMoveOnResize = on; }

long LiveHandles() { return long(Refs().size()); }

}  // namespace vesko::mem
