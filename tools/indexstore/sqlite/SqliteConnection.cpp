// A connection to an index file and its failures. See SqliteConnection.h.
#include "tools/indexstore/sqlite/SqliteConnection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace vesko::indexstore::sqlite {

Connection::~Connection() {
    // Finalizes the cached statements first: the member would otherwise outlive this body, and
    // sqlite3_close_v2 keeps a connection half open while it has unfinalized statements.
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
}

void Connection::Open(Sharing sharing) {
    int flags = options_.write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
    // the same time. Without the URI flag the escaped name would be taken as a literal file name.
    flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    std::string name = Uri(options_.write ? Sharing::kShared : sharing);
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "cannot be opened");
    // Result codes now carry detail above the low byte, which is why they are masked with 0xFF
    // before being compared.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, int(std::lround(options_.waitSeconds * 1000)));
    // A query reads about one page per document it finds, each once: a
    // small cache that is reused costs less than fresh memory for each.
    if (!options_.write) sqlite3_exec(db_, "PRAGMA cache_size=64", nullptr, nullptr, nullptr);
    // A statement that runs past its time is interrupted (Step starts its
    // clock); the check costs a clock reading every few thousand steps.
    if (options_.querySeconds > 0)
        sqlite3_progress_handler(
            db_, 4000,
            [](void* self) -> int {
                // A nonzero return makes the running statement end with SQLITE_INTERRUPT, which
                // Fail turns into kTimedOut.
                auto* c = static_cast<Connection*>(self);
                return std::chrono::steady_clock::now() > c->deadline_ ? 1 : 0;
            },
            this);
}

void Connection::Exec(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    // The text is freed unread because Fail takes the message from the connection.
    sqlite3_free(error);
    if (rc != SQLITE_OK) Fail(rc, "cannot be changed");
}

void Connection::ExecWaiting(const std::string& sql) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + microseconds(std::llround(options_.waitSeconds * 1e6));
    auto pause = milliseconds(1);
    for (;;) {
        char* error = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        sqlite3_free(error);
        if (rc == SQLITE_OK) return;
        const auto now = steady_clock::now();
        // The mask also catches the extended forms of busy, such as SQLITE_BUSY_SNAPSHOT (517, or
        // 0x205, whose low byte is 5). Any other failure is reported without a retry.
        if ((rc & 0xFF) != SQLITE_BUSY || now >= until) Fail(rc, "cannot be changed");
        // The sleep is cut to the time left, so one last try comes about when the wait ends. The
        // pauses double from 1 ms up to 32 and then stay at 50.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, until - now));
        pause = std::min(pause * 2, milliseconds(50));
    }
}

void Connection::Rollback() noexcept {
    // Autocommit is off only inside a transaction; a ROLLBACK outside one would be an error.
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Statement Connection::Prepare(const std::string& sql) const {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "cannot be read");
    return Statement(s);
}

// The map keeps ownership, so callers must not finalize the result. Asking again for the same text
// resets the same statement and ends a read still under way on it.
sqlite3_stmt* Connection::Cached(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, Prepare(sql)).first;
    sqlite3_stmt* s = it->second.get();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
}

void Connection::StartClock() {
    if (options_.querySeconds > 0)
        deadline_ =
            std::chrono::steady_clock::now() + std::chrono::microseconds(std::llround(options_.querySeconds * 1e6));
}

void Connection::CheckClock() const {
    // Raises the code that the progress handler causes, so that work between statements fails in
    // the same way as a statement stopped midway.
    if (options_.querySeconds > 0 && std::chrono::steady_clock::now() > deadline_)
        Fail(SQLITE_INTERRUPT, "cannot be used");
}

bool Connection::Step(sqlite3_stmt* s) {
    // A statement is busy from its first step until it finishes or is reset, so the clock starts
    // once per run and not again for each row.
    if (!clockHeld_ && !sqlite3_stmt_busy(s)) StartClock();
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    // Done or failed, the statement is reset so that it no longer holds its read open and can be
    // run again.
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) Fail(rc, "cannot be used");
    return false;
}

int32_t Connection::UserVersion() {
    Statement s = Prepare("PRAGMA user_version");
    Step(s.get());
    return sqlite3_column_int(s.get(), 0);
}

// SQLite's reports of damage may run over many lines, the first naming
// the database ("*** in database main ***"): the first line that names a
// problem is kept.
IndexError Connection::Damaged(const std::string& why) const {
    std::string problem;
    std::size_t at = 0;
    // With an empty text the one pass finds nothing and sets `at` to 1, which ends the loop and
    // leaves the general wording below.
    while (at <= why.size()) {
        std::size_t end = std::min(why.find('\n', at), why.size());
        problem = why.substr(at, end - at);
        if (!problem.empty() && !problem.starts_with("***")) break;
        at = end + 1;
    }
    if (problem.empty() || problem.starts_with("***")) problem = "SQLite reports it malformed";
    return IndexError(IndexError::Kind::kDamaged,
                      file_ + ": the index is damaged (" + problem + "); vesko-index erase makes a new one");
}

// Turns a result code into the matching IndexError. The order counts: an I/O error caused by lack
// of room must be caught as kFull before the general case at the end, the only one that uses
// `doing`.
void Connection::Fail(int rc, const std::string& doing) const {
    int primary = rc & 0xFF;
    int sysErrno = db_ ? sqlite3_system_errno(db_) : 0;
    // Without a handle there is no connection message, only the general text for the code.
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
    // With no time limit set, an interrupt falls through to kOther.
    if (primary == SQLITE_INTERRUPT && options_.querySeconds > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", options_.querySeconds);
        throw IndexError(IndexError::Kind::kTimedOut,
                         file_ + ": the query ran longer than " + std::string(seconds) + " s and was stopped");
    }
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) throw Damaged(message);
    if (primary == SQLITE_READONLY)
        throw IndexError(IndexError::Kind::kReadOnly, file_ + ": the index may only be read (" + message + ")");
    throw IndexError(IndexError::Kind::kOther, file_ + ": " + doing + ": " + message);
}

std::string Connection::Uri(Sharing sharing) const {
    std::string path = std::filesystem::absolute(file_).string();
    std::string out = "file:";
    static const char* hex = "0123456789ABCDEF";
    // Bytes are taken unsigned, as isalnum and the hex lookup need values from 0 to 255. A space
    // (0x20) becomes %20 and a "?" becomes %3F, so that no part of the path is read as URI
    // parameters.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // Added after the escaping, so this "?" is the only bare one and starts the parameters.
    if (sharing == Sharing::kImmutable) out += "?immutable=1";
    if (sharing == Sharing::kReadOnlyIndex) out += "?readonly_shm=1";
    return out;
}

}  // namespace vesko::indexstore::sqlite
