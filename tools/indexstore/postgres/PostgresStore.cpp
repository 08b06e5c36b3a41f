// The PostgreSQL back end of the index store. See PostgresStore.h.
#include "tools/indexstore/postgres/PostgresStore.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tools/indexstore/Matching.h"

namespace vesko::indexstore {
namespace {

// The key of the advisory lock under which the schema is made or changed
// and an index erased: 'VSKI' as on the SQLite side.
constexpr const char* kSchemaLock = "1448299337";

// The schema of version 1, made in the connection's current schema.
// vesko_tokens splits a text into the runs of letters and digits that the
// word index knows, as the embedded index's tokenizer does; vesko_tsquery
// makes a word of a query into a phrase of those runs (the last a prefix
// when asked). Both see only letters, digits and spaces, so no text can
// become an operator of the tsquery syntax.
constexpr const char* kSchema = R"sql(
CREATE EXTENSION IF NOT EXISTS unaccent;
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_ts_config WHERE cfgname = 'vesko_text'
                 AND cfgnamespace = current_schema()::regnamespace) THEN
    CREATE TEXT SEARCH CONFIGURATION vesko_text (COPY = simple);
    ALTER TEXT SEARCH CONFIGURATION vesko_text ALTER MAPPING FOR
      asciiword, word, numword, asciihword, hword, numhword, hword_asciipart, hword_part, hword_numpart,
      email, url, host, url_path, file, sfloat, float, int, uint, version
      WITH unaccent, simple;
  END IF;
END $$;
CREATE OR REPLACE FUNCTION vesko_tokens(value text) RETURNS text
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN btrim(regexp_replace(coalesce(value, ''), '[^[:alnum:]]+', ' ', 'g'));
CREATE OR REPLACE FUNCTION vesko_tsquery(word text, prefix boolean) RETURNS tsquery
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN CASE WHEN vesko_tokens(word) = '' THEN NULL
    ELSE to_tsquery('vesko_text', replace(vesko_tokens(word), ' ', ' <-> ') || CASE WHEN prefix THEN ':*' ELSE '' END)
  END;
CREATE TABLE IF NOT EXISTS documents (
  id bigserial UNIQUE,
  path text COLLATE "C" PRIMARY KEY,
  device bigint NOT NULL,
  inode bigint NOT NULL,
  size bigint NOT NULL,
  modified_ns bigint NOT NULL,
  changed_ns bigint NOT NULL,
  sidecar_modified_ns bigint,
  sidecar_size bigint,
  importer text NOT NULL,
  content_type text NOT NULL,
  fs_name text,
  display_name text,
  text_content text,
  indexed_at bigint NOT NULL,
  host text NOT NULL,
  words tsvector GENERATED ALWAYS AS (
    to_tsvector('vesko_text', vesko_tokens(fs_name)) ||
    to_tsvector('vesko_text', vesko_tokens(display_name)) ||
    to_tsvector('vesko_text', vesko_tokens(text_content))) STORED
);
CREATE INDEX IF NOT EXISTS documents_words ON documents USING gin (words);
CREATE TABLE IF NOT EXISTS meta (key text PRIMARY KEY, value text NOT NULL);
)sql";

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string HostName() {
    if (const char* h = std::getenv("VESKO_INDEX_HOST"); h && *h) return h;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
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

// A statement's parameters, as text (or NULL).
struct Params {
    std::vector<std::optional<std::string>> values;
    Params& Text(const std::string& v) {
        values.emplace_back(v);
        return *this;
    }
    Params& OptionalText(const std::optional<std::string>& v) {
        values.push_back(v);
        return *this;
    }
    Params& Int(int64_t v) { return Text(std::to_string(v)); }
    Params& OptionalInt(const std::optional<int64_t>& v) {
        values.push_back(v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt);
        return *this;
    }
    std::vector<const char*> Pointers() const {
        std::vector<const char*> p;
        for (const auto& v : values) p.push_back(v ? v->c_str() : nullptr);
        return p;
    }
};

struct Row {
    std::string path;
    DocumentRecord record;
    std::vector<bool> words;
};

// A query tree judged on a row: words from the flags the server computed
// (those that the WHERE clause made hold on every row),
// the rest as the embedded back end's statements judge them.
bool Holds(const QueryNode& n, const Row& row, const std::map<const QueryNode*, std::size_t>& wordIndex) {
    switch (n.kind) {
        case QueryNode::Kind::kAll: return true;
        case QueryNode::Kind::kAnd:
            return std::all_of(n.children.begin(), n.children.end(),
                               [&](const QueryNode& c) { return Holds(c, row, wordIndex); });
        case QueryNode::Kind::kOr:
            return std::any_of(n.children.begin(), n.children.end(),
                               [&](const QueryNode& c) { return Holds(c, row, wordIndex); });
        case QueryNode::Kind::kNot: return n.children.empty() ? false : !Holds(n.children.front(), row, wordIndex);
        case QueryNode::Kind::kWords: {
            auto it = wordIndex.find(&n);
            return it == wordIndex.end() || row.words[it->second];
        }
        case QueryNode::Kind::kPathUnder:
            return n.folder == "/" || row.path == n.folder ||
                   (row.path.size() > n.folder.size() && row.path.starts_with(n.folder) &&
                    row.path[n.folder.size()] == '/');
        case QueryNode::Kind::kCompare: {
            const DocumentRecord& r = row.record;
            std::vector<const std::optional<std::string>*> values;
            std::optional<std::string> path = row.path, type = r.contentType;
            switch (n.attribute) {
                case Attribute::kFSName: values = {&r.fsName}; break;
                case Attribute::kDisplayName: values = {&r.displayName}; break;
                case Attribute::kTextContent: values = {&r.textContent}; break;
                case Attribute::kPath: values = {&path}; break;
                case Attribute::kContentType: values = {&type}; break;
                case Attribute::kAnyText: values = {&r.fsName, &r.displayName, &r.textContent}; break;
            }
            bool matches = false, present = false;
            for (const auto* v : values) {
                if (!*v) continue;
                present = true;
                matches = matches || MatchesPattern(**v, n.pattern, n.flags);
            }
            return n.equal ? matches : (!matches && present);
        }
    }
    return false;
}

bool NeedsAttributes(const QueryNode& n) {
    if (n.kind == QueryNode::Kind::kCompare) return true;
    return std::any_of(n.children.begin(), n.children.end(), NeedsAttributes);
}

// The statement of a query: the word searches of the tree as flags of each
// row, and a WHERE clause from the parts of a top-level AND that the server
// can decide alone (words, folders), so that the GIN index does the finding.
struct Translation {
    std::string select;
    Params params;
    std::map<const QueryNode*, std::size_t> wordIndex;

    // As a filter the bare match, which the GIN index answers (a word of
    // no letters makes it NULL: not found); as a column never NULL.
    std::string WordsCondition(const QueryNode& n, bool column = false) {
        std::string out;
        for (const auto& w : n.words) {
            if (w.text.empty()) continue;
            if (!out.empty()) out += " AND ";
            params.Text(w.text).Text(w.prefix ? "true" : "false");
            std::string match = "d.words @@ vesko_tsquery($" + std::to_string(params.values.size() - 1) + "::text, $" +
                                std::to_string(params.values.size()) + "::boolean)";
            out += column ? "coalesce(" + match + ", false)" : match;
        }
        return out.empty() ? "true" : out;
    }
    std::string FolderCondition(const QueryNode& n) {
        if (n.folder == "/") return "true";
        params.Text(n.folder).Text(n.folder + "/").Text(n.folder + "0");  // '0' follows '/'
        std::size_t k = params.values.size();
        return "(d.path = $" + std::to_string(k - 2) + " OR (d.path >= $" + std::to_string(k - 1) + " AND d.path < $" +
               std::to_string(k) + "))";
    }
    // The word searches that the WHERE clause makes (those of a top-level
    // AND, as Filter below): every row found holds them, so they need no
    // column, and the server tests each row's words once.
    static void Filtered(const QueryNode& n, std::set<const QueryNode*>& out) {
        if (n.kind == QueryNode::Kind::kWords) out.insert(&n);
        if (n.kind == QueryNode::Kind::kAnd)
            for (const auto& c : n.children) Filtered(c, out);
    }
    void CollectWords(const QueryNode& n, const std::set<const QueryNode*>& filtered,
                      std::vector<std::string>& columns) {
        if (n.kind == QueryNode::Kind::kWords && !filtered.contains(&n)) {
            wordIndex[&n] = columns.size();
            columns.push_back(WordsCondition(n, true));
        }
        for (const auto& c : n.children) CollectWords(c, filtered, columns);
    }
    std::string Filter(const QueryNode& n) {
        if (n.kind == QueryNode::Kind::kWords) return WordsCondition(n);
        if (n.kind == QueryNode::Kind::kPathUnder) return FolderCondition(n);
        if (n.kind == QueryNode::Kind::kOr && !n.children.empty() &&
            std::all_of(n.children.begin(), n.children.end(),
                        [](const QueryNode& c) { return c.kind == QueryNode::Kind::kPathUnder; })) {
            std::string out = "(";
            for (std::size_t i = 0; i < n.children.size(); ++i)
                out += (i ? " OR " : "") + FolderCondition(n.children[i]);
            return out + ")";
        }
        if (n.kind == QueryNode::Kind::kAnd) {
            std::string out;
            for (const auto& c : n.children) {
                std::string f = Filter(c);
                if (f == "true") continue;
                out += (out.empty() ? "" : " AND ") + f;
            }
            return out.empty() ? "true" : out;
        }
        return "true";
    }
    Translation(const QueryNode& query, bool attributes) {
        std::vector<std::string> columns;
        std::set<const QueryNode*> filtered;
        Filtered(query, filtered);
        CollectWords(query, filtered, columns);
        select = attributes ? "SELECT d.path, d.importer, d.content_type, d.fs_name, d.display_name, d.text_content, "
                              "d.indexed_at"
                            : "SELECT d.path";
        for (const auto& c : columns) select += ", " + c;
        select += " FROM documents d WHERE " + Filter(query) + " ORDER BY d.path";
    }
};

class PostgresStore final : public IndexStore {
public:
    PostgresStore(std::string url, const OpenOptions& options)
        : url_(std::move(url)), shown_(MaskedLocation(url_)), options_(options), host_(HostName()) {}
    ~PostgresStore() override {
        if (conn_) PQfinish(conn_);
    }

    const std::string& location() const override { return shown_; }

    void Connect() {
        if (conn_) PQfinish(conn_);
        // The text as UTF-8, and another update's rows (or the schema's
        // lock) waited for as long as --wait says, as on SQLite; what the
        // URL sets comes after, and holds.
        const std::string lockTimeout =
            "-c lock_timeout=" + std::to_string(std::max<int64_t>(1, int64_t(options_.waitSeconds * 1000)));
        const char* keys[] = {"client_encoding", "options", "dbname", nullptr};
        const char* values[] = {"UTF8", lockTimeout.c_str(), url_.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string why = OneLine(PQerrorMessage(conn_));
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
            }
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

    bool Put(const DocumentRecord& record) override {
        bool replaced = Retrying([&] { return Store(record); });
        changed_ = true;
        if (inBatch_) log_.emplace_back(record);
        return replaced;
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
        Rows(PathUnder(folder), false, [&](const Row& row) { each(row.path); });
    }

    void Find(const QueryNode& query, bool withAttributes,
              const std::function<void(const DocumentRecord&)>& each) override {
        Rows(query, withAttributes, [&](const Row& row) {
            DocumentRecord r = row.record;
            r.path = row.path;
            each(r);
        });
    }

    int64_t Count(const QueryNode& query) override {
        int64_t n = 0;
        Rows(query, false, [&](const Row&) { ++n; });
        return n;
    }

    IndexStatus Status() override {
        return Retrying([&] {
            IndexStatus st;
            st.location = shown_;
            st.schemaVersion = Version();
            Result count = Exec("SELECT count(*), pg_total_relation_size('documents') FROM documents");
            st.documents = Int(count.r, 0, 0);
            st.bytes = Int(count.r, 0, 1);
            Result last = Exec("SELECT value FROM meta WHERE key = 'last_update'");
            if (PQntuples(last.r) > 0) st.lastUpdate = std::strtoll(PQgetvalue(last.r, 0, 0), nullptr, 10);
            return st;
        });
    }

    // Empties the index in one transaction; the number of documents it held.
    int64_t Clear() {
        return Retrying([&] {
            Exec("BEGIN");
            try {
                Exec(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLock + ")");
                Result count = Exec("SELECT count(*) FROM documents");
                int64_t held = Int(count.r, 0, 0);
                Exec("TRUNCATE documents");
                Exec("DELETE FROM meta WHERE key = 'last_update'");
                Exec("COMMIT");
                return held;
            } catch (...) {
                Rollback();
                throw;
            }
        });
    }

private:
    struct Logged {
        DocumentRecord record;
        bool removal = false;
        Logged(DocumentRecord r, bool gone = false) : record(std::move(r)), removal(gone) {}
    };

    bool Store(const DocumentRecord& r) {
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
            .Text(host_);
        Result res = Exec(
            "INSERT INTO documents (path, device, inode, size, modified_ns, changed_ns, sidecar_modified_ns, "
            "sidecar_size, importer, content_type, fs_name, display_name, text_content, indexed_at, host) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) "
            "ON CONFLICT (path) DO UPDATE SET device = excluded.device, inode = excluded.inode, "
            "size = excluded.size, modified_ns = excluded.modified_ns, changed_ns = excluded.changed_ns, "
            "sidecar_modified_ns = excluded.sidecar_modified_ns, sidecar_size = excluded.sidecar_size, "
            "importer = excluded.importer, content_type = excluded.content_type, fs_name = excluded.fs_name, "
            "display_name = excluded.display_name, text_content = excluded.text_content, "
            "indexed_at = excluded.indexed_at, host = excluded.host "
            "RETURNING (xmax::text <> '0')",
            p);
        return PQntuples(res.r) > 0 && PQgetvalue(res.r, 0, 0)[0] == 't';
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
        std::string message = OneLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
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

    // The schema version recorded in meta; 0 when there is no index yet.
    // A database whose documents table is not ours is refused.
    int32_t Version() {
        // Most often there is an index: one statement then (outside a
        // transaction, which a missing table would end).
        if (!conn_) throw Retry{true};
        if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
            Result v = PQexec(conn_, "SELECT value FROM meta WHERE key = 'schema'");
            if (PQresultStatus(v.r) == PGRES_TUPLES_OK && PQntuples(v.r) > 0)
                return int32_t(std::strtol(PQgetvalue(v.r, 0, 0), nullptr, 10));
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
        Result v = Exec("SELECT value FROM meta WHERE key = 'schema'");
        if (PQntuples(v.r) == 0)
            throw IndexError(IndexError::Kind::kNotAnIndex,
                             shown_ + ": is not a vesko index (a meta table without a schema)");
        return int32_t(std::strtol(PQgetvalue(v.r, 0, 0), nullptr, 10));
    }

    [[noreturn]] void Newer(int32_t version) const {
        throw IndexError(IndexError::Kind::kNewer,
                         shown_ + ": the index was made by a newer version (schema " + std::to_string(version) + ")");
    }

    // The rows of a query, streamed one at a time, and the tree judged on
    // each. A read that loses its connection before its first row is tried
    // again.
    void Rows(const QueryNode& query, bool withAttributes, const std::function<void(const Row&)>& each) {
        bool attributes = withAttributes || NeedsAttributes(query);
        Translation t(query, attributes);
        bool delivered = false;
        Retrying([&] {
            if (!conn_) throw Retry{true};
            auto pointers = t.params.Pointers();
            if (!PQsendQueryParams(conn_, t.select.c_str(), int(pointers.size()), nullptr, pointers.data(), nullptr,
                                   nullptr, 0)) {
                if (PQstatus(conn_) != CONNECTION_OK && !delivered) throw Retry{true};
                throw IndexError(IndexError::Kind::kOther, shown_ + ": " + OneLine(PQerrorMessage(conn_)));
            }
            PQsetSingleRowMode(conn_);
            Row row;
            row.words.resize(t.wordIndex.size());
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
                    int column = 0;
                    row.path = PQgetvalue(r.r, 0, column++);
                    if (attributes) {
                        auto text = [&](int c) -> std::optional<std::string> {
                            if (PQgetisnull(r.r, 0, c)) return std::nullopt;
                            return std::string(PQgetvalue(r.r, 0, c), std::size_t(PQgetlength(r.r, 0, c)));
                        };
                        row.record.importer = text(column++).value_or("");
                        row.record.contentType = text(column++).value_or("");
                        row.record.fsName = text(column++);
                        row.record.displayName = text(column++);
                        row.record.textContent = text(column++);
                        row.record.indexedAt = Int(r.r, 0, column++);
                    }
                    for (std::size_t i = 0; i < row.words.size(); ++i)
                        row.words[i] = PQgetvalue(r.r, 0, column++)[0] == 't';
                    if (!Holds(query, row, t.wordIndex)) continue;
                    delivered = true;
                    each(row);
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

    std::string url_;
    std::string shown_;
    OpenOptions options_;
    std::string host_;
    PGconn* conn_ = nullptr;
    std::vector<Logged> log_;
    bool inBatch_ = false;
    bool changed_ = false;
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

std::string MaskedLocation(const std::string& location) {
    if (!IsServerLocation(location)) return location;
    std::string out = location;
    std::size_t start = out.find("://") + 3;
    std::size_t end = out.find_first_of("/?#", start);
    if (end == std::string::npos) end = out.size();
    std::size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
        std::size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    // password=... among the parameters
    for (std::size_t p = out.find("password=", 0); p != std::string::npos; p = out.find("password=", p + 1)) {
        if (p == 0 || (out[p - 1] != '?' && out[p - 1] != '&')) continue;
        std::size_t valueEnd = out.find_first_of("&#", p);
        if (valueEnd == std::string::npos) valueEnd = out.size();
        out.replace(p + 9, valueEnd - p - 9, "***");
    }
    return out;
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
