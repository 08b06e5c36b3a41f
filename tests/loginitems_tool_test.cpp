// vesko-login-items, run as a user runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "tests/login_fixture.h"

namespace vesko::test {
namespace {

namespace fs = std::filesystem;

// An absolute path into the build tree, so the tests run the tool just built and not a copy found
// through PATH.
const std::string kTool = std::string(VESKO_BINARY_DIR) + "/bin/vesko-login-items";

// Each test gets its own home, which plays the host root: the tests make Applications and
// Library/Preferences beneath it as they need them. The tool runs as a separate process through
// the shell, so a test sees only its output, its exit status and the files it leaves.
class LoginItemsTool : public ::testing::Test {
protected:
    // Standard output of the tool (stderr into `err`), and its exit status.
    std::string Tool(const std::string& args, int* status, std::string* err = nullptr) {
        std::string errFile = (home / "stderr").string();
        // The variable is removed so that a value in the environment of whoever runs the tests
        // cannot supply a root. args goes in unquoted and may hold several words, so a caller
        // quotes each path in it, as Root() does.
        std::string out =
            RunShell("env -u VESKO_HOST_ROOT " + ShellQuote(kTool) + " " + args + " 2>" + ShellQuote(errFile), status);
        // The shell creates the file for the redirection even when the tool writes nothing, so an
        // empty err means a silent run.
        if (err) *err = Slurp(errFile);
        fs::remove(errFile);
        return out;
    }
    std::string Root() const { return "--root " + ShellQuote(home.str()); }
    TempDir home;
};

TEST_F(LoginItemsTool, ListsAndAdds) {
    int status = 0;
    // Nothing has written a preferences file yet: a missing list counts as an empty one, not as an
    // error.
    EXPECT_EQ(Tool(Root() + " list", &status), "");
    EXPECT_EQ(status, 0);
    // The space and the ampersand are there to be carried through intact: the first by the shell,
    // the second by a property list, whose XML form must escape it.
    fs::create_directories(home / "Applications" / "Vesko & Co.app");
    const std::string app = (home / "Applications" / "Vesko & Co.app").string();
    // A path on this machine under the root is stored as the Mac sees it.
    const std::string mac = "/Applications/Vesko & Co.app";
    EXPECT_EQ(Tool(Root() + " add " + ShellQuote(app), &status), mac + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Tool(Root() + " add " + ShellQuote(app), &status), mac + "\n");  // once only
    // The second add prints the path just as the first did, so only this listing would show a
    // duplicate, as a second line.
    EXPECT_EQ(Tool(Root() + " list", &status), mac + "\n");
    auto json = nlohmann::json::parse(Tool(Root() + " list --json", &status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(json["items"].size(), 1u);
    EXPECT_EQ(json["items"][0]["path"], mac);
    EXPECT_EQ(json["items"][0]["hide"], false);
    // The items are given as the Mac sees them, but the preferences file by its real path on this
    // machine.
    EXPECT_EQ(json["preferences"], (home / "Library" / "Preferences" / "loginwindow.plist").string());
    // The setting names the root as well.
    EXPECT_EQ(RunShell("VESKO_HOST_ROOT=" + ShellQuote(home.str()) + " " + ShellQuote(kTool) + " list", &status),
              mac + "\n");
}

// The application is looked for under the root, and stored as the Mac sees
// it: the example of the guide.
TEST_F(LoginItemsTool, ApplicationIsLookedForUnderTheRoot) {
    fs::create_directories(home / "Applications" / "Vesko.app");
    // stored is both what add prints and the single line that list prints afterwards. Empty marks
    // an application that must be refused.
    struct Case {
        std::string given, stored;
    };
    // "/Applications/./Vesko.app/" loses its "." but keeps the trailing slash, and a full path
    // under home loses the root in front. The missing application is tried in both spellings.
    const std::vector<Case> cases = {
        {"/Applications/Vesko.app", "/Applications/Vesko.app"},
        {"/Applications/./Vesko.app/", "/Applications/Vesko.app/"},
        {(home / "Applications" / "Vesko.app").string(), "/Applications/Vesko.app"},
        {"/Applications/Missing.app", ""},
        {(home / "Applications" / "Missing.app").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Starts each case with an empty list, so that the listing below holds this case's entry
        // alone. On the first round there is nothing to remove, which fs::remove does not treat as
        // an error.
        fs::remove(home / "Library" / "Preferences" / "loginwindow.plist");
        int status = 0;
        std::string err;
        const std::string out = Tool(Root() + " add " + ShellQuote(c.given), &status, &err);
        if (c.stored.empty()) {
            EXPECT_EQ(status, 1);
            // The message repeats the path as it was given but shows the root resolved, which
            // differs from home where the temporary folder is reached through a symbolic link.
            EXPECT_EQ(err, "vesko-login-items: " + c.given + ": no such application under the host root " +
                               fs::weakly_canonical(home.path()).string() + "\n");
            continue;
        }
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(out, c.stored + "\n");
        EXPECT_EQ(Tool(Root() + " list", &status), c.stored + "\n");
    }
}

// Lists that are read by nobody: too large, or declaring entities. Both
// subcommands say so, and the file is left as it was.
TEST_F(LoginItemsTool, UnreadableListsSayWhy) {
    const fs::path prefs = home / "Library" / "Preferences" / "loginwindow.plist";
    fs::create_directories(prefs.parent_path());
    // The application exists, so when add fails below the reason is the list and not a missing
    // application.
    fs::create_directories(home / "Applications" / "Vesko.app");
    struct Case {
        const char* name;
        std::string python;  // writes the list to sys.argv[1]
        // An @ stands for the size of the file in bytes, known only once Python has written it.
        std::string problem;
    };
    // An unfinished dictionary: a case adds the count and the closing brace. 17<<20 is 17825792,
    // just over the limit of 16777216 that the message names.
    const std::string big = "import plistlib,sys\nd={'AutoLaunchedApplicationDictionary':[],'Big':'x'*";
    const std::vector<Case> cases = {
        {"binary, 17 MB", big + "(17<<20)}\nopen(sys.argv[1],'wb').write(plistlib.dumps(d,fmt=plistlib.FMT_BINARY))",
         "is too large to read (@ bytes; at most 16777216)"},
        {"XML, 34 MB", big + "(34<<20)}\nopen(sys.argv[1],'wb').write(plistlib.dumps(d))",
         "is too large to read (@ bytes; at most 16777216)"},
        {"an entity declaration",
         "import sys\nopen(sys.argv[1],'w').write('<?xml version=\"1.0\"?>\\n<!DOCTYPE plist [<!ENTITY v "
         "\"Vesko\">]>\\n<plist version=\"1.0\"><dict><key>AutoLaunchedApplicationDictionary</key><array/>"
         "<key>A</key><string>&v;</string></dict></plist>\\n')",
         "holds an entity declaration, which is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        RunShell("python3 -c " + ShellQuote(c.python) + " " + ShellQuote(prefs.string()), &status);
        // Without the list in place the rest of the case would test nothing, so a failed script
        // ends the test.
        ASSERT_EQ(status, 0);
        const std::string before = Slurp(prefs);
        std::string problem = c.problem;
        if (auto at = problem.find('@'); at != std::string::npos)
            problem.replace(at, 1, std::to_string(fs::file_size(prefs)));
        for (const std::string command : {"list", "add /Applications/Vesko.app"}) {
            std::string err;
            Tool(Root() + " " + command, &status, &err);
            EXPECT_EQ(status, 1) << command;
            EXPECT_EQ(err, "vesko-login-items: " + prefs.string() + ": " + problem + "\n") << command;
        }
        // Not EXPECT_EQ, which would print both lists on a failure, up to 34 MB each.
        EXPECT_TRUE(Slurp(prefs) == before);
    }
}

// A write that fails names the system's reason, and leaves the list whole.
TEST_F(LoginItemsTool, FailedWritesNameTheirReason) {
    const fs::path folder = home / "Library" / "Preferences";
    const fs::path prefs = folder / "loginwindow.plist";
    fs::create_directories(home / "Applications" / "Vesko.app");
    struct Case {
        const char* name;
        std::string lock, unlock;  // shell commands; lock fails where it cannot be done
        bool asNobody;
        std::string reason;
    };
    const std::string f = ShellQuote(folder.string()), p = ShellQuote(prefs.string());
    // The bind mount puts the folder over itself, so that this folder alone can be made read-only.
    // Root is not held back by permission bits, so the last case runs the tool as nobody; only
    // root can switch user, hence the id check, and home is opened so that nobody can pass through
    // it.
    const std::vector<Case> cases = {
        {"a read-only file system", "mount --bind " + f + " " + f + " && mount -o remount,bind,ro " + f, "umount " + f,
         false, "read-only file system"},
        {"an immutable file", "chattr +i " + p, "chattr -i " + p, false, "operation not permitted"},
        {"a folder nobody may write",
         "[ \"$(id -u)\" = 0 ] && chmod 0755 " + ShellQuote(home.str()) + " && chmod 0555 " + f + " && chmod 0644 " + p,
         "chmod 0755 " + f, true, "permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the empty dictionary is on
        // disk before the lock is set.
        std::ofstream(prefs, std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>\n";
        int status = 0;
        RunShell("(" + c.lock + ") >/dev/null 2>&1", &status);
        if (status != 0) {
            // A lock can fail halfway, with the bind mount made but the remount refused, so it is
            // undone here too.
            RunShell("(" + c.unlock + ") >/dev/null 2>&1", &status);
            // A printed line rather than GTEST_SKIP, which would leave the test and drop the cases
            // that follow.
            std::cout << "[  SKIPPED ] " << c.name << ": cannot be made here\n";
            continue;
        }
        const std::string before = Slurp(prefs);
        const std::string errFile = (home / "stderr").string();
        // Not through Tool(), since runuser has to stand before the command. The calling shell
        // opens the error file, so nobody needs no right to write in home.
        RunShell((c.asNobody ? "runuser -u nobody -- " : "") + ShellQuote(kTool) + " " + Root() +
                     " add /Applications/Vesko.app 2>" + ShellQuote(errFile),
                 &status);
        const std::string err = Slurp(errFile);
        fs::remove(errFile);
        // Undone before the next round writes the list again, and before home is deleted: neither
        // works through a read-only mount or an immutable file.
        RunShell("(" + c.unlock + ") >/dev/null 2>&1", &status);
        EXPECT_EQ(err, "vesko-login-items: " + prefs.string() + ": cannot be written: " + c.reason + "\n");
        EXPECT_EQ(Slurp(prefs), before);
        // A failed write may leave no temporary file behind: only the list and its "._" companion
        // are allowed.
        for (auto& e : fs::directory_iterator(folder)) {
            const std::string n = e.path().filename().string();
            EXPECT_TRUE(n == "loginwindow.plist" || n == "._loginwindow.plist") << n;
        }
    }
}

TEST_F(LoginItemsTool, ErrorsAndUsage) {
    int status = 0;
    std::string err;
    Tool(Root() + " add " + ShellQuote((home / "missing.app").string()), &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "vesko-login-items: " + (home / "missing.app").string() +
                       ": no such application under the host root " + fs::weakly_canonical(home.path()).string() +
                       "\n");
    fs::create_directories(home / "Library" / "Preferences");
    std::ofstream(home / "Library" / "Preferences" / "loginwindow.plist") << "not a list";
    Tool(Root() + " list", &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "vesko-login-items: " + (home / "Library" / "Preferences" / "loginwindow.plist").string() +
                       ": is not a property list dictionary\n");
    // From here on usage errors give status 2, where a request that was understood but could not
    // be met gives 1. No root is needed to be told of a wrong subcommand.
    Tool("frobnicate", &status, &err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "vesko-login-items: unknown subcommand \"frobnicate\" (list or add; see --help)\n");
    Tool("", &status, &err);
    EXPECT_EQ(status, 2);
    Tool("add", &status, &err);
    EXPECT_EQ(status, 2);
    // Well-formed usage, so a root that does not exist gives 1 and not 2.
    Tool("--root /no/such/folder list", &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "vesko-login-items: /no/such/folder: no such folder\n");
    EXPECT_NE(Tool("--help", &status).find("Usage: vesko-login-items"), std::string::npos);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vesko::test
