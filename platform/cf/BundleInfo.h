// The information property list of a bundle (Contents/Info.plist, XML or
// binary), read with libplist for the host services that look at bundles:
// the Process Manager (an application's signature and type) and Launch
// Services (packages and applications).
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

}  // namespace vesko::cf
