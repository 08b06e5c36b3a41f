// vesko-index end to end: update cycles checked against the index file,
// and the faults that must lose nothing: damaged documents, files that are
// not an index, damaged and old indexes, a lock held by another update, a
// full disk, a read-only index and an update killed at random points.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/index_fixtures.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/Processes.h"
#include "tests/support/Terminal.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::FileState;
using vesko::test::IndexFixture;
using vesko::test::NamedJob;
using vesko::test::ShellQuote;
using vesko::test::StartedTool;

class IndexTest : public IndexFixture {
protected:
    // Makes the run's importers one bundle in `folder` whose plug-in fails
    // on files named for it (crash, hang, abort).
    void UseFaultyImporter(const fs::path& folder) {
        fs::path bundle = folder / "Faulty.mdimporter";
        fs::create_directories(bundle / "Contents/MacOS");
        std::string plist =
            vesko::test::ReadBytes(fs::path(VESKO_BINARY_DIR) / "VeskoImporter.mdimporter/Contents/Info.plist");
        std::ofstream(bundle / "Contents/Info.plist", std::ios::binary) << plist;
        fs::copy_file(fs::path(VESKO_BINARY_DIR) / "tests/FaultyImporter", bundle / "Contents/MacOS/VeskoImporter");
        importerPath_ = folder.string();
    }
};

// The cases that hold on every back end of the index.
class IndexOnEachBackEnd : public IndexTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        IndexTest::SetUp();
        UseBackEnd(GetParam());
    }
};
INSTANTIATE_TEST_SUITE_P(BackEnds, IndexOnEachBackEnd, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The inode of the file at `path`, from the test's own stat.
ino_t InodeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Runs one SQL statement on a database file from the test itself.
void Sql(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(h);
}

// The tables, indexes and triggers of a database file, in the order of
// their names, as SQLite keeps their statements.
std::vector<std::string> SchemaOf(const fs::path& db) {
    std::vector<std::string> schema;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(
            h, "SELECT type || ' ' || name || ': ' || sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY name", -1,
            &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return schema;
}

TEST_P(IndexOnEachBackEnd, UpdateCyclesKeepTheIndexAsTheFolderIs) {
    fs::path harbour = Document("harbour.job", NamedJob("Harbour Survey"));
    fs::path render = Document("sub/render.job", NamedJob("Render Farm"));
    std::ofstream(docs_ / "notes.txt") << "not a job\n";

    auto first = Index({"update", docs_.string()});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "2 added, 0 updated, 0 removed, 0 failed (0 unchanged)\n");
    auto contents = Contents();
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[harbour.string()].fsName, "harbour.job");
    EXPECT_EQ(contents[harbour.string()].displayName, "Harbour Survey");
    EXPECT_NE(contents[harbour.string()].textContent->find("harbour survey job a.out"), std::string::npos);
    // Each document's stamp holds its file's inode; a rename keeps it.
    const auto renderInode = int64_t(InodeOf(render));
    EXPECT_EQ(contents[harbour.string()].inode, int64_t(InodeOf(harbour)));
    EXPECT_EQ(contents[render.string()].inode, renderInode);

    // Nothing changed: nothing is imported.
    auto again = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.json()["unchanged"], 2);
    EXPECT_EQ(again.json()["added"], 0);

    // Saved again with another name; renamed; deleted.
    vesko::test::SaveJobDocument(harbour, NamedJob("Harbour Night"));
    fs::rename(render, docs_ / "sub/renamed.job");
    fs::rename(docs_ / "sub/._render.job", docs_ / "sub/._renamed.job");
    auto changed = Index({"update", docs_.string()});
    EXPECT_EQ(changed.out, "1 added, 1 updated, 1 removed, 0 failed (0 unchanged)\n") << changed.err;
    contents = Contents();
    EXPECT_EQ(contents[harbour.string()].displayName, "Harbour Night");
    EXPECT_EQ(contents.count(render.string()), 0u);
    EXPECT_EQ(contents[(docs_ / "sub/renamed.job").string()].displayName, "Render Farm");
    EXPECT_EQ(contents[(docs_ / "sub/renamed.job").string()].inode, renderInode);
    EXPECT_EQ(Find({"render"}).out, (docs_ / "sub/renamed.job").string() + "\n");
    EXPECT_EQ(Find({"night"}).out, harbour.string() + "\n");

    // A sidecar that goes takes the Finder type with it; the copy still
    // holds its 'Job ' resource, so it stays a document, imported again.
    fs::remove(docs_ / "sub/._renamed.job");
    auto sidecar = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(sidecar.json()["updated"], 1) << sidecar.out;

    fs::remove(harbour);
    fs::remove(docs_ / "._harbour.job");
    auto removed = Index({"update", docs_.string()});
    EXPECT_EQ(removed.out, "0 added, 0 updated, 1 removed, 0 failed (1 unchanged)\n");
    EXPECT_EQ(Contents().size(), 1u);

    // A named document that vanished is dropped; a named path that never
    // held one is a failure.
    auto gone = Index({"update", (docs_ / "sub/renamed.job").string()});
    EXPECT_EQ(gone.status, 0);
    fs::remove(docs_ / "sub/renamed.job");
    gone = Index({"update", (docs_ / "sub/renamed.job").string()});
    EXPECT_EQ(gone.out, "0 added, 0 updated, 1 removed, 0 failed (0 unchanged)\n");
    auto missing = Index({"update", (docs_ / "missing.job").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vesko-index: " + (docs_ / "missing.job").string() + ": no such file or folder\n");
    EXPECT_TRUE(Contents().empty());
}

// Paths given that overlap (a folder and what lies under it, or one path
// twice) are walked once: each document counts once.
// What status says of an index: the folders its documents lie under, the
// hosts that indexed them where several may, the last update in the local
// time zone and the size in decimal units; --json keeps the exact numbers
// and lists the folders and hosts.
TEST_P(IndexOnEachBackEnd, StatusSaysWhereTheDocumentsAreAndWhoIndexedThem) {
    Document("jobs/2005/a.job", NamedJob("A"));
    Document("jobs/2005/b.job", NamedJob("B"));
    Document("jobs/2006/c.job", NamedJob("C"));
    const std::string base = runUnder_;
    runUnder_ = base + " env VESKO_INDEX_HOST=beta";
    ASSERT_EQ(Index({"update", (docs_ / "jobs/2005").string()}).status, 0);
    runUnder_ = base + " env VESKO_INDEX_HOST=alpha";
    ASSERT_EQ(Index({"update", (docs_ / "jobs/2006").string()}).status, 0);

    runUnder_ = base + " env TZ=XST-9";
    auto json = Index({"status", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = json.json();
    EXPECT_EQ(j["documents"], 3);
    EXPECT_EQ(j["folders"],
              nlohmann::json::parse(R"([{"folder": ")" + (docs_ / "jobs").string() + R"(", "documents": 3}])"));
    EXPECT_EQ(j["hosts"],
              nlohmann::json::parse(R"([{"host": "alpha", "documents": 1}, {"host": "beta", "documents": 2}])"));
    const int64_t bytes = j["bytes"], last = j["lastUpdate"];
    ASSERT_GT(bytes, 1000);
    ASSERT_GT(last, 0);

    auto text = Index({"status"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Two hosts are named on either back end; one only on a shared index.
    const std::string folders = "documents: 3\nfolders: " + (docs_ / "jobs").string() +
                                " (3 documents)\nhosts: alpha (1 document)\n       beta (2 documents)\n";
    EXPECT_NE(text.out.find(folders), std::string::npos) << text.out;
    // The last update at nine hours east of UTC, in the zone's name.
    std::time_t east = std::time_t(last + 9 * 3600);
    std::tm tm{};
    gmtime_r(&east, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S XST", &tm);
    EXPECT_NE(text.out.find("\nlast update: " + std::string(when) + "\n"), std::string::npos) << text.out;
    // The size to a tenth of its unit.
    std::smatch size;
    ASSERT_TRUE(std::regex_search(text.out, size, std::regex("\nsize: ([0-9]+\\.[0-9]) (kB|MB|GB)\n$"))) << text.out;
    const double unit = size[2] == "kB" ? 1e3 : size[2] == "MB" ? 1e6 : 1e9;
    EXPECT_NEAR(std::stod(size[1]) * unit, double(bytes), 0.05 * unit) << text.out;
    EXPECT_LT(std::stod(size[1]), 1000) << "the next unit up";

    // Indexed by one host: named on a shared index only.
    ASSERT_EQ(Index({"erase"}).status, 0);
    ASSERT_EQ(Index({"update", (docs_ / "jobs").string()}).status, 0);
    auto one = Index({"status"});
    EXPECT_EQ(one.out.find("\nhosts: ") != std::string::npos, GetParam() == "postgresql") << one.out;
    EXPECT_EQ(Index({"status", "--json"}).json()["hosts"].size(), 1u);

    // An empty index holds no folder.
    ASSERT_EQ(Index({"erase"}).status, 0);
    auto empty = Index({"status"});
    EXPECT_NE(empty.out.find("documents: 0\nfolders: none\n"), std::string::npos) << empty.out;
    EXPECT_EQ(Index({"status", "--json"}).json()["folders"], nlohmann::json::array());
}

TEST_P(IndexOnEachBackEnd, OverlappingPathsCountEachDocumentOnce) {
    Document("harbour.job", NamedJob("Harbour Survey"));
    fs::path render = Document("sub/render.job", NamedJob("Render Farm"));
    const std::string sub = (docs_ / "sub").string();
    auto first = Index({"update", sub, docs_.string(), render.string(), sub + "/./", docs_.string() + "/"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "2 added, 0 updated, 0 removed, 0 failed (0 unchanged)\n");
    auto again = Index({"update", docs_.string(), sub, render.string()});
    EXPECT_EQ(again.out, "0 added, 0 updated, 0 removed, 0 failed (2 unchanged)\n");
    // A named path that is not there is still a failure, under a folder given too.
    auto missing = Index({"update", docs_.string(), (docs_ / "missing.job").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "0 added, 0 updated, 0 removed, 1 failed (2 unchanged)\n");
    EXPECT_EQ(Contents().size(), 2u);
}

// Two updaters of the same folder at once: each document is stored by one
// of them, and the other finds it unchanged, however their batches
// interleave (one change a batch lets them take turns after every document).
TEST_P(IndexOnEachBackEnd, ConcurrentUpdatersReportEachChangeOnce) {
    constexpr int kDocuments = 120;
    for (int i = 0; i < kDocuments; ++i)
        Document("job" + std::to_string(i) + ".job", NamedJob("Job " + std::to_string(i)));
    auto start = [&](int n) {
        return std::async(std::launch::async, [this, n] {
            std::string cmd = Env() + " " + ShellQuote(Tool("vesko-index")) + " update --json --batch 1 --wait 60 " +
                              ShellQuote(docs_.string()) + " --db " + ShellQuote(Location()) + " </dev/null";
            const std::string tag = "concurrent" + std::to_string(n);
            return vesko::test::RunCommand(cmd, dir_ / (tag + ".out"), dir_ / (tag + ".err"), true);
        });
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "added" : "updated");
        if (round == 1)
            for (int i = 0; i < kDocuments; ++i)
                Document("job" + std::to_string(i) + ".job", NamedJob("Changed " + std::to_string(i)));
        auto a = start(0), b = start(1);
        const vesko::test::CommandRun runs[] = {a.get(), b.get()};
        int64_t stored = 0, unchanged = 0;
        for (const auto& r : runs) {
            ASSERT_EQ(r.status, 0) << r.err;
            auto j = nlohmann::json::parse(r.out);
            stored += j.at("added").get<int64_t>() + j.at("updated").get<int64_t>();
            unchanged += j.at("unchanged").get<int64_t>();
        }
        EXPECT_EQ(stored, kDocuments) << runs[0].out << runs[1].out;
        EXPECT_EQ(unchanged, kDocuments) << runs[0].out << runs[1].out;
    }
    EXPECT_EQ(Contents().size(), std::size_t(kDocuments));
}

TEST_P(IndexOnEachBackEnd, ADamagedDocumentIsReportedAndIndexesAsNothing) {
    fs::path doc = Document("render.job", NamedJob("Render Farm"));
    Document("good.job", NamedJob("Good"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    // Still claimed by the type in its sidecar, but no container inside.
    std::ofstream(doc, std::ios::trunc) << "damaged\n";
    auto r = Index({"update", docs_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesko-index: " + doc.string() + ": the importer com.vesko.importer could not import it\n");
    EXPECT_EQ(r.out, "0 added, 0 updated, 1 removed, 1 failed (1 unchanged)\n");
    auto contents = Contents();
    EXPECT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents.count(doc.string()), 0u);
    EXPECT_EQ(Find({"render"}).status, 1);
}

TEST_F(IndexTest, AnImporterThatCrashesCostsOneDocument) {
    // A bundle whose plug-in crashes on a file named so.
    vesko::test::TempDir folder;
    UseFaultyImporter(folder.path());
    Document("a.job", NamedJob("First"));
    fs::path crash = Document("b-crash.job", NamedJob("Second"));
    Document("c.job", NamedJob("Third"));
    auto r = Index({"update", docs_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vesko-index: " + crash.string() + ": the importer crashed while importing it\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "2 added, 0 updated, 0 removed, 1 failed (0 unchanged)\n");
    EXPECT_EQ(Contents().size(), 2u);
}

// One importer worker or several: the update stores the same documents,
// counts the same and names the same failures in the same order, faults
// spread among files enough for several workers' runs.
TEST_F(IndexTest, OneImporterWorkerOrSeveralIndexTheSame) {
    vesko::test::TempDir folder;
    UseFaultyImporter(folder.path());
    for (int i = 0; i < 70; ++i) {
        char name[32];
        // The first run of files slow, so that the next goes to a second worker.
        std::snprintf(name, sizeof name, "%02d%s.job", i,
                      i == 33       ? "-hang"
                      : i % 17 == 5 ? "-crash"
                      : i < 16      ? "-slow"
                                    : "");
        Document(name, NamedJob(name));
    }
    // The failure lines of a run, in order (other lines, such as the note
    // that the faulty bundle shadows the build tree's, left out).
    auto failures = [&](const std::string& err) {
        std::string lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            if (line.find(docs_.string()) != std::string::npos) lines += line + "\n";
        return lines;
    };
    // Every record as export writes it, but for when it was stored.
    auto records = [&] {
        std::vector<nlohmann::json> out;
        std::istringstream in(Index({"export"}).out);
        for (std::string line; std::getline(in, line);) {
            out.push_back(nlohmann::json::parse(line));
            out.back().erase("indexedAt");
        }
        return out;
    };
    auto one = Index({"update", "--timeout", "1", "--jobs", "1", docs_.string()});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, "65 added, 0 updated, 0 removed, 5 failed (0 unchanged)\n");
    const auto contents = Contents();
    EXPECT_EQ(contents.size(), 65u);
    const auto exported = records();
    ASSERT_EQ(exported.size(), 65u);
    EXPECT_EQ(exported.front()["contentType"], "com.vesko.job");
    ASSERT_EQ(Index({"erase"}).status, 0);
    auto several = Index({"update", "--timeout", "1", "--jobs", "4", docs_.string()});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.out, one.out);
    EXPECT_EQ(failures(several.err), failures(one.err));
    EXPECT_FALSE(failures(one.err).empty());
    EXPECT_TRUE(Contents() == contents);
    EXPECT_TRUE(records() == exported);
}

// The same plug-in failing at the edges of a run: on the first document,
// the last, a hang and an abort between. Each costs its own document; the
// others are indexed with what they hold, and the failures are named in
// order.
TEST_F(IndexTest, FaultsOnTheFirstAndLastDocumentsCostThoseAlone) {
    vesko::test::TempDir folder;
    UseFaultyImporter(folder.path());
    const char* names[] = {"a-crash.job", "b.job", "c-hang.job", "d-abort.job", "e.job", "f-crash.job"};
    for (const char* name : names) Document(name, NamedJob(name));
    auto r = Index({"update", "--timeout", "1", docs_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "2 added, 0 updated, 0 removed, 4 failed (0 unchanged)\n");
    const std::string crashed = ": the importer crashed while importing it";
    // In order, among what else is written there (the warning that the
    // faulty bundle shadows the build tree's; a sanitizer's report of the
    // crash).
    std::size_t at = 0;
    for (const auto& [index, note] :
         {std::pair{0, ""}, std::pair{2, " (it took more than 1 seconds)"}, std::pair{3, ""}, std::pair{5, ""}}) {
        std::string line = "vesko-index: " + (docs_ / names[index]).string() + crashed + note + "\n";
        at = r.err.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << r.err;
    }
    auto contents = Contents();
    ASSERT_EQ(contents.size(), 2u);
    for (const char* name : {"b.job", "e.job"}) EXPECT_EQ(contents[(docs_ / name).string()].displayName, name);
}

TEST_F(IndexTest, TheIndexLivesWhereTheOptionsSay) {
    Document("render.job", NamedJob("Render Farm"));
    // --db before and after the subcommand.
    EXPECT_EQ(Run("vesko-index", {"--db", db_.string(), "update", docs_.string()}, false).status, 0);
    EXPECT_EQ(Run("vesko-index", {"status", "--json", "--db", db_.string()}, false).json()["documents"], 1);
    // Without it: $XDG_DATA_HOME/vesko/index.sqlite, for both tools.
    EXPECT_EQ(Run("vesko-index", {"update", docs_.string()}, false).status, 0);
    fs::path standard = home_ / "data/vesko/index.sqlite";
    EXPECT_EQ(ContentsOf(standard).size(), 1u);
    auto found = Run("vesko-mdfind", {"render"}, false);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, (docs_ / "render.job").string() + "\n");
    auto status = Run("vesko-index", {"status"}, false);
    EXPECT_NE(status.out.find("index: " + standard.string() + "\nschema: 3\ndocuments: 1\n"), std::string::npos)
        << status.out;
}

// chart and serve are drawn and served by vesko-index-views, which
// vesko-index finds by its place beside its own: a copy of vesko-index
// without it says so in one line, and an update there needs none of it.
TEST_F(IndexTest, ChartAndServeNeedTheViewsProgramBesideTheTool) {
    Document("render.job", NamedJob("Render Farm"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    auto chart = Index({"chart", "render", "-o", (dir_ / "jobs.svg").string()});
    EXPECT_EQ(chart.status, 0) << chart.err;
    EXPECT_TRUE(fs::exists(dir_ / "jobs.svg"));

    const fs::path alone = dir_ / "alone";
    fs::create_directories(alone / "bin");
    fs::create_directories(alone / "lib");
    fs::copy_file(Tool("vesko-index"), alone / "bin/vesko-index");
    for (const auto& e : fs::directory_iterator(fs::path(VESKO_BINARY_DIR) / "lib"))
        if (e.path().filename().string().starts_with("libvesko.so"))
            fs::create_symlink(e.path(), alone / "lib" / e.path().filename());
    const std::string tool = ShellQuote((alone / "bin/vesko-index").string());
    const std::string db = " --db " + ShellQuote(Location());
    auto run = [&](const std::string& args) {
        return vesko::test::RunCommand(Env() + " " + tool + db + " " + args + " </dev/null", dir_ / "alone.out",
                                       dir_ / "alone.err", true);
    };
    const std::string views = (alone / "libexec/vesko/vesko-index-views").lexically_normal().string();
    for (const std::string& args :
         {"chart render -o " + ShellQuote((dir_ / "none.svg").string()), std::string("serve")}) {
        SCOPED_TRACE(args);
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vesko-index: " + views +
                             ": cannot be started (no such file or folder); it draws the charts and serves the page\n");
    }
    EXPECT_FALSE(fs::exists(dir_ / "none.svg"));
    auto update = run("update " + ShellQuote(docs_.string()));
    EXPECT_EQ(update.status, 0) << update.err;
}

TEST_F(IndexTest, UsageErrorsExitWithTwo) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"update"},
                             std::vector<std::string>{"frobnicate"}, std::vector<std::string>{"status", "--bogus"}}) {
        SCOPED_TRACE(args.empty() ? "(none)" : args.front());
        auto r = Run("vesko-index", args, false);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("vesko-index: ") && r.err.ends_with("see --help)\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(Run("vesko-index", {"frobnicate"}, false).err,
              "vesko-index: unknown subcommand \"frobnicate\" (update, watch, status, erase, export, chart or serve; "
              "see --help)\n");
    // A folder to watch that is missing is named as update names it; one
    // that is a file is no folder. Nothing is watched.
    const std::string missing = (docs_ / "missing").string(), file = (dir_ / "notes.txt").string();
    std::ofstream(file) << "not a folder\n";
    auto update = Index({"update", missing});
    EXPECT_EQ(update.err, "vesko-index: " + missing + ": no such file or folder\n");
    auto watch = Index({"watch", missing, file});
    EXPECT_EQ(watch.status, 2);
    EXPECT_EQ(watch.out, "");
    EXPECT_EQ(watch.err, update.err + "vesko-index: " + file + ": is not a folder\n");
    EXPECT_EQ(Run("vesko-index", {"--version"}, false).out, "vesko-index " VESKO_VERSION "\n");
    EXPECT_EQ(Run("vesko-mdfind", {"--version"}, false).out, "vesko-mdfind " VESKO_VERSION "\n");
    auto help = Run("vesko-index", {"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("update"), std::string::npos);
}

// Erasing where no index is says so and makes none, nor its folder.
TEST_F(IndexTest, EraseWhereNoIndexIsMakesNothing) {
    for (const fs::path& location : {dir_ / "none.sqlite", dir_ / "no-folder" / "index.sqlite"}) {
        SCOPED_TRACE(location);
        auto erase = Run("vesko-index", {"--db", location.string(), "erase"}, false);
        EXPECT_EQ(erase.status, 1);
        EXPECT_EQ(erase.out, "");
        EXPECT_EQ(erase.err, "vesko-index: " + location.string() + ": no index there; nothing erased\n");
        EXPECT_FALSE(fs::exists(location));
        EXPECT_FALSE(fs::exists(dir_ / "no-folder"));
    }
}

TEST_F(IndexTest, AFileThatIsNotAnIndexIsRefusedAndLeftAsItIs) {
    Document("render.job", NamedJob("Render Farm"));
    fs::path text = dir_ / "notes.txt";
    std::ofstream(text) << "SQLite format 3 is not enough\n";
    fs::path foreign = dir_ / "other.sqlite";
    Sql(foreign, "CREATE TABLE documents(path TEXT); INSERT INTO documents VALUES ('x')");
    const struct {
        fs::path file;
        std::string why;
    } cases[] = {
        {text, "is not a vesko index (not an SQLite database)"},
        {foreign, "is not a vesko index (an SQLite database of another program)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FileState before = FileState::Of(c.file);
        for (const auto& args :
             {std::vector<std::string>{"vesko-index", "update", docs_.string()},
              std::vector<std::string>{"vesko-index", "status"}, std::vector<std::string>{"vesko-index", "erase"},
              std::vector<std::string>{"vesko-mdfind", "render"}}) {
            std::vector<std::string> rest(args.begin() + 1, args.end());
            rest.push_back("--db");
            rest.push_back(c.file.string());
            auto r = Run(args.front(), rest, false);
            EXPECT_EQ(r.status, args.front() == "vesko-mdfind" ? 2 : 1) << args[1];
            EXPECT_EQ(r.err, args.front() + ": " + c.file.string() + ": " + c.why + "\n");
        }
        EXPECT_EQ(FileState::Of(c.file), before);
        EXPECT_FALSE(fs::exists(c.file.string() + "-wal"));
    }
    auto missing = Find({"render"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "vesko-mdfind: " + db_.string() + ": there is no index here yet (vesko-index update makes one)\n");
}

TEST_F(IndexTest, ADamagedIndexIsRefusedAndEraseMakesANewOne) {
    for (int i = 0; i < 40; ++i) Document("job" + std::to_string(i) + ".job", NamedJob("Render " + std::to_string(i)));
    const struct {
        const char* damage;
        std::function<void(const fs::path&)> apply;
    } cases[] = {
        {"pages after the first overwritten",
         [](const fs::path& f) {
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(4096);
             std::string junk(std::size_t(fs::file_size(f) - 4096), '\x55');
             io.write(junk.data(), std::streamsize(junk.size()));
         }},
        {"cut short", [](const fs::path& f) { fs::resize_file(f, 6000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        fs::remove(db_);
        ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
        ASSERT_FALSE(fs::exists(db_.string() + "-wal"));
        c.apply(db_);
        auto status = Index({"status"});
        EXPECT_EQ(status.status, 1);
        EXPECT_TRUE(status.err.starts_with("vesko-index: " + db_.string() + ": the index is damaged (")) << status.err;
        EXPECT_TRUE(status.err.ends_with("); vesko-index erase makes a new one\n")) << status.err;
        auto find = Find({"render"});
        EXPECT_EQ(find.status, 2);
        EXPECT_NE(find.err.find("the index is damaged"), std::string::npos) << find.err;

        auto erase = Index({"erase"});
        EXPECT_EQ(erase.status, 0) << erase.err;
        EXPECT_EQ(Index({"status", "--json"}).json()["documents"], 0);
        EXPECT_EQ(Index({"update", "--json", docs_.string()}).json()["added"], 40);
        EXPECT_EQ(Find({"render", "--count"}).out, "40\n");
    }
    auto erase = Index({"erase"});
    EXPECT_EQ(erase.out, "erased " + db_.string() + " (40 documents)\n");
    EXPECT_TRUE(Contents().empty());
}

// The page in the middle of the pages of `table` in the index file `db`.
int64_t MiddlePageOf(const fs::path& db, const std::string& table) {
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(
        sqlite3_prepare_v2(h,
                           "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno "
                           "LIMIT 1 OFFSET (SELECT count(*) / 2 FROM dbstat WHERE name = ?1 AND pagetype = 'leaf')",
                           -1, &s, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(h);
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int64_t page = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    sqlite3_close(h);
    EXPECT_GT(page, 1) << table;
    return page;
}

// A page in the middle of the file overwritten after a checkpoint: each
// tool that meets the damage says so in one line and fails; status and
// every writer check the whole file at open, so an update that would store
// a new document writes nothing. A page of the documents' table is met by
// a count and by an export; one of the word index only by queries of the
// words on it (and so by none here).
TEST_F(IndexTest, ADamagedPageFailsEachToolInOneLineAndNothingIsWrittenIntoIt) {
    for (int i = 0; i < 2000; ++i)
        Document("job" + std::to_string(i) + ".job", NamedJob("Render " + std::to_string(i)));
    const std::string damaged = db_.string() + ": the index is damaged (";
    const std::string erase = "); vesko-index erase makes a new one\n";
    const struct {
        std::string tool;
        std::vector<std::string> args;
        bool json;
        bool readsDocuments;
    } tools[] = {
        {"vesko-index", {"status"}, false, false},
        {"vesko-index", {"status", "--json"}, true, false},
        {"vesko-mdfind", {"--count", "render"}, false, true},
        {"vesko-index", {"export", "--ndjson"}, false, true},
        {"vesko-index", {"update", docs_.string()}, false, false},
    };
    for (const std::string table : {"documents", "documents_text_data"}) {
        SCOPED_TRACE(table);
        fs::remove(docs_ / "added.job");
        if (fs::exists(db_)) {  // the damaged one of the case before
            ASSERT_EQ(Index({"erase"}).status, 0);
        }
        ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
        ASSERT_FALSE(fs::exists(db_.string() + "-wal"));
        {
            int64_t page = MiddlePageOf(db_, table);
            std::fstream io(db_, std::ios::in | std::ios::out | std::ios::binary);
            io.seekp((page - 1) * 4096);
            std::string junk(4096, '\x55');
            io.write(junk.data(), std::streamsize(junk.size()));
        }
        Document("added.job", NamedJob("Render Added"));
        const std::string bytes = vesko::test::ReadBytes(db_);
        for (const auto& c : tools) {
            if (c.readsDocuments && table != "documents") continue;
            SCOPED_TRACE(c.tool + " " + c.args.front());
            auto r = Run(c.tool, c.args);
            EXPECT_EQ(r.status, c.tool == "vesko-mdfind" ? 2 : 1);
            EXPECT_TRUE(r.err.starts_with(c.tool + ": " + damaged)) << r.err;
            EXPECT_TRUE(r.err.ends_with(erase)) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            if (c.json) {
                auto j = nlohmann::json::parse(r.out, nullptr, false);
                EXPECT_TRUE(j.is_object()) << r.out;
                if (j.is_object()) {
                    EXPECT_EQ(j.value("error", ""), r.err.substr(c.tool.size() + 2, r.err.size() - c.tool.size() - 3));
                }
            }
            EXPECT_TRUE(vesko::test::ReadBytes(db_) == bytes) << "the index file changed";
        }
    }
    // A watch over documents that have not changed meets the damage before
    // it waits for a change (not at the first one saved).
    fs::remove(docs_ / "added.job");
    {
        const std::string bytes = vesko::test::ReadBytes(db_);
        const std::string before = runUnder_;
        runUnder_ += " timeout 60";
        auto watch = Index({"watch", docs_.string()});
        runUnder_ = before;
        EXPECT_EQ(watch.status, 1);
        EXPECT_NE(watch.err.find("vesko-index: " + damaged), std::string::npos) << watch.err;
        EXPECT_TRUE(vesko::test::ReadBytes(db_) == bytes) << "the index file changed";
    }
    EXPECT_EQ(Index({"erase"}).status, 0);
    EXPECT_EQ(Index({"update", "--json", docs_.string()}).json()["added"], 2000);
}

TEST_F(IndexTest, OlderIndexesAreRebuiltNewerOnesRefused) {
    Document("render.job", NamedJob("Render Farm"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    Sql(db_, "PRAGMA user_version = 0");
    // Only an update may bring it up to date; readers say so.
    EXPECT_NE(Find({"render"}).err.find("older version"), std::string::npos);
    auto migrated = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(migrated.status, 0) << migrated.err;
    EXPECT_EQ(migrated.json()["added"], 1);
    EXPECT_EQ(Find({"render"}).status, 0);

    Sql(db_, "PRAGMA user_version = 99");
    FileState before = FileState::Of(db_);
    for (const auto& tool : {"vesko-index", "vesko-mdfind"}) {
        auto r = Run(tool, {std::string(tool) == "vesko-index" ? "update" : "render", docs_.string()});
        EXPECT_EQ(r.status, std::string(tool) == "vesko-index" ? 1 : 2);
        EXPECT_EQ(r.err,
                  std::string(tool) + ": " + db_.string() + ": the index was made by a newer version (schema 99)\n");
    }
    EXPECT_EQ(FileState::Of(db_).bytes, before.bytes);
}

// Version 1 kept the paths for word queries in an index of (id, path) and
// not in blocks: it is read as it is, and an update makes the blocks from
// the rows, then reads the documents again for their facts as from
// version 2.
TEST_F(IndexTest, AnIndexOfVersionOneIsReadAndBroughtUpWithItsDocuments) {
    fs::path render = Document("render.job", NamedJob("Render Farm"));
    fs::path survey = Document("sub/survey.job", NamedJob("Render Survey"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    Sql(db_,
        "DROP TABLE path_blocks; DROP TABLE facts; ALTER TABLE documents DROP COLUMN host; "
        "CREATE INDEX documents_id_path ON documents (id, path); PRAGMA user_version = 1");
    const std::string both = render.string() + "\n" + survey.string() + "\n";
    EXPECT_EQ(Find({"render"}).out, both);
    auto update = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.json()["updated"], 2);
    EXPECT_NE(Index({"status"}).out.find("schema: 3\n"), std::string::npos);
    EXPECT_EQ(Find({"render"}).out, both);
    EXPECT_EQ(Find({"survey"}).out, survey.string() + "\n");
}

// Version 2 had no facts and no host: such an index is read as it is
// (every fact absent), and the next update brings it to version 3 and
// reads every document again, so that each has its facts; none is lost
// from the index in between.
TEST_F(IndexTest, AnIndexOfVersionTwoIsReadAsItIsThenReadAgainForItsFacts) {
    fs::path render = Document("render.job", NamedJob("Render Farm"));
    fs::path survey = Document("sub/survey.job", NamedJob("Render Survey"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    // The tables as version 2 made them.
    Sql(db_,
        "DROP TABLE facts; ALTER TABLE documents DROP COLUMN host; "
        "CREATE TRIGGER documents_inserted AFTER INSERT ON documents BEGIN "
        "INSERT INTO documents_text(rowid, fs_name, display_name, text_content) "
        "VALUES (new.id, new.fs_name, new.display_name, new.text_content); END; "
        "CREATE TRIGGER documents_deleted AFTER DELETE ON documents BEGIN "
        "INSERT INTO documents_text(documents_text, rowid, fs_name, display_name, text_content) "
        "VALUES ('delete', old.id, old.fs_name, old.display_name, old.text_content); END; "
        "CREATE TRIGGER documents_updated AFTER UPDATE ON documents BEGIN "
        "INSERT INTO documents_text(documents_text, rowid, fs_name, display_name, text_content) "
        "VALUES ('delete', old.id, old.fs_name, old.display_name, old.text_content); "
        "INSERT INTO documents_text(rowid, fs_name, display_name, text_content) "
        "VALUES (new.id, new.fs_name, new.display_name, new.text_content); END; "
        "PRAGMA user_version = 2");
    const std::string both = render.string() + "\n" + survey.string() + "\n";
    EXPECT_NE(Index({"status"}).out.find("schema: 2\ndocuments: 2\n"), std::string::npos);
    EXPECT_EQ(Find({"render"}).out, both);
    auto old = Find({"--json", "survey"});
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(old.json()["facts"], nlohmann::json::object());
    EXPECT_TRUE(old.json()["host"].is_null());
    EXPECT_EQ(old.json()["attributes"]["kMDItemDisplayName"], "Render Survey");

    auto update = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.json()["updated"], 2);
    EXPECT_EQ(update.json()["added"], 0);
    EXPECT_NE(Index({"status"}).out.find("schema: 3\ndocuments: 2\n"), std::string::npos);
    EXPECT_EQ(Find({"render"}).out, both);
    auto exported = Index({"export"});
    ASSERT_EQ(exported.lines().size(), 2u);
    for (const auto& line : exported.lines()) {
        auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["facts"]["kMDItemFSSize"], int64_t(fs::file_size(j["path"].get<std::string>()))) << line;
        EXPECT_TRUE(j["host"].is_string()) << line;
        // The importer's facts, read from the document by the update.
        EXPECT_EQ(j["facts"]["com_vesko_job_name"], j["attributes"]["kMDItemDisplayName"]) << line;
    }
    EXPECT_EQ(Index({"update", "--json", docs_.string()}).json()["unchanged"], 2);
}

// An index of version 3 as it was first made, with the word index kept by
// triggers and the facts named by text, is brought up by its next update:
// its facts made again as the documents are read again, its words kept,
// its tables and indexes those of an index made new.
TEST_F(IndexTest, AnIndexOfVersionThreeWithTriggersHasItsFactsReadAgain) {
    fs::path render = Document("render.job", NamedJob("Render Farm"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    Sql(db_,
        "DROP TABLE facts; "
        "CREATE TABLE facts (doc INTEGER NOT NULL, name TEXT NOT NULL, ord INTEGER NOT NULL, kind INTEGER NOT NULL, "
        "text TEXT, num, PRIMARY KEY (doc, name, ord)) WITHOUT ROWID; "
        "INSERT INTO facts SELECT id, 'com_vesko_job_name', 0, 0, 'Stale Name', NULL FROM documents; "
        "CREATE TRIGGER documents_inserted AFTER INSERT ON documents BEGIN "
        "INSERT INTO documents_text(rowid, fs_name, display_name, text_content) "
        "VALUES (new.id, new.fs_name, new.display_name, new.text_content); END;");
    auto update = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.json()["updated"], 1);
    EXPECT_EQ(Find({"render"}).out, render.string() + "\n");
    auto found = Find({"--json", "render"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.json()["facts"]["com_vesko_job_name"], "Render Farm");
    EXPECT_EQ(Index({"update", "--json", docs_.string()}).json()["unchanged"], 1);
    const fs::path made = dir_ / "made.sqlite";
    ASSERT_EQ(Run("vesko-index", {"update", docs_.string(), "--db", made.string()}, false).status, 0);
    EXPECT_EQ(SchemaOf(db_), SchemaOf(made));
}

// The paths that word queries give come from packed blocks of 64
// documents each: adding, removing (a whole block of them) and adding
// again, in small batches, keeps them the paths of the documents found.
TEST_F(IndexTest, WordQueriesGiveThePathsThroughAddsAndRemovals) {
    std::map<std::string, std::vector<std::string>> expected;  // word: paths, in path order
    auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            std::string word = i % 2 ? "odd" : "even";
            // Names of one folder share their beginnings; some are not ASCII.
            fs::path p = Document(
                "d" + std::to_string(i / 50) + "/" + (i % 3 ? "job" : "\xc3\xa9t\xc3\xa9") + std::to_string(i) + ".job",
                NamedJob(word + " Number"));
            expected[word].push_back(p.string());
        }
    };
    auto check = [&] {
        for (auto& [word, paths] : expected) {
            std::sort(paths.begin(), paths.end());
            std::string lines;
            for (const auto& p : paths) lines += p + "\n";
            auto found = Find({word});
            EXPECT_EQ(found.out, lines) << word << found.err;
        }
        auto every = Find({"number", "--count"});
        EXPECT_EQ(every.out, std::to_string(expected["odd"].size() + expected["even"].size()) + "\n");
    };
    add(0, 150);
    ASSERT_EQ(Index({"update", "--batch", "7", docs_.string()}).status, 0);
    check();
    // The first 70 go: the first block is emptied.
    for (auto& [word, paths] : expected)
        std::erase_if(paths, [&](const std::string& p) {
            std::string file = fs::path(p).stem().string();
            if (std::stoi(file.substr(file.find_first_of("0123456789"))) >= 70) return false;
            fs::remove(p);
            fs::remove(fs::path(p).parent_path() / ("._" + fs::path(p).filename().string()));
            return true;
        });
    ASSERT_EQ(Index({"update", "--batch", "7", docs_.string()}).status, 0);
    check();
    add(150, 220);
    ASSERT_EQ(Index({"update", "--batch", "7", docs_.string()}).status, 0);
    check();
}

// A block of paths is read from disk like the rest: one that breaks its
// form is reported as damage, and nothing is read outside it.
TEST_F(IndexTest, ADamagedBlockOfPathsIsReportedAsDamage) {
    Document("render.job", NamedJob("Render Farm"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    // The document has id 1: slot 1 of block 0.
    for (const char* blob : {"x''",                     // no entry for the document found
                             "x'40000161'",             // a slot beyond the block
                             "x'01050161'",             // more shared than the entry before it has
                             "x'01007f61'",             // a length beyond the block
                             "x'0180'",                 // a varint cut short
                             "x'0000016100000162'"}) {  // slots not rising
        SCOPED_TRACE(blob);
        Sql(db_, std::string("UPDATE path_blocks SET paths = ") + blob);
        auto found = Find({"render"});
        EXPECT_EQ(found.status, 2);
        EXPECT_NE(found.err.find("the index is damaged"), std::string::npos) << found.err;
        EXPECT_EQ(found.out, "");
    }
}

TEST_F(IndexTest, ASecondUpdateWaitsABoundedTimeThenSaysSo) {
    Document("render.job", NamedJob("Render Farm"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    Document("other.job", NamedJob("Other"));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto r = Index({"update", "--wait", "0.2", docs_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesko-index: " + db_.string() + ": the index is busy: another update has held it for 0.2 s\n");
    // Queries go on meanwhile.
    EXPECT_EQ(Find({"render"}).status, 0);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(Index({"update", "--json", docs_.string()}).json()["added"], 1);
}

// A file system of its own under `at`, unmounted when the object goes.
class ScopedMount {
public:
    ScopedMount(const fs::path& at, const std::string& command) : at_(at) {
        fs::create_directories(at);
        ok_ = std::system((command + " " + ShellQuote(at.string()) + " 2>/dev/null").c_str()) == 0;
    }
    ~ScopedMount() {
        if (ok_) umount2(at_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

private:
    fs::path at_;
    bool ok_ = false;
};

TEST_F(IndexTest, AFullDiskLeavesTheIndexAsBeforeTheFailedBatch) {
    ScopedMount small(dir_ / "small", "mount -t tmpfs -o size=384k tmpfs");
    if (!small.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    db_ = dir_ / "small/index.sqlite";
    for (int i = 0; i < 5; ++i) Document("a/job" + std::to_string(i) + ".job", NamedJob("Small " + std::to_string(i)));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    auto before = Contents();
    // Documents with long texts, far more than the file system holds.
    std::vector<std::string> files;
    for (int f = 0; f < 120; ++f)
        files.push_back("file-" + std::to_string(f) + "-with-a-long-name-" + std::string(30, 'x'));
    for (int i = 0; i < 80; ++i)
        Document("b/big" + std::to_string(i) + ".job", NamedJob("Big " + std::to_string(i), files));
    auto r = Index({"update", docs_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vesko-index: " + db_.string() + ": no room left to store the index; the last batch was not stored\n");
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(Index({"status", "--json"}).json()["documents"], 5);
    EXPECT_EQ(Find({"small", "--count"}).out, "5\n");
}

// The lines written to standard error, in name order.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Only a document that is not there is gone: one in a folder that cannot be
// read or searched is a failure, told with the system's reason, and keeps
// its record, as do those of the folders below.
TEST_F(IndexTest, DocumentsThatCannotBeSeenAreFailuresAndKeepTheirRecords) {
    Document("good.job", NamedJob("Good"));
    fs::path locked = docs_ / "locked";
    fs::path inside = Document("locked/inside.job", NamedJob("Inside"));
    Document("locked/deeper/deep.job", NamedJob("Deep"));
    RunAsNobody();
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    struct Restore {
        fs::path f;
        ~Restore() { fs::permissions(f, fs::perms::owner_all); }
    } restore{locked};
    const std::string denied = ": cannot be looked at: permission denied";
    const struct {
        fs::perms mode;
        std::vector<std::string> told;
    } cases[] = {
        // Read but not searched: its entries cannot be looked at.
        {fs::perms(0444), {(locked / "deeper").string() + denied, inside.string() + denied}},
        {fs::perms(0455), {(locked / "deeper").string() + denied, inside.string() + denied}},
        // Neither read nor searched; searched but not read.
        {fs::perms(0000), {locked.string() + ": cannot be read: permission denied"}},
        {fs::perms(0300), {locked.string() + ": cannot be read: permission denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        fs::permissions(locked, c.mode);
        auto r = Index({"update", docs_.string()});
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> told;
        for (const auto& line : c.told) told.push_back("vesko-index: " + line);
        EXPECT_EQ(SortedLines(r.err), told);
        EXPECT_EQ(r.out, "0 added, 0 updated, 0 removed, " + std::to_string(told.size()) + " failed (1 unchanged)\n");
        EXPECT_EQ(Contents().size(), 3u);
        // Named: it cannot be looked at unless its folder may be searched.
        auto named = Index({"update", inside.string()});
        if (c.mode == fs::perms(0300)) {
            EXPECT_EQ(named.out, "0 added, 0 updated, 0 removed, 0 failed (1 unchanged)\n") << named.err;
        } else {
            EXPECT_EQ(named.status, 1);
            EXPECT_EQ(named.err, "vesko-index: " + inside.string() + denied + "\n");
        }
        EXPECT_EQ(Contents().size(), 3u);
    }
    fs::permissions(locked, fs::perms(0755));
    auto r = Index({"update", docs_.string()});
    EXPECT_EQ(r.out, "0 added, 0 updated, 0 removed, 0 failed (3 unchanged)\n") << r.err;
}

// The same with a disk that fails to tell a file's status (or a folder's,
// or a sidecar's): that document is a failure, kept as it was.
TEST_F(IndexTest, AFileThatCannotBeLookedAtForAnIOErrorKeepsItsRecord) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
#else
    fs::path flaky = Document("flaky.job", NamedJob("Flaky"));
    fs::path inFolder = Document("folder/inside.job", NamedJob("Inside"));
    fs::path good = Document("good.job", NamedJob("Good"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    const std::string failed = ": cannot be looked at: input/output error";
    const struct {
        std::string failing;
        std::string path;  // updated
        std::string told;
    } cases[] = {
        {"flaky.job", docs_.string(), flaky.string() + failed},
        {"folder", docs_.string(), (docs_ / "folder").string() + failed},
        {"._good.job", docs_.string(), good.string() + ": its sidecar cannot be looked at: input/output error"},
        {"flaky.job", flaky.string(), flaky.string() + failed},
        {"inside.job", inFolder.string(), inFolder.string() + failed},
        {"folder", (docs_ / "folder").string(), (docs_ / "folder").string() + failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing + " in " + c.path);
        runUnder_ = "env LD_PRELOAD=" + ShellQuote(std::string(VESKO_BINARY_DIR) + "/tests/FailingStat.so") +
                    " VESKO_TEST_FAILING_STAT=" + ShellQuote(c.failing);
        auto r = Index({"update", c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vesko-index: " + c.told + "\n");
        EXPECT_NE(r.out.find(" 0 removed, 1 failed"), std::string::npos) << r.out;
        EXPECT_EQ(Contents().size(), 3u);
    }
#endif
}

// An update keeps what its walk meets: documents indexed through a link to
// a folder (named so, or by an older watch) go when the folder that holds
// the link is updated.
TEST_F(IndexTest, DocumentsTheWalkDoesNotReachAreDropped) {
    fs::path real = Document("real.job", NamedJob("Real"));
    vesko::test::TempDir outside;
    vesko::test::SaveJobDocument(outside / "out.job", NamedJob("Outside"));
    fs::create_directory_symlink(docs_, docs_ / "back");
    fs::create_directory_symlink(outside.path(), docs_ / "out");
    for (const fs::path& link : {docs_ / "back", docs_ / "out"}) {
        auto named = Index({"update", link.string()});
        EXPECT_EQ(named.status, 0) << named.err;
    }
    EXPECT_EQ(Contents().size(), 2u);
    auto r = Index({"update", docs_.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 added, 0 updated, 2 removed, 0 failed (0 unchanged)\n");
    auto contents = Contents();
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents.begin()->first, real.string());
}

// An update merges the walk, in path order, with the index's rows in the
// same order: names whose order as bytes is not their order in a folder's
// listing, nor a locale's ("a/x" after "a-x" and "a.job"; upper case before
// lower; names beyond ASCII, and ones that are not UTF-8, after "z"), each
// added, changed, removed, renamed or left as it was.
TEST_P(IndexOnEachBackEnd, TheMergeOfWalkAndIndexFindsEachChange) {
    const bool server = GetParam() == "postgresql";
    // Each document (its path without ".crash.job"): its display name
    // before the change and after it (nullptr: no document), and the one it
    // is renamed from.
    const struct {
        std::string name;
        const char* before;
        const char* after;
        std::string renamedFrom = {};
        bool utf8 = true;  // a server's text is UTF-8: the others are for SQLite
    } cases[] = {
        {"a", "Plain", "Plain"},
        {"a-x", "Dash", "Dash Saved Again"},
        {"a/x", "In A", "In A"},
        {"a/y", nullptr, "New In A"},
        {"a0", "Zero", nullptr},
        {"A", nullptr, "Upper A"},
        {"B", "Upper B", nullptr},
        {"b", nullptr, "Upper B", "B"},
        {"Z/z", "Upper Z", "Upper Z"},
        {"z", "Lower Z", "Lower Z Again"},
        {"\xc3\xa9t\xc3\xa9", "Summer", "Summer"},
        {"\xc3\xa9", nullptr, "Accent"},
        {"ab/c", "Deep", nullptr},
        {"ab-moved/c", nullptr, "Deep", "ab/c"},
        {"x\xff", "Not UTF-8", "Not UTF-8", "", false},
        {"x\xfe", "Not UTF-8 Either", nullptr, "", false},
        {"x\xc3", nullptr, "Cut Short", "", false},
    };
    std::set<std::string> notUtf8;
    for (const auto& c : cases)
        if (!c.utf8) notUtf8.insert(c.name);
    auto skipped = [&](const std::string& name) { return server && notUtf8.count(name) > 0; };
    auto pathOf = [&](const std::string& name) { return docs_ / (name + ".crash.job"); };
    auto sidecar = [](const fs::path& p) { return p.parent_path() / ("._" + p.filename().string()); };
    int64_t before = 0, added = 0, updated = 0, removed = 0, unchanged = 0;
    auto save = [&](const std::string& name, const char* displayName) {
        const fs::path p = pathOf(name);
        vesko::test::SaveJobDocumentAs(p.parent_path(), p.filename().string(), NamedJob(displayName));
    };
    for (const auto& c : cases) {
        if (skipped(c.name) || !c.before) continue;
        save(c.name, c.before);
        ++before;
    }
    // Folders beside it whose paths begin as its own does, indexed too: the
    // update of the folder leaves them as they are.
    std::map<std::string, std::string> beside;
    for (const char* name : {"docs-old", "docs.d", "docs0"}) {
        const fs::path p = dir_ / name / "kept.job";
        vesko::test::SaveJobDocumentAs(p.parent_path(), p.filename().string(), NamedJob(name));
        beside[p.string()] = name;
        ASSERT_EQ(Index({"update", p.parent_path().string()}).status, 0);
    }
    auto first = Index({"update", "--json", docs_.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.json()["added"], before) << first.out;

    // The renames first: what a rename leaves behind is a removal.
    std::map<std::string, int64_t> inodes;
    for (const auto& c : cases) {
        if (skipped(c.name) || c.renamedFrom.empty()) continue;
        const fs::path p = pathOf(c.name), from = pathOf(c.renamedFrom);
        inodes[p.string()] = int64_t(InodeOf(from));
        fs::create_directories(p.parent_path());
        fs::rename(from, p);
        fs::rename(sidecar(from), sidecar(p));
        ++added;
    }
    for (const auto& c : cases) {
        if (skipped(c.name) || !c.renamedFrom.empty()) continue;
        const fs::path p = pathOf(c.name);
        if (!c.after) {
            fs::remove(p);
            fs::remove(sidecar(p));
            ++removed;
        } else if (!c.before) {
            save(c.name, c.after);
            ++added;
        } else if (std::string(c.before) != c.after) {
            save(c.name, c.after);
            ++updated;
        } else {
            ++unchanged;
        }
    }
    auto changed = Index({"update", "--json", docs_.string()});
    ASSERT_EQ(changed.status, 0) << changed.err;
    const auto j = changed.json();
    EXPECT_EQ(j["added"], added) << changed.out;
    EXPECT_EQ(j["updated"], updated) << changed.out;
    EXPECT_EQ(j["removed"], removed) << changed.out;
    EXPECT_EQ(j["unchanged"], unchanged) << changed.out;
    EXPECT_EQ(j["failed"], 0) << changed.out;

    auto contents = Contents();
    std::map<std::string, std::string> expected, got;
    for (const auto& c : cases)
        if (!skipped(c.name) && c.after) expected[pathOf(c.name).string()] = c.after;
    for (const auto& [path, doc] : contents) got[path] = doc.displayName.value_or("");
    expected.insert(beside.begin(), beside.end());
    EXPECT_EQ(got, expected);
    for (const auto& [path, inode] : inodes) EXPECT_EQ(contents[path].inode, inode) << path;

    // Nothing changed since: nothing is imported, as the importer now run
    // crashes on every document.
    UseFaultyImporter(dir_ / "faulty");
    auto again = Index({"update", "--json", docs_.string()});
    const auto quiet = again.json();
    EXPECT_EQ(quiet["unchanged"], int64_t(expected.size() - beside.size())) << again.out << again.err;
    for (const char* count : {"added", "updated", "removed", "failed"}) EXPECT_EQ(quiet[count], 0) << count;
    EXPECT_EQ(again.status, 0) << again.err;
}

// An update with nothing changed imports nothing and writes nothing: the
// importer it would run crashes on every document, and the index file is
// the same to the byte. Changing one document shows that it would.
TEST_F(IndexTest, AnUnchangedUpdateImportsNothingAndWritesNothing) {
    constexpr int kDocuments = 40;
    for (int i = 0; i < kDocuments; ++i)
        Document("f" + std::to_string(i % 4) + "/crash" + std::to_string(i) + ".job",
                 NamedJob("Job " + std::to_string(i)));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    const std::string bytes = vesko::test::ReadBytes(db_);
    UseFaultyImporter(dir_ / "faulty");
    auto same = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.json()["unchanged"], kDocuments) << same.out;
    EXPECT_EQ(same.json()["failed"], 0) << same.out;
    EXPECT_TRUE(vesko::test::ReadBytes(db_) == bytes) << "the index file was written";

    Document("f1/crash1.job", NamedJob("Job 1 again"));
    auto one = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(one.json()["failed"], 1) << one.out;
    EXPECT_EQ(one.json()["unchanged"], kDocuments - 1) << one.out;
}

TEST_F(IndexTest, AReadOnlyIndexIsQueried) {
    Document("render.job", NamedJob("Render Farm"));
    fs::path folder = dir_ / "ro";
    fs::create_directories(folder);
    db_ = folder / "index.sqlite";
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    fs::permissions(db_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    struct Restore {
        fs::path f;
        ~Restore() { fs::permissions(f, fs::perms::owner_all); }
    } restore{folder};
    std::optional<ScopedMount> bind;
    if (geteuid() == 0) {
        // Permissions do not hold for root: the folder is mounted read-only.
        bind.emplace(folder, "mount --bind -o ro " + ShellQuote(folder.string()));
        if (!bind->ok()) GTEST_SKIP() << "cannot make a read-only folder for root here";
    }
    FileState before = FileState::Of(db_);
    auto r = Find({"render"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (docs_ / "render.job").string() + "\n");
    EXPECT_EQ(Index({"status", "--json"}).json()["documents"], 1);
    auto update = Index({"update", docs_.string()});
    EXPECT_EQ(update.status, 1);
    EXPECT_NE(update.err.find(db_.string() + ": "), std::string::npos) << update.err;
    EXPECT_EQ(FileState::Of(db_), before);
}

TEST_F(IndexTest, AnUpdateKilledAnywhereLeavesEachDocumentAsItWasOrAsItIs) {
    constexpr int kDocuments = 120;
    auto name = [](const std::string& version, int i) { return version + " Version " + std::to_string(i); };
    for (int i = 0; i < kDocuments; ++i) Document("job" + std::to_string(i) + ".job", NamedJob(name("Old", i)));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    for (int i = 0; i < kDocuments; ++i)
        vesko::test::SaveJobDocument(docs_ / ("job" + std::to_string(i) + ".job"), NamedJob(name("New", i)));
    for (int i = 0; i < 40; ++i) Document("added" + std::to_string(i) + ".job", NamedJob(name("New", 1000 + i)));

    std::mt19937 random(20261218);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        StartedTool update(Tool("vesko-index"), {"update", "--batch", "7", "--db", db_.string(), docs_.string()},
                           {{"VESKO_IMPORTER_PATH", VESKO_BINARY_DIR}});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
        update.Stop(SIGKILL);

        auto contents = Contents();
        for (const auto& [path, doc] : contents) {
            std::string file = fs::path(path).filename().string();
            int i = file.starts_with("added") ? 1000 + std::stoi(file.substr(5)) : std::stoi(file.substr(3));
            EXPECT_TRUE(doc.displayName == name("Old", i) || doc.displayName == name("New", i)) << path;
            // The text is of the same version as the name.
            std::string lower = doc.displayName.value_or("");
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(doc.textContent && doc.textContent->starts_with(lower + " job ")) << path;
        }
        EXPECT_GE(contents.size(), std::size_t(kDocuments));
        // The word index agrees with the documents, and so do the paths
        // that word queries give.
        auto olds = Find({"old", "--count"}), news = Find({"new", "--count"});
        EXPECT_EQ(std::stoul(olds.out) + std::stoul(news.out), contents.size()) << olds.err << news.err;
        std::vector<std::string> found = Find({"old"}).lines(), newer = Find({"new"}).lines();
        found.insert(found.end(), newer.begin(), newer.end());
        std::sort(found.begin(), found.end());
        std::vector<std::string> paths;
        for (const auto& [path, doc] : contents) paths.push_back(path);
        EXPECT_EQ(found, paths);
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
        sqlite3_finalize(s);
        sqlite3_close(h);
    }
    auto finished = Index({"update", docs_.string()});
    EXPECT_EQ(finished.status, 0) << finished.err;
    auto contents = Contents();
    EXPECT_EQ(contents.size(), std::size_t(kDocuments + 40));
    for (const auto& [path, doc] : contents) EXPECT_TRUE(doc.displayName->starts_with("New")) << path;
}

// An update from empty makes the indexes beside the tables' keys after its documents; one
// killed before its end leaves an index without them, which still answers
// fact queries right, and the next update makes them again.
TEST_F(IndexTest, AFirstUpdateKilledBeforeItsEndLeavesTheFactIndexesToTheNext) {
    constexpr int kDocuments = 300;
    for (int i = 0; i < kDocuments; ++i)
        Document("job" + std::to_string(i) + ".job", NamedJob("Job " + std::to_string(i)));
    auto indexes = [&] { return vesko::test::IndexNamesOf(db_); };
    const std::string all = "documents_stamps facts_by_number facts_by_text ";
    const std::string query = "com_vesko_job_name == \"Job 1*\"";
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    EXPECT_EQ(indexes(), all);
    EXPECT_EQ(Find({query, "--count"}).out, "111\n");

    // Killed once its first batches are stored, before the last.
    bool killed = false;
    for (int round = 0; round < 5 && !killed; ++round) {
        fs::remove(db_);
        fs::remove(db_.string() + "-wal");
        fs::remove(db_.string() + "-shm");
        pid_t pid = fork();
        if (pid == 0) {
            setenv("VESKO_IMPORTER_PATH", VESKO_BINARY_DIR, 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::string tool = Tool("vesko-index");
            execl(tool.c_str(), "vesko-index", "update", "--jobs", "1", "--batch", "10", "--db", db_.c_str(),
                  docs_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The documents stored so far, read beside the writer.
        auto stored = [&] { return vesko::test::DocumentRowsOf(db_); };
        while (stored() < 20 && waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        killed = Contents().size() < std::size_t(kDocuments);
    }
    ASSERT_TRUE(killed) << "every update ended before it was killed";
    EXPECT_EQ(indexes(), "");
    // What a fact query finds is what the index holds.
    std::size_t named = 0;
    for (const auto& [path, doc] : Contents()) named += doc.displayName->starts_with("Job 1");
    EXPECT_EQ(Find({query, "--count"}).out, std::to_string(named) + "\n");

    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    EXPECT_EQ(indexes(), all);
    EXPECT_EQ(Find({query, "--count"}).out, "111\n");
}

// The count of documents looked at, on a terminal: rewritten in place where
// the terminal can do that; where it cannot (TERM=dumb, or none named) or
// the user asks for plain output (NO_COLOR), whole lines at every tenth and
// not one control character.
TEST_F(IndexTest, ProgressOnATerminalFollowsTermAndNoColor) {
    for (int i = 0; i < 30; ++i) Document("job" + std::to_string(i) + ".job", NamedJob("Job " + std::to_string(i)));
    const std::vector<std::pair<std::string, std::string>> base{
        {"VESKO_IMPORTER_PATH", importerPath_}, {"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / "data").string()}};
    int run = 0;
    auto update = [&](std::vector<std::pair<std::string, std::string>> environment) {
        environment.insert(environment.begin(), base.begin(), base.end());
        const std::string db = (dir_ / ("run" + std::to_string(run++) + ".sqlite")).string();
        return vesko::test::RunOnTerminal(Tool("vesko-index"), {"update", "--db", db, docs_.string()}, environment);
    };
    const std::vector<std::pair<std::string, std::string>> plain[] = {
        {{"TERM", "dumb"}}, {{"TERM", ""}}, {{"NO_COLOR", "1"}}};
    for (const auto& environment : plain) {
        SCOPED_TRACE(environment.front().first + "=" + environment.front().second);
        auto seen = update(environment);
        if (!seen) GTEST_SKIP() << "no pseudo-terminal can be opened here";
        vesko::test::ExpectPlainProgress(*seen, "vesko-index", 30, "documents");
    }
    // A terminal that can: the line drawn and rewritten in place, then
    // cleared before the summary (which goes to standard output).
    auto seen = update({});
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->find("\rvesko-index: 0 of 30 documents\x1b[K"), std::string::npos) << *seen;
    EXPECT_TRUE(std::regex_search(*seen, std::regex("\rvesko-index: 30 of 30 documents(, [0-9.]+ a second)?\x1b\\[K")))
        << *seen;
    EXPECT_TRUE(seen->ends_with("\r\x1b[K")) << *seen;
}

// A new index is one from its first commit: a first update killed at any
// point leaves no index, or one that every tool reads and the next update
// completes.
TEST_F(IndexTest, AFirstUpdateKilledAnywhereLeavesAnIndexEveryToolUses) {
    constexpr int kDocuments = 300, kPoints = 30;
    for (int i = 0; i < kDocuments; ++i)
        Document("job" + std::to_string(i) + ".job", NamedJob("Render " + std::to_string(i)));
    auto removeIndex = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db_.string() + suffix);
    };
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string none = db_.string() + ": there is no index here yet (vesko-index update makes one)\n";
    // Killed inside the transaction that makes the schema: its journal is
    // left, which a reader may not roll back.
    const std::string unfinished = db_.string() +
                                   ": the index is not whole yet (a writer stopped while making or changing it); "
                                   "vesko-index update completes it\n";
    for (int point = 0; point < kPoints; ++point) {
        SCOPED_TRACE(point);
        removeIndex();
        StartedTool update(Tool("vesko-index"), {"update", "--batch", "50", "--db", db_.string(), docs_.string()},
                           {{"VESKO_IMPORTER_PATH", VESKO_BINARY_DIR}});
        std::this_thread::sleep_for(took * point / kPoints);
        update.Stop(SIGKILL);

        auto status = Index({"status"});
        if (status.status != 0) {
            EXPECT_TRUE(status.err == "vesko-index: " + none || status.err == "vesko-index: " + unfinished)
                << status.err;
        }
        auto count = Find({"--count", "render"});
        if (count.err.empty()) {
            EXPECT_EQ(std::to_string(std::stoll(count.out)) + "\n", count.out);
        } else {
            EXPECT_TRUE(count.err == "vesko-mdfind: " + none || count.err == "vesko-mdfind: " + unfinished)
                << count.err;
        }
        auto next = Index({"update", docs_.string()});
        EXPECT_EQ(next.status, 0) << next.err;
        auto contents = Contents();
        EXPECT_EQ(contents.size(), std::size_t(kDocuments));
        for (const auto& [path, doc] : contents) {
            std::string file = fs::path(path).filename().string();
            EXPECT_EQ(doc.displayName, "Render " + file.substr(3, file.size() - 7)) << path;
        }
        EXPECT_EQ(Find({"--count", "render"}).out, std::to_string(kDocuments) + "\n");
    }
}

// An index whose header does not name it yet, its schema and id only in
// the log until the first checkpoint (as a writer killed early, or still
// running, may leave it), is an index to every tool, read with its log.
TEST_F(IndexTest, AnIndexNamedOnlyInItsLogIsAnIndex) {
    Document("render.job", NamedJob("Render Farm"));
    fs::path made = dir_ / "made.sqlite";
    ASSERT_EQ(Run("vesko-index", {"update", docs_.string(), "--db", made.string()}, false).status, 0);
    std::vector<std::string> schema;
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2(made.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        // The word index's own tables come with it.
        sqlite3_prepare_v2(h,
                           "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL AND name NOT LIKE 'documents_text_%' "
                           "ORDER BY type = 'trigger', rowid",
                           -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(h);
    }
    ASSERT_FALSE(schema.empty());
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
    sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(h, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string sql = "BEGIN;";
    for (const auto& statement : schema) sql += statement + ";";
    sql += "PRAGMA application_id=" + std::to_string(0x56534B49) + "; PRAGMA user_version=3; COMMIT;";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(h);
    ASSERT_TRUE(fs::exists(db_.string() + "-wal"));
    auto header = vesko::test::ReadBytes(db_).substr(68, 4);
    ASSERT_EQ(header, std::string(4, '\0'));

    auto status = Index({"status", "--json"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.json().value("documents", -1), 0);
    EXPECT_EQ(Find({"--count", "render"}).out, "0\n");
    auto update = Index({"update", docs_.string()});
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(Find({"render"}).out, (docs_ / "render.job").string() + "\n");
    EXPECT_EQ(vesko::test::ReadBytes(db_).substr(68, 4), "VSKI");
}

}  // namespace

// Ctrl-C or SIGTERM during an update: it stores the batch it holds, says
// what it stored, and exits 128 + the signal; the index holds exactly what
// the summary counts, and the next update goes on with the rest.
TEST_F(IndexTest, AnUpdateStoppedByASignalStoresItsBatchAndSaysWhatItStored) {
    constexpr int kDocuments = 2000;
    for (int i = 0; i < kDocuments; ++i)
        Document("job" + std::to_string(i) + ".job", NamedJob("Job " + std::to_string(i)));
    const struct {
        int signal;
        int status;
        const char* name;
    } kStops[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    std::size_t held = 0;
    for (const auto& stop : kStops) {
        SCOPED_TRACE(stop.name);
        const fs::path out = dir_ / "update.out", err = dir_ / "update.err";
        StartedTool update(Tool("vesko-index"), {"update", "--batch", "50", "--db", db_.string(), docs_.string()},
                           {{"VESKO_IMPORTER_PATH", VESKO_BINARY_DIR}}, out, err);
        ASSERT_TRUE(update.started());
        // Once this round has stored its first batch.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (vesko::test::DocumentRowsOf(db_) <= int64_t(held) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int wstatus = update.Stop(stop.signal);
        ASSERT_NE(wstatus, -1);
        ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
        EXPECT_EQ(WEXITSTATUS(wstatus), stop.status) << vesko::test::ReadBytes(err);
        EXPECT_EQ(vesko::test::ReadBytes(err), "vesko-index: stopped by " + std::string(stop.name) +
                                                   "; what was stored is kept, and the next update goes on with the "
                                                   "rest\n");
        const std::string summary = vesko::test::ReadBytes(out);
        long added = -1, updated = -1, removed = -1, failed = -1, unchanged = -1;
        ASSERT_EQ(std::sscanf(summary.c_str(), "%ld added, %ld updated, %ld removed, %ld failed (%ld unchanged)\n",
                              &added, &updated, &removed, &failed, &unchanged),
                  5)
            << summary;
        EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1) << summary;
        EXPECT_EQ(updated + removed + failed, 0) << summary;
        EXPECT_GT(added, 0) << summary;
        const std::size_t now = Contents().size();
        EXPECT_EQ(now, held + std::size_t(added)) << summary;
        EXPECT_LT(now, std::size_t(kDocuments)) << "the update ended before the signal came";
        held = now;
    }
    auto rest = Index({"update", docs_.string()});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out, std::to_string(kDocuments - held) + " added, 0 updated, 0 removed, 0 failed (" +
                            std::to_string(held) + " unchanged)\n");
    EXPECT_EQ(Contents().size(), std::size_t(kDocuments));
}
