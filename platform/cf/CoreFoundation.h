// CoreFoundation stand-in: reference-counted objects (strings, dictionaries,
// arrays, booleans, UUIDs), the plug-in instance registry and the metadata
// attribute keys that an importer fills.
//
// Every object starts with one reference, held by whoever made it (the
// Create rule); CFRelease frees it when the last reference goes. Constant
// objects (kCFBooleanTrue/False, CFSTR texts, constant UUIDs, attribute keys)
// live for the whole process: retaining and releasing them does nothing.
//
// Strings hold Unicode (as UTF-16 code units, which is what CFStringGetLength
// counts) and convert to and from Mac Roman and UTF-8. Text that is not valid
// in the encoding it is said to be in makes no string (null).
//
// Differences from the host where its behaviour would crash: a null object
// passed to CFRelease, CFGetRetainCount or a Get call is ignored and gives
// 0 or null; CFEqual of a null object is true only when both are null.
//
// One thread at a time, like the rest of the system.
//
// The test aid (the number of live objects) is in CFTestAids.h.
#pragma once

#include "platform/MacTypes.h"

extern "C" {

// The host was a 32-bit machine: its CFIndex and CFTypeID are 32 bits wide.
using CFIndex = SInt32;
using CFTypeID = UInt32;
using CFHashCode = UInt32;
using CFOptionFlags = UInt32;
using CFStringEncoding = UInt32;

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

using CFTypeRef = const void*;
struct __CFAllocator;
using CFAllocatorRef = const __CFAllocator*;
struct __CFString;
using CFStringRef = const __CFString*;
using CFMutableStringRef = __CFString*;
struct __CFDictionary;
using CFDictionaryRef = const __CFDictionary*;
using CFMutableDictionaryRef = __CFDictionary*;
struct __CFArray;
using CFArrayRef = const __CFArray*;
using CFMutableArrayRef = __CFArray*;
struct __CFBoolean;
using CFBooleanRef = const __CFBoolean*;
struct __CFUUID;
using CFUUIDRef = const __CFUUID*;

// Allocators are accepted everywhere and not used; every object comes from
// the general heap. The default allocator is null.
VESKO_API extern const CFAllocatorRef kCFAllocatorDefault;

enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

// ---- Any object ----------------------------------------------------------

// Adds a reference and gives `cf` (null gives null).
VESKO_API CFTypeRef CFRetain(CFTypeRef cf) noexcept;
// Drops a reference; the object is freed with the last one.
VESKO_API void CFRelease(CFTypeRef cf) noexcept;
// The number of references (a large constant for constant objects, 0 for null).
VESKO_API CFIndex CFGetRetainCount(CFTypeRef cf) noexcept;
// True for the same object, or two objects of one type with equal contents
// (strings: the same Unicode text; UUIDs: the same 16 bytes; dictionaries
// and arrays: equal entries).
VESKO_API Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) noexcept;
// Equal objects have equal hashes.
VESKO_API CFHashCode CFHash(CFTypeRef cf) noexcept;
// The object's type, to compare with the types below; 0 for null.
VESKO_API CFTypeID CFGetTypeID(CFTypeRef cf) noexcept;
VESKO_API CFTypeID CFStringGetTypeID(void) noexcept;
VESKO_API CFTypeID CFDictionaryGetTypeID(void) noexcept;
VESKO_API CFTypeID CFArrayGetTypeID(void) noexcept;
VESKO_API CFTypeID CFBooleanGetTypeID(void) noexcept;
VESKO_API CFTypeID CFUUIDGetTypeID(void) noexcept;

// ---- Strings ---------------------------------------------------------------

// A new string of the zero-terminated `cStr` in `encoding`; null when cStr is
// null, the encoding is not one of the three above or the bytes are not valid
// in it (UTF-8: malformed, overlong or surrogate sequences; ASCII: bytes of
// 128 and up). Every byte is valid Mac Roman.
VESKO_API CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                                CFStringEncoding encoding) noexcept;
// The same from a length-prefixed string (length byte, then up to 255 bytes).
VESKO_API CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr,
                                                     CFStringEncoding encoding) noexcept;
// The same from `numBytes` bytes, which may hold zero bytes.
VESKO_API CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                              CFStringEncoding encoding, Boolean isExternalRepresentation) noexcept;
// Writes the text and a terminating zero into `buffer` (room for bufferSize
// bytes, terminator included). False, with buffer[0] set to 0 when there is
// room for it, when a null argument is given, the text does not fit, or some
// character has no form in the encoding.
VESKO_API Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                     CFStringEncoding encoding) noexcept;
// A string of a file path's bytes, which need not be UTF-8: what is UTF-8
// reads as its characters, and each byte that is not stands as a lone
// surrogate (U+DC80..U+DCFF), so that no path is refused and
// CFStringGetFileSystemRepresentation gives the same bytes back.
VESKO_API CFStringRef CFStringCreateWithFileSystemRepresentation(CFAllocatorRef alloc, const char* buffer) noexcept;
// The path bytes of such a string, zero-terminated, into `buffer` (room for
// maxBufLen bytes); false when they do not fit or for a null argument.
VESKO_API Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen) noexcept;
// Length in UTF-16 code units; 0 for null.
VESKO_API CFIndex CFStringGetLength(CFStringRef theString) noexcept;
// The most bytes that `length` UTF-16 units can take in `encoding`, without
// the terminator.
VESKO_API CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) noexcept;
// A constant string of the zero-terminated ASCII or UTF-8 text; the same
// text always gives the same object. Null for text that is not valid UTF-8.
VESKO_API CFStringRef __CFStringMakeConstantString(const char* cStr) noexcept;
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

// ---- Dictionaries ----------------------------------------------------------

using CFDictionaryRetainCallBack = const void* (*)(CFAllocatorRef allocator, const void* value);
using CFDictionaryReleaseCallBack = void (*)(CFAllocatorRef allocator, const void* value);
using CFDictionaryCopyDescriptionCallBack = CFStringRef (*)(const void* value);
using CFDictionaryEqualCallBack = Boolean (*)(const void* value1, const void* value2);
using CFDictionaryHashCallBack = CFHashCode (*)(const void* value);

struct CFDictionaryKeyCallBacks {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
};
struct CFDictionaryValueCallBacks {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
};
// Keys and values that are objects: retained while held, compared with CFEqual.
VESKO_API extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
VESKO_API extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// A new mutable dictionary. `capacity` 0 means no limit; otherwise the
// dictionary holds at most that many entries and further additions are
// ignored. Null callbacks hold raw pointers, compared by address. The
// callbacks are copied.
VESKO_API CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                           const CFDictionaryKeyCallBacks* keyCallBacks,
                                                           const CFDictionaryValueCallBacks* valueCallBacks) noexcept;
// A new dictionary of `numValues` pairs (a later duplicate key replaces an
// earlier one's value).
VESKO_API CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values,
                                             CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                             const CFDictionaryValueCallBacks* valueCallBacks) noexcept;
// Adds the pair only when the key is not there yet: an existing value stays.
VESKO_API void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) noexcept;
// Adds the pair, replacing the value of an existing key.
VESKO_API void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) noexcept;
VESKO_API void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) noexcept;
// The value held for `key` (not retained for the caller), or null.
VESKO_API const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) noexcept;
VESKO_API Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) noexcept;
// True when some entry's value equals `value` (by the value callbacks).
VESKO_API Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) noexcept;
VESKO_API CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) noexcept;
// Fills `keys` and `values` (either may be null; room for GetCount entries)
// in the order in which the keys were first added.
VESKO_API void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) noexcept;

// ---- Arrays ----------------------------------------------------------------

using CFArrayRetainCallBack = const void* (*)(CFAllocatorRef allocator, const void* value);
using CFArrayReleaseCallBack = void (*)(CFAllocatorRef allocator, const void* value);
using CFArrayCopyDescriptionCallBack = CFStringRef (*)(const void* value);
using CFArrayEqualCallBack = Boolean (*)(const void* value1, const void* value2);
struct CFArrayCallBacks {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
};
VESKO_API extern const CFArrayCallBacks kCFTypeArrayCallBacks;

// `capacity` 0 means no limit; otherwise appends beyond it are ignored.
VESKO_API CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFArrayCallBacks* callBacks) noexcept;
VESKO_API CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                                   const CFArrayCallBacks* callBacks) noexcept;
// A new mutable array holding the entries of `theArray` (null gives null).
VESKO_API CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                     CFArrayRef theArray) noexcept;
VESKO_API void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) noexcept;
VESKO_API CFIndex CFArrayGetCount(CFArrayRef theArray) noexcept;
// The entry at `idx`, or null when `idx` is outside 0 to count - 1.
VESKO_API const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) noexcept;

// ---- Booleans --------------------------------------------------------------

VESKO_API extern const CFBooleanRef kCFBooleanTrue;
VESKO_API extern const CFBooleanRef kCFBooleanFalse;
VESKO_API Boolean CFBooleanGetValue(CFBooleanRef boolean) noexcept;

// ---- UUIDs -----------------------------------------------------------------

struct CFUUIDBytes {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
static_assert(sizeof(CFUUIDBytes) == 16);

// A new UUID from text of the form 8B08C4BF-415B-11D8-B3F9-0003936726FC
// (hex digits of either case); null for anything else.
VESKO_API CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr) noexcept;
VESKO_API CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes) noexcept;
// A constant UUID of these bytes: the same bytes always give the same object.
VESKO_API CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                                   UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                                   UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12,
                                                   UInt8 byte13, UInt8 byte14, UInt8 byte15) noexcept;
// The 16 bytes (all zero for null).
VESKO_API CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) noexcept;
// A new string of the UUID in upper-case canonical form; null for null.
VESKO_API CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid) noexcept;

// ---- Plug-in registry ------------------------------------------------------

// A plug-in's instance of the factory `factoryID` came into being or went
// away. The registry counts instances per factory UUID (by value); a count
// never goes below 0.
VESKO_API void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID) noexcept;
VESKO_API void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID) noexcept;
// The registry's count for `factoryID` (the host asks it before it unloads
// a plug-in).
VESKO_API CFIndex VeskoCFPlugInInstanceCount(CFUUIDRef factoryID) noexcept;

// ---- Metadata attribute keys ----------------------------------------------

// The document's file name, its display name and its text content.
VESKO_API extern const CFStringRef kMDItemFSName;
VESKO_API extern const CFStringRef kMDItemDisplayName;
VESKO_API extern const CFStringRef kMDItemTextContent;

}  // extern "C"

#include <memory>
#include <string>
#include <type_traits>

namespace vesko::cf {

// Releases a CF object (null is let be).
struct Releaser {
    void operator()(const void* object) const {
        if (object != nullptr) CFRelease(object);
    }
};
// One owned reference to a CF object, released when it goes:
// Owned<CFStringRef> s(CFStringCreateWithCString(...)).
template <typename Ref>
using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

// Instances of `factoryID` that exist now.
inline CFIndex PlugInInstanceCount(CFUUIDRef factoryID) { return VeskoCFPlugInInstanceCount(factoryID); }

// The string's text as UTF-8 (empty for null).
VESKO_API std::string ToUtf8(CFStringRef s);

}  // namespace vesko::cf
