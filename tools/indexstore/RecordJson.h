// The JSON object of one indexed document, as vesko-mdfind --json and
// vesko-index export write it (docs/index-records.md):
//
//   {"path": "/jobs/harbour.job", "importer": "com.vesko.importer",
//    "contentType": "com.vesko.job", "indexedAt": 1766160000,
//    "attributes": {"kMDItemFSName": "harbour.job",
//                   "kMDItemDisplayName": "Harbour Survey",
//                   "kMDItemTextContent": "harbour survey job a.out"},
//    "facts": {"com_vesko_job_state": "running", "com_vesko_job_node_count": 2,
//              "com_vesko_job_submitted": "2005-06-14T09:58:12Z",
//              "com_vesko_job_node_names": ["g5-rack-1", "g5-rack-2"], ...},
//    "host": "indexer.example.org"}
//
// An attribute the importer did not give is left out of "attributes"
// (which is then {} at least); so is an absent fact out of "facts". A fact
// is its value, or for a list the array of its values: integers as JSON
// integers, reals as numbers, dates as ISO 8601 UTC text. "host" is null
// where the index does not know it (an index made before it kept hosts).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/indexstore/IndexStore.h"

namespace vesko::indexstore {

// A date (seconds since 1970) as ISO 8601 UTC text: "2005-06-14T09:58:12Z".
std::string IsoDate(double seconds);

// The "facts" object of a record.
nlohmann::ordered_json FactsJson(const tools::FactList& facts);

// The object of `record` (its attributes filled, as Find gives them with
// withAttributes).
nlohmann::ordered_json RecordJson(const DocumentRecord& record);

// The same as one line of text, without the line end, written by
// tools::JsonText: a byte of a text that is not part of strict UTF-8 is
// the escape "\udcXX" (tools/common/JsonText.h), so that every path can
// be told apart and opened from the line.
std::string RecordJsonLine(const DocumentRecord& record);

}  // namespace vesko::indexstore
