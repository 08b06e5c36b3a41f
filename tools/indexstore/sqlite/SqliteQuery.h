// A query tree as the SQLite back end's statements: the WHERE clause of
// the whole tree over `documents d`, and the FTS5 expression of a word
// search. SQLite decides the whole tree: word searches through the FTS5
// table, folders as a range of paths (FolderRange.h), comparisons by the
// function vesko_match(value, pattern, flags), which runs MatchesPattern
// in this process and must be registered on each connection; fact
// comparisons as conditions on the facts table, a number or date one
// through its index on (name, num), a text one through (name, text) for an
// exact value without modifiers and vesko_match otherwise. The fact
// comparisons of a top-level AND are one condition: the narrowest found
// through its index, the others looked up for each document it finds.
//
// The statement's text comes only from this file's constants; every value
// of the query is a bound parameter.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/indexstore/Query.h"

namespace vesko::indexstore::sqlite {

// Makes vesko_match known to the connection.
void RegisterMatchFunction(sqlite3* db);

// The FTS5 expression for the words: each a quoted string (its quotes
// doubled), a prefix marked with *, joined by AND. The tokenizer splits a
// word such as "a.out" into a phrase of its parts. Empty when no word has
// text (a lone "*": every document).
std::string FtsExpression(const std::vector<Word>& words);

// A number as the shortest text that reads back as it.
std::string NumberText(double v);

// The WHERE clause of a query and the texts bound to its parameters, in
// order. Its parentheses nest about as deep as the query's && and || nest
// in each other (a ! adds none), far less than SQLite's parser allows.
struct Translation {
    std::string where;
    std::vector<std::string> parameters;
    // Whether the index has the facts table (schema 3 on); without it
    // every fact is absent, and a fact comparison matches nothing.
    bool hasFacts = true;

    // Appends the condition of `n`; QueryTooComplex when the statement
    // would nest deeper than SQLite's parser takes.
    void Node(const QueryNode& n);

    static constexpr std::size_t kGroup = 16;    // terms of one AND or OR in one pair of parentheses
    static constexpr int kMaxNesting = 30;       // parentheses in each other
    static constexpr std::size_t kMaxGroup = 8;  // fact comparisons of a top-level AND found together

    // A fact comparison of an AND, with the child that bounds it above
    // (merged into it) and how few documents it likely finds (the lower,
    // the fewer).
    struct Part {
        std::size_t child;
        std::optional<std::size_t> upper;
        int rank = 0;
    };
    static std::vector<Part> Parts(const QueryNode& n, std::size_t most, std::vector<bool>& taken);
    void PartTerm(const QueryNode& n, const Part& part, const std::string& alias);

private:
    void Emit(const QueryNode& n, bool negated);
    void List(const std::vector<QueryNode>& nodes, std::size_t from, std::size_t to, bool all, bool negated);
    void Leaf(const QueryNode& n);
    void Fact(const QueryNode& n);
    void Term(const QueryNode& n, const std::string& alias);
    bool FactGroup(const QueryNode& n);
};

// One fact comparison of a query made of them alone: `scan` lists the
// documents it holds on (from its index alone: the facts' indexes end in
// the row's key, so they hold the document), `probe` tells whether it
// holds on the document bound first (by the facts' key), each followed by
// `parameters`.
struct FactScan {
    std::string scan;
    std::string probe;
    std::vector<std::string> parameters;
};

// The comparisons of a query that is one fact comparison or an AND of
// them (none of them "!="), the narrowest first; nullopt for any other
// query.
std::optional<std::vector<FactScan>> FactScans(const QueryNode& query);

}  // namespace vesko::indexstore::sqlite
