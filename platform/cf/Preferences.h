// CFPreferences stand-in: a preference domain of the current user, on any
// host, is the property-list file DOMAIN.plist in the user's preferences
// folder (FindFolder: user domain, 'pref', under the host root).
//
// A domain is read from its file on every CopyValue (and Synchronize) while
// it holds no unsaved change, so a value written by someone else is seen;
// SetValue changes the domain as last read (read first if it never was), so
// a change made after a failed read is never written over the file. A value
// set is kept in memory until Synchronize writes the domain out; a
// Synchronize that fails drops the unsaved changes.
// Files in XML and in binary form are read (libplist). Synchronize writes
// the domain in the form its file had (binary for a new file, as the host
// does), through the File Manager, into a new file beside the old one that
// then takes its place (FSpExchangeFiles): a failure at any step leaves the
// old file whole; a file that is a symbolic link is replaced through the
// link (the new file is written beside the file it leads to, and the link
// stays). A file that is not a property list holding a dictionary
// is never replaced: its values read as absent and Synchronize fails.
//
// Values are strings, booleans, arrays and dictionaries of them; other kinds
// of value in a file (numbers, dates, data) are carried as opaque objects
// that compare equal to the same value and are written back as they were.
// Only kCFPreferencesCurrentUser with kCFPreferencesAnyHost is kept; other
// user and host names read nothing and write nothing.
#pragma once

#include <cstddef>
#include <string>

#include "platform/cf/CoreFoundation.h"

extern "C" {

using CFPropertyListRef = CFTypeRef;

VESKO_API extern const CFStringRef kCFPreferencesCurrentUser;
VESKO_API extern const CFStringRef kCFPreferencesAnyUser;
VESKO_API extern const CFStringRef kCFPreferencesCurrentHost;
VESKO_API extern const CFStringRef kCFPreferencesAnyHost;

// A new reference to the value of `key` (the caller releases it), or null.
VESKO_API CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                                   CFStringRef hostName) noexcept;
// Sets (null: removes) the value of `key`, in memory until Synchronize.
// A value that cannot be stored in a property list is ignored.
VESKO_API void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                                     CFStringRef userName, CFStringRef hostName) noexcept;
// Writes the domain's unsaved changes to its file (true with none). False
// when the folder or the file cannot be made, read or written.
VESKO_API Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                           CFStringRef hostName) noexcept;

}  // extern "C"

namespace vesko::cf {

// A new object of the property list (XML or binary) in the bytes, or null
// when libplist does not read them whole; the caller releases it. XML text
// holding a zero byte is no property list.
VESKO_API CFPropertyListRef CreatePropertyListFromBytes(const void* bytes, std::size_t length);
// The same, with the reason when there is no list in *problem: "is too
// large to read (N bytes; at most M)", "holds an entity declaration, which
// is not read" or "is not a property list"; "" otherwise.
VESKO_API CFPropertyListRef CreatePropertyListFromBytes(const void* bytes, std::size_t length, std::string* problem);
// The property list of the file at `path`, or null with the reason in
// *problem (as above, or "cannot be read: REASON"); a file too large is not
// read at all.
VESKO_API CFPropertyListRef CreatePropertyListFromFile(const char* path, std::string* problem);

// Why the domain's file could not be read or written the last time it was
// tried ("is too large to read (...)", "cannot be written: permission
// denied"); "" after a read or write that succeeded.
VESKO_API std::string PreferencesProblem(CFStringRef applicationID);

}  // namespace vesko::cf
