// The shared back end of the index store: one PostgreSQL database that many
// machines update and query, reached through libpq by a URL
// ("postgresql://user@server/db?sslmode=verify-full"; TLS and the other
// connection settings are libpq's own).
//
// The tables have the shape of the embedded ones, a row per path with the
// host name that indexed each document, and a row per value of its facts
// (versions 1 and 2 were one index without facts); the three attributes feed a
// tsvector column under a GIN index, made with the text search
// configuration vesko_text (the simple dictionary behind unaccent), so that
// words ignore case and diacritics as on SQLite. Queries become
// parameterised statements; comparisons of the query language are judged
// by this process on the rows the statement gives, with the same code as
// on SQLite.
//
// A batch is one transaction. When the connection is lost during one (the
// server restarted), the store connects again a bounded number of times and
// stores the batch again from its start, so a document is never half
// written and no change is lost.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/indexstore/IndexStore.h"

namespace vesko::indexstore {

inline constexpr int32_t kServerSchemaVersion = 3;

// Whether `location` names a server (a postgresql:// or postgres:// URL).
bool IsServerLocation(const std::string& location);

std::unique_ptr<IndexStore> OpenPostgresStore(const std::string& url, const OpenOptions& options);
std::optional<int64_t> ErasePostgresStore(const std::string& url, const OpenOptions& options);

}  // namespace vesko::indexstore
