// Catalog entries by index and by name, folder creation and removal,
// resource forks through the sidecar, and volume information.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <cstring>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/files/CatalogListing.h"
#include "platform/files/Volumes.h"
#include "platform/toolbox/Gestalt.h"
#include "tests/files_fixture.h"
#include "platform/toolbox/GestaltTestAids.h"
#include "platform/files/FilesTestAids.h"
#include "platform/files/HostIOTestAids.h"

namespace fs = std::filesystem;
using namespace vesko::test;
using vesko::files::Op;
namespace host = vesko::files::host;

namespace {

// Tests share two ways of asking PBGetCatInfoSync about the temporary folder: List walks
// ioFDirIndex upwards until a call fails, and ByName leaves the index 0 and passes a name. Create
// makes a file with Finder information first where a test needs it. SetUp depends on the base
// class having found vRef and dirID.
class CatInfoTest : public FilesFixture {
protected:
    void SetUp() override {
        FilesFixture::SetUp();
        // Listings are kept between calls, so they are dropped here to make a test's first call
        // read its folder.
        vesko::files::ForgetCatalogListings();
    }

    // Calls by index 1, 2, ... until one fails: the names, and the last code.
    std::vector<std::string> List(SInt32 folder, OSErr* last = nullptr) {
        // The loop ends only at a failing call, so `last` is written whenever it is given: fnfErr
        // after the last entry, another code when the folder itself cannot be listed.
        std::vector<std::string> names;
        for (SInt16 i = 1;; ++i) {
            Str255 name{};
            CInfoPBRec pb{};
            pb.ioNamePtr = name;
            pb.ioVRefNum = vRef;
            pb.ioFDirIndex = i;
            // A fresh block for each index: the call writes the entry's own number into ioDirID,
            // so a reused block would ask about another folder in the next round.
            pb.ioDirID = folder;
            OSErr e = PBGetCatInfoSync(&pb);
            EXPECT_EQ(pb.ioResult, e);
            if (e != noErr) {
                if (last != nullptr) *last = e;
                return names;
            }
            // The name comes back with its length in byte 0 and its text from byte 1: "Alpha" is 5
            // followed by five letters.
            names.emplace_back(reinterpret_cast<char*>(name + 1), name[0]);
        }
    }
    CInfoPBRec ByName(const std::string& name, SInt32 folder, OSErr* e) {
        // Static because the returned block's ioNamePtr still points here after the return; the
        // next ByName overwrites it.
        static Str255 buf;
        auto p = P(name);
        std::memcpy(buf, p.data(), 256);
        // Zeroing leaves ioFDirIndex at 0, which makes this a lookup by name.
        CInfoPBRec pb{};
        pb.ioNamePtr = buf;
        pb.ioVRefNum = vRef;
        pb.ioDirID = folder;
        *e = PBGetCatInfoSync(&pb);
        return pb;
    }
    void Create(const std::string& name, OSType creator, OSType type) {
        FSSpec spec = Spec(name);
        // A failed ASSERT leaves this helper alone, not the test that called it, so the name is
        // put in the message.
        ASSERT_EQ(FSpCreate(&spec, creator, type, smSystemScript), noErr) << name;
    }
};

TEST_F(CatInfoTest, EntriesComeSortedWithoutCaseAndWithoutSidecars) {
    // Without case, "ALPHA" and "Alpha" are equal and 'L' (0x4C) comes before 'l' (0x6C) in bytes,
    // so "ALPHA" is first. "alpha2" follows as the longer name. This needs a host file system that
    // tells case apart.
    WriteFile("beta", "b");
    WriteFile("Alpha", "a");
    WriteFile("alpha2", "a2");
    WriteFile("._beta", "not an entry");
    fs::create_directory(tmp / "Gamma");
    WriteFile("ALPHA", "A");  // equal without case: byte order decides
    OSErr last = noErr;
    EXPECT_EQ(List(dirID, &last), (std::vector<std::string>{"ALPHA", "Alpha", "alpha2", "beta", "Gamma"}));
    EXPECT_EQ(last, fnfErr);
}

TEST_F(CatInfoTest, EntryInformationOfFilesAndFolders) {
    // The file is made through the File Manager first, so that it has a creator and type; writing
    // its data afterwards must leave both in place.
    Create("doc", FourCC("VSKO"), FourCC("Job "));
    WriteFile("doc", "12345");
    {
        // Three bytes in the resource fork against five in the data fork, so that a mix-up of the
        // two lengths would show.
        FSSpec spec = Spec("doc");
        SInt16 ref = 0;
        ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &ref), noErr);
        SInt32 n = 3;
        ASSERT_EQ(FSWrite(ref, &n, "xyz"), noErr);
        ASSERT_EQ(FSClose(ref), noErr);
    }
    WriteFile(".hidden", "");
    fs::create_directory(tmp / "sub");
    fs::create_directory(tmp / ".hiddenFolder");

    OSErr e;
    CInfoPBRec doc = ByName("doc", dirID, &e);
    ASSERT_EQ(e, noErr);
    EXPECT_EQ(doc.ioFlAttrib & kioFlAttribDirMask, 0);
    EXPECT_EQ(doc.ioFlFndrInfo.fdCreator, FourCC("VSKO"));
    EXPECT_EQ(doc.ioFlFndrInfo.fdType, FourCC("Job "));
    EXPECT_EQ(doc.ioFlLgLen, 5);
    EXPECT_EQ(doc.ioFlRLgLen, 3);
    EXPECT_EQ(doc.ioFlParID, dirID);
    EXPECT_NE(doc.ioFlMdDat, 0u);

    CInfoPBRec hidden = ByName(".hidden", dirID, &e);
    ASSERT_EQ(e, noErr);
    // No Finder flags were set for this file: the leading dot of the host name alone makes it
    // invisible. The same holds for the folder below.
    EXPECT_NE(hidden.ioFlFndrInfo.fdFlags & kIsInvisible, 0);
    CInfoPBRec hiddenFolder = ByName(".hiddenFolder", dirID, &e);
    ASSERT_EQ(e, noErr);
    EXPECT_NE(hiddenFolder.ioFlFndrInfo.fdFlags & kIsInvisible, 0);

    CInfoPBRec sub = ByName("sub", dirID, &e);
    ASSERT_EQ(e, noErr);
    EXPECT_NE(sub.ioFlAttrib & kioFlAttribDirMask, 0);
    // For a folder, ioDirID comes back as the folder's own number, not its parent's; the parent is
    // in ioFlParID.
    EXPECT_EQ(sub.ioDirID, DirIdOfPath(tmp / "sub"));
    // The folder number names the folder in later calls.
    WriteFile("sub/inner", "");
    EXPECT_EQ(List(sub.ioDirID), std::vector<std::string>{"inner"});

    // By index gives the same as by name.
    std::vector<std::string> names = List(dirID);
    // '.' sorts before the letters, and ".hidden" before the longer name that begins with it.
    // "doc" therefore has index 3, which the next call relies on.
    ASSERT_EQ(names, (std::vector<std::string>{".hidden", ".hiddenFolder", "doc", "sub"}));
    Str255 name{};
    CInfoPBRec third{};
    third.ioNamePtr = name;
    third.ioVRefNum = vRef;
    third.ioFDirIndex = 3;
    third.ioDirID = dirID;
    ASSERT_EQ(PBGetCatInfoSync(&third), noErr);
    // ioDirID went in as the parent folder's number and comes back as the file's own, the same one
    // the call by name gave.
    EXPECT_EQ(third.ioDirID, doc.ioDirID);
    EXPECT_EQ(third.ioFlRLgLen, 3);
    EXPECT_EQ(third.ioFlFndrInfo.fdCreator, FourCC("VSKO"));

    // ioFDirIndex < 0: the folder itself, with its name.
    CInfoPBRec self{};
    self.ioNamePtr = name;
    self.ioVRefNum = vRef;
    // With a negative index the name buffer is output only, and ioDirID says which folder is
    // described. The buffer still holds "doc" from the call above, so reading "sub" proves it was
    // written.
    self.ioFDirIndex = -1;
    self.ioDirID = sub.ioDirID;
    ASSERT_EQ(PBGetCatInfoSync(&self), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "sub");
    EXPECT_EQ(self.ioDirID, sub.ioDirID);
    EXPECT_EQ(self.ioFlParID, dirID);
}

TEST_F(CatInfoTest, ErrorsOfTheCall) {
    OSErr e;
    ByName("missing", dirID, &e);
    EXPECT_EQ(e, fnfErr);
    EXPECT_EQ(PBGetCatInfoSync(nullptr), paramErr);
    OSErr last = noErr;
    // A folder number that was not given out fails at index 1, so the list is empty and the code
    // is dirNFErr rather than the fnfErr that ends a normal pass.
    EXPECT_TRUE(List(0x7FFF0000, &last).empty());
    EXPECT_EQ(last, dirNFErr);
    CInfoPBRec pb{};
    // The other fields are valid, so the non-null completion pointer is the sole reason for
    // paramErr. The 1 is just a value that is not null.
    pb.ioCompletion = reinterpret_cast<void*>(1);
    pb.ioFDirIndex = 1;
    pb.ioDirID = dirID;
    pb.ioVRefNum = vRef;
    EXPECT_EQ(PBGetCatInfoSync(&pb), paramErr);
    EXPECT_EQ(pb.ioResult, paramErr);
}

TEST_F(CatInfoTest, APassReadsTheFolderOnceAndSeesChanges) {
    // Starting at 1000 keeps every number at four digits, so the names sort as f1000 to f1049.
    for (int i = 0; i < 50; ++i) WriteFile("f" + std::to_string(1000 + i), "");
    // A folder changed within the clock tick of its reading is read again on
    // every call; wait for the tick to pass (no timing is measured).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long before = vesko::files::CatalogFolderReads();
    // This pass makes 51 calls, 50 entries and the failing one, yet may read the folder at most
    // twice.
    EXPECT_EQ(List(dirID).size(), 50u);
    EXPECT_LE(vesko::files::CatalogFolderReads() - before, 2);

    // A change between calls of a pass is seen by the next call.
    Str255 name{};
    CInfoPBRec pb{};
    pb.ioNamePtr = name;
    pb.ioVRefNum = vRef;
    pb.ioFDirIndex = 1;
    pb.ioDirID = dirID;
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "f1000");
    // "a-first" sorts before "f1000" and pushes it from index 1 to index 2. A stale listing would
    // give "f1001" there.
    WriteFile("a-first", "");
    pb.ioFDirIndex = 2;
    // The previous call replaced ioDirID with the entry's number, so the folder must be set again
    // before the block is reused.
    pb.ioDirID = dirID;
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "f1000");
    EXPECT_EQ(List(dirID).size(), 51u);
}

// ---- Kept listings: every change is seen by the next call ---------------------

// How a kept listing learns of changes: change notification, or (where it
// cannot be had, where the watches run out, where its queue cannot be read)
// by looking again at every call.
enum class Keeping { Notified, NoNotification, WatchesRunOut, QueueUnreadable };

// Runs each test once for every Keeping value. SetUp replaces a host call for two of them,
// BeforeLooking arms a read failure for QueueUnreadable, and Notified leaves the host calls as
// they are. What the tests expect is the same in all four.
class KeptListingTest : public CatInfoTest, public ::testing::WithParamInterface<Keeping> {
protected:
    void SetUp() override {
        CatInfoTest::SetUp();
        // Static because the address handed to UseSyscalls stays in use until TearDown. It is
        // filled again from PosixSyscalls each time, so that a replacement made for one mode does
        // not reach the next.
        static host::Syscalls table;
        table = host::PosixSyscalls();
        // Notification cannot be had, or no folder can be watched.
        if (GetParam() == Keeping::NoNotification)
            table.watchinit = [](int) {
                // Fails as a system call would, with -1 and errno; ENOSYS means the system does
                // not have the call.
                errno = ENOSYS;
                return -1;
            };
        if (GetParam() == Keeping::WatchesRunOut)
            table.watchadd = [](int, const char*, std::uint32_t) {
                // ENOSPC is what Linux gives when the user's limit of inotify watches is reached.
                // Setting up notification still works in this mode; adding a watch fails.
                errno = ENOSPC;
                return -1;
            };
        host::UseSyscalls(&table);
    }
    void TearDown() override {
        // The real host calls come back before the listings are dropped and the base class
        // finishes, so nothing read through the replaced table stays for the next test.
        host::UseSyscalls(nullptr);
        vesko::files::ForgetCatalogListings();
        CatInfoTest::TearDown();
    }
    // After a change, before the call that must see it.
    void BeforeLooking() const {
        // Call this after the change and directly before the call under test: the failure is armed
        // for the first read, and another read in between would use it up. In the other modes it
        // does nothing.
        if (GetParam() == Keeping::QueueUnreadable) host::FailCall(host::Call::Read, 1, EIO);
    }
    SInt32 Folder(const std::string& rel) const {
        // Makes missing parents too, and leaves a folder that exists alone, so it can also be used
        // to get the number of an existing folder.
        fs::create_directories(tmp / rel);
        return DirIdOfPath(tmp / rel);
    }
    // The call by index `index` in `folder`, and the name it gives.
    CInfoPBRec At(SInt32 folder, SInt16 index, std::string* name, OSErr* e) const {
        // One call by index with a new block. Unlike List it does not start at 1, so a test can
        // ask in the middle of a pass.
        Str255 buf{};
        CInfoPBRec pb{};
        pb.ioNamePtr = buf;
        pb.ioVRefNum = vRef;
        pb.ioFDirIndex = index;
        pb.ioDirID = folder;
        *e = PBGetCatInfoSync(&pb);
        *name = std::string(reinterpret_cast<char*>(buf + 1), buf[0]);
        return pb;
    }

public:
    // Public because the change functions in the cases reach it through a KeptListingTest
    // reference, and a test class derived from this one may not use protected members that way.
    FSSpec SpecIn(SInt32 folder, const std::string& name) const {
        FSSpec spec{};
        auto p = P(name);
        // The result is not checked: callers also use this for a file they are about to create,
        // where fnfErr comes with a filled FSSpec.
        FSMakeFSSpec(vRef, folder, p.data(), &spec);
        return spec;
    }

protected:
    // A second temporary folder, outside the listed one. It holds the other link of a file, so
    // that a write through it does not pass through the listed folder.
    TempDir elsewhere;
};

TEST_P(KeptListingTest, AChangeIsSeenByTheNextCall) {
    // Every case starts from the same four entries, a, b, c and d at indexes 1 to 4. `change`
    // alters the folder after a full listing, and `expect` checks what the call at `index` then
    // gives.
    struct Case {
        const char* what;
        SInt16 index;  // the call that must see it (not the start of a pass)
        std::function<void(KeptListingTest&, const fs::path&, SInt32)> change;
        std::function<void(const CInfoPBRec&, const std::string&)> expect;
    };
    const std::vector<Case> cases = {
        {"b's data grows", 2,
         [](auto&, const fs::path& dir, SInt32) { std::ofstream(dir / "b", std::ios::app) << "22222"; },
         [](const CInfoPBRec& pb, const std::string& name) {
             EXPECT_EQ(name, "b");
             // The two bytes "22" and the five appended ones.
             EXPECT_EQ(pb.ioFlLgLen, 7);
         }},
        {"b's Finder information is set", 2,
         [](KeptListingTest& t, const fs::path&, SInt32 folder) {
             // This change goes through the File Manager itself, so the kept entry must follow the
             // program's own calls as well as those of others.
             FSSpec spec = t.SpecIn(folder, "b");
             FInfo info{};
             ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
             info.fdCreator = FourCC("VSKO");
             ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
         },
         [](const CInfoPBRec& pb, const std::string&) { EXPECT_EQ(pb.ioFlFndrInfo.fdCreator, FourCC("VSKO")); }},
        {"b's sidecar is rewritten by another program", 2,
         [](auto&, const fs::path& dir, SInt32) {
             // Written directly on the host. In AppleDouble, entry 9 is the Finder information and
             // entry 2 the resource fork, so the type becomes APPL and the fork is four bytes
             // long.
             std::ofstream(dir / "._b", std::ios::binary | std::ios::trunc)
                 << MakeSidecar({{9, FInfoBytes("APPL", "abcd", 0)}, {2, "fork"}});
         },
         [](const CInfoPBRec& pb, const std::string&) {
             EXPECT_EQ(pb.ioFlFndrInfo.fdType, FourCC("APPL"));
             EXPECT_EQ(pb.ioFlRLgLen, 4);
         }},
        {"c gets a sidecar", 3,
         [](auto&, const fs::path& dir, SInt32) {
             // The entry that changes is c, though the file touched is "._c", which is itself not
             // listed.
             std::ofstream(dir / "._c", std::ios::binary) << MakeSidecar({{9, FInfoBytes("TEXT", "VSKO", 0)}});
         },
         [](const CInfoPBRec& pb, const std::string& name) {
             EXPECT_EQ(name, "c");
             EXPECT_EQ(pb.ioFlFndrInfo.fdCreator, FourCC("VSKO"));
         }},
        {"b's date is set", 2,
         [](auto&, const fs::path& dir, SInt32) {
             // 400 days back, while the check asks for more than 300. The 100 days between leave
             // ample room for a time zone offset.
             fs::last_write_time(dir / "b", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
         },
         [](const CInfoPBRec& pb, const std::string&) {
             UInt32 now = UInt32(std::time(nullptr) + 2082844800);  // 1904-based, give or take the zone
             // With the new date, 400 days ago plus 300 days lies before now and the check passes.
             // A stale date from today plus 300 days would lie after now and fail.
             EXPECT_LT(pb.ioFlMdDat + 300u * 86400u, now);
         }},
        {"an entry is made before b", 2, [](auto&, const fs::path& dir, SInt32) { std::ofstream(dir / "a0") << ""; },
         [](const CInfoPBRec&, const std::string& name) { EXPECT_EQ(name, "a0"); }},
        {"a is removed", 2, [](auto&, const fs::path& dir, SInt32) { fs::remove(dir / "a"); },
         [](const CInfoPBRec&, const std::string& name) { EXPECT_EQ(name, "c"); }},
        {"b is renamed", 2, [](auto&, const fs::path& dir, SInt32) { fs::rename(dir / "b", dir / "bb"); },
         [](const CInfoPBRec&, const std::string& name) { EXPECT_EQ(name, "bb"); }},
        {"a file of two links changes through the other", 3,
         [](auto&, const fs::path&, SInt32) {},  // the link is made below, before the listing
         [](const CInfoPBRec& pb, const std::string& name) {
             EXPECT_EQ(name, "c");
             // Three bytes at the listing, and one more appended through the link in the other
             // folder.
             EXPECT_EQ(pb.ioFlLgLen, 4);
         }},
        {"the subfolder gets an older date", 4,
         [](auto&, const fs::path& dir, SInt32) {
             // This alters the date of d itself while the names in the listed folder stay the
             // same, so a check of the listed folder's own date would not reveal it.
             fs::last_write_time(dir / "d", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
         },
         [](const CInfoPBRec& pb, const std::string& name) {
             EXPECT_EQ(name, "d");
             EXPECT_NE(pb.ioFlAttrib & kioFlAttribDirMask, 0);
             UInt32 now = UInt32(std::time(nullptr) + 2082844800);
             EXPECT_LT(pb.ioFlMdDat + 300u * 86400u, now);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so one case's change cannot disturb the next and each
        // listing starts unread.
        const std::string rel = "case" + std::to_string(++n);
        SInt32 folder = Folder(rel);
        const fs::path dir = tmp / rel;
        std::ofstream(dir / "a") << "1";
        FSSpec b = SpecIn(folder, "b");
        // b is made through the File Manager with a type and creator, so cases have Finder
        // information to replace; its data is added on the host afterwards.
        ASSERT_EQ(FSpCreate(&b, FourCC("ttxt"), FourCC("TEXT"), smSystemScript), noErr);
        std::ofstream(dir / "b") << "22";
        std::ofstream(dir / "c") << "333";
        fs::create_directory(dir / "d");
        // The case is recognised by the words "two links" in its description. Rewording that text
        // would leave out both the link and the write through it.
        bool linked = std::string(c.what).find("two links") != std::string::npos;
        // A hard link needs both temporary folders on the same file system. The case number keeps
        // the name unique in the shared second folder.
        if (linked) fs::create_hard_link(dir / "c", elsewhere / ("c" + std::to_string(n)));
        OSErr last = noErr;
        // The full pass matters: it makes the listing that the change must outdate. Without it the
        // call below would read the folder for the first time and prove nothing.
        ASSERT_EQ(List(folder, &last).size(), 4u);
        // After the listing, so that the kept length of 3 is out of date.
        if (linked) std::ofstream(elsewhere / ("c" + std::to_string(n)), std::ios::app) << "3";
        c.change(*this, dir, folder);
        BeforeLooking();
        std::string name;
        OSErr e;
        // Index 2 was b before the change. It is a0 once that is made, c once a is removed and
        // everything moves up, and bb after the rename.
        CInfoPBRec pb = At(folder, c.index, &name, &e);
        ASSERT_EQ(e, noErr);
        c.expect(pb, name);
    }
}

TEST_P(KeptListingTest, TheWayToTheFolderChanging) {
    SInt32 inner = Folder("up/inner");
    WriteFile("up/inner/x", "1");
    WriteFile("up/inner/y", "2");
    // Lists the folder while its path is still valid, so that there is a kept listing which must
    // not answer after the rename.
    ASSERT_EQ(List(inner).size(), 2u);
    // The folder above is renamed: the folder number named the old path.
    fs::rename(tmp / "up", tmp / "moved");
    BeforeLooking();
    std::string name;
    OSErr e;
    // Index 2 was y in the kept listing. dirNFErr shows that the path is checked even in the
    // middle of a pass.
    At(inner, 2, &name, &e);
    EXPECT_EQ(e, dirNFErr);
    FSSpec spec{};
    auto x = P("x");
    EXPECT_EQ(FSMakeFSSpec(vRef, inner, x.data(), &spec), dirNFErr);

    // The folder itself is replaced by another of the same name.
    SInt32 other = Folder("other");
    WriteFile("other/z", "1");
    ASSERT_EQ(List(other).size(), 1u);
    // The old folder lives on under another name with its entry z, so a listing tied to that
    // folder, not to the path, would still look valid.
    fs::rename(tmp / "other", tmp / "old");
    Folder("other");
    WriteFile("other/w", "1");
    // The new folder holds w and z2, so index 2 exists there and not in the old one, which had z
    // alone. The number obtained earlier now answers for the new folder.
    WriteFile("other/z2", "1");
    BeforeLooking();
    At(other, 2, &name, &e);
    EXPECT_EQ(e, noErr);
    EXPECT_EQ(name, "z2");
}

TEST_P(KeptListingTest, FSMakeFSSpecOfAListedNameIsWhatResolvingGives) {
    SInt32 folder = Folder("f");
    WriteFile("f/caf\xC3\xA9", "1");
    // 80 bytes is more than the 63 a name in an FSSpec can hold, so the listed name differs from
    // the one on the host.
    WriteFile("f/" + std::string(80, 'n'), "2");  // a mangled name
    fs::create_directory(tmp / "f" / "sub");
    std::vector<std::string> names = List(folder);
    ASSERT_EQ(names.size(), 3u);
    std::vector<FSSpec> listed;
    for (const auto& n : names) {
        // Made while the listing is kept; the second round, after the listings are forgotten, has
        // to resolve the same names anew.
        listed.push_back(SpecIn(folder, n));
        FSSpec spec{};
        auto p = P(n);
        EXPECT_EQ(FSMakeFSSpec(vRef, folder, p.data(), &spec), noErr) << n;
    }
    vesko::files::ForgetCatalogListings();
    for (std::size_t i = 0; i < names.size(); ++i) {
        FSSpec resolved = SpecIn(folder, names[i]);
        // Compares whole structures, including the bytes behind the name's end. Both come from
        // SpecIn, which starts from a zeroed FSSpec, so unused bytes do not differ by chance.
        EXPECT_EQ(std::memcmp(&listed[i], &resolved, sizeof resolved), 0) << names[i];
    }
    // A listed name removed since: fnfErr, the FSSpec still filled.
    ASSERT_EQ(List(folder).size(), 3u);
    fs::remove(tmp / "f" / "caf\xC3\xA9");
    BeforeLooking();
    FSSpec gone{};
    // The Mac Roman form of the file just removed: 0x8E is the single byte for the é that UTF-8
    // writes as C3 A9.
    auto p = P("caf\x8E");
    EXPECT_EQ(FSMakeFSSpec(vRef, folder, p.data(), &gone), fnfErr);
    EXPECT_EQ(gone.parID.get(), folder);
}

// A child made by fork shares its parent's notification queue: what it takes
// from it must not be lost to the parent.
TEST_P(KeptListingTest, AChildProcessLeavesItsParentsChangesToTheParent) {
    SInt32 folder = Folder("shared");
    WriteFile("shared/a", "1");
    WriteFile("shared/b", "2");
    // Listed before the fork, so that parent and child both start with this listing and the same
    // notification queue.
    ASSERT_EQ(List(folder).size(), 2u);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child changes the folder and lists it itself.
        std::ofstream(tmp / "shared" / "a0") << "";
        std::string name;
        OSErr e;
        // The child must see its own change, with a0 between a and b. It reports through its exit
        // status and leaves by _exit, which skips destructors and gtest's own end of the run;
        // those belong to the parent.
        At(folder, 2, &name, &e);
        ::_exit(e == noErr && name == "a0" ? 0 : 1);
    }
    int status = 0;
    // Waiting first makes sure that the child has both changed the folder and looked at it before
    // the parent asks.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string name;
    OSErr e;
    // The parent made no change itself and must still find a0. BeforeLooking is not called in this
    // test, so the QueueUnreadable mode runs here just as Notified does.
    At(folder, 2, &name, &e);
    EXPECT_EQ(e, noErr);
    EXPECT_EQ(name, "a0");
}

// The function gives each mode a readable suffix. gtest requires these to be unique, so a new
// Keeping value needs a case of its own: falling into the default would repeat "QueueUnreadable".
INSTANTIATE_TEST_SUITE_P(Keeping, KeptListingTest,
                         ::testing::Values(Keeping::Notified, Keeping::NoNotification, Keeping::WatchesRunOut,
                                           Keeping::QueueUnreadable),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Keeping::Notified: return "Notified";
                                 case Keeping::NoNotification: return "NoNotification";
                                 case Keeping::WatchesRunOut: return "WatchesRunOut";
                                 default: return "QueueUnreadable";
                             }
                         });

// A host failure while a listing is read shows in that call only: the next
// call looks at the entry again.
TEST_F(CatInfoTest, AFailureWhileListingIsNotKept) {
    Create("doc", FourCC("ttxt"), FourCC("TEXT"));
    WriteFile("doc", "hello");
    // The two failures differ in effect. A failing Fstatat fails the call with ioErr; a failing
    // Openat still gives the entry with noErr, but without its Finder information.
    struct Case {
        host::Call call;
        int err;
        OSErr first;  // what the first call gives
    } cases[] = {{host::Call::Fstatat, EIO, ioErr}, {host::Call::Openat, EMFILE, noErr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(host::CallName(c.call));
        // Makes the first call of each round read the entry, so that the armed failure is met.
        vesko::files::ForgetCatalogListings();
        host::FailCall(c.call, 1, c.err);
        Str255 name{};
        CInfoPBRec pb{};
        auto call = [&] {
            // Cleared for each call, so that a creator or length seen afterwards comes from this
            // call and not from the one before.
            pb = CInfoPBRec{};
            pb.ioNamePtr = name;
            pb.ioVRefNum = vRef;
            pb.ioFDirIndex = 1;
            pb.ioDirID = dirID;
            return PBGetCatInfoSync(&pb);
        };
        EXPECT_EQ(call(), c.first);
        if (c.first == noErr) {
            EXPECT_EQ(pb.ioFlFndrInfo.fdCreator, 0u);  // what could be shown
        }
        // Disarms the failure, so that the second call meets a working host.
        host::FailCall(c.call, 0, 0);
        ASSERT_EQ(call(), noErr);
        // The incomplete entry from the Openat round must not have been kept: the real creator
        // appears although the file did not change in between.
        EXPECT_EQ(pb.ioFlFndrInfo.fdCreator, FourCC("ttxt"));
        EXPECT_EQ(pb.ioFlLgLen, 5);
    }
}

// A pass over a folder that has not changed, and FSMakeFSSpec of what it
// listed, read nothing from the folder (where changes are notified).
TEST_F(CatInfoTest, AnUnchangedFolderIsListedWithoutLookingAtItAgain) {
    for (int i = 0; i < 20; ++i) WriteFile("f" + std::to_string(100 + i), "x");
    FSSpec made = Spec("doc");
    // One entry with Finder information among plain files, so that the second pass also covers
    // what comes from a sidecar.
    ASSERT_EQ(FSpCreate(&made, FourCC("ttxt"), FourCC("TEXT"), smSystemScript), noErr);
    ASSERT_EQ(List(dirID).size(), 21u);
    // Asked after the first pass, since it is the listing made there whose watching matters.
    if (!vesko::files::CatalogListingIsWatched(vRef, dirID))
        GTEST_SKIP() << "changes of this file system are not notified: every call looks again";
    // Counting starts after the first pass, so the figures below cover just the second pass and
    // the 21 calls of FSMakeFSSpec.
    host::ResetCalls();
    std::vector<std::string> names = List(dirID);
    ASSERT_EQ(names.size(), 21u);
    for (const auto& n : names) {
        FSSpec spec{};
        auto p = P(n);
        EXPECT_EQ(FSMakeFSSpec(vRef, dirID, p.data(), &spec), noErr);
    }
    EXPECT_EQ(host::CallCount(host::Call::Stat), 1);  // the start of the pass: the path still leads to it
    // These are the calls that would look up an entry, open it or resolve a path. One of them
    // above zero means the kept listing was not used.
    for (auto c : {host::Call::Lstat, host::Call::Fstatat, host::Call::Open, host::Call::Openat, host::Call::OpenDir,
                   host::Call::Realpath})
        EXPECT_EQ(host::CallCount(c), 0) << host::CallName(c);
}

TEST_F(CatInfoTest, AccentedAndMangledNamesListAndRoundTrip) {
    WriteFile("caf\xC3\xA9", "accent");                  // café: Mac Roman 0x8E
    WriteFile("\xE6\x97\xA5\xE6\x9C\xAC.txt", "kanji");  // no Mac Roman form
    std::string longName(80, 'x');
    WriteFile(longName, "long");
    std::vector<std::string> names = List(dirID);
    ASSERT_EQ(names.size(), 3u);
    // Listed names are Mac Roman: the two UTF-8 bytes C3 A9 have become 0x8E.
    EXPECT_NE(std::find(names.begin(), names.end(), std::string("caf\x8E")), names.end());
    // The mangled names are not spelled out. Each listed name is opened instead, and the content
    // read tells which file it led to.
    std::vector<std::string> contents;
    for (const auto& n : names) {
        EXPECT_LE(n.size(), 63u);
        FSSpec spec = Spec(n);
        SInt16 ref = 0;
        ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), noErr) << n;
        char buf[16] = {};
        // More than the longest content, "accent" with six bytes, so each file is read whole and
        // count comes back as its length.
        SInt32 count = sizeof buf;
        FSRead(ref, &count, buf);
        FSClose(ref);
        contents.emplace_back(buf, std::size_t(count));
        OSErr e;
        ByName(n, dirID, &e);
        EXPECT_EQ(e, noErr) << n;
    }
    // Sorted because the place of a mangled name in the listing is not what is tested here.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"accent", "kanji", "long"}));
}

TEST_F(CatInfoTest, InjectedCatalogFailureIsTheCallsResult) {
    WriteFile("a", "");
    // Fails the first catalog operation, so the same lookup must succeed the second time.
    vesko::files::FailNth(Op::Catalog, 1, ioErr);
    OSErr e;
    CInfoPBRec pb = ByName("a", dirID, &e);
    EXPECT_EQ(e, ioErr);
    EXPECT_EQ(pb.ioResult, ioErr);
    ByName("a", dirID, &e);
    EXPECT_EQ(e, noErr);
    // The failed call is counted as well as the successful one.
    EXPECT_EQ(vesko::files::CallCount(Op::Catalog), 2);
}

TEST_F(CatInfoTest, ResourceForkThroughTheSidecar) {
    Create("r", FourCC("ttxt"), FourCC("TEXT"));
    FSSpec spec = Spec("r");
    SInt16 writer = 0;
    ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &writer), noErr);
    SInt32 n = 4;
    ASSERT_EQ(FSWrite(writer, &n, "fork"), noErr);
    // fsCurPerm on a fork open for writing: opWrErr and that path's number.
    SInt16 again = 0;
    EXPECT_EQ(FSpOpenRF(&spec, fsCurPerm, &again), opWrErr);
    EXPECT_EQ(again, writer);
    ASSERT_EQ(FSClose(writer), noErr);

    SInt16 reader = 0;
    // The same permission that was refused above now opens the fork, since the writer has been
    // closed.
    ASSERT_EQ(FSpOpenRF(&spec, fsCurPerm, &reader), noErr);
    SInt32 eof = 0;
    EXPECT_EQ(GetEOF(reader, &eof), noErr);
    EXPECT_EQ(eof, 4);
    char buf[8] = {};
    SInt32 count = 8;
    // Eight bytes are asked for and four exist: the call gives eofErr, yet delivers the four and
    // sets count to 4.
    EXPECT_EQ(FSRead(reader, &count, buf), eofErr);
    EXPECT_EQ(std::string(buf, std::size_t(count)), "fork");
    EXPECT_EQ(FSClose(reader), noErr);
    EXPECT_EQ(ReadFile("r"), "");  // the data fork is untouched
}

TEST_F(CatInfoTest, FolderCreationGivesAUsableNumberAndEmptyFolderRemoval) {
    // Taken before the folder exists; Spec accepts fnfErr, and the same FSSpec then serves to
    // create and to remove the folder.
    FSSpec spec = Spec("made");
    SInt32 id = 0;
    ASSERT_EQ(FSpDirCreate(&spec, smSystemScript, &id), noErr);
    // The number from creation must equal the one found through an FSRef, and the listing below
    // shows that it can be used at once.
    EXPECT_EQ(id, DirIdOfPath(tmp / "made"));
    WriteFile("made/x", "");
    EXPECT_EQ(List(id), std::vector<std::string>{"x"});

    // A folder with something in it is refused with fBsyErr, and its contents must survive the
    // attempt.
    EXPECT_EQ(vesko::files::DeleteEmptyFolder(&spec), fBsyErr);
    EXPECT_TRUE(fs::exists(tmp / "made/x"));
    WriteFile("plain", "data");
    FSSpec plain = Spec("plain");
    // A file is refused with its own code rather than deleted.
    EXPECT_EQ(vesko::files::DeleteEmptyFolder(&plain), errFSNotAFolder);
    EXPECT_EQ(ReadFile("plain"), "data");
    fs::remove(tmp / "made/x");
    EXPECT_EQ(vesko::files::DeleteEmptyFolder(&spec), noErr);
    EXPECT_FALSE(fs::exists(tmp / "made"));
    FSSpec gone = Spec("made");
    EXPECT_EQ(vesko::files::DeleteEmptyFolder(&gone), fnfErr);
}

// ---- Volumes ----------------------------------------------------------------

// df's available bytes for the volume holding `path`.
long long DfAvailable(const fs::path& path) {
    // df prints a heading above the figure; tail keeps the last line, the number in bytes.
    std::string cmd = "df -B1 --output=avail '" + path.string() + "' | tail -n 1";
    // The pointer's deleter is pclose, so the command is waited for on every way out once it has
    // started.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    if (!p) return -1;
    long long v = -1;
    // -1 stands for a figure that could not be had; the caller asserts that the first reading is
    // at least 0.
    if (std::fscanf(p.get(), "%lld", &v) != 1) return -1;
    return v;
}

TEST_F(CatInfoTest, ExtendedVolumeInformationIsWhatDfReports) {
    // The volume is shared with other work, so its free space moves: the
    // figure must lie between df's readings just before and just after it
    // (equal to both when the volume holds still).
    bool within = false;
    // Stops at the first figure that fits. Up to 50 tries are allowed because another program may
    // both use and free space between the two readings.
    for (int attempt = 0; attempt < 50 && !within; ++attempt) {
        long long before = DfAvailable(tmp.path());
        XVolumeParam pb{};
        pb.ioVRefNum = vRef;
        ASSERT_EQ(PBXGetVolInfoSync(&pb), noErr);
        long long after = DfAvailable(tmp.path());
        ASSERT_GE(before, 0);
        long long ours = (long long)pb.ioVFreeBytes;
        // min and max because free space can move either way: with 100 before and 90 after, a
        // figure of 95 fits.
        within = ours >= std::min(before, after) && ours <= std::max(before, after);
        EXPECT_EQ(pb.ioVRefNum, vRef);
        EXPECT_GE(pb.ioVTotalBytes, pb.ioVFreeBytes);
    }
    EXPECT_TRUE(within) << "never between df's readings";
    XVolumeParam bad{};
    bad.ioVRefNum = vRef;
    // The other calls leave ioXVersion at 0; with 1 the block is refused although its volume
    // number is valid.
    bad.ioXVersion = 1;
    EXPECT_EQ(PBXGetVolInfoSync(&bad), paramErr);
}

TEST_F(CatInfoTest, ClassicVolumeInformationStaysWithinItsBounds) {
    HParamBlockRec pb{};
    Str255 name{};
    pb.volumeParam.ioVRefNum = vRef;
    pb.volumeParam.ioNamePtr = name;
    ASSERT_EQ(PBHGetVInfoSync(&pb), noErr);
    XVolumeParam x{};
    x.ioVRefNum = vRef;
    ASSERT_EQ(PBXGetVolInfoSync(&x), noErr);
    const auto& v = pb.volumeParam;
    // Widened before multiplying so that the product cannot wrap in 32 bits and pass the bound
    // below by accident.
    UInt64 classicFree = UInt64(v.ioVAlBlkSiz) * v.ioVFrBlk;
    EXPECT_GT(name[0], 0);
    EXPECT_LE(classicFree, 0x7FFFFFFFull);
    EXPECT_LE(UInt64(v.ioVAlBlkSiz) * v.ioVNmAlBlks, 0x7FFFFFFFull);
    // With blocks of 32768 bytes, 65535 of them come to 2,147,450,880 bytes, just under the bound
    // of 0x7FFFFFFF, which is 2,147,483,647.
    EXPECT_LE(v.ioVAlBlkSiz, 32768u);
    EXPECT_LE(v.ioVFrBlk, v.ioVNmAlBlks);
    // Pinned to 2 GB, or the whole free space when less (the volume is busy:
    // allow for other writers between the two calls).
    UInt64 expect = std::min<UInt64>(x.ioVFreeBytes, 0x7FFFFFFF);
    // One block of tolerance is for rounding to whole blocks, and 256 MB for what others write
    // between the two calls.
    EXPECT_NEAR(double(classicFree), double(expect), double(v.ioVAlBlkSiz) + 256.0 * 1024 * 1024);
    // By index: the volume that was met first answers to index 1.
    HParamBlockRec first{};
    first.volumeParam.ioVolIndex = 1;
    EXPECT_EQ(PBHGetVInfoSync(&first), noErr);
    EXPECT_EQ(first.volumeParam.ioVRefNum, -1);
    HParamBlockRec unknown{};
    // A number that no volume was given; nsvErr must be both returned and left in ioResult.
    unknown.volumeParam.ioVRefNum = -30000;
    EXPECT_EQ(PBHGetVInfoSync(&unknown), nsvErr);
    EXPECT_EQ(unknown.volumeParam.ioResult, nsvErr);
}

TEST_F(CatInfoTest, InjectedVolumeFailures) {
    for (bool extended : {false, true}) {
        // Armed again in each round, because both calls run the same kind of operation and the
        // first would use the failure up.
        vesko::files::FailNth(Op::Volume, 1, ioErr);
        HParamBlockRec pb{};
        pb.volumeParam.ioVRefNum = vRef;
        XVolumeParam x{};
        x.ioVRefNum = vRef;
        OSErr e = extended ? PBXGetVolInfoSync(&x) : PBHGetVInfoSync(&pb);
        EXPECT_EQ(e, ioErr);
        EXPECT_EQ(extended ? x.ioResult : pb.volumeParam.ioResult, ioErr);
        // The free space stays at the zero it was cleared to, so a failed call does not leave a
        // figure that could be taken for real. The cast gives both branches the same type.
        EXPECT_EQ(extended ? x.ioVFreeBytes : UInt64(pb.volumeParam.ioVFrBlk), 0u);
    }
}

TEST(GestaltFileSystem, AnswersBitFiveUntilTheAidClearsIt) {
    SInt32 r = 0;
    ASSERT_EQ(Gestalt(gestaltFSAttr, &r), noErr);
    // 0x20 is 1 << 5, the bit the test is about; the other bits of the answer are not checked.
    EXPECT_EQ(r & 0x20, 0x20);
    vesko::toolbox::SetGestaltHFSPlusCalls(false);
    ASSERT_EQ(Gestalt(gestaltFSAttr, &r), noErr);
    EXPECT_EQ(r & 0x20, 0);
    // The setting is not tied to this test, so it is put back for those that run after it.
    vesko::toolbox::SetGestaltHFSPlusCalls(true);
}

}  // namespace

// A path to an FSSpec without a file reference (FSPathMakeFSSpec) and with
// the Finder information (FSPathGetFInfo): the same FSSpec as the FSRef
// route, through links, for folders and after the remembered folder has
// been replaced; two looks for a file in the folder of the last call.
class PathSpecTest : public FilesFixture {};

TEST_F(PathSpecTest, GivesWhatTheReferenceRouteGives) {
    fs::create_directory(tmp / "a");
    fs::create_directory(tmp / "b");
    FSSpec typed = Spec("typed");
    ASSERT_EQ(FSpCreate(&typed, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
    WriteFile("a/plain", "x");
    WriteFile("b/target", "y");
    // Two kinds of link: a/link is a link to a file in another folder, and via is a link to a
    // folder on the way to a file.
    fs::create_symlink(tmp / "b" / "target", tmp / "a" / "link");
    fs::create_symlink(tmp / "b", tmp / "via");
    // Resolved first, so that the only links in the tested paths are the ones made here.
    const fs::path base = fs::canonical(tmp.path());
    auto path = [&](const std::string& rel) { return (base / rel).string(); };
    // Covers files, links in the last and in an earlier part, a folder, and paths with ".." and
    // ".".
    for (const std::string rel : {"typed", "a/plain", "a/link", "via/target", "a", "a/../b/target", "./a/plain"}) {
        SCOPED_TRACE(rel);
        // The expected FSSpec comes through an FSRef, the route that the shorter calls must match
        // byte for byte.
        FSSpec want = SpecOfPath(path(rel)), got{};
        ASSERT_EQ(FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path(rel).c_str()), &got), noErr);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        FInfo info{}, wantInfo{};
        FSSpec again{};
        OSErr e = FSPathGetFInfo(reinterpret_cast<const UInt8*>(path(rel).c_str()), &again, &info);
        // Errors must agree too: where FSpGetFInfo refuses an item, this call gives the same code
        // and still fills the FSSpec.
        EXPECT_EQ(e, FSpGetFInfo(&want, &wantInfo));
        EXPECT_EQ(std::memcmp(&again, &want, sizeof again), 0);
        if (e == noErr) {
            EXPECT_EQ(std::memcmp(&info, &wantInfo, sizeof info), 0);
        }
    }
    // A listed regular file's Finder information, read beside it without
    // a look at the folder or the file.
    WriteFile(".hidden", "h");
    // Regular files reached without links. ".hidden" was written on the host, so its Finder
    // information has to be worked out from the name.
    for (const std::string rel : {"typed", "a/plain", ".hidden"}) {
        SCOPED_TRACE(rel);
        FInfo listed{}, wantInfo{};
        FSSpec want = SpecOfPath(path(rel));
        ASSERT_EQ(FSpGetFInfo(&want, &wantInfo), noErr);
        // Reset after the expected values are fetched, so that only the listed call is counted.
        host::ResetCalls();
        ASSERT_EQ(FSPathGetListedFInfo(reinterpret_cast<const UInt8*>(path(rel).c_str()), &listed), noErr);
        EXPECT_EQ(std::memcmp(&listed, &wantInfo, sizeof listed), 0);
        for (auto c : {host::Call::Stat, host::Call::Lstat, host::Call::Realpath}) EXPECT_EQ(host::CallCount(c), 0);
    }
    FInfo none{};
    EXPECT_EQ(FSPathGetListedFInfo(nullptr, &none), paramErr);
    EXPECT_EQ(FSPathGetListedFInfo(reinterpret_cast<const UInt8*>(path("typed").c_str()), nullptr), paramErr);

    FSSpec spec{};
    FInfo info{};
    EXPECT_EQ(FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path("a/none").c_str()), &spec), fnfErr);
    // A missing folder on the way gives fnfErr too, and leaves no volume number in the FSSpec even
    // though the call before used the same one.
    EXPECT_EQ(FSPathGetFInfo(reinterpret_cast<const UInt8*>(path("none/x").c_str()), &spec, &info), fnfErr);
    EXPECT_EQ(spec.vRefNum.get(), 0);
    EXPECT_EQ(FSPathMakeFSSpec(nullptr, &spec), paramErr);

    // The folder text last met comes to name another folder.
    fs::create_directory_symlink(tmp / "a", tmp / "to");
    FSSpec before{}, after{};
    // Makes "to", which leads to a at this point, the folder text last met.
    ASSERT_EQ(FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path("to/plain").c_str()), &before), noErr);
    WriteFile("b/plain", "z");
    // Removes the link itself, not the folder it leads to. The same text then leads to b, so a
    // folder remembered by text alone would give the parent number of a.
    fs::remove(tmp / "to");
    fs::create_directory_symlink(tmp / "b", tmp / "to");
    ASSERT_EQ(FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path("to/plain").c_str()), &after), noErr);
    EXPECT_NE(after.parID.get(), before.parID.get());
    FSSpec reference = SpecOfPath(path("b/plain"));
    EXPECT_EQ(std::memcmp(&after, &reference, sizeof after), 0);

    // Makes a the folder of the last call, so that the two counted calls can reuse it.
    ASSERT_EQ(FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path("a/plain").c_str()), &after), noErr);
    host::ResetCalls();
    ASSERT_EQ(FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path("a/link2").c_str()), &after), fnfErr);
    ASSERT_EQ(FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path("a/plain").c_str()), &after), noErr);
    // Each call checks the remembered folder with one Stat and the file with one Lstat, also when
    // the file is missing. The fnfErr between them must not cause the folder to be forgotten,
    // which a Realpath would show.
    EXPECT_EQ(host::CallCount(host::Call::Stat), 2);  // the folder, for each call
    EXPECT_EQ(host::CallCount(host::Call::Lstat), 2);
    EXPECT_EQ(host::CallCount(host::Call::Realpath), 0);
}
