// The index tools end to end: job documents made with the library, the
// tools run as a user runs them (with the build tree's importer bundle, a
// home of their own and an index file in a temporary folder), and the index
// file read back directly with SQLite.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/importer_fixtures.h"
#include "tests/postgres_fixture.h"
#include "tests/support/Shell.h"
#include "tests/support/TestSupport.h"

namespace vesko::test {

struct ToolResult : CommandRun {
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    }
    nlohmann::json json() const { return nlohmann::json::parse(out); }
};

// What the index holds for one document.
struct IndexedDocument {
    std::optional<std::string> fsName, displayName, textContent;
    int64_t inode = 0;
    bool operator==(const IndexedDocument&) const = default;
};

class IndexFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(docs_);
    }

    static std::string Tool(const std::string& name) { return std::string(VESKO_BINARY_DIR) + "/bin/" + name; }

    // The environment every tool runs in.
    std::string Env() const {
        return "env VESKO_IMPORTER_PATH=" + ShellQuote(importerPath_) + " HOME=" + ShellQuote(home_.string()) +
               " XDG_DATA_HOME=" + ShellQuote((home_ / "data").string());
    }

    // Where the tools look for importer bundles.
    std::string importerPath_ = VESKO_BINARY_DIR;
    // What the tools are run under ("runuser -u nobody --", "env NAME=..."),
    // or nothing.
    std::string runUnder_;

    // Runs the tools as a user that permissions hold for: under root, as
    // "nobody", the test's folder (its documents and index) made theirs.
    void RunAsNobody() {
        if (geteuid() != 0) return;
        ASSERT_EQ(std::system(("chown -R nobody: " + ShellQuote(dir_.str())).c_str()), 0);
        runUnder_ += " runuser -u nobody --";
    }

    ToolResult Run(const std::string& tool, const std::vector<std::string>& args, bool withDb = true,
                   const std::string& stdoutTo = "") {
        std::filesystem::path out = dir_ / "stdout", err = dir_ / "stderr";
        std::string cmd = runUnder_ + " " + Env() + " " + ShellQuote(Tool(tool));
        for (const auto& a : args) cmd += " " + ShellQuote(a);
        if (withDb) cmd += " --db " + ShellQuote(Location());
        ToolResult r;
        static_cast<CommandRun&>(r) = RunCommand(
            cmd + " </dev/null", stdoutTo.empty() ? out : std::filesystem::path(stdoutTo), err, stdoutTo.empty());
        return r;
    }
    ToolResult Index(const std::vector<std::string>& args) { return Run("vesko-index", args); }
    ToolResult Find(const std::vector<std::string>& args) { return Run("vesko-mdfind", args); }

    std::filesystem::path Document(const std::string& name, const JobDescription& d) {
        std::filesystem::path p = docs_ / name;
        std::filesystem::create_directories(p.parent_path());
        SaveJobDocument(p, d);
        return p;
    }

    // The index the tools are given: the file db_, or a database of the
    // test's own on the program's PostgreSQL server after UsePostgres().
    std::string Location() const { return server_ ? url_ : db_.string(); }
    void UsePostgres() {
        std::string why;
        server_ = PostgresServer::Shared(why);
        if (!server_) GTEST_SKIP() << why;
        url_ = server_->NewDatabase();
    }
    // Sets the back end by its name, for suites run on both.
    void UseBackEnd(const std::string& name) {
        if (name == "postgresql") UsePostgres();
    }

    // Every document of the index, read with SQLite or libpq itself.
    std::map<std::string, IndexedDocument> Contents() const { return server_ ? ServerContents(url_) : ContentsOf(db_); }
    static std::map<std::string, IndexedDocument> ServerContents(const std::string& url) {
        std::map<std::string, IndexedDocument> out;
        PGconn* c = PQconnectdb(url.c_str());
        PGresult* r = PQexec(c, "SELECT path, fs_name, display_name, text_content, inode FROM documents");
        if (PQresultStatus(r) != PGRES_TUPLES_OK) ADD_FAILURE() << PQerrorMessage(c);
        auto text = [&](int row, int i) -> std::optional<std::string> {
            if (PQgetisnull(r, row, i)) return std::nullopt;
            return std::string(PQgetvalue(r, row, i));
        };
        for (int row = 0; PQresultStatus(r) == PGRES_TUPLES_OK && row < PQntuples(r); ++row)
            out[*text(row, 0)] = {text(row, 1), text(row, 2), text(row, 3), std::atoll(PQgetvalue(r, row, 4))};
        PQclear(r);
        PQfinish(c);
        return out;
    }
    static std::map<std::string, IndexedDocument> ContentsOf(const std::filesystem::path& db) {
        std::map<std::string, IndexedDocument> out;
        sqlite3* h = nullptr;
        if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << db;
            sqlite3_close(h);
            return out;
        }
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT path, fs_name, display_name, text_content, inode FROM documents", -1, &s,
                               nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(h);
        }
        auto text = [&](int i) -> std::optional<std::string> {
            if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
        };
        while (s && sqlite3_step(s) == SQLITE_ROW)
            out[*text(0)] = {text(1), text(2), text(3), sqlite3_column_int64(s, 4)};
        sqlite3_finalize(s);
        sqlite3_close(h);
        return out;
    }

    TempDir dir_;
    PostgresServer* server_ = nullptr;
    std::string url_;
    std::filesystem::path home_ = dir_ / "home";
    std::filesystem::path docs_ = dir_ / "docs";
    std::filesystem::path db_ = dir_ / "index.sqlite";
};

// A small job with the given name and files.
inline JobDescription NamedJob(const std::string& name, std::vector<std::string> files = {"a.out"}) {
    JobDescription d;
    d.jobName = name;
    d.files = std::move(files);
    d.properties.jobType = 1;
    d.properties.jobState = 4;
    return d;
}

}  // namespace vesko::test
