// File-system helpers: the application's icons, folders, kinds of
// executables.
#pragma once

#include "platform/MacTypes.h"
#include "platform/files/Files.h"
#include "platform/toolbox/Icons.h"

// Results of AccessExecutableType.
enum : SInt32 {
    kExecutableTypeNone = 0,                // not an executable, or the kind cannot be told
    kExecutableTypeApplication = 1,         // a file of Finder type 'APPL'
    kExecutableTypeUnixExecutable = 2,      // a file with an execute permission bit (Mac OS X)
    kExecutableTypeApplicationPackage = 3,  // a folder that is a package and an application (Mac OS X)
};

extern "C" {

// Registers the icon family `id` of the application's own file (the current
// process's application) under creator 'VSKO' and icon type '0000' + id (id
// 10 gives '000:'). The registration's IconRef, which the caller owns (and
// releases and unregisters), or null when any step failed.
VESKO_API IconRef GetIconRefResource(SInt16 id) noexcept;

// 1 when inFS names a folder; 0 otherwise, for null and on any failure.
VESKO_API SInt16 IsADirectory(const FSSpec* inFS) noexcept;

// Makes sure folder subDirStr exists in (vRef, parID) and gives its number
// in *newParID. A new name: the folder is created (noErr, its number). An
// empty folder of that name is removed and made afresh (noErr, a number);
// the removal takes nothing but an empty folder, checked by the removal
// itself, so a file or a filled folder put there meanwhile is kept. A folder
// with items is left alone (noErr, its number). A file of that name is left
// alone: dupFNErr, and *newParID 0. Otherwise the failing lookup's code
// (*newParID 0). paramErr for null subDirStr or newParID; bdNamErr for an
// empty name or one ending in ':' (which would name the parent itself);
// FSMakeFSSpec's code when the parent folder or volume is unknown.
VESKO_API OSErr CreateSubdirectory(StringPtr subDirStr, SInt16 vRef, SInt32 parID, SInt32* newParID) noexcept;

// The kind of executable inFS names (kExecutableType...): 1 for a file of
// type 'APPL' on every system; on Mac OS X (Gestalt 'sysv' 10.0 and later) 2
// for a file with an execute bit (0x49) of its mode, 3 for a folder that
// Launch Services (looked up at run time, which may find it missing) reports
// as a package and an application; 0 otherwise and on any failure.
VESKO_API SInt32 AccessExecutableType(const FSSpec* inFS) noexcept;

}  // extern "C"
