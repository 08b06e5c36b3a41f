// The schema of the embedded index, version kIndexSchemaVersion
// (SqliteStore.h): what a file at an index's location is, and the tables
// made, checked and brought up to date on a connection.
//
//   version 3   documents (a row per path, with its stamp, attributes and
//               the host that indexed it, and an index of paths and
//               stamps), documents_text (FTS5 over the three attributes,
//               written a batch at a time), path_blocks (the paths packed,
//               PathBlocks.h), facts (the typed facts, a row per value, and
//               two indexes by name and value), meta (the time of the last
//               stored change); the indexes beside the keys are made after
//               the rows by a writer loading many documents
//   version 2   the same without facts and host: read as it is (every fact
//               absent); a writer adds them and makes every stamp unlike
//               its file's, so that the next update reads each document
//               again, keeping its record until then
//   version 1   version 2 without path_blocks (an index of (id, path) in
//               their place): read as it is; a writer makes the blocks from
//               the rows, then goes on as from version 2
//   older       rebuilt empty by a writer (the documents come back with the
//               next update); refused to a reader
//   newer       refused to everyone (kNewer)
#pragma once

#include <cstdint>
#include <string>

#include "tools/indexstore/sqlite/SqliteConnection.h"

namespace vesko::indexstore::sqlite {

enum class FileKind { kAbsent, kEmpty, kIndex, kOther };

// What the file at `path` is, from its first 100 bytes: the SQLite header
// and, at offset 68, the big-endian application id (kIndexApplicationId).
// A header without an id is of an index when the log beside it (-wal)
// holds one, as SQLite reads the file with the log applied. For kOther,
// `why` says what it is instead ("is a folder").
FileKind KindOfFile(const std::string& path, std::string& why);

// Fails (kDamaged, SQLite's first problem named) when SQLite's quick check
// of the open connection's file finds it damaged. It reads every page once.
void CheckIntegrity(Connection& db);

// A writer's page cache: the facts' indexes take rows all over their pages.
inline constexpr const char* kWriterCache = "PRAGMA cache_size=-16384";

// Checks the schema of the open connection; a writer (options.write)
// refuses a damaged index that it would migrate (one of this version is
// checked by the store before its first change), makes or migrates the
// schema in one transaction and then puts the file in WAL mode; a reader opens its read transaction.
// The version the connection then reads.
int32_t PrepareSchema(Connection& db);

// The indexes that queries use beside the tables' keys (on the facts, by
// name and value), which a writer loading many documents at once drops and
// makes again at its end: whether any is missing, dropping them, making
// them (those that are missing). Within the caller's transaction.
bool QueryIndexesMissing(Connection& db);
void DropQueryIndexes(Connection& db);
void MakeQueryIndexes(Connection& db);

// Empties the index: every table made again, in one transaction, and the
// file made small.
void EmptySchema(Connection& db);

}  // namespace vesko::indexstore::sqlite
