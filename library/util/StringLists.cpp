// String lists and the raw URL list. See StringLists.h and RawURLList.h.
#include "library/util/StringLists.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "library/util/RawURLList.h"
#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

namespace {

// Offset just past the zero byte of the string at `offset` of a buffer of
// `length` bytes; -1 when no zero byte follows inside the buffer.
int64_t PastZeroByte(const char* list, int64_t length, int64_t offset) {
    if (offset >= length) return -1;
    const void* zero = std::memchr(list + offset, 0, size_t(length - offset));
    return zero ? static_cast<const char*>(zero) - list + 1 : -1;
}

// Walks the strings of a list, calling visit(position, offset, length) for
// each while visit gives true. Gives the number of strings visited and the
// offset where the walk stopped: the list's end, where an append goes, when
// every string was visited.
struct WalkEnd {
    SInt32 count = 0;
    int64_t offset = 0;
};

template <typename Visit>
WalkEnd WalkStrings(const char* list, int64_t length, Visit&& visit) {
    WalkEnd w;
    if (list == nullptr) return w;
    while (w.offset < length && list[w.offset] != 0) {
        int64_t next = PastZeroByte(list, length, w.offset);
        if (next < 0) break;
        if (!visit(w.count, w.offset, next - 1 - w.offset)) break;
        ++w.count;
        w.offset = next;
    }
    return w;
}

WalkEnd WalkAll(const char* list, int64_t length) {
    return WalkStrings(list, length, [](SInt32, int64_t, int64_t) { return true; });
}

}  // namespace

extern "C" {

char* AdvanceToStringNumber(char* s, SInt32 i) noexcept {
    if (s == nullptr) return s;
    for (; i > 0; --i) s += std::strlen(s) + 1;
    return s;
}

SInt32 StringListCount(const char* s, SInt32 length) noexcept { return WalkAll(s, length).count; }

SInt32 SearchStringList(const char* l, SInt32 length, const char* s) noexcept {
    if (l == nullptr || s == nullptr) return -1;
    const size_t wanted = std::strlen(s);
    SInt32 found = -1;
    WalkStrings(l, length, [&](SInt32 position, int64_t offset, int64_t len) {
        if (size_t(len) == wanted && std::memcmp(l + offset, s, wanted) == 0) {
            found = position;
            return false;
        }
        return true;
    });
    return found;
}

SInt32 SearchStringListHandle(Handle stringListH, const char* s) noexcept {
    if (stringListH == nullptr || s == nullptr) return -1;
    return SearchStringList(*stringListH, GetHandleSize(stringListH), s);
}

SInt32 AddStringToListHandle(Handle stringListH, const char* s) noexcept {
    if (stringListH == nullptr || s == nullptr) return 0;
    const int64_t size = GetHandleSize(stringListH);
    const int64_t at = WalkAll(*stringListH, size).offset;
    const int64_t len = int64_t(std::strlen(s));
    const int64_t need = len + 2;  // the string, its zero byte, the closing zero
    if (at + need > std::numeric_limits<Size>::max()) return 0;
    if (size - at < need) {
        // A string taken from this very list would move with the block.
        const auto start = reinterpret_cast<uintptr_t>(*stringListH);
        const auto given = reinterpret_cast<uintptr_t>(s);
        const bool inside = given >= start && given - start < uint64_t(size);
        const int64_t from = inside ? int64_t(given - start) : 0;
        SetHandleSize(stringListH, Size(at + need));
        if (MemError() != noErr) return 0;
        MoveHHi(stringListH);
        if (inside) s = *stringListH + from;
    }
    char* list = *stringListH;
    std::memmove(list + at, s, size_t(len));
    std::memset(list + at + len, 0, size_t(GetHandleSize(stringListH) - (at + len)));
    return 1;
}

Handle NewStringListHandle(const char* s) noexcept {
    Handle h = NewZeroedHandle(4);
    if (h != nullptr && s != nullptr) AddStringToListHandle(h, s);
    return h;
}

char* GetIndexedStringOnListHandle(Handle stringListH, UInt32 i, char* s) noexcept {
    if (stringListH == nullptr || s == nullptr) return nullptr;
    const char* list = *stringListH;
    const int64_t size = GetHandleSize(stringListH);
    const SInt32 count = WalkAll(list, size).count;
    if (count <= 0) return nullptr;
    const SInt32 wanted = SInt32(i % UInt32(count));
    WalkStrings(list, size, [&](SInt32 position, int64_t offset, int64_t len) {
        if (position != wanted) return true;
        std::memmove(s, list + offset, size_t(len) + 1);
        return false;
    });
    return s;
}

void AddURLToRawURLList(const char* url, RawURLListPtr p) noexcept {
    if (url == nullptr || p == nullptr || url[0] == 0) return;
    const SInt32 count = p->urlCount.get();
    if (count < 0) return;
    int64_t at = 0;
    for (SInt32 n = 0; n < count; ++n) {
        at = PastZeroByte(p->urlList, kRawURLListUsable, at);
        if (at < 0) return;  // fewer strings than counted inside the usable bytes
    }
    const int64_t len = int64_t(std::strlen(url));
    if (at + len + 1 > kRawURLListUsable) return;
    std::memcpy(p->urlList + at, url, size_t(len) + 1);
    p->urlCount = count + 1;
}

}  // extern "C"
