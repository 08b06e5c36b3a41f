// Importer bundles: finding them on the search path, reading what their
// property lists claim, and loading their plug-in as the metadata server
// does (factory, importer interface, one import call per file, release).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/MDImporter.h"

namespace vesko::importhost {

// One kind of document that a bundle claims.
struct DocumentType {
    std::vector<OSType> osTypes;  // Finder types ('Job ')
    std::string contentType;      // first content type name, or empty
};

// What a bundle's Contents/Info.plist says.
struct BundleInfo {
    std::filesystem::path bundle;      // the .mdimporter folder
    std::filesystem::path executable;  // Contents/MacOS/<CFBundleExecutable>
    std::string identifier;            // CFBundleIdentifier, or the folder name
    std::string factoryUUID;           // a factory registered for kMDImporterTypeID
    std::string factoryFunction;       // its exported name
    std::vector<DocumentType> documentTypes;

    // The content type of the first document type claiming `type`, or
    // nothing when none does.
    std::optional<std::string> ContentTypeFor(OSType type) const;
};

// Reads the bundle at `bundle`; nothing, with `error` set, when it is not
// a usable importer bundle.
std::optional<BundleInfo> ReadBundleInfo(const std::filesystem::path& bundle, std::string& error);

// The folders searched, in order: each entry of $VESKO_IMPORTER_PATH, the
// user's ($XDG_DATA_HOME/vesko/Importers or ~/.local/share/vesko/Importers),
// the installed folder, the installed folder found from this program's own
// place (an install moved or made under another prefix) and the build tree
// beside this program.
std::vector<std::filesystem::path> SearchPath();

// The folders of a search path in one line, for a message that says where
// no bundle was found: "A, B, C" (each folder as given).
std::string FoldersText(const std::vector<std::filesystem::path>& folders);

// The bundles found in `folders` (a folder may also name a bundle itself);
// the first bundle of each identifier wins. Passed over, each with a line
// in `warnings`: a folder given by a relative path, one that other users
// may change (writable by all without the sticky bit, or owned by neither
// this user nor root), one that cannot be read (a missing one silently), a
// bundle whose executable lies outside it, and a second bundle of an
// identifier.
std::vector<BundleInfo> FindBundles(const std::vector<std::filesystem::path>& folders,
                                    std::vector<std::string>& warnings);

// A loaded plug-in with one importer interface, released and unloaded when
// the object goes.
class LoadedImporter {
public:
    // Loads the executable, calls its factory for kMDImporterTypeID and asks
    // the instance for the importer interface; nothing, with `error` set,
    // when any step fails.
    static std::unique_ptr<LoadedImporter> Load(const BundleInfo& info, std::string& error);
    ~LoadedImporter();
    LoadedImporter(const LoadedImporter&) = delete;
    LoadedImporter& operator=(const LoadedImporter&) = delete;

    // One import call with a fresh attribute dictionary. The plug-in's own
    // standard output goes to `pluginOutput` (a file descriptor) meanwhile;
    // a negative `pluginOutput` leaves standard output as it is (the caller
    // has sent it where the plug-ins' output goes for the whole run).
    // Gives the import's result; `attributes` receives the dictionary (the
    // caller's reference).
    bool Import(const std::string& path, const std::string& contentType, int pluginOutput,
                CFMutableDictionaryRef* attributes);

    // Releases the importer interface (the host's last reference) and gives
    // the instances of the factory that still exist; imports end here.
    CFIndex ReleaseInterface();

    // Instances of the bundle's factory that the registry counts now.
    CFIndex InstanceCount() const;

private:
    explicit LoadedImporter(BundleInfo info) : info_(std::move(info)) {}
    BundleInfo info_;
    void* library_ = nullptr;
    MDImporterInterfaceStruct** interface_ = nullptr;
    CFUUIDRef factoryID_ = nullptr;
};

std::string FourCharText(OSType type);

}  // namespace vesko::importhost
