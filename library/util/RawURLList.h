// The raw URL list: a fixed-size record of up to 32767 bytes of
// zero-terminated strings and their count. The count, not an empty string,
// says where the strings end; the last byte of urlList is never written. A
// new list is all zero. urlCount is big-endian like every record the library
// keeps.
#pragma once

#include <cstddef>

#include "platform/MacTypes.h"

constexpr Size kRawURLListRoom = 32768;    // bytes of urlList
constexpr Size kRawURLListUsable = 32767;  // bytes that strings may use

struct RawURLListStruct {
    BE<SInt32> urlCount;            // strings in urlList
    char urlList[kRawURLListRoom];  // the strings, back to back from the first byte
};
static_assert(sizeof(RawURLListStruct) == 4 + 32768);
static_assert(offsetof(RawURLListStruct, urlCount) == 0 && offsetof(RawURLListStruct, urlList) == 4);

using RawURLListPtr = RawURLListStruct*;

extern "C" {

// Appends `url` with its zero byte after the first urlCount strings and adds
// 1 to urlCount, when that leaves at most 32767 bytes used. Nothing for null
// arguments, an empty url, a url without room (dropped without a report),
// and a damaged list: a negative urlCount, or fewer than urlCount strings
// inside the usable bytes.
VESKO_API void AddURLToRawURLList(const char* url, RawURLListPtr p) noexcept;

}  // extern "C"
