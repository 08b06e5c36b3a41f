// The index stores through their interface, on both back ends: the typed
// facts kept with a document's row (with the file's own from its stamp and
// the host that stored it), given back in the table's order with their
// kinds, replaced with the row and removed with it; and the one JSON
// record that carries them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <set>
#include <string>

#include "tests/postgres_fixture.h"
#include "tests/support/Facts.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TestSupport.h"
#include "tools/indexstore/Evaluate.h"
#include "tools/indexstore/IndexStore.h"
#include "tools/indexstore/Query.h"
#include "tools/indexstore/RecordJson.h"
#include "tools/indexstore/sqlite/SqliteConnection.h"

namespace {

namespace fs = std::filesystem;
using vesko::indexstore::DocumentRecord;
using vesko::indexstore::IndexStore;
using vesko::indexstore::OpenIndexStore;
using vesko::indexstore::OpenOptions;
using vesko::tools::Fact;
using vesko::tools::FactKind;
using vesko::tools::FactList;

using vesko::test::Numbers;
using vesko::test::Texts;

// 2005-06-14T09:58:12Z, and half a second after it in nanoseconds.
constexpr int64_t kSubmitted = 1118743092;
constexpr int64_t kModifiedNs = kSubmitted * 1000000000 + 500000000;

DocumentRecord Job(const std::string& path, FactList facts, int64_t size = 2048) {
    DocumentRecord r;
    r.path = path;
    r.stamp.device = 1;
    r.stamp.inode = 7;
    r.stamp.size = size;
    r.stamp.modifiedNs = r.stamp.changedNs = kModifiedNs;
    r.importer = "com.vesko.importer";
    r.contentType = "com.vesko.job";
    r.fsName = fs::path(path).filename().string();
    r.textContent = "harbour survey";
    r.indexedAt = kSubmitted + 60;
    r.facts = std::move(facts);
    return r;
}

// The file's own facts, as a store gives them for Job's stamp.
FactList FileFacts(int64_t size = 2048) {
    return {Numbers("kMDItemFSSize", FactKind::kInteger, {double(size)}),
            Numbers("kMDItemFSContentChangeDate", FactKind::kDate, {double(kSubmitted)})};
}

class StoreOnEachBackEnd : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        setenv("VESKO_INDEX_HOST", "indexer-7", 1);
        if (GetParam() == "postgresql") {
            std::string why;
            server_ = vesko::test::PostgresServer::Shared(why);
            if (!server_) GTEST_SKIP() << why;
            location_ = server_->NewDatabase();
        } else {
            location_ = (dir_ / "index.sqlite").string();
        }
    }
    void TearDown() override { unsetenv("VESKO_INDEX_HOST"); }

    std::unique_ptr<IndexStore> Open(bool write) {
        return OpenIndexStore(location_, OpenOptions{.write = write, .waitSeconds = 5});
    }
    void Put(const std::vector<DocumentRecord>& records) {
        auto store = Open(true);
        store->BeginBatch();
        for (const auto& r : records) store->Put(r);
        store->CommitBatch();
    }
    // The rows of the facts table, counted by the back end itself.
    int64_t FactRows() {
        if (server_) return std::stoll(server_->Sql(fs::path(location_).filename(), "SELECT count(*) FROM facts"));
        return vesko::test::RowsOf(location_, "facts").value_or(-1);
    }
    // Every record with its attributes, by Find.
    std::vector<DocumentRecord> All() {
        std::vector<DocumentRecord> out;
        Open(false)->Find(vesko::indexstore::PathUnder("/"), true, [&](const DocumentRecord& r) { out.push_back(r); });
        return out;
    }

    vesko::test::TempDir dir_;
    vesko::test::PostgresServer* server_ = nullptr;
    std::string location_;
};
INSTANTIATE_TEST_SUITE_P(BackEnds, StoreOnEachBackEnd, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(StoreOnEachBackEnd, FactsComeBackInTheTablesOrderWithTheirKinds) {
    // Given out of order, with a size the stamp overrides, a name twice, a
    // text with a quote and a comma, and values that are whole and not.
    FactList given = {
        Numbers("com_vesko_job_node_clocks_mhz", FactKind::kReal, {1250.0, 2000.5}, true),
        Texts("com_vesko_job_node_names", {"g5-rack-1", "g5 \"rack\", 2"}, true),
        Numbers("kMDItemFSSize", FactKind::kInteger, {1}),
        Numbers("com_vesko_job_duration", FactKind::kReal, {12.25}),
        Numbers("com_vesko_job_submitted", FactKind::kDate, {double(kSubmitted)}),
        Numbers("com_vesko_job_id", FactKind::kInteger, {4211}),
        Texts("com_vesko_job_name", {"Harbour Survey"}),
        Numbers("com_vesko_job_node_reported", FactKind::kDate, {double(kSubmitted - 5), double(kSubmitted - 9)}, true),
        Numbers("com_vesko_job_id", FactKind::kInteger, {99}),  // given twice: the first holds
    };
    FactList expected = {
        Texts("com_vesko_job_name", {"Harbour Survey"}),
        Numbers("com_vesko_job_id", FactKind::kInteger, {4211}),
        Numbers("com_vesko_job_submitted", FactKind::kDate, {double(kSubmitted)}),
        Numbers("com_vesko_job_duration", FactKind::kReal, {12.25}),
        Texts("com_vesko_job_node_names", {"g5-rack-1", "g5 \"rack\", 2"}, true),
        Numbers("com_vesko_job_node_clocks_mhz", FactKind::kReal, {1250.0, 2000.5}, true),
        Numbers("com_vesko_job_node_reported", FactKind::kDate, {double(kSubmitted - 5), double(kSubmitted - 9)}, true),
    };
    for (auto& f : FileFacts()) expected.push_back(f);
    // A document without facts of its own has the file's.
    Put({Job("/jobs/harbour.job", given), Job("/jobs/plain.job", {}, 10)});

    auto reader = Open(false);
    auto record = reader->RecordOf("/jobs/harbour.job");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->facts, expected);
    EXPECT_EQ(record->host, "indexer-7");
    EXPECT_EQ(record->displayName, std::nullopt);
    EXPECT_EQ(record->textContent, "harbour survey");
    EXPECT_EQ(reader->RecordOf("/jobs/plain.job")->facts, FileFacts(10));
    EXPECT_FALSE(reader->RecordOf("/jobs/harbour"));
    EXPECT_FALSE(reader->RecordOf("/jobs/none.job"));
    reader.reset();

    auto all = All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, "/jobs/harbour.job");
    EXPECT_EQ(all[0].facts, expected);
    EXPECT_EQ(all[0].host, "indexer-7");
    EXPECT_EQ(all[1].facts, FileFacts(10));
}

TEST_P(StoreOnEachBackEnd, FactsAreReplacedAndRemovedWithTheirDocument) {
    FactList first = {Texts("com_vesko_job_state", {"running"}),
                      Texts("com_vesko_job_node_names", {"a", "b", "c"}, true)};
    Put({Job("/jobs/a.job", first), Job("/jobs/b.job", first)});
    EXPECT_EQ(FactRows(), 2 * (1 + 3 + 2));

    // Stored again with another stamp: the old values go, none is left
    // over from the longer list.
    DocumentRecord again = Job("/jobs/a.job", {Texts("com_vesko_job_node_names", {"z"}, true)}, 4096);
    Put({again});
    FactList expected = {Texts("com_vesko_job_node_names", {"z"}, true)};
    for (auto& f : FileFacts(4096)) expected.push_back(f);
    EXPECT_EQ(Open(false)->RecordOf("/jobs/a.job")->facts, expected);
    EXPECT_EQ(FactRows(), (1 + 2) + (1 + 3 + 2));

    // The same stamp again (another writer stored it): left as it is.
    DocumentRecord same = again;
    same.facts.clear();
    Put({same});
    EXPECT_EQ(Open(false)->RecordOf("/jobs/a.job")->facts, expected);

    {
        auto store = Open(true);
        store->BeginBatch();
        EXPECT_TRUE(store->Remove("/jobs/b.job"));
        store->CommitBatch();
    }
    EXPECT_FALSE(Open(false)->RecordOf("/jobs/b.job"));
    EXPECT_EQ(FactRows(), 1 + 2);
    vesko::indexstore::EraseIndexStore(location_, OpenOptions{.write = true});
    EXPECT_EQ(FactRows(), 0);
}

// Records come with their own facts however many there are: the server
// reads them a page at a time, so pages of documents with facts and
// without, and a query that keeps some of each page, are crossed.
TEST_P(StoreOnEachBackEnd, EachRecordFoundHasItsOwnFacts) {
    std::vector<DocumentRecord> records;
    for (int i = 0; i < 1234; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/jobs/%04d.job", i);
        FactList facts;
        if (i % 3 != 0) facts.push_back(Numbers("com_vesko_job_id", FactKind::kInteger, {double(i)}));
        records.push_back(Job(name, facts, 100 + i));
        if (i % 2) records.back().fsName = "odd.job";
    }
    Put(records);
    auto check = [&](const DocumentRecord& r) {
        int i = std::stoi(fs::path(r.path).stem().string());
        FactList expected;
        if (i % 3 != 0) expected.push_back(Numbers("com_vesko_job_id", FactKind::kInteger, {double(i)}));
        for (auto& f : FileFacts(100 + i)) expected.push_back(f);
        EXPECT_EQ(r.facts, expected) << r.path;
        EXPECT_EQ(r.host, "indexer-7") << r.path;
        return i;
    };
    auto all = All();
    ASSERT_EQ(all.size(), records.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(check(all[i]), int(i));
    int found = 0;
    Open(false)->Find(vesko::indexstore::ParseQuery("kMDItemFSName == \"odd.job\""), true,
                      [&](const DocumentRecord& r) {
                          EXPECT_EQ(check(r) % 2, 1);
                          ++found;
                      });
    EXPECT_EQ(found, 617);
}

// Queries of fact comparisons alone, over enough documents that a wide
// comparison is read whole after a narrow one on some, looked up for each
// candidate on others, and with blocks of documents removed (ids with no
// path between those found): the same documents as the records judged in
// process, in path order, and the same count.
TEST_P(StoreOnEachBackEnd, FactComparisonsAloneFindWhatTheRecordsHold) {
    std::vector<DocumentRecord> records;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/jobs/%04d.job", 2999 - i);  // ids and paths in opposite orders
        records.push_back(Job(name,
                              {Texts("com_vesko_job_state", {i % 2   ? "running"
                                                             : i % 5 ? "queued"
                                                                     : "aborted"}),
                               Numbers("com_vesko_job_priority", FactKind::kInteger, {double(i % 7)}),
                               Numbers("com_vesko_job_submitted", FactKind::kDate, {double(kSubmitted + 60 * i)}),
                               Texts("com_vesko_job_node_names", {"g5-" + std::to_string(i % 11), "g4-1"}, true)},
                              100 + i));
    }
    Put(records);
    {
        auto store = Open(true);
        store->BeginBatch();
        for (int i = 1000; i < 1400; ++i) store->Remove(records[std::size_t(i)].path);
        store->CommitBatch();
    }
    records.erase(records.begin() + 1000, records.begin() + 1400);
    const std::vector<std::string> queries = {
        "com_vesko_job_state == \"running\"",
        "com_vesko_job_priority == 3 && com_vesko_job_state == \"running\"",  // read whole
        "com_vesko_job_state == \"aborted\" && com_vesko_job_priority <= 5",  // looked up
        "com_vesko_job_submitted >= 2005-06-14T10:30Z && com_vesko_job_submitted < 2005-06-14T11:00Z && "
        "com_vesko_job_state == \"running\" && com_vesko_job_node_names == \"g5-3\"",
        "com_vesko_job_submitted > 2005-06-15T02:00Z && com_vesko_job_submitted <= 2005-06-15T05:00Z && "
        "com_vesko_job_state == \"run*\"",
        "com_vesko_job_node_names == \"g4-1\" && com_vesko_job_node_names == \"g5-1*\"",
        "com_vesko_job_priority > 6",
        // A few documents far apart: their blocks of paths looked up.
        "com_vesko_job_node_names == \"g5-5\" && com_vesko_job_state == \"aborted\" && com_vesko_job_priority == 3",
        "com_vesko_job_state == \"queued\" && com_vesko_job_state == \"running\"",
    };
    auto reader = Open(false);
    auto noWords = [](const vesko::indexstore::QueryNode&) { return false; };
    for (const auto& text : queries) {
        SCOPED_TRACE(text);
        auto query = vesko::indexstore::ParseQuery(text);
        std::vector<std::string> expected, found;
        for (const auto& r : records)
            if (vesko::indexstore::Holds(query, r, noWords)) expected.push_back(r.path);
        std::sort(expected.begin(), expected.end());
        reader->Find(query, false, [&](const DocumentRecord& r) { found.push_back(r.path); });
        EXPECT_EQ(found, expected);
        EXPECT_EQ(reader->Count(query), int64_t(expected.size()));
    }
}

// The record's JSON: every fact under "facts" in the table's order, each a
// value or a list of values of its kind; dates as UTC text.
// The word index follows each document's words through every change, made
// in one batch or across batches: a document added, replaced (twice in one
// batch, or after it came in that batch), removed (after it came, or after
// it was replaced, in that batch), and a removed document's place taken by
// a new one; and a later batch takes out again none of the words the one
// before took out. No word of a former value is left, and on SQLite the
// word index equals what its rows give (FTS5's own check against them).
TEST_P(StoreOnEachBackEnd, WordsFollowTheirDocumentsThroughChangesInOneBatchAndAcross) {
    auto job = [](const std::string& name, const std::string& words, int64_t size) {
        DocumentRecord r = Job("/jobs/" + name + ".job", {}, size);
        r.textContent = words;
        return r;
    };
    {
        auto store = Open(true);
        store->BeginBatch();
        for (const char* name : {"alpha", "bravo", "charlie", "delta", "echo"})
            store->Put(job(name, std::string("first ") + name + "word", 1));
        store->Put(job("bravo", "second bravoword", 2));  // replaced in the batch it came in
        store->Remove("/jobs/charlie.job");               // removed in the batch it came in
        store->CommitBatch();
        store->BeginBatch();
        store->Put(job("alpha", "second alphaword", 2));  // replaced twice
        store->Put(job("alpha", "third alphaword", 3));
        store->Put(job("delta", "second deltaword", 2));  // replaced, then removed
        store->Remove("/jobs/delta.job");
        store->Remove("/jobs/echo.job");  // the last row: its place taken by the next
        store->Put(job("foxtrot", "first foxtrotword", 1));
        store->CommitBatch();
        store->BeginBatch();
        store->Put(job("golf", "golfword", 1));  // a later batch takes out nothing again
        store->CommitBatch();
    }
    auto found = [&](const std::string& words) {
        std::string paths;
        Open(false)->Find(vesko::indexstore::ParseWords(words), false,
                          [&](const DocumentRecord& r) { paths += r.path + " "; });
        return paths;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"first", "/jobs/foxtrot.job "},
        {"second", "/jobs/bravo.job "},
        {"third", "/jobs/alpha.job "},
        {"alphaword", "/jobs/alpha.job "},
        {"bravoword", "/jobs/bravo.job "},
        {"charlieword", ""},
        {"deltaword", ""},
        {"echoword", ""},
        {"foxtrotword", "/jobs/foxtrot.job "},
        {"golfword", "/jobs/golf.job "},
        {"harbour", ""},
    };
    for (const auto& [words, paths] : cases) EXPECT_EQ(found(words), paths) << words;
    if (server_) return;
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(location_.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(h, "INSERT INTO documents_text(documents_text, rank) VALUES ('integrity-check', 1)", nullptr,
                          nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(h);
}

TEST(RecordJson, FactsAreWrittenByKind) {
    DocumentRecord r =
        Job("/jobs/harbour.job",
            {Texts("com_vesko_job_state", {"running"}), Numbers("com_vesko_job_id", FactKind::kInteger, {4211}),
             Numbers("com_vesko_job_submitted", FactKind::kDate, {double(kSubmitted)}),
             Numbers("com_vesko_job_duration", FactKind::kReal, {12.25}),
             Texts("com_vesko_job_node_names", {"g5-rack-1"}, true),
             Numbers("com_vesko_job_node_clocks_mhz", FactKind::kReal, {1250, 2000.5}, true),
             Numbers("com_vesko_job_node_reported", FactKind::kDate, {-1, 0}, true),
             Texts("com_vesko_job_file_names", {}, true)});
    r.host = "indexer-7";
    EXPECT_EQ(vesko::indexstore::RecordJsonLine(r),
              R"({"path":"/jobs/harbour.job","importer":"com.vesko.importer","contentType":"com.vesko.job",)"
              R"("indexedAt":1118743152,"attributes":{"kMDItemFSName":"harbour.job",)"
              R"("kMDItemTextContent":"harbour survey"},"facts":{"com_vesko_job_state":"running",)"
              R"("com_vesko_job_id":4211,"com_vesko_job_submitted":"2005-06-14T09:58:12Z",)"
              R"("com_vesko_job_duration":12.25,"com_vesko_job_node_names":["g5-rack-1"],)"
              R"("com_vesko_job_node_clocks_mhz":[1250.0,2000.5],)"
              R"("com_vesko_job_node_reported":["1969-12-31T23:59:59Z","1970-01-01T00:00:00Z"]},)"
              R"("host":"indexer-7"})");
    r.facts.clear();
    r.host.clear();
    EXPECT_TRUE(vesko::indexstore::RecordJsonLine(r).ends_with(R"("facts":{},"host":null})"));
}

// The indexes beside the tables' keys (the facts', the stamps') are put off by a writer told
// of many additions (an update from empty, or one adding at least as many
// documents as the index holds) and made at the update's end; a reader
// meanwhile finds the same documents; one rolled back keeps them; one
// never ended (a writer killed) leaves them to the next writer's open.
TEST(SqliteQueryIndexes, PutOffByALoadAndMadeAtItsEndOrByTheNextWriter) {
    vesko::test::TempDir dir;
    const std::string file = (dir.path() / "index.sqlite").string();
    const OpenOptions writing{.write = true, .waitSeconds = 5};
    auto indexes = [&] { return vesko::test::IndexNamesOf(file); };
    const std::string all = "documents_stamps facts_by_number facts_by_text ";
    auto job = [](int i) {
        return Job("/jobs/" + std::to_string(i) + ".job",
                   {Texts("com_vesko_job_state", {i % 2 ? "running" : "done"}),
                    Numbers("com_vesko_job_id", FactKind::kInteger, {double(i)})});
    };
    // Read by another process's way: a reader of its own.
    auto found = [&](const std::string& query) {
        return OpenIndexStore(file, OpenOptions{})->Count(vesko::indexstore::ParseQuery(query));
    };
    auto load = [&](IndexStore& store, int from, int to, int64_t told) {
        store.BeginBatch();
        store.ExpectAdditions(told);
        for (int i = from; i < to; ++i) store.Put(job(i));
        store.CommitBatch();
    };
    {
        auto store = OpenIndexStore(file, writing);
        EXPECT_EQ(indexes(), all);
        // Rolled back: the drop with it, and told again it drops them again.
        store->BeginBatch();
        store->ExpectAdditions(10);
        EXPECT_EQ(indexes(), all);  // not yet committed
        store->RollbackBatch();
        EXPECT_EQ(indexes(), all);
        load(*store, 0, 10, 10);
        EXPECT_EQ(indexes(), "");
        EXPECT_EQ(found("com_vesko_job_state == \"running\""), 5);
        EXPECT_EQ(found("com_vesko_job_id >= 4 && com_vesko_job_id < 7"), 3);
        store->EndUpdate();
        EXPECT_EQ(indexes(), all);
        EXPECT_EQ(found("com_vesko_job_state == \"running\""), 5);
        // Fewer additions than it holds, and fewer than a thousand: kept.
        load(*store, 10, 15, 5);
        EXPECT_EQ(indexes(), all);
        store->EndUpdate();
        // As many as it holds, and a thousand or more: put off again,
        // and the writer gone before its end.
        load(*store, 15, 20, 1000);
        EXPECT_EQ(indexes(), "");
    }
    EXPECT_EQ(indexes(), "");
    EXPECT_EQ(found("com_vesko_job_id >= 4 && com_vesko_job_id < 17"), 13);
    OpenIndexStore(file, writing);
    EXPECT_EQ(indexes(), all);
    EXPECT_EQ(found("com_vesko_job_id >= 4 && com_vesko_job_id < 17"), 13);
    EXPECT_EQ(found("com_vesko_job_state == \"done\""), 10);
}

// Two updaters making one new index: the second may take the write lock
// just after the first made the schema, as the first turns the file over
// to its log. SQLite gives that switch up at once, without its wait; it
// waits here as long as a busy index is waited for.
TEST(SqliteConnection, TheSwitchToTheLogWaitsForAnotherWriter) {
    vesko::test::TempDir dir;
    const std::string file = (dir.path() / "index.sqlite").string();
    OpenOptions options;
    options.write = true;
    options.waitSeconds = 5;
    vesko::indexstore::sqlite::Connection mine(file, options);
    mine.Open(vesko::indexstore::sqlite::Sharing::kShared);
    mine.Exec("CREATE TABLE t(a)");

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(mine.ExecWaiting("PRAGMA journal_mode=WAL"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    release.join();
    sqlite3_close(other);
    sqlite3_stmt* mode = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(mine.get(), "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
    sqlite3_finalize(mode);
}

// A query of several statements runs on one clock of its time limit:
// while a QueryClock lives, a statement started late is past the limit as
// the clock is, and the clock's own check says so; after it, each
// statement has its own time again.
TEST(SqliteConnection, AQueryOfSeveralStatementsRunsOnOneClock) {
    vesko::test::TempDir dir;
    const std::string file = (dir.path() / "index.sqlite").string();
    vesko::indexstore::sqlite::Connection writer(file, OpenOptions{.write = true});
    writer.Open(vesko::indexstore::sqlite::Sharing::kShared);
    writer.Exec("CREATE TABLE t(a); INSERT INTO t VALUES (1)");
    vesko::indexstore::sqlite::Connection reader(file, OpenOptions{.querySeconds = 0.05});
    reader.Open(vesko::indexstore::sqlite::Sharing::kShared);
    auto timedOut = [](const auto& f) {
        try {
            f();
        } catch (const vesko::indexstore::IndexError& e) {
            return e.kind() == vesko::indexstore::IndexError::Kind::kTimedOut;
        }
        return false;
    };
    {
        vesko::indexstore::sqlite::Connection::QueryClock clock(reader);
        EXPECT_NO_THROW(reader.CheckClock());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(timedOut([&] { reader.CheckClock(); }));
        // A statement of many steps is stopped by the same clock.
        auto s = reader.Prepare(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) SELECT count(*) FROM n");
        EXPECT_TRUE(timedOut([&] { reader.Step(s.get()); }));
    }
    auto s = reader.Prepare("SELECT a FROM t");
    EXPECT_TRUE(reader.Step(s.get()));
}

// A reader of the shared index whose connection the server ends (a
// restart, an administrator) connects again and reads the query again when
// no row had reached the caller; once rows have reached it, the read fails
// rather than give any of them twice, and the next read connects again.
TEST(PostgresReads, ALostConnectionIsReadAgainUntilARowIsGivenAndNoRowIsGivenTwice) {
    std::string why;
    auto* server = vesko::test::PostgresServer::Shared(why);
    if (!server) GTEST_SKIP() << why;
    const std::string url = server->NewDatabase(), database = fs::path(url).filename();
    const int kDocuments = 1500;
    {
        auto writer = OpenIndexStore(url, OpenOptions{.write = true, .waitSeconds = 5});
        writer->BeginBatch();
        for (int i = 0; i < kDocuments; ++i) writer->Put(Job("/jobs/" + std::to_string(i) + ".job", {}));
        writer->CommitBatch();
    }
    auto endConnections = [&] {
        server->Sql("postgres",
                    "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + database + "'");
    };
    auto reader = OpenIndexStore(url, OpenOptions{.write = false, .waitSeconds = 5});
    const auto everything = vesko::indexstore::PathUnder("/");
    auto paths = [&] {
        std::vector<std::string> found;
        reader->Find(everything, true, [&](const DocumentRecord& r) { found.push_back(r.path); });
        return found;
    };
    ASSERT_EQ(paths().size(), std::size_t(kDocuments));

    endConnections();
    EXPECT_EQ(paths().size(), std::size_t(kDocuments)) << "read again on a new connection";
    endConnections();
    EXPECT_EQ(reader->Count(everything), kDocuments);

    // Lost at the first row given: the rows the server had sent already may
    // still arrive, but none twice.
    std::vector<std::string> given;
    bool failed = false;
    try {
        reader->Find(everything, true, [&](const DocumentRecord& r) {
            if (given.empty()) endConnections();
            given.push_back(r.path);
        });
    } catch (const vesko::indexstore::IndexError& e) {
        failed = true;
        EXPECT_NE(std::string(e.what()).find("the connection to the index server was lost"), std::string::npos)
            << e.what();
    }
    std::set<std::string> distinct(given.begin(), given.end());
    EXPECT_EQ(distinct.size(), given.size()) << "a row was given twice";
    if (!failed) {
        EXPECT_EQ(given.size(), std::size_t(kDocuments));
    }
    EXPECT_EQ(paths().size(), std::size_t(kDocuments)) << "the next read connects again";
}

}  // namespace
