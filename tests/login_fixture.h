// A host root in a temporary folder, with a preferences folder, an
// application to register, and the peers (Python's plistlib, libplist's
// plistutil) that read what the login item methods leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/login/LoginItems.h"
#include "library/util/Paths.h"
#include "platform/cf/PreferencesTestAids.h"
#include "platform/files/FilesTestAids.h"
#include "platform/cf/Preferences.h"
#include "platform/files/Files.h"
#include "tests/desktop_fixtures.h"
#include "tests/support/TestSupport.h"

namespace vesko::test {

inline std::string Slurp(const std::filesystem::path& path) { return FileText(path); }

// Runs a shell command; its standard output, and its exit status.
inline std::string RunShell(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

class LoginFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ProgramsPresent({"python3"}, "python3"));
        ASSERT_TRUE(ProgramsPresent({"plistutil"}, "libplist-utils"));
        ::setenv("VESKO_HOST_ROOT", root.str().c_str(), 1);
        vesko::cf::ResetPreferences();
        vesko::files::Reset();
        std::filesystem::create_directories(root / "Library" / "Preferences");
        std::filesystem::create_directories(root / "Applications" / "Vesko.app");
        app = (root / "Applications" / "Vesko.app").string();
    }
    void TearDown() override {
        vesko::files::Reset();
        vesko::cf::ResetPreferences();
        ::unsetenv("VESKO_HOST_ROOT");
    }

    std::filesystem::path Prefs() const { return root / "Library" / "Preferences" / "loginwindow.plist"; }
    void WritePrefs(const std::string& bytes) const {
        std::ofstream(Prefs(), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string ReadPrefs() const { return Slurp(Prefs()); }

    FSSpec SpecOf(const std::string& path) const {
        FSSpec spec{};
        EXPECT_EQ(PathToFSSpec(path.c_str(), &spec), noErr) << path;
        return spec;
    }
    // A folder under the root holding an application of `name`.
    std::string MakeApp(const std::string& name) const {
        auto dir = root / "Applications" / name;
        std::filesystem::create_directories(dir);
        return dir.string();
    }

    // The login items' paths as Python's plistlib reads them, one per line;
    // "ERROR" when it refuses the file.
    std::string PathsByPlistlib() const {
        int status = 0;
        std::string out = RunShell("python3 -c " +
                                       ShellQuote("import plistlib,sys\n"
                                                  "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                                  "for i in d.get('AutoLaunchedApplicationDictionary',[]):\n"
                                                  "    if isinstance(i,dict) and 'Path' in i:\n"
                                                  "        sys.stdout.write(i['Path']+'\\n')\n") +
                                       " " + ShellQuote(Prefs().string()) + " 2>/dev/null",
                                   &status);
        return status == 0 ? out : "ERROR";
    }
    // The file as plistutil gives it in XML form; "ERROR" when it refuses it.
    std::string XmlByPlistutil() const {
        int status = 0;
        std::string out =
            RunShell("plistutil -i " + ShellQuote(Prefs().string()) + " -f xml -o - 2>/dev/null", &status);
        return status == 0 && !out.empty() ? out : "ERROR";
    }
    // Both peers read the file, and find `paths` (plistutil: as XML text).
    void ExpectPeersRead(const std::vector<std::string>& paths) const {
        std::string expected;
        for (const auto& p : paths) expected += p + "\n";
        EXPECT_EQ(PathsByPlistlib(), expected);
        std::string xml = XmlByPlistutil();
        ASSERT_NE(xml, "ERROR");
        for (const auto& p : paths) {
            std::string escaped;
            for (char c : p)
                escaped += c == '&'   ? std::string("&amp;")
                           : c == '<' ? std::string("&lt;")
                           : c == '>' ? std::string("&gt;")
                                      : std::string(1, c);
            EXPECT_NE(xml.find("<string>" + escaped + "</string>"), std::string::npos) << escaped << "\n" << xml;
        }
    }
    bool IsBinary() const { return ReadPrefs().rfind("bplist00", 0) == 0; }

    TempDir root;
    std::string app;
};

}  // namespace vesko::test
