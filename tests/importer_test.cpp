// The importer in-process: the plug-in object's factory, queries and
// reference counts, and the import entry on documents, bad paths and bad
// files, with memory and file faults.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "importer/Importer.h"
#include "library/VeskoResources.h"
#include "library/VeskoUtil.h"
#include "tests/importer_fixtures.h"
#include "tests/support/TestSupport.h"
#include "platform/cf/CFTestAids.h"
#include "platform/files/FilesTestAids.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::FileState;
using vesko::test::JobDescription;

// Tests compare the whole captured output with this text, so one more line printed by the
// importer, or one missing, fails them.
constexpr const char* kCalled = "Vesko Spotlight plugin being called\n";
constexpr const char* kNil = "Vesko Spotlight plugin: attributes is nil!\n";

using CFHold = vesko::cf::Owned<CFTypeRef>;

// Returns a reference the caller must release, which is why callers wrap it in a CFHold. The bytes
// are passed with their count and read as UTF-8.
CFStringRef NewPath(const std::string& path) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
                                   CFIndex(path.size()), kCFStringEncodingUTF8, false);
}

// Capacity 0 sets no limit on the number of entries. The CF type callbacks make the dictionary
// retain its keys and values, and release them when it goes.
CFMutableDictionaryRef NewAttributes() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// What one call left behind, copied into C++ strings so that it stays valid after the dictionary
// is released. Looking up a missing key with [] inserts an empty entry, so check the size or
// count() before such a lookup.
struct ImportRun {
    bool result = false;
    std::string output;
    std::map<std::string, std::string> attributes;
};

// One import call with a fresh dictionary (or none), as the server makes it.
ImportRun Import(CFStringRef path, CFMutableDictionaryRef attributes) {
    ImportRun run;
    // The capture encloses the import call alone, so that output holds only what the importer
    // printed.
    testing::internal::CaptureStdout();
    run.result = GetMetadataForFile(nullptr, attributes, CFSTR("com.vesko.job"), path);
    run.output = testing::internal::GetCapturedStdout();
    CFIndex n = CFDictionaryGetCount(attributes);
    // CFDictionaryGetKeysAndValues fills both arrays in the same order, so keys[i] belongs to
    // values[i]. The references are borrowed from the dictionary and must be converted while it is
    // alive.
    std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
    CFDictionaryGetKeysAndValues(attributes, keys.data(), values.data());
    // Keys and values are cast to CFString without a type check, so this helper suits only
    // attributes whose values are strings.
    for (CFIndex i = 0; i < n; ++i)
        run.attributes[vesko::cf::ToUtf8(static_cast<CFStringRef>(keys[std::size_t(i)]))] =
            vesko::cf::ToUtf8(static_cast<CFStringRef>(values[std::size_t(i)]));
    return run;
}

// Both CF objects are released on return, after the other overload has copied the attributes out.
// A test that needs a prepared dictionary or an unusual path reference calls that overload
// directly.
ImportRun Import(const std::string& path) {
    CFHold p(NewPath(path));
    CFHold d(NewAttributes());
    return Import(static_cast<CFStringRef>(p.get()), static_cast<CFMutableDictionaryRef>(const_cast<void*>(d.get())));
}

// ---- Plug-in object --------------------------------------------------------

CFUUIDRef FactoryID() {
    // The static keeps one reference until the program ends, while the text it was parsed from is
    // released inside the lambda. Callers borrow the result and must not release it.
    static CFUUIDRef id = [] {
        CFHold text(CFStringCreateWithCString(kCFAllocatorDefault, kVeskoImporterFactoryUUID, kCFStringEncodingUTF8));
        return CFUUIDCreateFromString(kCFAllocatorDefault, static_cast<CFStringRef>(text.get()));
    }();
    return id;
}

// Every test leaves no CF object, no handle and no open container behind.
class ImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VESKO_IMPORTER_DEBUG", "1", 1);  // the diagnostic lines are checked
        FactoryID();                             // made once, kept for the whole program
        // The baselines are read after FactoryID(), because its first call creates an object that
        // stays alive and would otherwise look like a leak in whichever test ran first.
        objects_ = vesko::cf::LiveObjects();
        handles_ = vesko::mem::LiveHandles();
    }
    // Runs when the locals of the test body are already destroyed, so whatever a CFHold there
    // owned no longer counts.
    void TearDown() override {
        EXPECT_EQ(vesko::cf::LiveObjects(), objects_) << "CF objects outlived the test";
        EXPECT_EQ(vesko::mem::LiveHandles(), handles_) << "handles outlived the test";
        EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 1) << "an open-file slot is still taken";
    }

    // An ASSERT that fails while saving ends only SaveJobDocument, so the path is returned even
    // then and the test goes on with a failure recorded.
    fs::path Document(const std::string& name, const JobDescription& d) {
        fs::path p = dir_ / name;
        vesko::test::SaveJobDocument(p, d);
        return p;
    }

    vesko::test::TempDir dir_;
    long objects_ = 0;
    long handles_ = 0;
};

// The names mix upper and lower case, and file 0 is not the last file, so the expected text
// content can show both the lowering of case and the order of the files.
JobDescription RenderJob() {
    JobDescription d;
    d.jobName = "Render Farm";
    d.files = {"a.out", "Data.TXT"};
    return d;
}

TEST_F(ImporterTest, FactoryMakesInstancesForTheImporterTypeOnly) {
    CFIndex before = vesko::cf::PlugInInstanceCount(FactoryID());
    CFHold typeText(
        CFStringCreateWithCString(kCFAllocatorDefault, "8b08c4bf-415b-11d8-b3f9-0003936726fc", kCFStringEncodingUTF8));
    // Parsed from text instead of taken from the constant, to show that the factory compares the
    // type by value.
    CFHold sameType(CFUUIDCreateFromString(kCFAllocatorDefault, static_cast<CFStringRef>(typeText.get())));
    const struct {
        const char* what;
        CFUUIDRef type;
        bool makes;
    } cases[] = {
        {"importer type", kMDImporterTypeID, true},
        {"importer type, another object", static_cast<CFUUIDRef>(sameType.get()), true},
        {"importer interface", kMDImporterInterfaceID, false},
        {"IUnknown", IUnknownUUID, false},
        {"factory UUID", FactoryID(), false},
        {"null", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so a leaked object is reported under the case that caused it.
        long live = vesko::cf::LiveObjects();
        auto* instance =
            static_cast<MetadataImporterPluginType*>(MetadataImporterPluginFactory(kCFAllocatorDefault, c.type));
        // A refused type must give null and leave no trace: no instance counted and no object
        // created.
        if (!c.makes) {
            EXPECT_EQ(instance, nullptr);
            EXPECT_EQ(vesko::cf::PlugInInstanceCount(FactoryID()), before);
            EXPECT_EQ(vesko::cf::LiveObjects(), live);
            continue;
        }
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->refCount, 1u);
        // Compared with CFEqual and not by pointer: FactoryID() keeps a reference of its own, so
        // the count of 1 expected below means that the instance has a separate object with the
        // same value.
        EXPECT_TRUE(CFEqual(instance->factoryID, FactoryID()));
        EXPECT_EQ(CFGetRetainCount(instance->factoryID), 1) << "the instance holds the only reference";
        EXPECT_EQ(instance->conduitInterface->_reserved, nullptr);
        EXPECT_EQ(instance->conduitInterface->ImporterImportData, &GetMetadataForFile);
        EXPECT_EQ(vesko::cf::PlugInInstanceCount(FactoryID()), before + 1);
        // This drops the only reference, so the instance must not be touched afterwards. The
        // checks that follow ask only the global counters.
        EXPECT_EQ(instance->conduitInterface->Release(instance), 0u);
        EXPECT_EQ(vesko::cf::PlugInInstanceCount(FactoryID()), before);
        EXPECT_EQ(vesko::cf::LiveObjects(), live);
    }
}

TEST_F(ImporterTest, QueriesGiveTheInstanceAndCountReferences) {
    CFIndex before = vesko::cf::PlugInInstanceCount(FactoryID());
    void* instance = MetadataImporterPluginFactory(kCFAllocatorDefault, kMDImporterTypeID);
    ASSERT_NE(instance, nullptr);
    // The instance begins with its interface pointer, so one address serves both as a pointer to
    // the function table pointer and as the whole record. The record view lets the test read
    // refCount directly.
    auto** table = static_cast<MDImporterInterfaceStruct**>(instance);
    auto* record = static_cast<MetadataImporterPluginType*>(instance);

    // Starts as a non-null value, so finding null afterwards proves that the refused query cleared
    // it.
    LPVOID got = &got;
    // The type ID is what the factory accepts, but it names no interface, so the query is refused
    // and the count stays at 1.
    EXPECT_EQ((*table)->QueryInterface(instance, CFUUIDGetUUIDBytes(kMDImporterTypeID), &got), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(record->refCount, 1u);

    LPVOID unknown = nullptr;
    // Each successful query hands out the same pointer and adds a reference: 1 from the factory,
    // then 2 and 3 after the two queries.
    EXPECT_EQ((*table)->QueryInterface(instance, CFUUIDGetUUIDBytes(IUnknownUUID), &unknown), S_OK);
    EXPECT_EQ(unknown, instance);
    EXPECT_EQ(record->refCount, 2u);
    LPVOID importer = nullptr;
    EXPECT_EQ((*table)->QueryInterface(instance, CFUUIDGetUUIDBytes(kMDImporterInterfaceID), &importer), S_OK);
    EXPECT_EQ(importer, instance);
    EXPECT_EQ(record->refCount, 3u);

    // AddRef and Release return the new count. With 4 references held, four releases are needed,
    // giving 3, 2, 1 and 0.
    EXPECT_EQ((*table)->AddRef(instance), 4u);
    EXPECT_EQ((*table)->Release(instance), 3u);
    EXPECT_EQ((*table)->Release(instance), 2u);
    EXPECT_EQ((*table)->Release(instance), 1u);
    // One reference is left, so the factory still counts the instance. Only the next release ends
    // it.
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(FactoryID()), before + 1);
    EXPECT_EQ((*table)->Release(instance), 0u);
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(FactoryID()), before);
}

TEST_F(ImporterTest, InstancesCountPerFactory) {
    // A UUID object of its own, used as a second factory ID, so that neither the counts nor the
    // retain count mix with those of FactoryID().
    CFHold other(CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, CFUUIDGetUUIDBytes(IUnknownUUID)));
    auto otherID = static_cast<CFUUIDRef>(other.get());
    MetadataImporterPluginType* a = AllocMetadataImporterPluginType(otherID);
    MetadataImporterPluginType* b = AllocMetadataImporterPluginType(otherID);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(otherID), 2);
    // One reference is held by the CFHold and one by each of the two instances, 1 + 2 = 3.
    EXPECT_EQ(CFGetRetainCount(otherID), 3);
    MetadataImporterPluginRelease(a);
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(otherID), 1);
    // The first instance went by its last release and this one is deallocated directly. Both ways
    // must lower the instance count and give back the reference to the factory ID.
    DeallocMetadataImporterPluginType(b);
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(otherID), 0);
    EXPECT_EQ(CFGetRetainCount(otherID), 1);
    // Null is accepted by all three functions: nothing is freed, the count is 0, and the query is
    // refused even with no place for a result.
    DeallocMetadataImporterPluginType(nullptr);
    EXPECT_EQ(MetadataImporterPluginAddRef(nullptr), 0u);
    EXPECT_EQ(MetadataImporterQueryInterface(nullptr, CFUUIDGetUUIDBytes(IUnknownUUID), nullptr), E_NOINTERFACE);
}

// ---- Import entry ----------------------------------------------------------

TEST_F(ImporterTest, ImportFillsTheThreeAttributesAndChangesNothing) {
    fs::path doc = Document("render.job", RenderJob());
    // Read after saving and before importing, so a difference at the end can only come from the
    // import.
    FileState before = FileState::Of(doc);
    ImportRun run = Import(doc.string());
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output, kCalled);
    // Checked before the lookups by key, which would themselves add missing entries.
    EXPECT_EQ(run.attributes.size(), 3u);
    EXPECT_EQ(run.attributes["kMDItemFSName"], "render.job");
    EXPECT_EQ(run.attributes["kMDItemDisplayName"], "Render Farm");
    // Expected are the job name in lower case, the word job, then the files from last to first,
    // also in lower case. The first number is 2 for these two files and 0 for a job without files.
    // Only the beginning is compared, as more text follows.
    EXPECT_TRUE(run.attributes["kMDItemTextContent"].starts_with("render farm job data.txt a.out 2 0 "))
        << run.attributes["kMDItemTextContent"];
    EXPECT_EQ(FileState::Of(doc), before);
}

TEST_F(ImporterTest, ValuesAlreadyInTheDictionaryStay) {
    fs::path doc = Document("render.job", RenderJob());
    CFHold path(NewPath(doc.string()));
    CFHold dict(NewAttributes());
    auto* d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(dict.get()));
    CFHold kept(CFStringCreateWithCString(kCFAllocatorDefault, "Kept", kCFStringEncodingUTF8));
    // Set before the import, which must add the attributes that are missing and leave this value
    // alone, although the job's own name is "Render Farm".
    CFDictionaryAddValue(d, kMDItemDisplayName, kept.get());
    ImportRun run = Import(static_cast<CFStringRef>(path.get()), d);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.attributes["kMDItemDisplayName"], "Kept");
    EXPECT_EQ(run.attributes["kMDItemFSName"], "render.job");
    EXPECT_EQ(run.attributes.count("kMDItemTextContent"), 1u);
}

TEST_F(ImporterTest, JobWithoutNameGetsNoDisplayName) {
    JobDescription d;  // properties with an empty job name, no files
    fs::path doc = Document("nameless.job", d);
    ImportRun run = Import(doc.string());
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output, kCalled);
    // count() tells an absent key from one with an empty value, and does not insert the key.
    EXPECT_EQ(run.attributes.count("kMDItemDisplayName"), 0u);
    EXPECT_EQ(run.attributes["kMDItemFSName"], "nameless.job");
    // The leading space is what remains when the job name before it is empty.
    EXPECT_TRUE(run.attributes["kMDItemTextContent"].starts_with(" job 0 0 ")) << run.attributes["kMDItemTextContent"];
}

TEST_F(ImporterTest, DisplayNameFallsBackOnTheFirstFile) {
    JobDescription d;
    // There is no job name here, so file 0 supplies the display name, with its case kept, unlike
    // in the text content.
    d.files = {"Main.c", "Other.c"};
    ImportRun run = Import(Document("files.job", d).string());
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.attributes["kMDItemDisplayName"], "Main.c");
}

TEST_F(ImporterTest, NullAttributesPrintBothLines) {
    fs::path doc = Document("render.job", RenderJob());
    CFHold path(NewPath(doc.string()));
    ImportRun run = Import(static_cast<CFStringRef>(path.get()), nullptr);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output, std::string(kCalled) + kNil);
}

TEST_F(ImporterTest, NonAsciiPathIsFoundAndImported) {
    fs::path folder = dir_ / "Jöbs € ünd Ærger";
    fs::create_directory(folder);
    fs::path doc = folder / "Résumé ñ.job";
    vesko::test::SaveJobDocument(doc, RenderJob());
    ImportRun run = Import(doc.string());
    EXPECT_TRUE(run.result);
    // The expected name is in UTF-8, as in the path, so accented letters must come through the
    // conversions unchanged.
    EXPECT_EQ(run.attributes["kMDItemFSName"], "Résumé ñ.job");
}

// Makes folders under `base` so that base/.../name is exactly `length` bytes.
fs::path PathOfLength(const fs::path& base, std::size_t length) {
    std::string path = base.string();
    // Each pass leaves at least 19 bytes for the file name, and the loop ends at 40 or fewer. With
    // a base of 30 bytes and length 300, 269 bytes remain: folders of 200 and 48 bytes leave 19,
    // which become 15 letters and ".job". The base must be at least 5 bytes shorter than length,
    // since the subtraction is unsigned.
    while (length - path.size() - 1 > 40) {
        std::size_t n = std::min<std::size_t>(200, length - path.size() - 1 - 20);
        path += "/" + std::string(n, 'd');
        // Creates a single level, so base must already exist. Later passes build on the folder
        // made before.
        fs::create_directory(path);
    }
    std::size_t name = length - path.size() - 1;
    return path + "/" + std::string(name - 4, 'f') + ".job";
}

TEST_F(ImporterTest, PathsOf1024BytesAreRefused) {
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    // With its terminating null, a path of 1023 bytes takes exactly 1024, and one byte more is
    // refused. The two cases lie on either side of that limit.
    fs::path fits = PathOfLength(dir_ / "a", 1023);
    fs::path tooLong = PathOfLength(dir_ / "b", 1024);
    ASSERT_EQ(fits.string().size(), 1023u);
    ASSERT_EQ(tooLong.string().size(), 1024u);
    vesko::test::SaveJobDocument(fits, RenderJob());
    vesko::test::SaveJobDocument(tooLong, RenderJob());
    EXPECT_TRUE(Import(fits.string()).result);
    // Clears the call counts, so that the opens made by the two saves and by the first import do
    // not reach the check for zero opens.
    vesko::files::Reset();
    ImportRun run = Import(tooLong.string());
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output, kCalled);
    EXPECT_TRUE(run.attributes.empty());
    EXPECT_EQ(vesko::files::CallCount(vesko::files::Op::Open), 0) << "the file system was touched";
}

TEST_F(ImporterTest, WhatIsNotAJobDocumentGivesFalseAndStaysAsItWas) {
    fs::path doc = Document("render.job", RenderJob());
    std::string bytes = vesko::test::ReadBytes(doc);
    // The last two cases come from a real document: one is cut in the middle, the other differs
    // only in its first four bytes. The explicit length 4 is needed because the literal begins
    // with null bytes.
    const struct {
        const char* name;
        std::string contents;
    } files[] = {
        {"notes.txt", "This is a text file, not a container.\n"},
        {"empty", ""},
        {"empty-container", std::string(32, '\0')},
        {"half.job", bytes.substr(0, bytes.size() / 2)},
        {"version1.job", std::string("\0\0\0\1", 4) + bytes.substr(4)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        fs::path p = dir_ / f.name;
        // The temporary stream is closed at the end of this statement, so the contents are on disk
        // before the state is read.
        std::ofstream(p, std::ios::binary) << f.contents;
        FileState before = FileState::Of(p);
        ImportRun run = Import(p.string());
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.output, kCalled);
        EXPECT_TRUE(run.attributes.empty());
        EXPECT_EQ(FileState::Of(p), before);
        // Checked for each file, since a container that was opened and then refused must give its
        // slot back too.
        EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 1);
    }
}

TEST_F(ImporterTest, BadPathsGiveFalse) {
    CFHold missing(NewPath((dir_ / "missing.job").string()));
    CFHold folder(NewPath(dir_.str()));
    CFHold empty(NewPath(""));
    const struct {
        const char* what;
        CFStringRef path;
    } cases[] = {
        {"null path", nullptr},
        {"missing file", static_cast<CFStringRef>(missing.get())},
        {"a folder", static_cast<CFStringRef>(folder.get())},
        {"empty path", static_cast<CFStringRef>(empty.get())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFHold dict(NewAttributes());
        // Calls the overload that takes a reference, because a null path cannot be expressed as a
        // std::string.
        ImportRun run = Import(c.path, static_cast<CFMutableDictionaryRef>(const_cast<void*>(dict.get())));
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.output, kCalled);
        EXPECT_TRUE(run.attributes.empty());
    }
}

TEST_F(ImporterTest, MemoryFaultsLoseNothing) {
    fs::path doc = Document("render.job", RenderJob());
    FileState before = FileState::Of(doc);
    long points = vesko::test::ForEachAllocationFailure([&] {
        // Counted within each pass, so a leak shows at the failing allocation that caused it.
        // Import releases its own path and dictionary before the comparison.
        long objects = vesko::cf::LiveObjects();
        ImportRun run = Import(doc.string());
        EXPECT_EQ(run.output, kCalled);
        // Either result is allowed under a fault, but a run that reports success must have the
        // right file name.
        if (run.result) {
            EXPECT_EQ(run.attributes["kMDItemFSName"], "render.job");
        }
        EXPECT_EQ(vesko::cf::LiveObjects(), objects);
        EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 1);
    });
    // With no failure points the body would have proved nothing, so this guards against a test
    // that passes idly.
    EXPECT_GT(points, 0);
    EXPECT_EQ(FileState::Of(doc), before);
}

TEST_F(ImporterTest, FileFaultsLoseNothing) {
    fs::path doc = Document("render.job", RenderJob());
    FileState before = FileState::Of(doc);
    // Each of these file operations is made to fail with ioErr in turn, and the slot must be free
    // after every run, including those where closing fails.
    for (auto op : {vesko::files::Op::Open, vesko::files::Op::Read, vesko::files::Op::SetFPos, vesko::files::Op::GetEOF,
                    vesko::files::Op::Close}) {
        SCOPED_TRACE(int(op));
        vesko::test::ForEachFileFailure(
            op, ioErr, [] {},
            [&] {
                ImportRun run = Import(doc.string());
                EXPECT_EQ(run.output, kCalled);
                // A fault need not make the import fail, but an import that reports success must
                // carry the real job name.
                if (run.result) {
                    EXPECT_EQ(run.attributes["kMDItemDisplayName"], "Render Farm");
                }
                EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 1);
            });
    }
    EXPECT_EQ(FileState::Of(doc), before);
}

// ---- Path conversions ------------------------------------------------------

TEST_F(ImporterTest, PathConversionsRefuseNullArguments) {
    FSSpec spec{};
    char path[256];
    EXPECT_EQ(PathToFSSpec(nullptr, &spec), paramErr);
    EXPECT_EQ(PathToFSSpec(dir_.str().c_str(), nullptr), paramErr);
    EXPECT_EQ(FSSpecToPath(nullptr, path), paramErr);
    EXPECT_EQ(FSSpecToPath(&spec, nullptr), paramErr);
}

TEST_F(ImporterTest, PathConversionsRoundTrip) {
    fs::path doc = Document("Réglages.job", RenderJob());
    FSSpec spec{};
    ASSERT_EQ(PathToFSSpec(doc.c_str(), &spec), noErr);
    // The name is a Pascal string: byte 0 holds the length and the text starts at byte 1. In Mac
    // Roman é is the single byte 0x8E, so the name has 12 bytes where UTF-8 needs 13.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), "R\x8eglages.job");
    char path[256];
    ASSERT_EQ(FSSpecToPath(&spec, path), noErr);
    EXPECT_EQ(fs::path(path), doc);

    FSSpec folder{};
    // A folder must survive the round trip as well, not only a file.
    ASSERT_EQ(PathToFSSpec(dir_.str().c_str(), &folder), noErr);
    ASSERT_EQ(FSSpecToPath(&folder, path), noErr);
    EXPECT_EQ(fs::path(path), dir_.path());

    EXPECT_EQ(PathToFSSpec((dir_ / "missing").c_str(), &spec), fnfErr);
}

TEST_F(ImporterTest, FSSpecToPathNeedsThePathToFitIn256Bytes) {
    // Dropping the last name of a 300-byte path leaves a folder of 259 to 280 bytes when the loop
    // in PathOfLength has run. That alone is over 256 bytes, however short the file name added to
    // it.
    fs::path deep = PathOfLength(dir_.path(), 300).parent_path();
    fs::path file = deep / "x.job";
    std::ofstream(file) << "x";
    FSSpec spec{};
    ASSERT_EQ(PathToFSSpec(file.c_str(), &spec), noErr);
    char path[300];
    // The buffer is larger than the 256 bytes the function may use, and is filled with a marker.
    // Byte 256 is the first beyond that limit, so it must still hold the marker after the refusal.
    std::memset(path, 'z', sizeof path);
    EXPECT_NE(FSSpecToPath(&spec, path), noErr);
    EXPECT_EQ(path[256], 'z') << "written past 256 bytes";
}

}  // namespace
