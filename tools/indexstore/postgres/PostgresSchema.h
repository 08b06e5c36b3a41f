// The tables of a shared index on a PostgreSQL server, version
// kServerSchemaVersion (PostgresStore.h), made in the connection's current
// schema by the first writer, under an advisory lock so that clients that
// start together make them once.
//
// vesko_tokens splits a text into the runs of letters and digits that the
// word index knows, as the embedded index's tokenizer does; vesko_tsquery
// makes a word of a query into a phrase of those runs (the last a prefix
// when asked). Both see only letters, digits and spaces, so no text can
// become an operator of the tsquery syntax. facts holds the typed facts of
// each document, a row per value as on SQLite (tools/indexstore/StoredFacts.h),
// gone with their document's row. meta holds the schema version ('schema')
// and the time of the last stored change ('last_update').
//
//   version 3   the tables above
//   version 1   the same without facts: read as it is (every fact absent);
//               a writer adds the table and makes every stamp unlike its
//               file's, so that the next update reads each document again,
//               keeping its record until then
#pragma once

namespace vesko::indexstore::postgres {

// The key of the advisory lock under which the schema is made or changed
// and an index erased: 'VSKI' as on the SQLite side.
inline constexpr const char* kSchemaLock = "1448299337";

// The statements that make the tables and functions where they are missing.
extern const char* const kSchema;

// From version 1, after kSchema: every stamp made unlike its file's.
extern const char* const kFromVersion1;

}  // namespace vesko::indexstore::postgres
