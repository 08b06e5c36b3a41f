// The embedded back end of the index store: one SQLite file in WAL mode
// (queries read while an update writes), documents in a table keyed by
// path, their three attributes in an FTS5 table whose tokenizer folds case
// and diacritics (unicode61, remove_diacritics 2), their typed facts a row
// per value in a table of their own (SqliteSchema.h).
//
// The file is recognised by its header: an SQLite database whose
// application id is kIndexApplicationId (or, while the header has no id
// yet, whose log holds one). Anything else is refused before SQLite opens
// it to write, so a file that is not an index is never changed; and a
// writer refuses an index that SQLite's quick check finds damaged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/indexstore/IndexStore.h"

namespace vesko::indexstore {

inline constexpr int32_t kIndexApplicationId = 0x56534B49;  // 'VSKI'
inline constexpr int32_t kIndexSchemaVersion = 3;

std::unique_ptr<IndexStore> OpenSqliteStore(const std::string& file, const OpenOptions& options);
std::optional<int64_t> EraseSqliteStore(const std::string& file, const OpenOptions& options);

}  // namespace vesko::indexstore
