// Login item registration: the text method on the login window's
// preferences file (created, an item replaced or inserted, the key and its
// array added), the preferences method behind it, the element walks, and
// what the peers read of every file left.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "library/util/Describers.h"
#include "library/util/DescribersTestAids.h"

#include "platform/cf/CoreFoundation.h"
#include "platform/files/Files.h"
#include "tests/login_fixture.h"

// POSIX leaves this declaration to the program. RunningApplication hands it to posix_spawn so that
// the child gets the environment of the test, including what SetUp put there.
extern char** environ;

namespace vesko::test {
namespace {

// Every XML text in these tests starts with this. The first test compares the created file byte
// for byte, so a change to its spacing or line ends breaks that test.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// Gives one login item in the exact layout, tabs included, that the text method writes, so it
// serves both as input and as expected output. The path goes in as it is: a path with & or < would
// have to be escaped by the caller.
std::string Item(const std::string& path) {
    return "\t\t<dict>\n\t\t\t<key>Hide</key>\n\t\t\t<false/>\n\t\t\t<key>Path</key>\n\t\t\t<string>" + path +
           "</string>\n\t\t</dict>\n";
}

using LoginItems = LoginFixture;

// The new file carries plist version 0.9, while the texts edited in the other tests say 1.0, so
// the two can be told apart. The whole file is compared, not only the item.
TEST_F(LoginItems, NoFileMakesTheWholeFileTemplateWithOneItem) {
    FSSpec spec = SpecOf(app);
    ASSERT_EQ(PlaceFSSpecInLoginItemsPList(&spec), 0);
    EXPECT_EQ(ReadPrefs(), kHead +
                               "<plist version=\"0.9\">\n<dict>\n\t<key>AutoLaunchedApplicationDictionary</key>\n"
                               "\t<array>\n" +
                               Item(app) + "\t</array>\n</dict>\n</plist>\n");
    // Type and creator are not part of the file's bytes, so the comparison above can't see them.
    // They are read back through the same file calls the application uses.
    FSSpec prefs = SpecOf(Prefs().string());
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&prefs, &info), noErr);
    EXPECT_EQ(info.fdCreator, FourCC("R*ch"));
    EXPECT_EQ(info.fdType, FourCC("TEXT"));
    ExpectPeersRead({app});
    // Nothing is left beside it.
    for (auto& e : std::filesystem::directory_iterator(Prefs().parent_path()))
        EXPECT_TRUE(e.path().filename() == "loginwindow.plist" || e.path().filename() == "._loginwindow.plist")
            << e.path();
}

// SetUp has made Library/Preferences; removing Library takes both levels away, so the method has
// to make both. It is called directly, so that success can't come from the preferences method.
TEST_F(LoginItems, NoPreferencesFolderIsMade) {
    std::filesystem::remove_all(root / "Library");
    EXPECT_EQ(vesko::login::PlacePathInLoginItemsAsText(app.c_str()), 0);
    ExpectPeersRead({app});
}

// The path of the application lies in a temporary folder and is known only at run time, which is
// why the expected text holds a mark in its place. Only `after` goes through WithPath; `before` is
// written as it stands.
struct EditCase {
    const char* name;
    std::string before;
    std::string after;  // with @ for the path
};

// The search goes on behind the inserted path, not at its start. With "a@b" and the path "x@y" the
// text becomes "ax@yb" and the next search starts at index 4; starting at 1 again would find the
// path's own @ and never end.
std::string WithPath(std::string s, const std::string& path) {
    for (auto at = s.find('@'); at != std::string::npos; at = s.find('@', at + path.size())) s.replace(at, 1, path);
    return s;
}

// Each case is edited by the text method itself and then registered again through
// PlaceFSSpecInLoginItemsPList, which must find the item already there and keep every byte.
TEST_F(LoginItems, TextEdits) {
    const std::string open = kHead + "<plist version=\"1.0\">\n<dict>\n";
    const std::string close = "</dict>\n</plist>\n";
    const std::string other = Item("/Applications/Other.app");
    const std::string keyed = "\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n";
    // The odd white space in the expected texts is meant. A new item goes directly before
    // "</array>", behind the tab that indented it, so its first line has three tabs and "</array>"
    // none. In the last case the key must land before the closing tag of the outer dictionary, not
    // that of the nested one, and a blank line precedes it.
    const std::vector<EditCase> cases = {
        {"a Vesko item's path is replaced, no item added",
         open + keyed + other + Item("/Old/Vesko 1.app") + "\t</array>\n" + close,
         open + keyed + other + Item("@") + "\t</array>\n" + close},
        {"of two Vesko items the later one changes",
         open + keyed + Item("/Old/Vesko 1.app") + other + Item("/Old/Vesko 2.app") + "\t</array>\n" + close,
         open + keyed + Item("/Old/Vesko 1.app") + other + Item("@") + "\t</array>\n" + close},
        {"only other items: a new one directly before </array>", open + keyed + other + "\t</array>\n" + close,
         open + keyed + other + "\t" + Item("@") + "</array>\n" + close},
        {"no array: the key and its array go into the outer dictionary",
         open +
             "\t<key>Theme</key>\n\t<string>Blue</string>\n\t<key>Nested</key>\n\t<dict>\n\t\t<key>A</key>\n"
             "\t\t<true/>\n\t</dict>\n" +
             close,
         open +
             "\t<key>Theme</key>\n\t<string>Blue</string>\n\t<key>Nested</key>\n\t<dict>\n\t\t<key>A</key>\n"
             "\t\t<true/>\n\t</dict>\n" +
             "\n" + keyed + Item("@") + "\t</array>\n" + close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is about to be replaced behind the back of the preferences code, so its state
        // from the case before must not carry over.
        vesko::cf::ResetPreferences();
        WritePrefs(c.before);
        FSSpec spec = SpecOf(app);
        ASSERT_EQ(vesko::login::PlacePathInLoginItemsAsText(app.c_str()), 0);
        EXPECT_EQ(ReadPrefs(), WithPath(c.after, app));
        // The peers only have to accept the file here. Its content is already settled by the byte
        // comparison above, and the paths differ from case to case.
        EXPECT_NE(XmlByPlistutil(), "ERROR");
        EXPECT_NE(PathsByPlistlib(), "ERROR");
        // Registering again changes nothing.
        ASSERT_EQ(PlaceFSSpecInLoginItemsPList(&spec), 0);
        EXPECT_EQ(ReadPrefs(), WithPath(c.after, app));
    }
}

// The path holds all three characters that ExpectPeersRead escapes. The file must hold the
// entities, while plistlib must give back the plain characters.
TEST_F(LoginItems, PathWithAmpersandIsWrittenAsEntity) {
    std::string path = MakeApp("R&D <Vesko>.app");
    FSSpec spec = SpecOf(path);
    ASSERT_EQ(PlaceFSSpecInLoginItemsPList(&spec), 0);
    // Only the last part of the path is spelled with entities. The folder part is taken as it is,
    // so this relies on a temporary root without markup characters in its name.
    EXPECT_NE(ReadPrefs().find("<string>" + (root / "Applications").string() + "/R&amp;D &lt;Vesko&gt;.app</string>"),
              std::string::npos);
    ExpectPeersRead({path});
    // The item now holds the product word: registering another path
    // replaces it, and the result stays a property list.
    std::string second = MakeApp("Tom & Jerry.app");
    // The path being replaced is itself stored with entities, and the new one needs them too. A
    // list with just the second path shows that the old text was replaced as a whole and that no
    // item was added.
    spec = SpecOf(second);
    ASSERT_EQ(PlaceFSSpecInLoginItemsPList(&spec), 0);
    ExpectPeersRead({second});
}

TEST_F(LoginItems, BinaryListGoesToThePreferencesMethod) {
    // A binary list made by plistutil, with an item and another key.
    WritePrefs(kHead +
               "<plist version=\"1.0\">\n<dict>\n\t<key>Theme</key>\n\t<integer>7</integer>\n"
               "\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n" +
               Item("/Applications/Other.app") + "\t</array>\n</dict>\n</plist>\n");
    // The converted list goes to a second file first, then takes the place of the XML one, so
    // plistutil never writes the file it is reading.
    int status = 0;
    RunShell("plistutil -i " + ShellQuote(Prefs().string()) + " -o " + ShellQuote(Prefs().string() + ".bin") +
                 " -f bin 2>/dev/null",
             &status);
    ASSERT_EQ(status, 0);
    std::filesystem::rename(Prefs().string() + ".bin", Prefs());
    ASSERT_TRUE(IsBinary());
    // The text method refuses the binary form with this result. The success of the next call on
    // the same file therefore has to come by way of the preferences method.
    EXPECT_EQ(vesko::login::PlacePathInLoginItemsAsText(app.c_str()), -208);
    FSSpec spec = SpecOf(app);
    ASSERT_EQ(PlaceFSSpecInLoginItemsPList(&spec), 0);
    EXPECT_TRUE(IsBinary());
    ExpectPeersRead({"/Applications/Other.app", app});
    // The unrelated key must keep its value and also its type: 7 stays an integer and doesn't turn
    // into a string.
    EXPECT_NE(XmlByPlistutil().find("<key>Theme</key>\n\t<integer>7</integer>"), std::string::npos);

    // The same path again: nothing is written.
    std::string before = ReadPrefs();
    // Clears the call counts, so that the zero expected below covers only the one call that
    // follows.
    vesko::files::Reset();
    ASSERT_EQ(PlacePathInLoginItemsUsingCFPref(app.c_str()), 0);
    EXPECT_EQ(vesko::files::CallCount(vesko::files::Op::Write), 0);
    EXPECT_EQ(ReadPrefs(), before);
}

// The list in binary form, as plistutil makes it of the XML text.
std::string Binary(const std::string& xml, const std::filesystem::path& scratch) {
    // The stream is a temporary, destroyed at the end of this statement. That closes the file, so
    // plistutil finds all of the text in it.
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << xml;
    int status = 0;
    RunShell("plistutil -i " + ShellQuote(scratch.string()) + " -f bin -o " + ShellQuote(scratch.string() + ".bin") +
                 " 2>/dev/null",
             &status);
    // A failed conversion gives an empty string instead of stopping the test here, so a caller has
    // to check for the "bplist00" start before it relies on the form.
    std::string bytes = status == 0 ? Slurp(scratch.string() + ".bin") : std::string();
    std::filesystem::remove(scratch);
    std::filesystem::remove(scratch.string() + ".bin");
    return bytes;
}

// Both forms of the list alike: the item of an older copy of the
// application (the later of two) takes the new path, no item is added, and
// the form stays.
TEST_F(LoginItems, BothFormsReplaceTheItemOfAnOlderCopy) {
    // The item of another application stands between the two older copies, so the test also shows
    // that the order is kept and that the first copy stays untouched.
    const std::string xml = kHead +
                            "<plist version=\"1.0\">\n<dict>\n\t<key>AutoLaunchedApplicationDictionary</key>\n"
                            "\t<array>\n" +
                            Item("/Old/Vesko 1.app") + Item("/Applications/Other.app") + Item("/Old/Vesko 2.app") +
                            "\t</array>\n</dict>\n</plist>\n";
    const std::string binary = Binary(xml, root / "scratch.plist");
    // Without this check a failed conversion would run the second round on an empty file.
    ASSERT_EQ(binary.rfind("bplist00", 0), 0u);
    for (const auto& [name, bytes] : {std::pair{"XML", xml}, std::pair{"binary", binary}}) {
        SCOPED_TRACE(name);
        vesko::cf::ResetPreferences();
        WritePrefs(bytes);
        FSSpec spec = SpecOf(app);
        ASSERT_EQ(PlaceFSSpecInLoginItemsPList(&spec), 0);
        ExpectPeersRead({"/Old/Vesko 1.app", "/Applications/Other.app", app});
        // In the XML round the right side is false, in the binary round true, so one line checks
        // that either form is kept.
        EXPECT_EQ(IsBinary(), bytes == binary);
        ASSERT_EQ(PlaceFSSpecInLoginItemsPList(&spec), 0);  // again: nothing more
        ExpectPeersRead({"/Old/Vesko 1.app", "/Applications/Other.app", app});
    }
}

// A list that is a symbolic link is replaced through the link, by either
// method: the file it leads to holds the new list, the link stays, and
// nothing is left beside either.
TEST_F(LoginItems, ListBehindALinkIsReplacedThroughIt) {
    const std::string xml = kHead +
                            "<plist version=\"1.0\">\n<dict>\n\t<key>AutoLaunchedApplicationDictionary</key>\n"
                            "\t<array>\n" +
                            Item("/Applications/Other.app") + "\t</array>\n</dict>\n</plist>\n";
    const std::string binary = Binary(xml, root / "scratch.plist");
    const std::filesystem::path shared = root / "Shared";
    std::filesystem::create_directories(shared);
    // The second round needs the link and its target built anew, because the first one has changed
    // the list behind the link.
    for (const auto& [name, bytes] : {std::pair{"XML", xml}, std::pair{"binary", binary}}) {
        SCOPED_TRACE(name);
        vesko::cf::ResetPreferences();
        // This removes the link, not the file it leads to; the next line then overwrites that
        // file. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove(Prefs());
        std::ofstream(shared / "loginwindow.plist", std::ios::binary | std::ios::trunc) << bytes;
        // A relative target is resolved from the folder of the link: two steps up from
        // Library/Preferences is the root, and from there Shared/loginwindow.plist.
        std::filesystem::create_symlink("../../Shared/loginwindow.plist", Prefs());
        FSSpec spec = SpecOf(app);
        ASSERT_EQ(PlaceFSSpecInLoginItemsPList(&spec), 0);
        ASSERT_TRUE(std::filesystem::is_symlink(Prefs()));
        // The text of the link is compared too, since a link made anew with an absolute target
        // would pass the check above.
        EXPECT_EQ(std::filesystem::read_symlink(Prefs()), "../../Shared/loginwindow.plist");
        ExpectPeersRead({"/Applications/Other.app", app});
        EXPECT_EQ(IsBinary(), bytes == binary);
        // Both folders are searched, because a working file could have been made beside the link
        // or beside its target.
        for (const auto& dir : {Prefs().parent_path(), shared})
            for (auto& e : std::filesystem::directory_iterator(dir)) {
                const std::string n = e.path().filename().string();
                EXPECT_TRUE(n == "loginwindow.plist" || n == "._loginwindow.plist") << e.path();
            }
    }
}

// Calls the preferences method directly on a file that the text method could have handled, to show
// that the form follows the existing file. The key Theme has to survive.
TEST_F(LoginItems, PreferencesMethodOnXmlKeepsXml) {
    WritePrefs(kHead +
               "<plist version=\"1.0\">\n<dict>\n\t<key>Theme</key>\n\t<string>Blue</string>\n</dict>\n"
               "</plist>\n");
    ASSERT_EQ(PlacePathInLoginItemsUsingCFPref(app.c_str()), 0);
    EXPECT_FALSE(IsBinary());
    ExpectPeersRead({app});
    EXPECT_NE(XmlByPlistutil().find("<string>Blue</string>"), std::string::npos);
    // An empty path and a null one are refused with the same error.
    EXPECT_EQ(PlacePathInLoginItemsUsingCFPref(""), paramErr);
    EXPECT_EQ(PlacePathInLoginItemsUsingCFPref(nullptr), paramErr);
}

// With no file to take the form from, this method makes a binary list, whereas the text method in
// the first test makes XML.
TEST_F(LoginItems, PreferencesMethodMakesABinaryFile) {
    ASSERT_EQ(PlacePathInLoginItemsUsingCFPref(app.c_str()), 0);
    EXPECT_TRUE(IsBinary());
    ExpectPeersRead({app});
}

// The escape \0 ends before the y, so exactly one zero byte stands between x and y. The array has
// to be turned into a string by its size, less the final zero; taken as a C string it would stop
// after the x.
constexpr char kZeroInside[] = "\t<key>A</key>\n\t<string>x\0y</string>\n</dict>\n</plist>\n";

// Files that are not what the text method expects: whatever happens, no
// file is left that the peers refuse, and the item is registered whenever
// the file was a property list at all.
TEST_F(LoginItems, UntrustedTexts) {
    const std::string open = kHead + "<plist version=\"1.0\">\n<dict>\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a Vesko item without a path key",
         open +
             "\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>Name</key>\n"
             "\t\t\t<string>Vesko</string>\n\t\t</dict>\n" +
             Item("/Applications/Other.app") + "\t</array>\n</dict>\n</plist>\n"},
        {"<dict> in a CDATA string",
         open + "\t<key>Note</key>\n\t<string><![CDATA[<dict><array>]]></string>\n</dict>\n</plist>\n"},
        {"<dict> in a comment", kHead + "<!-- <dict> <array> </array> -->\n<plist version=\"1.0\">\n<dict>\n"
                                        "</dict>\n</plist>\n"},
        {"unclosed outer dictionary", open + "\t<key>A</key>\n\t<string>x</string>\n"},
        {"unclosed array", open + "\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n" + Item("/x/Vesko") +
                               "</dict>\n</plist>\n"},
        {"nested arrays", open + "\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n\t<array>\n" +
                              Item("/x/Other") + "\t</array>\n\t</array>\n</dict>\n</plist>\n"},
        {"a zero byte inside", open + std::string(kZeroInside, sizeof kZeroInside - 1)},
        {"empty file", ""},
        {"no markup", "just some words"},
    };
    // No case says which outcome it expects. The checks below tie the result to what happened to
    // the file, so refusing and repairing both pass, as long as the report matches.
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        vesko::cf::ResetPreferences();
        WritePrefs(text);
        FSSpec spec = SpecOf(app);
        OSStatus r = PlaceFSSpecInLoginItemsPList(&spec);
        std::string after = ReadPrefs();
        // A changed file must be accepted by both peers, hold the application and come with result
        // 0. An unchanged one must come with an error. Damage to the file and a false report of
        // success both fail.
        if (after != text) {
            EXPECT_NE(XmlByPlistutil(), "ERROR") << after;
            EXPECT_NE(PathsByPlistlib(), "ERROR") << after;
            // The line end in the search makes the match run to the end of a path. It is a search
            // and not a comparison, because items already in the list may still be there.
            EXPECT_NE(PathsByPlistlib().find(app + "\n"), std::string::npos) << after;
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_NE(r, 0) << "success reported with nothing written";
        }
    }
}

// Only outermost elements count. In the first text the outer dict with its nested one gives 1 and
// the dict after it another, so 2, although there are three opening tags. The name is passed
// without brackets; null for either argument gives 0.
TEST(PListWalks, CountPListDelimiters) {
    EXPECT_EQ(CountPListDelimiters("<dict><dict></dict></dict><dict></dict>", "dict"), 2);
    EXPECT_EQ(CountPListDelimiters("x <array><dict></dict> <dict>", "dict"), 2);  // the unclosed one ends it
    EXPECT_EQ(CountPListDelimiters("<dict></dict>", "array"), 0);
    EXPECT_EQ(CountPListDelimiters(nullptr, "dict"), 0);
    EXPECT_EQ(CountPListDelimiters("<dict></dict>", nullptr), 0);
    // Tag names have a length limit: 28 characters are still counted, 29 give 0 even though the
    // text is well formed.
    const std::string long28(28, 'a'), long29(29, 'a');
    EXPECT_EQ(CountPListDelimiters(("<" + long28 + "></" + long28 + ">").c_str(), long28.c_str()), 1);
    EXPECT_EQ(CountPListDelimiters(("<" + long29 + "></" + long29 + ">").c_str(), long29.c_str()), 0);
}

// The walk starts behind an opening tag and keeps count of nested pairs. From "a", the inner
// <dict> is matched by the first </dict>, so the second one closes the item and the result points
// at "d" just behind it.
TEST(PListWalks, AdvancePastPListItem) {
    const char* text = "<dict>a<dict>b</dict>c</dict>d";
    // Six characters is the length of "<dict>".
    const char* inside = text + 6;
    EXPECT_STREQ(AdvancePastPListItem(inside, inside, "<dict>", "</dict>"), "d");
    // When the closing tag doesn't occur, or there are fewer closing tags than needed, the result
    // is null and not the end of the text. Callers have to test for it.
    EXPECT_EQ(AdvancePastPListItem(inside, inside, "<dict>", "</x>"), nullptr);
    EXPECT_EQ(AdvancePastPListItem("<dict><dict></dict>", "<dict><dict></dict>", "<dict>", "</dict>"), nullptr);
    EXPECT_EQ(AdvancePastPListItem(nullptr, inside, "<dict>", "</dict>"), nullptr);
    EXPECT_EQ(AdvancePastPListItem(inside, inside, "", "</dict>"), nullptr);
}

TEST(PListWalks, CFArrayContainsKeyValue) {
    CFStringRef path = CFStringCreateWithCString(nullptr, "/A.app", kCFStringEncodingUTF8);
    const void* keys[] = {CFSTR("Hide"), CFSTR("Path")};
    const void* values[] = {kCFBooleanFalse, path};
    CFDictionaryRef item =
        CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // The element at index 0 is a string on purpose: the search has to pass over it without
    // treating it as a dictionary.
    CFArrayAppendValue(array, CFSTR("not a dictionary"));
    CFArrayAppendValue(array, item);
    EXPECT_TRUE(CFArrayContainsKeyValue(array, CFRangeMake(0, 2), CFSTR("/A.app")));
    // This range covers only the string at index 0, so the matching item at index 1 must not be
    // found.
    EXPECT_FALSE(CFArrayContainsKeyValue(array, CFRangeMake(0, 1), CFSTR("/A.app")));
    EXPECT_FALSE(CFArrayContainsKeyValue(array, CFRangeMake(0, 2), CFSTR("/B.app")));
    EXPECT_FALSE(CFArrayContainsKeyValue(array, CFRangeMake(0, 5), nullptr));
    // The range reaches far beyond the two elements, and 1 + INT32_MAX doesn't fit in 32 bits. It
    // must be cut to the array, so that index 1 is still searched; in the next line even the start
    // lies outside.
    EXPECT_TRUE(CFArrayContainsKeyValue(array, CFRangeMake(1, INT32_MAX), CFSTR("/A.app")));
    EXPECT_FALSE(CFArrayContainsKeyValue(array, CFRangeMake(INT32_MAX, INT32_MAX), CFSTR("/A.app")));
    EXPECT_FALSE(CFArrayContainsKeyValue(nullptr, CFRangeMake(0, 2), CFSTR("/A.app")));
    CFMutableArrayRef copy = CFArrayCreateMutableCopy(nullptr, 0, array);
    EXPECT_EQ(CFArrayGetCount(copy), 2);
    EXPECT_TRUE(CFEqual(copy, array));
    // Each object made here is released once. The array retains the item and the item retains the
    // path through their callbacks, so the order of the releases doesn't matter.
    CFRelease(copy);
    CFRelease(array);
    CFRelease(item);
    CFRelease(path);
}

// True when the bytes are a property list whose login items hold `path`.
bool Registered(const std::string& bytes, const std::string& path) {
    CFPropertyListRef list = vesko::cf::CreatePropertyListFromBytes(bytes.data(), bytes.size());
    bool found = false;
    // A property list may have another type at the top, such as an array, so the type is checked
    // before the cast. The value under the key is checked the same way below.
    if (list != nullptr && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        // The list owns this value; it must not be released here, and it is valid only as long as
        // the list is.
        const void* items =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), CFSTR("AutoLaunchedApplicationDictionary"));
        CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        if (items != nullptr && CFGetTypeID(items) == CFArrayGetTypeID())
            found = CFArrayContainsKeyValue(static_cast<CFArrayRef>(items),
                                            CFRangeMake(0, CFArrayGetCount(static_cast<CFArrayRef>(items))), s);
        CFRelease(s);
    }
    CFRelease(list);
    return found;
}

// Every read, write, set-EOF and flush of both methods failing in turn: the
// preferences file is the old one, whole, or a complete new one.
TEST_F(LoginItems, FileFaultsLeaveTheOldFileOrACompleteNewOne) {
    const std::string xml = kHead +
                            "<plist version=\"1.0\">\n<dict>\n\t<key>Theme</key>\n\t<string>Blue</string>\n"
                            "\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n" +
                            Item("/Applications/Other.app") + "\t</array>\n</dict>\n</plist>\n";
    std::string binary;
    {
        // The preferences path is used as scratch here. The XML left in it does no harm, as the
        // setup of each run below removes the file first.
        WritePrefs(xml);
        int status = 0;
        RunShell("plistutil -i " + ShellQuote(Prefs().string()) + " -f bin -o " +
                     ShellQuote(Prefs().string() + ".bin") + " 2>/dev/null",
                 &status);
        ASSERT_EQ(status, 0);
        binary = Slurp(Prefs().string() + ".bin");
        std::filesystem::remove(Prefs().string() + ".bin");
    }
    // `exists` tells a missing file from an empty one. For the starts without a file `bytes` is
    // empty, which matches the empty text read when no file is present.
    struct Start {
        const char* name;
        bool exists;
        std::string bytes;
        bool viaPreferences;
    };
    const std::vector<Start> starts = {{"text method edits", true, xml, false},
                                       {"text method creates", false, "", false},
                                       {"binary list, preferences method", true, binary, false},
                                       {"preferences method on XML", true, xml, true},
                                       {"preferences method creates", false, "", true}};
    using vesko::files::Op;
    for (const auto& start : starts) {
        long points = 0;
        // One operation at a time is made to fail, with ioErr. Opening, closing and exchanging
        // files are covered along with the reads and writes.
        for (Op op : {Op::Read, Op::Write, Op::SetEOF, Op::Flush, Op::Open, Op::Close, Op::Exchange}) {
            SCOPED_TRACE(std::string(start.name) + ", op " + std::to_string(int(op)));
            points += ForEachFileFailure(
                op, ioErr,
                [&] {
                    // A run may have left a new list and its companion file, so each run is
                    // brought back to the same start. Otherwise a later run could find the item
                    // already registered and never reach the failing call.
                    vesko::cf::ResetPreferences();
                    std::filesystem::remove(Prefs());
                    std::filesystem::remove(Prefs().parent_path() / "._loginwindow.plist");
                    if (start.exists) WritePrefs(start.bytes);
                },
                [&] {
                    FSSpec spec = SpecOf(app);
                    OSStatus r = start.viaPreferences ? PlacePathInLoginItemsUsingCFPref(app.c_str())
                                                      : PlaceFSSpecInLoginItemsPList(&spec);
                    // The failure setting is cleared before the results are examined, so that the
                    // injected error belongs to the registration alone.
                    vesko::files::FailNth(op, 0, noErr);
                    bool present = std::filesystem::exists(Prefs());
                    std::string now = present ? ReadPrefs() : std::string();
                    // "Old" means the same presence and the same bytes: a missing file must still
                    // be missing, not replaced by an empty one.
                    bool old = present == start.exists && now == start.bytes;
                    bool complete = present && Registered(now, app);
                    EXPECT_TRUE(old || complete) << "result " << r << ":\n" << now;
                    // Success requires the complete new list. The reverse isn't demanded: an error
                    // may be reported although the new list is already in place.
                    if (r == 0) {
                        EXPECT_TRUE(complete) << now;
                    }
                    // A new list that holds only our own item would have lost the user's other
                    // login items.
                    if (complete && start.exists) {
                        EXPECT_TRUE(Registered(now, "/Applications/Other.app"));
                    }
                    // Holds after failed runs too: a working file must be cleared away whichever
                    // step failed.
                    for (auto& e : std::filesystem::directory_iterator(Prefs().parent_path())) {
                        std::string n = e.path().filename().string();
                        EXPECT_TRUE(n == "loginwindow.plist" || n == "._loginwindow.plist") << n;
                    }
                });
        }
        // Keeps the test from passing without having tested anything, should the failures no
        // longer reach the calls that these methods make.
        EXPECT_GT(points, 4) << start.name;
    }
}

// The application running: a copy of sleep inside a bundle whose signature
// is 'VSKO', killed and reaped at the end.
class RunningApplication {
public:
    // The folders are made as needed, but copy_file throws if the executable is already there, so
    // a bundle can serve only one of these objects.
    explicit RunningApplication(const std::filesystem::path& bundle) {
        auto exe = bundle / "Contents" / "MacOS" / "Vesko";
        std::filesystem::create_directories(exe.parent_path());
        std::filesystem::copy_file("/bin/sleep", exe);
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundlePackageType</key>"
               "<string>APPL</string><key>CFBundleSignature</key><string>VSKO</string></dict></plist>";
        // posix_spawn takes its arguments as char*, not const char*, so both are kept in writable
        // storage that lasts until the call returns.
        std::string path = exe.string();
        char arg1[] = "30";
        char* argv[] = {path.data(), arg1, nullptr};
        // posix_spawn reports failure through its return value and may leave the pid undefined, so
        // it is set to 0. The test checks for this before going on.
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    }
    ~RunningApplication() {
        // The check matters: kill with pid 0 would signal the whole process group, the test itself
        // included.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // The status isn't used, but waiting for the child keeps it from staying behind as a
            // zombie.
            int status;
            ::waitpid(pid_, &status, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// HaveOSStartMeOnBoot takes no path. The fixture's own Vesko.app also lies in Applications, so the
// bundle expected below can only be told from it by the process running inside.
TEST_F(LoginItems, StartAtLoginOrBoot) {
    const std::string bundle = MakeApp("Vesko Launcher.app");
    RunningApplication running(bundle);
    ASSERT_GT(running.pid(), 0);
    // Mac OS X: a login item.
    ::setenv("VESKO_SYSTEM_VERSION", "10.4.11", 1);
    // The system version is cached, so a change of the variable has no effect until the cache is
    // cleared. This holds for each change below as well.
    vesko::util::ResetSystemVersionCache();
    EXPECT_EQ(HaveOSStartMeOnBoot(), 0);
    ExpectPeersRead({bundle});
    // Earlier systems: an alias in the Startup Items folder, made when missing.
    ::setenv("VESKO_SYSTEM_VERSION", "9.2.2", 1);
    vesko::util::ResetSystemVersionCache();
    EXPECT_EQ(HaveOSStartMeOnBoot(), 0);
    ::unsetenv("VESKO_SYSTEM_VERSION");
    // Cleared once more after the variable is gone, or the tests that follow would still see
    // 9.2.2.
    vesko::util::ResetSystemVersionCache();
    // The fixture makes no System Folder, so both folder levels have to come from the call.
    EXPECT_TRUE(std::filesystem::exists(root / "System Folder" / "Startup Items" / "Vesko Launcher.app alias"));
}

// A file longer than a 32-bit length, and short memory: -41 from the text
// method, and the file left as it was.
TEST_F(LoginItems, TooLongOrNoMemoryGivesShortMemory) {
    WritePrefs(kHead + "<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n");
    const std::string small = ReadPrefs();
    // The body runs again and again with allocations failing. An error must leave the file as it
    // was; after a success the small list is written back, so that each run has the same edit to
    // make.
    vesko::test::ForEachAllocationFailure([&] {
        OSStatus r = vesko::login::PlacePathInLoginItemsAsText(app.c_str());
        if (r != 0) {
            EXPECT_EQ(r, mFulErr);
            EXPECT_EQ(ReadPrefs(), small);
        } else {
            WritePrefs(small);
        }
    });
    // 2^31 + 10 is 2147483658, which is 11 more than the largest signed 32-bit number. Being
    // sparse, the file takes up hardly any disk space.
    std::filesystem::resize_file(Prefs(), (std::uintmax_t(1) << 31) + 10);  // sparse
    EXPECT_EQ(vesko::login::PlacePathInLoginItemsAsText(app.c_str()), mFulErr);
    FSSpec spec = SpecOf(app);
    // The public call ends with another error than the text method does on the same file. Only the
    // length is compared afterwards, which spares reading two gigabytes.
    EXPECT_EQ(PlaceFSSpecInLoginItemsPList(&spec), paramErr);
    EXPECT_EQ(std::filesystem::file_size(Prefs()), (std::uintmax_t(1) << 31) + 10);
}

TEST_F(LoginItems, EmptyPathIsRefused) {
    // A zeroed FSSpec names no file. It must be refused, like a null pointer, before a preferences
    // file is created.
    FSSpec missing{};
    EXPECT_NE(PlaceFSSpecInLoginItemsPList(&missing), 0);
    EXPECT_NE(PlaceFSSpecInLoginItemsPList(nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(Prefs()));
}

}  // namespace
}  // namespace vesko::test
