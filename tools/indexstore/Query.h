// The query language of vesko-mdfind, parsed into a tree that every index
// back end translates for itself (into parameterised SQL: no text of a
// query ever becomes part of a statement).
//
//   plain words       harbour render*      every word must match, in any
//                                           attribute; a trailing * makes a
//                                           word a prefix
//   expressions       kMDItemDisplayName == "harbour*"cd && !(kMDItemFSName == "*.tmp")
//                     comparisons; && (binds tighter), ||, !, parentheses
//
//   comparison    := attribute op value
//   attribute     := kMDItemFSName | kMDItemDisplayName | kMDItemTextContent
//                  | kMDItemPath | kMDItemContentType | *      (text)
//                  | a fact of tools/common/Facts.h             (its kind)
//   text          op ==, !=; the value quoted ("..." or '...'), in which
//                 `*` is any run of characters, followed by the modifiers
//                 c (case-insensitive), d (diacritic-insensitive),
//                 w (matches words of the attribute)
//   integer, real op ==, !=, <, >, <=, >=; the value a number, quoted or not
//   date          op as for numbers; the value, quoted or not, one of
//                   2005-03-01  2005-03-01T14:00  2005-03-01T14:00:30
//                   each with Z or +hh:mm / -hh:mm after the time for its
//                   zone (without one, the local time zone: TZ)
//                   $time.today(N)  local midnight today plus N days
//                                   ($time.today: N = 0)
//                   $time.now(N)    now plus N seconds ($time.now: N = 0)
//                   $time.iso(DATE) the ISO 8601 date above
//
// A list fact (the per-node and per-file ones) matches a comparison when
// any of its values does, and "!=" when the document has the fact and none
// of its values is "==" the value; so does "*", the three text attributes.
//
// A word holding punctuation is split there, as the index splits text:
// "a.out" is the words "a" and "out" next to each other, "harbour%" is
// "harbour". A word with no letter or digit is refused. A text is an
// expression rather than words when it holds "=", "&&" or "||", starts with
// "(" or "!", or holds a fact's name followed by "<" or ">".
//
// A query is bounded: at most kMaxQueryBytes of text, kMaxQueryTerms words
// and comparisons, parentheses kMaxQueryDepth inside one another.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/Facts.h"
#include "tools/indexstore/Matching.h"

namespace vesko::indexstore {

// The attributes that a query can name.
enum class Attribute { kFSName, kDisplayName, kTextContent, kPath, kContentType, kAnyText };

// The attribute's name in queries ("kMDItemFSName"; "*" for any of the three
// text attributes).
const char* AttributeName(Attribute a);

// The operator of a fact comparison.
enum class CompareOp { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

// "==", "!=", "<", "<=", ">", ">=".
const char* CompareOpText(CompareOp op);

// The SQL of the comparison on a number, spaced: " = " (for != too: the
// back ends negate the equality), " < ", " <= ", " > ", " >= ".
const char* SqlNumberOperator(CompareOp op);

// One word of a word search: its text and whether it is a prefix.
struct Word {
    std::string text;
    bool prefix = false;
    bool operator==(const Word&) const = default;
};

struct QueryNode {
    enum class Kind {
        kAll,        // every document
        kAnd,        // every child
        kOr,         // any child
        kNot,        // not the one child
        kCompare,    // attribute == / != pattern
        kWords,      // every word in any text attribute, case and diacritics ignored
        kPathUnder,  // the document lies in `folder` or below it
        kFact,       // fact `fact` op value: `pattern` and `flags` for a text fact,
                     // `number` for the others
    };
    Kind kind = Kind::kAll;
    std::vector<QueryNode> children;
    Attribute attribute = Attribute::kFSName;
    bool equal = true;
    std::string pattern;  // `*` any run, `\` escapes (see MatchesPattern)
    MatchFlags flags;
    std::vector<Word> words;
    std::string folder;  // absolute, without a trailing slash
    std::string fact;    // a name of tools::kFactNames
    tools::FactKind factKind = tools::FactKind::kText;
    CompareOp op = CompareOp::kEqual;  // of a kFact (a text one: == or !=, as `equal`)
    double number = 0;                 // an integer or real, or a date as seconds since 1970 UTC
};

constexpr std::size_t kMaxQueryBytes = 64 * 1024;
constexpr std::size_t kMaxQueryTerms = 4096;
constexpr std::size_t kMaxQueryDepth = 100;

// A query that does not parse: where (a 1-based character position; 0 for
// the query as a whole) and why.
class QueryError : public std::runtime_error {
public:
    QueryError(std::size_t position, const std::string& what)
        : std::runtime_error(position ? what + " at character " + std::to_string(position) : what),
          position_(position) {}
    std::size_t position() const { return position_; }

private:
    std::size_t position_;
};

// A query that parses but that a back end cannot run: it is beyond what
// the back end's SQL engine takes (the message says how).
class QueryTooComplex : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the text is an expression rather than plain words: it holds a
// comparison ("=" among it) or a logical operator, or starts with "(" or "!".
bool IsExpression(std::string_view text);

// Parses an expression; QueryError when it is malformed or beyond the
// bounds. The tree is flat: an && or || holds no child of its own kind,
// and a run of ! is at most one kNot.
QueryNode ParseExpression(std::string_view text);

// Parses plain words (separated by white space); QueryError for a `*` that
// does not end a word, a word with no letter or digit (a lone `*`, every
// document, aside) or text beyond the bounds.
QueryNode ParseWords(std::string_view text);

// The query that the text stands for: an expression or plain words.
QueryNode ParseQuery(std::string_view text);

// A date value of a comparison (the forms above, unquoted) as seconds
// since 1970 UTC; nothing when it does not parse. `now` is the time that
// $time.now and $time.today count from.
std::optional<double> ParseDateValue(std::string_view text, double now);

// Node makers. AllOf and AnyOf take the children of a child of their own
// kind in its place.
QueryNode AllOf(std::vector<QueryNode> nodes);
QueryNode AnyOf(std::vector<QueryNode> nodes);
QueryNode PathUnder(std::string folder);
// kMDItemFSName holds `text`, case- and diacritic-insensitively.
QueryNode NameContains(std::string_view text);

// The file name search (vesko-mdfind -name) for a `text` that is not
// strict UTF-8: the importer's kMDItemFSName of a name that is not UTF-8 is
// a name it made up in UTF-8, which such bytes never match, so the text is
// looked for in the path (PathHolds, case- and diacritic-insensitively, a
// byte that is not UTF-8 equal only to itself), and FileNameHolds keeps the
// documents whose file name itself, the path after its last '/', holds it.
QueryNode PathHolds(std::string_view text);
bool FileNameHolds(std::string_view path, std::string_view text);

}  // namespace vesko::indexstore
