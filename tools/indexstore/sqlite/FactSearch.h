// Queries of fact comparisons alone, found without the documents table:
// the narrowest comparison's documents read from its index alone, each of
// the others read the same way (in the order of its index, into a set
// checked for each candidate) while it holds on few enough documents, else
// looked up for each candidate left by the facts' key; the paths of the
// documents found read from the packed paths (PathBlocks.h), a block once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/indexstore/sqlite/SqliteConnection.h"
#include "tools/indexstore/sqlite/SqliteQuery.h"

namespace vesko::indexstore::sqlite {

// The documents on which every comparison of `scans` (FactScans, the
// narrowest first) holds, by rising id.
std::vector<int64_t> FactDocuments(Connection& db, const std::vector<FactScan>& scans);

// The paths of the documents `ids` (by rising id), in path order; a
// document without a path, or a malformed block, is a damaged index.
std::vector<std::string> PathsOfDocuments(Connection& db, const std::vector<int64_t>& ids);

// A comparison read whole while it holds on at most this many documents
// for each candidate: reading a row of an index in its order costs about a
// tenth of looking one up.
inline constexpr std::size_t kScanPerCandidate = 8;
// The blocks of paths read in one pass unless fewer than one in this many
// of them holds a document found: looking one up costs about as much as
// reading that many in order.
inline constexpr int64_t kSeekPerBlock = 12;

}  // namespace vesko::indexstore::sqlite
