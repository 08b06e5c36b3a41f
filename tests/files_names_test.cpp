// Names and paths of the File Manager: Mac Roman <-> UTF-8, mangled forms of
// Linux names that do not fit, non-ASCII paths through FSRef and FSSpec, and
// the catalog information of files, folders and volume roots.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files/Files.h"
#include "tests/files_fixture.h"

namespace fs = std::filesystem;
using namespace vesko::files;
using vesko::test::FilesFixture;

namespace {

// MacRomanToUtf8 returns the length the whole text needs without its terminator, so the result is
// complete only while that stays below the buffer size. The return value is built from a C string
// and ends at the first zero byte, so input holding byte 0 would come back short.
std::string ToUtf8(const std::string& mac) {
    char out[1024];
    std::size_t need = MacRomanToUtf8(reinterpret_cast<const unsigned char*>(mac.data()), mac.size(), out, sizeof out);
    EXPECT_LT(need, sizeof out);
    return out;
}

// Gives false for text that cannot be converted and then leaves *mac as it was. The length comes
// from n, since the converted bytes are not read as a terminated string.
bool ToMac(const std::string& utf8, std::string* mac) {
    unsigned char out[256];
    std::size_t n = 0;
    if (!Utf8ToMacRoman(utf8.data(), utf8.size(), out, sizeof out, &n)) return false;
    mac->assign(reinterpret_cast<const char*>(out), n);
    return true;
}

TEST(MacRomanTest, EveryByteRoundTrips) {
    std::set<std::string> seen;
    // Starts at 1 because ToUtf8 returns its text through a C string, where byte 0 would look like
    // an empty result.
    for (int b = 1; b < 256; ++b) {
        std::string mac(1, char(b));
        std::string utf8 = ToUtf8(mac);
        // A second byte giving the same UTF-8 text would make the insertion fail. Without distinct
        // characters, the way back could not tell the two bytes apart.
        EXPECT_TRUE(seen.insert(utf8).second) << "byte " << b << " shares its character";
        std::string back;
        ASSERT_TRUE(ToMac(utf8, &back)) << "byte " << b;
        EXPECT_EQ(back, mac) << "byte " << b;
    }
}

TEST(MacRomanTest, AccentedLettersArePrecomposed) {
    struct Case {
        const char* mac;
        const char* utf8;
    } cases[] = {
        {"Caf\x8E", "Caf\xC3\xA9"},                // é
        {"\x80\x9F", "\xC3\x84\xC3\xBC"},          // Ä ü
        {"\xDB", "\xE2\x82\xAC"},                  // euro sign
        {"\xF0", "\xEF\xA3\xBF"},                  // Apple logo (private use)
        {"\xCA", "\xC2\xA0"},                      // no-break space
        {"\xDE\xDF", "\xEF\xAC\x81\xEF\xAC\x82"},  // fi fl ligatures
        {"plain", "plain"},
    };
    // Each pair is checked in both directions, so a table entry that is right only one way still
    // fails.
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(c.mac), c.utf8);
        std::string back;
        EXPECT_TRUE(ToMac(c.utf8, &back));
        EXPECT_EQ(back, c.mac);
    }
}

// The refusals have two causes: well-formed text with no Mac Roman character, such as the CJK and
// emoji cases, and byte sequences that are not valid UTF-8 at all. Decomposed é is refused too,
// although its precomposed form converts: the conversion does not compose.
TEST(MacRomanTest, TextMacRomanCannotHold) {
    const char* cases[] = {
        "Cafe\xCC\x81",      // decomposed é
        "\xE6\x97\xA5",      // CJK
        "\xC3",              // cut sequence
        "\xC0\xAF",          // overlong '/'
        "\xED\xA0\x80",      // surrogate
        "\xF0\x9F\x98\x80",  // emoji
        "\xFF",
    };
    for (const char* c : cases) {
        std::string mac;
        EXPECT_FALSE(ToMac(c, &mac)) << c;
    }
    // Three characters into two bytes must fail rather than be cut. With a null buffer the same
    // call only measures: it succeeds and sets n to 3.
    unsigned char out[2];
    std::size_t n = 0;
    EXPECT_FALSE(Utf8ToMacRoman("abc", 3, out, sizeof out, &n));
    EXPECT_TRUE(Utf8ToMacRoman("abc", 3, nullptr, 3, &n));
    EXPECT_EQ(n, 3u);
}

// The two é take two bytes each and the x one, so the full length is 5 whatever the buffer holds.
// In four bytes the first é leaves room for two more, but the second é would need both and push
// out the terminator, so only one é is written.
TEST(MacRomanTest, ConversionToUtf8CutsWholeCharacters) {
    const unsigned char mac[] = {0x8E, 0x8E, 'x'};
    char out[4];
    // The filler makes a missing terminator visible: without a zero at out[2] the comparison below
    // would run on into '#'.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(MacRomanToUtf8(mac, sizeof mac, out, sizeof out), 5u);
    EXPECT_STREQ(out, "\xC3\xA9");
    EXPECT_EQ(MacRomanToUtf8(mac, sizeof mac, nullptr, 0), 5u);
}

using NamesTest = FilesFixture;

// A Linux name that does not fit gets a mangled form, at most 63 bytes,
// that FSMakeFSSpec maps back to the same file.
TEST_F(NamesTest, NamesThatDoNotFitAreMangledAndMapBack) {
    // The two long names share their first 70 characters, more than the 63 bytes a Mac name may
    // have, so cutting alone would give both the same name.
    std::string longA = std::string(70, 'a') + " first.txt";
    std::string longB = std::string(70, 'a') + " second.txt";
    std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
    // These two names look alike on screen but are different byte strings, hence two files. Only
    // the precomposed one fits Mac Roman as it stands.
    std::string nfd = "Cafe\xCC\x81";
    std::string nfc = "Caf\xC3\xA9";
    const std::string names[] = {longA, longB, cjk, nfd, nfc};
    for (const auto& n : names) WriteFile(n, "content of " + n);

    std::set<std::string> macNames;
    for (const auto& n : names) {
        FSSpec spec = SpecOfPath(tmp / n);
        std::string mac = NameOf(spec);
        EXPECT_LE(mac.size(), 63u);
        EXPECT_TRUE(macNames.insert(mac).second) << "two files share " << mac;
        // Only the precomposed name is spared this check. The others must carry the '#' that
        // begins the mangled suffix.
        if (n != nfc) {
            EXPECT_NE(mac.find('#'), std::string::npos) << mac;
        }
        // The suffix goes before the extension, so a program that goes by the end of the name
        // still sees ".txt".
        if (n.ends_with(".txt")) {
            EXPECT_TRUE(mac.ends_with(".txt")) << mac;
        }
        // The same name again, and back through FSMakeFSSpec to the file.
        EXPECT_EQ(NameOf(SpecOfPath(tmp / n)), mac);
        FSSpec again;
        ASSERT_EQ(FSMakeFSSpec(vRef, dirID, P(mac).data(), &again), noErr) << mac;
        EXPECT_EQ(PathOf(again), (tmp / n).string());
        SInt16 ref = 0;
        ASSERT_EQ(FSpOpenDF(&again, fsRdPerm, &ref), noErr);
        char buf[128];
        // The buffer is larger than the longest content, 11 + 81 = 92 bytes, so the read runs into
        // the end of the file. It then gives eofErr, with count set to the bytes actually read.
        SInt32 count = sizeof buf;
        EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
        EXPECT_EQ(std::string(buf, std::size_t(count)), "content of " + n);
        FSClose(ref);
    }
    EXPECT_EQ(NameOf(SpecOfPath(tmp / nfc)), "Caf\x8E");
    // One '_' for each character Mac Roman lacks; combining marks dropped.
    EXPECT_TRUE(NameOf(SpecOfPath(tmp / cjk)).starts_with("__#")) << NameOf(SpecOfPath(tmp / cjk));
    EXPECT_TRUE(NameOf(SpecOfPath(tmp / nfd)).starts_with("Cafe#")) << NameOf(SpecOfPath(tmp / nfd));
}

TEST_F(NamesTest, AMangledNameComesFromTheFilesNumber) {
    // The same file has the same mangled name in every run: the suffix is
    // its inode, not a count of the names mangled so far.
    std::string first = std::string(80, 'c') + ".dat", second = std::string(80, 'd') + ".dat";
    WriteFile(first, "1");
    WriteFile(second, "2");
    // Asked for in the reverse of the order they were made, so a suffix that followed the order of
    // creation or of lookup would not pass by luck on both counts.
    for (const auto& n : {second, first}) {
        struct stat st {};
        ASSERT_EQ(lstat((tmp / n).c_str(), &st), 0);
        char hex[32];
        // The suffix is the inode in upper-case hexadecimal without padding: inode 255 would give
        // "#FF.dat".
        std::snprintf(hex, sizeof hex, "#%llX.dat", static_cast<unsigned long long>(st.st_ino));
        std::string mac = NameOf(SpecOfPath(tmp / n));
        EXPECT_TRUE(mac.ends_with(hex)) << mac;
        EXPECT_TRUE(mac.starts_with(n.substr(0, 10))) << mac;
    }
}

// The order matters: the long name is mangled first, and only then does a file appear whose real
// name is that same text. The literal name is short and plain enough to be used unchanged, yet it
// has to give way, or one Mac name would stand for two files.
TEST_F(NamesTest, AMangledFormIsNeverTheNameOfAnotherFile) {
    std::string longName = std::string(80, 'b') + ".dat";
    WriteFile(longName, "long");
    std::string mac = NameOf(SpecOfPath(tmp / longName));
    // A file that takes the mangled text as its own name later gets a
    // mangled form itself; each name still finds its own file.
    std::string literal = ToUtf8(mac);
    WriteFile(literal, "literal");
    std::string macOfLiteral = NameOf(SpecOfPath(tmp / literal));
    EXPECT_NE(macOfLiteral, mac);
    FSSpec a, b;
    // The mangled name handed out earlier must still lead to the long file, not to the newcomer
    // whose name matches it literally.
    ASSERT_EQ(FSMakeFSSpec(vRef, dirID, P(mac).data(), &a), noErr);
    ASSERT_EQ(FSMakeFSSpec(vRef, dirID, P(macOfLiteral).data(), &b), noErr);
    EXPECT_EQ(PathOf(a), (tmp / longName).string());
    EXPECT_EQ(PathOf(b), (tmp / literal).string());
}

// A colon separates folders in Mac paths and a slash does so on Linux, so each stands for the
// other in names. The first half checks host to Mac, the second Mac to host, where the sidecar's
// name is translated the same way.
TEST_F(NamesTest, ColonsOfLinuxNamesShowAsSlashes) {
    WriteFile("a:b", "x");
    EXPECT_EQ(NameOf(SpecOfPath(tmp / "a:b")), "a/b");
    FSSpec spec = Spec("x/y");
    ASSERT_EQ(FSpCreate(&spec, 0, 0, smSystemScript), noErr);
    EXPECT_TRUE(fs::exists(tmp / "x:y"));
    EXPECT_TRUE(fs::exists(tmp / "._x:y"));
}

using PathsTest = FilesFixture;

TEST_F(PathsTest, NonAsciiPathsRoundTrip) {
    // The literal is split because a hex escape takes in every hex digit after it: the "c" and "d"
    // that follow would otherwise become part of the escapes before them.
    fs::path dir = tmp /
                   "\xC3\x9Cn\xC3\xAF"
                   "c\xC3\xB8"
                   "d\xC3\xA9 folder";
    fs::create_directory(dir);
    struct Case {
        std::string host;
        std::string mac;  // "" for a mangled name
    } cases[] = {
        {"Caf\xC3\xA9 \xC3\xB1 \xE2\x82\xAC.txt", "Caf\x8E \x96 \xDB.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xC3\xA9t\xC3\xA9.job", ""},
        {std::string(40, 'z') + "\xC3\xA9" + std::string(40, 'z'), ""},
    };
    // Goes path to FSRef to FSSpec and back again. For the mangled names the last step must still
    // give the full host path, so nothing lost in the Mac name may be lost in the path.
    for (const auto& c : cases) {
        fs::path path = dir / c.host;
        WriteFile(path.lexically_relative(tmp.path()).string(), "x");
        FSRef ref;
        // Set to 1 beforehand so that the check for 0 proves the call wrote it.
        Boolean isDir = 1;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &isDir), noErr);
        EXPECT_EQ(isDir, 0);
        FSSpec spec;
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
        if (!c.mac.empty()) {
            EXPECT_EQ(NameOf(spec), c.mac);
        }
        EXPECT_EQ(spec.parID.get(), DirIdOfPath(dir));
        FSRef again;
        ASSERT_EQ(FSpMakeFSRef(&spec, &again), noErr);
        UInt8 out[1024];
        ASSERT_EQ(FSRefMakePath(&again, out, sizeof out), noErr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), path.string());
    }
}

TEST_F(PathsTest, PathBufferTooSmall) {
    WriteFile("abc", "x");
    FSRef ref;
    std::string path = (tmp / "abc").string();
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    // The eight spare bytes lie beyond the size passed in and show any write past it.
    std::vector<UInt8> buf(path.size() + 8, '#');
    // A size equal to the path's length has no room for the terminator and is refused. One byte
    // more is exactly enough.
    EXPECT_EQ(FSRefMakePath(&ref, buf.data(), UInt32(path.size())), bdNamErr);
    for (std::size_t i = path.size(); i < buf.size(); ++i) EXPECT_EQ(buf[i], '#');
    ASSERT_EQ(FSRefMakePath(&ref, buf.data(), UInt32(path.size() + 1)), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data())), path);
    EXPECT_EQ(FSRefMakePath(nullptr, buf.data(), 100), paramErr);
}

// An FSRef stands for one particular file, not for whatever bears its path, while an FSSpec may
// name something that does not exist and fails only when an FSRef is asked of it.
TEST_F(PathsTest, MissingAndVanishedItems) {
    FSRef ref;
    std::string missing = (tmp / "missing").string();
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(missing.c_str()), &ref, nullptr), fnfErr);
    EXPECT_EQ(FSPathMakeRef(nullptr, &ref, nullptr), paramErr);
    WriteFile("soon gone", "x");
    std::string path = (tmp / "soon gone").string();
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    // Replaced by another file of the same name, then removed.
    WriteFile("replacement", "another file");
    // Both files exist until the rename, so they cannot share an inode. The path is valid
    // afterwards but leads to a different file, and the old reference must give fnfErr.
    fs::rename(tmp / "replacement", path);
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);
    fs::remove(path);
    UInt8 out[1024];
    EXPECT_EQ(FSRefMakePath(&ref, out, sizeof out), fnfErr);
    FSSpec spec = Spec("missing");
    EXPECT_EQ(FSpMakeFSRef(&spec, &ref), fnfErr);
    // A reference that was never filled in is a bad argument, paramErr, as opposed to one whose
    // file has gone.
    FSRef zero{};
    EXPECT_EQ(FSRefMakePath(&zero, out, sizeof out), paramErr);
}

TEST_F(PathsTest, VolumeRootsAndVolumes) {
    // A volume root has directory id 2 and the parent id 1, which is no real folder. Volume
    // reference numbers are negative.
    FSSpec root = SpecOfPath("/");
    EXPECT_EQ(root.parID.get(), 1);
    EXPECT_LT(root.vRefNum.get(), 0);
    EXPECT_GT(root.name[0], 0);
    FSRef ref;
    ASSERT_EQ(FSpMakeFSRef(&root, &ref), noErr);
    UInt8 out[16];
    ASSERT_EQ(FSRefMakePath(&ref, out, sizeof out), noErr);
    EXPECT_STREQ(reinterpret_cast<const char*>(out), "/");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoParentDirID, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.nodeID, 2u);
    EXPECT_EQ(info.parentDirID, 1u);
    // A root's children have parent 2.
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(root.vRefNum, 2, P("tmp").data(), &spec), noErr);
    // Both sides are made canonical because /tmp may itself be a symbolic link.
    EXPECT_EQ(fs::canonical(PathOf(spec)), fs::canonical("/tmp"));
    // Another mounted file system is another volume.
    struct stat a, b;
    // Runs only where /proc is there and on another device than the root; elsewhere this part is
    // passed over.
    if (::stat("/", &a) == 0 && ::stat("/proc", &b) == 0 && a.st_dev != b.st_dev) {
        FSSpec proc = SpecOfPath("/proc");
        EXPECT_NE(proc.vRefNum.get(), root.vRefNum.get());
        // A mount point counts as the root of its own volume, so its parent is 1 and not the root
        // folder's id 2.
        EXPECT_EQ(proc.parID.get(), 1);
        EXPECT_EQ(NameOf(proc), "proc");
    }
}

using CatalogTest = FilesFixture;

TEST_F(CatalogTest, FilesAndFolders) {
    WriteFile("f", "12345");
    // Set explicitly so that the mode expected below does not depend on the umask.
    fs::permissions(tmp / "f", fs::perms(0754));
    fs::create_directory(tmp / "d");
    constexpr FSCatalogInfoBitmap kAll = kFSCatInfoNodeFlags | kFSCatInfoVolume | kFSCatInfoParentDirID |
                                         kFSCatInfoNodeID | kFSCatInfoPermissions | kFSCatInfoDataSizes |
                                         kFSCatInfoRsrcSizes | kFSCatInfoFinderInfo;
    FSSpec fileSpec = Spec("f");
    FSRef ref, parent;
    ASSERT_EQ(FSpMakeFSRef(&fileSpec, &ref), noErr);
    FSCatalogInfo info;
    FSSpec spec;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kAll, &info, nullptr, &spec, &parent), noErr);
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, 0);
    EXPECT_EQ(info.volume, vRef);
    EXPECT_EQ(SInt32(info.parentDirID), dirID);
    // Ids 1 and 2 are taken by the root's parent and the root itself, so an ordinary file must
    // have a higher one.
    EXPECT_GT(info.nodeID, 2u);
    EXPECT_EQ(info.permissions.mode, S_IFREG | 0754);
    EXPECT_EQ(info.permissions.userID, ::geteuid());
    EXPECT_EQ(info.dataLogicalSize, 5u);
    // The file has no sidecar, which counts as an empty resource fork and not as an error.
    EXPECT_EQ(info.rsrcLogicalSize, 0u);
    EXPECT_EQ(NameOf(spec), "f");
    UInt8 out[1024];
    ASSERT_EQ(FSRefMakePath(&parent, out, sizeof out), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), tmp.str());

    FSSpec dirSpec = Spec("d");
    ASSERT_EQ(FSpMakeFSRef(&dirSpec, &ref), noErr);
    // Reuses the info filled for the file, so the data size of 0 expected below must be written
    // over the earlier 5.
    ASSERT_EQ(FSGetCatalogInfo(&ref, kAll, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, kFSNodeIsDirectoryMask);
    EXPECT_EQ(info.permissions.mode & S_IFMT, S_IFDIR);
    EXPECT_EQ(info.dataLogicalSize, 0u);
    // The folder's node id is the directory id that FSMakeFSSpec takes.
    FSSpec inside;
    // fnfErr still fills in the spec, so it can be used to make the file; its path leads into the
    // folder.
    EXPECT_EQ(FSMakeFSSpec(vRef, SInt32(info.nodeID), P("new").data(), &inside), fnfErr);
    EXPECT_EQ(PathOf(inside), (tmp / "d" / "new").string());
    // The fourth argument, null in the calls above, is refused with paramErr when it is given.
    EXPECT_EQ(FSGetCatalogInfo(&ref, 0, &info, &spec, nullptr, nullptr), paramErr);
}

// The invisible flag comes from the leading dot, since no Finder information was ever set here.
// Both ways of asking must agree, and an ordinary name must not get the flag.
TEST_F(CatalogTest, DotFilesAreInvisible) {
    WriteFile(".hidden", "x");
    FSSpec spec = Spec(".hidden");
    FInfo finfo;
    ASSERT_EQ(FSpGetFInfo(&spec, &finfo), noErr);
    EXPECT_EQ(finfo.fdFlags & kIsInvisible, kIsInvisible);
    FSRef ref;
    ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    // The raw Finder information is big-endian: four bytes of type, four of creator, then the
    // flags at offset 8.
    EXPECT_EQ(LoadBE<UInt16>(info.finderInfo + 8) & kIsInvisible, kIsInvisible);
    WriteFile("shown", "x");
    FSSpec shown = Spec("shown");
    ASSERT_EQ(FSpGetFInfo(&shown, &finfo), noErr);
    EXPECT_EQ(finfo.fdFlags & kIsInvisible, 0);
}

// A sidecar name needs at least one character after "._", so the bare prefix does not count. A
// null pointer with length 0 is accepted and gives false.
TEST(SidecarNames, AreRecognised) {
    EXPECT_TRUE(IsSidecarName("._doc", 5));
    EXPECT_FALSE(IsSidecarName("._", 2));
    EXPECT_FALSE(IsSidecarName(".doc", 4));
    EXPECT_FALSE(IsSidecarName("doc", 3));
    EXPECT_FALSE(IsSidecarName(nullptr, 0));
}

}  // namespace
