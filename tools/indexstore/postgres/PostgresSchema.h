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
// named by the name's place in tools::kFactNames (a small integer), gone
// with their document's row; its indexes by name and value end in the
// document, so that a comparison's documents are read from its index alone. meta holds the schema version ('schema'),
// how the facts are named ('fact_names': 'place') and the time of the last stored change ('last_update').
//
//   version 3   the tables above
//   version 3 without 'fact_names' (made before the facts were named by
//               place): the facts named by their text. Read as it is; a
//               writer makes the facts table again, empty, and the stamps
//               unlike their files' (as from version 1)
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

// From version 3 with facts named by text, before kSchema (which makes the
// table again) and kFromVersion1: the table goes.
extern const char* const kFactsNamedByText;

}  // namespace vesko::indexstore::postgres
