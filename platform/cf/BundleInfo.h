// The information property list of a bundle (Contents/Info.plist, XML or
// binary), read with libplist for the host services that look at bundles:
// the Process Manager (an application's signature and type) and Launch
// Services (packages and applications), and for the tools that load
// importer bundles, which read the whole dictionary.
//
// A property list is untrusted input: files over 1 MiB are not read, and a
// value that is not a string reads as absent.
#pragma once

#include <string>

#include "platform/MacTypes.h"

namespace vesko::cf {

// True when `bundle` (a folder path) holds a Contents/Info.plist file.
VESKO_API bool IsBundleFolder(const std::string& bundle);
// The string value of `key` in the bundle's Info.plist; false when the file
// or the key is missing, unreadable or not a string.
VESKO_API bool BundleInfoString(const std::string& bundle, const char* key, std::string* value);
// The four-character code of `key` (a string of exactly four bytes, as
// CFBundleSignature and CFBundlePackageType hold); 0 otherwise.
VESKO_API OSType BundleInfoCode(const std::string& bundle, const char* key);

// Why a property list file gave no dictionary.
enum class InfoPlistProblem {
    kNone,
    kMissing,         // not there, not a plain file, or not to be looked at
    kTooLarge,        // over 1 MiB
    kUnreadable,      // it would not open or read (`error` says why)
    kNotADictionary,  // not a property list whose root is a dictionary
};

// The property list in the file at `path` (a bundle's Contents/Info.plist,
// followed if a link), whose root is a dictionary: a libplist plist_t that
// the caller frees with plist_free. Null otherwise, with `problem` set and,
// for kUnreadable, `error` (an errno value).
VESKO_API void* ReadInfoPlist(const char* path, InfoPlistProblem* problem, int* error);

}  // namespace vesko::cf
