// The index store's default location and the choice of back end by
// location. See IndexStore.h.
#include "tools/indexstore/IndexStore.h"

#include <cstdlib>
#include <filesystem>

#include "tools/indexstore/Masking.h"
#include "tools/indexstore/postgres/PostgresStore.h"
#include "tools/indexstore/sqlite/SqliteStore.h"

namespace vesko::indexstore {

std::string DefaultIndexLocation() {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    if (xdg && *xdg)
        base = xdg;
    else if (home && *home)
        base = fs::path(home) / ".local" / "share";
    else
        base = ".";
    return (base / "vesko" / "index.sqlite").string();
}

std::optional<DocumentRecord> IndexStore::RecordOf(const std::string& path) {
    QueryNode query;
    query.kind = QueryNode::Kind::kCompare;
    query.attribute = Attribute::kPath;
    query.pattern = EscapePattern(path);
    std::optional<DocumentRecord> found;
    Find(query, true, [&](const DocumentRecord& r) {
        if (r.path == path) found = r;
    });
    return found;
}

void IndexStore::WatchChanges() {
    throw IndexError(IndexError::Kind::kOther, location() + ": this index cannot be watched for changes");
}

bool IndexStore::WaitForChange(double) {
    WatchChanges();
    return false;
}

std::string NormalPath(const std::string& path) {
    std::error_code ec;
    std::string s = std::filesystem::absolute(path, ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

namespace {

// Runs `f`, its failure's message masked: a keyword/value connection string
// given for a URL is taken for a file, whose name the message quotes.
template <class F>
auto Masking(const std::string& location, F f) -> decltype(f()) {
    try {
        return f();
    } catch (const IndexError& e) {
        throw IndexError(e.kind(), MaskedText(e.what(), location));
    }
}

}  // namespace

// A postgresql:// URL names a server; every other location is an SQLite file.
std::unique_ptr<IndexStore> OpenIndexStore(const std::string& location, const OpenOptions& options) {
    return Masking(location, [&] {
        return IsServerLocation(location) ? OpenPostgresStore(location, options) : OpenSqliteStore(location, options);
    });
}

std::optional<int64_t> EraseIndexStore(const std::string& location, const OpenOptions& options) {
    return Masking(location, [&] {
        return IsServerLocation(location) ? ErasePostgresStore(location, options) : EraseSqliteStore(location, options);
    });
}

std::string DisplayLocation(const std::string& location) { return MaskedLocation(location); }

std::string ConfiguredIndexLocation() {
    if (const char* url = std::getenv("VESKO_INDEX_URL"); url && *url) return url;
    return DefaultIndexLocation();
}

}  // namespace vesko::indexstore
