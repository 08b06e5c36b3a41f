// The Process Manager over /proc, and Launch Services' item information.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/toolbox/LaunchServices.h"
#include "platform/toolbox/Processes.h"
#include "tests/files_fixture.h"

namespace fs = std::filesystem;
using namespace vesko::test;

// Real child processes are started from copies of /bin/sleep and then looked up through the
// Process Manager calls, while the last test asks Launch Services about small file trees. Child
// owns a running process for the length of a test, and ProcessesTest makes the executable copies
// and wraps the information call. Finder codes or an Info.plist are put in place before the child
// is started and queried, and the child has to be alive while it is looked up.
extern char** environ;

namespace {

// A child process running `exe` ("sleep 30"), killed and reaped at the end.
class Child {
public:
    // The argument strings are writable buffers because posix_spawn takes them as non-const
    // pointers. They need to live only until the call returns.
    explicit Child(const fs::path& exe) {
        std::string path = exe.string();
        char arg1[] = "30";
        char* argv[] = {path.data(), arg1, nullptr};
        // posix_spawn returns an error number and does not promise a usable pid on failure. Zero
        // then marks "no child", which the tests assert against and the destructor skips.
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    }
    // Also runs when a failed ASSERT leaves the test early, so no sleeping process stays behind.
    ~Child() {
        if (pid_ > 0) Stop();
    }
    // Needs a positive pid_, since kill treats 0 and -1 as groups of processes. The wait matters
    // as much as the kill: an unreaped child would keep its /proc entry. Setting pid_ to -1 keeps
    // the destructor from stopping it twice.
    void Stop() {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

class ProcessesTest : public FilesFixture {
protected:
    // A copy of the sleep program at `rel`, executable.
    fs::path CopySleep(const std::string& rel) {
        // The parent folders are made first, so `rel` may be a whole bundle path. copy_file throws
        // if the target exists, so each name can be used once per folder.
        fs::path to = tmp / rel;
        fs::create_directories(to.parent_path());
        fs::copy_file("/bin/sleep", to);
        fs::permissions(to, fs::perms(0755));
        return to;
    }
    // Fills in the record length and the caller's two output buffers, either of which may be null.
    // The result code goes out through `e`, leaving each test to decide whether a failure matters.
    static ProcessInfoRec InfoOf(const ProcessSerialNumber& psn, OSErr* e, unsigned char* name, FSSpec* spec) {
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        info.processName = name;
        info.processAppSpec = spec;
        *e = GetProcessInformation(&psn, &info);
        return info;
    }
};

TEST_F(ProcessesTest, TheCurrentProcessIsThisProgram) {
    ProcessSerialNumber psn{};
    ASSERT_EQ(GetCurrentProcess(&psn), noErr);
    // The low half of the serial number is the Unix pid.
    EXPECT_EQ(psn.lowLongOfPSN, UInt32(::getpid()));
    Str255 name{};
    FSSpec spec{};
    OSErr e;
    ProcessInfoRec info = InfoOf(psn, &e, name, &spec);
    ASSERT_EQ(e, noErr);
    // Str255 keeps its length in byte 0 and its text from byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]),
              fs::read_symlink("/proc/self/exe").filename().string());
    EXPECT_EQ(PathOf(spec), fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(info.processSignature, kUnknownProcessCode);
    EXPECT_EQ(info.processType, kUnknownProcessCode);
    EXPECT_EQ(info.processLauncher.lowLongOfPSN, UInt32(::getppid()));
    // The constant for the calling process names the same.
    ProcessInfoRec same = InfoOf({0, kCurrentProcess}, &e, nullptr, nullptr);
    ASSERT_EQ(e, noErr);
    // The record must carry the real pid, not echo the constant that was passed in.
    EXPECT_EQ(same.processNumber.lowLongOfPSN, psn.lowLongOfPSN);

    ProcessInfoRec bad{};
    // A length of 4 is too small for the record and has to be refused.
    bad.processInfoLength = 4;
    EXPECT_EQ(GetProcessInformation(&psn, &bad), paramErr);
    EXPECT_EQ(GetCurrentProcess(nullptr), paramErr);
}

TEST_F(ProcessesTest, TheWalkFindsACopiedExecutableByItsFinderCreator) {
    fs::path exe = CopySleep("vsleep");
    FSSpec spec = Spec("vsleep");
    FInfo finder{};
    finder.fdType = FourCC("APPL");
    finder.fdCreator = FourCC("VSKO");
    ASSERT_EQ(FSpSetFInfo(&spec, &finder), noErr);
    Child child(exe);
    ASSERT_GT(child.pid(), 0);

    // kNoProcess is the starting value of a walk; each call replaces it with the next process.
    ProcessSerialNumber psn{0, kNoProcess};
    bool found = false;
    long walked = 0;
    UInt32 previous = 0;
    OSErr e;
    while ((e = GetNextProcess(&psn)) == noErr) {
        ++walked;
        // Pids must rise strictly, which also rules out reporting a process twice.
        EXPECT_GT(psn.lowLongOfPSN, previous);
        previous = psn.lowLongOfPSN;
        Str255 name{};
        OSErr ie;
        ProcessInfoRec info = InfoOf(psn, &ie, name, nullptr);
        if (ie != noErr) continue;  // a process that ended meanwhile
        // Both the creator code and the pid must match, so another process cannot satisfy the
        // test.
        if (info.processSignature == FourCC("VSKO") && psn.lowLongOfPSN == UInt32(child.pid())) {
            found = true;
            EXPECT_EQ(info.processType, FourCC("APPL"));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "vsleep");
        }
    }
    // The end of the walk is reported as procNotFound and puts the serial number back to
    // kNoProcess, ready for another walk.
    EXPECT_EQ(e, procNotFound);
    EXPECT_EQ(psn.highLongOfPSN, 0u);
    EXPECT_EQ(psn.lowLongOfPSN, UInt32(kNoProcess));
    // At least this program and the child are running.
    EXPECT_GE(walked, 2);
    EXPECT_TRUE(found);

    // Taken before Stop, after which pid() gives -1.
    ProcessSerialNumber gone{1, UInt32(child.pid())};
    child.Stop();
    OSErr ge;
    InfoOf(gone, &ge, nullptr, nullptr);
    EXPECT_EQ(ge, procNotFound);
}

TEST_F(ProcessesTest, ABundledExecutableTakesItsBundlesCodes) {
    fs::path exe = CopySleep("Tool.app/Contents/MacOS/tool");
    // CopySleep has already made the Contents folder. The stream is a temporary, so the file is
    // flushed and closed at the end of this statement, before the child starts.
    std::ofstream(tmp / "Tool.app/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundlePackageType</key><string>APPL</string>"
           "<key>CFBundleSignature</key><string>TOOL</string></dict></plist>\n";
    Child child(exe);
    ASSERT_GT(child.pid(), 0);
    Str255 name{};
    FSSpec spec{};
    OSErr e;
    ProcessInfoRec info = InfoOf({1, UInt32(child.pid())}, &e, name, &spec);
    ASSERT_EQ(e, noErr);
    EXPECT_EQ(info.processSignature, FourCC("TOOL"));
    EXPECT_EQ(info.processType, FourCC("APPL"));
    // The name comes from the bundle folder without its extension, not from the executable "tool";
    // the file location below is the bundle too.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Tool");
    EXPECT_EQ(PathOf(spec), fs::canonical(tmp / "Tool.app").string());
}

TEST_F(ProcessesTest, LaunchServicesTellsPackagesAndApplications) {
    fs::create_directories(tmp / "App.app/Contents");
    std::ofstream(tmp / "App.app/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>";
    fs::create_directories(tmp / "Plug.bundle/Contents");
    std::ofstream(tmp / "Plug.bundle/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundlePackageType</key><string>BNDL</string></dict></plist>";
    fs::create_directories(tmp / "plain");
    WriteFile("notes.txt", "");
    // Bits in `set` must all be present and bits in `clear` all absent. A bit in neither is not
    // checked, such as the container bit of Plug.bundle.
    struct Case {
        const char* rel;
        LSItemInfoFlags set, clear;
        bool extension;
    } cases[] = {
        {"App.app", kLSItemInfoIsPackage | kLSItemInfoIsApplication | kLSItemInfoIsContainer, kLSItemInfoIsPlainFile,
         true},
        {"Plug.bundle", kLSItemInfoIsPackage, kLSItemInfoIsApplication, true},
        {"plain", kLSItemInfoIsContainer, kLSItemInfoIsPackage | kLSItemInfoIsApplication, false},
        {"notes.txt", kLSItemInfoIsPlainFile, kLSItemInfoIsPackage | kLSItemInfoIsApplication, true},
    };
    for (const auto& c : cases) {
        FSRef ref;
        std::string path = (tmp / c.rel).string();
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
        LSItemInfoRecord item{};
        ASSERT_EQ(LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &item), noErr) << c.rel;
        EXPECT_EQ(item.flags & c.set, c.set) << c.rel;
        EXPECT_EQ(item.flags & c.clear, 0u) << c.rel;
        EXPECT_EQ(item.extension != nullptr, c.extension) << c.rel;
        // The extension comes from a Copy call, so the caller releases it; CFRelease must not be
        // given null.
        if (item.extension != nullptr) CFRelease(item.extension);
    }
    EXPECT_EQ(LSCopyItemInfoForRef(nullptr, kLSRequestAllInfo, nullptr), paramErr);
}

}  // namespace
