// The set-up as a new user meets it: scripts/dev's messages when packages
// are missing (with and without root, apt-get quiet unless it fails), the
// line it ends the main job with, and the terminal tests of the importer
// host on a machine without pseudo-terminals.
//
// scripts/dev runs from a copy in a scratch tree, with stand-ins for id,
// dpkg-query, apt-get and cmake first on its PATH: nothing is installed or
// built for real.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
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

class DevScriptTest : public ::testing::Test {
protected:
    vesko::test::TempDir dir;
    fs::path tree = dir / "tree";
    fs::path fakes = dir / "fakes";

    void SetUp() override {
        fs::create_directories(tree / "scripts");
        fs::create_directories(fakes);
        fs::copy_file(VESKO_SOURCE_DIR "/scripts/dev", tree / "scripts/dev");
        // No package is installed; cmake does nothing.
        Fake("dpkg-query", "exit 1");
        Fake("cmake", "exit 0");
        Fake("nproc", "echo 2");
    }

    void Fake(const std::string& name, const std::string& body) const {
        const fs::path path = fakes / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }

    void User(int uid) const { Fake("id", "[ \"$1\" = -u ] && echo " + std::to_string(uid)); }

    ShellRun Dev(const std::string& job) const {
        return RunIn(tree, "bash scripts/dev " + job,
                     {{"PATH", fakes.string() + ":/usr/bin:/bin"}, {"TMPDIR", dir.str()}});
    }

    // The files that scripts/dev left in the temporary folder.
    std::vector<std::string> LeftOver() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("vesko-apt", 0) == 0) names.push_back(entry.path().string());
        return names;
    }
};

TEST_F(DevScriptTest, WithoutRootItNamesTheLineToRunWithSudoOrSu) {
    User(1000);
    const ShellRun run = Dev("packages");
    EXPECT_EQ(run.status, 1);
    std::smatch packages;
    ASSERT_TRUE(std::regex_search(run.err, packages, std::regex("Missing packages: ([a-z0-9 .+-]+)\\."))) << run.err;
    const std::string list = packages[1];
    EXPECT_NE((" " + list + " ").find(" recollcmd "), std::string::npos) << list;
    EXPECT_NE(run.err.find("\n  sudo apt-get install -y " + list + "\n"), std::string::npos) << run.err;
    const std::string suLine = "  su -c 'apt-get install -y " + list + "'\n";
    ASSERT_NE(run.err.find(suLine), std::string::npos) << run.err;

    // The su line, pasted into a shell, gives su the whole apt-get command
    // as one argument.
    Fake("su", "printf '%s|' \"$@\"");
    const ShellRun su = RunIn(dir.path(), suLine, {{"PATH", fakes.string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(su.out, "-c|apt-get install -y " + list + "|");
}

TEST_F(DevScriptTest, AsRootAptIsQuietUnlessItFails) {
    User(0);
    Fake("apt-get", "echo \"apt-get $*\"; echo 'Unpacking recollcmd ...' >&2; exit 0");
    const ShellRun quiet = Dev("packages");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_TRUE(quiet.err.starts_with("Installing: ")) << quiet.err;
    EXPECT_EQ(quiet.err.find("Unpacking"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("apt-get"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(LeftOver().empty());

    // A failed install shows all that apt-get said, and stops.
    Fake("apt-get",
         "echo \"apt-get $*\"; [ \"$1\" = update ] && exit 0; "
         "echo 'E: Unable to locate package recollcmd' >&2; exit 100");
    const ShellRun failed = Dev("test");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("apt-get update -qq\n"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("E: Unable to locate package recollcmd\n"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("scripts/dev: installing "), std::string::npos) << failed.err;
    EXPECT_TRUE(LeftOver().empty());
}

TEST_F(DevScriptTest, TheMainJobEndsWithWhatToRunNext) {
    Fake("dpkg-query", "echo 'install ok installed'");
    const ShellRun run = Dev("main");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    std::string last = run.out.substr(0, run.out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_TRUE(last.starts_with("Next: bash scripts/dev test")) << run.out;

    const ShellRun unknown = Dev("tset");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "scripts/dev: unknown job \"tset\" (main, test, sanitize, fuzz, bench or packages)\n");
}

// The benchmarks run only on a quiet machine: on a busy one (1-minute load
// above 1) scripts/dev bench refuses before it builds anything, unless
// VESKO_BENCH_FORCE=1, which the benchmark scripts are then given too; the
// load and processor count are printed around each benchmark program.
TEST_F(DevScriptTest, BenchRefusesABusyMachineUnlessForced) {
    Fake("dpkg-query", "echo 'install ok installed'");
    Fake("cmake", "echo \"cmake $*\" >>" + ShellQuote((dir / "cmake.log").string()));
    fs::create_directories(tree / "bench");
    fs::create_directories(tree / "build/bin");
    fs::copy_file(VESKO_SOURCE_DIR "/bench/quiet.sh", tree / "bench/quiet.sh");
    for (const char* script : {"index_bench.sh", "index_server_bench.sh"})
        std::ofstream(tree / "bench" / script) << "echo \"" << script << " force=$VESKO_BENCH_FORCE\"\n";
    std::ofstream(tree / "build/bin/bench_probe") << "#!/bin/sh\necho probe ran\n";
    fs::permissions(tree / "build/bin/bench_probe", fs::perms::owner_all);
    const fs::path loadavg = dir / "loadavg";
    const auto bench = [&](const std::string& load, const std::string& env) {
        std::ofstream(loadavg) << load << " 9.50 8.00 3/500 4242\n";
        return RunIn(tree, env + "bash scripts/dev bench",
                     {{"PATH", fakes.string() + ":/usr/bin:/bin"},
                      {"TMPDIR", dir.str()},
                      {"VESKO_BENCH_LOADAVG", loadavg.string()}});
    };

    const ShellRun busy = bench("10.20", "");
    EXPECT_EQ(busy.status, 75) << busy.err;
    EXPECT_EQ(busy.out, "bench: before the run: 1-minute load 10.20, 2 processors\n");
    EXPECT_NE(busy.err.find("the machine is busy (1-minute load 10.20, above 1)"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find("--force (VESKO_BENCH_FORCE=1)"), std::string::npos) << busy.err;
    EXPECT_FALSE(fs::exists(dir / "cmake.log")) << "built on a busy machine";

    const ShellRun forced = bench("10.20", "VESKO_BENCH_FORCE=1 ");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(fs::exists(dir / "cmake.log"));
    EXPECT_NE(forced.out.find("bench: WARNING: the machine is busy (load 10.20, above 1)"), std::string::npos)
        << forced.out;
    EXPECT_NE(forced.out.find("bench_probe: before the run: 1-minute load 10.20, 2 processors\n"
                              "bench_probe: WARNING: the machine is busy (load 10.20, above 1): these figures are "
                              "not of record\nprobe ran\nbench_probe: after the run: 1-minute load 10.20"),
              std::string::npos)
        << forced.out;
    EXPECT_NE(forced.out.find("index_bench.sh force=1\nindex_server_bench.sh force=1\n"), std::string::npos)
        << forced.out;

    // A quiet machine: no warning, no waiting.
    const ShellRun quiet = bench("0.40", "");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("WARNING"), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("bench_probe: before the run: 1-minute load 0.40, 2 processors\nprobe ran\n"),
              std::string::npos)
        << quiet.out;
}

// A benchmark script's own arguments go through one reader: the flags and
// operands it declares, --force and --help; anything else, or too few or
// too many operands, is refused with the script's usage before any work.
TEST(BenchArguments, AScriptTakesWhatItDeclaresAndRefusesTheRest) {
    vesko::test::TempDir dir;
    const fs::path bench = dir / "bench";
    fs::create_directories(bench);
    for (const char* file : {"setup.sh", "quiet.sh"})
        fs::copy_file(fs::path(VESKO_SOURCE_DIR "/bench") / file, bench / file);
    std::ofstream(bench / "probe.sh") << "#!/usr/bin/env bash\n"
                                         "# The probe's heading.\n"
                                         "set -euo pipefail\n"
                                         "root=$(cd \"$(dirname \"${BASH_SOURCE[0]}\")/..\" && pwd)\n"
                                         ". \"$root/bench/setup.sh\"\n"
                                         "bench_flag --tiny tiny\n"
                                         "bench_flag --postgres VESKO_BENCH_POSTGRES\n"
                                         "bench_operands 1 2 \"BASE [COUNT]\"\n"
                                         "bench_begin probe \"$@\"\n"
                                         "echo \"tiny=$tiny postgres=$VESKO_BENCH_POSTGRES args=${bench_args[*]}\"\n";
    const fs::path loadavg = dir / "loadavg";
    std::ofstream(loadavg) << "0.10 0.10 0.10 1/100 42\n";
    const std::string usage = "usage: bench/probe.sh [--tiny] [--postgres] [--force] [--help] BASE [COUNT]";
    struct Case {
        std::string arguments, environment;
        int status;
        std::string out, err;
    } cases[] = {
        {"base", "", 0, "tiny=0 postgres=0 args=base\n", ""},
        {"--tiny base 20 --force", "", 0, "tiny=1 postgres=0 args=base 20\n", ""},
        {"base --postgres", "", 0, "tiny=0 postgres=1 args=base\n", ""},
        {"base", "VESKO_BENCH_POSTGRES=1 ", 0, "tiny=0 postgres=1 args=base\n", ""},
        {"--help", "", 0, "The probe's heading.\n", ""},
        {"", "", 2, "", usage + "\n"},
        {"--force", "", 2, "", usage + "\n"},
        {"base 20 30", "", 2, "", "probe.sh: unknown argument \"30\" (" + usage + ")\n"},
        {"base --tinny", "", 2, "", "probe.sh: unknown argument \"--tinny\" (" + usage + ")\n"},
    };
    for (const Case& c : cases) {
        const ShellRun run = RunIn(dir.path(), c.environment + "bash bench/probe.sh " + c.arguments,
                                   {{"VESKO_BENCH_LOADAVG", loadavg.string()}});
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        // Past the load line of a run that goes ahead.
        EXPECT_TRUE(run.out.ends_with(c.out) && (c.status == 0 || run.out.empty())) << c.arguments << "\n" << run.out;
        EXPECT_EQ(run.err, c.err) << c.arguments;
    }
}

// The importer host's terminal tests, run where no pseudo-terminal can be
// opened: they are skipped, not failed.
TEST(NoTerminalTest, TheTerminalTestsSkipWithoutAPseudoTerminal) {
    vesko::test::TempDir dir;
    const std::string tests = VESKO_BINARY_DIR "/bin/mdimport_test";
    const ShellRun run = RunIn(dir.path(), ShellQuote(tests) + " --gtest_filter='HostTest.Progress*'",
                               {{"LD_PRELOAD", VESKO_BINARY_DIR "/lib/NoTerminal.so"},
                                {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
                                {"VESKO_TESTING", "1"}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  SKIPPED ] HostTest.ProgressOnATerminalLeavesOtherLinesWhole"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("no pseudo-terminal can be opened here"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos) << run.out;
}

}  // namespace
