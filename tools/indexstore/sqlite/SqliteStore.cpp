// The SQLite back end of the index store: opening an index file (and how a
// reader shares it), batches of changes, the packed paths kept up to date
// with the rows, and queries run through their statements (SqliteQuery.h).
// The schema is SqliteSchema.h's, the connection SqliteConnection.h's.
// See SqliteStore.h.
#include "tools/indexstore/sqlite/SqliteStore.h"

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "tools/common/SystemErrors.h"
#include "tools/indexstore/FolderRange.h"
#include "tools/indexstore/IndexingHost.h"
#include "tools/indexstore/StoredFacts.h"
#include "tools/indexstore/sqlite/FactSearch.h"
#include "tools/indexstore/sqlite/PathBlocks.h"
#include "tools/indexstore/sqlite/SqliteConnection.h"
#include "tools/indexstore/sqlite/SqliteQuery.h"
#include "tools/indexstore/sqlite/SqliteSchema.h"

namespace fs = std::filesystem;

namespace vesko::indexstore::sqlite {
namespace {

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class SqliteStore final : public IndexStore {
public:
    SqliteStore(std::string file, const OpenOptions& options) : db_(std::move(file), options), host_(IndexingHost()) {}
    ~SqliteStore() override {
        if (inBatch_) RollbackBatch();
    }

    const std::string& location() const override { return db_.file(); }

    // Opens the file; see OpenSqliteStore.
    void Open(Sharing sharing) {
        db_.Open(sharing);
        RegisterMatchFunction(db_.get());
    }

    // Checks the schema, creating or migrating it for a writer.
    void Prepare() {
        version_ = PrepareSchema(db_);
        if (db_.options().write) db_.Exec(kWordsPending);
    }

    void BeginBatch() override {
        db_.Exec("BEGIN IMMEDIATE");
        inBatch_ = true;
        changed_ = false;
    }
    void CommitBatch() override {
        WriteWords();
        StoreBlocks();
        if (changed_) {
            sqlite3_stmt* s = db_.Cached(
                "INSERT INTO meta(key, value) VALUES ('last_update', ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
            sqlite3_bind_int64(s, 1, Now());
            db_.Step(s);
            // What a reader watching the index (WaitForChange) looks at.
            db_.Step(
                db_.Cached("INSERT INTO meta(key, value) VALUES ('changes', 1) "
                           "ON CONFLICT(key) DO UPDATE SET value = value + 1"));
        }
        db_.Exec("COMMIT");
        inBatch_ = false;
        droppedInBatch_ = false;
    }

    // Many documents to come into an index that holds none, or into one
    // that holds fewer than come: the indexes of queries (SqliteSchema.h)
    // are dropped, to be made once over all the rows at EndUpdate. A
    // reader meanwhile finds the same documents through the tables.
    void ExpectAdditions(int64_t count) override {
        if (!db_.options().write || queryIndexesOff_ || count <= 0) return;
        if (count < kManyAdditions && !Empty()) return;
        if (count < DocumentCount()) return;
        Check();
        DropQueryIndexes(db_);
        queryIndexesOff_ = true;
        droppedInBatch_ = inBatch_;
    }
    // The quick check, which the first change waits for, is run now; the
    // word index's segments (one a batch of an update) are merged into one
    // the first time, as a batch of one document that completes a level
    // would otherwise wait while they are merged (FTS5 does nothing when
    // there is one already); and the log is copied into the file here
    // rather than by the commit that fills it (SQLite's automatic
    // checkpoint), which the change being stored would wait for.
    void Idle() override {
        if (!db_.options().write || inBatch_) return;
        Check();
        if (!ownCheckpoints_) {
            // Upkeep only: another writer holding the index past the wait
            // leaves the segments as they are.
            sqlite3_exec(db_.get(), "INSERT INTO documents_text (documents_text) VALUES ('optimize')", nullptr, nullptr,
                         nullptr);
            sqlite3_wal_autocheckpoint(db_.get(), 0);
            ownCheckpoints_ = true;
        }
        sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    // The indexes are sorted in temporary files, not in memory (a writer's
    // temporary tables are; the lists of words pending, empty between
    // batches, are made again after the switch, which drops them): their
    // rows of 100,000 documents took some 150 MB. The sort is cut into
    // runs of a few megabytes (the sorter's run is the page cache's size),
    // each sorted on a helper thread of SQLite's while the next is read,
    // and the runs merged by them too.
    void EndUpdate() override {
        if (!queryIndexesOff_) return;
        if (inBatch_) {
            MakeQueryIndexes(db_);
        } else {
            db_.Exec("PRAGMA temp_store=FILE");
            db_.Exec(kSortPragmas);
            struct Back {
                Connection& db;
                ~Back() {
                    sqlite3_exec(db.get(), "PRAGMA threads=0", nullptr, nullptr, nullptr);
                    sqlite3_exec(db.get(), kWriterCache, nullptr, nullptr, nullptr);
                    sqlite3_exec(db.get(), "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
                    sqlite3_exec(db.get(), kWordsPending, nullptr, nullptr, nullptr);
                }
            } back{db_};
            db_.Exec("BEGIN IMMEDIATE");
            try {
                MakeQueryIndexes(db_);
                db_.Exec("COMMIT");
            } catch (...) {
                db_.Rollback();
                throw;
            }
        }
        queryIndexesOff_ = false;
    }
    void RollbackBatch() noexcept override {
        db_.Rollback();
        // Indexes dropped in this batch are there again.
        if (droppedInBatch_) queryIndexesOff_ = false;
        droppedInBatch_ = false;
        inBatch_ = false;
        wordsPending_ = false;
        blocks_.clear();
    }

    std::optional<DocumentStamp> StampOf(const std::string& path) override {
        sqlite3_stmt* s = db_.Cached(
            "SELECT device, inode, size, modified_ns, changed_ns, sidecar_modified_ns, sidecar_size "
            "FROM documents WHERE path = ?");
        Connection::BindText(s, 1, path);
        if (!db_.Step(s)) return std::nullopt;
        DocumentStamp st;
        st.device = sqlite3_column_int64(s, 0);
        st.inode = sqlite3_column_int64(s, 1);
        st.size = sqlite3_column_int64(s, 2);
        st.modifiedNs = sqlite3_column_int64(s, 3);
        st.changedNs = sqlite3_column_int64(s, 4);
        if (sqlite3_column_type(s, 5) != SQLITE_NULL) st.sidecarModifiedNs = sqlite3_column_int64(s, 5);
        if (sqlite3_column_type(s, 6) != SQLITE_NULL) st.sidecarSize = sqlite3_column_int64(s, 6);
        Connection::Done(s);
        return st;
    }

    PutOutcome Put(const DocumentRecord& r) override {
        sqlite3_stmt* found = db_.Cached(
            "SELECT id, device, inode, size, modified_ns, changed_ns, sidecar_modified_ns, sidecar_size "
            "FROM documents WHERE path = ?");
        Connection::BindText(found, 1, r.path);
        std::optional<int64_t> stored;
        DocumentStamp stamp;
        if (db_.Step(found)) {
            stored = sqlite3_column_int64(found, 0);
            stamp = StampColumns(found, 1);
            Connection::Done(found);
            if (stamp == r.stamp) return PutOutcome::kAlreadyStored;
        }
        BeforeChange();
        auto bind = [&](sqlite3_stmt* s) {
            Connection::BindText(s, 1, r.path);
            sqlite3_bind_int64(s, 2, r.stamp.device);
            sqlite3_bind_int64(s, 3, r.stamp.inode);
            sqlite3_bind_int64(s, 4, r.stamp.size);
            sqlite3_bind_int64(s, 5, r.stamp.modifiedNs);
            sqlite3_bind_int64(s, 6, r.stamp.changedNs);
            Connection::BindOptional(s, 7, r.stamp.sidecarModifiedNs);
            Connection::BindOptional(s, 8, r.stamp.sidecarSize);
            Connection::BindText(s, 9, r.importer);
            Connection::BindText(s, 10, r.contentType);
            Connection::BindOptionalText(s, 11, r.fsName);
            Connection::BindOptionalText(s, 12, r.displayName);
            Connection::BindOptionalText(s, 13, r.textContent);
            sqlite3_bind_int64(s, 14, r.indexedAt);
            Connection::BindText(s, 15, host_);
        };
        if (stored) {
            WordsGone(*stored);
            sqlite3_stmt* update = db_.Cached(
                "UPDATE documents SET device = ?2, inode = ?3, size = ?4, modified_ns = ?5, "
                "changed_ns = ?6, sidecar_modified_ns = ?7, sidecar_size = ?8, importer = ?9, content_type = ?10, "
                "fs_name = ?11, display_name = ?12, text_content = ?13, indexed_at = ?14, host = ?15 WHERE id = ?16");
            bind(update);
            sqlite3_bind_int64(update, 16, *stored);
            db_.Step(update);
            WordsNew(*stored);
            sqlite3_stmt* gone = db_.Cached("DELETE FROM facts WHERE doc = ?");
            sqlite3_bind_int64(gone, 1, *stored);
            db_.Step(gone);
            PutFacts(*stored, r);
            if (!inBatch_) WriteWords();
            return PutOutcome::kReplaced;
        }
        sqlite3_stmt* insert = db_.Cached(
            "INSERT INTO documents (path, device, inode, size, modified_ns, changed_ns, sidecar_modified_ns, "
            "sidecar_size, importer, content_type, fs_name, display_name, text_content, indexed_at, host) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
        bind(insert);
        db_.Step(insert);
        int64_t id = sqlite3_last_insert_rowid(db_.get());
        WordsNew(id);
        PutFacts(id, r);
        SetBlockPath(id, &r.path);
        if (!inBatch_) WriteWords();
        return PutOutcome::kAdded;
    }

    bool Remove(const std::string& path) override {
        sqlite3_stmt* found = db_.Cached("SELECT id FROM documents WHERE path = ?");
        Connection::BindText(found, 1, path);
        if (!db_.Step(found)) return false;
        int64_t id = sqlite3_column_int64(found, 0);
        Connection::Done(found);
        BeforeChange();
        WordsGone(id);
        sqlite3_stmt* s = db_.Cached("DELETE FROM documents WHERE id = ?");
        sqlite3_bind_int64(s, 1, id);
        db_.Step(s);
        sqlite3_stmt* pending = db_.Cached("DELETE FROM temp.words_new WHERE id = ?");
        sqlite3_bind_int64(pending, 1, id);
        db_.Step(pending);
        sqlite3_stmt* gone = db_.Cached("DELETE FROM facts WHERE doc = ?");
        sqlite3_bind_int64(gone, 1, id);
        db_.Step(gone);
        SetBlockPath(id, nullptr);
        if (!inBatch_) WriteWords();
        return true;
    }

    void ForEachPathUnder(const std::string& folder, const std::function<void(const std::string&)>& each) override {
        std::string path;
        Query(PathUnder(folder), false, [&](sqlite3_stmt* s) {
            path.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        std::size_t(sqlite3_column_bytes(s, 0)));
            each(path);
        });
    }

    // The folder's own row, then those below it in one range, each read
    // in the path index's order: the two in one statement (an OR of the
    // two) were read through both indexes and sorted again.
    void ForEachStampUnder(const std::string& folder,
                           const std::function<void(const std::string&, const DocumentStamp&)>& each) override {
        const std::string columns =
            "SELECT d.path, d.device, d.inode, d.size, d.modified_ns, d.changed_ns, d.sidecar_modified_ns, "
            "d.sidecar_size FROM documents d ";
        std::string path;
        DocumentStamp stamp;
        auto read = [&](Statement s) {
            while (db_.Step(s.get())) {
                sqlite3_stmt* row = s.get();
                path.assign(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)),
                            std::size_t(sqlite3_column_bytes(row, 0)));
                stamp.device = sqlite3_column_int64(row, 1);
                stamp.inode = sqlite3_column_int64(row, 2);
                stamp.size = sqlite3_column_int64(row, 3);
                stamp.modifiedNs = sqlite3_column_int64(row, 4);
                stamp.changedNs = sqlite3_column_int64(row, 5);
                stamp.sidecarModifiedNs.reset();
                stamp.sidecarSize.reset();
                if (sqlite3_column_type(row, 6) != SQLITE_NULL) stamp.sidecarModifiedNs = sqlite3_column_int64(row, 6);
                if (sqlite3_column_type(row, 7) != SQLITE_NULL) stamp.sidecarSize = sqlite3_column_int64(row, 7);
                each(path, stamp);
            }
        };
        if (HoldsEveryPath(folder)) {
            read(db_.Prepare(columns + "ORDER BY d.path"));
            return;
        }
        const auto values = FolderRangeValues(folder);
        Statement itself = db_.Prepare(columns + "WHERE d.path = ?");
        Connection::BindText(itself.get(), 1, values[0]);
        read(std::move(itself));
        Statement below = db_.Prepare(columns + "WHERE d.path >= ? AND d.path < ? ORDER BY d.path");
        Connection::BindText(below.get(), 1, values[1]);
        Connection::BindText(below.get(), 2, values[2]);
        read(std::move(below));
    }

    void Find(const QueryNode& query, bool withAttributes,
              const std::function<void(const DocumentRecord&)>& each) override {
        WriteWords();
        DocumentRecord r;
        if (!withAttributes && version_ >= 2 && query.kind == QueryNode::Kind::kWords) {
            std::string expression = FtsExpression(query.words);
            if (!expression.empty()) {
                FindByWords(expression, [&](const std::string& path) {
                    r.path = path;
                    each(r);
                });
                return;
            }
        }
        // Fact comparisons alone: from the facts' indexes and the packed
        // paths, the documents table unread.
        if (!withAttributes && version_ >= 3) {
            if (auto scans = FactScans(query)) {
                Connection::QueryClock clock(db_);  // its statements as one
                for (auto& path : PathsOfDocuments(db_, FactDocuments(db_, *scans))) {
                    r.path = std::move(path);
                    each(r);
                }
                return;
            }
        }
        Query(query, withAttributes, [&](sqlite3_stmt* s) {
            r.path = Connection::ColumnText(s, 0).value_or("");
            if (withAttributes) {
                AttributeColumns(s, 1, r);
                if (version_ >= 3) {
                    r.host = Connection::ColumnText(s, 7).value_or("");
                    r.facts = FactsOf(sqlite3_column_int64(s, 8));
                }
            }
            each(r);
        });
    }

    std::optional<DocumentRecord> RecordOf(const std::string& path) override {
        // A version-2 index has no host (nor facts).
        sqlite3_stmt* s = db_.Cached(version_ >= 3 ? "SELECT device, inode, size, modified_ns, changed_ns, "
                                                     "sidecar_modified_ns, sidecar_size, importer, content_type, "
                                                     "fs_name, display_name, text_content, indexed_at, host, id "
                                                     "FROM documents WHERE path = ?"
                                                   : "SELECT device, inode, size, modified_ns, changed_ns, "
                                                     "sidecar_modified_ns, sidecar_size, importer, content_type, "
                                                     "fs_name, display_name, text_content, indexed_at, NULL, id "
                                                     "FROM documents WHERE path = ?");
        Connection::BindText(s, 1, path);
        if (!db_.Step(s)) return std::nullopt;
        DocumentRecord r;
        r.path = path;
        r.stamp.device = sqlite3_column_int64(s, 0);
        r.stamp.inode = sqlite3_column_int64(s, 1);
        r.stamp.size = sqlite3_column_int64(s, 2);
        r.stamp.modifiedNs = sqlite3_column_int64(s, 3);
        r.stamp.changedNs = sqlite3_column_int64(s, 4);
        if (sqlite3_column_type(s, 5) != SQLITE_NULL) r.stamp.sidecarModifiedNs = sqlite3_column_int64(s, 5);
        if (sqlite3_column_type(s, 6) != SQLITE_NULL) r.stamp.sidecarSize = sqlite3_column_int64(s, 6);
        AttributeColumns(s, 7, r);
        r.host = Connection::ColumnText(s, 13).value_or("");
        int64_t id = sqlite3_column_int64(s, 14);
        Connection::Done(s);
        if (version_ >= 3) r.facts = FactsOf(id);
        return r;
    }

    int64_t Count(const QueryNode& query) override {
        WriteWords();
        if (version_ >= 3)
            if (auto scans = FactScans(query)) {
                Connection::QueryClock clock(db_);
                return int64_t(FactDocuments(db_, *scans).size());
            }
        Translation t;
        t.hasFacts = version_ >= 3;
        t.Node(query);
        Statement s = db_.Prepare("SELECT count(*) FROM documents d WHERE " + t.where);
        BindAll(s.get(), t.parameters);
        db_.Step(s.get());
        return sqlite3_column_int64(s.get(), 0);
    }

    // --- A page of search results, counted and ordered in statements ---

    FacetCounts CountFacets(const QueryNode& query, const std::vector<FacetQuery>& facets, std::size_t most) override {
        if (version_ < 3) return IndexStore::CountFacets(query, facets, most);
        WriteWords();
        Translation t;
        t.Node(query);
        // The matches once, then each facet's values over them, each
        // value once a document (a fact that is no list has one), ranked
        // and cut in the statement; years of the dates of years 1 to 9999.
        // Each facet's rows are found through the index by name and value
        // and looked up in the matches (by document first, the planner
        // would take the same index, by name alone, for every document).
        std::string sql = "WITH m(id) AS MATERIALIZED (SELECT d.id FROM documents d WHERE " + t.where +
                          ") SELECT -1, NULL, count(*), 0 FROM m";
        std::string groups;
        for (std::size_t i = 0; i < facets.size(); ++i) {
            auto place = FactPlace(facets[i].fact);
            if (!place) continue;
            const std::string facet = std::to_string(i), name = std::to_string(*place);
            const bool list = tools::kFactNames[*place].list;
            if (!groups.empty()) groups += " UNION ALL ";
            if (facets[i].byYear)
                groups +=
                    "SELECT " + facet + " AS facet, y AS value, count(*) AS n, -y AS k FROM (SELECT " +
                    (list ? "DISTINCT f.doc, " : "") +
                    "CAST(strftime('%Y', f.num, 'unixepoch') AS INTEGER) AS y FROM facts f WHERE f.name = " + name +
                    " AND f.num BETWEEN -62135596800 AND 253402300799 AND f.doc IN m) GROUP BY y";
            else
                groups += "SELECT " + facet + " AS facet, f.text AS value, " +
                          (list ? "count(DISTINCT f.doc) AS n, -count(DISTINCT f.doc)" : "count(*) AS n, -count(*)") +
                          " AS k FROM facts f WHERE f.name = " + name +
                          " AND f.text IS NOT NULL AND f.doc IN m GROUP BY f.text";
        }
        if (!groups.empty())
            sql +=
                " UNION ALL SELECT facet, value, n, r FROM (SELECT facet, value, n, row_number() OVER "
                "(PARTITION BY facet ORDER BY k, value) AS r FROM (" +
                groups + ")) WHERE r <= " + std::to_string(most);
        sql += " ORDER BY 1, 4";
        Statement s = db_.Prepare(sql);
        BindAll(s.get(), t.parameters);
        FacetCounts out;
        out.facets.resize(facets.size());
        while (db_.Step(s.get())) {
            const int64_t facet = sqlite3_column_int64(s.get(), 0);
            if (facet < 0)
                out.documents = sqlite3_column_int64(s.get(), 2);
            else if (std::size_t(facet) < facets.size())
                out.facets[std::size_t(facet)].push_back(
                    {Connection::ColumnText(s.get(), 1).value_or(""), sqlite3_column_int64(s.get(), 2)});
        }
        return out;
    }

    std::vector<DocumentRecord> FindPage(const QueryNode& query, const RecordOrder& order, int64_t offset,
                                         std::size_t count) override {
        if (version_ < 3) return IndexStore::FindPage(query, order, offset, count);
        WriteWords();
        Translation t;
        t.Node(query);
        const auto place = FactPlace(order.fact);
        const std::string name = place ? std::to_string(*place) : "-1";
        std::string sql =
            "SELECT d.id, d.path, d.importer, d.content_type, d.fs_name, d.display_name, d.text_content, "
            "d.indexed_at, d.host FROM documents d ";
        switch (order.by) {
            case RecordOrder::By::kPath: sql += "WHERE " + t.where + " ORDER BY d.path"; break;
            case RecordOrder::By::kNewest:
                sql += "LEFT JOIN facts k ON k.doc = d.id AND k.name = " + name + " AND k.ord = 0 AND k.kind <> " +
                       std::to_string(int(tools::FactKind::kText)) + " WHERE " + t.where +
                       " ORDER BY k.num IS NULL, k.num DESC, d.path";
                break;
            case RecordOrder::By::kName:
                // lower() folds ASCII letters only, as KnownName's order does.
                sql += "WHERE " + t.where +
                       " ORDER BY lower(coalesce(nullif(d.display_name, ''), nullif((SELECT k.text FROM facts k "
                       "WHERE k.doc = d.id AND k.name = " +
                       name +
                       " AND k.ord = 0), ''), nullif(d.fs_name, ''), "
                       "substr(d.path, length(rtrim(d.path, replace(d.path, '/', ''))) + 1))), d.path";
                break;
        }
        sql += " LIMIT ? OFFSET ?";
        Statement s = db_.Prepare(sql);
        BindAll(s.get(), t.parameters);
        sqlite3_bind_int64(s.get(), int(t.parameters.size() + 1), int64_t(count));
        sqlite3_bind_int64(s.get(), int(t.parameters.size() + 2), std::max<int64_t>(0, offset));
        std::vector<std::pair<int64_t, DocumentRecord>> rows;
        while (db_.Step(s.get())) {
            DocumentRecord r;
            r.path = Connection::ColumnText(s.get(), 1).value_or("");
            AttributeColumns(s.get(), 2, r);
            r.host = Connection::ColumnText(s.get(), 8).value_or("");
            rows.emplace_back(sqlite3_column_int64(s.get(), 0), std::move(r));
        }
        std::vector<DocumentRecord> page;
        for (auto& [id, r] : rows) {
            r.facts = FactsOf(id);
            page.push_back(std::move(r));
        }
        return page;
    }

    // --- end of the page of search results ---

    IndexStatus Status() override {
        IndexStatus st;
        st.location = db_.file();
        st.schemaVersion = db_.UserVersion();
        // A damaged file shows here rather than in some later query.
        CheckIntegrity(db_);
        {
            Statement s = db_.Prepare("SELECT count(*) FROM documents");
            db_.Step(s.get());
            st.documents = sqlite3_column_int64(s.get(), 0);
        }
        {
            Statement s = db_.Prepare("SELECT value FROM meta WHERE key = 'last_update'");
            if (db_.Step(s.get())) st.lastUpdate = sqlite3_column_int64(s.get(), 0);
        }
        std::error_code ec;
        for (const char* suffix : {"", "-wal"}) {
            auto size = fs::file_size(db_.file() + suffix, ec);
            if (!ec) st.bytes += int64_t(size);
        }
        TopFolders folders;
        ForEachPathUnder("/", [&](const std::string& path) { folders.Add(path); });
        st.folders = folders.Folders();
        // The hosts, in an index whose rows keep them.
        Statement hostColumn = db_.Prepare("SELECT 1 FROM pragma_table_info('documents') WHERE name = 'host'");
        if (db_.Step(hostColumn.get())) {
            Statement s = db_.Prepare(
                "SELECT host, count(*) FROM documents WHERE host IS NOT NULL AND host != '' GROUP BY host "
                "ORDER BY host");
            while (db_.Step(s.get()))
                st.hosts.emplace_back(Connection::ColumnText(s.get(), 0).value_or(""),
                                      sqlite3_column_int64(s.get(), 1));
        }
        return st;
    }

    // Empties the index in one transaction.
    void Clear() {
        blocks_.clear();
        EmptySchema(db_);
    }

    // The counter of batches that changed documents, which CommitBatch
    // bumps, is read ten times a second: one row of the meta table, which
    // SQLite reads from its cache while no writer has committed. A watching
    // reader leaves the one snapshot it was opened in, so that each
    // statement after sees what was committed before it.
    void WatchChanges() override {
        db_.Rollback();
        watched_ = ChangeCount();
    }
    bool WaitForChange(double seconds) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (int64_t n = ChangeCount(); n != watched_) {
                watched_ = n;
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            auto pause = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(100));
            timespec t{time_t(pause.count() / 1000000000), long(pause.count() % 1000000000)};
            if (nanosleep(&t, nullptr) != 0) return false;  // a signal
        }
    }

private:
    // The stamp in the columns of `s` from `first` on: device, inode, size,
    // the two times and the sidecar's time and size.
    // The importer's attributes of a record, from the six columns from
    // `first` on: importer, content_type, fs_name, display_name,
    // text_content, indexed_at.
    static void AttributeColumns(sqlite3_stmt* s, int first, DocumentRecord& r) {
        r.importer = Connection::ColumnText(s, first).value_or("");
        r.contentType = Connection::ColumnText(s, first + 1).value_or("");
        r.fsName = Connection::ColumnText(s, first + 2);
        r.displayName = Connection::ColumnText(s, first + 3);
        r.textContent = Connection::ColumnText(s, first + 4);
        r.indexedAt = sqlite3_column_int64(s, first + 5);
    }

    static DocumentStamp StampColumns(sqlite3_stmt* s, int first) {
        DocumentStamp st;
        st.device = sqlite3_column_int64(s, first);
        st.inode = sqlite3_column_int64(s, first + 1);
        st.size = sqlite3_column_int64(s, first + 2);
        st.modifiedNs = sqlite3_column_int64(s, first + 3);
        st.changedNs = sqlite3_column_int64(s, first + 4);
        if (sqlite3_column_type(s, first + 5) != SQLITE_NULL) st.sidecarModifiedNs = sqlite3_column_int64(s, first + 5);
        if (sqlite3_column_type(s, first + 6) != SQLITE_NULL) st.sidecarSize = sqlite3_column_int64(s, first + 6);
        return st;
    }

    // Nothing is written into a damaged index: the quick check runs before
    // the first change a writer stores (an update that changes nothing
    // only reads).
    void BeforeChange() {
        changed_ = true;
        Check();
    }
    void Check() {
        if (checked_) return;
        CheckIntegrity(db_);
        checked_ = true;
    }

    // The sort of the indexes made at EndUpdate (above); it goes back to no
    // helper threads and kWriterCache after it.
    static constexpr const char* kSortPragmas = "PRAGMA threads=4; PRAGMA cache_size=-2048";

    // Additions from which an index that holds documents has the indexes
    // of queries made after them (when they are at least as many as those
    // it holds).
    static constexpr int64_t kManyAdditions = 1000;
    bool Empty() {
        sqlite3_stmt* s = db_.Cached("SELECT 1 FROM documents LIMIT 1");
        if (!db_.Step(s)) return true;
        Connection::Done(s);
        return false;
    }
    int64_t DocumentCount() {
        sqlite3_stmt* s = db_.Cached("SELECT count(*) FROM documents");
        db_.Step(s);
        int64_t n = sqlite3_column_int64(s, 0);
        Connection::Done(s);
        return n;
    }

    // The word index is written a batch at a time (WriteWords): FTS5 writes
    // its pending words out at every statement that may be undone alone,
    // so a row's words written with the row (as by a trigger) made a
    // segment of each document. The rows whose words are to be written are
    // listed in temp.words_new, and the words that the index holds of rows
    // replaced or removed since, with the values it has them by, in
    // temp.words_gone. Both go with the batch's transaction.
    static constexpr const char* kWordsPending =
        "CREATE TEMP TABLE IF NOT EXISTS words_new (id INTEGER PRIMARY KEY);"
        "CREATE TEMP TABLE IF NOT EXISTS words_gone "
        "(id INTEGER PRIMARY KEY, fs_name, display_name, text_content);";

    // The row `id`, about to be changed or removed: its words, if the index
    // holds them (it does not when its row came in this batch), are kept to
    // be taken out.
    void WordsGone(int64_t id) {
        sqlite3_stmt* s = db_.Cached(
            "INSERT OR IGNORE INTO temp.words_gone SELECT id, fs_name, display_name, text_content FROM documents "
            "WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM temp.words_new WHERE id = ?1)");
        sqlite3_bind_int64(s, 1, id);
        db_.Step(s);
        wordsPending_ = true;
    }
    // The row `id`'s words are to be written.
    void WordsNew(int64_t id) {
        sqlite3_stmt* s = db_.Cached("INSERT OR IGNORE INTO temp.words_new (id) VALUES (?)");
        sqlite3_bind_int64(s, 1, id);
        db_.Step(s);
        wordsPending_ = true;
    }
    // Writes the pending words: the gone ones taken out, then the new rows'
    // in, each in one statement.
    void WriteWords() {
        if (!wordsPending_) return;
        db_.Step(
            db_.Cached("INSERT INTO documents_text (documents_text, rowid, fs_name, display_name, text_content) "
                       "SELECT 'delete', id, fs_name, display_name, text_content FROM temp.words_gone ORDER BY id"));
        db_.Step(
            db_.Cached("INSERT INTO documents_text (rowid, fs_name, display_name, text_content) "
                       "SELECT d.id, d.fs_name, d.display_name, d.text_content FROM temp.words_new n "
                       "CROSS JOIN documents d ON d.id = n.id ORDER BY n.id"));
        db_.Step(db_.Cached("DELETE FROM temp.words_gone"));
        db_.Step(db_.Cached("DELETE FROM temp.words_new"));
        wordsPending_ = false;
    }

    int64_t ChangeCount() {
        sqlite3_stmt* s = db_.Cached("SELECT value FROM meta WHERE key = 'changes'");
        if (!db_.Step(s)) return 0;
        int64_t n = sqlite3_column_int64(s, 0);
        Connection::Done(s);
        return n;
    }

    // Stores the facts of the document `doc` (StoredFacts.h), as many rows
    // a statement as it has, up to kRowsAtOnce (a statement's own work, its
    // start and end, costs about as much as a row's: a document's some 40
    // rows went in 16 at a time and the rest one by one, a dozen statements,
    // where one or two do now). A statement of each count is prepared once.
    // OR FAIL: the rows of an insert need no statement journal to be
    // undone (the batch is, as a whole, when a statement fails).
    static constexpr int kRowsAtOnce = 64;
    static const char* InsertFacts(int rows) {
        static const std::array<std::string, kRowsAtOnce> sql = [] {
            std::array<std::string, kRowsAtOnce> all;
            std::string values;
            for (int i = 0; i < kRowsAtOnce; ++i) {
                values += i ? ", (?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?)";
                all[std::size_t(i)] = "INSERT OR FAIL INTO facts (doc, name, ord, kind, text, num) VALUES " + values;
            }
            return all;
        }();
        return sql[std::size_t(rows - 1)].c_str();
    }
    void PutFacts(int64_t doc, const DocumentRecord& r) {
        std::vector<FactRow> rows = FactRowsOf(r);
        // A name no query or reader knows is not stored.
        std::erase_if(rows, [](const FactRow& row) { return row.place < 0; });
        std::size_t at = 0;
        while (at < rows.size()) {
            const int count = int(std::min(rows.size() - at, std::size_t(kRowsAtOnce)));
            sqlite3_stmt* s = db_.Cached(InsertFacts(count));
            for (int i = 0; i < count; ++i) BindFact(s, 6 * i + 1, doc, rows[at + std::size_t(i)]);
            db_.Step(s);
            at += std::size_t(count);
        }
    }
    // Binds the row `row` of the document `doc` from the parameter `first`.
    static void BindFact(sqlite3_stmt* s, int first, int64_t doc, const FactRow& row) {
        sqlite3_bind_int64(s, first, doc);
        sqlite3_bind_int(s, first + 1, row.place);
        sqlite3_bind_int(s, first + 2, row.ord);
        sqlite3_bind_int(s, first + 3, int(row.kind));
        if (row.text) {
            sqlite3_bind_text(s, first + 4, row.text->data(), int(row.text->size()), SQLITE_STATIC);
        } else if (row.kind == tools::FactKind::kReal) {
            sqlite3_bind_double(s, first + 5, row.number);
        } else {
            sqlite3_bind_int64(s, first + 5, int64_t(row.number));
        }
    }

    // The facts stored for the document `doc` (StoredFacts.h).
    tools::FactList FactsOf(int64_t doc) {
        sqlite3_stmt* s = db_.Cached("SELECT name, text, num FROM facts WHERE doc = ? ORDER BY name, ord");
        sqlite3_bind_int64(s, 1, doc);
        while (db_.Step(s)) {
            int64_t place = sqlite3_column_int64(s, 0);
            if (place < 0 || place >= int64_t(tools::kFactNames.size())) continue;
            std::string_view name = tools::kFactNames[std::size_t(place)].name;
            std::optional<double> number;
            if (sqlite3_column_type(s, 2) != SQLITE_NULL) number = sqlite3_column_double(s, 2);
            facts_.Add(name, Connection::ColumnText(s, 1), number);
        }
        return facts_.Take();
    }

    // The documents found by words alone, through the packed paths: `each`
    // is called with each path, in path order.
    void FindByWords(const std::string& expression, const std::function<void(const std::string&)>& each) {
        Statement s = db_.Prepare(
            "SELECT t.rowid, b.block, b.paths FROM documents_text t CROSS JOIN path_blocks b "
            "ON b.block = t.rowid >> " +
            std::to_string(kBlockShift) + " WHERE documents_text MATCH ?");
        Connection::BindText(s.get(), 1, expression);
        std::vector<std::string> paths;
        std::optional<PathBlockReader> reader;
        int64_t readerBlock = -1;
        int lastSlot = -1;
        while (db_.Step(s.get())) {
            int64_t id = sqlite3_column_int64(s.get(), 0), block = sqlite3_column_int64(s.get(), 1);
            // The word index gives rising ids, so the paths of one block
            // are read in one pass; should it not, the block is read again.
            uint8_t slot = SlotOf(id);
            if (!reader || block != readerBlock || slot <= lastSlot) {
                const void* data = sqlite3_column_blob(s.get(), 2);
                reader.emplace(static_cast<const unsigned char*>(data), std::size_t(sqlite3_column_bytes(s.get(), 2)));
                readerBlock = block;
            }
            lastSlot = slot;
            if (!reader->Seek(slot))
                throw db_.Damaged(reader->damaged() ? "a block of paths is malformed" : "a document found has no path");
            paths.push_back(reader->path());
        }
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) each(p);
    }

    void Query(const QueryNode& query, bool withAttributes, const std::function<void(sqlite3_stmt*)>& row) {
        Translation t;
        t.hasFacts = version_ >= 3;
        t.Node(query);
        // The planner would look each found document up in the table; for
        // words alone the narrow index holds all that is asked.
        const bool narrow =
            version_ < 2 && !withAttributes && query.kind == QueryNode::Kind::kWords && !t.parameters.empty();
        std::string sql = withAttributes
                              ? "SELECT d.path, d.importer, d.content_type, d.fs_name, d.display_name, "
                                "d.text_content, d.indexed_at" +
                                    std::string(version_ >= 3 ? ", d.host, d.id" : "") + " FROM documents d WHERE "
                          : narrow ? "SELECT d.path FROM documents d INDEXED BY documents_id_path WHERE "
                                   : "SELECT d.path FROM documents d WHERE ";
        sql += t.where + " ORDER BY d.path";
        Statement s = db_.Prepare(sql);
        BindAll(s.get(), t.parameters);
        while (db_.Step(s.get())) row(s.get());
    }

    static void BindAll(sqlite3_stmt* s, const std::vector<std::string>& parameters) {
        for (std::size_t i = 0; i < parameters.size(); ++i) Connection::BindText(s, int(i + 1), parameters[i]);
    }

    // Sets the path of document `id` in its block (nullptr: takes it out).
    // The blocks changed are kept here and stored with the batch.
    void SetBlockPath(int64_t id, const std::string* path) {
        int64_t block = BlockOf(id);
        auto it = blocks_.find(block);
        if (it == blocks_.end()) {
            PathBlock loaded;
            sqlite3_stmt* s = db_.Cached("SELECT paths FROM path_blocks WHERE block = ?");
            sqlite3_bind_int64(s, 1, block);
            if (db_.Step(s)) {
                PathBlockReader reader(static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)),
                                       std::size_t(sqlite3_column_bytes(s, 0)));
                for (int slot = 0; slot < kBlockSlots; ++slot)
                    if (reader.Seek(uint8_t(slot))) loaded.entries.emplace_back(uint8_t(slot), reader.path());
                Connection::Done(s);
                if (reader.damaged()) throw db_.Damaged("a block of paths is malformed");
            }
            it = blocks_.emplace(block, std::move(loaded)).first;
        }
        auto& entries = it->second.entries;
        uint8_t slot = SlotOf(id);
        auto at = std::lower_bound(entries.begin(), entries.end(), slot,
                                   [](const auto& e, uint8_t s) { return e.first < s; });
        bool present = at != entries.end() && at->first == slot;
        if (path && present)
            at->second = *path;
        else if (path)
            entries.emplace(at, slot, *path);
        else if (present)
            entries.erase(at);
        if (!inBatch_) StoreBlocks();
    }

    // Writes the blocks changed since the last time.
    void StoreBlocks() {
        for (const auto& [block, b] : blocks_) {
            if (b.entries.empty()) {
                sqlite3_stmt* s = db_.Cached("DELETE FROM path_blocks WHERE block = ?");
                sqlite3_bind_int64(s, 1, block);
                db_.Step(s);
            } else {
                std::string data = b.Encode();
                sqlite3_stmt* s = db_.Cached("INSERT OR REPLACE INTO path_blocks (block, paths) VALUES (?, ?)");
                sqlite3_bind_int64(s, 1, block);
                sqlite3_bind_blob(s, 2, data.data(), int(data.size()), SQLITE_TRANSIENT);
                db_.Step(s);
            }
        }
        blocks_.clear();
    }

    Connection db_;
    std::string host_;  // stored with each row
    FactsFromRows facts_;
    // The schema the file has: a version-2 index, read as it is, has no
    // facts and no host.
    int32_t version_ = kIndexSchemaVersion;
    std::map<int64_t, PathBlock> blocks_;
    bool inBatch_ = false;
    bool changed_ = false;
    bool checked_ = false;          // the quick check run (BeforeChange)
    bool queryIndexesOff_ = false;  // dropped by ExpectAdditions, to be made at EndUpdate
    bool droppedInBatch_ = false;   // in the open batch
    bool ownCheckpoints_ = false;   // the log copied into the file at Idle only
    bool wordsPending_ = false;     // rows listed in temp.words_new or _gone
    int64_t watched_ = 0;           // the change counter last seen by WaitForChange
};

// A store opened and checked, or the IndexError that says why not.
std::unique_ptr<SqliteStore> Opened(const std::string& file, const OpenOptions& options) {
    std::string why;
    FileKind kind = KindOfFile(file, why);
    if (kind == FileKind::kOther) throw IndexError(IndexError::Kind::kNotAnIndex, file + ": " + why);
    if (!options.write && kind != FileKind::kIndex) {
        throw IndexError(IndexError::Kind::kMissing,
                         file + ": there is no index here yet (vesko-index update makes one)");
    }
    if (options.write && kind == FileKind::kAbsent) {
        std::error_code ec;
        fs::path parent = fs::absolute(file, ec).parent_path();
        fs::create_directories(parent, ec);
    }
    if (options.write) {
        auto store = std::make_unique<SqliteStore>(file, options);
        store->Open(Sharing::kShared);
        store->Prepare();
        return store;
    }
    // A reader maps the WAL index only to read it. Where that cannot be
    // done (the last writer to close removed the file, so there is none to
    // map) it shares the index as a writer does; and an index that this
    // process may not write (or whose folder it may not write) is still
    // read, as an immutable file.
    for (Sharing sharing : {Sharing::kReadOnlyIndex, Sharing::kShared}) {
        try {
            auto store = std::make_unique<SqliteStore>(file, options);
            store->Open(sharing);
            store->Prepare();
            return store;
        } catch (const IndexError& e) {
            if (e.kind() == IndexError::Kind::kDamaged || e.kind() == IndexError::Kind::kNewer ||
                e.kind() == IndexError::Kind::kBusy)
                throw;
        }
    }
    // A journal beside the file is a rollback-journal transaction that its
    // writer did not finish (only the making or migration of the schema
    // runs in one): a reader may not roll it back, and read as immutable the
    // file would show its half-written pages as damage. The next writer
    // rolls it back and goes on.
    std::error_code ec;
    if (fs::file_size(file + "-journal", ec) > 0 && !ec)
        throw IndexError(IndexError::Kind::kMissing,
                         file +
                             ": the index is not whole yet (a writer stopped while making or changing it); "
                             "vesko-index update completes it");
    auto store = std::make_unique<SqliteStore>(file, options);
    store->Open(Sharing::kImmutable);
    store->Prepare();
    return store;
}

}  // namespace

}  // namespace vesko::indexstore::sqlite

namespace vesko::indexstore {

std::unique_ptr<IndexStore> OpenSqliteStore(const std::string& file, const OpenOptions& options) {
    return sqlite::Opened(file, options);
}

std::optional<int64_t> EraseSqliteStore(const std::string& file, const OpenOptions& options) {
    using sqlite::FileKind;
    std::string why;
    FileKind kind = sqlite::KindOfFile(file, why);
    if (kind == FileKind::kOther) throw IndexError(IndexError::Kind::kNotAnIndex, file + ": " + why);
    OpenOptions writing = options;
    writing.write = true;
    if (kind == FileKind::kIndex) {
        try {
            auto store = sqlite::Opened(file, writing);
            int64_t held = store->Status().documents;
            store->Clear();
            return held;
        } catch (const IndexError& e) {
            if (e.kind() != IndexError::Kind::kDamaged) throw;
        }
        // Damaged beyond reading: the file and its journals go, and a new
        // index takes their place.
        for (const char* suffix : {"-wal", "-shm", ""}) {
            std::error_code ec;
            fs::remove(file + suffix, ec);
            if (ec)
                throw IndexError(IndexError::Kind::kOther, file + suffix + ": cannot be removed: " + tools::Reason(ec));
        }
    }
    sqlite::Opened(file, writing);
    return kind == FileKind::kIndex ? std::nullopt : std::optional<int64_t>(0);
}

}  // namespace vesko::indexstore
