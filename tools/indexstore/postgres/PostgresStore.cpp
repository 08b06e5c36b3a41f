// The PostgreSQL back end of the index store: the connection and its
// retries, the schema check, batches, and queries run through their
// statements (PostgresQuery.h) with the rest of the tree judged on each row
// (Evaluate.h). The tables are PostgresSchema.h's. See PostgresStore.h.
#include "tools/indexstore/postgres/PostgresStore.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "tools/indexstore/Evaluate.h"
#include "tools/indexstore/FolderRange.h"
#include "tools/indexstore/IndexingHost.h"
#include "tools/indexstore/Masking.h"
#include "tools/indexstore/StoredFacts.h"
#include "tools/indexstore/postgres/PostgresQuery.h"
#include "tools/indexstore/postgres/PostgresSchema.h"

namespace vesko::indexstore {
namespace {

using postgres::kFactsNamedByText;
using postgres::kFromVersion1;
using postgres::kSchema;
using postgres::kSchemaLock;
using postgres::Params;
using postgres::Translation;

// Whether the query compares one of the importer's attributes (or the
// path, or the content type).
bool ComparesAttributes(const QueryNode& n) {
    if (n.kind == QueryNode::Kind::kCompare) return true;
    return std::any_of(n.children.begin(), n.children.end(), ComparesAttributes);
}

// The channel of the notifications of committed changes.
constexpr const char* kChangesChannel = "vesko_index_changes";

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A record's facts as the JSON array the statement that stores them reads
// (StoredFacts.h): {"name" (its place), "ord", "kind", "text" or "num"} for
// each value.
std::string FactRowsJson(const DocumentRecord& record) {
    nlohmann::json rows = nlohmann::json::array();
    for (const FactRow& row : FactRowsOf(record)) {
        // A name no query or reader knows is not stored.
        if (row.place < 0) continue;
        nlohmann::json r = {{"name", row.place}, {"ord", row.ord}, {"kind", int(row.kind)}};
        if (row.text)
            r["text"] = *row.text;
        else if (row.kind == tools::FactKind::kReal)
            r["num"] = row.number;  // null when not finite
        else
            r["num"] = int64_t(row.number);
        rows.push_back(std::move(r));
    }
    return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// libpq's message as one line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string out;
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
}

// The connection was lost (or the transaction must be tried again): the
// batch is stored again on a new connection.
struct Retry {
    bool reconnect;
};

struct Result {
    PGresult* r = nullptr;
    Result(PGresult* p = nullptr) : r(p) {}
    Result(Result&& o) noexcept : r(std::exchange(o.r, nullptr)) {}
    Result& operator=(Result&& o) noexcept {
        std::swap(r, o.r);
        return *this;
    }
    ~Result() { PQclear(r); }
};

// A row of a query: the document's path (and attributes, when asked for)
// and the flags of the word searches that the WHERE clause does not decide.
struct Row {
    DocumentRecord record;
    std::vector<bool> words;
};

// How the query tree is judged on a row of a Translation's statement: a
// word search that the WHERE clause decides holds on every row (the row's
// flags say the others), and a fact the statement decided by its flags.
struct RowJudges {
    RowJudges(const Translation& t, const Row& row)
        : words([&t, &row](const QueryNode& w) {
              auto it = t.wordIndex.find(&w);
              return it == t.wordIndex.end() || row.words[it->second];
          }),
          facts([&t, &row](const QueryNode& fact) { return t.Decided(fact, row.words); }) {}
    WordsJudge words;
    FactsJudge facts;
};

class PostgresStore final : public IndexStore {
public:
    PostgresStore(std::string url, const OpenOptions& options)
        : url_(std::move(url)), shown_(MaskedLocation(url_)), options_(options), host_(IndexingHost()) {}
    ~PostgresStore() override {
        if (conn_) PQfinish(conn_);
    }

    const std::string& location() const override { return shown_; }

    void Connect() {
        if (conn_) PQfinish(conn_);
        prepared_.clear();  // a statement is prepared on its connection
        // The text as UTF-8, and another update's rows (or the schema's
        // lock) waited for as long as --wait says, as on SQLite; what the
        // URL sets comes after, and holds.
        std::string lockTimeout =
            "-c lock_timeout=" + std::to_string(std::max<int64_t>(1, int64_t(options_.waitSeconds * 1000)));
        // A reader's statements stopped past their time, by the server.
        if (options_.querySeconds > 0)
            lockTimeout +=
                " -c statement_timeout=" + std::to_string(std::max<int64_t>(1, int64_t(options_.querySeconds * 1000)));
        const char* keys[] = {"client_encoding", "options", "dbname", nullptr};
        const char* values[] = {"UTF8", lockTimeout.c_str(), url_.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string why = Said(PQerrorMessage(conn_));
            PQfinish(conn_);
            conn_ = nullptr;
            throw IndexError(IndexError::Kind::kOther, shown_ + ": cannot connect to the index server: " + why);
        }
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }

    // Checks the schema, creating or migrating it for a writer, under the
    // advisory lock so that clients that start together make it once.
    void Prepare() {
        if (!options_.write) {
            int32_t version = Version();
            if (version == 0)
                throw IndexError(IndexError::Kind::kMissing,
                                 shown_ + ": there is no index here yet (vesko-index update makes one)");
            if (version > kServerSchemaVersion) Newer(version);
            version_ = version;
            namedByPlace_ = storedByPlace_;
            return;
        }
        Exec("BEGIN");
        try {
            Exec(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLock + ")");
            int32_t version = Version();
            if (version > kServerSchemaVersion) Newer(version);
            if (version == 0) {
                Exec(kSchema, "cannot make the index's tables");
                Exec("INSERT INTO meta (key, value) VALUES ('schema', $1)", Params().Int(kServerSchemaVersion));
            } else if (version < kServerSchemaVersion) {
                // Version 1 lacked the facts: its documents are read again.
                Exec(kSchema, "cannot bring the index's tables up to date");
                Exec(kFromVersion1, "cannot bring the index's tables up to date");
                Exec("UPDATE meta SET value = $1 WHERE key = 'schema'", Params().Int(kServerSchemaVersion));
            } else if (!storedByPlace_) {
                // Its facts were named by text: they are read again, named
                // by place, by the next update.
                Exec(kFactsNamedByText, "cannot bring the index's tables up to date");
                Exec(kSchema, "cannot bring the index's tables up to date");
                Exec(kFromVersion1, "cannot bring the index's tables up to date");
            }
            version_ = kServerSchemaVersion;
            namedByPlace_ = true;
            Exec("COMMIT");
        } catch (...) {
            Rollback();
            throw;
        }
    }

    void BeginBatch() override {
        log_.clear();
        changed_ = false;
        Retrying([&] { Exec("BEGIN"); });
        inBatch_ = true;
    }
    void CommitBatch() override {
        Retrying([&] {
            if (changed_)
                Exec(
                    "INSERT INTO meta (key, value) VALUES ('last_update', $1) "
                    "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                    Params().Int(Now()));
            // Delivered at the commit to every reader watching the index
            // (WaitForChange).
            if (changed_) Exec(std::string("NOTIFY ") + kChangesChannel);
            Exec("COMMIT");
        });
        inBatch_ = false;
        log_.clear();
    }
    void RollbackBatch() noexcept override {
        if (inBatch_) Rollback();
        inBatch_ = false;
        log_.clear();
    }

    std::optional<DocumentStamp> StampOf(const std::string& path) override {
        return Retrying([&]() -> std::optional<DocumentStamp> {
            Result r = Exec(
                "SELECT device, inode, size, modified_ns, changed_ns, sidecar_modified_ns, sidecar_size "
                "FROM documents WHERE path = $1",
                Params().Text(path));
            if (PQntuples(r.r) == 0) return std::nullopt;
            DocumentStamp st;
            st.device = Int(r.r, 0, 0);
            st.inode = Int(r.r, 0, 1);
            st.size = Int(r.r, 0, 2);
            st.modifiedNs = Int(r.r, 0, 3);
            st.changedNs = Int(r.r, 0, 4);
            if (!PQgetisnull(r.r, 0, 5)) st.sidecarModifiedNs = Int(r.r, 0, 5);
            if (!PQgetisnull(r.r, 0, 6)) st.sidecarSize = Int(r.r, 0, 6);
            return st;
        });
    }

    PutOutcome Put(const DocumentRecord& record) override {
        PutOutcome outcome = Retrying([&] { return Store(record); });
        if (outcome == PutOutcome::kAlreadyStored) return outcome;
        changed_ = true;
        if (inBatch_) log_.emplace_back(record);
        return outcome;
    }

    bool Remove(const std::string& path) override {
        bool removed = Retrying([&] { return Delete(path); });
        if (removed) changed_ = true;
        if (inBatch_) {
            DocumentRecord gone;
            gone.path = path;
            log_.emplace_back(std::move(gone), true);
        }
        return removed;
    }

    void ForEachPathUnder(const std::string& folder, const std::function<void(const std::string&)>& each) override {
        Rows(PathUnder(folder), false, [&](const Row& row) { each(row.record.path); });
    }

    void ForEachStampUnder(const std::string& folder,
                           const std::function<void(const std::string&, const DocumentStamp&)>& each) override {
        std::string sql =
            "SELECT d.path, d.device, d.inode, d.size, d.modified_ns, d.changed_ns, d.sidecar_modified_ns, "
            "d.sidecar_size FROM documents d WHERE ";
        Params params;
        if (HoldsEveryPath(folder)) {
            sql += "true";
        } else {
            sql += FolderRangeCondition("d.path", {"$1", "$2", "$3"});
            for (const auto& v : FolderRangeValues(folder)) params.Text(v);
        }
        sql += " ORDER BY d.path";
        std::string path;
        DocumentStamp stamp;
        Streamed(sql, params, [&](const PGresult* r) {
            path.assign(PQgetvalue(r, 0, 0), std::size_t(PQgetlength(r, 0, 0)));
            stamp.device = Int(r, 0, 1);
            stamp.inode = Int(r, 0, 2);
            stamp.size = Int(r, 0, 3);
            stamp.modifiedNs = Int(r, 0, 4);
            stamp.changedNs = Int(r, 0, 5);
            stamp.sidecarModifiedNs.reset();
            stamp.sidecarSize.reset();
            if (!PQgetisnull(r, 0, 6)) stamp.sidecarModifiedNs = Int(r, 0, 6);
            if (!PQgetisnull(r, 0, 7)) stamp.sidecarSize = Int(r, 0, 7);
            each(path, stamp);
        });
    }

    void Find(const QueryNode& query, bool withAttributes,
              const std::function<void(const DocumentRecord&)>& each) override {
        if (withAttributes)
            Pages(query, [&](const std::vector<DocumentRecord>& page) {
                for (const auto& r : page) each(r);
            });
        else
            Rows(query, false, [&](const Row& row) { each(row.record); });
    }

    std::optional<DocumentRecord> RecordOf(const std::string& path) override {
        return Retrying([&]() -> std::optional<DocumentRecord> {
            Result r = Exec(version_ >= 3 ? "SELECT d.device, d.inode, d.size, d.modified_ns, d.changed_ns, "
                                            "d.sidecar_modified_ns, d.sidecar_size, d.importer, d.content_type, "
                                            "d.fs_name, d.display_name, d.text_content, d.indexed_at, d.host, "
                                            "f.name, f.text, f.num FROM documents d LEFT JOIN facts f ON f.doc = d.id "
                                            "WHERE d.path = $1 ORDER BY f.name, f.ord"
                                          : "SELECT device, inode, size, modified_ns, changed_ns, "
                                            "sidecar_modified_ns, sidecar_size, importer, content_type, fs_name, "
                                            "display_name, text_content, indexed_at, host, NULL, NULL, NULL "
                                            "FROM documents WHERE path = $1",
                            Params().Text(path));
            if (PQntuples(r.r) == 0) return std::nullopt;
            DocumentRecord d;
            d.path = path;
            d.stamp.device = Int(r.r, 0, 0);
            d.stamp.inode = Int(r.r, 0, 1);
            d.stamp.size = Int(r.r, 0, 2);
            d.stamp.modifiedNs = Int(r.r, 0, 3);
            d.stamp.changedNs = Int(r.r, 0, 4);
            if (!PQgetisnull(r.r, 0, 5)) d.stamp.sidecarModifiedNs = Int(r.r, 0, 5);
            if (!PQgetisnull(r.r, 0, 6)) d.stamp.sidecarSize = Int(r.r, 0, 6);
            AttributeColumns(r.r, 0, 7, d);
            d.host = Text(r.r, 0, 13).value_or("");
            for (int i = 0; i < PQntuples(r.r); ++i) AddFact(r.r, i, 14);
            d.facts = facts_.Take();
            return d;
        });
    }

    int64_t Count(const QueryNode& query) override {
        int64_t n = 0;
        Rows(query, false, [&](const Row&) { ++n; });
        return n;
    }

    // --- A page of search results, counted and ordered in statements ---

    FacetCounts CountFacets(const QueryNode& query, const std::vector<FacetQuery>& facets, std::size_t most) override {
        if (version_ < 3) return IndexStore::CountFacets(query, facets, most);
        Params p;
        const std::string matches = MatchesOf(query, p);
        auto next = [&](const std::string& v) {
            p.Text(v);
            return "$" + std::to_string(p.values.size());
        };
        // The matches once, then each facet's values over them, each
        // value once a document, ranked and cut in the statement; years
        // of the dates of years 1 to 9999.
        std::string groups;
        for (std::size_t i = 0; i < facets.size(); ++i) {
            const std::string facet = std::to_string(i);
            // A fact that is no list has one value a document.
            const auto known = tools::FindFactName(facets[i].fact);
            const bool list = !known || known->list;
            if (!groups.empty()) groups += " UNION ALL ";
            if (facets[i].byYear)
                groups += "SELECT " + facet +
                          " AS facet, y::text AS value, count(*) AS n, -y::bigint AS k FROM (SELECT " +
                          (list ? "DISTINCT f.doc, " : "") +
                          "extract(year FROM to_timestamp(f.num) AT TIME ZONE 'UTC')::int AS y FROM m JOIN facts f "
                          "ON f.doc = m.id AND f.name = " +
                          next(StoredName(facets[i].fact)) + " WHERE f.num BETWEEN " + kFirstYearSecond + " AND " +
                          kLastYearSecond + ") y GROUP BY y";
            else
                groups += "SELECT " + facet + " AS facet, f.text AS value, " +
                          (list ? "count(DISTINCT f.doc) AS n, -count(DISTINCT f.doc)" : "count(*) AS n, -count(*)") +
                          " AS k FROM m JOIN facts f ON f.doc = m.id AND f.name = " + next(StoredName(facets[i].fact)) +
                          " WHERE f.text IS NOT NULL GROUP BY f.text";
        }
        std::string sql = "WITH m AS MATERIALIZED (SELECT d.id FROM documents d WHERE " + matches +
                          ") SELECT -1, NULL::text, count(*), 0::bigint FROM m";
        if (!groups.empty())
            sql +=
                " UNION ALL SELECT facet, value, n, r FROM (SELECT facet, value, n, row_number() OVER "
                "(PARTITION BY facet ORDER BY k, value COLLATE \"C\") AS r FROM (" +
                groups + ") c) ranked WHERE r <= " + next(std::to_string(most)) + "::bigint";
        sql += " ORDER BY 1, 4";
        return Retrying([&] {
            Result r = Run(sql, p);
            FacetCounts out;
            out.facets.resize(facets.size());
            for (int i = 0; i < PQntuples(r.r); ++i) {
                const int64_t facet = Int(r.r, i, 0);
                if (facet < 0)
                    out.documents = Int(r.r, i, 2);
                else if (std::size_t(facet) < facets.size())
                    out.facets[std::size_t(facet)].push_back({Text(r.r, i, 1).value_or(""), Int(r.r, i, 2)});
            }
            return out;
        });
    }

    std::vector<DocumentRecord> FindPage(const QueryNode& query, const RecordOrder& order, int64_t offset,
                                         std::size_t count) override {
        if (version_ < 3) return IndexStore::FindPage(query, order, offset, count);
        Params p;
        const std::string matches = MatchesOf(query, p);
        auto next = [&](const std::string& v) {
            p.Text(v);
            return "$" + std::to_string(p.values.size());
        };
        std::string sql =
            "SELECT d.path, d.importer, d.content_type, d.fs_name, d.display_name, d.text_content, d.indexed_at "
            "FROM documents d ";
        switch (order.by) {
            case RecordOrder::By::kPath: sql += "WHERE " + matches + " ORDER BY d.path"; break;
            case RecordOrder::By::kNewest:
                sql += "LEFT JOIN facts k ON k.doc = d.id AND k.name = " + next(StoredName(order.fact)) +
                       " AND k.ord = 0 AND k.kind <> " + std::to_string(int(tools::FactKind::kText)) + " WHERE " +
                       matches + " ORDER BY k.num IS NULL, k.num DESC, d.path";
                break;
            case RecordOrder::By::kName:
                // translate() folds ASCII letters only, as KnownName's order does.
                sql += "WHERE " + matches +
                       " ORDER BY translate(coalesce(nullif(d.display_name, ''), nullif((SELECT k.text FROM facts k "
                       "WHERE k.doc = d.id AND k.name = " +
                       next(StoredName(order.fact)) +
                       " AND k.ord = 0), ''), nullif(d.fs_name, ''), substring(d.path FROM '[^/]*$')), "
                       "'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') COLLATE \"C\", d.path";
                break;
        }
        sql += " LIMIT " + next(std::to_string(count)) + "::bigint OFFSET " +
               next(std::to_string(std::max<int64_t>(0, offset))) + "::bigint";
        return Retrying([&] {
            Result r = Run(sql, p);
            std::vector<DocumentRecord> page;
            for (int i = 0; i < PQntuples(r.r); ++i) {
                DocumentRecord d;
                d.path = PQgetvalue(r.r, i, 0);
                AttributeColumns(r.r, i, 1, d);
                page.push_back(std::move(d));
            }
            // The facts and hosts are read in path order.
            std::vector<std::size_t> byPath(page.size());
            for (std::size_t i = 0; i < byPath.size(); ++i) byPath[i] = i;
            std::sort(byPath.begin(), byPath.end(), [&](auto a, auto b) { return page[a].path < page[b].path; });
            std::vector<DocumentRecord> sorted;
            for (auto i : byPath) sorted.push_back(std::move(page[i]));
            if (!sorted.empty()) AddFactsAndHosts(sorted);
            for (std::size_t k = 0; k < byPath.size(); ++k) page[byPath[k]] = std::move(sorted[k]);
            return page;
        });
    }

    // A fact's name as the facts table holds it: its place in the table of
    // facts (-1, matching nothing, for one not in it), or its text in an
    // index of the version before.
    std::string StoredName(const std::string& fact) const {
        if (!namedByPlace_) return fact;
        auto place = FactPlace(fact);
        return place ? std::to_string(*place) : std::string("-1");
    }

    // The documents a query matches, as a condition on `documents d` whose
    // parameters are added to `p`: the query's own WHERE clause when it
    // decides the whole query, else the paths of the rows judged here.
    std::string MatchesOf(const QueryNode& query, Params& p) {
        Translation t(query, false, true, namedByPlace_);
        if (t.decided) {
            p = std::move(t.params);
            return t.where;
        }
        nlohmann::json paths = nlohmann::json::array();
        Rows(query, false, [&](const Row& row) { paths.push_back(row.record.path); });
        p.Text(paths.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return "d.path IN (SELECT jsonb_array_elements_text($" + std::to_string(p.values.size()) + "::jsonb))";
    }

    // Runs a statement of the queries prepared once on this connection
    // (kept by its text; a new connection prepares them again).
    Result Run(const std::string& sql, const Params& p) {
        if (!conn_) throw Retry{true};
        auto it = prepared_.find(sql);
        if (it == prepared_.end()) {
            if (prepared_.size() >= kMostPrepared) {
                Exec("DEALLOCATE ALL");
                prepared_.clear();
            }
            const std::string name = "vesko_q" + std::to_string(++preparedNames_);
            Result made = PQprepare(conn_, name.c_str(), sql.c_str(), int(p.values.size()), nullptr);
            Check(made.r, "the index server failed");
            it = prepared_.emplace(sql, name).first;
        }
        auto pointers = p.Pointers();
        Result r =
            PQexecPrepared(conn_, it->second.c_str(), int(pointers.size()), pointers.data(), nullptr, nullptr, 0);
        Check(r.r, "the index server failed");
        return r;
    }

    static constexpr std::size_t kMostPrepared = 256;
    // The dates of years 1 to 9999 (UTC), those a year is counted of.
    static constexpr const char* kFirstYearSecond = "-62135596800";
    static constexpr const char* kLastYearSecond = "253402300799";
    std::map<std::string, std::string> prepared_;  // statement text -> name on this connection
    uint64_t preparedNames_ = 0;

    // --- end of the page of search results ---

    IndexStatus Status() override {
        IndexStatus status = Retrying([&] {
            IndexStatus st;
            st.location = shown_;
            st.schemaVersion = Version();
            Result count = Exec("SELECT count(*), pg_total_relation_size('documents') FROM documents");
            st.documents = Int(count.r, 0, 0);
            st.bytes = Int(count.r, 0, 1);
            Result last = Exec("SELECT value FROM meta WHERE key = 'last_update'");
            if (PQntuples(last.r) > 0) st.lastUpdate = std::strtoll(PQgetvalue(last.r, 0, 0), nullptr, 10);
            st.shared = true;
            Result hosts = Exec("SELECT host, count(*) FROM documents GROUP BY host ORDER BY host COLLATE \"C\"");
            for (int i = 0; i < PQntuples(hosts.r); ++i)
                st.hosts.emplace_back(PQgetvalue(hosts.r, i, 0), Int(hosts.r, i, 1));
            return st;
        });
        TopFolders folders;
        ForEachPathUnder("/", [&](const std::string& path) { folders.Add(path); });
        status.folders = folders.Folders();
        return status;
    }

    // Empties the index in one transaction; the number of documents it held.
    int64_t Clear() {
        return Retrying([&] {
            Exec("BEGIN");
            try {
                Exec(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLock + ")");
                Result count = Exec("SELECT count(*) FROM documents");
                int64_t held = Int(count.r, 0, 0);
                Exec("TRUNCATE documents, facts");
                Exec("DELETE FROM meta WHERE key = 'last_update'");
                Exec("COMMIT");
                return held;
            } catch (...) {
                Rollback();
                throw;
            }
        });
    }

    // Watching is LISTEN on this connection: the server sends a
    // notification when a batch that changed documents is committed.
    void WatchChanges() override {
        Retrying([&] { Exec(std::string("LISTEN ") + kChangesChannel); });
    }
    bool WaitForChange(double seconds) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (TakeNotifications()) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{PQsocket(conn_), POLLIN, 0};
            int ready = poll(&p, 1, int(std::min<int64_t>(left.count(), 60000)));
            if (ready < 0) return false;  // a signal
            if (ready > 0 && !PQconsumeInput(conn_)) {
                // The connection was lost: what was committed meanwhile is
                // not known, so it counts as a change, and the watch goes on
                // on a new connection.
                WatchChanges();
                return true;
            }
        }
    }

private:
    // Whether notifications have arrived, taking them.
    bool TakeNotifications() {
        bool any = false;
        while (PGnotify* n = PQnotifies(conn_)) {
            PQfreemem(n);
            any = true;
        }
        return any;
    }

    // A text of the client library as one line fit to be shown: it may
    // quote the URL, or a part of it, as it was given (Masking.h).
    std::string Said(const char* text) const { return OneLine(MaskedText(text ? text : "", url_)); }

    struct Logged {
        DocumentRecord record;
        bool removal = false;
        Logged(DocumentRecord r, bool gone = false) : record(std::move(r)), removal(gone) {}
    };

    // The row is locked by the conflict, so that of writers storing the same
    // document at once, one stores it and the others find its stamp there.
    PutOutcome Store(const DocumentRecord& r) {
        Params p;
        p.Text(r.path)
            .Int(r.stamp.device)
            .Int(r.stamp.inode)
            .Int(r.stamp.size)
            .Int(r.stamp.modifiedNs)
            .Int(r.stamp.changedNs)
            .OptionalInt(r.stamp.sidecarModifiedNs)
            .OptionalInt(r.stamp.sidecarSize)
            .Text(r.importer)
            .Text(r.contentType)
            .OptionalText(r.fsName)
            .OptionalText(r.displayName)
            .OptionalText(r.textContent)
            .Int(r.indexedAt)
            .Text(host_)
            .Text(FactRowsJson(r));
        // One statement: the row, then its facts replaced (those the record
        // no longer has deleted, the others written over), as one change.
        Result res = Exec(
            "WITH doc AS (INSERT INTO documents (path, device, inode, size, modified_ns, changed_ns, "
            "sidecar_modified_ns, "
            "sidecar_size, importer, content_type, fs_name, display_name, text_content, indexed_at, host) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) "
            "ON CONFLICT (path) DO UPDATE SET device = excluded.device, inode = excluded.inode, "
            "size = excluded.size, modified_ns = excluded.modified_ns, changed_ns = excluded.changed_ns, "
            "sidecar_modified_ns = excluded.sidecar_modified_ns, sidecar_size = excluded.sidecar_size, "
            "importer = excluded.importer, content_type = excluded.content_type, fs_name = excluded.fs_name, "
            "display_name = excluded.display_name, text_content = excluded.text_content, "
            "indexed_at = excluded.indexed_at, host = excluded.host "
            "WHERE (documents.device, documents.inode, documents.size, documents.modified_ns, "
            "documents.changed_ns, documents.sidecar_modified_ns, documents.sidecar_size) IS DISTINCT FROM "
            "(excluded.device, excluded.inode, excluded.size, excluded.modified_ns, excluded.changed_ns, "
            "excluded.sidecar_modified_ns, excluded.sidecar_size) "
            "RETURNING id, (xmax::text <> '0') AS replaced), "
            "given AS (SELECT * FROM jsonb_to_recordset($16::jsonb) "
            "AS g(name smallint, ord int, kind smallint, text text, num double precision)), "
            "gone AS (DELETE FROM facts f USING doc WHERE f.doc = doc.id AND NOT EXISTS "
            "(SELECT 1 FROM given g WHERE g.name = f.name AND g.ord = f.ord)), "
            "kept AS (INSERT INTO facts (doc, name, ord, kind, text, num) "
            "SELECT doc.id, g.name, g.ord, g.kind, g.text, g.num FROM doc, given g WHERE true "
            "ON CONFLICT (doc, name, ord) DO UPDATE SET kind = excluded.kind, text = excluded.text, "
            "num = excluded.num) "
            "SELECT replaced FROM doc",
            p);
        if (PQntuples(res.r) == 0) return PutOutcome::kAlreadyStored;
        return PQgetvalue(res.r, 0, 0)[0] == 't' ? PutOutcome::kReplaced : PutOutcome::kAdded;
    }

    bool Delete(const std::string& path) {
        Result res = Exec("DELETE FROM documents WHERE path = $1", Params().Text(path));
        return std::string(PQcmdTuples(res.r)) != "0";
    }

    // Runs `f`; when the connection is lost or the server asks for the
    // transaction to be tried again, connects again (a bounded number of
    // times, waiting longer each time), stores the batch so far again and
    // runs `f` once more.
    template <class F>
    auto Retrying(F f) -> decltype(f()) {
        constexpr int kAttempts = 12;
        for (int attempt = 1;; ++attempt) {
            try {
                return f();
            } catch (const Retry& retry) {
                if (attempt >= kAttempts)
                    throw IndexError(IndexError::Kind::kOther,
                                     shown_ +
                                         ": the connection to the index server was lost and could not be "
                                         "made again; the last batch was not stored");
                auto pause = std::chrono::milliseconds(std::min(2000, 100 << std::min(attempt, 5)));
                if (retry.reconnect) {
                    std::this_thread::sleep_for(pause);
                    try {
                        Connect();
                    } catch (const IndexError&) {
                        continue;
                    }
                } else {
                    Rollback();
                    std::this_thread::sleep_for(pause / 4);
                }
                if (inBatch_) {
                    try {
                        Exec("BEGIN");
                        for (const auto& l : log_) {
                            if (l.removal)
                                Delete(l.record.path);
                            else
                                Store(l.record);
                        }
                    } catch (const Retry&) {
                        continue;
                    }
                }
            }
        }
    }

    void Rollback() noexcept {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return;
        PQclear(PQexec(conn_, "ROLLBACK"));
    }

    // Fails with the result's error: Retry for what a new attempt mends,
    // an IndexError of one line for the rest.
    void Check(const PGresult* r, const std::string& doing) {
        ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE) return;
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        std::string code = state ? state : "";
        if (PQstatus(conn_) != CONNECTION_OK || code.starts_with("08") || code == "57P01" || code == "57P02" ||
            code == "57P03")
            throw Retry{true};
        if (code == "40001" || code == "40P01") throw Retry{false};
        std::string message = Said(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
        if (message.starts_with("ERROR: ")) message = message.substr(7);
        if (code == "42501")
            throw IndexError(IndexError::Kind::kReadOnly,
                             shown_ + ": the index server refuses this user the index's schema (" + message + ")");
        if (code == "55P03") {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", options_.waitSeconds);
            throw IndexError(IndexError::Kind::kBusy,
                             shown_ + ": the index is busy: another update has held it for " + seconds + " s");
        }
        if (code == "57014" && options_.querySeconds > 0) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", options_.querySeconds);
            throw IndexError(IndexError::Kind::kTimedOut,
                             shown_ + ": the query ran longer than " + std::string(seconds) + " s and was stopped");
        }
        if (code == "53100")
            throw IndexError(IndexError::Kind::kFull,
                             shown_ + ": the index server has no room left; the last batch was not stored");
        throw IndexError(IndexError::Kind::kOther, shown_ + ": " + doing + ": " + message);
    }

    Result Exec(const std::string& sql, const Params& p = {}, const std::string& doing = "the index server failed") {
        if (!conn_) throw Retry{true};
        auto pointers = p.Pointers();
        Result r = p.values.empty() ? PQexec(conn_, sql.c_str())
                                    : PQexecParams(conn_, sql.c_str(), int(pointers.size()), nullptr, pointers.data(),
                                                   nullptr, nullptr, 0);
        Check(r.r, doing);
        return r;
    }
    Result Exec(const std::string& sql, const std::string& doing) { return Exec(sql, Params(), doing); }
    Result Exec(const char* sql, const char* doing) { return Exec(std::string(sql), Params(), doing); }

    static int64_t Int(const PGresult* r, int row, int column) {
        return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
    }
    static std::optional<std::string> Text(const PGresult* r, int row, int column) {
        if (PQgetisnull(r, row, column)) return std::nullopt;
        return std::string(PQgetvalue(r, row, column), std::size_t(PQgetlength(r, row, column)));
    }

    // The importer's attributes of a record, from the six columns from
    // `first` on of row `row`: importer, content_type, fs_name,
    // display_name, text_content, indexed_at.
    static void AttributeColumns(const PGresult* r, int row, int first, DocumentRecord& d) {
        d.importer = Text(r, row, first).value_or("");
        d.contentType = Text(r, row, first + 1).value_or("");
        d.fsName = Text(r, row, first + 2);
        d.displayName = Text(r, row, first + 3);
        d.textContent = Text(r, row, first + 4);
        d.indexedAt = Int(r, row, first + 5);
    }

    // Adds the fact of columns `column` (name), +1 (text), +2 (number) of
    // the row to facts_; a row without one (a document without facts, on
    // the left of a join) adds nothing.
    void AddFact(const PGresult* r, int row, int column) {
        if (PQgetisnull(r, row, column)) return;
        std::optional<double> number;
        if (!PQgetisnull(r, row, column + 2)) number = std::strtod(PQgetvalue(r, row, column + 2), nullptr);
        // A name by its place in the table (an index of this version), or
        // by its text (of the version before).
        std::string_view name = PQgetvalue(r, row, column);
        if (namedByPlace_) {
            int64_t place = std::strtoll(name.data(), nullptr, 10);
            if (place < 0 || place >= int64_t(tools::kFactNames.size())) return;
            name = tools::kFactNames[std::size_t(place)].name;
        }
        facts_.Add(name, Text(r, row, column + 1), number);
    }

    // The schema version recorded in meta; 0 when there is no index yet.
    // A database whose documents table is not ours is refused.
    int32_t Version() {
        // Most often there is an index: one statement then (outside a
        // transaction, which a missing table would end).
        if (!conn_) throw Retry{true};
        if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
            Result v = PQexec(conn_, kSchemaQuery);
            if (PQresultStatus(v.r) == PGRES_TUPLES_OK && PQntuples(v.r) > 0) return SchemaOf(v.r);
            const char* state = PQresultErrorField(v.r, PG_DIAG_SQLSTATE);
            if (PQresultStatus(v.r) != PGRES_TUPLES_OK && !(state && std::string(state) == "42P01"))
                Check(v.r, "the index server failed");
        }
        Result tables = Exec("SELECT to_regclass('meta') IS NOT NULL, to_regclass('documents') IS NOT NULL");
        bool meta = PQgetvalue(tables.r, 0, 0)[0] == 't', documents = PQgetvalue(tables.r, 0, 1)[0] == 't';
        if (!meta) {
            if (documents)
                throw IndexError(IndexError::Kind::kNotAnIndex,
                                 shown_ + ": is not a vesko index (a documents table of another program)");
            return 0;
        }
        Result v = Exec(kSchemaQuery);
        if (PQntuples(v.r) == 0)
            throw IndexError(IndexError::Kind::kNotAnIndex,
                             shown_ + ": is not a vesko index (a meta table without a schema)");
        return SchemaOf(v.r);
    }

    // The schema's version, and how its facts are named, in one row.
    static constexpr const char* kSchemaQuery =
        "SELECT value, (SELECT value FROM meta WHERE key = 'fact_names') FROM meta WHERE key = 'schema'";
    // The version of that row; storedByPlace_ set from it.
    int32_t SchemaOf(const PGresult* r) {
        storedByPlace_ = !PQgetisnull(r, 0, 1) && std::string_view(PQgetvalue(r, 0, 1)) == "place";
        return int32_t(std::strtol(PQgetvalue(r, 0, 0), nullptr, 10));
    }

    [[noreturn]] void Newer(int32_t version) const {
        throw IndexError(IndexError::Kind::kNewer,
                         shown_ + ": the index was made by a newer version (schema " + std::to_string(version) + ")");
    }

    // The rows of a query, streamed one at a time, and the tree judged on
    // each; only a row that holds is delivered to `each`.
    void Rows(const QueryNode& query, bool withAttributes, const std::function<void(const Row&)>& each) {
        // The facts judged here come in columns of their own: only a
        // comparison of an attribute needs the attributes.
        bool attributes = withAttributes || ComparesAttributes(query);
        // An index from before the facts table has no fact at all.
        const Translation t(query, attributes, version_ >= 3, namedByPlace_);
        Row row;
        row.words.resize(t.flags);
        const RowJudges judges(t, row);
        Streamed(
            t.select, t.params, [&](const PGresult*) { each(row); },
            [&](const PGresult* r) {
                ReadRow(r, 0, attributes, t, row);
                return Holds(query, row.record, judges.words, judges.facts);
            });
    }

    // The rows of one statement, streamed one at a time to `each` (a
    // result of one row); with `delivers`, only the rows it passes. A read
    // that loses its connection before its first delivered row is tried
    // again; one that loses it after fails, as the caller cannot be given
    // those rows twice.
    void Streamed(const std::string& sql, const Params& params, const std::function<void(const PGresult*)>& each,
                  const std::function<bool(const PGresult*)>& delivers = nullptr) {
        bool delivered = false;
        Retrying([&] {
            if (!conn_) throw Retry{true};
            auto pointers = params.Pointers();
            if (!PQsendQueryParams(conn_, sql.c_str(), int(pointers.size()), nullptr, pointers.data(), nullptr, nullptr,
                                   0)) {
                if (PQstatus(conn_) != CONNECTION_OK && !delivered) throw Retry{true};
                throw IndexError(IndexError::Kind::kOther, shown_ + ": " + Said(PQerrorMessage(conn_)));
            }
            PQsetSingleRowMode(conn_);
            std::exception_ptr failure;
            while (PGresult* raw = PQgetResult(conn_)) {
                Result r(raw);
                if (failure) continue;  // drain what is left
                try {
                    if (PQresultStatus(r.r) == PGRES_TUPLES_OK) continue;
                    if (PQresultStatus(r.r) != PGRES_SINGLE_TUPLE) {
                        if (delivered) {
                            try {
                                Check(r.r, "the index server failed");
                            } catch (const Retry&) {
                                throw IndexError(IndexError::Kind::kOther,
                                                 shown_ + ": the connection to the index server was lost");
                            }
                        }
                        Check(r.r, "the index server failed");
                        continue;
                    }
                    if (delivers && !delivers(r.r)) continue;
                    delivered = true;
                    each(r.r);
                } catch (...) {
                    failure = std::current_exception();
                    if (PGcancel* cancel = PQgetCancel(conn_)) {
                        char buffer[256];
                        PQcancel(cancel, buffer, sizeof buffer);
                        PQfreeCancel(cancel);
                    }
                }
            }
            if (failure) std::rethrow_exception(failure);
        });
    }

    // Row `i` of a query's result (Translation's columns) into `row`: its
    // flags, and the facts that the statement gives for judging here.
    static void ReadRow(const PGresult* r, int i, bool attributes, const Translation& t, Row& row) {
        int column = 0;
        row.record.path = PQgetvalue(r, i, column++);
        if (attributes) {
            AttributeColumns(r, i, column, row.record);
            column += 6;
        }
        for (std::size_t w = 0; w < row.words.size(); ++w) row.words[w] = PQgetvalue(r, i, column++)[0] == 't';
        std::vector<std::optional<std::string>> values;
        for (std::size_t f = 0; f < t.factValues.size(); ++f) values.push_back(Text(r, i, column++));
        t.ReadFacts(values, row.record.facts);
    }

    // The records of a query with their attributes, facts and host, a page
    // at a time: the rows are read through a cursor, in one snapshot, and
    // the facts of each page's documents fetched together by their paths.
    void Pages(const QueryNode& query, const std::function<void(const std::vector<DocumentRecord>&)>& eachPage) {
        constexpr int kPage = 500;
        const Translation t(query, true, version_ >= 3, namedByPlace_);
        bool delivered = false;
        Retrying([&] {
            if (!conn_) throw Retry{true};
            // Within a writer's batch the cursor lives in its transaction.
            const bool own = PQtransactionStatus(conn_) == PQTRANS_IDLE;
            try {
                if (own) Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
                Exec("DECLARE vesko_found NO SCROLL CURSOR FOR " + t.select, t.params);
                Row row;
                row.words.resize(t.flags);
                const RowJudges judges(t, row);
                std::vector<DocumentRecord> page;
                for (;;) {
                    Result r = Exec("FETCH " + std::to_string(kPage) + " FROM vesko_found");
                    page.clear();
                    for (int i = 0; i < PQntuples(r.r); ++i) {
                        ReadRow(r.r, i, true, t, row);
                        if (Holds(query, row.record, judges.words, judges.facts)) page.push_back(row.record);
                    }
                    if (!page.empty()) {
                        AddFactsAndHosts(page);
                        delivered = true;
                        eachPage(page);
                    }
                    if (PQntuples(r.r) < kPage) break;
                }
                Exec("CLOSE vesko_found");
                if (own) Exec("COMMIT");
            } catch (const Retry&) {
                if (delivered)
                    throw IndexError(IndexError::Kind::kOther,
                                     shown_ + ": the connection to the index server was lost");
                throw;
            } catch (...) {
                if (own)
                    Rollback();
                else if (conn_ && PQstatus(conn_) == CONNECTION_OK)
                    PQclear(PQexec(conn_, "CLOSE vesko_found"));
                throw;
            }
        });
    }

    // Fills the host and facts of the page's records, in one statement.
    void AddFactsAndHosts(std::vector<DocumentRecord>& page) {
        nlohmann::json paths = nlohmann::json::array();
        for (const auto& r : page) paths.push_back(r.path);
        Result r = Exec(version_ >= 3 ? "SELECT d.path, d.host, f.name, f.text, f.num FROM documents d "
                                        "LEFT JOIN facts f ON f.doc = d.id "
                                        "WHERE d.path IN (SELECT jsonb_array_elements_text($1::jsonb)) "
                                        "ORDER BY d.path, f.name, f.ord"
                                      : "SELECT path, host, NULL, NULL, NULL FROM documents "
                                        "WHERE path IN (SELECT jsonb_array_elements_text($1::jsonb)) ORDER BY path",
                        Params().Text(paths.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        // Both in path order: each record takes the rows of its path.
        const int rows = PQntuples(r.r);
        int i = 0;
        for (auto& record : page) {
            while (i < rows && PQgetvalue(r.r, i, 0) < record.path) ++i;
            if (i < rows && PQgetvalue(r.r, i, 0) == record.path) record.host = Text(r.r, i, 1).value_or("");
            for (; i < rows && PQgetvalue(r.r, i, 0) == record.path; ++i) AddFact(r.r, i, 2);
            record.facts = facts_.Take();
        }
    }

    std::string url_;
    std::string shown_;
    OpenOptions options_;
    std::string host_;
    PGconn* conn_ = nullptr;
    std::vector<Logged> log_;
    bool inBatch_ = false;
    bool changed_ = false;
    FactsFromRows facts_;
    // The schema the database has: one of version 1, read as it is, has no
    // facts.
    int32_t version_ = kServerSchemaVersion;
    // Whether the facts are named by their place in tools::kFactNames (as
    // this version stores them), or by their text (an index of the version
    // before, read as it is); and what the schema last read said of it.
    bool namedByPlace_ = true;
    bool storedByPlace_ = false;
};

std::unique_ptr<PostgresStore> Opened(const std::string& url, const OpenOptions& options) {
    auto store = std::make_unique<PostgresStore>(url, options);
    store->Connect();
    store->Prepare();
    return store;
}

}  // namespace

bool IsServerLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::unique_ptr<IndexStore> OpenPostgresStore(const std::string& url, const OpenOptions& options) {
    return Opened(url, options);
}

std::optional<int64_t> ErasePostgresStore(const std::string& url, const OpenOptions& options) {
    OpenOptions writing = options;
    writing.write = true;
    return Opened(url, writing)->Clear();
}

}  // namespace vesko::indexstore
