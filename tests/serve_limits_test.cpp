// A reader's time limit (OpenOptions::querySeconds), which vesko-index serve
// puts on every query: a statement that runs past it is stopped with
// kTimedOut on both back ends, and within its time the same query runs to
// its end.
#include <gtest/gtest.h>

#include <string>

#include "tests/postgres_fixture.h"
#include "tests/support/TestSupport.h"
#include "tools/indexstore/IndexStore.h"
#include "tools/indexstore/Query.h"

namespace indexstore = vesko::indexstore;

namespace {

// Many documents with long text, so that a pattern with many stars over
// every one of them takes far longer than a millisecond.
void Fill(const std::string& location) {
    auto store = indexstore::OpenIndexStore(location, {.write = true});
    store->BeginBatch();
    std::string text;
    for (int i = 0; i < 400; ++i) text += "word" + std::to_string(i) + " ";
    for (int i = 0; i < 4000; ++i) {
        indexstore::DocumentRecord r;
        r.path = "/jobs/" + std::to_string(i) + ".job";
        r.stamp.inode = i + 1;
        r.importer = "com.vesko.importer";
        r.contentType = "com.vesko.job";
        r.fsName = std::to_string(i) + ".job";
        r.textContent = text;
        store->Put(r);
    }
    store->CommitBatch();
}

void ExpectStoppedThenUsable(const std::string& location) {
    const auto slow = indexstore::ParseQuery(R"(kMDItemTextContent == "*q*x*z*j*k*v*"c)");
    try {
        // Every statement has the limit, the store's first look at the
        // index among them.
        indexstore::OpenIndexStore(location, {.querySeconds = 0.001})->Count(slow);
        ADD_FAILURE() << "the query ran past its limit";
    } catch (const indexstore::IndexError& e) {
        EXPECT_EQ(e.kind(), indexstore::IndexError::Kind::kTimedOut) << e.what();
        EXPECT_NE(std::string(e.what()).find("0.001 s"), std::string::npos) << e.what();
    }
    // Within its time the same query runs to its end.
    auto roomy = indexstore::OpenIndexStore(location, {.querySeconds = 60});
    EXPECT_EQ(roomy->Count(slow), 0);
}

TEST(QueryTimeLimit, StopsAStatementPastItsTimeOnSqlite) {
    vesko::test::TempDir dir;
    const std::string db = (dir / "index.sqlite").string();
    Fill(db);
    ExpectStoppedThenUsable(db);
}

TEST(QueryTimeLimit, StopsAStatementPastItsTimeOnPostgres) {
    std::string why;
    auto* server = vesko::test::PostgresServer::Shared(why);
    if (!server) GTEST_SKIP() << why;
    const std::string url = server->NewDatabase();
    Fill(url);
    ExpectStoppedThenUsable(url);
}

}  // namespace
