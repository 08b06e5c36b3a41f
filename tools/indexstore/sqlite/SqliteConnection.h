// One connection to an index file, as the SQLite back end's parts use it:
// statements prepared (and the store's frequent ones kept prepared), run
// and stepped, with every failure an IndexError of one line that names the
// file and says what the user can do (erase a damaged index, wait for a
// busy one, free room for a full disk).
//
// The file is opened by a file: URI, every byte of its path but the
// unreserved escaped, so that an index that may not be written can still be
// read as immutable.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tools/indexstore/IndexStore.h"

namespace vesko::indexstore::sqlite {

// A prepared statement, finalized when it goes.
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

class Connection {
public:
    Connection(std::string file, const OpenOptions& options) : file_(std::move(file)), options_(options) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file: to write (creating it) with options.write, else to
    // read it shared as `sharing` says.
    void Open(Sharing sharing);

    sqlite3* get() const { return db_; }
    const std::string& file() const { return file_; }
    const OpenOptions& options() const { return options_; }

    // Runs statements that give no rows.
    void Exec(const std::string& sql);
    // Runs a statement that SQLite gives up at once, without waiting, when
    // another connection holds the write lock (changing the journal mode
    // takes that lock from within a read, where SQLite's own wait does not
    // apply): tried again until the wait for a busy index is over.
    void ExecWaiting(const std::string& sql);
    // Ends the open transaction, if any, ignoring failure.
    void Rollback() noexcept;
    Statement Prepare(const std::string& sql) const;
    // A statement kept prepared for `sql` (a constant), reset and unbound.
    sqlite3_stmt* Cached(const char* sql);
    // One step: true for a row, false when done (and the statement reset).
    bool Step(sqlite3_stmt* s);
    static void Done(sqlite3_stmt* s) { sqlite3_reset(s); }

    // A query of several statements runs on one clock of the time limit
    // (options.querySeconds): while a QueryClock of the connection lives,
    // Step does not start it again for each statement, and CheckClock
    // fails as a statement stopped past its time does.
    class QueryClock {
    public:
        explicit QueryClock(Connection& c) : c_(c) {
            c_.StartClock();
            c_.clockHeld_ = true;
        }
        ~QueryClock() { c_.clockHeld_ = false; }
        QueryClock(const QueryClock&) = delete;
        QueryClock& operator=(const QueryClock&) = delete;

    private:
        Connection& c_;
    };
    void CheckClock() const;

    // The schema version the file records.
    int32_t UserVersion();

    // Fails for SQLite's result `rc`, got while `doing` ("cannot be read").
    [[noreturn]] void Fail(int rc, const std::string& doing) const;
    // The error for an index that cannot be read, the first line of `why`
    // that names a problem in parentheses.
    IndexError Damaged(const std::string& why) const;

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

private:
    std::string Uri(Sharing sharing) const;
    void StartClock();

    std::string file_;
    OpenOptions options_;
    sqlite3* db_ = nullptr;
    std::map<std::string, Statement> statements_;
    // When the statement being stepped must stop (options_.querySeconds).
    std::chrono::steady_clock::time_point deadline_;
    bool clockHeld_ = false;  // a QueryClock lives
};

}  // namespace vesko::indexstore::sqlite
