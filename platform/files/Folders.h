// Folder Manager stand-in: the host's standard folders, every one of them
// under one host root.
//
// The host root is the setting VESKO_HOST_ROOT when it is given and not
// empty; otherwise $XDG_DATA_HOME/vesko/host, or ~/.local/share/vesko/host.
// Under it the folders lie where the host lays them out, so that a Mac home
// folder kept on this machine can be the root:
//
//   user domain (-32763), 'pref'      ROOT/Library/Preferences
//   system disk (-32768), 'strt'      ROOT/System Folder/Startup Items
//
// Results: noErr with the folder's volume and directory id; fnfErr when the
// folder does not exist and is not to be created, or for a folder type this
// host does not have; nsvErr for another domain or volume; the File
// Manager's code when a folder on the way cannot be looked at or made
// (permErr, wPrErr, dskFulErr, bdNamErr for a root that is no usable path,
// dirNFErr when a file stands where a folder should be).
#pragma once

#include <string>

#include "platform/MacTypes.h"

enum : SInt16 {
    kOnSystemDisk = -32768,
    kUserDomain = -32763,
};
constexpr OSType kPreferencesFolderType = FourCC("pref");
constexpr OSType kStartupFolderType = FourCC("strt");
enum : Boolean { kDontCreateFolder = 0, kCreateFolder = 1 };

extern "C" {

VESKO_API OSErr FindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, SInt16* foundVRefNum,
                           SInt32* foundDirID) noexcept;

}  // extern "C"

namespace vesko::files {

// The host root as set now (not made, not made canonical).
VESKO_API std::string HostRoot();
// The host path of a standard folder (what FindFolder looks for), made with
// the folders above it when `create` is true. Gives FindFolder's results.
VESKO_API OSErr FolderPath(SInt16 vRefNum, OSType folderType, bool create, std::string* path);

}  // namespace vesko::files
