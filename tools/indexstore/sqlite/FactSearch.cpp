// Queries of fact comparisons alone. See FactSearch.h.
#include "tools/indexstore/sqlite/FactSearch.h"

#include <algorithm>
#include <optional>

#include "tools/indexstore/sqlite/PathBlocks.h"

namespace vesko::indexstore::sqlite {
namespace {

// Lookups between two looks at the clock of the query's time limit.
constexpr std::size_t kCheckEvery = 64;

void Bind(sqlite3_stmt* s, int first, const std::vector<std::string>& parameters) {
    for (std::size_t i = 0; i < parameters.size(); ++i) Connection::BindText(s, first + int(i), parameters[i]);
}

// The documents of the first comparison.
std::vector<int64_t> Scanned(Connection& db, const FactScan& scan) {
    Statement s = db.Prepare(scan.scan);
    Bind(s.get(), 1, scan.parameters);
    std::vector<int64_t> ids;
    while (db.Step(s.get())) ids.push_back(sqlite3_column_int64(s.get(), 0));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The candidates on which the comparison holds, read from its index into
// a set of the candidates' range; nullopt once it has listed more than
// `most` rows.
std::optional<std::vector<int64_t>> KeptByScan(Connection& db, const FactScan& scan,
                                               const std::vector<int64_t>& candidates, std::size_t most) {
    const int64_t low = candidates.front(), high = candidates.back();
    std::vector<bool> holds(std::size_t(high - low) + 1, false);
    Statement s = db.Prepare(scan.scan);
    Bind(s.get(), 1, scan.parameters);
    std::size_t rows = 0;
    while (db.Step(s.get())) {
        if (++rows > most) return std::nullopt;
        int64_t id = sqlite3_column_int64(s.get(), 0);
        if (id >= low && id <= high) holds[std::size_t(id - low)] = true;
    }
    std::vector<int64_t> kept;
    for (int64_t id : candidates)
        if (holds[std::size_t(id - low)]) kept.push_back(id);
    return kept;
}

// The candidates on which the comparison holds, each looked up.
std::vector<int64_t> KeptByProbe(Connection& db, const FactScan& scan, const std::vector<int64_t>& candidates) {
    Statement s = db.Prepare(scan.probe);
    Bind(s.get(), 2, scan.parameters);
    std::vector<int64_t> kept;
    std::size_t looked = 0;
    for (int64_t id : candidates) {
        // Each lookup is too short for the statement's own check of the
        // time limit.
        if (++looked % kCheckEvery == 0) db.CheckClock();
        sqlite3_bind_int64(s.get(), 1, id);
        if (db.Step(s.get())) {
            kept.push_back(id);
            Connection::Done(s.get());
        }
    }
    return kept;
}

}  // namespace

std::vector<int64_t> FactDocuments(Connection& db, const std::vector<FactScan>& scans) {
    if (scans.empty()) return {};
    std::vector<int64_t> found = Scanned(db, scans.front());
    for (std::size_t i = 1; i < scans.size() && !found.empty(); ++i) {
        auto kept = KeptByScan(db, scans[i], found, std::max<std::size_t>(found.size() * kScanPerCandidate, 1024));
        found = kept ? std::move(*kept) : KeptByProbe(db, scans[i], found);
    }
    return found;
}

std::vector<std::string> PathsOfDocuments(Connection& db, const std::vector<int64_t>& ids) {
    std::vector<std::string> paths;
    if (ids.empty()) return paths;
    paths.reserve(ids.size());
    std::size_t blocks = 1;
    for (std::size_t i = 1; i < ids.size(); ++i) blocks += BlockOf(ids[i]) != BlockOf(ids[i - 1]);
    const int64_t span = BlockOf(ids.back()) - BlockOf(ids.front()) + 1;
    // The blocks from the first document's to the last's are read in one
    // pass, those that hold none of them skipped unread; where the
    // documents are few and far apart, each of their blocks is looked up.
    const bool each = int64_t(blocks) * kSeekPerBlock < span;
    Statement s = db.Prepare(each ? "SELECT block, paths FROM path_blocks WHERE block = ?"
                                  : "SELECT block, paths FROM path_blocks WHERE block >= ? AND block <= ? "
                                    "ORDER BY block");
    sqlite3_bind_int64(s.get(), 1, BlockOf(ids.front()));
    if (!each) sqlite3_bind_int64(s.get(), 2, BlockOf(ids.back()));
    auto next = ids.begin();
    std::size_t looked = 0;
    while (next != ids.end() && db.Step(s.get())) {
        int64_t block = sqlite3_column_int64(s.get(), 0);
        if (BlockOf(*next) < block) break;  // a document's block is missing
        if (BlockOf(*next) > block) continue;
        const void* data = sqlite3_column_blob(s.get(), 1);
        PathBlockReader reader(static_cast<const unsigned char*>(data), std::size_t(sqlite3_column_bytes(s.get(), 1)));
        for (; next != ids.end() && BlockOf(*next) == block; ++next) {
            if (!reader.Seek(SlotOf(*next)))
                throw db.Damaged(reader.damaged() ? "a block of paths is malformed" : "a document found has no path");
            paths.push_back(reader.path());
        }
        if (each && next != ids.end()) {
            if (++looked % kCheckEvery == 0) db.CheckClock();
            Connection::Done(s.get());
            sqlite3_bind_int64(s.get(), 1, BlockOf(*next));
        }
    }
    if (next != ids.end()) throw db.Damaged("a document found has no path");
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace vesko::indexstore::sqlite
