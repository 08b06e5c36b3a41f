// The library as other programs meet it: installed with cmake --install into
// a scratch prefix, its headers compiled one by one, and a small program
// (tests/package/) built against it with pkg-config, as C++ and as C, and
// with a CMake project that finds the package, then run: it makes a job,
// flattens it, saves it as a document, reads it back and prints it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop_fixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::FileText;
using vesko::test::RunIn;
using vesko::test::ShellQuote;
using vesko::test::ShellRun;

const fs::path kBuild = VESKO_BINARY_DIR;
const fs::path kConsumer = VESKO_SOURCE_DIR "/tests/package";
// The consumers are built as the library was (a sanitizer build's library
// needs its runtime in the program).
const std::string kFlags = VESKO_CONSUMER_FLAGS;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// The C names of a linker version script (libvesko.map: what the library
// exports; libvesko-testhooks.map: what only the test build's copy adds).
std::set<std::string> MapCNames(const char* map) {
    std::set<std::string> names;
    std::istringstream in(FileText(fs::path(VESKO_SOURCE_DIR) / map));
    std::string line;
    bool inC = false;
    static const std::regex name(R"(^\s*([A-Za-z_]\w*);\s*$)");
    while (std::getline(in, line)) {
        if (line.find("extern \"C\" {") != std::string::npos)
            inC = true;
        else if (line.find("};") != std::string::npos)
            inC = false;
        std::smatch m;
        if (inC && std::regex_match(line, m, name)) names.insert(m[1]);
    }
    return names;
}
std::set<std::string> ExportedCNames() { return MapCNames("libvesko.map"); }
std::set<std::string> TestHookNames() { return MapCNames("libvesko-testhooks.map"); }

class PackageTest : public ::testing::Test {
protected:
    vesko::test::TempDir dir;
    fs::path prefix = dir / "prefix";
    fs::path work = dir / "work";

    void SetUp() override {
        fs::create_directories(work);
        const ShellRun install =
            RunIn(dir.path(), ShellQuote(VESKO_CMAKE_COMMAND) + " --install " + Q(kBuild) + " --prefix " + Q(prefix));
        ASSERT_EQ(install.status, 0) << install.out << install.err;
    }

    std::vector<std::pair<std::string, std::string>> PkgConfig() const {
        return {{"PKG_CONFIG_PATH", (prefix / "lib" / "pkgconfig").string()}};
    }

    // Runs a built consumer in a folder of its own and checks what it
    // printed and the document it left, which vesko-job reads as a job.
    void RunConsumer(const fs::path& program, const std::string& name) {
        SCOPED_TRACE(program.string());
        const fs::path folder = work / ("run-" + program.filename().string());
        fs::create_directories(folder);
        const ShellRun run = RunIn(folder, Q(program) + " " + ShellQuote(name));
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("name: " + name + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("flattened: 1\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("port: 5150\n"), std::string::npos) << run.out;
        ASSERT_TRUE(fs::exists(folder / name));
        const ShellRun text = RunIn(folder, Q(kBuild / "bin" / "vesko-job") + " text " + ShellQuote(name));
        ASSERT_EQ(text.status, 0) << text.err;
        std::string words = text.out;
        while (!words.empty() && words.back() == '\n') words.pop_back();
        EXPECT_FALSE(words.empty());
        EXPECT_NE(run.out.find("text: " + words + "\n"), std::string::npos) << run.out << "\nvesko-job: " << text.out;
    }
};

// The shared library with its SONAME, exporting the interface and no test
// hook; the public headers, and no test aid or private header among them;
// every exported procedure declared in an installed header.
TEST_F(PackageTest, InstallsTheLibraryItsHeadersAndItsPackageFiles) {
    const fs::path lib = prefix / "lib";
    EXPECT_TRUE(fs::is_regular_file(lib / "libvesko.so." VESKO_VERSION));
    EXPECT_EQ(fs::read_symlink(lib / "libvesko.so.0"), "libvesko.so." VESKO_VERSION);
    EXPECT_EQ(fs::read_symlink(lib / "libvesko.so"), "libvesko.so.0");
    EXPECT_TRUE(fs::is_regular_file(lib / "libvesko.a"));
    const ShellRun soname = RunIn(dir.path(), "objdump -p " + Q(lib / "libvesko.so") + " | grep SONAME");
    EXPECT_NE(soname.out.find("libvesko.so.0\n"), std::string::npos) << soname.out;

    const ShellRun symbols = RunIn(dir.path(), "nm -D --defined-only " + Q(lib / "libvesko.so"));
    ASSERT_EQ(symbols.status, 0) << symbols.err;
    EXPECT_NE(symbols.out.find(" NewJobHandle\n"), std::string::npos);
    ASSERT_FALSE(TestHookNames().empty());
    for (const auto& hook : TestHookNames())
        EXPECT_EQ(symbols.out.find(" " + hook + "\n"), std::string::npos) << "the installed library exports " << hook;

    for (const char* file : {"pkgconfig/vesko.pc", "cmake/Vesko/VeskoConfig.cmake",
                             "cmake/Vesko/VeskoConfigVersion.cmake", "cmake/Vesko/VeskoTargets.cmake"})
        EXPECT_TRUE(fs::is_regular_file(lib / file)) << file;

    const fs::path include = prefix / "include" / "vesko";
    ASSERT_TRUE(fs::is_regular_file(include / "library" / "VeskoDataStructures.h"));
    std::string everything;
    for (const auto& e : fs::recursive_directory_iterator(prefix / "include")) {
        if (!e.is_regular_file()) continue;
        const std::string leaf = e.path().filename().string();
        EXPECT_EQ(e.path().extension(), ".h") << e.path();
        EXPECT_FALSE(leaf.ends_with("TestAids.h") || leaf.ends_with("Internal.h") || leaf == "HostIO.h" ||
                     leaf == "MemoryFS.h")
            << "installed: " << e.path();
        const std::string text = FileText(e.path());
        EXPECT_FALSE(std::regex_search(text, std::regex("#\\s*include\\s*[<\"][^>\"]*TestAids")))
            << e.path() << " includes a test aid";
        for (const auto& hook : TestHookNames())
            EXPECT_EQ(text.find(hook), std::string::npos) << e.path() << " declares the test hook " << hook;
        EXPECT_EQ(text.find("#include \""), std::string::npos) << e.path() << " includes by the source tree's path";
        everything += text;
    }
    for (const auto& name : ExportedCNames())
        EXPECT_TRUE(std::regex_search(everything, std::regex("\\b" + name + "\\b")))
            << name << " is exported but no installed header declares it";
}

// Every installed header compiles on its own as C++20 (the first thing a
// program includes may be any of them); the C view compiles as C too, and,
// as C++ beside the C++ headers, agrees with their declarations.
TEST_F(PackageTest, EveryHeaderCompilesOnItsOwn) {
    const fs::path include = prefix / "include";
    std::vector<std::string> headers;
    for (const auto& e : fs::recursive_directory_iterator(include / "vesko"))
        if (e.is_regular_file()) headers.push_back(fs::relative(e.path(), include).string());
    ASSERT_GE(headers.size(), 10u);
    std::string list;
    for (const auto& h : headers) list += h + "\n";
    { std::ofstream(work / "headers") << list; }
    const std::string cxx = ShellQuote(VESKO_CXX_COMPILER) + " -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I" +
                            Q(include) + " -x c++ -";
    const ShellRun each =
        RunIn(work, "xargs -P 6 -I@ sh -c " + ShellQuote("printf '#include <%s>\\n' @ | " + cxx + " || echo FAILED @") +
                        " <headers");
    EXPECT_EQ(each.status, 0) << each.err;
    EXPECT_EQ(each.out.find("FAILED"), std::string::npos) << each.out << each.err;

    const ShellRun c =
        RunIn(work, "printf '#include <vesko/library/VeskoC.h>\\n' | " + ShellQuote(VESKO_C_COMPILER) +
                        " -std=c11 -Wall -Wextra -pedantic -Werror " + "-fsyntax-only -I" + Q(include) + " -x c -");
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    // The C view after the C++ headers it restates: any declaration that
    // does not agree with theirs stops the compiler.
    const ShellRun both = RunIn(work,
                                "printf '#include <vesko/library/VeskoDataStructures.h>\\n"
                                "#include <vesko/library/VeskoLaunchEngine.h>\\n"
                                "#include <vesko/library/VeskoC.h>\\n' | " +
                                    cxx);
    EXPECT_EQ(both.status, 0) << both.out << both.err;
}

// pkg-config gives what a program needs, C++ and C alike.
TEST_F(PackageTest, ProgramsBuiltWithPkgConfigRun) {
    const ShellRun version = RunIn(work, "pkg-config --modversion vesko", PkgConfig());
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, VESKO_VERSION "\n");
    const ShellRun flags = RunIn(work, "pkg-config --cflags --libs vesko", PkgConfig());
    ASSERT_EQ(flags.status, 0) << flags.err;
    EXPECT_NE(flags.out.find("-lvesko"), std::string::npos) << flags.out;

    const std::string rpath = " -Wl,-rpath," + Q(prefix / "lib");
    const ShellRun cxx =
        RunIn(work,
              ShellQuote(VESKO_CXX_COMPILER) + " -std=c++20 -Wall -Wextra -Werror " + kFlags + " -o consumer " +
                  Q(kConsumer / "consumer.cpp") + " $(pkg-config --cflags --libs vesko)" + rpath,
              PkgConfig());
    ASSERT_EQ(cxx.status, 0) << cxx.out << cxx.err;
    RunConsumer(work / "consumer", "Flythrough");

    const ShellRun c =
        RunIn(work,
              ShellQuote(VESKO_C_COMPILER) + " -std=c11 -Wall -Wextra -pedantic -Werror " + kFlags + " -o consumer-c " +
                  Q(kConsumer / "consumer.c") + " $(pkg-config --cflags --libs vesko)" + rpath,
              PkgConfig());
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    RunConsumer(work / "consumer-c", "Render Farm");
}

// find_package(Vesko) gives Vesko::vesko, from the installed package and
// from the build tree alike; a version the package cannot stand for is
// refused.
TEST_F(PackageTest, ProgramsBuiltWithCMakeRun) {
    struct Case {
        const char* what;
        std::string where;  // CMake settings that point at the package
    } cases[] = {
        {"installed", "-DCMAKE_PREFIX_PATH=" + Q(prefix)},
        {"build-tree", "-DVesko_DIR=" + Q(kBuild)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path build = work / ("cmake-" + std::string(c.what));
        const std::string configure =
            ShellQuote(VESKO_CMAKE_COMMAND) + " -S " + Q(kConsumer) + " -B " + Q(build) + " -G Ninja " + c.where +
            " -DCMAKE_CXX_COMPILER=" + ShellQuote(VESKO_CXX_COMPILER) + " -DCMAKE_CXX_FLAGS=" + ShellQuote(kFlags);
        const ShellRun made =
            RunIn(work, configure + " && " + ShellQuote(VESKO_CMAKE_COMMAND) + " --build " + Q(build));
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        RunConsumer(build / "consumer", "Flythrough");
    }

    const ShellRun tooNew =
        RunIn(work, ShellQuote(VESKO_CMAKE_COMMAND) + " -S " + Q(kConsumer) + " -B " + Q(work / "cmake-too-new") +
                        " -G Ninja -DCMAKE_PREFIX_PATH=" + Q(prefix) + " -DVESKO_WANTED_VERSION=1.0");
    EXPECT_NE(tooNew.status, 0) << tooNew.out;
    EXPECT_NE(tooNew.err.find("version: " VESKO_VERSION), std::string::npos) << tooNew.err;
}

// The tools installed under a prefix other than the configured one find the
// bundle installed with them, from their own place: vesko-mdimport lists it,
// vesko-index indexes an example with it and vesko-mdfind finds it, and the
// installed Recoll filter, which the installed Recoll set-up names, runs the
// vesko-mdimport beside it (or, moved elsewhere, the one on the PATH);
// vesko-index chart runs the vesko-index-views installed with it. Without
// the bundle, --list says where it looked and fails.
TEST_F(PackageTest, ToolsInstalledElsewhereFindTheirImporter) {
    ASSERT_NE(prefix.string() + "/", std::string(VESKO_INSTALL_PREFIX) + "/");
    const fs::path bin = prefix / "bin", importers = prefix / VESKO_INSTALL_LIBDIR / "vesko" / "Importers";
    const fs::path docs = work / "docs", doc = docs / "render.job", db = work / "index.sqlite";
    fs::create_directories(docs);
    ASSERT_EQ(RunIn(work, Q(kBuild / "bin" / "vesko-job") + " make " +
                              Q(fs::path(VESKO_SOURCE_DIR) / "examples" / "mpich-render-running.json") + " " + Q(doc))
                  .status,
              0);

    const ShellRun list = RunIn(work, Q(bin / "vesko-mdimport") + " --list");
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("com.vesko.importer  " + (importers / "VeskoImporter.mdimporter").string() + "\n"),
              std::string::npos)
        << list.out;

    const ShellRun update = RunIn(work, Q(bin / "vesko-index") + " --db " + Q(db) + " update " + Q(docs));
    ASSERT_EQ(update.status, 0) << update.err;
    EXPECT_NE(update.out.find("1 added"), std::string::npos) << update.out;
    const ShellRun found = RunIn(work, Q(bin / "vesko-mdfind") + " --db " + Q(db) + " harbour");
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, doc.string() + "\n");
    // chart is drawn by the vesko-index-views installed with it, in libexec.
    ASSERT_TRUE(fs::exists(prefix / VESKO_INSTALL_LIBEXECDIR / "vesko" / "vesko-index-views"));
    const fs::path picture = work / "harbour.svg";
    const ShellRun chart = RunIn(work, Q(bin / "vesko-index") + " --db " + Q(db) + " chart harbour -o " + Q(picture));
    EXPECT_EQ(chart.status, 0) << chart.err;
    EXPECT_EQ(chart.err, "");
    EXPECT_NE(FileText(picture).find("<svg"), std::string::npos);

    const fs::path filter = prefix / "share" / "vesko" / "recoll" / "rclvesko";
    // The systemd units and Recoll's set-up name the programs where they
    // were installed.
    for (const char* unit : {"vesko-index-serve.service", "vesko-index-watch.service"}) {
        const std::string text = FileText(prefix / "lib" / "systemd" / "user" / unit);
        EXPECT_NE(text.find("\nExecStart=" + (bin / "vesko-index").string() + " "), std::string::npos) << text;
    }
    EXPECT_NE(FileText(filter.parent_path() / "mimeconf")
                  .find("\napplication/x-vesko-job = exec " + filter.string() + ";mimetype=text/html;"),
              std::string::npos)
        << FileText(filter.parent_path() / "mimeconf");
    const fs::path moved = work / "filters" / "rclvesko";
    fs::create_directories(moved.parent_path());
    fs::copy_file(filter, moved);
    struct {
        const char* what;
        fs::path filter;
        std::string path;
    } filters[] = {
        {"installed", filter, "/usr/bin:/bin"},
        {"moved, the tools on the PATH", moved, bin.string() + ":/usr/bin:/bin"},
    };
    for (const auto& f : filters) {
        SCOPED_TRACE(f.what);
        const ShellRun page = RunIn(work, Q(f.filter) + " " + Q(doc), {{"PATH", f.path}});
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_NE(page.out.find("<title>"), std::string::npos) << page.out;
        EXPECT_NE(page.out.find("harbour"), std::string::npos) << page.out;
    }

    fs::rename(importers, work / "Importers-away");
    const ShellRun none = RunIn(work, Q(bin / "vesko-mdimport") + " --list");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.starts_with("vesko-mdimport: no importer bundles found in ")) << none.err;
    EXPECT_NE(none.err.find(importers.string()), std::string::npos) << none.err;
    EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;
}

}  // namespace
