// Launch Services, small: what kind of item an FSRef names.
//
// A folder is a package when it holds Contents/Info.plist (a bundle), and an
// application when that bundle's CFBundlePackageType is 'APPL'. A file is an
// application when its Finder type is 'APPL'. Type and creator: a file's
// Finder information; a bundle's CFBundlePackageType and CFBundleSignature.
#pragma once

#include "platform/MacTypes.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/files/Files.h"

using LSRequestedInfo = UInt32;
enum : LSRequestedInfo {
    kLSRequestExtension = 0x1,
    kLSRequestTypeCreator = 0x2,
    kLSRequestBasicFlagsOnly = 0x4,
    kLSRequestAppTypeFlags = 0x8,
    kLSRequestAllFlags = 0x10,
    kLSRequestIconAndKind = 0x20,
    kLSRequestExtensionFlagsOnly = 0x40,
    kLSRequestAllInfo = 0xFFFFFFFF,
};

using LSItemInfoFlags = UInt32;
enum : LSItemInfoFlags {
    kLSItemInfoIsPlainFile = 0x1,
    kLSItemInfoIsPackage = 0x2,
    kLSItemInfoIsApplication = 0x4,
    kLSItemInfoIsContainer = 0x8,
    kLSItemInfoIsAliasFile = 0x10,
    kLSItemInfoIsSymlink = 0x20,
    kLSItemInfoIsInvisible = 0x40,
    kLSItemInfoIsNativeApp = 0x80,
    kLSItemInfoIsVolume = 0x1000,
};

struct LSItemInfoRecord {
    LSItemInfoFlags flags;
    OSType filetype;
    OSType creator;
    CFStringRef extension;     // with kLSRequestExtension: the name's extension, or null; the caller releases it
    CFStringRef iconFileName;  // always null
    UInt32 kindID;
};

enum : OSStatus { kLSUnknownErr = -10810 };

extern "C" {

// noErr with *outItemInfo filled (fields not asked for are zero or null);
// paramErr for null arguments; the File Manager's code for a reference to
// an item that is gone.
VESKO_API OSStatus LSCopyItemInfoForRef(const FSRef* inItemRef, LSRequestedInfo inWhichInfo,
                                        LSItemInfoRecord* outItemInfo) noexcept;

}  // extern "C"
