// File lists, fork sizes, the file-creation record and the file-system
// helpers, with memory and file faults.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/VeskoDataStructures.h"
#include "library/VeskoUtil.h"
#include "platform/files/CatalogListing.h"
#include "platform/toolbox/Gestalt.h"
#include "platform/toolbox/HostFunctions.h"
#include "platform/toolbox/Icons.h"
#include "tests/files_fixture.h"
#include "tests/support/TestSupport.h"
#include "platform/toolbox/GestaltTestAids.h"
#include "platform/files/FilesTestAids.h"

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program. It stays outside the unnamed namespace, where it
// would name a different variable from the C library's; RanInAScratchCopy builds the child's
// environment from it.
extern char** environ;
using namespace vesko::test;
using vesko::files::Op;

namespace {

// The element type is FileListStruct*, so the pointer that unique_ptr stores is a
// FileListStruct**, the handle itself. Tests therefore write *list.get() to reach the record. A
// null handle is never passed to this deleter.
struct ListDeleter {
    void operator()(FileListHandle h) const { DisposeFileListHandle(h); }
};
using List = std::unique_ptr<FileListStruct*, ListDeleter>;

class FileListsTest : public FilesFixture {
protected:
    // Listings are dropped after the base fixture is ready, so that a test starts by reading its
    // own folder and not from what an earlier test left behind.
    void SetUp() override {
        FilesFixture::SetUp();
        vesko::files::ForgetCatalogListings();
    }
    // The ASSERT macros return from this helper only. The calling test runs on after a failure
    // here, though it is already marked as failed.
    void Create(const std::string& name, OSType creator, OSType type, UInt16 flags = 0) {
        FSSpec spec = Spec(name);
        ASSERT_EQ(FSpCreate(&spec, creator, type, smSystemScript), noErr) << name;
        if (flags != 0) {
            // The Finder information is read, changed and written back whole, so the type and
            // creator just given to FSpCreate survive the change of flags.
            FInfo info{};
            ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
            info.fdFlags = flags;
            ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
        }
    }
    // The folder of the Part's example: a document, an invisible file, a
    // file of this product and a subfolder.
    void MakeMixedFolder() {
        // Four entries are made, but only "doc" and "sub" are expected in a list: "hidden" is left
        // out for its flag and "mine" for its VSKO creator. The five bytes of "hello" are what the
        // tests later find as the data fork length.
        Create("doc", FourCC("ttxt"), FourCC("TEXT"));
        WriteFile("doc", "hello");
        Create("hidden", FourCC("ttxt"), FourCC("TEXT"), kIsInvisible);
        Create("mine", FourCC("VSKO"), FourCC("Job "));
        fs::create_directory(tmp / "sub");
    }
    static std::vector<std::string> Names(FileListHandle h) {
        std::vector<std::string> out;
        for (SInt32 i = 0; i < (*h)->count; ++i) out.push_back(NameOf((*h)->fi[i].fs));
        return out;
    }
    // Every entry past count is zero.
    static bool TailIsZero(FileListHandle h) {
        // Checks from the first unused item to the end of the block, whose size comes from the
        // handle and not from count. A block with room for six items and a count of two has four
        // items checked; a full block has nothing to check and passes.
        Size size = GetHandleSize(reinterpret_cast<Handle>(h));
        const char* p = reinterpret_cast<const char*>(&(*h)->fi[(*h)->count]);
        const char* end = reinterpret_cast<const char*>(*h) + size;
        for (; p < end; ++p)
            if (*p != 0) return false;
        return true;
    }
};

// ---- File lists ---------------------------------------------------------------

TEST_F(FileListsTest, EmptyAndMissingFoldersGiveEmptyLists) {
    // An empty folder and an unknown directory ID both give a real handle with a count of zero.
    // Callers can't tell the two apart by the list, and they still have to dispose of it.
    List empty(NewFileListHandle(vRef, dirID));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ((*empty.get())->count, 0);
    List missing(NewFileListHandle(vRef, 0x7FFF0000));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ((*missing.get())->count, 0);
    EXPECT_EQ(DisposeFileListHandle(nullptr), nullptr);
}

TEST_F(FileListsTest, VisibleDocumentsAndFoldersInCatalogOrder) {
    MakeMixedFolder();
    List list(NewFileListHandle(vRef, dirID));
    ASSERT_NE(list, nullptr);
    FileListHandle h = list.get();
    ASSERT_EQ(Names(h), (std::vector<std::string>{"doc", "sub"}));
    // Room is made for each of the four entries found in the folder, including the two that are
    // then left out, plus two spare items. The block is therefore larger than count suggests.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(h)), FileListHandleSize(4 + 2));
    EXPECT_FALSE(HandleIsLocked(reinterpret_cast<Handle>(h)));
    const FileInfoItem& doc = (*h)->fi[0];
    EXPECT_EQ(doc.flags, 0);
    EXPECT_EQ(doc.fs.vRefNum.get(), vRef);
    EXPECT_EQ(doc.fs.parID.get(), dirID);
    EXPECT_EQ(doc.fi.ioFlLgLen, 5);
    EXPECT_EQ(doc.fi.ioFlFndrInfo.fdCreator, FourCC("ttxt"));
    // The name is carried in doc.fs. A pointer left here would refer to the buffer used while
    // listing, which the list doesn't own.
    EXPECT_EQ(doc.fi.ioNamePtr, nullptr);
    const FileInfoItem& sub = (*h)->fi[1];
    // For a folder the 0x10 bit is set in ioFlAttrib, and ioDirID is the folder's own ID. The
    // parent's ID is in fs.parID.
    EXPECT_NE(sub.fi.ioFlAttrib & 0x10, 0);
    EXPECT_EQ(sub.fi.ioDirID, DirIdOfPath(tmp / "sub"));
    EXPECT_TRUE(TailIsZero(h));
}

TEST_F(FileListsTest, AccentedAndMangledNamesRoundTrip) {
    WriteFile("r\xC3\xA9sum\xC3\xA9", "1");
    // This name has 74 characters, more than the 63 bytes that an FSSpec name can hold, so it can
    // only be listed in a shortened form.
    WriteFile(std::string(70, 'n') + ".txt", "2");
    WriteFile("\xE2\x82\xAC\xE2\x98\x83", "3");  // euro (Mac Roman has it), snowman (not)
    List list(NewFileListHandle(vRef, dirID));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ((*list.get())->count, 3);
    // Files are recognised by content because their listed names may be altered. Using a set makes
    // the order irrelevant, and two entries leading to the same file would leave fewer than three
    // members.
    std::set<std::string> contents;
    for (SInt32 i = 0; i < 3; ++i) {
        // Copies the record out of the handle, so that the call below gets the address of a local
        // and not one inside a block that may move.
        FSSpec spec = (*list.get())->fi[i].fs;
        char path[256];
        ASSERT_EQ(FSSpecToPath(&spec, path), noErr) << NameOf(spec);
        std::ifstream in(path);
        std::string s;
        in >> s;
        contents.insert(s);
    }
    EXPECT_EQ(contents, (std::set<std::string>{"1", "2", "3"}));
}

TEST_F(FileListsTest, MemoryShortGivesNullAndLeaksNothing) {
    MakeMixedFolder();
    ForEachAllocationFailure([&] {
        FileListHandle h = NewFileListHandle(vRef, dirID);
        // Under a memory shortage the result is all or nothing: either null or the complete list
        // of two. A shorter list would look to a caller like a folder with fewer files.
        if (h != nullptr) {
            EXPECT_EQ((*h)->count, 2);
            DisposeFileListHandle(h);
        }
    });
}

TEST_F(FileListsTest, CatalogFailuresGiveWhatWasGathered) {
    for (int i = 0; i < 8; ++i) WriteFile("f" + std::to_string(i), "");
    // The first function runs as preparation and drops the remembered listing, so the folder has
    // to be read again and there are catalog calls to fail. Unlike a memory shortage, a catalog
    // error still gives a list, holding the entries read so far.
    long points = ForEachFileFailure(
        Op::Catalog, ioErr, [] { vesko::files::ForgetCatalogListings(); },
        [&] {
            List list(NewFileListHandle(vRef, dirID));
            ASSERT_NE(list, nullptr);
            FileListHandle h = list.get();
            // Works back from the block size to the number of items it can hold: the size of an
            // empty list is taken off and the rest divided by the item size. Count must never
            // exceed this.
            SInt32 room =
                (GetHandleSize(reinterpret_cast<Handle>(h)) - FileListHandleSize(0)) / SInt32(sizeof(FileInfoItem));
            EXPECT_LE((*h)->count, room);
            EXPECT_LE((*h)->count, 8);
            // An entry counted but never filled would have an empty name, whose first character
            // isn't 'f'.
            for (const auto& n : Names(h)) EXPECT_EQ(n[0], 'f');
            EXPECT_TRUE(TailIsZero(h));
        });
    // Each pass makes eight calls that return a file and a ninth that reports the end, so two
    // passes offer at least 18 places to fail.
    EXPECT_GE(points, 18);  // two passes of 9 calls
}

TEST_F(FileListsTest, EntriesBeyondTheFirstPassAreDroppedNotWrittenPastTheBlock) {
    // The first pass sizes the block and the second fills it, so the folder can seem to grow in
    // between. Here the third call reports the end, which gives a first count of two, while the
    // second pass meets all ten files.
    for (int i = 0; i < 10; ++i) WriteFile("f" + std::to_string(i), "");
    // The first pass ends after two entries, as if the others came later.
    vesko::files::FailNth(Op::Catalog, 3, fnfErr);
    List list(NewFileListHandle(vRef, dirID));
    ASSERT_NE(list, nullptr);
    // Two entries counted plus two spare give room for four. The second pass fills those four and
    // drops the other six.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(list.get())), FileListHandleSize(4));
    EXPECT_EQ((*list.get())->count, 4);
}

// ---- Fork sizes and the file-creation record ------------------------------------

TEST_F(FileListsTest, ForkSizes) {
    Create("f", FourCC("ttxt"), FourCC("TEXT"));
    WriteFile("f", "0123456789");
    FSSpec spec = Spec("f");
    // The lengths start at -1, so a zero found later must have been written by the call and can't
    // be left over.
    SInt32 data = -1, rsrc = -1;
    EXPECT_EQ(GetFileForkSizes(&spec, &data, &rsrc), noErr);
    EXPECT_EQ(data, 10);
    EXPECT_EQ(rsrc, 0);  // an empty resource fork

    // A data fork open for writing: measured through that path, left open.
    SInt16 writer = Open("f", fsRdWrPerm);
    data = -1;
    EXPECT_EQ(GetFileForkSizes(&spec, &data, nullptr), noErr);
    EXPECT_EQ(data, 10);
    SInt32 n = 2;
    // Writing through the same reference shows that measuring didn't close it. Two bytes added at
    // the end turn the ten into the twelve read back below.
    EXPECT_EQ(SetFPos(writer, fsFromLEOF, 0), noErr);
    EXPECT_EQ(FSWrite(writer, &n, "ab"), noErr);
    EXPECT_EQ(FSClose(writer), noErr);
    EXPECT_EQ(ReadFile("f"), "0123456789ab");

    // Measuring a file without a sidecar makes none.
    WriteFile("bare", "1234");
    FSSpec bare = Spec("bare");
    EXPECT_EQ(GetFileForkSizes(&bare, &data, &rsrc), noErr);
    EXPECT_EQ(data, 4);
    EXPECT_EQ(rsrc, 0);
    // Asking for the resource length must not create the "._" sidecar as a side effect; a missing
    // one simply counts as length zero.
    EXPECT_FALSE(fs::exists(tmp / "._bare"));

    // Either output may be null when the caller doesn't want it, even both at once. Only a null
    // spec is refused.
    EXPECT_EQ(GetFileForkSizes(&spec, nullptr, nullptr), noErr);
    EXPECT_EQ(GetFileForkSizes(nullptr, &data, &rsrc), paramErr);
    FSSpec missing = Spec("missing");
    data = rsrc = -1;
    EXPECT_EQ(GetFileForkSizes(&missing, &data, &rsrc), fnfErr);
    // On failure both lengths are set to zero, so a caller that overlooks the error doesn't go on
    // with stale values.
    EXPECT_EQ(data, 0);
    EXPECT_EQ(rsrc, 0);
    fs::create_directory(tmp / "dir");
    FSSpec dir = Spec("dir");
    EXPECT_EQ(GetFileForkSizes(&dir, &data, nullptr), notAFileErr);
}

TEST_F(FileListsTest, CreateFileRecordLayout) {
    Create("Report", FourCC("ttxt"), FourCC("TEXT"));
    WriteFile("Report", "abc");
    FSSpec spec = Spec("Report");
    SInt16 ref = 0;
    // The five bytes go into the resource fork, so that the two lengths in the record differ (3
    // and 5) and swapped fields would be noticed.
    ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &ref), noErr);
    SInt32 n = 5;
    ASSERT_EQ(FSWrite(ref, &n, "12345"), noErr);
    ASSERT_EQ(FSClose(ref), noErr);

    CreateFileNForksStruct rec;
    // The record is first filled with 0xEE, so any byte that the call leaves unwritten shows up in
    // the comparison with zero below.
    std::memset(static_cast<void*>(&rec), 0xEE, sizeof rec);
    ASSERT_EQ(FillCreateFileStructFromFSSpec(&rec, &spec), noErr);
    // The layout is two four-byte lengths, four bytes each of creator and type, then 256 bytes for
    // the name: 16 + 256 = 272. Numbers are stored with the high byte first, so length 3 reads 0,
    // 0, 0, 3. The name begins with its own length, 6.
    unsigned char bytes[272];
    std::memcpy(bytes, &rec, sizeof bytes);
    const unsigned char head[] = {0,   0,   0,   3,   0, 0,   0,   5,   't', 't', 'x', 't',
                                  'T', 'E', 'X', 'T', 6, 'R', 'e', 'p', 'o', 'r', 't'};
    EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0);
    // The expected head takes 23 bytes: 16 for the four numbers and 7 for the counted name. The
    // remaining 249 must be zero, so no leftover memory travels with the record.
    for (std::size_t i = sizeof head; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0) << i;

    // A folder: no Finder information, so no codes; the fork step's result.
    fs::create_directory(tmp / "dir");
    FSSpec dir = Spec("dir");
    std::memset(static_cast<void*>(&rec), 0xEE, sizeof rec);
    // The error comes back together with a cleared record: the 0xEE fill has been replaced by
    // zeros in the codes and the length.
    EXPECT_EQ(FillCreateFileStructFromFSSpec(&rec, &dir), notAFileErr);
    EXPECT_EQ(rec.creatorID.get(), 0u);
    EXPECT_EQ(rec.fileType.get(), 0u);
    EXPECT_EQ(rec.dataForkLength.get(), 0);
    EXPECT_EQ(FillCreateFileStructFromFSSpec(nullptr, &spec), paramErr);
    EXPECT_EQ(FillCreateFileStructFromFSSpec(&rec, nullptr), paramErr);
}

TEST_F(FileListsTest, ForkOpenFailuresReportLengthZeroAndCloseWhatOpened) {
    Create("f", FourCC("ttxt"), FourCC("TEXT"));
    WriteFile("f", "0123456789");
    FSSpec spec = Spec("f");
    std::size_t fds = OpenDescriptors();
    for (Op op : {Op::Open, Op::GetEOF, Op::Close}) {
        ForEachFileFailure(
            op, ioErr, [] {},
            [&] {
                CreateFileNForksStruct rec{};
                OSErr e = FillCreateFileStructFromFSSpec(&rec, &spec);
                // A run in which the failing call isn't reached, or doesn't affect the result, may
                // succeed, so both outcomes are allowed. The length must then be right or zero,
                // never something in between.
                EXPECT_TRUE(e == noErr || e == ioErr) << e;
                EXPECT_TRUE(rec.dataForkLength.get() == 10 || rec.dataForkLength.get() == 0);
                EXPECT_EQ(rec.resourceForkLength.get(), 0);
                // The type must be present even when a fork can't be opened or measured, so a fork
                // error must not wipe the codes.
                EXPECT_EQ(rec.fileType.get(), FourCC("TEXT"));
            });
        // Compared after all the runs for one operation, so a single fork left open on any error
        // path shows up as an extra descriptor.
        EXPECT_EQ(OpenDescriptors(), fds);
    }
    EXPECT_EQ(ReadFile("f"), "0123456789");
}

// ---- File-system helpers ----------------------------------------------------------

TEST_F(FileListsTest, IsADirectory) {
    fs::create_directory(tmp / "d");
    WriteFile("f", "");
    FSSpec d = Spec("d"), f = Spec("f"), missing = Spec("missing");
    EXPECT_EQ(IsADirectory(&d), 1);
    EXPECT_EQ(IsADirectory(&f), 0);
    // A missing item and a null spec also answer 0. That answer means "not known to be a folder",
    // not "is a file".
    EXPECT_EQ(IsADirectory(&missing), 0);
    EXPECT_EQ(IsADirectory(nullptr), 0);
}

TEST_F(FileListsTest, CreateSubdirectoryCases) {
    Str255 name;
    // Every call overwrites the one shared buffer and returns a pointer to it. A name is therefore
    // good only until the next call, which is enough for a single argument.
    auto named = [&](const std::string& s) {
        auto p = P(s);
        std::memcpy(name, p.data(), 256);
        return name;
    };
    // Reset to -1 before the main cases, so that each shows the call itself stored the ID.
    SInt32 id = -1;
    EXPECT_EQ(CreateSubdirectory(named("new"), vRef, dirID, &id), noErr);
    EXPECT_EQ(id, DirIdOfPath(tmp / "new"));

    fs::create_directory(tmp / "full");
    WriteFile("full/keep", "kept");
    SInt32 fullID = DirIdOfPath(tmp / "full");
    id = -1;
    // A folder that already exists counts as success. Its own ID is returned and its contents stay
    // as they were.
    EXPECT_EQ(CreateSubdirectory(named("full"), vRef, dirID, &id), noErr);
    EXPECT_EQ(id, fullID);
    EXPECT_EQ(ReadFile("full/keep"), "kept");

    fs::create_directory(tmp / "empty");
    id = -1;
    EXPECT_EQ(CreateSubdirectory(named("empty"), vRef, dirID, &id), noErr);
    EXPECT_TRUE(fs::is_directory(tmp / "empty"));
    // The expected ID is read after the call, so the check holds whether the empty folder was kept
    // or removed and made again.
    EXPECT_EQ(id, DirIdOfPath(tmp / "empty"));

    WriteFile("file", "data");
    id = -1;
    // A plain file in the way is an error, not something to replace. The file keeps its data and
    // the ID is set to 0.
    EXPECT_EQ(CreateSubdirectory(named("file"), vRef, dirID, &id), dupFNErr);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ReadFile("file"), "data");

    EXPECT_EQ(CreateSubdirectory(nullptr, vRef, dirID, &id), paramErr);
    EXPECT_EQ(CreateSubdirectory(named("x"), vRef, dirID, nullptr), paramErr);
    EXPECT_EQ(CreateSubdirectory(named("x"), vRef, 0x7FFF0000, &id), dirNFErr);
    // Names that would be the parent itself: never removed, never given.
    fs::create_directory(tmp / "lonely");
    // The folder is left empty on purpose. An empty folder can be deleted, so a call that mistook
    // the parent for the new folder could really remove it.
    SInt32 lonely = DirIdOfPath(tmp / "lonely");
    EXPECT_EQ(CreateSubdirectory(named(""), vRef, lonely, &id), bdNamErr);
    EXPECT_EQ(CreateSubdirectory(named("a:"), vRef, lonely, &id), bdNamErr);
    EXPECT_TRUE(fs::is_directory(tmp / "lonely"));
}

TEST_F(FileListsTest, CreateSubdirectoryUnderFaultsKeepsWhatItDoesNotOwn) {
    Str255 name;
    struct Case {
        const char* what;
        // Each existing item is paired with one operation to fail, such as Delete for the empty
        // folder, so that the error strikes while that kind of item is being handled.
        Op op;
    } cases[] = {{"new", Op::Create}, {"full", Op::Catalog}, {"empty", Op::Delete}, {"file", Op::Catalog}};
    for (const auto& c : cases) {
        auto p = P(c.what);
        std::memcpy(name, p.data(), 256);
        ForEachFileFailure(
            c.op, ioErr,
            [&] {
                // Puts the folder back into its starting state, since an earlier run may have made
                // "new" or removed "empty". create_directories accepts a folder that is already
                // there.
                fs::remove_all(tmp / "new");
                fs::create_directories(tmp / "full");
                WriteFile("full/keep", "kept");
                fs::create_directories(tmp / "empty");
                WriteFile("file", "data");
            },
            [&] {
                SInt32 id = -1;
                OSErr e = CreateSubdirectory(name, vRef, dirID, &id);
                // For the plain file no run may succeed: the result is either the usual dupFNErr
                // or the injected error. For the others an ID is given only with noErr.
                if (std::string(c.what) == "file") {
                    EXPECT_TRUE(e == dupFNErr || e == ioErr) << e;
                    EXPECT_EQ(id, 0);
                } else if (e == noErr) {
                    EXPECT_EQ(id, DirIdOfPath(tmp / c.what)) << c.what;
                } else {
                    EXPECT_EQ(id, 0) << c.what;
                }
                // Checked in every run, whichever item was being asked for: no error path may
                // touch a file that was there before.
                EXPECT_EQ(ReadFile("full/keep"), "kept");
                EXPECT_EQ(ReadFile("file"), "data");
            });
    }
}

TEST_F(FileListsTest, AccessExecutableTypeKinds) {
    // Each item stands for one kind of answer. "app" carries the APPL type, "script" has execute
    // permission, and "Tool.app" has an Info.plist with package type APPL. "text" and "folder"
    // lack all of these.
    Create("app", FourCC("VSKO"), FourCC("APPL"));
    WriteFile("script", "#!/bin/sh\n");
    fs::permissions(tmp / "script", fs::perms(0755));
    WriteFile("text", "");
    fs::permissions(tmp / "text", fs::perms(0644));
    fs::create_directories(tmp / "Tool.app/Contents/MacOS");
    std::ofstream(tmp / "Tool.app/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>";
    fs::create_directory(tmp / "folder");
    struct Case {
        const char* name;
        SInt32 kind;
    } cases[] = {
        {"app", kExecutableTypeApplication}, {"script", kExecutableTypeUnixExecutable},
        {"text", kExecutableTypeNone},       {"Tool.app", kExecutableTypeApplicationPackage},
        {"folder", kExecutableTypeNone},     {"missing", kExecutableTypeNone},
    };
    for (const auto& c : cases) {
        FSSpec spec = Spec(c.name);
        EXPECT_EQ(AccessExecutableType(&spec), c.kind) << c.name;
    }
    EXPECT_EQ(AccessExecutableType(nullptr), kExecutableTypeNone);

    // A host without Launch Services: no package is an application.
    vesko::toolbox::HideHostFunction("LSCopyItemInfoForRef", true);
    // The same folder is asked about with the function hidden and again after it is restored. The
    // second answer shows that the absence isn't remembered, and restoring it keeps later tests
    // unaffected.
    FSSpec bundle = Spec("Tool.app");
    EXPECT_EQ(AccessExecutableType(&bundle), kExecutableTypeNone);
    vesko::toolbox::HideHostFunction("LSCopyItemInfoForRef", false);
    EXPECT_EQ(AccessExecutableType(&bundle), kExecutableTypeApplicationPackage);
}

// A resource fork image holding the given 'icns' resources (id, bytes).
std::vector<UInt8> IconFork(const std::vector<std::pair<SInt16, std::string>>& icons) {
    // Builds the fork as a 16-byte header, the data and then the map. For the two icons used below
    // the data is (4 + 8) + (4 + 9) = 25 bytes and the map 28 + 10 + 24 = 62, so the map starts at
    // 41 and the fork is 103 bytes long.
    std::vector<UInt8> data;
    std::vector<UInt32> offsets;
    for (const auto& [id, bytes] : icons) {
        // The offset is taken before the length is added, because a reference points to the
        // four-byte length in front of the bytes. The two icons get offsets 0 and 12.
        offsets.push_back(UInt32(data.size()));
        UInt8 len[4];
        StoreBE<UInt32>(len, UInt32(bytes.size()));
        data.insert(data.end(), len, len + 4);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // The type list follows the 28-byte map header. The reference list starts 10 bytes into the
    // type list: a two-byte count and one eight-byte type entry.
    const std::size_t typeList = 28, refList = 2 + 8;
    std::vector<UInt8> map(typeList + refList + 12 * icons.size(), 0);
    StoreBE<UInt16>(&map[24], UInt16(typeList));
    // The name list starts where the map ends, so it is empty. This agrees with the 0xFFFF in each
    // reference, which means that the resource has no name.
    StoreBE<UInt16>(&map[26], UInt16(map.size()));
    StoreBE<UInt16>(&map[typeList], 0);  // one type
    StoreBE<UInt32>(&map[typeList + 2], FourCC("icns"));
    // Counts in a resource map are stored less one: two icons are written as 1, and the single
    // type above as 0.
    StoreBE<UInt16>(&map[typeList + 6], UInt16(icons.size() - 1));
    StoreBE<UInt16>(&map[typeList + 8], UInt16(refList));
    for (std::size_t i = 0; i < icons.size(); ++i) {
        UInt8* r = &map[typeList + refList + 12 * i];
        StoreBE<SInt16>(r, icons[i].first);
        StoreBE<UInt16>(r + 2, 0xFFFF);
        // The four bytes hold one byte of attributes and a three-byte offset. Writing the offset
        // as one number leaves the attributes zero as long as it stays below 2^24.
        StoreBE<UInt32>(r + 4, offsets[i]);
    }
    std::vector<UInt8> fork(16, 0);
    StoreBE<UInt32>(&fork[0], 16);
    StoreBE<UInt32>(&fork[4], UInt32(16 + data.size()));
    StoreBE<UInt32>(&fork[8], UInt32(data.size()));
    StoreBE<UInt32>(&fork[12], UInt32(map.size()));
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

// Gives this program's own file a resource fork (its sidecar beside it)
// for as long as the object lives.
class OwnResourceFork {
public:
    // Each early return leaves both flags false, so ok() reports failure and the destructor
    // removes nothing.
    explicit OwnResourceFork(const std::vector<UInt8>& fork) {
        exe_ = fs::canonical("/proc/self/exe");
        sidecar_ = exe_.parent_path() / ("._" + exe_.filename().string());
        if (fs::exists(sidecar_)) return;  // not ours to touch
        FSSpec spec{};
        if (PathToFSSpec(exe_.c_str(), &spec) != noErr) return;
        SInt16 ref = 0;
        if (FSpOpenRF(&spec, fsRdWrPerm, &ref) != noErr) return;
        // Set as soon as the fork is open and before anything is written, so that a failed write
        // still gets its sidecar removed.
        made_ = true;
        SInt32 n = SInt32(fork.size());
        ok_ = FSWrite(ref, &n, fork.data()) == noErr;
        // The close stands first in the condition so that it runs even after a failed write; ok_
        // must come second.
        ok_ = FSClose(ref) == noErr && ok_;
        spec_ = spec;
    }
    ~OwnResourceFork() {
        if (made_) fs::remove(sidecar_);
    }
    bool ok() const { return ok_; }
    const FSSpec& spec() const { return spec_; }

private:
    fs::path exe_, sidecar_;
    FSSpec spec_{};
    bool made_ = false, ok_ = false;
};

// The registration reads the icons from this program's own file, so the test
// runs again in a copy of this program in a scratch folder, where it gives the
// copy its resource fork (a sidecar beside it), never the build's program.
bool RanInAScratchCopy(const char* test, bool* passed) {
    static const char kMark[] = "VESKO_ICONS_TEST_COPY";
    // The mark in the environment ends the recursion: the copy finds it and doesn't make a copy of
    // its own.
    if (std::getenv(kMark) != nullptr) return false;  // this is the copy
    TempDir scratch;
    const fs::path copy = scratch / "filelists_test";
    fs::copy_file(fs::canonical("/proc/self/exe"), copy);
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    std::string program = copy.string(), filter = std::string("--gtest_filter=") + test;
    std::string mark = std::string(kMark) + "=1";
    std::vector<char*> env;
    // The vector holds bare pointers, to the inherited strings and to mark, and must end with a
    // null. The strings declared above have to live until the child has been started.
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(mark.data());
    env.push_back(nullptr);
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t pid = 0;
    // Passed becomes true only if the child starts, is waited for, ends normally and returns 0.
    // Waiting also keeps the scratch folder in place while the child runs.
    int status = -1;
    *passed = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) == 0 &&
              ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return true;
}

TEST_F(FileListsTest, IconsOfTheApplicationsOwnFileRegisterUnderVSKO) {
    bool passed = false;
    // The filter text must match this test's own suite and name. With any other text the copy
    // would not run this test.
    if (RanInAScratchCopy("FileListsTest.IconsOfTheApplicationsOwnFileRegisterUnderVSKO", &passed)) {
        EXPECT_TRUE(passed) << "the test failed in the copy of this program (its output is above)";
        return;
    }
    OwnResourceFork own(IconFork({{10, "icon ten"}, {0, "icon zero"}}));
    if (!own.ok()) GTEST_SKIP() << "this program's folder takes no sidecar";
    long live = vesko::toolbox::LiveIconRefs();
    struct Case {
        SInt16 id;
        // The last character is '0' plus the ID: for 10 that is ':', which follows '9' in ASCII,
        // and for 0 it is '0'. The byte counts are the lengths of "icon ten" and "icon zero".
        OSType type;
        std::size_t bytes;
    } cases[] = {{10, FourCC("000:"), 8}, {0, FourCC("0000"), 9}};
    for (const auto& c : cases) {
        IconRef icon = GetIconRefResource(c.id);
        ASSERT_NE(icon, nullptr) << c.id;
        bool seen = false;
        for (const auto& r : vesko::toolbox::RegisteredIcons()) {
            if (r.creator == FourCC("VSKO") && r.type == c.type) {
                seen = true;
                EXPECT_EQ(r.resourceID, c.id);
                EXPECT_EQ(r.bytes, c.bytes);
                EXPECT_EQ(std::memcmp(&r.file, &own.spec(), sizeof r.file), 0);
            }
        }
        EXPECT_TRUE(seen) << c.id;
        // The registration and the returned reference are given up separately. Both calls are
        // needed to bring the count of live icons back to its starting value.
        EXPECT_EQ(UnregisterIconRef(FourCC("VSKO"), c.type), noErr);
        EXPECT_EQ(ReleaseIconRef(icon), noErr);
    }
    EXPECT_EQ(GetIconRefResource(5), nullptr);  // no such icon family
    EXPECT_EQ(vesko::toolbox::LiveIconRefs(), live);

    // Fork faults: null, nothing left registered or open.
    std::size_t fds = OpenDescriptors();
    for (Op op : {Op::Open, Op::Read, Op::GetEOF}) {
        ForEachFileFailure(
            op, ioErr, [] {},
            [&] {
                IconRef icon = GetIconRefResource(10);
                // Some runs may still succeed, and their icon has to be given back here. Otherwise
                // the count below would rise without any leak in the error paths.
                if (icon != nullptr) {
                    UnregisterIconRef(FourCC("VSKO"), FourCC("000:"));
                    ReleaseIconRef(icon);
                }
            });
        EXPECT_EQ(vesko::toolbox::LiveIconRefs(), live);
        EXPECT_EQ(OpenDescriptors(), fds);
    }
}

// ---- Free space --------------------------------------------------------------------

long long DfAvailable(const fs::path& path) {
    // The -B1 option gives plain bytes and tail drops the heading line. The quotes allow spaces in
    // the path, but not a single quote.
    std::string cmd = "df -B1 --output=avail '" + path.string() + "' | tail -n 1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    long long v = -1;
    if (!p || std::fscanf(p.get(), "%lld", &v) != 1) return -1;
    return v;
}

TEST_F(FileListsTest, FreeSpaceInBothWidths) {
    // The volume is shared with other work, so its free space moves: each
    // figure must lie between the readings just before and just after it.
    auto between = [](long long x, long long a, long long b) { return x >= std::min(a, b) && x <= std::max(a, b); };
    bool within = false;
    // One figure within its bounds is enough. Space can rise and fall again between the two
    // readings, so a single miss proves nothing and the measurement is repeated up to 50 times.
    for (int attempt = 0; attempt < 50 && !within; ++attempt) {
        long long before = DfAvailable(tmp.path());
        UInt64 wide = GetHFSPlusVolumeFreeDiskSpace(vRef);
        within = before >= 0 && between((long long)wide, before, DfAvailable(tmp.path()));
    }
    EXPECT_TRUE(within) << "the 64-bit figure is never between df's readings";

    // Without the extended calls the wide figure is the classic one.
    vesko::toolbox::SetGestaltHFSPlusCalls(false);
    within = false;
    for (int attempt = 0; attempt < 50 && !within; ++attempt) {
        UInt32 before = GetVolumeFreeDiskSpace(vRef);
        UInt64 wide = GetHFSPlusVolumeFreeDiskSpace(vRef);
        // A first reading of 0 is not accepted, since that is also what a failed call returns.
        within = before != 0 && between((long long)wide, before, GetVolumeFreeDiskSpace(vRef));
    }
    // Switched back before the checks below, which use the 64-bit call with the extended calls
    // present.
    vesko::toolbox::SetGestaltHFSPlusCalls(true);
    EXPECT_TRUE(within);

    for (bool extended : {false, true}) {
        // Set anew in each round, so that the first volume call of either width fails. The result
        // is then 0, the same as for an unknown volume, and a caller can't tell it from a full
        // disk.
        vesko::files::FailNth(Op::Volume, 1, ioErr);
        EXPECT_EQ(extended ? GetHFSPlusVolumeFreeDiskSpace(vRef) : UInt64(GetVolumeFreeDiskSpace(vRef)), 0u);
    }
    EXPECT_EQ(GetVolumeFreeDiskSpace(-30000), 0u);
    EXPECT_EQ(GetHFSPlusVolumeFreeDiskSpace(-30000), 0u);
}

}  // namespace
