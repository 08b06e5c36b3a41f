// The importer bundle as the metadata server meets it: its property list
// read with libplist, its executable loaded with dlopen, its factory looked
// up by the name the property list registers. Every CoreFoundation call goes
// through the library that the loaded plug-in itself uses.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <map>
#include <string>

#include "importer/Importer.h"
#include "tests/importer_fixtures.h"
#include "tests/support/TestSupport.h"
#include "platform/cf/CFTestAids.h"

namespace {

namespace fs = std::filesystem;

// The fixture follows the property list from importer type to factory UUID to function name, loads
// the plug-in, and fills a table of CoreFoundation entry points looked up through the plug-in's
// handle. The tests then check the registration, and play the host through one full life of an
// importer: creation, interface queries, an import and the last release. Teardown compares
// instance and object counts with those taken at the start, so each reference a test creates must
// be released before it ends.
const fs::path kBundle = fs::path(VESKO_BINARY_DIR) / "VeskoImporter.mdimporter";
const fs::path kTestHooksLibrary = fs::path(VESKO_BINARY_DIR) / "lib" / "testhooks" / "libvesko.so.0";
// Used twice: as text, the key under CFPlugInTypes; as a CFUUID, the type asked of the factory.
constexpr const char* kImporterType = "8B08C4BF-415B-11D8-B3F9-0003936726FC";

// Owns the parsed tree. Nodes reached through Item are borrowed and end with it, and copying is
// barred because two owners would free the same root. The root stays null when nothing could be
// parsed.
struct Plist {
    plist_t root = nullptr;
    explicit Plist(const fs::path& file) {
        std::string bytes = vesko::test::ReadBytes(file);
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
    }
    ~Plist() { plist_free(root); }
    Plist(const Plist&) = delete;
    Plist& operator=(const Plist&) = delete;
};

// A null or non-dictionary node gives null, so lookups can be nested without a check at each
// level.
plist_t Item(plist_t dict, const char* key) {
    return dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
}

std::string Text(plist_t node) {
    // The placeholder turns a missing or mistyped entry into a readable mismatch in the test's
    // output.
    if (!node || plist_get_node_type(node) != PLIST_STRING) return "<not a string>";
    char* s = nullptr;
    plist_get_string_val(node, &s);
    std::string out(s ? s : "");
    // libplist hands out an allocated copy that the caller has to free.
    free(s);
    return out;
}

// The CoreFoundation of the loaded plug-in (this test program's own copy of
// the library is another one).
struct HostCF {
    // decltype takes only the types from the headers; the addresses are filled in by SetUp, so no
    // call lands in the test program's own copy.
    decltype(&CFRelease) Release;
    decltype(&CFStringCreateWithCString) StringCreateWithCString;
    decltype(&CFStringGetCString) StringGetCString;
    decltype(&CFDictionaryCreateMutable) DictionaryCreateMutable;
    decltype(&CFDictionaryGetValue) DictionaryGetValue;
    decltype(&CFDictionaryGetCount) DictionaryGetCount;
    decltype(&CFUUIDCreateFromString) UUIDCreateFromString;
    decltype(&CFUUIDGetUUIDBytes) UUIDGetUUIDBytes;
    decltype(&CFUUIDGetConstantUUIDWithBytes) ConstantUUID;
    decltype(&CFEqual) Equal;
    decltype(&VeskoCFPlugInInstanceCount) InstanceCount;
    decltype(&VeskoCFLiveObjects) LiveObjects;
    const CFDictionaryKeyCallBacks* keyCallBacks;
    const CFDictionaryValueCallBacks* valueCallBacks;
    CFStringRef fsName, displayName, textContent;

    // The caller owns the UUID returned and must release it; the string is needed only for the
    // conversion.
    CFUUIDRef UUID(const char* text) const {
        CFStringRef s = StringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
        CFUUIDRef u = UUIDCreateFromString(nullptr, s);
        Release(s);
        return u;
    }
    std::string Get(CFTypeRef s) const {
        char buf[4096];
        return s && StringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8)
                   ? std::string(buf)
                   : "<none>";
    }
};

// dlsym on the plug-in's handle also searches the libraries it depends on, which is how
// CoreFoundation names are found there. T comes from the variable passed in, so the cast always
// matches the field.
template <typename T>
void Resolve(void* lib, const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(lib, name));
    ASSERT_NE(out, nullptr) << name << " is not reachable from the plug-in";
}

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        Plist info(kBundle / "Contents" / "Info.plist");
        ASSERT_NE(info.root, nullptr);
        executable_ = kBundle / "Contents" / "MacOS" / Text(Item(info.root, "CFBundleExecutable"));
        plist_t types = Item(Item(info.root, "CFPlugInTypes"), kImporterType);
        ASSERT_NE(types, nullptr);
        ASSERT_EQ(plist_array_get_size(types), 1u);
        // CFPlugInTypes lists factory UUIDs for a type, and CFPlugInFactories gives the function
        // name for a UUID.
        factoryUUID_ = Text(plist_array_get_item(types, 0));
        factoryName_ = Text(Item(Item(info.root, "CFPlugInFactories"), factoryUUID_.c_str()));

        // The test build's copy of libvesko.so, which exports the test hooks
        // (VeskoCFLiveObjects) as well: loaded first, it is the one whose
        // SONAME the plug-in asks for, so the plug-in runs on it.
        hooks_ = dlopen(kTestHooksLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(hooks_, nullptr) << dlerror();
        lib_ = dlopen(executable_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        // The name comes from the property list, so a registration that does not match the
        // exported function fails here.
        Resolve(lib_, factoryName_.c_str(), factory_);
        Resolve(lib_, "CFRelease", cf_.Release);
        Resolve(lib_, "CFStringCreateWithCString", cf_.StringCreateWithCString);
        Resolve(lib_, "CFStringGetCString", cf_.StringGetCString);
        Resolve(lib_, "CFDictionaryCreateMutable", cf_.DictionaryCreateMutable);
        Resolve(lib_, "CFDictionaryGetValue", cf_.DictionaryGetValue);
        Resolve(lib_, "CFDictionaryGetCount", cf_.DictionaryGetCount);
        Resolve(lib_, "CFUUIDCreateFromString", cf_.UUIDCreateFromString);
        Resolve(lib_, "CFUUIDGetUUIDBytes", cf_.UUIDGetUUIDBytes);
        Resolve(lib_, "CFUUIDGetConstantUUIDWithBytes", cf_.ConstantUUID);
        Resolve(lib_, "CFEqual", cf_.Equal);
        Resolve(lib_, "VeskoCFPlugInInstanceCount", cf_.InstanceCount);
        Resolve(lib_, "VeskoCFLiveObjects", cf_.LiveObjects);
        Resolve(lib_, "kCFTypeDictionaryKeyCallBacks", cf_.keyCallBacks);
        Resolve(lib_, "kCFTypeDictionaryValueCallBacks", cf_.valueCallBacks);
        // For exported data dlsym gives the variable's address, so the string itself is one
        // dereference away.
        const CFStringRef* key = nullptr;
        Resolve(lib_, "kMDItemFSName", key);
        cf_.fsName = *key;
        Resolve(lib_, "kMDItemDisplayName", key);
        cf_.displayName = *key;
        Resolve(lib_, "kMDItemTextContent", key);
        cf_.textContent = *key;
        factoryID_ = cf_.UUID(factoryUUID_.c_str());
        // Taken after factoryID_ was created, so the count includes it. Teardown releases it first
        // and then expects one less: a start of 12 must end at 11.
        live_ = cf_.LiveObjects();
    }
    void TearDown() override {
        // gtest calls TearDown even when an ASSERT ended SetUp early, so each step asks whether
        // its part was reached.
        if (factoryID_) {
            EXPECT_EQ(cf_.InstanceCount(factoryID_), 0);
            cf_.Release(factoryID_);
        }
        if (lib_) {
            // Must come before dlclose, as the counting function lives in the libraries being
            // unloaded.
            EXPECT_EQ(cf_.LiveObjects(), live_ - 1) << "CF objects outlived the test";
            dlclose(lib_);
        }
        if (hooks_) dlclose(hooks_);
    }

    // Each call creates a new UUID, which the caller must release or the object count in TearDown
    // fails.
    CFUUIDRef ImporterType() const { return cf_.UUID(kImporterType); }

    fs::path executable_;
    std::string factoryUUID_, factoryName_;
    void* hooks_ = nullptr;
    void* lib_ = nullptr;
    CFPlugInFactoryFunction factory_ = nullptr;
    HostCF cf_{};
    CFUUIDRef factoryID_ = nullptr;
    long live_ = 0;
};

TEST_F(BundleTest, PropertyListRegistersTheFactoryAndClaimsJobDocuments) {
    EXPECT_EQ(factoryUUID_, kVeskoImporterFactoryUUID);
    EXPECT_EQ(factoryName_, "MetadataImporterPluginFactory");
    EXPECT_EQ(executable_.filename(), "VeskoImporter");
    Plist info(kBundle / "Contents" / "Info.plist");
    plist_t doc = plist_array_get_item(Item(info.root, "CFBundleDocumentTypes"), 0);
    // An OSType is always four characters, so the trailing space counts.
    EXPECT_EQ(Text(plist_array_get_item(Item(doc, "CFBundleTypeOSTypes"), 0)), "Job ");
    EXPECT_EQ(Text(Item(doc, "CFBundleTypeCreator")), "VSKO");
    EXPECT_EQ(Text(plist_array_get_item(Item(doc, "LSItemContentTypes"), 0)), "com.vesko.job");
    // The factory is the bundle's own; the library comes from libvesko.so.
    Dl_info where{};
    // dladdr names the loaded file that contains an address. Both sides are made canonical so that
    // symbolic links do not make one file look like two.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(factory_), &where), 0);
    EXPECT_EQ(fs::canonical(where.dli_fname), fs::canonical(executable_));
    ASSERT_NE(dladdr(reinterpret_cast<void*>(cf_.Release), &where), 0);
    EXPECT_TRUE(fs::path(where.dli_fname).filename().string().starts_with("libvesko.so")) << where.dli_fname;
    EXPECT_EQ(fs::canonical(where.dli_fname), fs::canonical(kTestHooksLibrary));
}

TEST_F(BundleTest, FactoryQueriesAndReleaseAsTheServerUsesThem) {
    CFUUIDRef type = ImporterType();
    // A constant UUID is not the caller's to release, unlike the type above.
    CFUUIDRef interfaceID = cf_.ConstantUUID(nullptr, 0x6E, 0xBC, 0x27, 0xC4, 0x89, 0x9C, 0x11, 0xD8, 0x84, 0xAE, 0x00,
                                             0x03, 0x93, 0x67, 0x26, 0xFC);
    EXPECT_EQ(factory_(nullptr, interfaceID), nullptr) << "a factory for the wrong type";
    EXPECT_EQ(cf_.InstanceCount(factoryID_), 0);

    auto** unknown = static_cast<IUnknownVTbl**>(factory_(nullptr, type));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(cf_.InstanceCount(factoryID_), 1);
    LPVOID got = nullptr;
    // The type's UUID names no interface: the query must fail, leave the pointer null and add no
    // reference.
    EXPECT_EQ((*unknown)->QueryInterface(unknown, cf_.UUIDGetUUIDBytes(type), &got), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
    CFUUIDRef iunknown = cf_.ConstantUUID(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
    EXPECT_EQ((*unknown)->QueryInterface(unknown, cf_.UUIDGetUUIDBytes(iunknown), &got), S_OK);
    EXPECT_EQ(got, unknown);
    LPVOID importer = nullptr;
    EXPECT_EQ((*unknown)->QueryInterface(unknown, cf_.UUIDGetUUIDBytes(interfaceID), &importer), S_OK);
    EXPECT_EQ(importer, unknown);
    // The factory gave one reference and the two successful queries one each, three in all. Two
    // releases leave the one that stands for the importer pointer.
    EXPECT_EQ((*unknown)->Release(unknown), 2u);
    EXPECT_EQ((*unknown)->Release(unknown), 1u);

    // One import through the interface's slot, with the server's dictionary.
    vesko::test::TempDir dir;
    fs::path doc = dir / "render.job";
    vesko::test::JobDescription d;
    d.jobName = "Render Farm";
    d.files = {"a.out"};
    vesko::test::SaveJobDocument(doc, d);
    auto** mdi = static_cast<MDImporterInterfaceStruct**>(importer);
    // A capacity of 0 sets no limit. With the CF type callbacks the dictionary retains its values
    // and lets them go when it is released.
    CFMutableDictionaryRef attributes = cf_.DictionaryCreateMutable(nullptr, 0, cf_.keyCallBacks, cf_.valueCallBacks);
    CFStringRef path = cf_.StringCreateWithCString(nullptr, doc.c_str(), kCFStringEncodingUTF8);
    CFStringRef contentType = cf_.StringCreateWithCString(nullptr, "com.vesko.job", kCFStringEncodingUTF8);
    setenv("VESKO_IMPORTER_DEBUG", "1", 1);
    // gtest redirects the file descriptor itself, so output written inside the plug-in is caught
    // as well.
    testing::internal::CaptureStdout();
    EXPECT_TRUE((*mdi)->ImporterImportData(mdi, attributes, contentType, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Vesko Spotlight plugin being called\n");
    // Removed again so that later imports in this process run without the debug line.
    unsetenv("VESKO_IMPORTER_DEBUG");
    EXPECT_EQ(cf_.DictionaryGetCount(attributes), 3);
    EXPECT_EQ(cf_.Get(cf_.DictionaryGetValue(attributes, cf_.fsName)), "render.job");
    EXPECT_EQ(cf_.Get(cf_.DictionaryGetValue(attributes, cf_.displayName)), "Render Farm");
    // The job's name appears here in lower case; only the beginning of the text is compared.
    EXPECT_TRUE(cf_.Get(cf_.DictionaryGetValue(attributes, cf_.textContent)).starts_with("render farm job a.out 1 0 "));
    cf_.Release(attributes);
    cf_.Release(path);
    cf_.Release(contentType);

    // The last reference: the object goes, and the factory's instance count has to fall back to 0
    // with it.
    EXPECT_EQ((*mdi)->Release(mdi), 0u);
    EXPECT_EQ(cf_.InstanceCount(factoryID_), 0);
    cf_.Release(type);
}

}  // namespace
