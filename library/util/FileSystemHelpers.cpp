// File-system helpers. See FileSystemHelpers.h.
#include "library/util/FileSystemHelpers.h"

#include <cstring>

#include "library/resources/ResourceWrite.h"
#include "library/util/Describers.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/files/CatalogListing.h"
#include "platform/toolbox/HostFunctions.h"
#include "platform/toolbox/LaunchServices.h"
#include "platform/toolbox/Processes.h"

namespace {

constexpr OSType kIconTypeBase = FourCC("0000");
constexpr OSType kApplicationType = FourCC("APPL");
constexpr SInt8 kAttribFolder = 0x10;
constexpr UInt16 kModeFolderBit = 0x4000;
constexpr UInt16 kModeExecuteBits = 0x49;

using LSCopyItemInfoForRefProc = OSStatus (*)(const FSRef*, LSRequestedInfo, LSItemInfoRecord*);

}  // namespace

extern "C" {

IconRef GetIconRefResource(SInt16 id) noexcept {
    ProcessSerialNumber psn;
    if (GetCurrentProcess(&psn) != noErr) return nullptr;
    Str255 name;
    FSSpec appSpec{};
    ProcessInfoRec info;
    std::memset(&info, 0, sizeof info);
    info.processInfoLength = sizeof info;
    info.processName = name;
    info.processAppSpec = &appSpec;
    if (GetProcessInformation(&psn, &info) != noErr) return nullptr;
    // '0000' plus the id as a signed 32-bit number, in unsigned arithmetic.
    OSType iconType = OSType(kIconTypeBase + UInt32(SInt32(id)));
    IconRef icon = nullptr;
    if (RegisterIconRefFromResource(kVeskoCreator, iconType, &appSpec, id, &icon) != noErr) return nullptr;
    return icon;
}

SInt16 IsADirectory(const FSSpec* inFS) noexcept {
    if (inFS == nullptr) return 0;
    FSRef ref;
    if (FSpMakeFSRef(inFS, &ref) != noErr) return 0;
    FSCatalogInfo info;
    if (FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) != noErr) return 0;
    return (info.nodeFlags & kFSNodeIsDirectoryMask) != 0 ? 1 : 0;
}

OSErr CreateSubdirectory(StringPtr subDirStr, SInt16 vRef, SInt32 parID, SInt32* newParID) noexcept {
    if (subDirStr == nullptr || newParID == nullptr) return paramErr;
    *newParID = 0;
    // A name must name an item in the folder, never the folder itself.
    if (subDirStr[0] == 0 || subDirStr[subDirStr[0]] == ':') return bdNamErr;
    FSSpec spec{};
    // Only an unknown folder or volume, or a bad name, leaves no FSSpec to
    // work on; a missing item is what this call is for.
    OSErr made = FSMakeFSSpec(vRef, parID, subDirStr, &spec);
    if (made != noErr && made != fnfErr) return made;
    // An empty folder is made afresh; the removal itself refuses a file or
    // a folder with items, whatever stood there a moment before.
    if (IsADirectory(&spec)) vesko::files::DeleteEmptyFolder(&spec);
    OSErr e = FSpDirCreate(&spec, smSystemScript, newParID);
    if (e == noErr) return noErr;

    CInfoPBRec pb;
    std::memset(&pb, 0, sizeof pb);
    pb.ioCompletion = nullptr;
    pb.ioNamePtr = spec.name;
    pb.ioVRefNum = spec.vRefNum;
    pb.ioFDirIndex = 0;
    pb.ioDirID = spec.parID;
    PBGetCatInfoSync(&pb);
    if (pb.ioResult == noErr && (pb.ioFlAttrib & kAttribFolder) == 0) {
        *newParID = 0;  // a file has that name: not a folder to give
        return dupFNErr;
    }
    *newParID = pb.ioResult == noErr ? pb.ioDirID : 0;
    return pb.ioResult;
}

SInt32 AccessExecutableType(const FSSpec* inFS) noexcept {
    if (inFS == nullptr) return kExecutableTypeNone;
    FInfo finder;
    if (FSpGetFInfo(inFS, &finder) == noErr) {
        if (finder.fdType == kApplicationType) return kExecutableTypeApplication;
        if (!RunningOnCarbonX()) return kExecutableTypeNone;
        FSRef ref;
        if (FSpMakeFSRef(inFS, &ref) != noErr) return kExecutableTypeNone;
        FSCatalogInfo info;
        if (FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags | kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr) !=
            noErr)
            return kExecutableTypeNone;
        UInt16 mode = info.permissions.mode;
        if ((info.nodeFlags & kFSNodeIsDirectoryMask) != 0 || (mode & kModeFolderBit) != 0) return kExecutableTypeNone;
        return (mode & kModeExecuteBits) != 0 ? kExecutableTypeUnixExecutable : kExecutableTypeNone;
    }
    if (!RunningOnCarbonX()) return kExecutableTypeNone;
    FSRef ref;
    if (FSpMakeFSRef(inFS, &ref) != noErr) return kExecutableTypeNone;
    auto copyItemInfo =
        reinterpret_cast<LSCopyItemInfoForRefProc>(vesko::toolbox::LookUpHostFunction("LSCopyItemInfoForRef"));
    if (copyItemInfo == nullptr) return kExecutableTypeNone;
    LSItemInfoRecord item;
    std::memset(&item, 0, sizeof item);
    OSStatus status = copyItemInfo(&ref, kLSRequestAllInfo, &item);
    // The record's strings are ours to release.
    if (item.extension != nullptr) CFRelease(item.extension);
    if (item.iconFileName != nullptr) CFRelease(item.iconFileName);
    if (status != noErr) return kExecutableTypeNone;
    const LSItemInfoFlags both = kLSItemInfoIsPackage | kLSItemInfoIsApplication;
    return (item.flags & both) == both ? kExecutableTypeApplicationPackage : kExecutableTypeNone;
}

}  // extern "C"
