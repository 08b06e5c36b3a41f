// Folder Manager: standard folders under the host root. See Folders.h.
#include "platform/files/Folders.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/files/Files.h"

namespace vesko::files {
namespace {

// Turns a domain and folder type into a fixed place under the host root, then into the volume and
// directory id that File Manager calls take. FindFolder gets the path from FolderPath, which looks
// it up with FolderIds and turns to MakeFolders only when it is missing and creation was asked
// for. FindFolder then looks up the finished path once more for the ids. The root is read from the
// environment on each call, so a changed setting takes effect at once.
std::string Setting(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Where a folder type lies under the root, or null for one this host lacks.
const char* RelativePlace(SInt16 vRefNum, OSType folderType, OSErr* e) {
    *e = noErr;
    // Domain and type must match as a pair: kPreferencesFolderType on kOnSystemDisk ends in
    // fnfErr, not in the user's folder.
    if (vRefNum == kUserDomain && folderType == kPreferencesFolderType) return "Library/Preferences";
    if (vRefNum == kOnSystemDisk && folderType == kStartupFolderType) return "System Folder/Startup Items";
    *e = (vRefNum == kUserDomain || vRefNum == kOnSystemDisk) ? fnfErr : nsvErr;
    return nullptr;
}

// The directory id and volume of an existing folder; fnfErr when it is
// missing, dirNFErr when something else stands there.
OSErr FolderIds(const std::string& path, SInt16* vRefNum, SInt32* dirID) {
    FSRef ref;
    Boolean isDir = false;
    OSStatus s = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &isDir);
    if (s != noErr) return OSErr(s);
    if (!isDir) return dirNFErr;
    FSCatalogInfo info{};
    FSSpec spec{};
    OSErr e = FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, &spec, nullptr);
    if (e != noErr) return e;
    *vRefNum = spec.vRefNum;
    *dirID = SInt32(info.nodeID);
    return noErr;
}

// Makes every missing folder of the absolute `path`, from the deepest one
// that exists down, through the File Manager.
OSErr MakeFolders(const std::string& path) {
    std::vector<std::string> missing;
    std::string existing = path;
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    // Climbs until a folder exists, noting the names passed. For /r/Library/Preferences with only
    // /r present, missing becomes Preferences, Library, and the reverse walk below makes Library
    // first.
    for (;;) {
        // Cutting /r at its slash leaves an empty string, which stands for the filesystem root.
        OSErr e = FolderIds(existing.empty() ? "/" : existing, &vRef, &dirID);
        if (e == noErr) break;
        if (e != fnfErr && e != dirNFErr) return e;
        if (e == dirNFErr) return dirNFErr;  // a file where a folder belongs
        auto slash = existing.find_last_of('/');
        if (slash == std::string::npos) return bdNamErr;
        missing.push_back(existing.substr(slash + 1));
        existing.erase(slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (it->empty()) continue;  // a doubled '/'
        unsigned char name[256];
        std::size_t len = 0;
        // Converted from name + 1 on, because byte 0 takes the length of the Pascal string.
        if (!Utf8ToMacRoman(it->data(), it->size(), name + 1, 63, &len)) return bdNamErr;
        // A colon separates folders in Mac paths, so a host name a:b is passed on as a/b.
        for (std::size_t i = 1; i <= len; ++i)
            if (name[i] == ':') name[i] = '/';
        name[0] = static_cast<unsigned char>(len);
        FSSpec spec{};
        // fnfErr is the expected answer here: the parent exists and the spec names the item to
        // create.
        OSErr e = FSMakeFSSpec(vRef, dirID, name, &spec);
        if (e != fnfErr && e != noErr) return e;
        SInt32 made = 0;
        if (e == fnfErr) {
            // dupFNErr means the folder appeared since the check; the lookup below still refuses a
            // file of that name.
            e = FSpDirCreate(&spec, smSystemScript, &made);
            if (e != noErr && e != dupFNErr) return e;
        }
        existing += "/" + *it;
        // These ids become the parent for the next name, so each level must be looked up before
        // going deeper.
        e = FolderIds(existing, &vRef, &dirID);
        if (e != noErr) return e;
    }
    return noErr;
}

}  // namespace

std::string HostRoot() {
    if (std::string root = Setting("VESKO_HOST_ROOT"); !root.empty()) return root;
    // A relative XDG_DATA_HOME is ignored and the HOME path used.
    if (std::string xdg = Setting("XDG_DATA_HOME"); !xdg.empty() && xdg[0] == '/') return xdg + "/vesko/host";
    std::string home = Setting("HOME");
    return (home.empty() ? std::string() : home) + "/.local/share/vesko/host";
}

OSErr FolderPath(SInt16 vRefNum, OSType folderType, bool create, std::string* path) {
    OSErr e = noErr;
    const char* place = RelativePlace(vRefNum, folderType, &e);
    if (place == nullptr) return e;
    std::string root = HostRoot();
    if (root.empty()) return bdNamErr;
    if (root[0] != '/') {
        // A relative root is taken from the current folder.
        std::error_code ec;
        root = std::filesystem::absolute(root, ec).lexically_normal().string();
        if (ec || root.empty() || root[0] != '/') return bdNamErr;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // A root of / is dropped before joining, giving /Library/Preferences without a doubled slash.
    std::string full = (root == "/" ? std::string() : root) + "/" + place;
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    e = FolderIds(full, &vRef, &dirID);
    // Only a missing folder leads to creation; dirNFErr and other failures go straight back, with
    // *path untouched.
    if (e == fnfErr && create) e = MakeFolders(full);
    if (e != noErr) return e;
    *path = full;
    return noErr;
}

}  // namespace vesko::files

extern "C" {

OSErr FindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, SInt16* foundVRefNum,
                 SInt32* foundDirID) noexcept {
    if (foundVRefNum == nullptr || foundDirID == nullptr) return paramErr;
    *foundVRefNum = 0;
    *foundDirID = 0;
    // The strings and the vector can throw, and an exception leaving this noexcept function would
    // end the process.
    try {
        std::string path;
        OSErr e = vesko::files::FolderPath(vRefNum, folderType, createFolder != 0, &path);
        if (e != noErr) return e;
        return vesko::files::FolderIds(path, foundVRefNum, foundDirID);
    } catch (...) {
        return mFulErr;
    }
}

}  // extern "C"
