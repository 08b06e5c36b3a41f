// The search page's counts and pages as the stores make them in their
// statements: over a fixed corpus, the facets' values and the page's
// records of each back end are the same on both and the same as counting
// and sorting every record in this process (the store's defaults, over
// Find), for plain queries, for queries the server cannot decide alone,
// narrowed by facets and paged past the first page; and a search loads no
// more records than its page.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/postgres_fixture.h"
#include "tests/support/Facts.h"
#include "tests/support/TestSupport.h"
#include "tools/index/ServeSearch.h"
#include "tools/indexstore/IndexStore.h"
#include "tools/indexstore/Query.h"
#include "tools/indexstore/RecordJson.h"

namespace indexstore = vesko::indexstore;
namespace serve = vesko::serve;
using indexstore::DocumentRecord;
using indexstore::IndexStore;
using vesko::tools::Fact;
using vesko::tools::FactKind;

namespace {

using vesko::test::Texts;

double StartOfYear(int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mday = 1;
    return double(timegm(&tm));
}

constexpr int kDocuments = 57;  // three pages: 20, 20, 17

// Document `i` of the corpus: states, libraries and years in uneven
// shares, some facts missing, dates that tie, names that differ only in
// case or come from the job's name or the file's, node lists with a name
// twice and more names than a facet lists.
DocumentRecord Job(int i) {
    static const char* const kStates[] = {"running", "running", "running", "queued", "queued", "terminated", "aborted"};
    static const char* const kLibraries[] = {"MPICH", "LAM/MPI", "MacMPI"};
    static const char* const kNames[] = {"alpha", "Beta", "gamma", "ALPHA", "delta", "<b>Epsilon</b>", "beta"};
    DocumentRecord r;
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    r.path = std::string("/jobs/") + (i % 2 ? "a/" : "b/") + number + ".job";
    r.stamp.inode = i + 1;
    r.stamp.size = 1000 + i;
    r.stamp.modifiedNs = r.stamp.changedNs = int64_t(1118743092) * 1000000000;
    r.importer = "com.vesko.importer";
    r.contentType = "com.vesko.job";
    if (i % 5 != 0) r.fsName = number + ".job";
    if (i % 4 == 1) r.displayName = "";
    if (i % 4 >= 2) r.displayName = std::string(kNames[i % 7]) + " run";
    r.textContent = i % 2 ? "harbour survey" : "render farm";
    r.indexedAt = 1766160000;
    if (i % 3 != 0) r.facts.push_back(Texts("com_vesko_job_name", {kNames[(i * 5) % 7] + std::string(" job")}));
    r.facts.push_back(Texts("com_vesko_job_state", {kStates[i % 7]}));
    if (i % 11 != 0) r.facts.push_back(Texts("com_vesko_job_library", {kLibraries[i % 3]}));
    if (i % 9 != 0) {
        Fact submitted;
        submitted.name = "com_vesko_job_submitted";
        submitted.kind = FactKind::kDate;
        submitted.numbers = {StartOfYear(2004 + i % 5) + (i % 4) * 86400.0};
        r.facts.push_back(submitted);
    }
    std::vector<std::string> nodes;
    for (int k = 0; k <= i % 5; ++k) nodes.push_back("g5-" + std::to_string(1 + (i * 3 + k) % 16));
    if (i % 6 == 0) nodes.push_back(nodes.front());
    if (i % 13 == 0) nodes.push_back("<script>n()</script>");
    r.facts.push_back(Texts("com_vesko_job_node_names", nodes, true));
    return r;
}

// A store that hands everything to another and counts the records that
// it gives with their attributes; with `inProcess`, its page and facets
// are the defaults' (counted and sorted here, over Find).
class CountingStore final : public IndexStore {
public:
    CountingStore(IndexStore& inner, bool inProcess) : inner_(inner), inProcess_(inProcess) {}
    std::size_t loaded = 0;

    const std::string& location() const override { return inner_.location(); }
    void BeginBatch() override { inner_.BeginBatch(); }
    void CommitBatch() override { inner_.CommitBatch(); }
    void RollbackBatch() noexcept override { inner_.RollbackBatch(); }
    std::optional<indexstore::DocumentStamp> StampOf(const std::string& path) override { return inner_.StampOf(path); }
    PutOutcome Put(const DocumentRecord& record) override { return inner_.Put(record); }
    bool Remove(const std::string& path) override { return inner_.Remove(path); }
    void ForEachPathUnder(const std::string& folder, const std::function<void(const std::string&)>& each) override {
        inner_.ForEachPathUnder(folder, each);
    }
    void Find(const indexstore::QueryNode& query, bool withAttributes,
              const std::function<void(const DocumentRecord&)>& each) override {
        inner_.Find(query, withAttributes, [&](const DocumentRecord& r) {
            if (withAttributes) ++loaded;
            each(r);
        });
    }
    int64_t Count(const indexstore::QueryNode& query) override { return inner_.Count(query); }
    std::optional<DocumentRecord> RecordOf(const std::string& path) override {
        ++loaded;
        return inner_.RecordOf(path);
    }
    indexstore::IndexStatus Status() override { return inner_.Status(); }
    indexstore::FacetCounts CountFacets(const indexstore::QueryNode& query,
                                        const std::vector<indexstore::FacetQuery>& facets, std::size_t most) override {
        return inProcess_ ? IndexStore::CountFacets(query, facets, most) : inner_.CountFacets(query, facets, most);
    }
    std::vector<DocumentRecord> FindPage(const indexstore::QueryNode& query, const indexstore::RecordOrder& order,
                                         int64_t offset, std::size_t count) override {
        if (inProcess_) return IndexStore::FindPage(query, order, offset, count);
        auto page = inner_.FindPage(query, order, offset, count);
        loaded += page.size();
        return page;
    }

private:
    IndexStore& inner_;
    bool inProcess_;
};

std::string Shown(const std::vector<DocumentRecord>& records) {
    std::string out;
    for (const auto& r : records) out += indexstore::RecordJson(r).dump() + "\n";
    return out;
}

std::string Shown(const indexstore::FacetCounts& c) {
    std::string out = "documents " + std::to_string(c.documents) + "\n";
    for (const auto& facet : c.facets) {
        for (const auto& v : facet) out += v.value + "=" + std::to_string(v.documents) + " ";
        out += "\n";
    }
    return out;
}

const std::vector<indexstore::FacetQuery> kFacets = {{"com_vesko_job_state", false},
                                                     {"com_vesko_job_library", false},
                                                     {"com_vesko_job_submitted", true},
                                                     {"com_vesko_job_node_names", false}};

class SearchPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("VESKO_INDEX_HOST", "indexer-7", 1);
        dir_ = new vesko::test::TempDir;
        locations_ = new std::vector<std::pair<std::string, std::string>>;
        locations_->emplace_back("sqlite", (*dir_ / "index.sqlite").string());
        std::string why;
        if (auto* server = vesko::test::PostgresServer::Shared(why))
            locations_->emplace_back("postgresql", server->NewDatabase());
        else
            skipped_ = why;
        for (const auto& [name, location] : *locations_) {
            auto store = indexstore::OpenIndexStore(location, {.write = true});
            store->BeginBatch();
            for (int i = 0; i < kDocuments; ++i) store->Put(Job(i));
            store->CommitBatch();
        }
    }
    static void TearDownTestSuite() {
        delete locations_;
        delete dir_;
        unsetenv("VESKO_INDEX_HOST");
    }
    void SetUp() override {
        if (!skipped_.empty()) GTEST_SKIP() << "no PostgreSQL server for the other back end: " << skipped_;
        for (const auto& [name, location] : *locations_) stores_.push_back(indexstore::OpenIndexStore(location, {}));
    }

    static inline vesko::test::TempDir* dir_ = nullptr;
    static inline std::vector<std::pair<std::string, std::string>>* locations_ = nullptr;
    static inline std::string skipped_;
    std::vector<std::unique_ptr<IndexStore>> stores_;
};

// Every query of the table, every order, each page: each back end's
// statements give what counting and sorting in this process gives, and
// both back ends give the same.
TEST_F(SearchPages, CountsAndPagesOfTheStoresAreThoseCountedInProcess) {
    const std::vector<std::string> queries = {
        "",
        "harbour",
        "com_vesko_job_state == \"running\"",
        // Left by the server to this process: a pattern on a text fact, an
        // OR of comparisons, an attribute's pattern.
        "com_vesko_job_node_names == \"g5-1*\"",
        "kMDItemTextContent == \"*HARBOUR*\"c || com_vesko_job_state == \"queued\"",
        "kMDItemFSName == \"*1*\" && com_vesko_job_library == \"MPICH\"",
        "nothing-matches-this",
    };
    using By = indexstore::RecordOrder::By;
    const std::vector<indexstore::RecordOrder> orders = {
        {By::kPath, ""}, {By::kNewest, "com_vesko_job_submitted"}, {By::kName, "com_vesko_job_name"}};
    for (const auto& text : queries) {
        SCOPED_TRACE("query: " + text);
        const auto query = text.empty() ? indexstore::QueryNode{} : indexstore::ParseQuery(text);
        std::string firstCounts;
        std::vector<std::string> firstPages;
        for (std::size_t s = 0; s < stores_.size(); ++s) {
            SCOPED_TRACE("back end: " + (*locations_)[s].first);
            CountingStore inProcess(*stores_[s], true);
            const std::string counts = Shown(stores_[s]->CountFacets(query, kFacets, 12));
            EXPECT_EQ(counts, Shown(inProcess.CountFacets(query, kFacets, 12)));
            if (s == 0) firstCounts = counts;
            EXPECT_EQ(counts, firstCounts);
            std::size_t k = 0;
            for (const auto& order : orders)
                for (int64_t offset : {0, 20, 40, 60}) {
                    SCOPED_TRACE("order " + std::to_string(int(order.by)) + " from " + std::to_string(offset));
                    const std::string page = Shown(stores_[s]->FindPage(query, order, offset, 20));
                    EXPECT_EQ(page, Shown(inProcess.FindPage(query, order, offset, 20)));
                    if (s == 0) firstPages.push_back(page);
                    EXPECT_EQ(page, firstPages[k++]);
                }
        }
    }
}

// The counts themselves, against the corpus: the facets count each
// document once (a node named twice in it, once), the years are UTC
// years newest first, a facet lists at most 12 values, the most first,
// ties in byte order.
TEST_F(SearchPages, FacetsCountEachDocumentOnceAndListTheMostFirst) {
    std::map<std::string, int64_t> nodes;
    for (int i = 0; i < kDocuments; ++i) {
        auto names = Job(i).facts.back().texts;
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const auto& n : names) ++nodes[n];
    }
    for (const auto& store : stores_) {
        const auto counts = store->CountFacets(indexstore::QueryNode{}, kFacets, 12);
        EXPECT_EQ(counts.documents, kDocuments);
        // 57 documents, states in sevenths: 3, 2, 1, 1 of each seven.
        EXPECT_EQ(counts.facets[0], (std::vector<indexstore::ValueCount>{
                                        {"running", 25}, {"queued", 16}, {"aborted", 8}, {"terminated", 8}}));
        ASSERT_EQ(counts.facets[2].size(), 5u);
        EXPECT_EQ(counts.facets[2].front().value, "2008");
        EXPECT_EQ(counts.facets[2].back().value, "2004");
        ASSERT_EQ(counts.facets[3].size(), 12u);
        for (const auto& v : counts.facets[3]) EXPECT_EQ(v.documents, nodes[v.value]) << v.value;
        for (std::size_t k = 1; k < counts.facets[3].size(); ++k) {
            const auto &a = counts.facets[3][k - 1], &b = counts.facets[3][k];
            EXPECT_TRUE(a.documents > b.documents || (a.documents == b.documents && a.value < b.value));
        }
    }
}

// Through the search page's own code: narrowed by a facet (the state, a
// year, a node), paged past the first page in each sort, the JSON of the
// results and of the facets is the same on both back ends and the same as
// counting and sorting every record in this process.
TEST_F(SearchPages, NarrowedAndPagedSearchesAreTheSameOnBothBackEndsAndInProcess) {
    const std::vector<serve::Parameters> searches = {
        {{"q", ""}, {"page", "2"}},
        {{"q", ""}, {"sort", "name"}, {"page", "3"}},
        {{"q", ""}, {"state", "running"}, {"page", "2"}},
        {{"q", "harbour"}, {"sort", "name"}, {"year", "2006"}},
        {{"q", ""}, {"sort", "path"}, {"node", "g5-3"}, {"page", "2"}},
        {{"q", "com_vesko_job_node_names == \"g5-1*\""}, {"state", "queued"}},
        {{"q", ""}, {"page", "9"}},  // past the last: the last
    };
    for (const auto& parameters : searches) {
        const auto request = serve::ParseSearchRequest(parameters);
        const std::string url = serve::SearchUrl("/search.json", request);
        SCOPED_TRACE(url);
        std::string first;
        for (std::size_t s = 0; s < stores_.size(); ++s) {
            SCOPED_TRACE("back end: " + (*locations_)[s].first);
            CountingStore inProcess(*stores_[s], true);
            const auto r = serve::RunSearch(*stores_[s], request);
            const std::string shown = serve::SearchJson(r).dump() + serve::FacetsJson(r).dump();
            const auto expected = serve::RunSearch(inProcess, request);
            EXPECT_EQ(shown, serve::SearchJson(expected).dump() + serve::FacetsJson(expected).dump());
            if (s == 0) first = shown;
            EXPECT_EQ(shown, first);
            EXPECT_FALSE(r.hits.empty());
        }
    }
    // The narrowing keeps what it says.
    const auto running = serve::RunSearch(*stores_[0], serve::ParseSearchRequest({{"state", "running"}}));
    EXPECT_EQ(running.found, 25);
    ASSERT_FALSE(running.facets.empty());
    EXPECT_EQ(running.facets[0].values.size(), 1u);
}

// A search reads the records of its page and no others, however many
// match.
TEST_F(SearchPages, ASearchLoadsNoMoreRecordsThanItsPage) {
    for (std::size_t s = 0; s < stores_.size(); ++s) {
        SCOPED_TRACE("back end: " + (*locations_)[s].first);
        for (const char* sort : {"date", "name", "path"}) {
            CountingStore counting(*stores_[s], false);
            const auto r = serve::RunSearch(counting, serve::ParseSearchRequest({{"sort", sort}, {"page", "2"}}));
            EXPECT_EQ(r.found, kDocuments);
            EXPECT_EQ(r.hits.size(), serve::kPerPage);
            EXPECT_EQ(counting.loaded, serve::kPerPage) << sort;
        }
    }
}

}  // namespace
