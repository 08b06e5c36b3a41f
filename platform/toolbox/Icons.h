// Icon Services, small: icons registered under a (creator, type) pair from
// an icon family resource ('icns') in a file's resource fork.
//
// A registration holds the icon family's bytes, read through the Resource
// Manager when it is made. Each IconRef counts its holders: registering
// gives the caller one hold (registering a pair again replaces the icon's
// bytes and source and gives another hold on the same IconRef), and
// ReleaseIconRef gives one back. UnregisterIconRef ends the registration; an
// IconRef is freed once it is unregistered and no holder is left.
#pragma once

#include <vector>

#include "platform/MacTypes.h"
#include "platform/files/Files.h"

struct OpaqueIconRef;
using IconRef = OpaqueIconRef*;

constexpr ResType kIconFamilyType = FourCC("icns");
enum : OSErr { noSuchIconErr = -2582 };

extern "C" {

// noErr with *theIconRef set; paramErr for null arguments (*theIconRef null
// then, as on every failure); the Resource Manager's code when the icon
// family cannot be read (resNotFound when the fork lacks it, the File
// Manager's code when the fork cannot be opened).
VESKO_API OSErr RegisterIconRefFromResource(OSType creator, OSType iconType, const FSSpec* resourceFile,
                                            SInt16 resourceID, IconRef* theIconRef) noexcept;
// Gives one hold back: noErr, or paramErr for null or an unknown IconRef.
VESKO_API OSErr ReleaseIconRef(IconRef theIconRef) noexcept;
// Ends the registration of (creator, iconType): noErr, or noSuchIconErr.
VESKO_API OSErr UnregisterIconRef(OSType creator, OSType iconType) noexcept;

}  // extern "C"

namespace vesko::toolbox {

// Test aid: what is registered now.
struct RegisteredIcon {
    OSType creator;
    OSType type;
    FSSpec file;
    SInt16 resourceID;
    long holders;
    std::size_t bytes;  // size of the icon family read
};
VESKO_API std::vector<RegisteredIcon> RegisteredIcons();
// Test aid: IconRefs that are still allocated (registered or held).
VESKO_API long LiveIconRefs();

}  // namespace vesko::toolbox
