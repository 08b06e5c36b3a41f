// The shared index on a PostgreSQL server (the test program's own,
// tests/postgres_fixture.h): many updaters at once, a server restarted in
// the middle of an update, refused logins and schemas, the location from
// the environment and the export. What holds on every back end is tested
// on both in index_test and mdfind_test.
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "tests/index_fixtures.h"
#include "tools/common/Facts.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::IndexFixture;
using vesko::test::NamedJob;
using vesko::test::ReadBytes;
using vesko::test::ShellQuote;

class ServerIndexTest : public IndexFixture {
protected:
    // The stored name of kMDItemFSSize: its place in the table of names.
    static std::string FSSizePlace() {
        for (std::size_t i = 0; i < vesko::tools::kFactNames.size(); ++i)
            if (vesko::tools::kFactNames[i].name == std::string_view("kMDItemFSSize")) return std::to_string(i);
        return "-1";
    }
    // "WHEN place THEN 'name'" for every name of the table.
    static std::string NamesAsText() {
        std::string out;
        for (std::size_t i = 0; i < vesko::tools::kFactNames.size(); ++i)
            out += " WHEN " + std::to_string(i) + " THEN '" + std::string(vesko::tools::kFactNames[i].name) + "'";
        return out;
    }
    void SetUp() override {
        IndexFixture::SetUp();
        UsePostgres();
    }
    // Makes `count` documents under folder/, named n.job, displayed "Job n".
    std::set<std::string> Documents(const std::string& folder, int count) {
        std::set<std::string> made;
        for (int i = 0; i < count; ++i)
            made.insert(
                Document(folder + "/" + std::to_string(i) + ".job", NamedJob("Job " + std::to_string(i))).string());
        return made;
    }
    std::string Command(const std::vector<std::string>& args, const std::string& hostName) const {
        std::string cmd = Env() + " VESKO_INDEX_HOST=" + ShellQuote(hostName) + " " + ShellQuote(Tool("vesko-index"));
        for (const auto& a : args) cmd += " " + ShellQuote(a);
        return cmd + " --db " + ShellQuote(Location());
    }
};

TEST_F(ServerIndexTest, UpdatersAtOnceOverOverlappingFoldersKeepEachDocumentOnce) {
    auto all = Documents("a", 40);
    auto more = Documents("a/b", 40);
    all.insert(more.begin(), more.end());
    more = Documents("c", 40);
    all.insert(more.begin(), more.end());
    // Six updaters on a database without an index yet: they make the schema
    // together, then store overlapping documents in small batches.
    const std::vector<std::string> folders = {"", "a", "a/b", "", "c", "a"};
    std::string script;
    auto out = [&](std::size_t i) { return dir_ / ("out" + std::to_string(i)); };
    for (std::size_t i = 0; i < folders.size(); ++i)
        script +=
            Command({"update", "--json", "--batch", "7", (docs_ / folders[i]).string()}, "host" + std::to_string(i)) +
            " >" + ShellQuote(out(i).string()) + " 2>" + ShellQuote(out(i).string() + ".err") + " & ";
    script += "fail=0; for j in $(jobs -p); do wait $j || fail=1; done; exit $fail";
    int status = std::system(("bash -c " + ShellQuote(script)).c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Each document was added by exactly one of them (the others found it
    // there, or replaced it), and is there once.
    int added = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(ReadBytes(out(i).string() + ".err"), "");
        added += nlohmann::json::parse(ReadBytes(out(i)))["added"].get<int>();
    }
    EXPECT_EQ(added, int(all.size()));
    auto contents = Contents();
    std::set<std::string> indexed;
    for (const auto& [path, doc] : contents) indexed.insert(path);
    EXPECT_EQ(indexed, all);
    // Each row keeps the host that stored it last.
    EXPECT_EQ(
        server_->Sql(url_.substr(url_.rfind('/') + 1), "SELECT count(*) FROM documents WHERE host NOT LIKE 'host_'"),
        "0");
    // Queries see every document once.
    EXPECT_EQ(Find({"-count", "job"}).out, std::to_string(all.size()) + "\n");
}

TEST_F(ServerIndexTest, AServerRestartedDuringAnUpdateLosesNothing) {
    auto all = Documents("many", 400);
    std::string cmd = Command({"update", "--batch", "3", docs_.string()}, "restarted") + " >" +
                      ShellQuote((dir_ / "out").string()) + " 2>" + ShellQuote((dir_ / "err").string());
    pid_t update = fork();
    if (update == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Once the update has stored some batches, the server goes away for a
    // while and comes back.
    const std::string database = url_.substr(url_.rfind('/') + 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool started = false;
    while (std::chrono::steady_clock::now() < deadline) {
        PGconn* c = PQconnectdb(url_.c_str());
        PGresult* r = PQexec(c, "SELECT count(*) FROM documents");
        started = PQresultStatus(r) == PGRES_TUPLES_OK && std::atoi(PQgetvalue(r, 0, 0)) > 20;
        PQclear(r);
        PQfinish(c);
        if (started) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(started);
    bool during = waitpid(update, nullptr, WNOHANG) == 0;
    ASSERT_TRUE(server_->Restart(1.0));
    int status = 0;
    if (during) waitpid(update, &status, 0);
    EXPECT_TRUE(during) << "the update ended before the restart";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(dir_ / "err");
    EXPECT_EQ(ReadBytes(dir_ / "out"), "400 added, 0 updated, 0 removed, 0 failed (0 unchanged)\n")
        << ReadBytes(dir_ / "err");
    auto contents = Contents();
    ASSERT_EQ(contents.size(), all.size());
    for (const auto& path : all) {
        std::string n = fs::path(path).stem().string();
        EXPECT_EQ(contents[path].displayName, "Job " + n) << path;
        EXPECT_EQ(contents[path].fsName, n + ".job") << path;
    }
}

TEST_F(ServerIndexTest, RefusalsAreOneLineAndNeverShowThePassword) {
    Document("one.job", NamedJob("One"));
    const std::string database = url_.substr(url_.rfind('/') + 1);
    const std::string port = url_.substr(url_.find("127.0.0.1:") + 10, url_.rfind('/') - url_.find("127.0.0.1:") - 10);

    // An unknown user, with a password in the URL.
    std::string ghost = "postgresql://ghost:hunter2@127.0.0.1:" + port + "/" + database;
    for (const auto& args : std::vector<std::vector<std::string>>{{"update", docs_.string()}, {"status"}}) {
        auto r = Run(
            "vesko-index",
            [&] {
                auto a = args;
                a.insert(a.end(), {"--db", ghost});
                return a;
            }(),
            false);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.starts_with("vesko-index: postgresql://ghost:***@127.0.0.1:" + port + "/" + database +
                                      ": cannot connect to the index server: "))
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    auto find = Run("vesko-mdfind", {"one", "--db", ghost + "?password=hunter2&sslmode=disable"}, false);
    EXPECT_EQ(find.status, 2);
    EXPECT_EQ(find.err.find("hunter2"), std::string::npos) << find.err;
    EXPECT_NE(find.err.find("password=***&sslmode=disable"), std::string::npos) << find.err;

    // A user who may log in but not make tables.
    server_->Sql(database, "CREATE ROLE reader LOGIN");
    auto refused = Run("vesko-index", {"update", docs_.string(), "--db", server_->Url(database, "reader")}, false);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("vesko-index: " + server_->Url(database, "reader") +
                                        ": the index server refuses this user the index's schema ("))
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;

    // A database that holds a documents table of another program is left alone.
    std::string other = server_->NewDatabase();
    server_->Sql(other.substr(other.rfind('/') + 1), "CREATE TABLE documents (x int)");
    auto notOurs = Run("vesko-index", {"update", docs_.string(), "--db", other}, false);
    EXPECT_EQ(notOurs.status, 1);
    EXPECT_EQ(notOurs.err, "vesko-index: " + other + ": is not a vesko index (a documents table of another program)\n");
}

// Every form of location that carries a password, each run through the
// tools: the password (as written, decoded, encoded, or the pieces libpq
// reads out of it) appears on neither output, nor in the rows stored.
TEST_F(ServerIndexTest, NoFormOfThePasswordIsEverShown) {
    Document("one.job", NamedJob("One"));
    const std::string database = url_.substr(url_.rfind('/') + 1);
    const std::string port = url_.substr(url_.find("127.0.0.1:") + 10, url_.rfind('/') - url_.find("127.0.0.1:") - 10);
    const std::string at = "@127.0.0.1:" + port + "/" + database;
    struct Case {
        std::string what, location;
        std::vector<std::string> secrets;  // every text that gives the password away
        bool connects = false;             // the server (trust) lets it in
    };
    const std::vector<Case> cases = {
        {"userinfo", "postgresql://vesko:S3cretPW" + at, {"S3cretPW"}, true},
        {"userinfo, an unknown user", "postgresql://ghost:S3cretPW" + at, {"S3cretPW"}},
        {"a good percent-encoding", "postgresql://vesko:S3cret%50W%21" + at, {"S3cret", "S3cretPW!", "%50W"}, true},
        {"a bad percent-encoding", "postgresql://vesko:Wr%ZZngS3c" + at, {"Wr%ZZng", "ZZngS3c", "%25ZZng"}},
        {"a forbidden %00", "postgresql://vesko:S3c%00ret" + at, {"S3c", "%00ret"}},
        {"a malformed host", "postgresql://vesko:S3cretPW@[::1:" + port + "/" + database, {"S3cretPW"}},
        {"a bad port", "postgresql://vesko:S3cretPW@127.0.0.1:99999/" + database, {"S3cretPW"}},
        {"a port that is no number", "postgresql://vesko:S3cretPW@127.0.0.1:x" + port + "/" + database, {"S3cretPW"}},
        {"an unencoded @ and /", "postgresql://vesko:S3c@Qx7/Zp9" + at, {"S3c", "Qx7", "Zp9"}},
        {"an unencoded ?", "postgresql://vesko:S3c?ret=1" + at, {"S3c", "ret=1"}, true},
        {"a password= parameter and an unknown one",
         "postgresql://vesko" + at + "?password=S3cretPW&bogus=1",
         {"S3cretPW"}},
        {"an encoded password= key",
         "postgresql://vesko" + at + "?pass%77ord=S3c%52etPW&sslmode=nonsense",
         {"S3c%52etPW", "S3cRetPW"}},
        {"a password= parameter that connects",
         "postgresql://vesko" + at + "?password=S3cretPW&sslmode=disable",
         {"S3cretPW"},
         true},
        {"a malformed URL with a password= parameter",
         "postgresql://vesko@[::1/" + database + "?password=S3cretPW",
         {"S3cretPW"}},
        {"keyword/value", "host=127.0.0.1 port=" + port + " password=S3cretPW dbname=" + database, {"S3cretPW"}},
        {"keyword/value, quoted",
         "host=127.0.0.1 password = 'S3c ret\\'PW' dbname=" + database,
         {"S3c ret", "ret'PW", "ret\\'PW"}},
        {"keyword/value, a setting inside a quoted value",
         "host=127.0.0.1 password='a password=b S3cQ7z' dbname=x",
         {"S3cQ", "z'"}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::vector<std::string>>> runs;
        // An update with a keyword/value string would make a file by that name.
        if (c.location.starts_with("postgresql://"))
            runs.push_back({"vesko-index", {"update", docs_.string(), "--db", c.location}});
        runs.push_back({"vesko-index", {"status", "--db", c.location}});
        runs.push_back({"vesko-index", {"status", "--json", "--db", c.location}});
        runs.push_back({"vesko-mdfind", {"one", "--db", c.location}});
        for (const auto& [tool, args] : runs) {
            auto r = Run(tool, args, false);
            if (c.connects)
                EXPECT_EQ(r.status, 0) << c.what << ": " << tool << " " << args[0] << ": " << r.err;
            else  // vesko-mdfind fails as grep does
                EXPECT_EQ(r.status, tool == "vesko-mdfind" ? 2 : 1)
                    << c.what << ": " << tool << " " << args[0] << ": " << r.err;
            for (const auto& secret : c.secrets) {
                EXPECT_EQ(r.out.find(secret), std::string::npos) << c.what << ": " << tool << ": " << r.out;
                EXPECT_EQ(r.err.find(secret), std::string::npos) << c.what << ": " << tool << ": " << r.err;
            }
            EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        }
    }
    // The rows name the machine that indexed them, never the location.
    std::string stored = server_->Sql(database, "SELECT string_agg(host || ' ' || path, ' ') FROM documents");
    EXPECT_NE(stored, "");
    for (const auto& c : cases)
        for (const auto& secret : c.secrets) EXPECT_EQ(stored.find(secret), std::string::npos) << stored;
}

TEST_F(ServerIndexTest, AnIndexHeldByAnotherClientIsWaitedForABoundedTime) {
    Document("one.job", NamedJob("One"));
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    // Another client holds the schema's lock and the document's row.
    PGconn* other = PQconnectdb(url_.c_str());
    for (const char* sql : {"BEGIN", "SELECT pg_advisory_xact_lock(1448299337)", "SELECT 1 FROM documents FOR UPDATE"})
        PQclear(PQexec(other, sql));
    std::ofstream(docs_ / "one.job", std::ios::app) << "";
    fs::last_write_time(docs_ / "one.job", fs::file_time_type::clock::now());
    for (const auto& args : std::vector<std::vector<std::string>>{{"erase", "--wait", "0.3"},
                                                                  {"update", "--wait", "0.3", docs_.string()}}) {
        auto r = Index(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "vesko-index: " + url_ + ": the index is busy: another update has held it for 0.3 s\n");
    }
    PQclear(PQexec(other, "ROLLBACK"));
    PQfinish(other);
    EXPECT_EQ(Contents().size(), 1u);
    EXPECT_EQ(Index({"update", docs_.string()}).out, "0 added, 1 updated, 0 removed, 0 failed (0 unchanged)\n");
}

TEST_F(ServerIndexTest, TheLocationComesFromTheEnvironmentAndExportStreamsEachDocument) {
    Document("harbour.job", NamedJob("Harbour Survey"));
    Document("sub/études.job", NamedJob("\x83tudes"));
    ASSERT_EQ(setenv("VESKO_INDEX_URL", url_.c_str(), 1), 0);
    auto update = Run("vesko-index", {"update", docs_.string()}, false);
    EXPECT_EQ(update.status, 0) << update.err;
    auto found = Run("vesko-mdfind", {"etudes"}, false);
    EXPECT_EQ(found.out, (docs_ / "sub/études.job").string() + "\n") << found.err;
    auto status = Run("vesko-index", {"status", "--json"}, false);
    EXPECT_EQ(status.json()["documents"], 2);
    EXPECT_EQ(status.json()["index"], url_);

    auto exported = Run("vesko-index", {"export", "--ndjson"}, false);
    unsetenv("VESKO_INDEX_URL");
    EXPECT_EQ(exported.status, 0) << exported.err;
    auto lines = exported.lines();
    ASSERT_EQ(lines.size(), 2u);
    auto first = nlohmann::json::parse(lines[0]), second = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(first["path"], (docs_ / "harbour.job").string());
    EXPECT_EQ(first["attributes"]["kMDItemDisplayName"], "Harbour Survey");
    EXPECT_EQ(first["importer"], "com.vesko.importer");
    EXPECT_EQ(second["attributes"]["kMDItemDisplayName"], "Études");
    // The same on the embedded index.
    ASSERT_EQ(Run("vesko-index", {"update", docs_.string()}).status, 0);
    EXPECT_EQ(Run("vesko-index", {"export", "--ndjson"}).lines().size(), 2u);
}

// Version 1 of the shared index had no facts: it is read as it is, and
// the next update brings it to version 3 and reads every document again.
TEST_F(ServerIndexTest, AnIndexOfVersionOneIsReadAsItIsThenReadAgainForItsFacts) {
    auto made = Documents("jobs", 3);
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    const std::string database = url_.substr(url_.rfind('/') + 1);
    server_->Sql(database, "DROP TABLE facts; UPDATE meta SET value = '1' WHERE key = 'schema'");
    EXPECT_EQ(Index({"status", "--json"}).json()["schema"], 1);
    auto old = Find({"--json", "job"});
    ASSERT_EQ(old.status, 0) << old.err;
    ASSERT_EQ(old.lines().size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(old.lines()[0])["facts"], nlohmann::json::object());

    auto update = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.json()["updated"], 3);
    EXPECT_EQ(Index({"status", "--json"}).json()["schema"], 3);
    auto exported = Index({"export"});
    ASSERT_EQ(exported.lines().size(), 3u);
    for (const auto& line : exported.lines()) {
        auto j = nlohmann::json::parse(line);
        EXPECT_TRUE(made.contains(j["path"].get<std::string>())) << line;
        EXPECT_EQ(j["facts"]["kMDItemFSSize"], int64_t(fs::file_size(j["path"].get<std::string>()))) << line;
        // The importer's facts, read from the document by the update.
        EXPECT_EQ(j["facts"]["com_vesko_job_name"], j["attributes"]["kMDItemDisplayName"]) << line;
    }
    EXPECT_EQ(Index({"update", "--json", docs_.string()}).json()["unchanged"], 3);
    EXPECT_EQ(server_->Sql(database, "SELECT count(*) FROM facts WHERE name = " + FSSizePlace()), "3");
}

// An index of version 3 made before the facts were named by their place
// (named by their text): read as it is, facts and fact queries included;
// the next update makes the facts table again, named by place, and reads
// every document again, none leaving the index meanwhile.
TEST_F(ServerIndexTest, AnIndexWithFactsNamedByTextIsReadAsItIsThenReadAgainNamedByPlace) {
    auto made = Documents("jobs", 3);
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    const std::string database = url_.substr(url_.rfind('/') + 1);
    // The previous version's shape: the same rows, each name its text.
    server_->Sql(database, "ALTER TABLE facts ALTER COLUMN name TYPE text USING (CASE name " + NamesAsText() +
                               " END); DELETE FROM meta WHERE key = 'fact_names'");
    ASSERT_EQ(server_->Sql(database, "SELECT count(*) FROM facts WHERE name = 'kMDItemFSSize'"), "3");
    auto old = Find({"--json", "job"});
    ASSERT_EQ(old.status, 0) << old.err;
    ASSERT_EQ(old.lines().size(), 3u);
    auto first = nlohmann::json::parse(old.lines()[0]);
    EXPECT_EQ(first["facts"]["com_vesko_job_name"], first["attributes"]["kMDItemDisplayName"]);
    auto fsName = first["attributes"]["kMDItemFSName"].get<std::string>();
    auto byFact = Find({"com_vesko_job_name == \"Job " + fsName.substr(0, fsName.find('.')) + "\""});
    EXPECT_EQ(byFact.status, 0) << byFact.err;
    EXPECT_EQ(byFact.out, first["path"].get<std::string>() + "\n");
    EXPECT_EQ(Find({"-count", "kMDItemFSSize > 0"}).out, "3\n");

    // A writer brings it up: the facts table made again, every document
    // still found by its words until it is read again.
    auto status = Index({"status", "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    auto update = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.json()["updated"], 3);
    EXPECT_EQ(server_->Sql(database, "SELECT value FROM meta WHERE key = 'fact_names'"), "place");
    EXPECT_EQ(server_->Sql(database, "SELECT count(*) FROM facts WHERE name = " + FSSizePlace()), "3");
    for (const auto& line : Index({"export"}).lines()) {
        auto j = nlohmann::json::parse(line);
        EXPECT_TRUE(made.contains(j["path"].get<std::string>())) << line;
        EXPECT_EQ(j["facts"]["com_vesko_job_name"], j["attributes"]["kMDItemDisplayName"]) << line;
    }
    EXPECT_EQ(byFact.out, Find({"com_vesko_job_name == \"Job " + fsName.substr(0, fsName.find('.')) + "\""}).out);
    EXPECT_EQ(Index({"update", "--json", docs_.string()}).json()["unchanged"], 3);
}

}  // namespace
