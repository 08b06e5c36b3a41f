// The index store's default location and the choice of back end by
// location. See IndexStore.h.
#include "tools/host/IndexStore.h"

#include <cstdlib>
#include <filesystem>

#include "tools/host/SqliteStore.h"

namespace vesko::host {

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

std::string NormalPath(const std::string& path) {
    std::error_code ec;
    std::string s = std::filesystem::absolute(path, ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Every location is an SQLite file for now; a server back end is chosen
// here by its URL.
std::unique_ptr<IndexStore> OpenIndexStore(const std::string& location, const OpenOptions& options) {
    return OpenSqliteStore(location, options);
}

std::optional<int64_t> EraseIndexStore(const std::string& location, const OpenOptions& options) {
    return EraseSqliteStore(location, options);
}

}  // namespace vesko::host
