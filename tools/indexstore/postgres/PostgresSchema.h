// The tables of a shared index on a PostgreSQL server, version
// kServerSchemaVersion (PostgresStore.h), made in the connection's current
// schema by the first writer, under an advisory lock so that clients that
// start together make them once.
//
// vesko_tokens splits a text into the runs of letters and digits that the
// word index knows, as the embedded index's tokenizer does; vesko_tsquery
// makes a word of a query into a phrase of those runs (the last a prefix
// when asked). Both see only letters, digits and spaces, so no text can
// become an operator of the tsquery syntax. meta holds the schema version
// ('schema') and the time of the last stored change ('last_update').
#pragma once

namespace vesko::indexstore::postgres {

// The key of the advisory lock under which the schema is made or changed
// and an index erased: 'VSKI' as on the SQLite side.
inline constexpr const char* kSchemaLock = "1448299337";

// The statements that make the tables and functions where they are missing.
extern const char* const kSchema;

}  // namespace vesko::indexstore::postgres
