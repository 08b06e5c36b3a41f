// The host-I/O seam under the File Manager: interrupted and partial reads and
// writes, failing closes, and the layer's own multi-step work (sidecar
// rewrites, the exchange without one-step support) with every host call
// failing at every point: each file is either as before or as after, never
// damaged, and nothing is left beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/Files.h"
#include "platform/files/HostIOTestAids.h"
#include "platform/files/MemoryFS.h"
#include "tests/files_fixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vesko::files;
using vesko::files::host::Call;
using vesko::test::FilesFixture;
using vesko::test::FInfoBytes;
using vesko::test::MakeSidecar;

namespace {

class HostIOTest : public FilesFixture {
public:
    // For the scenarios' steps.
    using FilesFixture::ReadFile;
    using FilesFixture::Spec;
    using FilesFixture::tmp;
    using FilesFixture::WriteFile;

protected:
    void TearDown() override {
        host::UseSyscalls(nullptr);
        FilesFixture::TearDown();
    }

public:
    // Every name in the temporary folder.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
        return names;
    }

    // The FSSpec of `name`, made under injected faults: the failure to make
    // it is the operation's result.
    OSErr MakeSpec(const char* name, FSSpec* spec) const {
        OSErr e = FSMakeFSSpec(vRef, dirID, P(name).data(), spec);
        return e == fnfErr ? OSErr(noErr) : e;
    }

    FInfo Info(const char (&type)[5], const char (&creator)[5]) const {
        FInfo info{};
        info.fdType = FourCC(type);
        info.fdCreator = FourCC(creator);
        return info;
    }
};

// ---- Interrupted and partial calls ----------------------------------------

TEST_F(HostIOTest, InterruptedAndPartialReadsAndWritesGoOn) {
    const std::string text = "the quick brown fox jumps over the lazy dog";
    struct Case {
        const char* what;
        std::function<void()> arm;
    } cases[] = {
        {"read interrupted", [] { host::FailCall(Call::Pread, 1, EINTR); }},
        {"read partial", [] { host::ShortenCall(Call::Pread, 1, 3); }},
        {"write interrupted", [] { host::FailCall(Call::Pwrite, 1, EINTR); }},
        {"write partial", [] { host::ShortenCall(Call::Pwrite, 1, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool rsrc : {false, true}) {
            SCOPED_TRACE(rsrc ? "resource fork" : "data fork");
            fs::remove(tmp / "f");
            fs::remove(tmp / "._f");
            FSSpec spec = Spec("f");
            ASSERT_EQ(FSpCreate(&spec, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
            SInt16 ref = 0;
            ASSERT_EQ(rsrc ? FSpOpenRF(&spec, fsRdWrPerm, &ref) : FSpOpenDF(&spec, fsRdWrPerm, &ref), noErr);
            host::ResetCalls();
            c.arm();
            SInt32 n = SInt32(text.size());
            ASSERT_EQ(FSWrite(ref, &n, text.data()), noErr);
            EXPECT_EQ(n, SInt32(text.size()));
            ASSERT_EQ(SetFPos(ref, fsFromStart, 0), noErr);
            c.arm();
            std::string back(text.size(), '\0');
            n = SInt32(back.size());
            ASSERT_EQ(FSRead(ref, &n, back.data()), noErr);
            EXPECT_EQ(n, SInt32(text.size()));
            EXPECT_EQ(back, text);
            EXPECT_EQ(FSClose(ref), noErr);
        }
    }
}

TEST_F(HostIOTest, AFailedReadOrWriteReportsTheBytesDone) {
    WriteFile("f", "0123456789");
    SInt16 ref = Open("f", fsRdWrPerm);
    host::ShortenCall(Call::Pread, 1, 4);
    host::FailCall(Call::Pread, 2, EIO);
    char buf[10];
    SInt32 n = 10;
    EXPECT_EQ(FSRead(ref, &n, buf), ioErr);
    EXPECT_EQ(n, 4);
    SInt32 mark = 0;
    ASSERT_EQ(GetFPos(ref, &mark), noErr);
    EXPECT_EQ(mark, 4);

    host::ShortenCall(Call::Pwrite, 1, 2);
    host::FailCall(Call::Pwrite, 2, ENOSPC);
    n = 6;
    EXPECT_EQ(FSWrite(ref, &n, "abcdef"), dskFulErr);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(GetFPos(ref, &mark), noErr);
    EXPECT_EQ(mark, 6);
    EXPECT_EQ(FSClose(ref), noErr);
    EXPECT_EQ(ReadFile("f"), "0123ab6789");
}

// A held window serves small reads from one host read; writes through any
// fork of the file in this process keep it right, and a change from outside
// is seen once the window is released.
TEST_F(HostIOTest, AHeldWindowReadsTheFileOnceAndStaysRight) {
    WriteFile("f", "0123456789");
    SInt16 reader = Open("f", fsRdPerm);
    SInt16 writer = Open("f", fsRdWrPerm);
    auto read = [&](SInt32 at, SInt32 n) {
        std::string out(std::size_t(n), '\0');
        EXPECT_EQ(SetFPos(reader, fsFromStart, at), noErr);
        EXPECT_EQ(FSRead(reader, &n, out.data()), noErr);
        out.resize(std::size_t(n));
        return out;
    };
    host::ResetCalls();
    ASSERT_EQ(FSHoldForkWindow(reader, true), noErr);
    EXPECT_EQ(read(0, 4), "0123");
    EXPECT_EQ(read(6, 4), "6789");
    EXPECT_EQ(read(2, 2), "23");
    EXPECT_EQ(host::CallCount(Call::Pread), 1);
    EXPECT_EQ(host::CallCount(Call::Fstat), 0);

    SInt32 n = 3;
    ASSERT_EQ(SetFPos(writer, fsFromStart, 8), noErr);
    ASSERT_EQ(FSWrite(writer, &n, "abc"), noErr);  // past the old end
    SInt32 eof = 0;
    ASSERT_EQ(GetEOF(reader, &eof), noErr);
    EXPECT_EQ(eof, 11);
    EXPECT_EQ(read(6, 5), "67abc");
    ASSERT_EQ(SetEOF(writer, 7), noErr);
    ASSERT_EQ(GetEOF(reader, &eof), noErr);
    EXPECT_EQ(eof, 7);
    EXPECT_EQ(read(4, 3), "456");

    WriteFile("f", "ABCDEFG");  // from outside, while held: not seen yet
    EXPECT_EQ(read(4, 2), "45");
    ASSERT_EQ(FSHoldForkWindow(reader, false), noErr);
    EXPECT_EQ(read(4, 2), "EF");
    EXPECT_EQ(FSHoldForkWindow(SInt16(32000), true), rfNumErr);
    EXPECT_EQ(FSClose(writer), noErr);
    EXPECT_EQ(FSClose(reader), noErr);
}

// An open made right after the resolution of its path takes the folder's
// and the file's looks from it; a change made by other means is still seen
// by an open after any other host call, or after a moment.
TEST_F(HostIOTest, AnOpenRightAfterItsResolutionLooksNoFurther) {
    WriteFile("f", "0123456789");
    const std::string path = (tmp / "f").string();
    auto resolve = [&] {
        FSSpec spec{};
        EXPECT_EQ(FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path.c_str()), &spec), noErr);
        return spec;
    };
    auto lengthAtOpen = [](const FSSpec& spec) {
        SInt16 ref = 0;
        EXPECT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), noErr);
        SInt32 eof = -1;
        EXPECT_EQ(GetEOF(ref, &eof), noErr);
        EXPECT_EQ(FSClose(ref), noErr);
        return eof;
    };
    resolve();  // the folder is remembered
    host::ResetCalls();
    FSSpec spec = resolve();
    EXPECT_EQ(lengthAtOpen(spec), 10);
    EXPECT_EQ(host::CallCount(Call::Stat), 1);   // the folder
    EXPECT_EQ(host::CallCount(Call::Lstat), 1);  // the file
    EXPECT_EQ(host::CallCount(Call::Open), 1);

    spec = resolve();
    WriteFile("f", "0123456789abcdef");
    FInfo info{};
    EXPECT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(lengthAtOpen(spec), 16);

    spec = resolve();
    WriteFile("f", "0");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(lengthAtOpen(spec), 1);
}

TEST_F(HostIOTest, AFailingCloseReportsItAndStillCloses) {
    WriteFile("f", "x");
    std::size_t before = OpenDescriptors();
    SInt16 ref = Open("f", fsRdWrPerm);
    host::FailCall(Call::Close, 1, EIO);
    EXPECT_EQ(FSClose(ref), ioErr);
    EXPECT_EQ(FSClose(ref), rfNumErr);
    EXPECT_EQ(OpenDescriptors(), before);

    // A sidecar written beside and renamed: a failed close of the new one
    // leaves the old Finder information in place.
    FSSpec spec = Spec("f");
    FInfo old = Info("OLD ", "OLDC"), fresh = Info("NEW ", "NEWC");
    std::string sidecar;
    bool reported = false;
    vesko::test::ForEachHostCallFailure(
        Call::Close, EIO,
        [&] {
            ASSERT_EQ(FSpSetFInfo(&spec, &old), noErr);
            sidecar = ReadFile("._f");
        },
        [&](long n) {
            OSErr e = FSpSetFInfo(&spec, &fresh);
            FInfo now{};
            ASSERT_EQ(FSpGetFInfo(&spec, &now), noErr);
            EXPECT_EQ(now.fdType, e == noErr ? fresh.fdType : old.fdType) << "close " << n << " failing";
            if (e != noErr) {
                EXPECT_EQ(ReadFile("._f"), sidecar);
            }
            reported = reported || e == ioErr;
        });
    EXPECT_TRUE(reported) << "the close of the new sidecar is checked";
    EXPECT_EQ(Names(), (std::set<std::string>{"f", "._f"}));
    EXPECT_EQ(OpenDescriptors(), before);
}

// ---- Every step of the layer's own work failing ---------------------------

// The host calls that the multi-step operations make.
constexpr Call kSteps[] = {Call::Open,   Call::Close,    Call::Pread,  Call::Pwrite,  Call::Ftruncate,
                           Call::Fstat,  Call::Fchmod,   Call::Stat,   Call::Lstat,   Call::Access,
                           Call::Rename, Call::Exchange, Call::Unlink, Call::Realpath};

struct Scenario {
    const char* what;
    std::function<void(HostIOTest&)> prepare;  // the files before
    std::function<OSErr(HostIOTest&)> run;     // the operation
    // A failure leaves the files as before. Otherwise as before or as after:
    // for an operation whose change keeps what the files hold (a sidecar put
    // in order) and that may fail after it (closing).
    bool strict = true;
};

// Runs `s` with every host call failing at every point (and every write cut
// short before failing), and checks that the files it touches are then
// exactly as before or exactly as after a run without faults, that the
// result says which, and that nothing else is left in the folder.
void CheckEveryFailurePoint(HostIOTest& t, const Scenario& s, const std::vector<std::string>& files,
                            const std::function<std::set<std::string>()>& names,
                            const std::function<std::string(const std::string&)>& read) {
    SCOPED_TRACE(s.what);
    auto snapshot = [&] {
        std::vector<std::string> v;
        for (const auto& f : files) v.push_back(read(f));
        return v;
    };
    auto clean = [&] {
        for (const auto& n : names()) fs::remove_all(t.tmp / n);
        s.prepare(t);
    };
    clean();
    const auto before = snapshot();
    const auto namesBefore = names();
    ASSERT_EQ(s.run(t), noErr);
    const auto after = snapshot();
    const auto namesAfter = names();
    ASSERT_NE(before, after);

    auto check = [&](OSErr e, const std::string& point) {
        const auto now = snapshot();
        if (e == noErr) {
            EXPECT_EQ(now, after) << point;
            EXPECT_EQ(names(), namesAfter) << point;
        } else if (s.strict || now != after) {
            EXPECT_EQ(now, before) << point << " gave " << e;
            EXPECT_EQ(names(), namesBefore) << point << " gave " << e;
        } else {
            EXPECT_EQ(names(), namesAfter) << point << " gave " << e;
        }
    };
    for (Call call : kSteps) {
        vesko::test::ForEachHostCallFailure(call, EIO, clean, [&](long n) {
            check(s.run(t), std::string(host::CallName(call)) + " " + std::to_string(n) + " failing");
        });
    }
    // A write cut short, then failing.
    for (long n = 1;; ++n) {
        clean();
        host::ResetCalls();
        host::ShortenCall(Call::Pwrite, n, 1);
        host::FailCall(Call::Pwrite, n + 1, ENOSPC);
        OSErr e = s.run(t);
        long used = host::CallCount(Call::Pwrite);
        host::ResetCalls();
        check(e, "pwrite " + std::to_string(n) + " cut short");
        if (used < n + 1) break;
    }
}

TEST_F(HostIOTest, SidecarRewritesAreWholeOrNotAtAll) {
    auto readFile = [this](const std::string& name) {
        return fs::exists(tmp / name) || fs::is_symlink(tmp / name) ? "[" + ReadFile(name) + "]" : "(none)";
    };
    auto names = [this] { return Names(); };
    const std::string hostOrder =
        MakeSidecar({{2, "fork"}, {3, "real name"}, {9, FInfoBytes("Job ", "VSKO", 0)}}, std::string(16, 'f'), 4);
    Scenario scenarios[] = {
        {"setting Finder information in a sidecar of our order",
         [](HostIOTest& t) {
             FSSpec spec = t.Spec("d");
             ASSERT_EQ(FSpCreate(&spec, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
             SInt16 ref = 0;
             ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &ref), noErr);
             SInt32 n = 5;
             ASSERT_EQ(FSWrite(ref, &n, "fork!"), noErr);
             ASSERT_EQ(FSClose(ref), noErr);
         },
         [](HostIOTest& t) {
             FSSpec spec;
             FInfo info = t.Info("TEXT", "ttxt");
             OSErr e = t.MakeSpec("d", &spec);
             return e != noErr ? e : FSpSetFInfo(&spec, &info);
         }},
        {"setting Finder information in a sidecar of another order",
         [&](HostIOTest& t) {
             t.WriteFile("d", "data");
             t.WriteFile("._d", hostOrder);
         },
         [](HostIOTest& t) {
             FSSpec spec;
             FInfo info = t.Info("TEXT", "ttxt");
             OSErr e = t.MakeSpec("d", &spec);
             return e != noErr ? e : FSpSetFInfo(&spec, &info);
         }},
        {"setting Finder information of a file without sidecar", [](HostIOTest& t) { t.WriteFile("d", "data"); },
         [](HostIOTest& t) {
             FSSpec spec;
             FInfo info = t.Info("TEXT", "ttxt");
             OSErr e = t.MakeSpec("d", &spec);
             return e != noErr ? e : FSpSetFInfo(&spec, &info);
         }},
        {"opening the resource fork of a sidecar of another order",
         [&](HostIOTest& t) {
             t.WriteFile("d", "data");
             t.WriteFile("._d", hostOrder);
         },
         [](HostIOTest& t) {
             FSSpec spec;
             SInt16 ref = 0;
             OSErr e = t.MakeSpec("d", &spec);
             if (e == noErr) e = FSpOpenRF(&spec, fsRdWrPerm, &ref);
             if (e == noErr) e = FSClose(ref);
             return e;
         },
         false},
        {"creating a file over a stale sidecar", [](HostIOTest& t) { t.WriteFile("._d", "stale"); },
         [](HostIOTest& t) {
             FSSpec spec;
             OSErr e = t.MakeSpec("d", &spec);
             return e != noErr ? e : FSpCreate(&spec, FourCC("VSKO"), FourCC("Job "), smSystemScript);
         }},
    };
    for (const auto& s : scenarios) CheckEveryFailurePoint(*this, s, {"d", "._d"}, names, readFile);
}

// Where the host cannot exchange two names in one step, the exchange goes
// through a spare name; every failure on the way is undone.
TEST_F(HostIOTest, TheExchangeWithoutOneStepSupportIsUndoneOnFailure) {
    host::Syscalls table = host::PosixSyscalls();
    table.exchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    host::UseSyscalls(&table);
    auto readFile = [this](const std::string& name) {
        return fs::exists(tmp / name) ? "[" + ReadFile(name) + "]" : "(none)";
    };
    auto names = [this] { return Names(); };
    auto make = [](HostIOTest& t, const char* name, const char* data, const char(&type)[5], bool sidecar) {
        t.WriteFile(name, data);
        if (sidecar) t.WriteFile(std::string("._") + name, MakeSidecar({{9, FInfoBytes(type, "VSKO", 0)}, {2, ""}}));
    };
    auto exchange = [](HostIOTest& t) {
        FSSpec a, b;
        OSErr e = t.MakeSpec("a", &a);
        if (e == noErr) e = t.MakeSpec("b", &b);
        return e != noErr ? e : FSpExchangeFiles(&a, &b);
    };
    Scenario scenarios[] = {
        {"both with sidecars",
         [&](HostIOTest& t) {
             make(t, "a", "first", "AAAA", true);
             make(t, "b", "second", "BBBB", true);
         },
         exchange},
        {"one sidecar",
         [&](HostIOTest& t) {
             make(t, "a", "first", "AAAA", true);
             make(t, "b", "second", "BBBB", false);
         },
         exchange},
    };
    for (const auto& s : scenarios) CheckEveryFailurePoint(*this, s, {"a", "b", "._a", "._b"}, names, readFile);
    EXPECT_EQ(ReadFile("a"), "second");
    EXPECT_EQ(ReadFile("b"), "first");
}

// ---- Links planted as sidecars --------------------------------------------

// A symbolic link planted as "._NAME" is replaced by the sidecar written,
// never written through: the file it points at stays as it was.
TEST_F(HostIOTest, ASidecarLinkIsNeverWrittenThrough) {
    struct Case {
        const char* what;
        bool fileExists;
        std::function<OSErr(HostIOTest&)> run;
    } cases[] = {
        {"creating the file", false,
         [](HostIOTest& t) {
             FSSpec spec = t.Spec("report.job");
             return FSpCreate(&spec, FourCC("VSKO"), FourCC("Job "), smSystemScript);
         }},
        {"setting its Finder information", true,
         [](HostIOTest& t) {
             FSSpec spec = t.Spec("report.job");
             FInfo info = t.Info("Job ", "VSKO");
             return FSpSetFInfo(&spec, &info);
         }},
        {"writing its resource fork", true,
         [](HostIOTest& t) {
             FSSpec spec = t.Spec("report.job");
             SInt16 ref = 0;
             OSErr e = FSpOpenRF(&spec, fsRdWrPerm, &ref);
             if (e != noErr) return e;
             SInt32 n = 4;
             e = FSWrite(ref, &n, "fork");
             OSErr c = FSClose(ref);
             return e != noErr ? e : c;
         }},
    };
    const std::string victimBytes = MakeSidecar({{9, FInfoBytes("VICT", "IMXX", 0)}, {2, "precious"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(tmp / "report.job");
        fs::remove(tmp / "._report.job");
        WriteFile("victim", victimBytes);
        fs::permissions(tmp / "victim", fs::perms(0644));
        if (c.fileExists) WriteFile("report.job", "data");
        fs::create_symlink(tmp / "victim", tmp / "._report.job");
        EXPECT_EQ(c.run(*this), noErr);
        EXPECT_EQ(ReadFile("victim"), victimBytes);
        EXPECT_EQ(fs::status(tmp / "victim").permissions(), fs::perms(0644));
        EXPECT_FALSE(fs::is_symlink(tmp / "._report.job"));
        EXPECT_TRUE(fs::is_regular_file(tmp / "._report.job"));
        EXPECT_EQ(Names(), (std::set<std::string>{"report.job", "._report.job", "victim"}));
    }
}

TEST_F(HostIOTest, ARewrittenSidecarKeepsItsPermissions) {
    WriteFile("d", "data");
    WriteFile("._d", MakeSidecar({{2, "fork"}, {9, FInfoBytes("Job ", "VSKO", 0)}}));
    fs::permissions(tmp / "._d", fs::perms(0600));
    FSSpec spec = Spec("d");
    FInfo info = Info("TEXT", "ttxt");
    ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
    EXPECT_EQ(fs::status(tmp / "._d").permissions(), fs::perms(0600));
    FInfo back{};
    ASSERT_EQ(FSpGetFInfo(&spec, &back), noErr);
    EXPECT_EQ(back.fdType, FourCC("TEXT"));
}

// ---- The seam itself -------------------------------------------------------

// A replaced table sees every host call of the File Manager: with every call
// refused, nothing reaches the host.
TEST_F(HostIOTest, EveryFileCallGoesThroughTheTable) {
    WriteFile("f", "x");
    FSSpec spec = Spec("f");
    host::Syscalls table = host::PosixSyscalls();
    static long seen = 0;
    seen = 0;
    table.open = [](const char*, int, mode_t) -> int {
        ++seen;
        errno = EACCES;
        return -1;
    };
    table.stat = [](const char* p, struct stat* st) -> int {
        ++seen;
        return ::stat(p, st);
    };
    host::UseSyscalls(&table);
    SInt16 ref = 0;
    EXPECT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), permErr);
    EXPECT_GT(seen, 1);
    EXPECT_EQ(host::CallCount(Call::Open), 1);
    host::UseSyscalls(nullptr);
    EXPECT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), noErr);
    EXPECT_EQ(FSClose(ref), noErr);
}

// ---- The in-memory file system ----------------------------------------------

// The File Manager over the in-memory table: documents are made, written,
// read, exchanged and deleted as on the host, and nothing reaches the disk.
TEST(InMemoryFileSystem, StandsInForTheHostUnderTheFileManager) {
    namespace memfs = vesko::files::memfs;
    const std::string folder = "/vesko-in-memory/jobs";
    ASSERT_FALSE(fs::exists("/vesko-in-memory"));
    memfs::Clear();
    host::UseSyscalls(&memfs::Table());
    ASSERT_TRUE(memfs::MakeFolders(folder));
    ASSERT_TRUE(memfs::WriteFile(folder + "/given", "given bytes", 11));

    auto specOf = [&](const char* name) {
        FSRef ref;
        FSCatalogInfo info{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr), noErr);
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
        unsigned char pname[64] = {};
        pname[0] = static_cast<unsigned char>(std::strlen(name));
        std::memcpy(pname + 1, name, pname[0]);
        FSSpec spec{};
        OSErr e = FSMakeFSSpec(info.volume, SInt32(info.nodeID), pname, &spec);
        EXPECT_TRUE(e == noErr || e == fnfErr) << name << ": " << e;
        return spec;
    };
    FSSpec given = specOf("given"), made = specOf("made");
    SInt16 ref = 0;
    ASSERT_EQ(FSpOpenDF(&given, fsRdPerm, &ref), noErr);
    char buf[32] = {};
    SInt32 n = sizeof buf;
    EXPECT_EQ(FSRead(ref, &n, buf), eofErr);
    EXPECT_EQ(std::string(buf, std::size_t(n)), "given bytes");
    EXPECT_EQ(FSClose(ref), noErr);

    ASSERT_EQ(FSpCreate(&made, FourCC("VSKO"), FourCC("Job "), smSystemScript), noErr);
    EXPECT_EQ(FSpCreate(&made, FourCC("VSKO"), FourCC("Job "), smSystemScript), dupFNErr);
    ASSERT_EQ(FSpOpenDF(&made, fsRdWrPerm, &ref), noErr);
    n = 4;
    EXPECT_EQ(FSWrite(ref, &n, "data"), noErr);
    EXPECT_EQ(FSClose(ref), noErr);
    ASSERT_EQ(FSpOpenRF(&made, fsRdWrPerm, &ref), noErr);
    n = 4;
    EXPECT_EQ(FSWrite(ref, &n, "fork"), noErr);
    EXPECT_EQ(FSClose(ref), noErr);
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&made, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("Job "));
    EXPECT_EQ(info.fdCreator, FourCC("VSKO"));

    ASSERT_EQ(FSpExchangeFiles(&given, &made), noErr);
    std::string bytes;
    ASSERT_TRUE(memfs::ReadFile(folder + "/given", &bytes));
    EXPECT_EQ(bytes, "data");
    ASSERT_TRUE(memfs::ReadFile(folder + "/made", &bytes));
    EXPECT_EQ(bytes, "given bytes");
    ASSERT_EQ(FSpGetFInfo(&given, &info), noErr);
    EXPECT_EQ(info.fdType, FourCC("Job "));

    EXPECT_EQ(FSpDelete(&given), noErr);
    EXPECT_FALSE(memfs::ReadFile(folder + "/given", &bytes));
    EXPECT_FALSE(memfs::ReadFile(folder + "/._given", &bytes));
    host::UseSyscalls(nullptr);
    memfs::Clear();
    EXPECT_FALSE(fs::exists("/vesko-in-memory"));
}

}  // namespace
