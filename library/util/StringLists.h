// String lists: zero-terminated strings packed back to back in one buffer,
// in the order in which they were added. The list ends at the first empty
// string (a zero byte where a string would start) or at the end of the
// buffer, whichever comes first. Strings are compared byte by byte.
//
// A list may come from outside the process: the operations that are given
// the buffer's length (or a handle, whose size is the length) never read a
// byte past it. A string is a string of the list only when its zero byte
// lies inside the buffer; trailing bytes without one end the list, in
// counting, searching and fetching alike, and an append writes over them.
#pragma once

#include "platform/MacTypes.h"

extern "C" {

// The address of the string i places after `s`: `s` moved past i zero bytes;
// `s` itself when i <= 0 or s is null. Given no length, it trusts the caller
// that the list holds i more strings.
VESKO_API char* AdvanceToStringNumber(char* s, SInt32 i) noexcept;
// Number of strings in the `length` bytes from `s`; 0 for null or a length
// of 0 or less.
VESKO_API SInt32 StringListCount(const char* s, SInt32 length) noexcept;
// Position (from 0) of the first string equal to `s`, or -1 (also for null).
VESKO_API SInt32 SearchStringList(const char* l, SInt32 length, const char* s) noexcept;
// SearchStringList over the handle's bytes; -1 when either argument is null.
VESKO_API SInt32 SearchStringListHandle(Handle stringListH, const char* s) noexcept;
// Appends `s` after the list's last string, growing the handle as needed;
// every byte after the new closing zero is zero. 1 when appended (an empty
// `s` too, which changes no count), 0 for null arguments or short memory,
// the list then unchanged.
VESKO_API SInt32 AddStringToListHandle(Handle stringListH, const char* s) noexcept;
// A new handle holding `s` as its only string (4 zero bytes, an empty list,
// when `s` is null or cannot be appended); null when memory is short.
VESKO_API Handle NewStringListHandle(const char* s) noexcept;
// Copies the string at position i modulo the number of strings, with its zero
// byte, into `s` and gives `s`. Null, with `s` unchanged, for null arguments
// and for a list without strings.
VESKO_API char* GetIndexedStringOnListHandle(Handle stringListH, UInt32 i, char* s) noexcept;

}  // extern "C"
