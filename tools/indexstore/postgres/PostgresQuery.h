// A query tree as a statement for the PostgreSQL back end. The server
// decides what it can alone: the word searches and folders of a top-level
// AND become the WHERE clause, so that the GIN index on the words (and the
// path's index) does the finding; every other word search of the tree
// becomes a column of flags, one per search, and the store judges the rest
// of the tree on each row in this process (Evaluate.h), with those flags.
//
// A fact comparison of a number or date, or of a text's exact value (no
// modifier or `*`), is the server's: in a top-level AND a condition of the
// WHERE clause on the facts table, which its index on (name, num) or
// (name, text) answers; elsewhere a column of flags as a word search. A
// text fact compared with a pattern is judged in this process on the
// fact's values, which the statement gives as a column of their JSON array
// (one column per such fact).
//
// The statement's text comes only from this file's constants; every value
// of the query is a parameter ($1, $2, ...) sent apart from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/common/Facts.h"
#include "tools/indexstore/Query.h"

namespace vesko::indexstore::postgres {

// A statement's parameters, as text (or NULL).
struct Params {
    std::vector<std::optional<std::string>> values;
    Params& Text(const std::string& v) {
        values.emplace_back(v);
        return *this;
    }
    Params& OptionalText(const std::optional<std::string>& v) {
        values.push_back(v);
        return *this;
    }
    Params& Int(int64_t v) { return Text(std::to_string(v)); }
    Params& OptionalInt(const std::optional<int64_t>& v) {
        values.push_back(v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt);
        return *this;
    }
    std::vector<const char*> Pointers() const {
        std::vector<const char*> p;
        for (const auto& v : values) p.push_back(v ? v->c_str() : nullptr);
        return p;
    }
};

// The statement of a query. Its columns are the path, then (with
// `attributes`) the importer, content type, the three attributes and the
// time indexed, then `flags` booleans (one per word search in `wordIndex`
// and per fact comparison in `factIndex`), then the values of each fact of
// `factValues`, as JSON arrays (NULL: the document has none); the rows come
// in path order. Without `hasFacts` (an index from before the facts table)
// every fact is absent.
struct Translation {
    std::string select;
    Params params;
    // The column (counted among the flags) of each word search that the
    // WHERE clause does not decide; a search not here holds on every row.
    std::map<const QueryNode*, std::size_t> wordIndex;
    // The same for the fact comparisons the server decides in a column.
    std::map<const QueryNode*, std::size_t> factIndex;
    std::size_t flags = 0;
    // The facts whose values the statement gives, for the comparisons
    // judged in this process.
    std::vector<std::string> factValues;
    // The statement's WHERE clause (over `documents d`), and whether it
    // decides the whole query: every row it gives holds, none needs
    // judging in this process.
    std::string where;
    bool decided = true;

    // `namedByPlace`: the facts are named by their place in
    // tools::kFactNames (as this version stores them), else by their text
    // (an index of the version before).
    Translation(const QueryNode& query, bool attributes, bool hasFacts = true, bool namedByPlace = true);

    // For a fact comparison, what the statement decided of it, given the
    // row's flags: it holds (the WHERE clause's, or its flag); nothing for
    // one judged in this process.
    std::optional<bool> Decided(const QueryNode& fact, const std::vector<bool>& rowFlags) const;
    // The facts of the value columns (`json[i]` the column of factValues[i])
    // into `out`, which they replace.
    void ReadFacts(const std::vector<std::optional<std::string>>& json, tools::FactList& out) const;

private:
    std::string WordsCondition(const QueryNode& n, bool column = false);
    std::string FolderCondition(const QueryNode& n);
    static void Filtered(const QueryNode& n, std::set<const QueryNode*>& out);
    void CollectWords(const QueryNode& n, const std::set<const QueryNode*>& filtered,
                      std::vector<std::string>& columns);
    std::string Filter(const QueryNode& n);
    std::string FactCondition(const QueryNode& n);
    void CollectFacts(const QueryNode& n, std::vector<std::string>& columns);
    std::string NameOf(const std::string& fact) const;
    std::string ValueCondition(const QueryNode& n);
    std::string FactGroup(const QueryNode& n, std::set<const QueryNode*>& grouped);
    bool hasFacts_;
    bool namedByPlace_;
    std::set<const QueryNode*> factFiltered_;
};

// Whether the server decides a fact comparison: a number, a date, or a
// text's exact value.
bool ServerDecides(const QueryNode& fact);

}  // namespace vesko::indexstore::postgres
