// A query tree as a statement for the PostgreSQL back end. The server
// decides what it can alone: the word searches and folders of a top-level
// AND become the WHERE clause, so that the GIN index on the words (and the
// path's index) does the finding; every other word search of the tree
// becomes a column of flags, one per search, and the store judges the rest
// of the tree on each row in this process (Evaluate.h), with those flags.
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
// time indexed, then one boolean per word search in `wordIndex`; the rows
// come in path order.
struct Translation {
    std::string select;
    Params params;
    // The column (counted among the flags) of each word search that the
    // WHERE clause does not decide; a search not here holds on every row.
    std::map<const QueryNode*, std::size_t> wordIndex;

    Translation(const QueryNode& query, bool attributes);

private:
    std::string WordsCondition(const QueryNode& n, bool column = false);
    std::string FolderCondition(const QueryNode& n);
    static void Filtered(const QueryNode& n, std::set<const QueryNode*>& out);
    void CollectWords(const QueryNode& n, const std::set<const QueryNode*>& filtered,
                      std::vector<std::string>& columns);
    std::string Filter(const QueryNode& n);
};

}  // namespace vesko::indexstore::postgres
