// The host tool end to end: job documents saved with the library, imported
// through vesko-mdimport and the importer bundle it finds, as a user runs it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/importer_fixtures.h"
#include "tests/support/JsonBytes.h"
#include "tests/support/Shell.h"
#include "tests/support/Terminal.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::FileState;
using vesko::test::JobDescription;

using vesko::test::ShellQuote;

struct Result : vesko::test::CommandRun {
    std::vector<nlohmann::json> lines() const {
        std::vector<nlohmann::json> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) v.push_back(nlohmann::json::parse(line));
        return v;
    }
};

// Runs the host with the build tree's bundle first on its search path and a
// home of its own, so no importer of the machine's user takes part.
class HostTest : public ::testing::Test {
protected:
    Result Run(const std::vector<std::string>& args, const std::string& stdoutTo = "") {
        fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        std::string cmd = "env VESKO_IMPORTER_PATH=" + ShellQuote(importerPath_) +
                          " HOME=" + ShellQuote(home_.string()) + " XDG_DATA_HOME= " + env_ + ShellQuote(kHost);
        for (const auto& a : args) cmd += " " + ShellQuote(a);
        Result r;
        static_cast<vesko::test::CommandRun&>(r) = vesko::test::RunCommand(
            cmd + " </dev/null", stdoutTo.empty() ? out : fs::path(stdoutTo), err, stdoutTo.empty());
        return r;
    }
    fs::path Document(const std::string& name, const JobDescription& d) {
        fs::path p = docs_ / name;
        vesko::test::SaveJobDocument(p, d);
        return p;
    }
    void SetUp() override {
        fs::create_directories(home_);
        fs::create_directories(docs_);
    }

    static inline const std::string kHost = std::string(VESKO_BINARY_DIR) + "/bin/vesko-mdimport";
    vesko::test::TempDir dir_;
    fs::path home_ = dir_ / "home";
    fs::path docs_ = dir_ / "docs";
    std::string importerPath_ = VESKO_BINARY_DIR;
    std::string env_;  // further settings for the host ("NAME=value "...)
};

// Seconds since 1904-01-01 00:00 of a date and time.
SInt64 Seconds1904(int y, unsigned m, unsigned d, int hour, int minute) {
    using namespace std::chrono;
    auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1904} / January / 1};
    return SInt64(days.count()) * 86400 + hour * 3600 + minute * 60;
}

// The host's time-and-date text without seconds, in its long date form:
// "2:30 PM Wednesday, June 15, 2005".
std::string TimeAndDate(SInt64 secs) {
    using namespace std::chrono;
    static const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
    sys_days day = sys_days{year{1904} / January / 1} + days{secs / 86400};
    year_month_day ymd{day};
    int minutes = int(secs % 86400 / 60);
    int hour = minutes / 60;
    char time[16];
    std::snprintf(time, sizeof time, "%d:%02d %s", hour % 12 == 0 ? 12 : hour % 12, minutes % 60,
                  hour < 12 ? "AM" : "PM");
    return std::string(time) + " " + kDays[weekday{day}.c_encoding()] + ", " + kMonths[unsigned(ymd.month()) - 1] +
           " " + std::to_string(unsigned(ymd.day())) + ", " + std::to_string(int(ymd.year()));
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

JobDescription FullJob() {
    JobDescription d;
    d.jobName = "Render Farm";
    d.files = {"a.out", "Data.TXT"};
    JobPropertiesStruct& p = d.properties;
    p.flags = kPropertiesFlagSubdirectory | kPropertiesFlagStartTime | kPropertiesFlagCommandLineArguments;
    vesko::test::SetText(p.subdirectoryS, sizeof p.subdirectoryS, "Results");
    p.startTime = Seconds1904(2005, 6, 15, 14, 30);
    p.jobType = 2;   // MPI Pro
    p.jobState = 4;  // running
    p.portNumber = 5000;
    vesko::test::SetText(p.commandLineArguments, sizeof p.commandLineArguments, "-n 4 --Verbose");
    p.jobID = 4294967295u;
    p.submissionTime = Seconds1904(2005, 6, 15, 0, 5);
    p.measuredStartTime = Seconds1904(2006, 1, 1, 12, 0);
    p.measuredEndTime = 0;
    vesko::test::SetText(p.proxyAddress, sizeof p.proxyAddress, "Proxy.Example");
    vesko::test::SetText(p.emailAddress, sizeof p.emailAddress, "not@indexed.example");
    return d;
}

// The keyword text of FullJob, from the rules: name, " job ", the files from
// last to first, the counts, then the properties' words; all lower case.
std::string FullJobText() {
    const JobPropertiesStruct p = FullJob().properties;
    std::string props = "Results " + TimeAndDate(p.startTime) + " " + "mpi pro " + "running " + "5000 " +
                        "-n 4 --Verbose " + "-1 " + TimeAndDate(p.submissionTime) + " " +
                        TimeAndDate(p.measuredStartTime) + " " + "Proxy.Example ";
    return Lower("Render Farm" + std::string(" job ") + "Data.TXT " + "a.out " + "2 " + "0 " + props);
}

TEST_F(HostTest, ImportsAJobDocumentWordForWord) {
    fs::path doc = Document("render.job", FullJob());
    FileState before = FileState::Of(doc);
    Result r = Run({"--json", doc.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const auto& j = lines[0];
    EXPECT_EQ(j["path"], doc.string());
    EXPECT_EQ(j["importer"], "com.vesko.importer");
    EXPECT_EQ(j["result"], true);
    EXPECT_EQ(j["attributes"]["kMDItemFSName"], "render.job");
    EXPECT_EQ(j["attributes"]["kMDItemDisplayName"], "Render Farm");
    EXPECT_EQ(j["attributes"]["kMDItemTextContent"], FullJobText());
    EXPECT_EQ(j["attributes"].size(), 3u);
    // The plug-in's diagnostic line is off unless asked for; with -d it goes
    // to standard error and standard output stays JSON.
    EXPECT_EQ(r.err, "");
    // The host's levels (-dN, -d N) are levels, never files named "-2" or "2".
    for (const auto& flags : std::vector<std::vector<std::string>>{
             {"-d"}, {"--debug"}, {"-d1"}, {"-d2"}, {"-d3"}, {"-d", "2"}, {"--debug", "3"}, {"--debug=2"}, {"-qd"}}) {
        SCOPED_TRACE(flags.front() + (flags.size() > 1 ? " " + flags.back() : ""));
        std::vector<std::string> args = flags;
        args.insert(args.end(), {"--json", doc.string()});
        Result debug = Run(args);
        EXPECT_EQ(debug.status, 0) << debug.err;
        EXPECT_EQ(debug.err, flags.front() == "-qd" ? "" : "Vesko Spotlight plugin being called\n");
        EXPECT_EQ(debug.lines().size(), 1u) << debug.out;
    }
    for (const auto& flags : std::vector<std::vector<std::string>>{{"-d0"}, {"-d4"}, {"-d", "12"}, {"--debug=9"}}) {
        SCOPED_TRACE(flags.front());
        std::vector<std::string> args = flags;
        args.push_back(doc.string());
        Result refused = Run(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(refused.err.starts_with("vesko-mdimport: -d: the debug level is 1, 2 or 3, not ")) << refused.err;
    }
    EXPECT_EQ(FileState::Of(doc), before);
}

TEST_F(HostTest, PrintsAReadableBlock) {
    fs::path doc = Document("Résumé.job", FullJob());
    Result r = Run({doc.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, doc.string() + "\n  importer: VeskoImporter.mdimporter (com.vesko.importer)\n" +
                         "  kMDItemFSName: \"Résumé.job\"\n  kMDItemDisplayName: \"Render Farm\"\n" +
                         "  kMDItemTextContent: \"" + FullJobText() + "\"\n\n");
    Result quiet = Run({"--quiet", doc.string()});
    EXPECT_EQ(quiet.err, "");
}

TEST_F(HostTest, WalksFoldersAndClaimsByTypeOrByContents) {
    Document("one.job", FullJob());
    fs::create_directory(docs_ / "sub");
    Document("sub/two.job", FullJob());
    std::ofstream(docs_ / "notes.txt") << "not a job\n";
    // A copy without Finder information is claimed for the 'Job ' resource it holds.
    fs::copy_file(docs_ / "one.job", docs_ / "copied");
    ASSERT_FALSE(fs::exists(docs_ / "._copied"));
    Result r = Run({"--json", docs_.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> paths;
    for (const auto& j : r.lines()) {
        EXPECT_EQ(j["result"], true);
        paths.push_back(j["path"]);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{(docs_ / "copied").string(), (docs_ / "one.job").string(),
                                               (docs_ / "sub/two.job").string()}));
}

// The walk takes a file's sidecar from its folder's listing; a link's
// target keeps its own, elsewhere, and is claimed by it.
TEST_F(HostTest, AWalkClaimsALinkByItsTargetsSidecar) {
    // Claimed only by its Finder type: the container inside is damaged.
    fs::path fake = Document("fake.job", FullJob());
    std::ofstream(fake, std::ios::trunc) << "damaged\n";
    ASSERT_TRUE(fs::exists(docs_ / "._fake.job"));
    fs::create_directory(docs_ / "links");
    fs::create_symlink(fake, docs_ / "links" / "link.job");
    Result r = Run({"--json", (docs_ / "links").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["path"], (docs_ / "links" / "link.job").string());
    EXPECT_EQ(lines[0]["importer"], "com.vesko.importer");
    EXPECT_EQ(lines[0]["result"], false);
}

TEST_F(HostTest, FailuresNameTheFileAndTheProblem) {
    fs::path good = Document("good.job", FullJob());
    fs::path text = docs_ / "notes.txt";
    std::ofstream(text) << "not a job\n";
    // Claimed by its Finder type, but no container inside.
    fs::path fake = docs_ / "fake.job";
    Document("fake.job", FullJob());
    std::ofstream(fake, std::ios::trunc) << "damaged\n";
    fs::path missing = docs_ / "missing.job";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;  // on standard error
    } cases[] = {
        {{missing.string()}, 1, "vesko-mdimport: " + missing.string() + ": no such file or folder\n"},
        {{text.string()}, 1, "vesko-mdimport: " + text.string() + ": no importer claims this file\n"},
        {{"--quiet", fake.string()},
         1,
         "vesko-mdimport: " + fake.string() + ": the importer com.vesko.importer could not import it\n"},
        {{"--quiet", "--force", text.string()},
         1,
         "vesko-mdimport: " + text.string() + ": the importer com.vesko.importer could not import it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
    }
    // One failure among good files: the good ones are still imported.
    Result mixed = Run({"--json", "--quiet", good.string(), missing.string(), fake.string()});
    EXPECT_EQ(mixed.status, 1);
    auto lines = mixed.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["result"], true);
    EXPECT_EQ(lines[1]["result"], false);
    EXPECT_EQ(lines[1]["error"], "no such file or folder");
    EXPECT_EQ(lines[2]["result"], false);
}

TEST_F(HostTest, UsageAndListing) {
    EXPECT_EQ(Run({}).status, 2);
    EXPECT_EQ(Run({"--no-such-option"}).status, 2);
    Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--json"), std::string::npos);
    Result list = Run({"--list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("com.vesko.importer  " + std::string(VESKO_BINARY_DIR) + "/VeskoImporter.mdimporter"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("'Job '"), std::string::npos);
    for (const char* shortName : {"-l", "-L"}) {
        SCOPED_TRACE(shortName);
        Result same = Run({shortName});
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(same.out, list.out);
    }
}

TEST_F(HostTest, UserBundlesComeBeforeInstalledOnes) {
    // A user's bundle with the same identifier hides the build tree's, and a
    // bundle whose property list is damaged is reported and passed over.
    fs::path user = home_ / ".local/share/vesko/Importers";
    fs::create_directories(user / "Broken.mdimporter/Contents");
    std::ofstream(user / "Broken.mdimporter/Contents/Info.plist") << "<plist><dict><key>CFBundleExecutable";
    std::string cmd = "env HOME=" + ShellQuote(home_.string()) + " XDG_DATA_HOME= VESKO_IMPORTER_PATH= " +
                      ShellQuote(std::string(VESKO_BINARY_DIR) + "/bin/vesko-mdimport") + " --list >" +
                      ShellQuote((dir_ / "out").string()) + " 2>" + ShellQuote((dir_ / "err").string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string err = vesko::test::ReadBytes(dir_ / "err");
    EXPECT_NE(err.find("Broken.mdimporter: Contents/Info.plist is not a property list dictionary"), std::string::npos)
        << err;
    EXPECT_NE(vesko::test::ReadBytes(dir_ / "out").find("com.vesko.importer"), std::string::npos);
}

// A copy of the build tree's bundle under `folder`, with its own identifier
// and the given executable name and factory name in its property list.
struct BundleCopy {
    std::string name;
    std::string executable = "VeskoImporter";
    std::string factory = "MetadataImporterPluginFactory";
    enum { kCopied, kMissing, kDamaged } code = kCopied;
    fs::path source = {};  // the executable copied, when not the build tree's
};

fs::path MakeBundle(const fs::path& folder, const BundleCopy& b) {
    const fs::path built = fs::path(VESKO_BINARY_DIR) / "VeskoImporter.mdimporter";
    fs::path bundle = folder / (b.name + ".mdimporter");
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::string plist = vesko::test::ReadBytes(built / "Contents" / "Info.plist");
    auto replace = [&](const std::string& from, const std::string& to) {
        auto at = plist.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        plist.replace(at, from.size(), to);
    };
    replace("<string>com.vesko.importer</string>", "<string>com.test." + b.name + "</string>");
    replace("<string>VeskoImporter</string>", "<string>" + b.executable + "</string>");
    replace("<string>MetadataImporterPluginFactory</string>", "<string>" + b.factory + "</string>");
    std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary) << plist;
    fs::path exe = bundle / "Contents" / "MacOS" / "VeskoImporter";
    if (b.code == BundleCopy::kCopied)
        fs::copy_file(b.source.empty() ? built / "Contents" / "MacOS" / "VeskoImporter" : b.source, exe);
    if (b.code == BundleCopy::kDamaged)
        std::ofstream(exe, std::ios::binary) << "\x7f"
                                                "ELF damaged";
    return bundle;
}

TEST_F(HostTest, LoadsOnlyFactoriesOfTheBundleItself) {
    // A property list can name any symbol; the ones that the bundle's
    // executable only reaches through its libraries (the C library's abort,
    // the CoreFoundation layer) are never called.
    fs::path doc = Document("render.job", FullJob());
    const struct {
        const char* factory;
    } cases[] = {{"abort"}, {"exit"}, {"CFRelease"}, {"kMDItemFSName"}, {"NoSuchFactory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factory);
        vesko::test::TempDir folder;
        fs::path bundle = MakeBundle(folder.path(), {.name = "Other", .factory = c.factory});
        importerPath_ = folder.str();
        Result r = Run({"--quiet", doc.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vesko-mdimport: " + doc.string() + ": the factory " + c.factory + " is not a function of " +
                             (bundle / "Contents/MacOS/VeskoImporter").string() + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(HostTest, DamagedBundlesAreReportedAndPassedOver) {
    fs::path doc = Document("render.job", FullJob());
    vesko::test::TempDir folder;
    // Searched first: a bundle without its executable is no importer, so the
    // build tree's bundle imports the document.
    MakeBundle(folder.path(), {.name = "Missing", .code = BundleCopy::kMissing});
    importerPath_ = folder.str() + ":" + VESKO_BINARY_DIR;
    Result r = Run({"--quiet", "--json", doc.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vesko-mdimport: " + (folder / "Missing.mdimporter").string() +
                         ": its executable Contents/MacOS/VeskoImporter is missing\n");
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_EQ(r.lines()[0]["importer"], "com.vesko.importer");

    // An executable that does not load: one line that names it once.
    vesko::test::TempDir other;
    fs::path bundle = MakeBundle(other.path(), {.name = "Damaged", .code = BundleCopy::kDamaged});
    importerPath_ = other.str();
    Result damaged = Run({"--quiet", doc.string()});
    EXPECT_EQ(damaged.status, 1);
    std::string exe = (bundle / "Contents/MacOS/VeskoImporter").string();
    EXPECT_TRUE(damaged.err.starts_with("vesko-mdimport: " + doc.string() + ": cannot load " + exe + ": "))
        << damaged.err;
    EXPECT_EQ(damaged.err.find(exe), damaged.err.rfind(exe)) << damaged.err;
    EXPECT_EQ(std::count(damaged.err.begin(), damaged.err.end(), '\n'), 1) << damaged.err;
}

TEST_F(HostTest, AnImporterThatCrashesAbortsOrHangsCostsOneFile) {
    // The plug-in misbehaves on files named so; each costs that file alone,
    // and the worker that took it over is started again for the next.
    const char* names[] = {"a.job", "b-crash.job", "c.job", "d-abort.job", "e-hang.job", "f.job"};
    for (const char* name : names) Document(name, FullJob());
    vesko::test::TempDir folder;
    MakeBundle(folder.path(), {.name = "Faulty", .source = fs::path(VESKO_BINARY_DIR) / "tests/FaultyImporter"});
    importerPath_ = folder.str();
    Result r = Run({"--quiet", "--json", "--timeout", "1", docs_.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 6u) << r.out;
    const std::string crashed = "the importer crashed while importing it";
    const std::string expected[] = {"", crashed, "", crashed, crashed + " (it took more than 1 seconds)", ""};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(lines[i]["path"], (docs_ / names[i]).string());
        if (expected[i].empty()) {
            EXPECT_EQ(lines[i]["result"], true);
            EXPECT_EQ(lines[i]["attributes"]["kMDItemDisplayName"], names[i]);
        } else {
            EXPECT_EQ(lines[i]["result"], false);
            EXPECT_EQ(lines[i]["importer"], "com.test.Faulty");
            EXPECT_EQ(lines[i]["error"], expected[i]);
            EXPECT_NE(r.err.find("vesko-mdimport: " + (docs_ / names[i]).string() + ": " + expected[i] + "\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

// The worker writes its results a few at a time: those it had done when it
// crashed are not lost, and every other file still imports, in order.
TEST_F(HostTest, AWorkerThatCrashesLosesNoResultOfTheFilesBefore) {
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02d%s.job", i, i == 7 || i == 8 || i == 41 ? "-crash" : "");
        names.push_back(name);
        Document(name, FullJob());
    }
    vesko::test::TempDir folder;
    MakeBundle(folder.path(), {.name = "Faulty", .source = fs::path(VESKO_BINARY_DIR) / "tests/FaultyImporter"});
    importerPath_ = folder.str();
    Result r = Run({"--quiet", "--json", docs_.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), names.size()) << r.out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(lines[i]["path"], (docs_ / names[i]).string());
        bool crashes = names[i].find("crash") != std::string::npos;
        EXPECT_EQ(lines[i]["result"], !crashes);
        if (!crashes) {
            EXPECT_EQ(lines[i]["attributes"]["kMDItemDisplayName"], names[i]);
        }
    }
}

// What a faulty plug-in's run must come to whatever the pattern of its
// faults: one line per file, in the order given, each with its own outcome.
// Files are named on the command line (or, with `walk`, their folder is);
// "-" stands for a path that does not exist, mixed in among them.
class FaultPatternTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        MakeBundle(bundles_.path(), {.name = "Faulty", .source = fs::path(VESKO_BINARY_DIR) / "tests/FaultyImporter"});
        importerPath_ = bundles_.str();
        // The plug-in's own crashes are plain signals to the host: in a
        // sanitizer build the sanitizer's report of each (its stack
        // symbolised) could outlast the one-second limit on a busy machine.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env_ += "ASAN_OPTIONS=" + ShellQuote(std::string(asan ? asan : "") + ":handle_segv=0") + " ";
    }
    // Runs the host over `names` (with `more` options) and checks every line
    // against the name's own fault; the documents are made once, so that
    // runs over the same names may be compared. Gives what the run printed.
    Result Check(const std::vector<std::string>& names, bool walk = false, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--quiet", "--json", "--timeout", "1"};
        args.insert(args.end(), more.begin(), more.end());
        if (walk) args.push_back(docs_.string());
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < names.size(); ++i) {
            paths.push_back(names[i] == "-" ? docs_ / ("missing" + std::to_string(i) + ".job") : docs_ / names[i]);
            if (names[i] != "-" && !fs::exists(paths.back())) Document(names[i], FullJob());
            if (!walk) args.push_back(paths.back().string());
        }
        Result r = Run(args);
        bool anyFault = false;
        auto lines = r.lines();
        if (lines.size() != names.size()) {
            ADD_FAILURE() << lines.size() << " lines for " << names.size() << " files\n"
                          << r.out.substr(0, 2000) << r.err.substr(0, 2000);
            return r;
        }
        const std::string crashed = "the importer crashed while importing it";
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(std::to_string(i) + " " + names[i]);
            const std::string& n = names[i];
            EXPECT_EQ(lines[i]["path"], paths[i].string());
            std::string expected = n == "-"                              ? "no such file or folder"
                                   : n.find("hang") != std::string::npos ? crashed + " (it took more than 1 seconds)"
                                   : n.find("crash") != std::string::npos || n.find("abort") != std::string::npos
                                       ? crashed
                                       : "";
            anyFault = anyFault || !expected.empty();
            if (expected.empty()) {
                EXPECT_EQ(lines[i]["result"], true);
                EXPECT_EQ(lines[i]["attributes"]["kMDItemDisplayName"], fs::path(n).filename().string());
            } else {
                EXPECT_EQ(lines[i]["result"], false);
                EXPECT_EQ(lines[i]["error"], expected);
            }
        }
        EXPECT_EQ(r.status, anyFault ? 1 : 0) << r.err.substr(0, 2000);
        return r;
    }
    static std::vector<std::string> Names(int count, const std::function<std::string(int)>& fault) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            std::string f = fault(i);
            char name[64];
            std::snprintf(name, sizeof name, "%03d%s.job", i, f.empty() ? "" : ("-" + f).c_str());
            names.push_back(f == "-" ? "-" : name);
        }
        return names;
    }
    vesko::test::TempDir bundles_;
};

// Crashes and aborts at the edges of the worker's batches: the first file,
// the last, two in a row, every file, with missing paths among them.
TEST_F(FaultPatternTest, CrashesAnywhereCostTheirOwnFileAlone) {
    const struct {
        const char* what;
        int count;
        std::function<std::string(int)> fault;
    } cases[] = {
        {"first", 40, [](int i) { return i == 0 ? "crash" : ""; }},
        {"last", 40, [](int i) { return i == 39 ? "crash" : ""; }},
        {"two in a row, then an abort", 40,
         [](int i) { return i == 20 || i == 21 ? "crash"
                            : i == 22          ? "abort"
                                               : ""; }},
        {"every file", 30, [](int) { return "crash"; }},
        {"every other file, missing paths between", 41, [](int i) { return i % 2         ? "crash"
                                                                           : i % 10 == 0 ? "-"
                                                                                         : ""; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(docs_);
        fs::create_directories(docs_);
        Check(Names(c.count, c.fault));
    }
}

// A hang after files whose results the worker still holds (it writes them
// a few at a time): the limit is the hanging file's, and those done before
// it are still imported; then a crash right after, and a hang on the last.
TEST_F(FaultPatternTest, AHangIsTheHangingFilesAloneWhateverTheWorkerHeld) {
    Check(Names(30, [](int i) { return i == 12 ? "hang" : i == 13 ? "crash" : i == 29 ? "hang" : ""; }));
}

// Several workers of one bundle: with one or many, the run prints the same
// bytes, every file its own outcome in the order given, whether the files
// are named or their folder is walked, with crashes, aborts and hangs
// spread among them; and no more workers run than --jobs allows.
TEST_F(FaultPatternTest, OneWorkerOrManyPrintTheSame) {
    auto names = Names(150, [](int i) {
        return i == 3 || i == 77 ? "hang"
               : i % 23 == 5     ? "crash"
               : i % 31 == 9     ? "abort"
               : i % 40 == 17    ? "-"
               : i % 9 == 0      ? "big300"
                                 : "";
    });
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "folder" : "files");
        std::vector<std::string> names1 = names;
        if (walk) std::erase(names1, "-");  // a walk meets no missing file
        Result one = Check(names1, walk, {"--jobs", "1"});
        for (const char* jobs : {"2", "8"}) {
            SCOPED_TRACE(jobs);
            Result many = Check(names1, walk, {"--jobs", jobs});
            EXPECT_TRUE(many.out == one.out) << many.out.substr(0, 2000);
            EXPECT_EQ(many.status, one.status);
        }
    }
    // Each worker says which it is: --jobs is the bound, and files that
    // keep the workers busy are shared among that many.
    for (const auto& [jobs, fault, expected] :
         std::vector<std::tuple<std::string, std::string, std::size_t>>{{"1", "pid", 1}, {"3", "slow-pid", 3}}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(docs_);
        fs::create_directories(docs_);
        Result r = Check(Names(48, [&](int) { return fault; }), false, {"--jobs", jobs});
        std::set<std::string> seen;
        for (const auto& line : r.lines()) seen.insert(line["attributes"].value("pid", ""));
        EXPECT_EQ(seen.size(), expected);
    }
}

// Many requests in flight while each result is large, with long paths: the
// worker writing results and the host writing requests never wait on each
// other.
TEST_F(FaultPatternTest, LargeResultsAndLongPathsBothWaysAtOnce) {
    fs::path deep = docs_;
    for (int i = 0; i < 3; ++i) deep /= std::string(200, char('a' + i));
    fs::create_directories(deep);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%03d-big48.job", i);
        names.push_back((deep / prefix).lexically_relative(docs_).string());
    }
    Check(names, true);
}

// Two bundles: while the host waits out one bundle's hang, the other's
// worker is done with a result far larger than the socket holds and waits
// to write it. Reading it later is no reason to end that worker.
TEST_F(FaultPatternTest, AResultReadAfterAnotherBundlesHangIsNotLate) {
    // The second bundle claims no document type of its own, but comes
    // first, so files forced through are its.
    vesko::test::TempDir first;
    fs::path other =
        MakeBundle(first.path(), {.name = "Other", .source = fs::path(VESKO_BINARY_DIR) / "tests/FaultyImporter"});
    std::string plist = vesko::test::ReadBytes(other / "Contents/Info.plist");
    plist.replace(plist.find("<string>Job </string>"), 21, "<string>Zzzz</string>");
    std::ofstream(other / "Contents/Info.plist", std::ios::binary | std::ios::trunc) << plist;
    importerPath_ = first.str() + ":" + bundles_.str();
    fs::path hang = Document("a-hang.job", FullJob());
    // Under the sanitizer a 4 MB result takes about a second of its own to
    // make on a loaded machine: the limit leaves it room, and the hang
    // still holds the host past the time the worker waits to write.
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit = "3";
#else
    const std::string limit = "1";
#endif
    std::vector<std::string> args = {"--quiet", "--json", "--force", "--timeout", limit, hang.string()};
    for (int i = 0; i < 3; ++i) {
        fs::path big = docs_ / ("b" + std::to_string(i) + "-big4096.txt");
        std::ofstream(big) << "text\n";
        args.push_back(big.string());
    }
    Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0]["error"], "the importer crashed while importing it (it took more than " + limit + " seconds)");
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["importer"], "com.test.Other");
        EXPECT_EQ(lines[i]["result"], true) << lines[i].value("error", "");
        if (lines[i].contains("attributes")) {
            EXPECT_EQ(lines[i]["attributes"]["kMDItemTextContent"].get<std::string>().size(), 4096u << 10);
        }
    }
}

// A worker that runs out of memory while it writes up a result ends there,
// as a crash of that file: it never goes on into the host's own code that
// it was started from (which would write the host's output or touch its
// other workers).
TEST_F(FaultPatternTest, AWorkerOutOfMemoryEndsAsACrashOfItsFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#else
    env_ = "LD_PRELOAD=" + ShellQuote(std::string(VESKO_BINARY_DIR) + "/tests/FailingNew.so") +
           " VESKO_TEST_WORKER_NEW_LIMIT=" + std::to_string(8 << 20) + " ";
    const char* names[] = {"a.job", "b-many64.job", "c.job"};
    std::vector<std::string> args = {"--quiet", "--json"};
    for (const char* name : names) args.push_back(Document(name, FullJob()).string());
    Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesko-mdimport: " + (docs_ / names[1]).string() + ": the importer crashed while importing it\n");
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["result"], true);
    EXPECT_EQ(lines[1]["error"], "the importer crashed while importing it");
    EXPECT_EQ(lines[2]["result"], true);
#endif
}

TEST_F(HostTest, ALongNameKeepsItsMangledFormFromRunToRun) {
    std::string name = std::string(70, 'r') + ".job";
    // Saved under short names (a Mac name has at most 63 bytes), then renamed.
    fs::path doc = docs_ / name;
    fs::rename(Document("one.job", FullJob()), doc);
    fs::rename(Document("two.job", FullJob()), docs_ / ("another " + name));
    for (const char* sidecar : {"one.job", "two.job"})
        if (fs::exists(docs_ / ("._" + std::string(sidecar))))
            fs::rename(docs_ / ("._" + std::string(sidecar)),
                       docs_ / ("._" + (sidecar[1] == 'n' ? name : "another " + name)));
    struct stat st {};
    ASSERT_EQ(stat(doc.c_str(), &st), 0);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "#%llX.job", static_cast<unsigned long long>(st.st_ino));
    Result named = Run({"--quiet", "--json", doc.string()});
    Result walked = Run({"--quiet", "--json", docs_.string()});
    ASSERT_EQ(named.lines().size(), 1u) << named.err;
    ASSERT_EQ(walked.lines().size(), 2u) << walked.err;
    std::string mangled = named.lines()[0]["attributes"]["kMDItemFSName"];
    EXPECT_TRUE(mangled.ends_with(suffix)) << mangled;
    EXPECT_EQ(walked.lines()[1]["path"], doc.string());
    EXPECT_EQ(walked.lines()[1]["attributes"]["kMDItemFSName"], mangled);
}

// kMDItemFSName of names that a Mac name cannot hold, as the guide and the
// manual page tell: "PREFIX#HEX.ext" in 63 characters, '_' for what Mac
// Roman lacks, HEX the inode; a name that fits kept, ':' shown as '/'.
TEST_F(HostTest, NamesAMacCannotHoldGetTheDocumentedMangledForm) {
    const struct {
        std::string name, prefix;  // prefix: "" when the name is kept
        std::string kept;
    } cases[] = {
        {std::string(196, 'L') + ".job", "", ""},
        {"\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8-\xE6\x97\xA5\xE6\x9C\xAC.job", "___-__", ""},
        {"\xCE\xA9mega \xE2\x98\x83.job", "\xCE\xA9mega _", ""},
        {"x:y.job", "", "x/y.job"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path doc = docs_ / c.name;
        fs::rename(Document("plain.job", FullJob()), doc);
        if (fs::exists(docs_ / "._plain.job")) fs::rename(docs_ / "._plain.job", docs_ / ("._" + c.name));
        struct stat st {};
        ASSERT_EQ(stat(doc.c_str(), &st), 0);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "#%llX.job", static_cast<unsigned long long>(st.st_ino));
        std::string expected = c.kept;
        if (expected.empty()) {
            std::string prefix = c.prefix.empty() ? std::string(63 - std::strlen(suffix), 'L') : c.prefix;
            expected = prefix + suffix;
        }
        Result r = Run({"--quiet", "--json", doc.string()});
        ASSERT_EQ(r.lines().size(), 1u) << r.err;
        EXPECT_EQ(r.lines()[0]["attributes"]["kMDItemFSName"], expected);
        fs::remove(doc);
        fs::remove(docs_ / ("._" + c.name));
    }
}

TEST_F(HostTest, NamesThatAreNotUtf8ImportAndShowEscaped) {
    // "caf\xE9.job" in Latin-1.
    const std::string name = "caf\xE9.job";
    fs::path doc = vesko::test::SaveJobDocumentAs(docs_, name, FullJob());
    for (const auto& target : {doc.string(), docs_.string()}) {
        SCOPED_TRACE(target);
        Result r = Run({"--quiet", "--json", target});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("\"path\":\"" + docs_.string() + "/caf\\udce9.job\""), 1u) << r.out;
        std::string why;
        auto paths = vesko::test::PythonFieldBytes(r.out, "path", dir_.path(), why);
        auto fsNames = vesko::test::PythonFieldBytes(r.out, "attributes.kMDItemFSName", dir_.path(), why);
        auto names = vesko::test::PythonFieldBytes(r.out, "attributes.kMDItemDisplayName", dir_.path(), why);
        if (!paths) GTEST_SKIP() << why;
        EXPECT_EQ(*paths, std::vector<std::string>{doc.string()});
        EXPECT_EQ(*names, std::vector<std::string>{"Render Farm"});
        ASSERT_EQ(fsNames->size(), 1u);
        EXPECT_TRUE(fsNames->front().starts_with("caf_#")) << fsNames->front();
    }
    Result block = Run({"--quiet", doc.string()});
    EXPECT_TRUE(block.out.starts_with(docs_.string() + "/caf\\xE9.job\n")) << block.out;
}

// Hostile names: in JSON each path decodes (Python's json module and
// surrogateescape) back to its exact bytes; in the readable block each is
// escaped, none alike, nothing raw that a terminal acts on.
TEST_F(HostTest, HostileNamesStayApartInEveryOutput) {
    std::vector<std::string> expected;
    for (const auto& name : vesko::test::kHostileNames)
        expected.push_back(vesko::test::SaveJobDocumentAs(docs_, name, FullJob()).string());
    std::sort(expected.begin(), expected.end());
    Result json = Run({"--quiet", "--json", docs_.string()});
    EXPECT_EQ(json.status, 0) << json.err;
    std::string why;
    auto paths = vesko::test::PythonFieldBytes(json.out, "path", dir_.path(), why);
    if (!paths) GTEST_SKIP() << why;
    std::sort(paths->begin(), paths->end());
    EXPECT_EQ(*paths, expected);

    Result block = Run({"--quiet", docs_.string()});
    EXPECT_EQ(block.status, 0) << block.err;
    std::set<std::string> headers;
    for (std::istringstream in(block.out); std::getline(in, why);)
        if (why.starts_with(docs_.string())) headers.insert(why.substr(docs_.string().size() + 1));
    const std::set<std::string> shown = {"x\\xFF.job",   "x\\xFE.job",     "x\\xC3.job",
                                         "x\\\\xff.job", "new\\nline.job", "esc\\x1B[2J.job"};
    EXPECT_EQ(headers, shown) << block.out;
    EXPECT_EQ(block.out.find('\x1b'), std::string::npos);
}

TEST_F(HostTest, BundlesFromPlacesOthersControlAreRefused) {
    fs::path doc = Document("render.job", FullJob());
    vesko::test::TempDir outside;
    const fs::path built = fs::path(VESKO_BINARY_DIR) / "VeskoImporter.mdimporter/Contents/MacOS/VeskoImporter";
    fs::copy_file(built, outside / "VeskoImporter");

    // An executable that is a link out of its bundle.
    vesko::test::TempDir linked;
    fs::path bundle = MakeBundle(linked.path(), {.name = "Linked", .code = BundleCopy::kMissing});
    fs::create_symlink(outside / "VeskoImporter", bundle / "Contents/MacOS/VeskoImporter");
    // A link inside the bundle is fine.
    vesko::test::TempDir inside;
    fs::path within = MakeBundle(inside.path(), {.name = "Within", .code = BundleCopy::kMissing});
    fs::copy_file(built, within / "Contents/Other");
    fs::create_symlink("../Other", within / "Contents/MacOS/VeskoImporter");
    importerPath_ = linked.str() + ":" + inside.str();
    Result r = Run({"--quiet", "--json", doc.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vesko-mdimport: " + bundle.string() +
                         ": its executable Contents/MacOS/VeskoImporter lies outside the bundle\n");
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_EQ(r.lines()[0]["importer"], "com.test.Within");

    // Folders that others may change, and an entry relative to wherever the
    // tool happens to run.
    vesko::test::TempDir open, sticky, foreign;
    MakeBundle(open.path(), {.name = "Open"});
    MakeBundle(sticky.path(), {.name = "Sticky"});
    MakeBundle(foreign.path(), {.name = "Foreign"});
    fs::permissions(open.path(), fs::perms::all);
    fs::permissions(sticky.path(), fs::perms::all | fs::perms::sticky_bit);
    bool chowned = chown(foreign.str().c_str(), 65534, 65534) == 0;
    importerPath_ = ".:" + open.str() + ":" + foreign.str() + ":" + sticky.str();
    r = Run({"--quiet", "--json", doc.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected =
        "vesko-mdimport: .: passed over: an importer folder must be an absolute path\n"
        "vesko-mdimport: " +
        open.str() + ": passed over: the folder is writable by every user\n";
    if (chowned)
        expected += "vesko-mdimport: " + foreign.str() + ": passed over: the folder is owned by another user\n";
    EXPECT_EQ(r.err, expected);
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_EQ(r.lines()[0]["importer"], chowned ? "com.test.Sticky" : "com.test.Foreign");
}

TEST_F(HostTest, ASecondBundleOfTheSameIdentifierIsNamed) {
    fs::path doc = Document("render.job", FullJob());
    vesko::test::TempDir first, second;
    fs::path a = MakeBundle(first.path(), {.name = "Same"}), b = MakeBundle(second.path(), {.name = "Same"});
    importerPath_ = first.str() + ":" + second.str();
    Result r = Run({"--quiet", "--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vesko-mdimport: " + b.string() +
                         ": passed over: the identifier com.test.Same is already taken by " + a.string() + "\n");
}

TEST_F(HostTest, SearchFoldersAndPropertyListsThatCannotBeReadAreNamed) {
    // /proc/self/mem reads fail even for the superuser.
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc here";
    vesko::test::TempDir folder;
    fs::path bundle = MakeBundle(folder.path(), {.name = "Unreadable"});
    fs::remove(bundle / "Contents/Info.plist");
    fs::create_symlink("/proc/self/mem", bundle / "Contents/Info.plist");
    vesko::test::TempDir locked;
    fs::create_directory(locked / "Importers");
    fs::permissions(locked / "Importers", fs::perms::none);
    struct Restore {
        fs::path p;
        ~Restore() { fs::permissions(p, fs::perms::owner_all); }
    } restore{locked / "Importers"};
    bool lockedOut = access((locked / "Importers").c_str(), R_OK) != 0;
    importerPath_ = folder.str() + ":" + (locked / "Importers").string() + ":" + (dir_ / "absent").string();
    Result r = Run({"--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected =
        "vesko-mdimport: " + bundle.string() + ": Contents/Info.plist cannot be read: input/output error\n";
    if (lockedOut)
        expected +=
            "vesko-mdimport: " + (locked / "Importers").string() + ": passed over: cannot be read: permission denied\n";
    EXPECT_EQ(r.err, expected);
}

// Removes a tree whose paths may be too long to name whole, one folder
// descriptor at a time.
void RemoveTreeAt(int parent, const fs::path& name) {
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        DIR* dir = fdopendir(fd);
        std::vector<std::string> entries;
        while (dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
        for (const auto& e : entries)
            if (unlinkat(fd, e.c_str(), 0) != 0) RemoveTreeAt(fd, e);
        closedir(dir);
    }
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

TEST_F(HostTest, AWalkNamesWhatItCannotLookAt) {
    // A folder whose path is just short of the system's limit: the entries
    // in it have paths too long to look at.
    int fd = open(docs_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string deep = docs_.string();
    const std::string part(200, 'd');
    while (deep.size() + part.size() + 1 < 4060) {
        ASSERT_EQ(mkdirat(fd, part.c_str(), 0700), 0);
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        deep += "/" + part;
    }
    const std::string name(250, 'n');
    int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    close(file);
    close(fd);
    Result r = Run({"--quiet", "--json", docs_.string()});
    EXPECT_EQ(r.status, 1);
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["path"], deep + "/" + name);
    EXPECT_TRUE(lines[0]["error"].get<std::string>().ends_with("file name too long")) << lines[0];
    RemoveTreeAt(AT_FDCWD, docs_ / part);
}

TEST_F(HostTest, PathsThatCannotBeLookedAtSayWhy) {
    fs::create_symlink("loop", docs_ / "loop");
    fs::create_directories(docs_ / "not-a-folder");
    std::ofstream(docs_ / "file") << "x";
    const struct {
        fs::path path;
        std::string problem;
    } cases[] = {
        {docs_ / "loop", "too many levels of symbolic links"},
        {docs_ / "missing.job", "no such file or folder"},
        {docs_ / "file" / "inside.job", "not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Result r = Run({c.path.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vesko-mdimport: " + c.path.string() + ": " + c.problem + "\n");
    }
}

TEST_F(HostTest, UnreadableFilesAndFoldersAreReported) {
    Document("good.job", FullJob());
    fs::path secret = Document("secret.job", FullJob());
    fs::create_directory(docs_ / "locked");
    Document("locked/inside.job", FullJob());
    fs::permissions(secret, fs::perms::none);
    fs::permissions(docs_ / "locked", fs::perms::none);
    struct Restore {
        fs::path a, b;
        ~Restore() {
            fs::permissions(a, fs::perms::owner_all);
            fs::permissions(b, fs::perms::owner_all);
        }
    } restore{secret, docs_ / "locked"};
    if (access(secret.c_str(), R_OK) == 0) GTEST_SKIP() << "this process may read every file";

    Result named = Run({"--quiet", secret.string()});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "vesko-mdimport: " + secret.string() + ": cannot be read: permission denied\n");

    Result walked = Run({"--quiet", "--json", docs_.string()});
    EXPECT_EQ(walked.status, 1);
    auto lines = walked.lines();
    ASSERT_EQ(lines.size(), 3u) << walked.out;
    EXPECT_EQ(lines[0]["result"], true);
    EXPECT_EQ(lines[1]["path"], (docs_ / "locked").string());
    EXPECT_EQ(lines[1]["error"], "cannot be read: permission denied");
    EXPECT_EQ(lines[2]["path"], secret.string());
    EXPECT_EQ(lines[2]["error"], "cannot be read: permission denied");
}

TEST_F(HostTest, OutputThatCannotBeWrittenIsAFailure) {
    fs::path doc = Document("render.job", FullJob());
    for (const auto& args :
         {std::vector<std::string>{"--quiet", doc.string()},
          std::vector<std::string>{"--quiet", "--json", doc.string()}, std::vector<std::string>{"--list"}}) {
        SCOPED_TRACE(args.back());
        Result r = Run(args, "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("vesko-mdimport: standard output: cannot write\n"), std::string::npos) << r.err;
    }
}

TEST_F(HostTest, ReadableBlockEscapesWhatADocumentHolds) {
    JobDescription d = FullJob();
    d.jobName = "Say \"hi\"\\\x1b[2J\tnow";
    fs::path doc = Document("odd.job", d);
    Result r = Run({"--quiet", doc.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  kMDItemDisplayName: \"Say \\\"hi\\\"\\\\\\x1B[2J\\tnow\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // JSON keeps the text as it is.
    Result json = Run({"--quiet", "--json", doc.string()});
    EXPECT_EQ(json.lines().at(0)["attributes"]["kMDItemDisplayName"], d.jobName);
}

// What a terminal received from the host run with standard error on it;
// nothing when no pseudo-terminal can be had (a container without
// /dev/pts). `environment` adds settings (TERM, NO_COLOR).
std::optional<std::string> RunOnTerminal(const std::vector<std::string>& args, const std::string& importerPath,
                                         const fs::path& home,
                                         std::vector<std::pair<std::string, std::string>> environment = {}) {
    environment.insert(environment.begin(),
                       {{"VESKO_IMPORTER_PATH", importerPath}, {"HOME", home.string()}, {"XDG_DATA_HOME", ""}});
    return vesko::test::RunOnTerminal(std::string(VESKO_BINARY_DIR) + "/bin/vesko-mdimport", args, environment);
}

// What a terminal shows of `seen`: its lines and line rewrites.
std::vector<std::string> Pieces(const std::string& seen) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen.compare(i, 3, "\x1b[K") == 0) {
            i += 2;
        } else if (seen[i] == '\r' || seen[i] == '\n') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += seen[i];
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

TEST_F(HostTest, ProgressOnATerminalLeavesOtherLinesWhole) {
    for (int i = 0; i < 24; ++i) Document("job" + std::to_string(i) + ".job", FullJob());
    fs::path text = docs_ / "zz-notes.txt";
    std::ofstream(text) << "not a job\n";
    auto seen = RunOnTerminal({"--debug", "--json", docs_.string(), text.string()}, importerPath_, home_);
    if (!seen) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    int progress = 0, plugin = 0, errors = 0;
    for (const auto& p : Pieces(*seen)) {
        SCOPED_TRACE(p);
        if (p.find("files") != std::string::npos) {
            EXPECT_TRUE(
                std::regex_match(p, std::regex("vesko-mdimport: [0-9]+ of 26 files(, .* a second(, .* left)?)?")));
            ++progress;
        } else if (p.find("plugin") != std::string::npos) {
            EXPECT_EQ(p, "Vesko Spotlight plugin being called");
            ++plugin;
        } else {
            EXPECT_EQ(p, "vesko-mdimport: " + text.string() + ": no importer claims this file");
            ++errors;
        }
    }
    EXPECT_EQ(plugin, 24);
    EXPECT_EQ(errors, 1);
    EXPECT_GT(progress, 0);
}

// A terminal that cannot rewrite a line (TERM=dumb, or none named), or a
// user who asks for plain output (NO_COLOR), gets whole lines of progress
// and not one control character.
TEST_F(HostTest, ProgressOnADumbTerminalIsPlainLines) {
    for (int i = 0; i < 30; ++i) Document("job" + std::to_string(i) + ".job", FullJob());
    const std::vector<std::pair<std::string, std::string>> settings[] = {
        {{"TERM", "dumb"}}, {{"TERM", ""}}, {{"NO_COLOR", "1"}}};
    for (const auto& environment : settings) {
        SCOPED_TRACE(environment.front().first + "=" + environment.front().second);
        auto seen = RunOnTerminal({"--quiet", "--json", docs_.string()}, importerPath_, home_, environment);
        if (!seen) GTEST_SKIP() << "no pseudo-terminal can be opened here";
        vesko::test::ExpectPlainProgress(*seen, "vesko-mdimport", 30, "files");
    }
    // The same terminal with a TERM that can: lines rewritten in place.
    auto seen = RunOnTerminal({"--quiet", "--json", docs_.string()}, importerPath_, home_);
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->find("\r\x1b[K"), std::string::npos);
}

}  // namespace
