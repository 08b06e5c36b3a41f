// The documents that lie in a folder or below it, as the back ends'
// statements ask for them: one range of path texts, so that the index on
// the path finds them. Paths are compared as bytes on both back ends
// (SQLite's BINARY collation, PostgreSQL's "C"), and in that order the
// paths below "/a" are those from "/a/" up to "/a0" ('0' follows '/').
// A check made in this process is tools::LiesUnder (tools/common/Paths.h),
// which holds for the same paths.
//
// Only the constants here become statement text; the folder is bound.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vesko::indexstore {

// Whether every document lies under `folder`: the root needs no condition.
inline bool HoldsEveryPath(std::string_view folder) { return folder == "/"; }

// The values that the condition binds, in the order of its placeholders:
// the folder itself, then the two ends of the range below it.
std::array<std::string, 3> FolderRangeValues(const std::string& folder);

// The condition on `column` with the three values bound at `placeholders`
// ("?" for SQLite, "$1".. for PostgreSQL).
std::string FolderRangeCondition(std::string_view column, const std::array<std::string, 3>& placeholders);

}  // namespace vesko::indexstore
