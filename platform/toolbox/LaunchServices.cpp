// Launch Services item information. See LaunchServices.h.
#include "platform/Boundary.h"
#include "platform/toolbox/LaunchServices.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/cf/BundleInfo.h"

namespace {

// Describes one file or folder by combining its catalog information, its path and, for a bundle,
// the codes in its property list. The public call checks the pointers and clears the record, then
// ItemInfo works out flags, type and creator and copies out the parts that were requested. The
// extension is a new string that passes to the caller.
constexpr OSType kApplicationType = FourCC("APPL");

// The extension of a name (after its last '.', not a leading one); empty
// for none.
std::string ExtensionOf(const std::string& path) {
    auto slash = path.rfind('/');
    // The folder part is cut off first, so a dot in a folder's name is not taken: "/My.app/Read"
    // has no extension.
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = leaf.rfind('.');
    // "README", ".profile" and "name." all give none, while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == leaf.size()) return {};
    return leaf.substr(dot + 1);
}

OSStatus ItemInfo(const FSRef* inItemRef, LSRequestedInfo inWhichInfo, LSItemInfoRecord* outItemInfo) {
    FSCatalogInfo info{};
    OSErr e = FSGetCatalogInfo(inItemRef, kFSCatInfoNodeFlags | kFSCatInfoFinderInfo | kFSCatInfoNodeID, &info, nullptr,
                               nullptr, nullptr);
    if (e != noErr) return e;
    UInt8 path[PATH_MAX];
    e = FSRefMakePath(inItemRef, path, sizeof path);
    if (e != noErr) return e;
    std::string p(reinterpret_cast<const char*>(path));
    bool folder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    LSItemInfoFlags flags = 0;
    OSType type = 0, creator = 0;
    if (folder) {
        flags |= kLSItemInfoIsContainer;
        // Node ID 2 is the root folder of a volume in HFS numbering.
        if (info.nodeID == 2) flags |= kLSItemInfoIsVolume;
        if (vesko::cf::IsBundleFolder(p)) {
            flags |= kLSItemInfoIsPackage;
            type = vesko::cf::BundleInfoCode(p, "CFBundlePackageType");
            creator = vesko::cf::BundleInfoCode(p, "CFBundleSignature");
            // Only a bundle gets the native flag; a plain file of type 'APPL' gets the application
            // flag alone.
            if (type == kApplicationType) flags |= kLSItemInfoIsApplication | kLSItemInfoIsNativeApp;
        }
    } else {
        flags |= kLSItemInfoIsPlainFile;
        // Finder information is big-endian on disk: the type in bytes 0 to 3, the creator in bytes
        // 4 to 7.
        type = LoadBE<UInt32>(info.finderInfo);
        creator = LoadBE<UInt32>(info.finderInfo + 4);
        if (type == kApplicationType) flags |= kLSItemInfoIsApplication;
    }
    // The Finder flags sit at offset 8 for files and folders alike, so one test serves both.
    if (LoadBE<UInt16>(info.finderInfo + 8) & kIsInvisible) flags |= kLSItemInfoIsInvisible;
    // Any one of these three requests yields the whole flag set, not just a subset.
    if (inWhichInfo & (kLSRequestBasicFlagsOnly | kLSRequestAppTypeFlags | kLSRequestAllFlags))
        outItemInfo->flags = flags;
    if (inWhichInfo & kLSRequestTypeCreator) {
        outItemInfo->filetype = type;
        outItemInfo->creator = creator;
    }
    if (inWhichInfo & kLSRequestExtension) {
        std::string ext = ExtensionOf(p);
        // Without an extension the field keeps the null the caller stored when clearing the
        // record.
        if (!ext.empty())
            outItemInfo->extension = CFStringCreateWithCString(kCFAllocatorDefault, ext.c_str(), kCFStringEncodingUTF8);
    }
    return noErr;
}

}  // namespace

extern "C" {

OSStatus LSCopyItemInfoForRef(const FSRef* inItemRef, LSRequestedInfo inWhichInfo,
                              LSItemInfoRecord* outItemInfo) noexcept try {
    if (inItemRef == nullptr || outItemInfo == nullptr) return paramErr;
    *outItemInfo = LSItemInfoRecord{};
    try {
        return ItemInfo(inItemRef, inWhichInfo, outItemInfo);
    } catch (const std::bad_alloc&) {
        // A failing call must not hand out a string, so one already stored is released before the
        // record is cleared.
        if (outItemInfo->extension != nullptr) CFRelease(outItemInfo->extension);
        *outItemInfo = LSItemInfoRecord{};
        return memFullErr;
    }
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"
