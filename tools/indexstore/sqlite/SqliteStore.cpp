// The SQLite back end of the index store: the schema, the file check, the
// batches and the translation of query trees into parameterised SQL.
// See SqliteStore.h.
#include "tools/indexstore/sqlite/SqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace vesko::indexstore {
namespace {

// The schema of version 2. Document rows are keyed by path; the word index
// is an external-content FTS5 table over the three attributes, kept by
// triggers; the paths are also kept, packed, in path_blocks (see PathBlock).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS documents (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL,
  changed_ns INTEGER NOT NULL,
  sidecar_modified_ns INTEGER,
  sidecar_size INTEGER,
  importer TEXT NOT NULL,
  content_type TEXT NOT NULL,
  fs_name TEXT,
  display_name TEXT,
  text_content TEXT,
  indexed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS path_blocks (block INTEGER PRIMARY KEY, paths BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE VIRTUAL TABLE IF NOT EXISTS documents_text USING fts5(
  fs_name, display_name, text_content,
  content='documents', content_rowid='id', columnsize=0,
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS documents_inserted AFTER INSERT ON documents BEGIN
  INSERT INTO documents_text(rowid, fs_name, display_name, text_content)
    VALUES (new.id, new.fs_name, new.display_name, new.text_content);
END;
CREATE TRIGGER IF NOT EXISTS documents_deleted AFTER DELETE ON documents BEGIN
  INSERT INTO documents_text(documents_text, rowid, fs_name, display_name, text_content)
    VALUES ('delete', old.id, old.fs_name, old.display_name, old.text_content);
END;
CREATE TRIGGER IF NOT EXISTS documents_updated AFTER UPDATE ON documents BEGIN
  INSERT INTO documents_text(documents_text, rowid, fs_name, display_name, text_content)
    VALUES ('delete', old.id, old.fs_name, old.display_name, old.text_content);
  INSERT INTO documents_text(rowid, fs_name, display_name, text_content)
    VALUES (new.id, new.fs_name, new.display_name, new.text_content);
END;
)sql";

constexpr const char* kDropAll = R"sql(
DROP TRIGGER IF EXISTS documents_inserted;
DROP TRIGGER IF EXISTS documents_deleted;
DROP TRIGGER IF EXISTS documents_updated;
DROP TABLE IF EXISTS documents_text;
DROP INDEX IF EXISTS documents_id_path;
DROP TABLE IF EXISTS path_blocks;
DROP TABLE IF EXISTS documents;
DROP TABLE IF EXISTS meta;
)sql";

enum class FileKind { kAbsent, kEmpty, kIndex, kOther };

// What the file at `path` is, from its first 100 bytes: the SQLite header
// and, at offset 68, the big-endian application id.
FileKind KindOfFile(const std::string& path, std::string& why) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return FileKind::kAbsent;
    if (fs::is_directory(status)) {
        why = "is a folder";
        return FileKind::kOther;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be read: " + std::string(std::strerror(errno));
        return FileKind::kOther;
    }
    std::array<unsigned char, 100> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    std::streamsize got = in.gcount();
    if (got == 0) return FileKind::kEmpty;
    static const char kMagic[] = "SQLite format 3";
    if (got < 100 || std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) {
        why = "is not a vesko index (not an SQLite database)";
        return FileKind::kOther;
    }
    uint32_t id = uint32_t(header[68]) << 24 | uint32_t(header[69]) << 16 | uint32_t(header[70]) << 8 | header[71];
    if (id != uint32_t(kIndexApplicationId)) {
        why = "is not a vesko index (an SQLite database of another program)";
        return FileKind::kOther;
    }
    return FileKind::kIndex;
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// vesko_match(value, pattern, flags): the query language's comparison.
void MatchFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    auto text = [](sqlite3_value* v) {
        const unsigned char* p = sqlite3_value_text(v);
        return std::string_view(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")),
                                std::size_t(sqlite3_value_bytes(v)));
    };
    MatchFlags flags;
    ParseFlagLetters(text(argv[2]), flags);
    sqlite3_result_int(context, MatchesPattern(text(argv[0]), text(argv[1]), flags) ? 1 : 0);
}

// The FTS5 expression for the words: each a quoted string (its quotes
// doubled), a prefix marked with *, joined by AND. The tokenizer splits a
// word such as "a.out" into a phrase of its parts.
std::string FtsExpression(const std::vector<Word>& words) {
    std::string out;
    for (const auto& w : words) {
        if (w.text.empty()) continue;  // a lone "*": every document
        if (!out.empty()) out += " AND ";
        out += '"';
        for (char c : w.text) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
        if (w.prefix) out += " *";
    }
    return out;
}

// What a word query reads of each document it finds is its path. Read
// from a row or an index, that costs a page of the file for almost every
// document found; so the paths are also kept packed, those of 64 documents
// with neighbouring ids in one row of path_blocks (block = id >> 6), where
// each shares its beginning with the one before it (documents of one
// folder get neighbouring ids). A block is a run of entries in rising slot
// order, each
//   slot (one byte, id & 63), shared (varint), length (varint), bytes
// the path being the first `shared` bytes of the entry before it followed
// by `length` bytes. Varints are little-endian groups of 7 bits, the high
// bit set on all but the last.
constexpr int kBlockShift = 6;
constexpr int64_t kBlockSlots = int64_t(1) << kBlockShift;

struct PathBlock {
    std::vector<std::pair<uint8_t, std::string>> entries;  // by rising slot

    static void PutVarint(std::string& out, uint64_t v) {
        while (v >= 0x80) {
            out += char(uint8_t(v) | 0x80);
            v >>= 7;
        }
        out += char(uint8_t(v));
    }

    std::string Encode() const {
        std::string out;
        const std::string* previous = nullptr;
        for (const auto& [slot, path] : entries) {
            std::size_t shared = 0;
            if (previous)
                while (shared < path.size() && shared < previous->size() && path[shared] == (*previous)[shared])
                    ++shared;
            out += char(slot);
            PutVarint(out, shared);
            PutVarint(out, path.size() - shared);
            out.append(path, shared, std::string::npos);
            previous = &path;
        }
        return out;
    }
};

// Reads the entries of a stored block one after the other; the stored bytes
// are checked as they are read (a block that breaks the form is damage).
class PathBlockReader {
public:
    PathBlockReader(const unsigned char* data, std::size_t size) : p_(data), end_(data + size) {}

    // Moves to the entry of `slot`, which must not be below the last one
    // asked for; false when the block has none, or is damaged (`damaged`).
    bool Seek(uint8_t slot) {
        while (!hasEntry_ || slot_ < slot)
            if (!Next()) return false;
        return slot_ == slot;
    }
    const std::string& path() const { return path_; }
    bool damaged() const { return damaged_; }

private:
    bool Varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_) return false;
            uint8_t b = *p_++;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool Next() {
        if (p_ == end_) return false;
        uint8_t slot = *p_++;
        uint64_t shared = 0, length = 0;
        if (slot >= kBlockSlots || (hasEntry_ && slot <= slot_) || !Varint(shared) || !Varint(length) ||
            shared > path_.size() || length > uint64_t(end_ - p_)) {
            damaged_ = true;
            p_ = end_;
            return false;
        }
        path_.resize(std::size_t(shared));
        path_.append(reinterpret_cast<const char*>(p_), std::size_t(length));
        p_ += length;
        slot_ = slot;
        hasEntry_ = true;
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
    std::string path_;
    uint8_t slot_ = 0;
    bool hasEntry_ = false;
    bool damaged_ = false;
};

const char* Column(Attribute a) {
    switch (a) {
        case Attribute::kFSName: return "d.fs_name";
        case Attribute::kDisplayName: return "d.display_name";
        case Attribute::kTextContent: return "d.text_content";
        case Attribute::kPath: return "d.path";
        case Attribute::kContentType: return "d.content_type";
        case Attribute::kAnyText: break;
    }
    return nullptr;
}

// The WHERE clause of a query: the statement's text comes only from this
// function's constants; every value of the query is a bound parameter.
struct Translation {
    std::string where;
    std::vector<std::string> parameters;

    void Node(const QueryNode& n) {
        switch (n.kind) {
            case QueryNode::Kind::kAll: where += "1"; return;
            case QueryNode::Kind::kAnd:
            case QueryNode::Kind::kOr: {
                if (n.children.empty()) {
                    where += n.kind == QueryNode::Kind::kAnd ? "1" : "0";
                    return;
                }
                where += "(";
                for (std::size_t i = 0; i < n.children.size(); ++i) {
                    if (i) where += n.kind == QueryNode::Kind::kAnd ? " AND " : " OR ";
                    Node(n.children[i]);
                }
                where += ")";
                return;
            }
            case QueryNode::Kind::kNot:
                where += "NOT (";
                if (n.children.empty())
                    where += "1";
                else
                    Node(n.children.front());
                where += ")";
                return;
            case QueryNode::Kind::kWords: {
                std::string expression = FtsExpression(n.words);
                if (expression.empty()) {
                    where += "1";
                    return;
                }
                where += "d.id IN (SELECT rowid FROM documents_text WHERE documents_text MATCH ?)";
                parameters.push_back(expression);
                return;
            }
            case QueryNode::Kind::kPathUnder:
                if (n.folder == "/") {
                    where += "1";
                    return;
                }
                where += "(d.path = ? OR (d.path >= ? AND d.path < ?))";
                parameters.push_back(n.folder);
                parameters.push_back(n.folder + "/");
                parameters.push_back(n.folder + "0");  // '0' follows '/'
                return;
            case QueryNode::Kind::kCompare: {
                std::vector<const char*> columns;
                if (n.attribute == Attribute::kAnyText)
                    columns = {"d.fs_name", "d.display_name", "d.text_content"};
                else
                    columns = {Column(n.attribute)};
                std::string flags = FlagLetters(n.flags);
                where += n.equal ? "(" : "NOT (";
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    if (i) where += " OR ";
                    where += "vesko_match(";
                    where += columns[i];
                    where += ", ?, ?)";
                    parameters.push_back(n.pattern);
                    parameters.push_back(flags);
                }
                where += ")";
                // "!=" holds only for a document that has the attribute.
                if (!n.equal) {
                    where += " AND (";
                    for (std::size_t i = 0; i < columns.size(); ++i) {
                        if (i) where += " OR ";
                        where += columns[i];
                        where += " IS NOT NULL";
                    }
                    where += ")";
                }
                return;
            }
        }
    }
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt* s) : s_(s) {}
    Statement(Statement&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Statement() { sqlite3_finalize(s_); }
    sqlite3_stmt* get() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
};

class SqliteStore final : public IndexStore {
public:
    SqliteStore(std::string file, const OpenOptions& options) : file_(std::move(file)), options_(options) {}
    ~SqliteStore() override {
        if (inBatch_) RollbackBatch();
        statements_.clear();
        if (db_) sqlite3_close_v2(db_);
    }

    const std::string& location() const override { return file_; }

    // How a reader shares the file with writers.
    enum class Sharing {
        // The WAL index (the "-shm" file) is only mapped to be read, never
        // written: a query that is the only user of the index skips
        // rebuilding that file (truncating it, writing it out page by page)
        // and reads the log into its own memory instead, still taking the
        // read locks that keep a writer from changing what it reads.
        kReadOnlyIndex,
        kShared,     // the WAL index mapped for writing, as a writer maps it
        kImmutable,  // no locks: for an index that no one may write
    };

    // Opens the file; see OpenSqliteStore.
    void Open(Sharing sharing) {
        int flags = options_.write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
        flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
        std::string name = Uri(options_.write ? Sharing::kShared : sharing);
        int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) Fail(rc, "cannot be opened");
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, int(std::lround(options_.waitSeconds * 1000)));
        // A query reads about one page per document it finds, each once: a
        // small cache that is reused costs less than fresh memory for each.
        if (!options_.write) sqlite3_exec(db_, "PRAGMA cache_size=64", nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db_, "vesko_match", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, MatchFunction,
                                   nullptr, nullptr, nullptr);
    }

    // Checks the schema, creating or migrating it for a writer.
    void Prepare() {
        if (options_.write) {
            Exec("PRAGMA journal_mode=WAL");
            Exec("PRAGMA synchronous=NORMAL");
            Exec("BEGIN IMMEDIATE");
            try {
                int32_t version = UserVersion();
                if (version > kIndexSchemaVersion) Newer(version);
                if (version == 1) {
                    // Version 1 lacked the packed paths (and had an index of
                    // (id, path) in their place): they are made from the rows.
                    Exec(kSchema);
                    MakePathBlocks();
                    Exec("DROP INDEX IF EXISTS documents_id_path");
                    Exec("PRAGMA user_version=" + std::to_string(kIndexSchemaVersion));
                } else if (version != kIndexSchemaVersion) {
                    // Older versions are rebuilt: their documents come back
                    // with the next update, as their stamps are gone.
                    Exec(kDropAll);
                    Exec(kSchema);
                    Exec("PRAGMA application_id=" + std::to_string(kIndexApplicationId));
                    Exec("PRAGMA user_version=" + std::to_string(kIndexSchemaVersion));
                }
                Exec("COMMIT");
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else {
            // A reader works in one read transaction: one snapshot, taken once.
            Exec("BEGIN");
            int32_t version = UserVersion();
            if (version > kIndexSchemaVersion) Newer(version);
            // Version 1 differs only in how the paths are kept for word
            // queries: it is read as it is until an update brings it up.
            if (version < 1)
                throw IndexError(IndexError::Kind::kOther,
                                 file_ + ": the index is of an older version; vesko-index update brings it up to date");
            version_ = version;
        }
    }

    void BeginBatch() override {
        Exec("BEGIN IMMEDIATE");
        inBatch_ = true;
        changed_ = false;
    }
    void CommitBatch() override {
        StoreBlocks();
        if (changed_) {
            sqlite3_stmt* s = Cached(
                "INSERT INTO meta(key, value) VALUES ('last_update', ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
            sqlite3_bind_int64(s, 1, Now());
            Step(s);
        }
        Exec("COMMIT");
        inBatch_ = false;
    }
    void RollbackBatch() noexcept override {
        if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inBatch_ = false;
        blocks_.clear();
    }

    std::optional<DocumentStamp> StampOf(const std::string& path) override {
        sqlite3_stmt* s = Cached(
            "SELECT device, inode, size, modified_ns, changed_ns, sidecar_modified_ns, sidecar_size "
            "FROM documents WHERE path = ?");
        BindText(s, 1, path);
        if (!Step(s)) return std::nullopt;
        DocumentStamp st;
        st.device = sqlite3_column_int64(s, 0);
        st.inode = sqlite3_column_int64(s, 1);
        st.size = sqlite3_column_int64(s, 2);
        st.modifiedNs = sqlite3_column_int64(s, 3);
        st.changedNs = sqlite3_column_int64(s, 4);
        if (sqlite3_column_type(s, 5) != SQLITE_NULL) st.sidecarModifiedNs = sqlite3_column_int64(s, 5);
        if (sqlite3_column_type(s, 6) != SQLITE_NULL) st.sidecarSize = sqlite3_column_int64(s, 6);
        Done(s);
        return st;
    }

    bool Put(const DocumentRecord& r) override {
        changed_ = true;
        auto bind = [&](sqlite3_stmt* s) {
            BindText(s, 1, r.path);
            sqlite3_bind_int64(s, 2, r.stamp.device);
            sqlite3_bind_int64(s, 3, r.stamp.inode);
            sqlite3_bind_int64(s, 4, r.stamp.size);
            sqlite3_bind_int64(s, 5, r.stamp.modifiedNs);
            sqlite3_bind_int64(s, 6, r.stamp.changedNs);
            BindOptional(s, 7, r.stamp.sidecarModifiedNs);
            BindOptional(s, 8, r.stamp.sidecarSize);
            BindText(s, 9, r.importer);
            BindText(s, 10, r.contentType);
            BindOptionalText(s, 11, r.fsName);
            BindOptionalText(s, 12, r.displayName);
            BindOptionalText(s, 13, r.textContent);
            sqlite3_bind_int64(s, 14, r.indexedAt);
        };
        sqlite3_stmt* update = Cached(
            "UPDATE documents SET device = ?2, inode = ?3, size = ?4, modified_ns = ?5, changed_ns = ?6, "
            "sidecar_modified_ns = ?7, sidecar_size = ?8, importer = ?9, content_type = ?10, fs_name = ?11, "
            "display_name = ?12, text_content = ?13, indexed_at = ?14 WHERE path = ?1");
        bind(update);
        Step(update);
        if (sqlite3_changes(db_) > 0) return true;
        sqlite3_stmt* insert = Cached(
            "INSERT INTO documents (path, device, inode, size, modified_ns, changed_ns, sidecar_modified_ns, "
            "sidecar_size, importer, content_type, fs_name, display_name, text_content, indexed_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
        bind(insert);
        Step(insert);
        SetBlockPath(sqlite3_last_insert_rowid(db_), &r.path);
        return false;
    }

    bool Remove(const std::string& path) override {
        sqlite3_stmt* s = Cached("DELETE FROM documents WHERE path = ? RETURNING id");
        BindText(s, 1, path);
        std::optional<int64_t> id;
        while (Step(s)) id = sqlite3_column_int64(s, 0);
        if (!id) return false;
        changed_ = true;
        SetBlockPath(*id, nullptr);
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

    void Find(const QueryNode& query, bool withAttributes,
              const std::function<void(const DocumentRecord&)>& each) override {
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
        Query(query, withAttributes, [&](sqlite3_stmt* s) {
            r.path = ColumnText(s, 0).value_or("");
            if (withAttributes) {
                r.importer = ColumnText(s, 1).value_or("");
                r.contentType = ColumnText(s, 2).value_or("");
                r.fsName = ColumnText(s, 3);
                r.displayName = ColumnText(s, 4);
                r.textContent = ColumnText(s, 5);
                r.indexedAt = sqlite3_column_int64(s, 6);
            }
            each(r);
        });
    }

    int64_t Count(const QueryNode& query) override {
        Translation t;
        t.Node(query);
        Statement s = PrepareStatement("SELECT count(*) FROM documents d WHERE " + t.where);
        BindAll(s.get(), t.parameters);
        Step(s.get());
        return sqlite3_column_int64(s.get(), 0);
    }

    IndexStatus Status() override {
        IndexStatus st;
        st.location = file_;
        st.schemaVersion = UserVersion();
        // A damaged file shows here rather than in some later query.
        {
            Statement check = PrepareStatement("PRAGMA quick_check");
            if (Step(check.get())) {
                auto first = ColumnText(check.get(), 0).value_or("");
                if (first != "ok")
                    throw IndexError(IndexError::Kind::kDamaged, file_ + ": the index is damaged (" + first +
                                                                     "); vesko-index erase makes a new one");
            }
        }
        {
            Statement s = PrepareStatement("SELECT count(*) FROM documents");
            Step(s.get());
            st.documents = sqlite3_column_int64(s.get(), 0);
        }
        {
            Statement s = PrepareStatement("SELECT value FROM meta WHERE key = 'last_update'");
            if (Step(s.get())) st.lastUpdate = sqlite3_column_int64(s.get(), 0);
        }
        std::error_code ec;
        for (const char* suffix : {"", "-wal"}) {
            auto size = fs::file_size(file_ + suffix, ec);
            if (!ec) st.bytes += int64_t(size);
        }
        return st;
    }

    // Empties the index in one transaction.
    void Clear() {
        blocks_.clear();
        Exec("BEGIN IMMEDIATE");
        try {
            Exec(kDropAll);
            Exec(kSchema);
            Exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    }

    [[noreturn]] void Fail(int rc, const std::string& doing) const {
        int primary = rc & 0xFF;
        int sysErrno = db_ ? sqlite3_system_errno(db_) : 0;
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        if (primary == SQLITE_FULL ||
            (primary == SQLITE_IOERR && (sysErrno == ENOSPC || sysErrno == EFBIG || sysErrno == EDQUOT)))
            throw IndexError(IndexError::Kind::kFull,
                             file_ + ": no room left to store the index; the last batch was not stored");
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", options_.waitSeconds);
            throw IndexError(IndexError::Kind::kBusy,
                             file_ + ": the index is busy: another update has held it for " + seconds + " s");
        }
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
            throw IndexError(IndexError::Kind::kDamaged,
                             file_ + ": the index is damaged (" + message + "); vesko-index erase makes a new one");
        if (primary == SQLITE_READONLY)
            throw IndexError(IndexError::Kind::kReadOnly, file_ + ": the index may only be read (" + message + ")");
        throw IndexError(IndexError::Kind::kOther, file_ + ": " + doing + ": " + message);
    }

private:
    std::string Uri(Sharing sharing) const {
        // A file: URI, so that an index that may not be written can still
        // be read as immutable; every byte but the unreserved is escaped.
        std::string path = fs::absolute(file_).string();
        std::string out = "file:";
        static const char* hex = "0123456789ABCDEF";
        for (unsigned char c : path) {
            if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
                out += char(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        if (sharing == Sharing::kImmutable) out += "?immutable=1";
        if (sharing == Sharing::kReadOnlyIndex) out += "?readonly_shm=1";
        return out;
    }

    [[noreturn]] void Newer(int32_t version) const {
        throw IndexError(IndexError::Kind::kNewer,
                         file_ + ": the index was made by a newer version (schema " + std::to_string(version) + ")");
    }

    int32_t UserVersion() {
        Statement s = PrepareStatement("PRAGMA user_version");
        Step(s.get());
        return sqlite3_column_int(s.get(), 0);
    }

    void Exec(const std::string& sql) {
        char* error = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        sqlite3_free(error);
        if (rc != SQLITE_OK) Fail(rc, "cannot be changed");
    }

    Statement PrepareStatement(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &s, nullptr);
        if (rc != SQLITE_OK) Fail(rc, "cannot be read");
        return Statement(s);
    }

    sqlite3_stmt* Cached(const char* sql) {
        auto it = statements_.find(sql);
        if (it == statements_.end()) it = statements_.emplace(sql, PrepareStatement(sql)).first;
        sqlite3_stmt* s = it->second.get();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return s;
    }

    // One step: true for a row, false when done (and the statement reset).
    bool Step(sqlite3_stmt* s) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) return true;
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) Fail(rc, "cannot be used");
        return false;
    }
    void Done(sqlite3_stmt* s) { sqlite3_reset(s); }

    // The documents found by words alone, through the packed paths: `each`
    // is called with each path, in path order.
    void FindByWords(const std::string& expression, const std::function<void(const std::string&)>& each) {
        Statement s = PrepareStatement(
            "SELECT t.rowid, b.block, b.paths FROM documents_text t CROSS JOIN path_blocks b "
            "ON b.block = t.rowid >> " +
            std::to_string(kBlockShift) + " WHERE documents_text MATCH ?");
        BindText(s.get(), 1, expression);
        std::vector<std::string> paths;
        std::optional<PathBlockReader> reader;
        int64_t readerBlock = -1;
        int lastSlot = -1;
        while (Step(s.get())) {
            int64_t id = sqlite3_column_int64(s.get(), 0), block = sqlite3_column_int64(s.get(), 1);
            // The word index gives rising ids, so the paths of one block
            // are read in one pass; should it not, the block is read again.
            uint8_t slot = uint8_t(id & (kBlockSlots - 1));
            if (!reader || block != readerBlock || slot <= lastSlot) {
                const void* data = sqlite3_column_blob(s.get(), 2);
                reader.emplace(static_cast<const unsigned char*>(data), std::size_t(sqlite3_column_bytes(s.get(), 2)));
                readerBlock = block;
            }
            lastSlot = slot;
            if (!reader->Seek(slot))
                throw IndexError(IndexError::Kind::kDamaged, file_ + ": the index is damaged (" +
                                                                 (reader->damaged() ? "a block of paths is malformed"
                                                                                    : "a document found has no path") +
                                                                 "); vesko-index erase makes a new one");
            paths.push_back(reader->path());
        }
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) each(p);
    }

    void Query(const QueryNode& query, bool withAttributes, const std::function<void(sqlite3_stmt*)>& row) {
        Translation t;
        t.Node(query);
        // The planner would look each found document up in the table; for
        // words alone the narrow index holds all that is asked.
        const bool narrow =
            version_ < 2 && !withAttributes && query.kind == QueryNode::Kind::kWords && !t.parameters.empty();
        std::string sql = withAttributes ? "SELECT d.path, d.importer, d.content_type, d.fs_name, d.display_name, "
                                           "d.text_content, d.indexed_at FROM documents d WHERE "
                          : narrow       ? "SELECT d.path FROM documents d INDEXED BY documents_id_path WHERE "
                                         : "SELECT d.path FROM documents d WHERE ";
        sql += t.where + " ORDER BY d.path";
        Statement s = PrepareStatement(sql);
        BindAll(s.get(), t.parameters);
        while (Step(s.get())) row(s.get());
    }

    static void BindAll(sqlite3_stmt* s, const std::vector<std::string>& parameters) {
        for (std::size_t i = 0; i < parameters.size(); ++i) BindText(s, int(i + 1), parameters[i]);
    }
    static void BindText(sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    static void BindOptionalText(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
        if (v)
            BindText(s, i, *v);
        else
            sqlite3_bind_null(s, i);
    }
    static void BindOptional(sqlite3_stmt* s, int i, const std::optional<int64_t>& v) {
        if (v)
            sqlite3_bind_int64(s, i, *v);
        else
            sqlite3_bind_null(s, i);
    }
    static std::optional<std::string> ColumnText(sqlite3_stmt* s, int i) {
        if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
        const unsigned char* p = sqlite3_column_text(s, i);
        return std::string(reinterpret_cast<const char*>(p), std::size_t(sqlite3_column_bytes(s, i)));
    }

    // Sets the path of document `id` in its block (nullptr: takes it out).
    // The blocks changed are kept here and stored with the batch.
    void SetBlockPath(int64_t id, const std::string* path) {
        int64_t block = id >> kBlockShift;
        auto it = blocks_.find(block);
        if (it == blocks_.end()) {
            PathBlock loaded;
            sqlite3_stmt* s = Cached("SELECT paths FROM path_blocks WHERE block = ?");
            sqlite3_bind_int64(s, 1, block);
            if (Step(s)) {
                PathBlockReader reader(static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)),
                                       std::size_t(sqlite3_column_bytes(s, 0)));
                for (int slot = 0; slot < kBlockSlots; ++slot)
                    if (reader.Seek(uint8_t(slot))) loaded.entries.emplace_back(uint8_t(slot), reader.path());
                Done(s);
                if (reader.damaged())
                    throw IndexError(IndexError::Kind::kDamaged,
                                     file_ +
                                         ": the index is damaged (a block of paths is malformed); "
                                         "vesko-index erase makes a new one");
            }
            it = blocks_.emplace(block, std::move(loaded)).first;
        }
        auto& entries = it->second.entries;
        uint8_t slot = uint8_t(id & (kBlockSlots - 1));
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
                sqlite3_stmt* s = Cached("DELETE FROM path_blocks WHERE block = ?");
                sqlite3_bind_int64(s, 1, block);
                Step(s);
            } else {
                std::string data = b.Encode();
                sqlite3_stmt* s = Cached("INSERT OR REPLACE INTO path_blocks (block, paths) VALUES (?, ?)");
                sqlite3_bind_int64(s, 1, block);
                sqlite3_bind_blob(s, 2, data.data(), int(data.size()), SQLITE_TRANSIENT);
                Step(s);
            }
        }
        blocks_.clear();
    }

    // Makes every block from the rows (for an index of version 1).
    void MakePathBlocks() {
        Exec("DELETE FROM path_blocks");
        blocks_.clear();
        Statement s = PrepareStatement("SELECT id, path FROM documents ORDER BY id");
        int64_t current = -1;
        while (Step(s.get())) {
            int64_t id = sqlite3_column_int64(s.get(), 0);
            if ((id >> kBlockShift) != current && !blocks_.empty()) StoreBlocks();
            current = id >> kBlockShift;
            auto& entries = blocks_[current].entries;
            entries.emplace_back(uint8_t(id & (kBlockSlots - 1)), ColumnText(s.get(), 1).value_or(""));
        }
        StoreBlocks();
    }

    std::string file_;
    OpenOptions options_;
    int32_t version_ = kIndexSchemaVersion;
    std::map<int64_t, PathBlock> blocks_;
    sqlite3* db_ = nullptr;
    std::map<std::string, Statement> statements_;
    bool inBatch_ = false;
    bool changed_ = false;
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
    using Sharing = SqliteStore::Sharing;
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
    auto store = std::make_unique<SqliteStore>(file, options);
    store->Open(Sharing::kImmutable);
    store->Prepare();
    return store;
}

}  // namespace

std::unique_ptr<IndexStore> OpenSqliteStore(const std::string& file, const OpenOptions& options) {
    return Opened(file, options);
}

std::optional<int64_t> EraseSqliteStore(const std::string& file, const OpenOptions& options) {
    std::string why;
    FileKind kind = KindOfFile(file, why);
    if (kind == FileKind::kOther) throw IndexError(IndexError::Kind::kNotAnIndex, file + ": " + why);
    OpenOptions writing = options;
    writing.write = true;
    if (kind == FileKind::kIndex) {
        try {
            auto store = Opened(file, writing);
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
                throw IndexError(IndexError::Kind::kOther,
                                 file + suffix + ": cannot be removed: " + std::string(std::strerror(ec.value())));
        }
    }
    Opened(file, writing);
    return kind == FileKind::kIndex ? std::nullopt : std::optional<int64_t>(0);
}

}  // namespace vesko::indexstore
