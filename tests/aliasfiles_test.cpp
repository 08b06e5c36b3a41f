// Alias files: the Resource Manager's write side, alias records and their
// resolution, and MakeAliasFileOfFSSpec, with file faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/login/LoginItems.h"
#include "library/util/Paths.h"
#include "platform/files/AliasesTestAids.h"
#include "platform/files/FilesTestAids.h"
#include "platform/files/Aliases.h"
#include "platform/files/ForkReplace.h"
#include "platform/files/Rename.h"
#include "platform/files/Files.h"
#include "platform/memory/Memory.h"
#include "platform/resources/ResourceFiles.h"
#include "platform/resources/Resources.h"
#include "tests/login_fixture.h"

namespace vesko::test {
namespace {

namespace fs = std::filesystem;

// The tests act on real files in a temporary folder through the File, Resource and Alias Manager
// calls, then check what reached the disk. Paths become FSSpecs first, since those calls take
// nothing else; afterwards the raw resource fork is read back and searched directly, so a wrong
// map in memory cannot hide a wrong file. The fault tests hand a preparing step and an attempt to
// ForEachFileFailure and judge what each attempt leaves behind. The file layer is reset before and
// after every test.
class AliasFiles : public ::testing::Test {
protected:
    void SetUp() override { vesko::files::Reset(); }
    void TearDown() override { vesko::files::Reset(); }

    // For paths that must resolve with noErr; NewSpec is the one for names that may be absent. A
    // failure is recorded with EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value, so the caller goes on with whatever the spec holds.
    FSSpec SpecOf(const fs::path& path) const {
        FSSpec spec{};
        EXPECT_EQ(PathToFSSpec(path.c_str(), &spec), noErr) << path;
        return spec;
    }
    // The FSSpec of a file that may not exist yet, in an existing folder.
    FSSpec NewSpec(const fs::path& folder, const std::string& name) const {
        // A child's FSSpec needs the folder's own directory ID, but the folder's spec carries only
        // its parent's. The ID is therefore fetched from the catalog as nodeID.
        FSSpec dir = SpecOf(folder);
        FSRef ref;
        FSCatalogInfo info{};
        EXPECT_EQ(FSpMakeFSRef(&dir, &ref), noErr);
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
        unsigned char p[256];
        // A Pascal string: the length byte first, then the characters with no terminator. The name
        // must fit in 255 bytes.
        p[0] = UInt8(name.size());
        std::memcpy(p + 1, name.data(), name.size());
        FSSpec spec{};
        OSErr e = FSMakeFSSpec(dir.vRefNum, SInt32(info.nodeID), p, &spec);
        // For a missing file in an existing folder fnfErr is the expected answer, and the spec is
        // filled in and usable for creating it.
        EXPECT_TRUE(e == noErr || e == fnfErr) << e;
        return spec;
    }
    // The resource fork's bytes, read through the File Manager.
    static std::string ForkOf(const FSSpec& spec) {
        SInt16 ref = 0;
        // A fork that does not open gives an empty string, the same result as an empty fork.
        if (FSpOpenRF(&spec, fsRdPerm, &ref) != noErr) return {};
        SInt32 eof = 0;
        GetEOF(ref, &eof);
        std::string bytes(std::size_t(eof), '\0');
        // FSRead takes the count wanted and stores the count read in the same variable, so it gets
        // a copy of eof.
        SInt32 n = eof;
        FSRead(ref, &n, bytes.data());
        FSClose(ref);
        return bytes;
    }
    // Searches the fork's bytes without opening the file as a resource file. The data is copied
    // out only when the resource is found, and a fork reported as damaged fails the test even if
    // the caller expects false.
    static bool HasResource(const std::string& fork, ResType type, SInt16 id, std::string* data = nullptr) {
        size_t off = 0, size = 0;
        bool damaged = false;
        bool found = vesko::resources::FindResourceData(reinterpret_cast<const unsigned char*>(fork.data()),
                                                        fork.size(), type, id, &off, &size, &damaged);
        EXPECT_FALSE(damaged);
        if (found && data) *data = fork.substr(off, size);
        return found;
    }

    // gtest builds a new fixture object for each test, so no test sees files made by another.
    TempDir tmp;
};

TEST_F(AliasFiles, ResourceFilesWriteAndReadBack) {
    FSSpec spec = NewSpec(tmp.path(), "Res");
    FSpCreateResFile(&spec, FourCC("VSKO"), FourCC("rsrc"), smSystemScript);
    ASSERT_EQ(ResError(), noErr);
    // The call returns nothing, so the second creation shows its refusal only through ResError.
    FSpCreateResFile(&spec, FourCC("VSKO"), FourCC("rsrc"), smSystemScript);
    EXPECT_EQ(ResError(), dupFNErr);
    SInt16 ref = FSpOpenResFile(&spec, fsRdWrPerm);
    ASSERT_GT(ref, 0);
    const unsigned char named[] = "\x05hello";
    for (SInt16 id : {128, -5, 7}) {
        Handle h = NewHandle(3);
        // The first letter is changed to tell the resources apart: 128 % 20 is 8, which makes
        // "ibc", and 7 makes "hbc". For -5 the remainder is -5, giving a backslash.
        std::memcpy(*h, "abc", 3);
        (*h)[0] = char('a' + id % 20);
        AddResource(h, FourCC("TEXT"), id, id == 7 ? named : nullptr);
        ASSERT_EQ(ResError(), noErr);
        WriteResource(h);
        // After AddResource the handle belongs to the resource file, so it is given up with
        // ReleaseResource and not DisposeHandle, once WriteResource has taken its data.
        ReleaseResource(h);
    }
    Handle s = NewHandle(2);
    std::memcpy(*s, "\x00\x00", 2);
    AddResource(s, FourCC("STR#"), 1, nullptr);
    // The same handle, not a copy: ID 2 is free, so the refusal can only come from the handle
    // being in a map already.
    Handle dup = s;
    AddResource(dup, FourCC("STR#"), 2, nullptr);  // already a resource
    EXPECT_EQ(ResError(), addResFailed);
    // TEXT -5 is still in the map at this update. Its absence from the fork later shows that
    // closing the file writes the map out again after the removal.
    UpdateResFile(ref);
    ASSERT_EQ(ResError(), noErr);
    // Removing one: the handle is the caller's again.
    Handle gone = GetResource(FourCC("TEXT"), -5);
    ASSERT_NE(gone, nullptr);
    RemoveResource(gone);
    EXPECT_EQ(ResError(), noErr);
    DisposeHandle(gone);
    CloseResFile(ref);
    EXPECT_EQ(ResError(), noErr);

    std::string fork = ForkOf(spec), data;
    EXPECT_TRUE(HasResource(fork, FourCC("TEXT"), 128, &data));
    EXPECT_EQ(data, std::string("ibc"));
    EXPECT_FALSE(HasResource(fork, FourCC("TEXT"), -5));
    EXPECT_TRUE(HasResource(fork, FourCC("TEXT"), 7));
    EXPECT_TRUE(HasResource(fork, FourCC("STR#"), 1));
    EXPECT_EQ(LoadBE<UInt32>(fork.data()), 256u);  // the data area after the header's 256 bytes

    // Opened again, names and data are there.
    ref = FSpOpenResFile(&spec, fsRdPerm);
    ASSERT_GT(ref, 0);
    Handle seven = GetResource(FourCC("TEXT"), 7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(GetHandleSize(seven), 3);
    EXPECT_EQ(GetResource(FourCC("TEXT"), 99), nullptr);
    EXPECT_EQ(ResError(), resNotFound);
    Handle h = NewHandle(1);
    AddResource(h, FourCC("TEXT"), 1, nullptr);  // read only
    EXPECT_EQ(ResError(), addResFailed);
    // A refused AddResource does not take the handle over, so the caller still has to dispose of
    // it.
    DisposeHandle(h);
    CloseResFile(ref);
    // The first close ended the reference number's life, so the second finds no open resource file
    // under it.
    CloseResFile(ref);
    EXPECT_EQ(ResError(), resFNotFound);
    FInfo info{};
    // Creator and type were given once, at creation, and have to survive the later writes to the
    // fork.
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdCreator, FourCC("VSKO"));
    EXPECT_EQ(info.fdType, FourCC("rsrc"));
}

// An update of an existing fork failing at its write or flush: the fork is
// the old one, whole, or the new one.
TEST_F(AliasFiles, AFailedUpdateLeavesTheOldFork) {
    FSSpec spec = NewSpec(tmp.path(), "Res");
    FSpCreateResFile(&spec, 0, 0, smSystemScript);
    SInt16 ref = FSpOpenResFile(&spec, fsRdWrPerm);
    ASSERT_GT(ref, 0);
    Handle a = NewHandle(4);
    std::memcpy(*a, "old!", 4);
    AddResource(a, FourCC("TEXT"), 1, nullptr);
    CloseResFile(ref);
    ASSERT_EQ(ResError(), noErr);
    // These bytes are both what each attempt starts from and what a failed attempt is compared
    // with.
    const std::string old = ForkOf(spec);
    for (auto op : {vesko::files::Op::Write, vesko::files::Op::Flush, vesko::files::Op::Read}) {
        ForEachFileFailure(
            op, dskFulErr,
            [&] { ASSERT_EQ(vesko::files::ReplaceResourceFork(&spec, (const UInt8*)old.data(), old.size()), noErr); },
            [&] {
                // With a fault on reading, the open itself may fail. Nothing is added then, and
                // ResError below holds the open's error; otherwise it holds the result of the
                // close, which does the writing.
                SInt16 r = FSpOpenResFile(&spec, fsRdWrPerm);
                if (r > 0) {
                    Handle b = NewHandle(3);
                    std::memcpy(*b, "new", 3);
                    AddResource(b, FourCC("TEXT"), 2, nullptr);
                    CloseResFile(r);
                }
                OSErr e = ResError();
                // Turns the fault off before the fork is read for checking. The error was saved
                // first, as later calls may change it.
                vesko::files::FailNth(op, 0, noErr);
                std::string now = ForkOf(spec), one, two;
                // A failure leaves the old fork; only the folder's flush may
                // fail with the new one in place.
                const bool complete = HasResource(now, FourCC("TEXT"), 1, &one) && one == "old!" &&
                                      HasResource(now, FourCC("TEXT"), 2, &two) && two == "new";
                EXPECT_TRUE(now == old || complete) << "error " << e;
                // The check above would also accept the untouched old fork. Together with a
                // reported success that would be a silently lost update, so here only the new fork
                // will do.
                if (e == noErr) {
                    EXPECT_TRUE(complete);
                }
                // No temporary file may remain. Searching backwards from position 0 can match only
                // at the start of the name, so npos means the name lacks this prefix.
                for (auto& entry : fs::directory_iterator(tmp.path()))
                    EXPECT_EQ(entry.path().filename().string().rfind("._.vesko-", 0), std::string::npos);
            });
    }
}

TEST_F(AliasFiles, RenameTakesTheSidecarAlongAndReplacesNothing) {
    FSSpec spec = NewSpec(tmp.path(), "A");
    ASSERT_EQ(FSpCreate(&spec, FourCC("VSKO"), FourCC("TEXT"), smSystemScript), noErr);
    std::ofstream(tmp / "B") << "b";
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // \x01B would be the single character 0x1B. B exists, so the rename must be refused and its
    // contents kept.
    EXPECT_EQ(FSpRename(&spec, reinterpret_cast<const unsigned char*>("\x01"
                                                                      "B")),
              dupFNErr);
    EXPECT_EQ(Slurp(tmp / "B"), "b");
    // A sidecar without its main file must neither block the rename nor survive it: the creator
    // read from C below has to be the one given to A.
    std::ofstream(tmp / "._C") << "stale";
    ASSERT_EQ(FSpRename(&spec, reinterpret_cast<const unsigned char*>("\x01"
                                                                      "C")),
              noErr);
    EXPECT_FALSE(fs::exists(tmp / "A"));
    EXPECT_FALSE(fs::exists(tmp / "._A"));
    FSSpec c = SpecOf(tmp / "C");
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&c, &info), noErr);
    EXPECT_EQ(info.fdCreator, FourCC("VSKO"));
    // The spec still names A, which is gone since the rename.
    EXPECT_EQ(FSpRename(&spec, reinterpret_cast<const unsigned char*>("\x01"
                                                                      "D")),
              fnfErr);
    // The colon separates folders in Mac paths, so it cannot be part of a file name.
    EXPECT_EQ(FSpRename(&c, reinterpret_cast<const unsigned char*>("\x02"
                                                                   "a:")),
              bdNamErr);
}

TEST_F(AliasFiles, DamagedForksDoNotOpen) {
    FSSpec spec = NewSpec(tmp.path(), "Bad");
    FSpCreateResFile(&spec, 0, 0, smSystemScript);
    ASSERT_EQ(ResError(), noErr);
    std::string fork = ForkOf(spec);
    // Makes sure every cut below falls inside the fork, so that each really shortens it.
    ASSERT_GE(fork.size(), 256u + 30u);
    // Each cut of the fork, and a map offset pointing outside it.
    for (std::size_t cut : {std::size_t(1), std::size_t(16), std::size_t(200), fork.size() - 1}) {
        // ReplaceResourceFork stores the bytes as given, which is how a broken fork gets to disk.
        // A cut at 16 keeps the header's four offsets and lengths but nothing they point to; the
        // last cut loses one byte.
        ASSERT_EQ(vesko::files::ReplaceResourceFork(&spec, reinterpret_cast<const UInt8*>(fork.data()), cut), noErr);
        EXPECT_EQ(FSpOpenResFile(&spec, fsRdWrPerm), -1) << cut;
        EXPECT_EQ(ResError(), mapReadErr) << cut;
    }
    std::string bad = fork;
    // Bytes 4 to 7 hold the map's offset, big-endian. Read as a signed number this value is -256,
    // which a plain signed comparison with the fork's size would let through.
    StoreBE<UInt32>(bad.data() + 4, 0xFFFFFF00u);
    ASSERT_EQ(vesko::files::ReplaceResourceFork(&spec, reinterpret_cast<const UInt8*>(bad.data()), bad.size()), noErr);
    EXPECT_EQ(FSpOpenResFile(&spec, fsRdWrPerm), -1);
    EXPECT_EQ(ResError(), mapReadErr);
}

TEST_F(AliasFiles, AliasFileOfAnApplication) {
    fs::create_directories(tmp / "Apps");
    fs::create_directories(tmp / "Startup");
    const std::string name = "Vesko Launcher Application XY 1234567890";  // 40 characters
    ASSERT_EQ(name.size(), 40u);
    std::ofstream(tmp / "Apps" / name) << "app";
    FSSpec target = SpecOf(tmp / "Apps" / name);
    FInfo appInfo{};
    appInfo.fdType = FourCC("APPL");
    appInfo.fdCreator = FourCC("VSKO");
    ASSERT_EQ(FSpSetFInfo(&target, &appInfo), noErr);
    FSSpec folder = SpecOf(tmp / "Startup");
    // No file x is made; the spec is wanted for its parID, the directory ID of Startup. The
    // folder's own spec has the ID of the folder above.
    FSSpec inside = NewSpec(tmp / "Startup", "x");

    ASSERT_EQ(MakeAliasFileOfFSSpec(&target, folder.vRefNum, inside.parID, nullptr), noErr);
    // Mac file names hold at most 31 characters and " alias" takes 6, which leaves 25 of the
    // target's 40: "Vesko Launcher Applicatio alias".
    const std::string aliasName = name.substr(0, 25) + " alias";
    ASSERT_EQ(aliasName.size(), 31u);
    ASSERT_TRUE(fs::exists(tmp / "Startup" / aliasName));
    FSSpec aliasFS = SpecOf(tmp / "Startup" / aliasName);
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&aliasFS, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("adrp"));
    EXPECT_EQ(info.fdCreator, FourCC("VSKO"));
    EXPECT_TRUE(info.fdFlags & kIsAlias);

    // One 'alis' resource, ID 0, read back by our Resource Manager.
    SInt16 ref = FSpOpenResFile(&aliasFS, fsRdPerm);
    ASSERT_GT(ref, 0);
    Handle alias = GetResource(FourCC("alis"), 0);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(GetResource(FourCC("alis"), 1), nullptr);
    const auto* rec = reinterpret_cast<const AliasRecordV2*>(*alias);
    EXPECT_EQ(rec->version.get(), 2);
    EXPECT_EQ(rec->aliasSize.get(), UInt16(GetHandleSize(alias)));
    EXPECT_EQ(rec->fileType.get(), FourCC("APPL"));
    // The record keeps the target's whole 40-character name, although the alias file's own name
    // was cut.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec->fileName + 1), rec->fileName[0]), name);
    FSSpec found{};
    ASSERT_EQ(ResolveAlias(nullptr, alias, &found, nullptr), noErr);
    // Comparing whole structures works because both specs began zeroed, so the unused bytes after
    // the name agree too.
    EXPECT_EQ(std::memcmp(&found, &target, sizeof found), 0);

    // The folder renamed: found by the folder's id.
    fs::rename(tmp / "Apps", tmp / "Programs");
    ASSERT_EQ(ResolveAlias(nullptr, alias, &found, nullptr), noErr);
    // The path recorded with the alias leads through Apps, which no longer exists, while a rename
    // leaves the folder's id as it was.
    EXPECT_EQ(vesko::files::LastAliasResolution(), vesko::files::AliasFoundBy::FolderID);
    FSSpec moved = SpecOf(tmp / "Programs" / name);
    EXPECT_EQ(std::memcmp(&found, &moved, sizeof found), 0);
    // The alias handle belongs to this file and goes with it. It is closed before the alias file
    // is made again below.
    CloseResFile(ref);

    // Again twice: one resource still, the alias file reused.
    ASSERT_EQ(MakeAliasFileOfFSSpec(&moved, folder.vRefNum, inside.parID, nullptr), noErr);
    std::string fork = ForkOf(aliasFS);
    EXPECT_TRUE(HasResource(fork, FourCC("alis"), 0));
}

TEST_F(AliasFiles, AliasCopiedElsewhereIsFoundByPath) {
    fs::create_directories(tmp / "Apps" / "Deep");
    fs::create_directories(tmp / "Startup");
    fs::create_directories(tmp / "Elsewhere" / "Sub");
    std::ofstream(tmp / "Apps" / "Deep" / "Tool") << "1";
    FSSpec target = SpecOf(tmp / "Apps" / "Deep" / "Tool");
    FSSpec folderIn = NewSpec(tmp / "Startup", "x");
    FSSpec rel = NewSpec(tmp / "Startup", "Tool alias");
    ASSERT_EQ(MakeAliasFileOfFSSpec(&target, folderIn.vRefNum, folderIn.parID, &rel), noErr);
    // The alias file copied, with its sidecar, one folder deeper elsewhere,
    // and the target's folder made anew (new ids) with a new file.
    fs::copy_file(tmp / "Startup" / "Tool alias", tmp / "Elsewhere" / "Sub" / "Tool alias");
    // The resource fork lives in the "._" sidecar, so without this copy there would be no 'alis'
    // resource to open.
    fs::copy_file(tmp / "Startup" / "._Tool alias", tmp / "Elsewhere" / "Sub" / "._Tool alias");
    // The new folder is made while the old one still exists, so the file system cannot give it the
    // old one's id.
    fs::create_directories(tmp / "Apps" / "Deep.new");
    std::ofstream(tmp / "Apps" / "Deep.new" / "Tool") << "2";
    fs::remove_all(tmp / "Apps" / "Deep");
    fs::rename(tmp / "Apps" / "Deep.new", tmp / "Apps" / "Deep");
    FSSpec copy = SpecOf(tmp / "Elsewhere" / "Sub" / "Tool alias");
    SInt16 ref = FSpOpenResFile(&copy, fsRdPerm);
    ASSERT_GT(ref, 0);
    Handle alias = GetResource(FourCC("alis"), 0);
    ASSERT_NE(alias, nullptr);
    FSSpec found{};
    // From its first place, relative to it.
    FSSpec original = SpecOf(tmp / "Startup" / "Tool alias");
    ASSERT_EQ(ResolveAlias(&original, alias, &found, nullptr), noErr);
    EXPECT_EQ(vesko::files::LastAliasResolution(), vesko::files::AliasFoundBy::Relative);
    // From Startup the way is one folder up, then Apps/Deep/Tool. From Elsewhere/Sub the same
    // steps lead to Elsewhere/Apps, which does not exist, so the full path has to serve.
    ASSERT_EQ(ResolveAlias(&copy, alias, &found, nullptr), noErr);
    EXPECT_EQ(vesko::files::LastAliasResolution(), vesko::files::AliasFoundBy::AbsolutePath);
    FSSpec replaced = SpecOf(tmp / "Apps" / "Deep" / "Tool");
    EXPECT_EQ(std::memcmp(&found, &replaced, sizeof found), 0);
    // Gone altogether: not found.
    fs::remove(tmp / "Apps" / "Deep" / "Tool");
    EXPECT_EQ(ResolveAlias(&copy, alias, &found, nullptr), fnfErr);
    CloseResFile(ref);
}

TEST_F(AliasFiles, FolderAliasAndArguments) {
    fs::create_directories(tmp / "Docs");
    FSSpec target = SpecOf(tmp / "Docs");
    FSSpec in = NewSpec(tmp.path(), "x");
    ASSERT_EQ(MakeAliasFileOfFSSpec(&target, in.vRefNum, in.parID, nullptr), noErr);
    FSSpec aliasFS = SpecOf(tmp / "Docs alias");
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&aliasFS, &info), noErr);
    // A folder's alias has its own file type, where the application's alias above has 'adrp'.
    EXPECT_EQ(info.fdType, FourCC("fdrp"));
    EXPECT_EQ(MakeAliasFileOfFSSpec(nullptr, in.vRefNum, in.parID, nullptr), -1);
    // The spec itself is valid, since its folder exists, but an alias file needs a target that is
    // there.
    FSSpec missing = NewSpec(tmp.path(), "Missing");
    EXPECT_EQ(MakeAliasFileOfFSSpec(&missing, in.vRefNum, in.parID, nullptr), fnfErr);
    AliasHandle a = nullptr;
    EXPECT_EQ(NewAlias(nullptr, nullptr, &a), paramErr);
    // A record cut short is refused, not read past.
    ASSERT_EQ(NewAlias(nullptr, &target, &a), noErr);
    // At size 0 there is no field to read at all, so the handle's own size must be checked before
    // the record's version or aliasSize is looked at.
    for (Size n : {Size(0), Size(100), Size(149)}) {
        SetHandleSize(a, n);
        FSSpec found{};
        EXPECT_EQ(ResolveAlias(nullptr, a, &found, nullptr), paramErr) << n;
    }
    // This alias came from NewAlias and was never added to a resource file, so the caller disposes
    // of it.
    DisposeHandle(a);
}

// Every read, write and flush of making an alias file failing in turn: the
// alias file is either not there (nothing half made) or complete.
TEST_F(AliasFiles, FileFaultsLeaveNoHalfMadeAliasFile) {
    std::ofstream(tmp / "App") << "app";
    FSSpec target = SpecOf(tmp / "App");
    FSSpec in = NewSpec(tmp.path(), "x");
    const fs::path made = tmp / "App alias";
    for (auto op : {vesko::files::Op::Read, vesko::files::Op::Write, vesko::files::Op::Flush, vesko::files::Op::Open,
                    vesko::files::Op::Create}) {
        // Each attempt must start with neither the alias file nor its sidecar. Removing a path
        // that is not there is no error, so this also works when the last attempt left nothing.
        long points = ForEachFileFailure(
            op, ioErr, [&] { fs::remove(made), fs::remove(tmp / "._App alias"); },
            [&] {
                OSErr e = MakeAliasFileOfFSSpec(&target, in.vRefNum, in.parID, nullptr);
                vesko::files::FailNth(op, 0, noErr);  // the checks below run without faults
                if (e != noErr) {
                    EXPECT_FALSE(fs::exists(made)) << "error " << e;
                    // Leaves only this attempt; the next failure point is still tried.
                    return;
                }
                FSSpec aliasFS = SpecOf(made);
                EXPECT_TRUE(HasResource(ForkOf(aliasFS), FourCC("alis"), 0));
            });
        // If making an alias never performed this kind of operation, no fault would strike and the
        // checks would prove nothing. At least one failure point is therefore required for each
        // kind.
        EXPECT_GT(points, 0);
    }
}

}  // namespace
}  // namespace vesko::test
