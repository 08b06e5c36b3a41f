// File Manager over POSIX: the errno table, FSSpec making, creating and
// deleting, forks (permissions, reading, writing, positioning, end of file),
// the single-writer rule, and the test aids themselves.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "tests/files_fixture.h"
#include "tests/support/TestSupport.h"
#include "platform/files/FilesTestAids.h"

namespace fs = std::filesystem;
using namespace vesko::files;
using vesko::test::FilesFixture;

namespace {

// Several errno values share one code, so the mapping cannot be turned back. The made-up 12345
// checks that an unlisted value falls back to ioErr.
TEST(HostErrorFromErrno, MapsTheTable) {
    struct Case {
        int err;
        OSErr code;
    } cases[] = {
        {0, noErr},         {ENOENT, fnfErr},    {EEXIST, dupFNErr},  {EACCES, permErr}, {EPERM, permErr},
        {EROFS, wPrErr},    {ENOSPC, dskFulErr}, {EDQUOT, dskFulErr}, {EIO, ioErr},      {ENAMETOOLONG, bdNamErr},
        {EINVAL, bdNamErr}, {ENOTDIR, dirNFErr}, {EISDIR, fBsyErr},   {EBUSY, fBsyErr},  {ENOTEMPTY, fBsyErr},
        {EMFILE, tmfoErr},  {ENFILE, tmfoErr},   {EXDEV, ioErr},      {12345, ioErr},
    };
    for (const auto& c : cases) EXPECT_EQ(HostErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

using FSMakeFSSpecTest = FilesFixture;

TEST_F(FSMakeFSSpecTest, ExistingAndMissingItemsInAnExistingFolder) {
    WriteFile("here", "x");
    FSSpec spec;
    EXPECT_EQ(FSMakeFSSpec(vRef, dirID, P("here").data(), &spec), noErr);
    EXPECT_EQ(spec.vRefNum.get(), vRef);
    EXPECT_EQ(spec.parID.get(), dirID);
    EXPECT_EQ(NameOf(spec), "here");

    // The pattern wipes the result of the first call, so the fields checked next must have been
    // written by the call that fails.
    std::memset(static_cast<void*>(&spec), 0xAB, sizeof spec);
    // fnfErr still fills in the spec. Callers depend on this, because that spec is what they pass
    // to FSpCreate to make the file.
    EXPECT_EQ(FSMakeFSSpec(vRef, dirID, P("not yet").data(), &spec), fnfErr);
    EXPECT_EQ(spec.vRefNum.get(), vRef);
    EXPECT_EQ(spec.parID.get(), dirID);
    EXPECT_EQ(NameOf(spec), "not yet");
    // The length byte and the 7 characters of "not yet" take the first 8 bytes; the rest of the
    // name must be zeroed, with no 0xAB left.
    for (std::size_t i = 1 + 7; i < sizeof spec.name; ++i) EXPECT_EQ(spec.name[i], 0) << i;
}

TEST_F(FSMakeFSSpecTest, UnknownFolderVolumeOrBadName) {
    FSSpec spec;
    EXPECT_EQ(FSMakeFSSpec(vRef, 0x7FFFFFF0, P("x").data(), &spec), dirNFErr);
    EXPECT_EQ(FSMakeFSSpec(-30000, dirID, P("x").data(), &spec), nsvErr);
    EXPECT_EQ(FSMakeFSSpec(vRef, dirID, P("..").data(), &spec), bdNamErr);
    // The name field is a Str63, so 64 characters are one too many and are refused, not shortened.
    EXPECT_EQ(FSMakeFSSpec(vRef, dirID, P(std::string(64, 'a')).data(), &spec), bdNamErr);
    EXPECT_EQ(FSMakeFSSpec(vRef, dirID, P("x").data(), nullptr), paramErr);
    // A folder that went away.
    fs::create_directory(tmp / "gone");
    FSSpec gone = SpecOfPath(tmp / "gone");
    // The ID is taken while the folder exists, since it is looked up by path. After the removal it
    // is a once valid ID that leads nowhere, a different case from the unknown ID above.
    SInt32 goneID = DirIdOfPath(tmp / "gone");
    fs::remove(tmp / "gone");
    EXPECT_EQ(FSMakeFSSpec(gone.vRefNum, goneID, P("x").data(), &spec), dirNFErr);
}

TEST_F(FSMakeFSSpecTest, PathsWithColons) {
    fs::create_directories(tmp / "a" / "b");
    WriteFile("a/b/f", "1");
    WriteFile("top", "2");
    SInt32 a = DirIdOfPath(tmp / "a");
    FSSpec spec;
    // A leading colon makes the path relative to the given folder, here the temporary folder
    // itself.
    ASSERT_EQ(FSMakeFSSpec(vRef, dirID, P(":a:b:f").data(), &spec), noErr);
    EXPECT_EQ(PathOf(spec), (tmp / "a" / "b" / "f").string());
    // The second colon goes up one level, so starting from "a" the name "top" is found beside it.
    ASSERT_EQ(FSMakeFSSpec(vRef, a, P("::top").data(), &spec), noErr);
    EXPECT_EQ(PathOf(spec), (tmp / "top").string());
    // A path ending in a colon names the folder, and the spec refers to "b" itself, not to
    // something inside it.
    ASSERT_EQ(FSMakeFSSpec(vRef, a, P(":b:").data(), &spec), noErr);
    EXPECT_EQ(PathOf(spec), (tmp / "a" / "b").string());
    ASSERT_EQ(FSMakeFSSpec(vRef, a, P("::").data(), &spec), noErr);
    EXPECT_EQ(PathOf(spec), tmp.str());
    // An empty name stands for the given folder.
    ASSERT_EQ(FSMakeFSSpec(vRef, a, P("").data(), &spec), noErr);
    EXPECT_EQ(PathOf(spec), (tmp / "a").string());
    // The code depends on which part is missing: a folder on the way gives dirNFErr, while a
    // missing last name gives fnfErr and a usable spec.
    EXPECT_EQ(FSMakeFSSpec(vRef, a, P(":nope:f").data(), &spec), dirNFErr);
    EXPECT_EQ(FSMakeFSSpec(vRef, a, P(":b:new").data(), &spec), fnfErr);
    EXPECT_EQ(PathOf(spec), (tmp / "a" / "b" / "new").string());
}

using CreateDeleteTest = FilesFixture;

TEST_F(CreateDeleteTest, CreateKeepsTypeAndCreatorInTheSidecar) {
    FSSpec spec = Spec("doc");
    ASSERT_EQ(FSpCreate(&spec, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
    EXPECT_TRUE(fs::is_regular_file(tmp / "doc"));
    EXPECT_EQ(fs::file_size(tmp / "doc"), 0u);
    ASSERT_TRUE(fs::is_regular_file(tmp / "._doc"));
    std::string side = ReadFile("._doc");
    // Stops the test if the file is shorter than the header, so the loads below stay inside the
    // string.
    ASSERT_GE(side.size(), 26u);
    EXPECT_EQ(LoadBE<UInt32>(side.data()), 0x00051607u);
    EXPECT_EQ(LoadBE<UInt32>(side.data() + 4), 0x00020000u);
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("Job "));
    EXPECT_EQ(info.fdCreator, FourCC("VSKO"));
    EXPECT_EQ(info.fdFlags, 0);
}

TEST_F(CreateDeleteTest, CreatingAnExistingNameLeavesItUntouched) {
    FSSpec spec = Spec("doc");
    ASSERT_EQ(FSpCreate(&spec, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
    // The added bytes would be lost if the second create truncated the existing file.
    AppendFile("doc", "payload");
    // A different creator and type are offered, so the type read back below shows whether the
    // sidecar was overwritten.
    EXPECT_EQ(FSpCreate(&spec, FourCC("ABCD"), FourCC("TEXT"), smSystemScript), dupFNErr);
    EXPECT_EQ(ReadFile("doc"), "payload");
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("Job "));
    fs::create_directory(tmp / "folder");
    FSSpec folder = Spec("folder");
    // A folder of the same name blocks creation as a file does.
    EXPECT_EQ(FSpCreate(&folder, 0, 0, smSystemScript), dupFNErr);
    EXPECT_TRUE(fs::is_directory(tmp / "folder"));
}

TEST_F(CreateDeleteTest, DeleteRemovesFileAndSidecar) {
    FSSpec spec = Spec("doc");
    ASSERT_EQ(FSpCreate(&spec, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
    ASSERT_EQ(FSpDelete(&spec), noErr);
    EXPECT_FALSE(fs::exists(tmp / "doc"));
    EXPECT_FALSE(fs::exists(tmp / "._doc"));
    EXPECT_EQ(FSpDelete(&spec), fnfErr);
    // Having no sidecar to remove must not make the deletion fail.
    WriteFile("plain", "no sidecar");
    FSSpec plain = Spec("plain");
    EXPECT_EQ(FSpDelete(&plain), noErr);
    EXPECT_FALSE(fs::exists(tmp / "plain"));
}

TEST_F(CreateDeleteTest, ExchangeSwapsContentsAndFinderInformation) {
    FSSpec a = Spec("new"), b = Spec("old");
    ASSERT_EQ(FSpCreate(&a, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
    AppendFile("new", "new bytes");
    // One side has a sidecar and the other has none, so the exchange must cope with moving a
    // sidecar in one direction.
    WriteFile("old", "old bytes");  // no sidecar: no Finder information
    ASSERT_EQ(FSpExchangeFiles(&a, &b), noErr);
    EXPECT_EQ(ReadFile("old"), "new bytes");
    EXPECT_EQ(ReadFile("new"), "old bytes");
    FInfo info;
    // The Finder information travels with the contents: "old" now has the type that was given to
    // "new".
    ASSERT_EQ(FSpGetFInfo(&b, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("Job "));
    ASSERT_EQ(FSpGetFInfo(&a, &info), noErr);
    EXPECT_EQ(info.fdType, 0u);
    // The sidecar has been moved, not copied, so nothing is left beside the file that received the
    // untyped contents.
    EXPECT_FALSE(fs::exists(tmp / "._new"));

    FSSpec missing = Spec("missing");
    EXPECT_EQ(FSpExchangeFiles(&a, &missing), fnfErr);
    // Even a fork open only for reading makes the file busy, and the refused exchange must leave
    // both contents as they were.
    SInt16 ref = Open("old", fsRdPerm);
    EXPECT_EQ(FSpExchangeFiles(&a, &b), fBsyErr);
    EXPECT_EQ(ReadFile("old"), "new bytes");
    FSClose(ref);
    EXPECT_EQ(FSpExchangeFiles(nullptr, &b), paramErr);
}

TEST_F(CreateDeleteTest, FoldersAreDeletedOnlyWhenEmpty) {
    FSSpec spec = Spec("sub");
    SInt32 id = 0;
    ASSERT_EQ(FSpDirCreate(&spec, smSystemScript, &id), noErr);
    // On a Mac volume, ID 2 is the root folder and 1 its parent, so a new folder has to get a
    // higher one.
    EXPECT_GT(id, 2);
    EXPECT_EQ(FSpDirCreate(&spec, smSystemScript, &id), dupFNErr);
    FSSpec inner;
    // The file does not exist yet, so fnfErr is the expected answer here; the call is made for the
    // spec it fills in.
    EXPECT_EQ(FSMakeFSSpec(vRef, id, P("inner").data(), &inner), fnfErr);
    ASSERT_EQ(FSpCreate(&inner, 0, 0, smSystemScript), noErr);
    EXPECT_TRUE(fs::exists(tmp / "sub" / "inner"));
    // Deletion is not recursive: a folder with something in it is refused as busy and its contents
    // stay.
    EXPECT_EQ(FSpDelete(&spec), fBsyErr);
    EXPECT_TRUE(fs::exists(tmp / "sub" / "inner"));
    ASSERT_EQ(FSpDelete(&inner), noErr);
    EXPECT_EQ(FSpDelete(&spec), noErr);
    EXPECT_FALSE(fs::exists(tmp / "sub"));
}

TEST_F(CreateDeleteTest, AnOpenFileIsNotDeleted) {
    WriteFile("open", "x");
    FSSpec spec = Spec("open");
    SInt16 ref = 0;
    ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), noErr);
    // A reader is enough to block deletion, and closing it lifts the block.
    EXPECT_EQ(FSpDelete(&spec), fBsyErr);
    EXPECT_TRUE(fs::exists(tmp / "open"));
    ASSERT_EQ(FSClose(ref), noErr);
    EXPECT_EQ(FSpDelete(&spec), noErr);
}

using ForkTest = FilesFixture;

TEST_F(ForkTest, ReadWriteRoundTrip) {
    FSSpec spec = Spec("data");
    ASSERT_EQ(FSpCreate(&spec, 0, 0, smSystemScript), noErr);
    SInt16 ref = 0;
    ASSERT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), noErr);
    EXPECT_GT(ref, 0);
    // The count works both ways: it asks for a number of bytes and comes back with the number
    // transferred.
    SInt32 count = 11;
    ASSERT_EQ(FSWrite(ref, &count, "hello world"), noErr);
    EXPECT_EQ(count, 11);
    SInt32 pos = -1;
    ASSERT_EQ(GetFPos(ref, &pos), noErr);
    EXPECT_EQ(pos, 11);
    SInt32 eof = 0;
    ASSERT_EQ(GetEOF(ref, &eof), noErr);
    EXPECT_EQ(eof, 11);
    // Offset 6 is the "w" in "hello world", so the next 5 bytes read are "world".
    ASSERT_EQ(SetFPos(ref, fsFromStart, 6), noErr);
    char buf[16] = {};
    count = 5;
    ASSERT_EQ(FSRead(ref, &count, buf), noErr);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    ASSERT_EQ(FSFlushFork(ref), noErr);
    ASSERT_EQ(FSClose(ref), noErr);
    EXPECT_EQ(ReadFile("data"), "hello world");
    // Closing makes the reference number invalid, and a second close or a later read is reported
    // instead of reaching another file.
    EXPECT_EQ(FSClose(ref), rfNumErr);
    count = 1;
    EXPECT_EQ(FSRead(ref, &count, buf), rfNumErr);
}

TEST_F(ForkTest, ReadMeetingTheEndGivesEofErrWithItsBytes) {
    WriteFile("ten", "0123456789");
    SInt16 ref = Open("ten", fsRdPerm);
    ASSERT_EQ(SetFPos(ref, fsFromStart, 4), noErr);
    char buf[32] = {};
    SInt32 count = 20;
    // Starting at 4 in a 10-byte file, a request for 20 can deliver 6 bytes. They count as read,
    // and the mark moves to 10, although the result is eofErr.
    EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    SInt32 pos = 0;
    ASSERT_EQ(GetFPos(ref, &pos), noErr);
    EXPECT_EQ(pos, 10);
    count = 1;
    EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
    EXPECT_EQ(count, 0);
    // Asking for nothing succeeds even at the end of the file, so eofErr appears only when fewer
    // bytes come back than were requested.
    count = 0;
    EXPECT_EQ(FSRead(ref, &count, buf), noErr);
    count = -1;
    EXPECT_EQ(FSRead(ref, &count, buf), paramErr);
    FSClose(ref);
}

TEST_F(ForkTest, PositioningModes) {
    WriteFile("ten", "0123456789");
    SInt16 ref = Open("ten", fsRdPerm);
    // Each step starts from the mark the previous one left, so the order of the rows matters. From
    // 7, for example, fsFromMark with -5 gives 2.
    struct Step {
        SInt16 mode;
        SInt32 offset;
        OSErr result;
        // A target before the start leaves the mark alone, but one past the end moves it to the
        // end: from 0, asking for 11 gives eofErr and mark 10. fsAtMark ignores its offset, so 99
        // changes nothing.
        SInt32 mark;
    } steps[] = {
        {fsFromStart, 3, noErr, 3},    {fsFromMark, 4, noErr, 7},     {fsFromMark, -5, noErr, 2},
        {fsAtMark, 99, noErr, 2},      {fsFromLEOF, -1, noErr, 9},    {fsFromLEOF, 0, noErr, 10},
        {fsFromStart, -1, posErr, 10}, {fsFromMark, -11, posErr, 10}, {fsFromStart, 0, noErr, 0},
        {fsFromStart, 11, eofErr, 10}, {fsFromMark, -16, posErr, 10}, {fsFromLEOF, 5, eofErr, 10},
        {fsFromStart, 10, noErr, 10},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(SetFPos(ref, s.mode, s.offset), s.result) << s.mode << " " << s.offset;
        // Preset to a value that no step expects, so a GetFPos that stored nothing would be
        // noticed.
        SInt32 mark = -2;
        ASSERT_EQ(GetFPos(ref, &mark), noErr);
        EXPECT_EQ(mark, s.mark) << s.mode << " " << s.offset;
    }
    EXPECT_EQ(SetFPos(ref, fsFromStart, 8), noErr);
    // From the mark at 8 this would lead to 8 - 16 = -8, before the start.
    EXPECT_EQ(SetFPos(ref, fsFromMark, -16), posErr);
    FSClose(ref);
}

TEST_F(ForkTest, SetEOFTruncatesAndExtendsWithZeros) {
    WriteFile("f", "abcdefghij");
    SInt16 ref = Open("f", fsRdWrPerm);
    // With the mark at 10, the cut to 4 bytes has to pull it back to 4; otherwise it would point
    // past the end.
    ASSERT_EQ(SetFPos(ref, fsFromLEOF, 0), noErr);
    ASSERT_EQ(SetEOF(ref, 4), noErr);
    SInt32 eof = 0, mark = 0;
    GetEOF(ref, &eof);
    GetFPos(ref, &mark);
    EXPECT_EQ(eof, 4);
    EXPECT_EQ(mark, 4);
    // The file is read through the host while the fork is still open, so the new size must already
    // be on disk.
    EXPECT_EQ(ReadFile("f"), "abcd");
    ASSERT_EQ(SetEOF(ref, 7), noErr);
    // The explicit length 7 is needed because the string constructor would otherwise stop at the
    // first zero byte.
    EXPECT_EQ(ReadFile("f"), std::string("abcd\0\0\0", 7));
    EXPECT_EQ(SetEOF(ref, -1), posErr);
    FSClose(ref);
}

TEST_F(ForkTest, EachOpenForkHasItsOwnMark) {
    WriteFile("f", "abcdef");
    SInt16 a = Open("f", fsRdPerm);
    SInt16 b = Open("f", fsRdPerm);
    EXPECT_NE(a, b);
    char buf[4];
    SInt32 n = 4;
    // Reading 4 bytes through one reference must not move the other, although both are open on the
    // same file.
    ASSERT_EQ(FSRead(a, &n, buf), noErr);
    SInt32 pa = 0, pb = -1;
    GetFPos(a, &pa);
    GetFPos(b, &pb);
    EXPECT_EQ(pa, 4);
    EXPECT_EQ(pb, 0);
    FSClose(a);
    FSClose(b);
}

TEST_F(ForkTest, ReadOnlyForksRefuseWritesAndSetEOF) {
    WriteFile("f", "abc");
    SInt16 ref = Open("f", fsRdPerm);
    SInt32 n = 1;
    EXPECT_EQ(FSWrite(ref, &n, "z"), wrPermErr);
    // A refused write sets the count to 0, so a caller that looks only at the count does not take
    // the byte as written.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(SetEOF(ref, 0), wrPermErr);
    FSClose(ref);
    EXPECT_EQ(ReadFile("f"), "abc");
}

TEST_F(ForkTest, OpeningMissingFilesAndFolders) {
    FSSpec spec = Spec("missing");
    // The odd starting value shows that a failed open clears the reference instead of leaving it
    // as it was.
    SInt16 ref = 77;
    EXPECT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), fnfErr);
    EXPECT_EQ(ref, 0);
    fs::create_directory(tmp / "folder");
    FSSpec folder = Spec("folder");
    EXPECT_EQ(FSpOpenDF(&folder, fsCurPerm, &ref), notAFileErr);
    // The file is missing too, yet the result is paramErr: a bad permission value is reported
    // before the file is looked for.
    EXPECT_EQ(FSpOpenDF(&spec, 9, &ref), paramErr);
    EXPECT_EQ(FSpOpenDF(nullptr, fsRdPerm, &ref), paramErr);
}

// chattr +i on a file in the temporary folder; the flag comes off again in
// teardown, so the folder can be removed.
class ImmutableFileTest : public FilesFixture {
protected:
    // The file has to be written before it is made immutable. Skipping here keeps the test body
    // from running, but TearDown still runs and relies on locked_ to know whether there is a flag
    // to remove.
    void SetUp() override {
        FilesFixture::SetUp();
        WriteFile("locked", "fixed");
        target_ = (tmp / "locked").string();
        std::string cmd = "chattr +i '" + target_ + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "chattr +i is not available here";
        locked_ = true;
    }
    // The flag must come off before the base class cleans up, since an immutable file cannot be
    // deleted even by root.
    void TearDown() override {
        if (locked_) {
            std::string cmd = "chattr -i '" + target_ + "' 2>/dev/null";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
        FilesFixture::TearDown();
    }
    std::string target_;
    // Set only after chattr has succeeded, so TearDown does not try to undo a change that was
    // never made.
    bool locked_ = false;
};

TEST_F(ImmutableFileTest, WriteAccessIsRefusedEvenForRoot) {
    FSSpec spec = Spec("locked");
    SInt16 ref = 5;
    EXPECT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), permErr);
    EXPECT_EQ(ref, 0);
    // The resource fork would go into a separate sidecar, which the folder would allow. The
    // refusal must therefore come from the state of the data file.
    EXPECT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &ref), permErr);
    // The widest access allowed is reading.
    ASSERT_EQ(FSpOpenDF(&spec, fsCurPerm, &ref), noErr);
    SInt32 n = 1;
    // The fsCurPerm open succeeded but settled for reading, which shows only when a write is
    // tried.
    EXPECT_EQ(FSWrite(ref, &n, "x"), wrPermErr);
    char buf[8];
    n = 8;
    EXPECT_EQ(FSRead(ref, &n, buf), eofErr);
    EXPECT_EQ(std::string(buf, std::size_t(n)), "fixed");
    FSClose(ref);
    EXPECT_EQ(FSpDelete(&spec), permErr);
    FSCatalogInfo info;
    FSRef fsref;
    ASSERT_EQ(FSpMakeFSRef(&spec, &fsref), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&fsref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
    // The catalog reports the same lock as a bit in nodeFlags, so the mask is applied before
    // comparing.
    EXPECT_EQ(info.nodeFlags & kFSNodeLockedMask, kFSNodeLockedMask);
}

// A mode-0444 file and a mode-0555 folder, seen by a user who is not root:
// under root the checks run in a child process that becomes "nobody".
TEST_F(ForkTest, ReadOnlyModesRefuseWritingToOtherUsers) {
    WriteFile("ro", "r");
    fs::permissions(tmp / "ro", fs::perms(0444));
    fs::create_directory(tmp / "rodir");
    fs::permissions(tmp / "rodir", fs::perms(0555));
    FSSpec spec = Spec("ro");
    SInt32 rodir = DirIdOfPath(tmp / "rodir");
    // Returns the number of the first check that failed, or 0. Test assertions made in a forked
    // child would not reach the parent, so the result travels as an exit status and must stay
    // clear of 100.
    auto checks = [&]() -> int {
        SInt16 ref = 0;
        if (FSpOpenDF(&spec, fsRdWrPerm, &ref) != permErr) return 1;
        if (FSpOpenRF(&spec, fsRdWrPerm, &ref) != permErr) return 2;
        if (FSpOpenDF(&spec, fsCurPerm, &ref) != noErr) return 3;
        SInt32 n = 1;
        if (FSWrite(ref, &n, "x") != wrPermErr) return 4;
        FSClose(ref);
        FSSpec inside;
        if (FSMakeFSSpec(vRef, rodir, P("new").data(), &inside) != fnfErr) return 5;
        if (FSpCreate(&inside, 0, 0, smSystemScript) != permErr) return 6;
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(checks(), 0);
        return;
    }
    // The other user must be able to enter the temporary folder; otherwise the checks would fail
    // on the way in and not on the modes under test.
    fs::permissions(tmp.path(), fs::perms(0755));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group has to change first, because once the user ID is given up the process may no
        // longer change its group. Status 100 is kept for this failure, so the parent can skip
        // instead of reporting a failed check.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(checks());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the child ended by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot become another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
    fs::permissions(tmp / "rodir", fs::perms(0755));
}

TEST_F(ForkTest, OneWriterPerFork) {
    WriteFile("f", "abc");
    FSSpec spec = Spec("f");
    SInt16 writer = Open("f", fsRdWrPerm);
    SInt16 again = 0;
    EXPECT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &again), opWrErr);
    // With opWrErr the caller receives the reference of the writer that is already open, not 0 as
    // after other failed opens.
    EXPECT_EQ(again, writer);
    // Cleared so that the answer from the first attempt cannot satisfy the next check.
    again = 0;
    // With a writer present, fsCurPerm does not fall back to reading as it does for a locked file;
    // it is refused like fsRdWrPerm.
    EXPECT_EQ(FSpOpenDF(&spec, fsCurPerm, &again), opWrErr);
    EXPECT_EQ(again, writer);
    SInt16 reader = 0;
    // The rule limits writers only, so a reader may open the same fork beside the writer.
    ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &reader), noErr);
    EXPECT_NE(reader, writer);
    // The resource fork is a fork of its own.
    SInt16 rsrc = 0;
    ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &rsrc), noErr);
    EXPECT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &again), opWrErr);
    EXPECT_EQ(again, rsrc);
    FSClose(rsrc);
    FSClose(reader);
    FSClose(writer);
    // Closing the writer frees its place, so a new one can be opened.
    SInt16 later = Open("f", fsRdWrPerm);
    FSClose(later);
}

using TestAidsTest = FilesFixture;

TEST_F(TestAidsTest, CountsCallsAndBytes) {
    WriteFile("f", "0123456789");
    // Sets the counters to zero so that what follows is counted from a known start.
    Reset();
    SInt16 ref = Open("f", fsRdWrPerm);
    char buf[8];
    SInt32 n = 8;
    FSRead(ref, &n, buf);
    // The mark is at 8 of 10, so 2 of the 5 requested bytes arrive. The byte count adds what was
    // delivered, 8 + 2 = 10, and not the 13 requested.
    n = 5;
    FSRead(ref, &n, buf);  // 2 bytes, eofErr
    n = 3;
    FSWrite(ref, &n, "abc");
    SInt32 pos;
    GetFPos(ref, &pos);
    SetFPos(ref, fsFromStart, 0);
    GetEOF(ref, &pos);
    SetEOF(ref, 4);
    FSFlushFork(ref);
    FSClose(ref);
    FSSpec spec = Spec("g");
    FSpCreate(&spec, 0, 0, smSystemScript);
    FSpDelete(&spec);
    // These kinds were each called once above. Reads are checked separately because there were
    // two.
    for (Op op : {Op::Open, Op::Write, Op::GetFPos, Op::SetFPos, Op::GetEOF, Op::SetEOF, Op::Flush, Op::Close,
                  Op::Create, Op::Delete})
        EXPECT_EQ(CallCount(op), 1) << int(op);
    EXPECT_EQ(CallCount(Op::Read), 2);
    EXPECT_EQ(ByteCount(Op::Read), 10);
    EXPECT_EQ(ByteCount(Op::Write), 3);
    EXPECT_EQ(ByteCount(Op::Open), 0);
    Reset();
    EXPECT_EQ(CallCount(Op::Read), 0);
    EXPECT_EQ(ByteCount(Op::Read), 0);
}

TEST_F(TestAidsTest, TheNthReadFailsAndDoesNothing) {
    WriteFile("f", "0123456789");
    SInt16 ref = Open("f", fsRdPerm);
    // Counting starts here, so the first read succeeds, the second fails and the third works
    // again.
    FailNth(Op::Read, 2, ioErr);
    char buf[4];
    SInt32 n = 2;
    ASSERT_EQ(FSRead(ref, &n, buf), noErr);
    n = 2;
    EXPECT_EQ(FSRead(ref, &n, buf), ioErr);
    EXPECT_EQ(n, 0);
    SInt32 mark = 0;
    // The failed read left the mark at 2, which is why the next one returns "23" and no bytes are
    // skipped.
    GetFPos(ref, &mark);
    EXPECT_EQ(mark, 2);
    n = 2;
    EXPECT_EQ(FSRead(ref, &n, buf), noErr);
    EXPECT_EQ(std::string(buf, 2), "23");
    // The failed read adds no bytes: 2 + 0 + 2 = 4.
    EXPECT_EQ(ByteCount(Op::Read), 4);
    FSClose(ref);
}

// Each kind of call, failed once: the call gives the chosen code and
// changes nothing.
TEST_F(TestAidsTest, EveryKindFailsWithTheChosenCode) {
    // Unlike the codes expected in the other tests, so getting it back shows that the planned
    // failure was passed on unchanged.
    constexpr OSErr kCode = -123;
    WriteFile("f", "0123456789");
    FSSpec f = Spec("f");
    FSSpec fresh = Spec("fresh");
    SInt16 ref = Open("f", fsRdWrPerm);
    // A mark of 3 makes side effects visible: a read or write that went through would move it to
    // 7, and the SetFPos case would move it to 0.
    SetFPos(ref, fsFromStart, 3);
    char buf[4] = {};
    SInt32 n = 0;
    SInt32 value = 0;
    // Starts nonzero so that the check for a cleared reference after the failed open means
    // something.
    SInt16 other = 9;
    struct Case {
        // The calls capture by reference, so they share one open fork, one count and one file, and
        // any change made by one case would remain until the checks after the loop.
        Op op;
        std::function<OSErr()> call;
    } cases[] = {
        {Op::Open, [&] { return FSpOpenDF(&f, fsRdPerm, &other); }},
        {Op::Read,
         [&] {
             n = 4;
             return FSRead(ref, &n, buf);
         }},
        {Op::Write,
         [&] {
             n = 4;
             return FSWrite(ref, &n, "WXYZ");
         }},
        {Op::GetFPos, [&] { return GetFPos(ref, &value); }},
        {Op::SetFPos, [&] { return SetFPos(ref, fsFromStart, 0); }},
        {Op::GetEOF, [&] { return GetEOF(ref, &value); }},
        {Op::SetEOF, [&] { return SetEOF(ref, 1); }},
        {Op::Flush, [&] { return FSFlushFork(ref); }},
        {Op::Create, [&] { return FSpCreate(&fresh, 0, 0, smSystemScript); }},
        {Op::Delete, [&] { return FSpDelete(&f); }},
    };
    for (auto& c : cases) {
        Reset();
        FailNth(c.op, 1, kCode);
        EXPECT_EQ(c.call(), kCode) << int(c.op);
        // A call that is made to fail is still counted.
        EXPECT_EQ(CallCount(c.op), 1);
        if (c.op == Op::Read || c.op == Op::Write) {
            EXPECT_EQ(n, 0);
        }
        if (c.op == Op::Open) {
            EXPECT_EQ(other, 0);
        }
    }
    SInt32 mark = 0;
    // One set of checks covers all the cases: the mark, the contents and the absence of "fresh"
    // show that none of the failed calls took effect, including the delete.
    ASSERT_EQ(GetFPos(ref, &mark), noErr);
    EXPECT_EQ(mark, 3);
    EXPECT_EQ(ReadFile("f"), "0123456789");
    EXPECT_FALSE(fs::exists(tmp / "fresh"));
    // A failed open left no writer behind, and a failed close still closes.
    Reset();
    FailNth(Op::Close, 1, kCode);
    EXPECT_EQ(FSClose(ref), kCode);
    // The reference is gone even though the close reported an error, so a caller must not try to
    // close it again.
    EXPECT_EQ(FSClose(ref), rfNumErr);
    // Opening for writing works only if the failed close also gave up the writer's place.
    SInt16 again = Open("f", fsRdWrPerm);
    FSClose(again);
}

TEST_F(TestAidsTest, ForEachFileFailureLeavesNoForkOpen) {
    // Copies a file through the fork calls; under every failure point the
    // copy either succeeds or reports the code, and no descriptor stays open.
    WriteFile("src", std::string(1000, 's'));
    // Returns the first error met. Every way out after an open has to close what is open by then,
    // which is the behaviour being tested.
    auto copy = [&]() -> OSErr {
        FSSpec src = Spec("src");
        FSSpec dst = Spec("dst");
        OSErr e = FSpCreate(&dst, 0, 0, smSystemScript);
        if (e != noErr) return e;
        SInt16 in = 0, out = 0;
        if ((e = FSpOpenDF(&src, fsRdPerm, &in)) != noErr) return e;
        if ((e = FSpOpenDF(&dst, fsRdWrPerm, &out)) != noErr) {
            // At this point the source is the only open fork, so it is closed before leaving.
            FSClose(in);
            return e;
        }
        char buf[256];
        for (;;) {
            SInt32 n = sizeof buf;
            OSErr r = FSRead(in, &n, buf);
            // eofErr is not a failure here, because it comes with the last bytes. For 1000 bytes
            // the reads give 256 three times and then 232 with eofErr.
            if (r != noErr && r != eofErr) {
                e = r;
                break;
            }
            SInt32 w = n;
            // The guard covers a source whose size is a multiple of 256, where the last read
            // brings eofErr and no bytes.
            if (n > 0 && (e = FSWrite(out, &w, buf)) != noErr) break;
            if (r == eofErr) break;
        }
        // The copy is already 1000 bytes long, so this changes nothing; it gives the SetEOF kind a
        // call that can be made to fail.
        if (e == noErr) e = SetEOF(out, 1000);
        if (e == noErr) e = FSFlushFork(out);
        // Both closes run before either result is looked at; returning after a failed first one
        // would leave the other fork open.
        OSErr c1 = FSClose(in);
        OSErr c2 = FSClose(out);
        // An earlier error takes precedence over a close error, and the source's close over that
        // of the copy.
        if (e == noErr) e = c1 != noErr ? c1 : c2;
        return e;
    };
    for (Op op : {Op::Open, Op::Read, Op::Write, Op::SetEOF, Op::Flush, Op::Close, Op::Create}) {
        long points = vesko::test::ForEachFileFailure(
            op, ioErr,
            [&] {
                // A copy left from an earlier run would make FSpCreate return dupFNErr. Removal
                // goes through the host file system, so it adds no Delete call to the counters.
                fs::remove(tmp / "dst");
                fs::remove(tmp / "._dst");
            },
            [&] {
                // The number is taken before each run and compared afterwards, so descriptors that
                // were open already do not matter.
                std::size_t fds = OpenDescriptors();
                OSErr e = copy();
                EXPECT_TRUE(e == noErr || e == ioErr) << e;
                if (e == noErr) {
                    // Success must mean a complete copy: a failure that was swallowed would show
                    // up here as missing bytes.
                    EXPECT_EQ(ReadFile("dst"), std::string(1000, 's'));
                }
                EXPECT_EQ(OpenDescriptors(), fds);
            });
        // Guards against an empty test: if no failure point was found for a kind of call, nothing
        // about it was checked.
        EXPECT_GE(points, 1) << int(op);
    }
}

}  // namespace
