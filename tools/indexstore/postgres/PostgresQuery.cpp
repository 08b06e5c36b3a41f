// Query trees as PostgreSQL statements. See PostgresQuery.h.
#include "tools/indexstore/postgres/PostgresQuery.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "tools/indexstore/FolderRange.h"
#include "tools/indexstore/Matching.h"
#include "tools/indexstore/StoredFacts.h"

namespace vesko::indexstore::postgres {
namespace {

std::string NumberText(double v) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : "0";
}

}  // namespace

bool ServerDecides(const QueryNode& n) {
    return n.kind == QueryNode::Kind::kFact &&
           (n.factKind != tools::FactKind::kText || IsLiteralPattern(n.pattern, n.flags));
}

// The documents whose fact matches, as a subquery on the facts; "!=": the
// documents with the fact, less those equal.
std::string Translation::FactCondition(const QueryNode& n) {
    if (!hasFacts_) return "false";
    auto p = [&](const std::string& v) {
        params.Text(v);
        return "$" + std::to_string(params.values.size());
    };
    const std::string name = p(NameOf(n.fact));
    std::string matching = "d.id IN (SELECT doc FROM facts WHERE name = " + name + " AND ";
    if (n.factKind != tools::FactKind::kText)
        matching += std::string("num") + SqlNumberOperator(n.op) + p(NumberText(n.number)) + "::double precision)";
    else
        matching += "text = " + p(n.pattern) + ")";
    if (n.op != CompareOp::kNotEqual) return matching;
    return "(d.id IN (SELECT doc FROM facts WHERE name = " + name + ") AND NOT " + matching + ")";
}

void Translation::CollectFacts(const QueryNode& n, std::vector<std::string>& columns) {
    if (n.kind == QueryNode::Kind::kFact && hasFacts_) {
        if (ServerDecides(n)) {
            if (!factFiltered_.contains(&n)) {
                factIndex[&n] = flags++;
                columns.push_back(FactCondition(n));
            }
        } else if (std::find(factValues.begin(), factValues.end(), n.fact) == factValues.end()) {
            factValues.push_back(n.fact);
        }
    }
    for (const auto& c : n.children) CollectFacts(c, columns);
}

std::optional<bool> Translation::Decided(const QueryNode& n, const std::vector<bool>& rowFlags) const {
    if (!hasFacts_) return false;
    if (factFiltered_.contains(&n)) return true;
    auto it = factIndex.find(&n);
    if (it == factIndex.end()) return std::nullopt;
    return rowFlags[it->second];
}

void Translation::ReadFacts(const std::vector<std::optional<std::string>>& json, tools::FactList& out) const {
    out.clear();
    for (std::size_t i = 0; i < factValues.size() && i < json.size(); ++i) {
        if (!json[i]) continue;
        auto known = tools::FindFactName(factValues[i]);
        nlohmann::json values = nlohmann::json::parse(*json[i], nullptr, false);
        if (!known || !values.is_array()) continue;
        tools::Fact f;
        f.name = factValues[i];
        f.kind = known->kind;
        f.list = known->list;
        for (const auto& v : values)
            if (v.is_string()) f.texts.push_back(v.get<std::string>());
        out.push_back(std::move(f));
    }
}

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
    if (factFiltered_.contains(&n)) return FactCondition(n);
    if (n.kind == QueryNode::Kind::kPathUnder) return FolderCondition(n);
    if (n.kind == QueryNode::Kind::kOr && !n.children.empty() &&
        std::all_of(n.children.begin(), n.children.end(),
                    [](const QueryNode& c) { return c.kind == QueryNode::Kind::kPathUnder; })) {
        std::string out = "(";
        for (std::size_t i = 0; i < n.children.size(); ++i) out += (i ? " OR " : "") + FolderCondition(n.children[i]);
        return out + ")";
    }
    if (n.kind == QueryNode::Kind::kAnd) {
        std::set<const QueryNode*> grouped;
        std::string out = FactGroup(n, grouped);
        for (const auto& c : n.children) {
            if (grouped.contains(&c)) continue;
            std::string f = Filter(c);
            if (f == "true") continue;
            out += (out.empty() ? "" : " AND ") + f;
        }
        return out.empty() ? "true" : out;
    }
    // Every document, or a node left to the rows' flags and this process.
    if (n.kind != QueryNode::Kind::kAll) decided = false;
    return "true";
}

namespace {

bool IsLowerBound(CompareOp op) { return op == CompareOp::kGreater || op == CompareOp::kGreaterEqual; }
bool IsUpperBound(CompareOp op) { return op == CompareOp::kLess || op == CompareOp::kLessEqual; }

}  // namespace

// The value condition of a fact comparison the server decides, on the
// facts' columns, its values bound.
std::string Translation::ValueCondition(const QueryNode& n) {
    params.Text(NameOf(n.fact));
    std::string out = "name = $" + std::to_string(params.values.size()) + " AND ";
    if (n.factKind != tools::FactKind::kText) {
        params.Text(NumberText(n.number));
        return out + "num" + SqlNumberOperator(n.op) + "$" + std::to_string(params.values.size()) +
               "::double precision";
    }
    params.Text(n.pattern);
    return out + "text = $" + std::to_string(params.values.size());
}

// The fact comparisons of the AND `n` that its WHERE clause decides (but
// "!="), in one condition: each one's documents read from its index alone
// (the indexes end in the document), intersected. Two bounds of a fact of
// one value make one range; those of a list stay apart, as each may hold
// on another of its values. `grouped` gets the children it holds; empty
// when there are not two comparisons (or one range) to group.
std::string Translation::FactGroup(const QueryNode& n, std::set<const QueryNode*>& grouped) {
    std::vector<std::pair<const QueryNode*, const QueryNode*>> parts;  // a comparison and its upper bound
    for (const auto& c : n.children) {
        if (!factFiltered_.contains(&c) || c.op == CompareOp::kNotEqual || grouped.contains(&c)) continue;
        grouped.insert(&c);
        const QueryNode* upper = nullptr;
        auto known = tools::FindFactName(c.fact);
        if (IsLowerBound(c.op) && known && !known->list)
            for (const auto& u : n.children)
                if (!grouped.contains(&u) && factFiltered_.contains(&u) && u.fact == c.fact && IsUpperBound(u.op)) {
                    upper = &u;
                    grouped.insert(&u);
                    break;
                }
        parts.emplace_back(&c, upper);
    }
    if (parts.size() < 2 && !(parts.size() == 1 && parts[0].second)) {
        grouped.clear();
        return "";
    }
    std::string out = "d.id IN (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += " INTERSECT ";
        out += "SELECT doc FROM facts WHERE " + ValueCondition(*parts[i].first);
        if (const QueryNode* upper = parts[i].second) {
            params.Text(NumberText(upper->number));
            out += std::string(" AND num") + SqlNumberOperator(upper->op) + "$" + std::to_string(params.values.size()) +
                   "::double precision";
        }
    }
    return out + ")";
}

// The stored name of a fact, bound as a parameter: its place, or its text.
std::string Translation::NameOf(const std::string& fact) const {
    if (!namedByPlace_) return fact;
    auto place = FactPlace(fact);
    return place ? std::to_string(*place) : "-1";
}

Translation::Translation(const QueryNode& query, bool attributes, bool hasFacts, bool namedByPlace)
    : hasFacts_(hasFacts), namedByPlace_(namedByPlace) {
    std::vector<std::string> columns;
    std::set<const QueryNode*> filtered;
    Filtered(query, filtered);
    CollectWords(query, filtered, columns);
    flags = columns.size();
    // The server's fact comparisons of a top-level AND go in the WHERE
    // clause, as its word searches.
    if (hasFacts_ && ServerDecides(query)) factFiltered_.insert(&query);
    if (hasFacts_ && query.kind == QueryNode::Kind::kAnd)
        for (const auto& c : query.children)
            if (ServerDecides(c)) factFiltered_.insert(&c);
    CollectFacts(query, columns);
    select = attributes ? "SELECT d.path, d.importer, d.content_type, d.fs_name, d.display_name, d.text_content, "
                          "d.indexed_at"
                        : "SELECT d.path";
    for (const auto& c : columns) select += ", " + c;
    for (const auto& name : factValues) {
        params.Text(NameOf(name));
        select += ", (SELECT json_agg(f.text ORDER BY f.ord) FROM facts f WHERE f.doc = d.id AND f.name = $" +
                  std::to_string(params.values.size()) + ")::text";
    }
    where = Filter(query);
    select += " FROM documents d WHERE " + where + " ORDER BY d.path";
}

}  // namespace vesko::indexstore::postgres
