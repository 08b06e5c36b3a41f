// AppleDouble sidecars: Finder information and resource forks kept in
// "._NAME", their layout, sidecars made by the host, and damaged sidecars.
#include <filesystem>
#include <string>

#include "platform/files/AppleDouble.h"
#include "platform/files/Files.h"
#include "tests/files_fixture.h"

namespace fs = std::filesystem;
using namespace vesko::files;
using vesko::test::Be32;
using vesko::test::FilesFixture;
using vesko::test::FInfoBytes;
using vesko::test::MakeSidecar;
using vesko::test::RawEntry;

namespace {

using SidecarTest = FilesFixture;

TEST_F(SidecarTest, FinderInfoRoundTripsAndFilesWithoutSidecarReadZero) {
    WriteFile("bare", "x");
    FSSpec spec = Spec("bare");
    FInfo info;
    // Filling the struct with 0x55 first means the zeros checked below must come from the call and
    // cannot be left over.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, 0u);
    EXPECT_EQ(info.fdCreator, 0u);
    EXPECT_EQ(info.fdFlags, 0);
    // Asking for Finder information must not write to disk, so a file that had no sidecar still
    // has none.
    EXPECT_FALSE(fs::exists(tmp / "._bare"));

    // The negative coordinate checks that -3 keeps its sign on the way through the sidecar's
    // big-endian bytes.
    FInfo set{FourCC("APPL"), FourCC("VSKO"), UInt16(kIsAlias | kHasBeenInited), {-3, 7}, 5};
    ASSERT_EQ(FSpSetFInfo(&spec, &set), noErr);
    EXPECT_TRUE(fs::exists(tmp / "._bare"));
    FInfo got{};
    ASSERT_EQ(FSpGetFInfo(&spec, &got), noErr);
    EXPECT_EQ(got.fdType, set.fdType);
    EXPECT_EQ(got.fdCreator, set.fdCreator);
    EXPECT_EQ(got.fdFlags, set.fdFlags);
    EXPECT_EQ(got.fdLocation.v, -3);
    EXPECT_EQ(got.fdLocation.h, 7);
    EXPECT_EQ(got.fdFldr, 5);
    EXPECT_EQ(ReadFile("bare"), "x");

    fs::create_directory(tmp / "folder");
    FSSpec folder = Spec("folder");
    // A folder counts as "no such file" for Finder information, just as a missing name does.
    EXPECT_EQ(FSpGetFInfo(&folder, &got), fnfErr);
    FSSpec missing = Spec("missing");
    EXPECT_EQ(FSpGetFInfo(&missing, &got), fnfErr);
    EXPECT_EQ(FSpSetFInfo(&missing, &set), fnfErr);
}

TEST_F(SidecarTest, ResourceForkLivesInTheSidecar) {
    FSSpec spec = Spec("doc");
    // The creator comes before the type in this call. In the sidecar the type comes first, hence
    // "Job VSKO" below.
    ASSERT_EQ(FSpCreate(&spec, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
    SInt16 ref = 0;
    ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &ref), noErr);
    std::string payload(300, 'r');
    payload[0] = 'A';
    SInt32 n = SInt32(payload.size());
    ASSERT_EQ(FSWrite(ref, &n, payload.data()), noErr);
    SInt32 eof = 0;
    ASSERT_EQ(GetEOF(ref, &eof), noErr);
    EXPECT_EQ(eof, 300);
    // The cut from 300 to 100 bytes must reach both the sidecar's size and the length in its entry
    // table; both are checked below.
    ASSERT_EQ(SetEOF(ref, 100), noErr);
    ASSERT_EQ(FSClose(ref), noErr);
    // Resource bytes must not leak into the data fork, which stays as empty as FSpCreate left it.
    EXPECT_EQ(fs::file_size(tmp / "doc"), 0u);

    // The layout the host reads: Finder Info at 50, the fork at 82.
    std::string side = ReadFile("._doc");
    // The entry table starts at 26 and holds two entries of 12 bytes, so Finder Info begins at 26
    // + 24 = 50. Its 32 bytes end at 82, where the fork follows.
    ASSERT_EQ(side.size(), 82u + 100u);
    // The entry count at 24 is followed by entries of three big-endian words: ID, offset and
    // length. Finder Info (9) is described from 26 and the resource fork (2) from 38.
    EXPECT_EQ(LoadBE<UInt16>(side.data() + 24), 2);
    EXPECT_EQ(LoadBE<UInt32>(side.data() + 26), 9u);
    EXPECT_EQ(LoadBE<UInt32>(side.data() + 30), 50u);
    EXPECT_EQ(LoadBE<UInt32>(side.data() + 34), 32u);
    EXPECT_EQ(LoadBE<UInt32>(side.data() + 38), 2u);
    EXPECT_EQ(LoadBE<UInt32>(side.data() + 42), 82u);
    EXPECT_EQ(LoadBE<UInt32>(side.data() + 46), 100u);
    EXPECT_EQ(side.substr(50, 8), "Job VSKO");
    EXPECT_EQ(side.substr(82), payload.substr(0, 100));

    ASSERT_EQ(FSpOpenRF(&spec, fsRdPerm, &ref), noErr);
    char buf[200];
    n = sizeof buf;
    // The read asks for 200 bytes and the fork has 100, so it reports eofErr and still delivers
    // those 100, with n cut to match.
    EXPECT_EQ(FSRead(ref, &n, buf), eofErr);
    EXPECT_EQ(std::string(buf, std::size_t(n)), payload.substr(0, 100));
    n = 1;
    EXPECT_EQ(FSWrite(ref, &n, "x"), wrPermErr);
    FSClose(ref);

    FSRef fsref;
    ASSERT_EQ(FSpMakeFSRef(&spec, &fsref), noErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&fsref, kFSCatInfoRsrcSizes | kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.rsrcLogicalSize, 100u);
    // The catalog hands out Finder information as raw big-endian bytes, so the type is loaded with
    // LoadBE and not read as a native integer.
    EXPECT_EQ(LoadBE<UInt32>(info.finderInfo), FourCC("Job "));
    // Finder information written later keeps the fork.
    FInfo finfo{};
    // The current information is read first so that changing the flags does not wipe the type and
    // creator.
    ASSERT_EQ(FSpGetFInfo(&spec, &finfo), noErr);
    finfo.fdFlags = kIsInvisible;
    ASSERT_EQ(FSpSetFInfo(&spec, &finfo), noErr);
    EXPECT_EQ(ReadFile("._doc").substr(82), payload.substr(0, 100));
}

TEST_F(SidecarTest, ResourceForkOfAFileWithoutSidecar) {
    WriteFile("bare", "data");
    FSSpec spec = Spec("bare");
    SInt16 ref = 0;
    // Reading a fork that was never written is no error: it opens as an empty one and makes no
    // sidecar.
    ASSERT_EQ(FSpOpenRF(&spec, fsRdPerm, &ref), noErr);
    SInt32 eof = -1;
    ASSERT_EQ(GetEOF(ref, &eof), noErr);
    EXPECT_EQ(eof, 0);
    char buf[4];
    SInt32 n = 4;
    EXPECT_EQ(FSRead(ref, &n, buf), eofErr);
    EXPECT_EQ(n, 0);
    FSClose(ref);
    EXPECT_FALSE(fs::exists(tmp / "._bare"));
    // Opening it for writing makes the sidecar.
    ASSERT_EQ(FSpOpenRF(&spec, fsCurPerm, &ref), noErr);
    n = 3;
    ASSERT_EQ(FSWrite(ref, &n, "abc"), noErr);
    FSClose(ref);
    EXPECT_TRUE(fs::exists(tmp / "._bare"));
    EXPECT_EQ(ReadFile("bare"), "data");
    ASSERT_EQ(FSpDelete(&spec), noErr);
    EXPECT_FALSE(fs::exists(tmp / "._bare"));
}

// The host's sidecars carry "Mac OS X" in the filler and a long Finder Info
// entry (an extended-attribute block after the 32 bytes) before the fork.
TEST_F(SidecarTest, SidecarsFromAMacReadAndKeepTheirExtras) {
    std::string finder = FInfoBytes("TEXT", "ttxt", kHasBeenInited);
    // With the 32 Finder bytes in front, the entry is 3730 bytes long, so the fork lies far beyond
    // offset 82. Code that assumed the fixed layout would read the wrong bytes.
    std::string attrs(3730 - 32, '\0');
    std::memcpy(attrs.data() + 2, "ATTR\x01\x02\x03", 7);
    std::string filler = "Mac OS X        ";
    std::string side = MakeSidecar({{9, finder + attrs}, {2, "resource bytes"}}, filler);
    WriteFile("note.txt", "text");
    WriteFile("._note.txt", side);

    FSSpec spec = Spec("note.txt");
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("TEXT"));
    EXPECT_EQ(info.fdCreator, FourCC("ttxt"));
    EXPECT_EQ(info.fdFlags, kHasBeenInited);
    SInt16 ref = 0;
    ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &ref), noErr);
    char buf[64];
    SInt32 n = sizeof buf;
    // All 14 bytes of the fork are read, which leaves the mark at its end. The write below
    // therefore appends without a SetFPos.
    EXPECT_EQ(FSRead(ref, &n, buf), eofErr);
    EXPECT_EQ(std::string(buf, std::size_t(n)), "resource bytes");
    n = 5;
    ASSERT_EQ(FSWrite(ref, &n, " more"), noErr);
    FSClose(ref);
    // Written in place: the host's layout, filler and extras stay.
    std::string after = ReadFile("._note.txt");
    // The whole file is compared. Only the fork's length, 14 + 5 = 19, and its new bytes may
    // differ from the sidecar written above.
    EXPECT_EQ(after, MakeSidecar({{9, finder + attrs}, {2, "resource bytes more"}}, filler));
}

// A sidecar whose fork is not last (another writer's order) is rewritten
// before the fork is written, keeping every entry.
TEST_F(SidecarTest, OtherOrdersAreRewrittenBeforeTheForkGrows) {
    std::string finder = FInfoBytes("Job ", "VSKO", 0);
    // The fork comes first here, so growing it in place from 4 to 10 bytes would run over the
    // entries behind it.
    std::string side = MakeSidecar({{2, "fork"}, {3, "real name"}, {9, finder}}, std::string(16, 'f'), 4);
    WriteFile("d", "");
    WriteFile("._d", side);
    FSSpec spec = Spec("d");
    SInt16 ref = 0;
    ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &ref), noErr);
    // A newly opened fork has its mark at 0; without this move the write would overwrite "fork".
    ASSERT_EQ(SetFPos(ref, fsFromLEOF, 0), noErr);
    SInt32 n = 6;
    ASSERT_EQ(FSWrite(ref, &n, " grown"), noErr);
    FSClose(ref);
    // Finder Info goes to the front and the fork to the end, while the entry with ID 3 and the
    // filler survive.
    EXPECT_EQ(ReadFile("._d"), MakeSidecar({{9, finder}, {3, "real name"}, {2, "fork grown"}}, std::string(16, 'f')));
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdCreator, FourCC("VSKO"));
}

// Damaged sidecars read as no sidecar or as missing entries; nothing is read
// from outside the file.
TEST_F(SidecarTest, DamagedSidecars) {
    std::string good = MakeSidecar({{9, FInfoBytes("Job ", "VSKO", 0)}, {2, "fork"}});
    // Replaces as many bytes as it inserts, so the size stays 86 and the damage is limited to the
    // chosen field: 24 is the entry count, 30 the Finder Info offset, 42 and 46 the fork's offset
    // and length.
    auto damaged = [&](std::size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // Damage to the header or table loses both entries, while damage to one entry loses just that
    // one. With the Finder Info offset at 5000, for example, the 4 fork bytes are still read.
    struct Case {
        const char* what;
        std::string bytes;
        bool finderInfo;  // the Finder Info is still read
        // An entry that does not fit is dropped whole, so a fork cut short by 2 bytes reads as 0
        // and not 2. The wrapping length matters because 82 + 0xFFFFFFF0 in 32 bits gives 66,
        // which would seem to lie inside the file.
        SInt32 fork;      // resource fork length read
    } cases[] = {
        {"short", good.substr(0, 10), false, 0},
        {"header only", good.substr(0, 26), false, 0},
        {"wrong magic", damaged(0, Be32(0x00051600)), false, 0},
        {"wrong version", damaged(4, Be32(0x00030000)), false, 0},
        {"table past the end", damaged(24, std::string("\xFF\xFF", 2)), false, 0},
        {"fork offset past the end", damaged(42, Be32(0x7FFFFFF0)), true, 0},
        {"fork length wraps", damaged(46, Be32(0xFFFFFFF0)), true, 0},
        {"finder info past the end", damaged(30, Be32(5000)), false, 4},
        {"fork cut short", good.substr(0, good.size() - 2), true, 0},
    };
    WriteFile("f", "data");
    FSSpec spec = Spec("f");
    for (const auto& c : cases) {
        // Each round ends by writing the fork, so the damaged bytes have to be put back in place
        // for the next case.
        WriteFile("._f", c.bytes);
        FInfo info;
        ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr) << c.what;
        EXPECT_EQ(info.fdCreator, c.finderInfo ? FourCC("VSKO") : 0u) << c.what;
        SInt16 ref = 0;
        ASSERT_EQ(FSpOpenRF(&spec, fsRdPerm, &ref), noErr) << c.what;
        SInt32 eof = -1;
        ASSERT_EQ(GetEOF(ref, &eof), noErr) << c.what;
        EXPECT_EQ(eof, c.fork) << c.what;
        char buf[16];
        SInt32 n = sizeof buf;
        EXPECT_EQ(FSRead(ref, &n, buf), eofErr) << c.what;
        EXPECT_EQ(n, c.fork) << c.what;
        FSClose(ref);
        // Writing the fork leaves a sidecar that reads back.
        ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &ref), noErr) << c.what;
        // Emptying the fork first removes old bytes; writing "ok" over a readable "fork" would
        // otherwise leave "okrk".
        ASSERT_EQ(SetEOF(ref, 0), noErr) << c.what;
        n = 2;
        ASSERT_EQ(FSWrite(ref, &n, "ok"), noErr) << c.what;
        FSClose(ref);
        ASSERT_EQ(FSpOpenRF(&spec, fsRdPerm, &ref), noErr) << c.what;
        n = sizeof buf;
        EXPECT_EQ(FSRead(ref, &n, buf), eofErr) << c.what;
        EXPECT_EQ(std::string(buf, std::size_t(n)), "ok") << c.what;
        FSClose(ref);
    }
}

TEST(AppleDoubleLayout, BuildAndParseRoundTrip) {
    namespace ad = vesko::files::appledouble;
    UInt8 finder[ad::kFinderInfoSize];
    // The values 1 to 32 are all different and none is zero, so shifted, swapped or missing bytes
    // show up in the comparison.
    for (std::size_t i = 0; i < sizeof finder; ++i) finder[i] = UInt8(i + 1);
    const UInt8 rsrc[] = {1, 2, 3, 4, 5};
    std::vector<UInt8> image = ad::Build(finder, rsrc, sizeof rsrc);
    ASSERT_EQ(image.size(), 82u + sizeof rsrc);
    ad::Layout layout;
    ASSERT_TRUE(ad::Parse(image.data(), image.size(), image.size(), &layout));
    ASSERT_EQ(layout.entries.size(), 2u);
    EXPECT_TRUE(layout.ResourceForkIsLast());
    const auto& fi = layout.entries[std::size_t(layout.IndexOf(ad::kFinderInfoID))];
    const auto& rf = layout.entries[std::size_t(layout.IndexOf(ad::kResourceForkID))];
    EXPECT_EQ(std::memcmp(image.data() + fi.offset, finder, sizeof finder), 0);
    EXPECT_EQ(std::memcmp(image.data() + rf.offset, rsrc, sizeof rsrc), 0);
    // Rebuilding a sidecar that is already in order changes nothing.
    EXPECT_EQ(ad::Rebuild(image, layout), image);
}

}  // namespace
