// What an index file holds, read with SQLite beside the tools: for tests
// that look at the file while a tool writes it, or at its schema.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vesko::test {

// The names of the indexes made by the schema (not SQLite's own), in name
// order, each followed by a space; "" when the file cannot be read.
inline std::string IndexNamesOf(const std::filesystem::path& file) {
    sqlite3* h = nullptr;
    std::string names;
    if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name",
                           -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            names += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + std::string(" ");
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return names;
}

// The rows of `table` (a name of the schema's) as a writer has stored
// them; nothing while the file or the table cannot be read.
inline std::optional<int64_t> RowsOf(const std::filesystem::path& file, const std::string& table) {
    sqlite3* h = nullptr;
    std::optional<int64_t> rows;
    if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 100);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, ("SELECT count(*) FROM " + table).c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            rows = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return rows;
}

// The documents the index holds, counted as a writer stores them; 0 while
// the file cannot be read yet.
inline int64_t DocumentRowsOf(const std::filesystem::path& file) { return RowsOf(file, "documents").value_or(0); }

}  // namespace vesko::test
