// Query trees as PostgreSQL statements. See PostgresQuery.h.
#include "tools/indexstore/postgres/PostgresQuery.h"

#include <algorithm>

#include "tools/indexstore/FolderRange.h"

namespace vesko::indexstore::postgres {

// As a filter the bare match, which the GIN index answers (a word of
// no letters makes it NULL: not found); as a column never NULL.
std::string Translation::WordsCondition(const QueryNode& n, bool column) {
    std::string out;
    for (const auto& w : n.words) {
        if (w.text.empty()) continue;
        if (!out.empty()) out += " AND ";
        params.Text(w.text).Text(w.prefix ? "true" : "false");
        std::string match = "d.words @@ vesko_tsquery($" + std::to_string(params.values.size() - 1) + "::text, $" +
                            std::to_string(params.values.size()) + "::boolean)";
        out += column ? "coalesce(" + match + ", false)" : match;
    }
    return out.empty() ? "true" : out;
}

std::string Translation::FolderCondition(const QueryNode& n) {
    if (HoldsEveryPath(n.folder)) return "true";
    const std::size_t k = params.values.size();
    for (const auto& v : FolderRangeValues(n.folder)) params.Text(v);
    return FolderRangeCondition(
        "d.path", {"$" + std::to_string(k + 1), "$" + std::to_string(k + 2), "$" + std::to_string(k + 3)});
}

// The word searches that the WHERE clause makes (those of a top-level
// AND, as Filter below): every row found holds them, so they need no
// column, and the server tests each row's words once.
void Translation::Filtered(const QueryNode& n, std::set<const QueryNode*>& out) {
    if (n.kind == QueryNode::Kind::kWords) out.insert(&n);
    if (n.kind == QueryNode::Kind::kAnd)
        for (const auto& c : n.children) Filtered(c, out);
}

void Translation::CollectWords(const QueryNode& n, const std::set<const QueryNode*>& filtered,
                               std::vector<std::string>& columns) {
    if (n.kind == QueryNode::Kind::kWords && !filtered.contains(&n)) {
        wordIndex[&n] = columns.size();
        columns.push_back(WordsCondition(n, true));
    }
    for (const auto& c : n.children) CollectWords(c, filtered, columns);
}

std::string Translation::Filter(const QueryNode& n) {
    if (n.kind == QueryNode::Kind::kWords) return WordsCondition(n);
    if (n.kind == QueryNode::Kind::kPathUnder) return FolderCondition(n);
    if (n.kind == QueryNode::Kind::kOr && !n.children.empty() &&
        std::all_of(n.children.begin(), n.children.end(),
                    [](const QueryNode& c) { return c.kind == QueryNode::Kind::kPathUnder; })) {
        std::string out = "(";
        for (std::size_t i = 0; i < n.children.size(); ++i) out += (i ? " OR " : "") + FolderCondition(n.children[i]);
        return out + ")";
    }
    if (n.kind == QueryNode::Kind::kAnd) {
        std::string out;
        for (const auto& c : n.children) {
            std::string f = Filter(c);
            if (f == "true") continue;
            out += (out.empty() ? "" : " AND ") + f;
        }
        return out.empty() ? "true" : out;
    }
    return "true";
}

Translation::Translation(const QueryNode& query, bool attributes) {
    std::vector<std::string> columns;
    std::set<const QueryNode*> filtered;
    Filtered(query, filtered);
    CollectWords(query, filtered, columns);
    select = attributes ? "SELECT d.path, d.importer, d.content_type, d.fs_name, d.display_name, d.text_content, "
                          "d.indexed_at"
                        : "SELECT d.path";
    for (const auto& c : columns) select += ", " + c;
    select += " FROM documents d WHERE " + Filter(query) + " ORDER BY d.path";
}

}  // namespace vesko::indexstore::postgres
