// The schema of the embedded index and its migrations. See SqliteSchema.h.
#include "tools/indexstore/sqlite/SqliteSchema.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/common/SystemErrors.h"
#include "tools/indexstore/sqlite/PathBlocks.h"
#include "tools/indexstore/sqlite/SqliteStore.h"

namespace fs = std::filesystem;

namespace vesko::indexstore::sqlite {
namespace {

// The schema of version 3. Document rows are keyed by path; the word index
// is an external-content FTS5 table over the three attributes, written by
// the store a batch at a time (SqliteStore.cpp WriteWords); the paths are also kept, packed, in path_blocks
// (PathBlocks.h); the typed facts of each document are rows of facts (kFacts).
const char* const kSchema = R"sql(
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
  indexed_at INTEGER NOT NULL,
  host TEXT
);
CREATE TABLE IF NOT EXISTS path_blocks (block INTEGER PRIMARY KEY, paths BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE VIRTUAL TABLE IF NOT EXISTS documents_text USING fts5(
  fs_name, display_name, text_content,
  content='documents', content_rowid='id', columnsize=0,
  tokenize='unicode61 remove_diacritics 2');
)sql";

// The facts of the documents (version 3): a row per value, named by the
// name's place in tools::kFactNames (a small integer: the name is in the
// key and in both indexes of every row), its place in its list in ord (0
// for a single value), its kind (tools::FactKind) and the value as text or
// as a number (an integer, a real, or a date in whole seconds since 1970
// UTC). Comparisons find their rows through the two indexes by name and
// value.
const char* const kFacts = R"sql(
CREATE TABLE IF NOT EXISTS facts (
  doc INTEGER NOT NULL,
  name INTEGER NOT NULL,
  ord INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  text TEXT,
  num,
  PRIMARY KEY (doc, name, ord)) WITHOUT ROWID;
)sql";

// The indexes that statements find rows through, beside the tables' own
// keys: the one list of them. They are made with the schema, and put off
// by a writer storing many new documents at once (DropQueryIndexes), as an
// index made once over all its rows costs far less than the same rows put
// in one by one all over it; an index file is whole without them, its
// statements only slower. The facts are found by name and value; the
// stamps of a folder's documents, which an update compares with its walk,
// are read from an index that holds them all in path order (and not from
// the rows, which hold the keyword text too).
struct QueryIndex {
    const char* name;
    const char* create;
};
constexpr QueryIndex kQueryIndexes[] = {
    {"facts_by_number", "CREATE INDEX IF NOT EXISTS facts_by_number ON facts(name, num) WHERE num IS NOT NULL"},
    {"facts_by_text", "CREATE INDEX IF NOT EXISTS facts_by_text ON facts(name, text) WHERE text IS NOT NULL"},
    {"documents_stamps",
     "CREATE INDEX IF NOT EXISTS documents_stamps ON documents(path, device, inode, size, modified_ns, changed_ns, "
     "sidecar_modified_ns, sidecar_size)"},
};

// Makes the facts table and its indexes.
void MakeFacts(Connection& db) {
    db.Exec(kFacts);
    for (const auto& index : kQueryIndexes) db.Exec(index.create);
}

// From version 2 to 3: the host column and the facts, and the word index
// no longer kept by triggers. Its words stay as they are, so that the
// stamps can be made unlike any file's (every document then looks changed
// to the next update, which reads it again with its facts) without
// touching it. The documents stay found by their words and paths in
// between.
const char* const kFromVersion2 = R"sql(
ALTER TABLE documents ADD COLUMN host TEXT;
UPDATE documents SET modified_ns = -1, changed_ns = -1;
)sql";

// The triggers that kept the word index up to date until version 3.
const char* const kDropTriggers = R"sql(
DROP TRIGGER IF EXISTS documents_inserted;
DROP TRIGGER IF EXISTS documents_deleted;
DROP TRIGGER IF EXISTS documents_updated;
)sql";

const char* const kDropAll = R"sql(
DROP TABLE IF EXISTS documents_text;
DROP INDEX IF EXISTS documents_id_path;
DROP TABLE IF EXISTS path_blocks;
DROP TABLE IF EXISTS facts;
DROP TABLE IF EXISTS documents;
DROP TABLE IF EXISTS meta;
)sql";

[[noreturn]] void Newer(const Connection& db, int32_t version) {
    throw IndexError(IndexError::Kind::kNewer,
                     db.file() + ": the index was made by a newer version (schema " + std::to_string(version) + ")");
}

// Whether the index has triggers (the word index's, of older versions).
bool HasTriggers(Connection& db) {
    Statement s = db.Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'trigger' LIMIT 1");
    return db.Step(s.get());
}

// Makes every block of packed paths from the rows (for an index of
// version 1).
void MakePathBlocks(Connection& db) {
    db.Exec("DELETE FROM path_blocks");
    PathBlock block;
    int64_t current = -1;
    auto store = [&] {
        if (block.entries.empty()) return;
        std::string data = block.Encode();
        sqlite3_stmt* s = db.Cached("INSERT OR REPLACE INTO path_blocks (block, paths) VALUES (?, ?)");
        sqlite3_bind_int64(s, 1, current);
        sqlite3_bind_blob(s, 2, data.data(), int(data.size()), SQLITE_TRANSIENT);
        db.Step(s);
        block.entries.clear();
    };
    Statement s = db.Prepare("SELECT id, path FROM documents ORDER BY id");
    while (db.Step(s.get())) {
        int64_t id = sqlite3_column_int64(s.get(), 0);
        if (BlockOf(id) != current) store();
        current = BlockOf(id);
        block.entries.emplace_back(SlotOf(id), Connection::ColumnText(s.get(), 1).value_or(""));
    }
    store();
}

// The big-endian application id at offset 68 of an SQLite header.
uint32_t ApplicationIdOf(const std::array<unsigned char, 100>& header) {
    return uint32_t(header[68]) << 24 | uint32_t(header[69]) << 16 | uint32_t(header[70]) << 8 | header[71];
}

// The application id that the header of the file at `path` records; 0
// when it records none (or is not an SQLite file of 100 bytes or more).
uint32_t HeaderApplicationId(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 100> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (in.gcount() < 100) return 0;
    return ApplicationIdOf(header);
}

// Whether the log beside `path` holds an index: a writer's first
// transactions may still be there alone, the main file's header written
// only at the first checkpoint (so it is of an index made by an earlier
// version of the tools that is still open, or whose writer was killed).
// The file is read as SQLite reads it, the log applied.
bool LogHoldsIndex(const std::string& path) {
    std::error_code ec;
    auto logSize = fs::file_size(path + "-wal", ec);
    if (ec || logSize <= 32) return false;  // no frame after the log's header
    for (Sharing sharing : {Sharing::kReadOnlyIndex, Sharing::kShared}) {
        try {
            Connection db(path, OpenOptions{.write = false, .waitSeconds = 0});
            db.Open(sharing);
            Statement s = db.Prepare("PRAGMA application_id");
            return db.Step(s.get()) && sqlite3_column_int(s.get(), 0) == kIndexApplicationId;
        } catch (const IndexError&) {
        }
    }
    return false;
}

}  // namespace

// What the file at `path` is, from its first 100 bytes: the SQLite header
// and, at offset 68, the big-endian application id; failing that, from
// the log beside it.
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
        why = "cannot be read: " + tools::ErrnoReason();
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
    uint32_t id = ApplicationIdOf(header);
    if (id == uint32_t(kIndexApplicationId) || (id == 0 && LogHoldsIndex(path))) return FileKind::kIndex;
    why = "is not a vesko index (an SQLite database of another program)";
    return FileKind::kOther;
}

void CheckIntegrity(Connection& db) {
    Statement check = db.Prepare("PRAGMA quick_check(1)");
    if (!db.Step(check.get())) return;
    std::string first = Connection::ColumnText(check.get(), 0).value_or("");
    if (first != "ok") throw db.Damaged(first);
}

bool QueryIndexesMissing(Connection& db) {
    sqlite3_stmt* s = db.Cached("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?");
    for (const auto& index : kQueryIndexes) {
        Connection::BindText(s, 1, index.name);
        if (!db.Step(s)) return true;
        Connection::Done(s);
    }
    return false;
}

void DropQueryIndexes(Connection& db) {
    for (const auto& index : kQueryIndexes) db.Exec(std::string("DROP INDEX IF EXISTS ") + index.name);
}

void MakeQueryIndexes(Connection& db) {
    for (const auto& index : kQueryIndexes) db.Exec(index.create);
}

int32_t PrepareSchema(Connection& db) {
    if (db.options().write) {
        // The schema is made (or checked, or migrated) before the file is
        // put in WAL mode: a new file is made whole through the rollback
        // journal, so that its header says what it is from its first
        // commit on, never only in a log that other tools do not read.
        db.Exec("BEGIN IMMEDIATE");
        try {
            int32_t version = db.UserVersion();
            if (version > kIndexSchemaVersion) Newer(db, version);
            // Nothing is written into a damaged index: one to be migrated
            // is checked now, one of this version by the store before its
            // first change (an update that changes nothing reads it only).
            // The word index's triggers go. An index made while version 3
            // still had them also named its facts by text: it is checked,
            // and its facts made again as from version 2 (every document
            // read again by the next update).
            if (version != kIndexSchemaVersion || HasTriggers(db)) {
                CheckIntegrity(db);
                db.Exec(kDropTriggers);
                if (version == kIndexSchemaVersion) {
                    db.Exec("DROP TABLE IF EXISTS facts");
                    MakeFacts(db);
                    db.Exec("UPDATE documents SET modified_ns = -1, changed_ns = -1");
                }
            }
            if (version == 1) {
                // Version 1 lacked the packed paths (and had an index of
                // (id, path) in their place): they are made from the rows.
                db.Exec("CREATE TABLE IF NOT EXISTS path_blocks (block INTEGER PRIMARY KEY, paths BLOB NOT NULL)");
                MakePathBlocks(db);
                db.Exec("DROP INDEX IF EXISTS documents_id_path");
                version = 2;
            }
            if (version == 2) {
                // Version 2 lacked the facts: its documents are read again.
                db.Exec(kFromVersion2);
                MakeFacts(db);
                db.Exec("PRAGMA user_version=" + std::to_string(kIndexSchemaVersion));
            } else if (version != kIndexSchemaVersion) {
                // Older versions are rebuilt: their documents come back
                // with the next update, as their stamps are gone.
                db.Exec(kDropAll);
                db.Exec(kSchema);
                MakeFacts(db);
                db.Exec("PRAGMA application_id=" + std::to_string(kIndexApplicationId));
                db.Exec("PRAGMA user_version=" + std::to_string(kIndexSchemaVersion));
            }
            // A writer that put off the indexes of queries and was stopped
            // before it made them again (killed, or its disk full) left
            // them out: they are made now, the file checked first.
            if (QueryIndexesMissing(db)) {
                CheckIntegrity(db);
                MakeQueryIndexes(db);
            }
            db.Exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        // Another updater that made or checked the schema a moment ago
        // may hold the write lock now: the switch waits for it.
        db.ExecWaiting("PRAGMA journal_mode=WAL");
        db.Exec("PRAGMA synchronous=NORMAL");
        db.Exec(kWriterCache);
        db.Exec("PRAGMA temp_store=MEMORY");
        // An index whose header does not yet name it (its id still only in
        // the log) has it written now, as far as readers allow.
        if (HeaderApplicationId(db.file()) != uint32_t(kIndexApplicationId))
            sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return kIndexSchemaVersion;
    }
    // A reader works in one read transaction: one snapshot, taken once.
    db.Exec("BEGIN");
    int32_t version = db.UserVersion();
    if (version > kIndexSchemaVersion) Newer(db, version);
    // Version 1 differs only in how the paths are kept for word
    // queries, version 2 in having no facts (and no host): both are read
    // as they are until an update brings them up.
    if (version < 1)
        throw IndexError(IndexError::Kind::kOther,
                         db.file() + ": the index is of an older version; vesko-index update brings it up to date");
    return version;
}

void EmptySchema(Connection& db) {
    db.Exec("BEGIN IMMEDIATE");
    try {
        db.Exec(kDropTriggers);
        db.Exec(kDropAll);
        db.Exec(kSchema);
        MakeFacts(db);
        db.Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    sqlite3_exec(db.get(), "VACUUM", nullptr, nullptr, nullptr);
}

}  // namespace vesko::indexstore::sqlite
