// The Folder Manager under the host root, and CFPreferences over
// property-list files.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/cf/PreferencesTestAids.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cf/Preferences.h"
#include "platform/files/Folders.h"
#include "tests/login_fixture.h"

namespace vesko::test {
namespace {

namespace fs = std::filesystem;

// Runs each test against its own host root in a temporary folder, so that the Folder Manager and
// CFPreferences touch nothing of the real user. SetUp points VESKO_HOST_ROOT at a "home" folder
// that does not exist yet, and tests rely on that absence to see what gets created. The helpers
// write through CFPreferences and then look at the resulting file directly or through Python's
// plistlib, so the code under test is not its own judge. Preferences are reset around each test
// and again wherever a file is replaced behind their back.
class HostRoot : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VESKO_HOST_ROOT", (root / "home").c_str(), 1);
        vesko::cf::ResetPreferences();
    }
    void TearDown() override {
        ::unsetenv("VESKO_HOST_ROOT");
        vesko::cf::ResetPreferences();
    }
    fs::path PrefsFile(const std::string& domain) const {
        return root / "home" / "Library" / "Preferences" / (domain + ".plist");
    }
    // The node ID of a folder, found by its path and not through FindFolder, to compare with the
    // dirID that FindFolder returns. Its cast to SInt32 matches the type of that dirID.
    static SInt32 DirIdOf(const fs::path& p) {
        FSRef ref;
        FSCatalogInfo info{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &ref, nullptr), noErr);
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
        return SInt32(info.nodeID);
    }
    // Follows Core Foundation's Copy rule: a non-null result belongs to the caller, and stays
    // valid after the key and domain strings are released here. It uses the same user and host
    // pair as SetAndSync, so each sees what the other wrote.
    CFTypeRef Copy(const char* key, const char* domain = "test.domain") {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFStringRef d = CFStringCreateWithCString(nullptr, domain, kCFStringEncodingUTF8);
        CFTypeRef v = CFPreferencesCopyValue(k, d, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        CFRelease(k);
        CFRelease(d);
        return v;
    }
    // CFPreferencesSetValue returns nothing, so a refused write shows only in the result of the
    // synchronize call. The caller keeps its own reference to `value`.
    bool SetAndSync(const char* key, CFTypeRef value, const char* domain = "test.domain") {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFStringRef d = CFStringCreateWithCString(nullptr, domain, kCFStringEncodingUTF8);
        CFPreferencesSetValue(k, value, d, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        bool ok = CFPreferencesSynchronize(d, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        CFRelease(k);
        CFRelease(d);
        return ok;
    }
    // Sorted pairs of key and repr(value), so an integer 42 under Count prints as ('Count', '42').
    // Python's error output is merged in, and a failing exit status puts "ERROR " in front of it.
    std::string PlistlibDump(const fs::path& p) {
        int status = 0;
        std::string out = RunShell("python3 -c " +
                                       ShellQuote("import plistlib,sys\n"
                                                  "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                                  "print(sorted((k,repr(v)) for k,v in d.items()))\n") +
                                       " " + ShellQuote(p.string()) + " 2>&1",
                                   &status);
        return status == 0 ? out : "ERROR " + out;
    }

    TempDir root;
};

TEST_F(HostRoot, FindFolderMakesTheFoldersWhenAsked) {
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    // Without the create flag a missing folder is an error, and the lookup must leave no trace on
    // disk, not even the root itself.
    EXPECT_EQ(FindFolder(kUserDomain, kPreferencesFolderType, kDontCreateFolder, &vRef, &dirID), fnfErr);
    EXPECT_FALSE(fs::exists(root / "home"));
    ASSERT_EQ(FindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &vRef, &dirID), noErr);
    EXPECT_TRUE(fs::is_directory(root / "home" / "Library" / "Preferences"));
    EXPECT_EQ(dirID, DirIdOf(root / "home" / "Library" / "Preferences"));
    SInt32 again = 0;
    ASSERT_EQ(FindFolder(kUserDomain, kPreferencesFolderType, kDontCreateFolder, &vRef, &again), noErr);
    EXPECT_EQ(again, dirID);
    ASSERT_EQ(FindFolder(kOnSystemDisk, kStartupFolderType, kCreateFolder, &vRef, &dirID), noErr);
    EXPECT_EQ(dirID, DirIdOf(root / "home" / "System Folder" / "Startup Items"));

    // Three different refusals, although creation is allowed: an unknown folder type, an unknown
    // domain, and a null output pointer.
    EXPECT_EQ(FindFolder(kUserDomain, FourCC("zzzz"), kCreateFolder, &vRef, &dirID), fnfErr);
    EXPECT_EQ(FindFolder(-1, kPreferencesFolderType, kCreateFolder, &vRef, &dirID), nsvErr);
    EXPECT_EQ(FindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, nullptr, &dirID), paramErr);
}

TEST_F(HostRoot, FindFolderReportsWhatStandsInTheWay) {
    fs::create_directories(root / "home");
    // A plain file where a folder of the path should be gives dirNFErr, not the fnfErr of a folder
    // that is merely absent.
    std::ofstream(root / "home" / "Library") << "a file";
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    EXPECT_EQ(FindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &vRef, &dirID), dirNFErr);
    fs::remove(root / "home" / "Library");
    fs::permissions(root / "home", fs::perms(0555));
    // Root ignores the missing write permission and could create the folder, so this check holds
    // only for other users.
    if (::geteuid() != 0) {
        EXPECT_NE(FindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &vRef, &dirID), noErr);
    }
    // Write permission has to come back before the temporary folder can be cleaned up by an
    // ordinary user.
    fs::permissions(root / "home", fs::perms(0755));
    ::setenv("VESKO_HOST_ROOT", "", 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    // With VESKO_HOST_ROOT set but empty, the root falls back to vesko/host under XDG_DATA_HOME.
    EXPECT_EQ(vesko::files::HostRoot(), (root / "xdg" / "vesko" / "host").string());
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(HostRoot, PreferencesReadXmlAndBinaryAndKeepOtherValues) {
    fs::create_directories(PrefsFile("x").parent_path());
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>Name</key><string>Caf\xC3\xA9 &amp; co</string>\n<key>On</key><true/>\n"
        "<key>Count</key><integer>42</integer>\n<key>Ratio</key><real>0.5</real>\n"
        "<key>When</key><date>2006-01-02T03:04:05Z</date>\n<key>Blob</key><data>AAEC</data>\n"
        "<key>List</key><array><string>a</string><dict><key>k</key><false/></dict></array>\n"
        "</dict>\n</plist>\n";
    std::ofstream(PrefsFile("test.domain")) << xml;
    CFTypeRef name = Copy("Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(vesko::cf::ToUtf8(static_cast<CFStringRef>(name)), "Caf\xC3\xA9 & co");
    CFRelease(name);
    CFTypeRef on = Copy("On");
    // Core Foundation's booleans are shared constants, so comparing pointers is enough and nothing
    // is released.
    EXPECT_EQ(on, kCFBooleanTrue);
    CFTypeRef list = Copy("List");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(CFGetTypeID(list), CFArrayGetTypeID());
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(list)), 2);
    EXPECT_EQ(Copy("Missing"), nullptr);

    // A value set: the file stays XML and keeps every other value as it was.
    const std::string before = PlistlibDump(PrefsFile("test.domain"));
    ASSERT_EQ(before.find("ERROR"), std::string::npos) << before;
    ASSERT_TRUE(SetAndSync("Added", kCFBooleanFalse));
    std::string text = Slurp(PrefsFile("test.domain"));
    // rfind with position 0 can match only at the start, which makes this a "starts with" test.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    std::string after = PlistlibDump(PrefsFile("test.domain"));
    EXPECT_NE(after.find("('Added', 'False')"), std::string::npos) << after;
    // The expected texts have been through repr twice, once for the value and once when the tuple
    // is printed. That is why the backslashes of Blob's three bytes, 00 01 02, are doubled in the
    // output and doubled again in the C++ literal.
    for (const char* kept : {"('Count', '42')", "('Ratio', '0.5')", "('Blob', \"b'\\\\x00\\\\x01\\\\x02'\")",
                             "('When', 'datetime.datetime(2006, 1, 2, 3, 4, 5)')"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;

    // The same list as a binary file reads alike, and stays binary.
    int status = 0;
    RunShell("plistutil -i " + ShellQuote(PrefsFile("test.domain").string()) + " -f bin -o " +
                 ShellQuote(PrefsFile("bin.domain").string()),
             &status);
    ASSERT_EQ(status, 0);
    CFTypeRef binList = Copy("List", "bin.domain");
    // The two lists come from different files and are separate objects, so they are compared by
    // content.
    EXPECT_TRUE(CFEqual(binList, list));
    CFTypeRef count = Copy("Count", "bin.domain");
    CFTypeRef count2 = Copy("Count");
    EXPECT_TRUE(CFEqual(count, count2));
    ASSERT_TRUE(SetAndSync("List", list, "bin.domain"));
    EXPECT_EQ(Slurp(PrefsFile("bin.domain")).rfind("bplist00", 0), 0u);
    CFRelease(count);
    CFRelease(count2);
    CFRelease(binList);
    CFRelease(list);
}

TEST_F(HostRoot, ANewDomainIsBinaryAndADamagedOneIsNeverReplaced) {
    // No folder exists at this point, so the synchronize has to create the whole path down to
    // Preferences. The loop below depends on it, since an ofstream does not create folders.
    ASSERT_TRUE(SetAndSync("Key", kCFBooleanTrue, "new.domain"));
    EXPECT_EQ(Slurp(PrefsFile("new.domain")).rfind("bplist00", 0), 0u);
    EXPECT_NE(PlistlibDump(PrefsFile("new.domain")).find("('Key', 'True')"), std::string::npos);

    // In turn: XML cut off midway, a binary header followed by two stray bytes (8 + 2 = 10),
    // well-formed XML whose root is an array and not a dictionary, and a file with no bytes.
    for (const std::string& damaged : {std::string("<plist><dict><key>A</key>"), std::string("bplist00\x01\x02", 10),
                                       std::string("<plist><array/></plist>"), std::string()}) {
        // Every round reuses the same domain, so values held from the previous round must go
        // before the new bytes are read.
        vesko::cf::ResetPreferences();
        std::ofstream(PrefsFile("bad.domain"), std::ios::trunc | std::ios::binary) << damaged;
        EXPECT_EQ(Copy("A", "bad.domain"), nullptr);
        EXPECT_FALSE(SetAndSync("A", kCFBooleanTrue, "bad.domain"));
        // The refused write must leave the file byte for byte as it was, so that a user's damaged
        // settings can still be recovered.
        EXPECT_EQ(Slurp(PrefsFile("bad.domain")), damaged);
    }
    // Other users and hosts are not kept here.
    EXPECT_EQ(CFPreferencesCopyValue(CFSTR("Key"), CFSTR("new.domain"), kCFPreferencesAnyUser, kCFPreferencesAnyHost),
              nullptr);
    EXPECT_FALSE(CFPreferencesSynchronize(CFSTR("new.domain"), kCFPreferencesCurrentUser, kCFPreferencesCurrentHost));
    // A domain name that is no file name.
    EXPECT_EQ(Copy("Key", "a/b"), nullptr);
    EXPECT_FALSE(SetAndSync("Key", kCFBooleanTrue, "a/b"));
}

}  // namespace
}  // namespace vesko::test
