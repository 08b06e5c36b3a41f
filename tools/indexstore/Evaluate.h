// A query tree judged in this process on one document's record, for a back
// end whose statements cannot decide the whole tree themselves (the
// PostgreSQL one judges the comparisons here, on the rows its statement
// gives). What it judges, it judges as the SQLite back end's statements do:
//
//   kAll, kAnd, kOr, kNot   as logic; an empty AND holds, an empty OR and
//                           an empty NOT do not
//   kPathUnder              the path is the folder or lies below it
//                           (tools::LiesUnder)
//   kCompare                "==" holds when any of the attribute's values
//                           matches (MatchesPattern); "!=" when the document
//                           has the attribute and none of its values matches
//   kFact                   "==", "<", ">", "<=", ">=" hold when any of the
//                           fact's values (DocumentRecord::facts) does;
//                           "!=" when the document has the fact and none
//                           of its values is equal; a text fact's values
//                           as kCompare's; unless the back end decided it
//                           itself (FactsJudge)
//   kWords                  as the caller's word index says: only the back
//                           end's tokenizer knows what a word is
#pragma once

#include <functional>
#include <optional>

#include "tools/indexstore/IndexStore.h"
#include "tools/indexstore/Query.h"

namespace vesko::indexstore {

// Whether a word search (a kWords node of the tree) holds on the document.
using WordsJudge = std::function<bool(const QueryNode& words)>;

// For a fact comparison (a kFact node) that the back end's statement
// decided, whether it holds; nothing for one left to this process.
using FactsJudge = std::function<std::optional<bool>(const QueryNode& fact)>;

// Whether `query` holds on `document` (its path and, for comparisons, its
// attributes and facts).
bool Holds(const QueryNode& query, const DocumentRecord& document, const WordsJudge& words,
           const FactsJudge& facts = nullptr);

// Whether judging `query` needs the document's attributes or facts: it
// compares one.
bool NeedsAttributes(const QueryNode& query);

}  // namespace vesko::indexstore
