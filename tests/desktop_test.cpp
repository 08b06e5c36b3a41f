// The desktop's knowledge of job documents, shown with the desktop's own
// programs: the installed shared-mime-info package compiled by
// update-mime-database and asked through xdg-mime (by GIO as on GNOME, and
// by File::MimeInfo as on any other desktop), and desktop search with
// Recoll's own indexer and query tool over documents made by vesko-job.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "library/VeskoLaunchEngine.h"
#include "tests/desktop_fixtures.h"
#include "tests/importer_fixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::FileText;
using vesko::test::PngSize;
using vesko::test::RunIn;
using vesko::test::ShellQuote;
using vesko::test::ShellRun;

const fs::path kBuild = VESKO_BINARY_DIR;
const fs::path kExamples = VESKO_SOURCE_DIR "/examples";
const std::string kJobTool = VESKO_BINARY_DIR "/bin/vesko-job";
constexpr const char* kJobType = "application/x-vesko-job";

// A scratch prefix with the project installed into it, its MIME package
// compiled into a database of its own, and a folder for documents.
class DesktopTest : public ::testing::Test {
protected:
    vesko::test::TempDir dir;
    fs::path prefix = dir / "prefix";
    fs::path docs = dir / "docs";

    void SetUp() override {
        ASSERT_TRUE(vesko::test::ProgramsPresent({"update-mime-database"}, "shared-mime-info"));
        ASSERT_TRUE(vesko::test::ProgramsPresent({"xdg-mime"}, "xdg-utils"));
        fs::create_directories(docs);
        const ShellRun install =
            RunIn(dir.path(), ShellQuote(VESKO_CMAKE_COMMAND) + " --install " + ShellQuote(kBuild.string()) +
                                  " --prefix " + ShellQuote(prefix.string()));
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        const fs::path package = prefix / "share/mime/packages/vesko-job.xml";
        ASSERT_TRUE(fs::exists(package)) << "the MIME package is not installed under share/mime/packages";
        const ShellRun update =
            RunIn(dir.path(), "update-mime-database " + ShellQuote((prefix / "share/mime").string()),
                  {{"XDG_DATA_DIRS", (prefix / "share").string() + ":/usr/share"}});
        ASSERT_EQ(update.status, 0) << update.err;
        ASSERT_TRUE(fs::exists(prefix / "share/mime/mime.cache")) << update.err;
    }

    // The settings under which the desktop reads the scratch database before
    // the system's own.
    std::vector<std::pair<std::string, std::string>> Desktop(const std::string& desktop) const {
        return {{"XDG_CURRENT_DESKTOP", desktop},
                {"XDG_DATA_HOME", (dir / "no-user-data").string()},
                {"XDG_DATA_DIRS", (prefix / "share").string() + ":/usr/share"}};
    }

    std::string TypeOf(const fs::path& file, const std::string& desktop) const {
        const ShellRun run =
            RunIn(dir.path(), "xdg-mime query filetype " + ShellQuote(file.string()), Desktop(desktop));
        EXPECT_EQ(run.status, 0) << run.err;
        std::string type = run.out;
        while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
        return type;
    }

    // A document made by vesko-job from an example description.
    fs::path Make(const std::string& example, const std::string& name) const {
        const ShellRun run =
            RunIn(dir.path(), ShellQuote(kJobTool) + " make " + ShellQuote((kExamples / (example + ".json")).string()) +
                                  " " + ShellQuote((docs / name).string()));
        EXPECT_EQ(run.status, 0) << run.err;
        return docs / name;
    }

    fs::path Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(docs / name, std::ios::binary) << bytes;
        return docs / name;
    }
};

// A document whose job was saved again after its flags word: the 'long'
// record now comes first in the file and the job's record after it.
fs::path SavedAgainAfterItsFlags(const fs::path& path) {
    vesko::test::JobDescription d;
    d.jobName = "Saved twice";
    d.files = {"input.dat"};
    JobHandle job = vesko::test::MakeJob(d);
    EXPECT_NE(job, nullptr);
    FSSpec spec = vesko::test::PathToFSSpec(path);
    EXPECT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 5), noErr);
    EXPECT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr);
    DisposeJobHandle(job);
    return path;
}

TEST_F(DesktopTest, TheMimeTypeNamesJobDocumentsByNameAndByTheirBytes) {
    const fs::path named = Make("mpich-render-running", "render.job");
    const fs::path unnamed = Write("render", FileText(named));
    const fs::path again = SavedAgainAfterItsFlags(docs / "saved-again");
    ASSERT_EQ(FileText(again).substr(16, 4), "long") << "the flags word should come first in this document";
    const fs::path empty = Write("empty-container", std::string(32, '\0'));
    const fs::path zeros = Write("zeros", std::string(4096, '\0'));
    const fs::path text = Write("notes.txt", "Render the harbour on the g5 rack tonight.\n");
    const fs::path bareText = Write("notes", "Render the harbour on the g5 rack tonight.\n");

    const struct {
        fs::path file;
        bool isJob;
    } cases[] = {
        {named, true}, {unnamed, true}, {again, true}, {empty, false}, {zeros, false}, {text, false}, {bareText, false},
    };
    // GNOME asks GIO, which reads the compiled cache; any other desktop asks
    // File::MimeInfo, which reads the database's text files.
    for (const char* desktop : {"GNOME", "X-Generic"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(desktop) + " " + c.file.filename().string());
            const std::string type = TypeOf(c.file, desktop);
            if (c.isJob) {
                EXPECT_EQ(type, kJobType);
            } else {
                EXPECT_NE(type, kJobType);
            }
            if (c.file == text || c.file == bareText) {
                EXPECT_EQ(type, "text/plain");
            }
        }
    }
}

TEST_F(DesktopTest, TheMimeTypeHasItsCommentAndParent) {
    const std::string compiled = FileText(prefix / "share/mime/application/x-vesko-job.xml");
    EXPECT_NE(compiled.find("<comment>Vesko job document</comment>"), std::string::npos) << compiled;
    EXPECT_NE(compiled.find("<sub-class-of type=\"application/octet-stream\"/>"), std::string::npos) << compiled;
    EXPECT_NE(FileText(prefix / "share/mime/subclasses").find("application/x-vesko-job application/octet-stream"),
              std::string::npos);
}

TEST_F(DesktopTest, TheMimeTypeHasAGenericIcon) {
    EXPECT_NE(
        FileText(prefix / "share/mime/application/x-vesko-job.xml").find("<generic-icon name=\"x-office-document\"/>"),
        std::string::npos);
    EXPECT_NE(FileText(prefix / "share/mime/generic-icons").find("application/x-vesko-job:x-office-document"),
              std::string::npos);
}

// A file manager runs the installed thumbnailer as its Exec line says, with
// the size, the document and the PNG to write put in for %s, %i and %o.
TEST_F(DesktopTest, TheInstalledThumbnailerDrawsJobDocumentsAtTheSizesAsked) {
    const std::string entry = FileText(prefix / "share/thumbnailers/vesko-job.thumbnailer");
    ASSERT_EQ(entry.rfind("[Thumbnailer Entry]\n", 0), 0u) << entry;
    std::map<std::string, std::string> keys;
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(keys["TryExec"], "vesko-job");
    EXPECT_EQ(keys["MimeType"], std::string(kJobType) + ";");
    ASSERT_FALSE(keys["Exec"].empty()) << entry;

    const fs::path document = Make("mpich-render-running", "Render \"harbour\" & co's.job");
    for (const int size : {128, 256, 512}) {
        SCOPED_TRACE(size);
        const fs::path png = dir / ("thumb " + std::to_string(size) + ".png");
        std::string command;
        const std::string& exec = keys["Exec"];
        for (size_t i = 0; i < exec.size(); ++i) {
            if (exec[i] == '%' && i + 1 < exec.size()) {
                const char code = exec[++i];
                if (code == 's')
                    command += std::to_string(size);
                else if (code == 'i')
                    command += ShellQuote(document.string());
                else if (code == 'o')
                    command += ShellQuote(png.string());
                else if (code == '%')
                    command += '%';
                else
                    ADD_FAILURE() << "unknown field code %" << code;
            } else {
                command += exec[i];
            }
        }
        const ShellRun run = RunIn(dir.path(), command, {{"PATH", (prefix / "bin").string() + ":/usr/bin:/bin"}});
        ASSERT_EQ(run.status, 0) << command << "\n" << run.err;
        EXPECT_EQ(PngSize(FileText(png)), std::make_pair(uint32_t(size), uint32_t(size)));
    }
}

// ---------------------------------------------------------------------------
// Recoll

std::string Base64Decode(const std::string& text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        if (c == '=' || !at || c == '\0') break;
        bits = (bits << 6) | unsigned(at - digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

struct Hit {
    std::string file;  // the document's name in the documents folder
    std::string title;
    std::string type;
};

class RecollTest : public DesktopTest {
protected:
    fs::path config = dir / "recoll";

    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(vesko::test::ProgramsPresent({"recollindex", "recollq"}, "recollcmd"));
        ASSERT_TRUE(vesko::test::ProgramsPresent({"python3"}, "python3"));
        // The user's configuration: the lines the guide says to add, from the
        // build tree, whose filter calls the build tree's tools.
        const fs::path setup = kBuild / "share/vesko/recoll";
        fs::create_directories(config);
        std::ofstream(config / "recoll.conf") << "topdirs = " << docs.string() << "\nnoaspell = 1\n"
                                              << FileText(setup / "recoll.conf");
        std::ofstream(config / "mimemap") << FileText(setup / "mimemap");
        std::ofstream(config / "mimeconf") << FileText(setup / "mimeconf");
    }

    std::vector<std::pair<std::string, std::string>> Settings() const {
        auto env = Desktop("X-Generic");
        env.emplace_back("RECOLL_CONFDIR", config.string());
        env.emplace_back("VESKO_IMPORTER_PATH", kBuild.string());
        return env;
    }

    ShellRun Index() const { return RunIn(dir.path(), "recollindex", Settings()); }

    std::vector<Hit> Query(const std::string& query) const {
        const ShellRun run = RunIn(dir.path(), "recollq -F 'url title mtype' " + ShellQuote(query), Settings());
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<Hit> hits;
        std::istringstream lines(run.out);
        const std::string base = "file://" + docs.string() + "/";
        for (std::string line; std::getline(lines, line);) {
            // Three fields, each in base64, one space apart; an empty one
            // is an empty text.
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, ' ');) fields.push_back(field);
            fields.resize(3);
            std::string url = Base64Decode(fields[0]), title = Base64Decode(fields[1]), type = Base64Decode(fields[2]);
            if (url.rfind(base, 0) != 0) continue;  // the query's own heading lines
            hits.push_back({url.substr(base.size()), title, type});
        }
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.file < b.file; });
        return hits;
    }

    static std::vector<std::string> Files(const std::vector<Hit>& hits) {
        std::vector<std::string> files;
        for (const auto& h : hits) files.push_back(h.file);
        return files;
    }
};

TEST_F(RecollTest, FindsDocumentsByAHardwareWordAndByTheirDisplayName) {
    Make("mpich-render-running", "render.job");           // nodes on G5s, a name of its own
    Write("render-copy", FileText(docs / "render.job"));  // known by its bytes only
    Make("grid-sweep-queued", "sweep.job");               // no G5 among its nodes
    const fs::path unnamed = dir / "unnamed.json";
    std::ofstream(unnamed) << R"({"files": [{"name": "climate-spinup.nc"}], "nodes": []})";
    {
        const ShellRun run = RunIn(dir.path(), ShellQuote(kJobTool) + " make " + ShellQuote(unnamed.string()) + " " +
                                                   ShellQuote((docs / "unnamed.job").string()));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    Write("notes.txt", "plain words about the harbour\n");
    ASSERT_TRUE(fs::exists(docs / "._render.job")) << "vesko-job should have written the sidecar";

    const ShellRun index = Index();
    ASSERT_EQ(index.status, 0) << index.err;
    EXPECT_EQ(index.err.find("rclvesko:"), std::string::npos) << "the filter failed on a file:\n" << index.err;

    // A word of a node's hardware.
    const std::vector<Hit> g5 = Query("g5");
    EXPECT_EQ(Files(g5), (std::vector<std::string>{"render-copy", "render.job"}));
    for (const auto& h : g5) {
        SCOPED_TRACE(h.file);
        EXPECT_EQ(h.type, kJobType);
        EXPECT_EQ(h.title, "Harbour flythrough render");
    }

    // The display name, as the title: the job's name, or its first file's.
    const struct {
        const char* query;
        std::vector<std::string> files;
        const char* title;
    } byTitle[] = {
        {"title:flythrough", {"render-copy", "render.job"}, "Harbour flythrough render"},
        {"title:\"heat equation parameter sweep\"", {"sweep.job"}, "Heat equation parameter sweep"},
        {"title:climate", {"unnamed.job"}, "climate-spinup.nc"},
    };
    for (const auto& c : byTitle) {
        SCOPED_TRACE(c.query);
        const std::vector<Hit> hits = Query(c.query);
        EXPECT_EQ(Files(hits), c.files);
        for (const auto& h : hits) EXPECT_EQ(h.title, c.title);
    }

    // The sidecars are no documents of their own; a text file is Recoll's.
    const std::vector<Hit> all = Query("dir:" + docs.string());
    EXPECT_EQ(Files(all),
              (std::vector<std::string>{"notes.txt", "render-copy", "render.job", "sweep.job", "unnamed.job"}));
}

// What the guide tells users to add names the installed filter where it was
// installed (this scratch prefix, not the configured one), and the
// installed filter calls the host installed with it, found from its own
// place (run from an install elsewhere in package_test), not at a fixed path.
TEST_F(DesktopTest, TheInstalledRecollSetUpNamesTheInstalledFilter) {
    const fs::path setup = prefix / "share/vesko/recoll";
    struct stat st {};
    ASSERT_EQ(::stat((setup / "rclvesko").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXOTH) << "the filter is not executable";
    EXPECT_NE(FileText(setup / "mimemap").find(".job = application/x-vesko-job"), std::string::npos);
    EXPECT_NE(FileText(setup / "mimeconf")
                  .find("[index]\napplication/x-vesko-job = exec " + (setup / "rclvesko").string() +
                        ";mimetype=text/html;charset=utf-8"),
              std::string::npos)
        << FileText(setup / "mimeconf");
    EXPECT_EQ(FileText(setup / "mimeconf").find(VESKO_INSTALL_DATADIR), std::string::npos);
    EXPECT_NE(FileText(setup / "rclvesko").find("\"../../../bin\", \"vesko-mdimport\""), std::string::npos);
    EXPECT_EQ(FileText(setup / "rclvesko").find(VESKO_INSTALL_BINDIR), std::string::npos);
    EXPECT_NE(FileText(setup / "recoll.conf").find("skippedNames+ = ._*"), std::string::npos);
}

// The filter on its own, as Recoll runs it: a page with the title escaped,
// and a one-line failure for a file that is no job document.
TEST_F(DesktopTest, TheRecollFilterGivesAnHtmlPageOrOneLineWhy) {
    const fs::path description = dir / "odd.json";
    std::ofstream(description) << R"({"properties": {"jobName": "Fish & <chips>"}})";
    const fs::path doc = docs / "odd.job";
    ASSERT_EQ(RunIn(dir.path(),
                    ShellQuote(kJobTool) + " make " + ShellQuote(description.string()) + " " + ShellQuote(doc.string()))
                  .status,
              0);
    const std::string filter = (kBuild / "share/vesko/recoll/rclvesko").string();
    const std::vector<std::pair<std::string, std::string>> env = {{"VESKO_IMPORTER_PATH", kBuild.string()}};
    const ShellRun page = RunIn(dir.path(), ShellQuote(filter) + " " + ShellQuote(doc.string()), env);
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_NE(page.out.find("<title>Fish &amp; &lt;chips&gt;</title>"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("<body><p>fish &amp; &lt;chips&gt; job "), std::string::npos) << page.out;

    const fs::path text = Write("notes.txt", "no job here\n");
    const ShellRun refused = RunIn(dir.path(), ShellQuote(filter) + " " + ShellQuote(text.string()), env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("rclvesko: ")) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;

    EXPECT_EQ(RunIn(dir.path(), ShellQuote(filter), env).status, 2);
}

}  // namespace
