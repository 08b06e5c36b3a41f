// The metadata server's importer interface: the plug-in type that importer
// bundles register their factory for, and the interface whose import slot
// the server calls once per file with a mutable attribute dictionary, the
// file's content type and its full path.
#pragma once

#include "platform/cf/CFPlugInCOM.h"

extern "C" {

struct MDImporterInterfaceStruct {
    IUNKNOWN_C_GUTS;
    // True when `attributes` was filled for the file at `pathToFile`.
    Boolean (*ImporterImportData)(void* thisInterface, CFMutableDictionaryRef attributes, CFStringRef contentTypeUTI,
                                  CFStringRef pathToFile);
};

}  // extern "C"

// The plug-in type of importers: 8B08C4BF-415B-11D8-B3F9-0003936726FC.
#define kMDImporterTypeID                                                                                           \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x8B, 0x08, 0xC4, 0xBF, 0x41, 0x5B, 0x11, 0xD8, 0xB3, 0xF9, \
                                   0x00, 0x03, 0x93, 0x67, 0x26, 0xFC)
// The importer interface: 6EBC27C4-899C-11D8-84AE-0003936726FC.
#define kMDImporterInterfaceID                                                                                      \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x6E, 0xBC, 0x27, 0xC4, 0x89, 0x9C, 0x11, 0xD8, 0x84, 0xAE, \
                                   0x00, 0x03, 0x93, 0x67, 0x26, 0xFC)
