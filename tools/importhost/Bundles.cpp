// Importer bundles: the search path, the property lists' claims, and loading
// and calling a bundle's plug-in as the metadata server does. See Bundles.h.
#include "tools/importhost/Bundles.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <elf.h>
#include <link.h>
#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "platform/cf/BundleInfo.h"
#include "tools/common/Paths.h"
#include "tools/common/SystemErrors.h"

namespace fs = std::filesystem;

namespace vesko::importhost {
namespace {

// The property list is searched for this key as exact text, so a list that spells the UUID in
// another case registers nothing here.
constexpr const char* kImporterTypeText = "8B08C4BF-415B-11D8-B3F9-0003936726FC";

// Frees the whole tree from its root. Nodes reached through DictItem or an array belong to that
// tree, so they must not be freed or kept longer than the root.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Takes a null node as "not a string", so a failed lookup can be passed straight in. The library
// allocates the text it hands out, so it is copied and then freed here.
std::optional<std::string> StringNode(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) return std::nullopt;
    std::string s(value);
    free(value);
    return s;
}

// Gives a borrowed node, or null when `dict` is null or of another type. Nested lookups can
// therefore be chained without a check at each level.
plist_t DictItem(plist_t dict, const char* key) {
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    return plist_dict_get_item(dict, key);
}

// Keeps the order of the list and skips entries that are not strings. A node that is missing or no
// array gives an empty vector, the same as an empty array.
std::vector<std::string> StringArray(plist_t node) {
    std::vector<std::string> out;
    if (!node || plist_get_node_type(node) != PLIST_ARRAY) return out;
    for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
        if (auto s = StringNode(plist_array_get_item(node, i))) out.push_back(*s);
    return out;
}

// The returned pointer owns the tree. `error` is written only when null is returned.
PlistPtr ReadPlist(const fs::path& file, std::string& error) {
    vesko::cf::InfoPlistProblem problem;
    int why = 0;
    PlistPtr root(static_cast<plist_t>(vesko::cf::ReadInfoPlist(file.c_str(), &problem, &why)));
    if (root) return root;
    switch (problem) {
        // kNone shares the text of a missing file, so a null root still leaves a message.
        case vesko::cf::InfoPlistProblem::kNone:
        case vesko::cf::InfoPlistProblem::kMissing: error = "no readable Contents/Info.plist"; break;
        case vesko::cf::InfoPlistProblem::kTooLarge: error = "Contents/Info.plist is too large"; break;
        case vesko::cf::InfoPlistProblem::kUnreadable:
            error =
                "Contents/Info.plist cannot be read: " + tools::Reason(std::error_code(why, std::generic_category()));
            break;
        case vesko::cf::InfoPlistProblem::kNotADictionary:
            error = "Contents/Info.plist is not a property list dictionary";
            break;
    }
    return nullptr;
}

// A four-character code from its text; nothing for text of another length.
std::optional<OSType> FourCharCode(const std::string& s) {
    if (s.size() != 4) return std::nullopt;
    OSType t = 0;
    // The first character ends up in the highest byte: "Job " is 4A 6F 62 20 and becomes
    // 0x4A6F6220. Reading the bytes as unsigned keeps those from 0x80 up from spreading sign bits
    // over the earlier ones.
    for (unsigned char c : s) t = (t << 8) | c;
    return t;
}

// Drops empty paths, such as the middle entry of "/a::/b".
void AddFolder(std::vector<fs::path>& out, const fs::path& p) {
    if (!p.empty()) out.push_back(p);
}

// The plug-in's standard output goes elsewhere while the object lives.
class RedirectStdout {
public:
    explicit RedirectStdout(int to) {
        // What the host has already buffered must leave before the descriptor changes, or it would
        // come out among the plug-in's output.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        // When the switch fails the saved copy is closed at once, and -1 tells the destructor that
        // there is nothing to restore.
        if (saved_ >= 0 && dup2(to, STDOUT_FILENO) < 0) {
            close(saved_);
            saved_ = -1;
        }
    }
    ~RedirectStdout() {
        // Text the plug-in left in the stdio buffer has to be written while the descriptor still
        // points at its output; after the dup2 below it would land in the host's.
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    RedirectStdout(const RedirectStdout&) = delete;
    RedirectStdout& operator=(const RedirectStdout&) = delete;

private:
    int saved_ = -1;
};

// Whether `symbol`, found through `library`, is a function defined in that
// object itself rather than in one of the objects it depends on.
bool DefinedIn(void* library, void* symbol) {
    struct link_map* own = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 || !own) return false;
    Dl_info where{};
    struct link_map* map = nullptr;
    void* entry = nullptr;
    // dladdr1 gives 0 on failure, unlike dlinfo above. The loader keeps one link map per loaded
    // object, so comparing the pointers tells whether the address lies in this library.
    if (dladdr1(symbol, &where, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map != own) return false;
    if (dladdr1(symbol, &where, &entry, RTLD_DL_SYMENT) == 0 || !entry) return false;
    const auto* sym = static_cast<const ElfW(Sym)*>(entry);
    // dladdr1 finds the symbol that covers an address, so the start address must match exactly as
    // well. The type test turns away exported data, which must not be called.
    return ELF64_ST_TYPE(sym->st_info) == STT_FUNC && where.dli_saddr == symbol;
}

}  // namespace

// The reverse of FourCharCode for printable text. Other bytes show as '?', so 0x4A6F6200 gives
// "Job?"; the result is for reading and cannot always be turned back into the code.
std::string FourCharText(OSType type) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((type >> shift) & 0xFF);
        s.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return s;
}

// Document types are tried in property list order. An empty string means the type is claimed
// without a content type, which differs from nothing; ClaimOf turns it into kAnyContentType.
std::optional<std::string> BundleInfo::ContentTypeFor(OSType type) const {
    for (const auto& d : documentTypes)
        for (OSType t : d.osTypes)
            if (t == type) return d.contentType;
    return std::nullopt;
}

std::optional<BundleInfo> ReadBundleInfo(const fs::path& bundle, std::string& error) {
    PlistPtr root = ReadPlist(bundle / "Contents" / "Info.plist", error);
    if (!root) return std::nullopt;
    BundleInfo info;
    info.bundle = bundle;

    // The name is checked before it is joined to the path, because joining an absolute path such
    // as "/lib/x.so" would replace the bundle's folder altogether.
    auto executable = StringNode(DictItem(root.get(), "CFBundleExecutable"));
    // Only a plain file name inside Contents/MacOS is loaded.
    if (!executable || executable->empty() || executable->find('/') != std::string::npos || *executable == "." ||
        *executable == "..") {
        error = "CFBundleExecutable is missing or not a plain file name";
        return std::nullopt;
    }
    info.executable = bundle / "Contents" / "MacOS" / *executable;
    std::error_code ec;
    // This follows links, so a link to a regular file passes here and its target is judged by the
    // next check.
    if (!fs::is_regular_file(info.executable, ec)) {
        error = "its executable Contents/MacOS/" + *executable + " is missing";
        return std::nullopt;
    }
    // A link may point elsewhere in the bundle, never out of it.
    fs::path realBundle = fs::canonical(bundle, ec), realExecutable = fs::canonical(info.executable, ec);
    // Paths are compared component by component, and the executable is inside when the bundle's
    // components are used up first. A text prefix would not do: "/a/X.mdimporter2/f" begins with
    // "/a/X.mdimporter" but differs in its second name.
    auto [end, at] = std::mismatch(realBundle.begin(), realBundle.end(), realExecutable.begin(), realExecutable.end());
    if (ec || end != realBundle.end()) {
        error = "its executable Contents/MacOS/" + *executable + " lies outside the bundle";
        return std::nullopt;
    }
    // FindBundles tells bundles apart by this value, so a bundle without an identifier still needs
    // one.
    info.identifier = StringNode(DictItem(root.get(), "CFBundleIdentifier")).value_or(bundle.filename().string());

    plist_t factories = DictItem(root.get(), "CFPlugInFactories");
    // The type lists factory UUIDs, and a second dictionary maps each to a function name. The
    // first UUID with a non-empty name is taken; those without one are skipped.
    for (const auto& uuid : StringArray(DictItem(DictItem(root.get(), "CFPlugInTypes"), kImporterTypeText))) {
        auto name = StringNode(DictItem(factories, uuid.c_str()));
        if (name && !name->empty()) {
            info.factoryUUID = uuid;
            info.factoryFunction = *name;
            break;
        }
    }
    if (info.factoryFunction.empty()) {
        error = "no factory is registered for the importer type";
        return std::nullopt;
    }

    // Document types are optional. A bundle without them claims no file by type but stays usable,
    // for instance when an import is forced.
    plist_t docs = DictItem(root.get(), "CFBundleDocumentTypes");
    if (docs && plist_get_node_type(docs) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(docs); ++i) {
            plist_t d = plist_array_get_item(docs, i);
            DocumentType type;
            // Codes that are not four bytes long are dropped. The others are later compared
            // literally, so "****" is an ordinary code and no wildcard.
            for (const auto& s : StringArray(DictItem(d, "CFBundleTypeOSTypes")))
                if (auto code = FourCharCode(s)) type.osTypes.push_back(*code);
            auto content = StringArray(DictItem(d, "LSItemContentTypes"));
            if (!content.empty()) type.contentType = content.front();
            // An entry that has only a content type is kept too, though ContentTypeFor can never
            // match it, since it lists no OSType.
            if (!type.osTypes.empty() || !type.contentType.empty()) info.documentTypes.push_back(type);
        }
    }
    return info;
}

// The order matters: FindBundles lets the first bundle of an identifier win, so folders from the
// environment override the user's, and those override the installed ones.
std::vector<fs::path> SearchPath() {
    std::vector<fs::path> out;
    if (const char* env = std::getenv("VESKO_IMPORTER_PATH")) {
        std::string list(env);
        std::size_t start = 0;
        // For "a:b" the starts are 0 and 2, and then 4 ends the loop. With "a:" the start equals
        // the size once, giving an empty last entry that AddFolder drops.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            AddFolder(out, list.substr(start, end - start));
            start = end + 1;
        }
    }
    // An XDG_DATA_HOME that is set but empty counts as unset, and HOME is used instead.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg)
        AddFolder(out, fs::path(xdg) / "vesko" / "Importers");
    else if (home && *home)
        AddFolder(out, fs::path(home) / ".local" / "share" / "vesko" / "Importers");
    AddFolder(out, VESKO_INSTALLED_IMPORTERS_DIR);
    if (fs::path program = tools::ProgramFolder(); !program.empty()) {
        // An installed copy moved, or installed under another prefix than
        // the one it was configured with, finds its bundle beside itself.
        const fs::path beside = (program / VESKO_INSTALLED_IMPORTERS_FROM_BIN).lexically_normal();
        // In an install that was never moved both folders are the same, and listing it twice would
        // repeat it in messages. Only the spelling is compared; FindBundles catches the same
        // bundle reached through links.
        if (std::find(out.begin(), out.end(), beside) == out.end()) AddFolder(out, beside);
        AddFolder(out, program.parent_path());
    }
    return out;
}

std::string FoldersText(const std::vector<fs::path>& folders) {
    std::string text;
    for (const auto& f : folders) text += (text.empty() ? "" : ", ") + f.string();
    return text.empty() ? "no folder" : text;
}

// Why bundles under `folder` must not be loaded: a folder that other users
// may change (writable by everyone without the sticky bit, or owned by
// someone other than this user and root). Nothing when it is safe.
std::optional<std::string> UnsafeFolderReason(const struct stat& st) {
    // Mode 0777 is refused, while 1777 passes this test: under the sticky bit, users cannot remove
    // or rename entries that others own.
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) return "is writable by every user";
    if (st.st_uid != 0 && st.st_uid != geteuid()) return "is owned by another user";
    return std::nullopt;
}

// Folders are taken in the order given and bundles by name within each, so the same folders give
// the same winners on each run. A problem costs only the folder or bundle concerned and never ends
// the search.
std::vector<BundleInfo> FindBundles(const std::vector<fs::path>& folders, std::vector<std::string>& warnings) {
    std::vector<BundleInfo> found;
    std::map<std::string, fs::path> identifiers;
    std::set<fs::path> seen;
    auto consider = [&](const fs::path& bundle) {
        std::error_code ec;
        fs::path canonical = fs::canonical(bundle, ec);
        // The real path is recorded before the bundle is read, so one reached twice is read once
        // and warned about once, even when it turns out unusable.
        if (ec || !seen.insert(canonical).second) return;
        std::string error;
        auto info = ReadBundleInfo(bundle, error);
        if (!info) {
            warnings.push_back(bundle.string() + ": " + error);
            return;
        }
        // emplace leaves an existing entry alone, so `taken` then points at the earlier bundle,
        // which the warning names.
        auto [taken, fresh] = identifiers.emplace(info->identifier, bundle);
        if (!fresh) {
            warnings.push_back(bundle.string() + ": passed over: the identifier " + info->identifier +
                               " is already taken by " + taken->second.string());
            return;
        }
        // The move comes last, because the map needs the identifier and the warning above still
        // reads it.
        found.push_back(std::move(*info));
    };
    for (const auto& folder : folders) {
        if (!folder.is_absolute()) {
            warnings.push_back(folder.string() + ": passed over: an importer folder must be an absolute path");
            continue;
        }
        // stat follows links, so the owner and mode checked below are those of the real folder.
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) {
            // A folder that does not exist is no importer folder; any other
            // failure is worth a word.
            if (errno != ENOENT && errno != ENOTDIR)
                warnings.push_back(folder.string() + ": passed over: cannot be read: " + tools::ErrnoReason());
            continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        if (auto why = UnsafeFolderReason(st)) {
            warnings.push_back(folder.string() + ": passed over: the folder " + *why);
            continue;
        }
        // The path is itself a bundle, so it is considered directly instead of being listed. The
        // checks above have then been made on the bundle's own folder.
        if (folder.extension() == ".mdimporter") {
            consider(folder);
            continue;
        }
        std::error_code ec;
        std::vector<fs::path> bundles;
        // Bundles are only collected during the listing. If it fails partway, `ec` is set and none
        // of the folder's bundles is used, rather than a chance selection.
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Has its own error code, so that one entry that cannot be examined is left out
            // without ending the listing.
            std::error_code entryError;
            if (it->path().extension() == ".mdimporter" && it->is_directory(entryError)) bundles.push_back(it->path());
        }
        if (ec) {
            warnings.push_back(folder.string() + ": passed over: cannot be read: " + tools::Reason(ec));
            continue;
        }
        // Directory order is unspecified; sorting settles which of two bundles with the same
        // identifier wins.
        std::sort(bundles.begin(), bundles.end());
        for (const auto& b : bundles) consider(b);
    }
    return found;
}

// The object is made first, so each early return destroys it and its destructor undoes the steps
// already taken.
std::unique_ptr<LoadedImporter> LoadedImporter::Load(const BundleInfo& info, std::string& error) {
    std::unique_ptr<LoadedImporter> importer(new LoadedImporter(info));
    // RTLD_NOW makes an unresolved function fail here with a message instead of during an import.
    // RTLD_LOCAL keeps one plug-in's symbols from satisfying another's.
    importer->library_ = dlopen(info.executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!importer->library_) {
        const char* message = dlerror();
        std::string why = message ? message : "";
        // The loader's message starts with the path, which is said once.
        if (std::string prefix = info.executable.string() + ": "; why.starts_with(prefix)) why.erase(0, prefix.size());
        error = "cannot load " + info.executable.string() + ": " + (why.empty() ? "unknown error" : why);
        return nullptr;
    }
    // The factory must be a function of the bundle's own executable: dlsym
    // also finds names in the libraries it depends on, and a property list
    // must not be able to point the host at those.
    void* symbol = dlsym(importer->library_, info.factoryFunction.c_str());
    if (!symbol || !DefinedIn(importer->library_, symbol)) {
        error = "the factory " + info.factoryFunction + " is not a function of " + info.executable.string();
        return nullptr;
    }
    auto factory = reinterpret_cast<CFPlugInFactoryFunction>(symbol);
    vesko::cf::Owned<CFStringRef> uuidText(
        CFStringCreateWithCString(kCFAllocatorDefault, info.factoryUUID.c_str(), kCFStringEncodingUTF8));
    // Set before the factory runs, so that after a later failure the destructor can still count
    // the instances made and decide whether to unload.
    importer->factoryID_ = CFUUIDCreateFromString(kCFAllocatorDefault, uuidText.get());

    // An instance is a pointer to a pointer to its function table, so calls go through `*unknown`
    // and pass `unknown` itself as the first argument.
    auto** unknown = static_cast<IUnknownVTbl**>(factory(kCFAllocatorDefault, kMDImporterTypeID));
    if (!unknown) {
        error = "the factory made no importer instance";
        return nullptr;
    }
    LPVOID interface = nullptr;
    // A successful query adds a reference of its own. The factory's reference is therefore
    // released right after, whatever the result, and the interface alone keeps the instance alive.
    HRESULT hr = (*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(kMDImporterInterfaceID), &interface);
    (*unknown)->Release(unknown);
    if (hr != S_OK || !interface) {
        error = "the instance gives no importer interface";
        return nullptr;
    }
    importer->interface_ = static_cast<MDImporterInterfaceStruct**>(interface);
    return importer;
}

CFIndex LoadedImporter::ReleaseInterface() {
    if (interface_) (*interface_)->Release(interface_);
    // Cleared so that the destructor, which calls this again, does not release the same reference
    // twice.
    interface_ = nullptr;
    return InstanceCount();
}

LoadedImporter::~LoadedImporter() {
    // The order matters: Release runs code inside the library, so it comes before dlclose, and the
    // count needs the factory ID, so that is released last. Unmapping the code under a surviving
    // instance would make any later call to it crash.
    ReleaseInterface();
    // A plug-in is unloaded only when none of its instances is left.
    if (library_ && InstanceCount() == 0) dlclose(library_);
    if (factoryID_) CFRelease(factoryID_);
}

// Without an ID the factory was never called, so zero is the right count and a library that failed
// its checks can be closed.
CFIndex LoadedImporter::InstanceCount() const { return factoryID_ ? vesko::cf::PlugInInstanceCount(factoryID_) : 0; }

// The dictionary is made before anything can fail, so the caller has a reference to release even
// when the result is false.
bool LoadedImporter::Import(const std::string& path, const std::string& contentType, int pluginOutput,
                            CFMutableDictionaryRef* attributes) {
    *attributes = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
    // Any path bytes at all: the plug-in gets them back unchanged.
    vesko::cf::Owned<CFStringRef> pathS(CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, path.c_str()));
    vesko::cf::Owned<CFStringRef> typeS(
        CFStringCreateWithCString(kCFAllocatorDefault, contentType.c_str(), kCFStringEncodingUTF8));
    if (!pathS || !interface_) return false;
    std::optional<RedirectStdout> redirect;
    // Descriptor 0 or above redirects. The object lives until the return expression below has been
    // evaluated, so standard output is restored only after the plug-in's call has come back.
    if (pluginOutput >= 0) redirect.emplace(pluginOutput);
    return (*interface_)->ImporterImportData(interface_, *attributes, typeS.get(), pathS.get());
}

}  // namespace vesko::importhost
