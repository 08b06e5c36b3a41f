// The JSON object of one indexed document, as vesko-mdfind --json and
// vesko-index export write it (docs/index-records.md):
//
//   {"path": "/jobs/harbour.job", "importer": "com.vesko.importer",
//    "contentType": "com.vesko.job", "indexedAt": 1766160000,
//    "attributes": {"kMDItemFSName": "harbour.job",
//                   "kMDItemDisplayName": "Harbour Survey",
//                   "kMDItemTextContent": "harbour survey job a.out"}}
//
// An attribute the importer did not give is left out of "attributes"
// (which is then {} at least).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/indexstore/IndexStore.h"

namespace vesko::indexstore {

// The object of `record` (its attributes filled, as Find gives them with
// withAttributes).
nlohmann::ordered_json RecordJson(const DocumentRecord& record);

// The same as one line of text, without the line end, written by
// tools::JsonText: a byte of a text that is not part of strict UTF-8 is
// the escape "\udcXX" (tools/common/JsonText.h), so that every path can
// be told apart and opened from the line.
std::string RecordJsonLine(const DocumentRecord& record);

}  // namespace vesko::indexstore
