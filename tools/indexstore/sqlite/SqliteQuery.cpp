// Query trees as the SQLite back end's statements. See SqliteQuery.h.
#include "tools/indexstore/sqlite/SqliteQuery.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "tools/indexstore/FolderRange.h"
#include "tools/indexstore/Matching.h"
#include "tools/indexstore/StoredFacts.h"

namespace vesko::indexstore::sqlite {
namespace {

// vesko_match(value, pattern, flags): the query language's comparison.
void MatchFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    auto text = [](sqlite3_value* v) {
        const unsigned char* p = sqlite3_value_text(v);
        return std::string_view(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")),
                                std::size_t(sqlite3_value_bytes(v)));
    };
    MatchFlags flags;
    ParseFlagLetters(text(argv[2]), flags);
    sqlite3_result_int(context, MatchesPattern(text(argv[0]), text(argv[1]), flags) ? 1 : 0);
}

const char* Column(Attribute a) {
    switch (a) {
        case Attribute::kFSName: return "d.fs_name";
        case Attribute::kDisplayName: return "d.display_name";
        case Attribute::kTextContent: return "d.text_content";
        case Attribute::kPath: return "d.path";
        case Attribute::kContentType: return "d.content_type";
        case Attribute::kAnyText: break;
    }
    return nullptr;
}

}  // namespace

std::string NumberText(double v) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : "0";
}

void RegisterMatchFunction(sqlite3* db) {
    sqlite3_create_function_v2(db, "vesko_match", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, MatchFunction,
                               nullptr, nullptr, nullptr);
}

std::string FtsExpression(const std::vector<Word>& words) {
    std::string out;
    for (const auto& w : words) {
        if (w.text.empty()) continue;  // a lone "*": every document
        if (!out.empty()) out += " AND ";
        out += '"';
        for (char c : w.text) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
        if (w.prefix) out += " *";
    }
    return out;
}

// A negation goes down to the leaves (an AND of NOTs for a NOT of an OR,
// and so on), so that it never nests; a long AND or OR is cut into groups
// of at most kGroup terms, in parentheses, so that the expression's depth
// grows with the logarithm of its length.
void Translation::Node(const QueryNode& n) {
    if (!FactGroup(n)) Emit(n, false);
    int depth = 0, deepest = 0;
    for (char c : where) {
        if (c == '(') deepest = std::max(deepest, ++depth);
        if (c == ')') --depth;
    }
    if (deepest > kMaxNesting)
        throw QueryTooComplex(
            "the query is too complex for this index: its && and || are nested in each other "
            "too deeply for SQLite (more than " +
            std::to_string(kMaxNesting) + " parentheses in the statement)");
}

void Translation::List(const std::vector<QueryNode>& nodes, std::size_t from, std::size_t to, bool all, bool negated) {
    where += "(";
    const std::size_t count = to - from;
    if (count <= kGroup) {
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) where += all ? " AND " : " OR ";
            Emit(nodes[i], negated);
        }
    } else {
        const std::size_t size = (count + kGroup - 1) / kGroup;
        for (std::size_t at = from; at < to; at += size) {
            if (at > from) where += all ? " AND " : " OR ";
            List(nodes, at, std::min(to, at + size), all, negated);
        }
    }
    where += ")";
}

void Translation::Emit(const QueryNode& n, bool negated) {
    switch (n.kind) {
        case QueryNode::Kind::kAll: where += negated ? "0" : "1"; return;
        case QueryNode::Kind::kAnd:
        case QueryNode::Kind::kOr: {
            const bool all = (n.kind == QueryNode::Kind::kAnd) != negated;
            if (n.children.empty())
                where += all ? "1" : "0";
            else
                List(n.children, 0, n.children.size(), all, negated);
            return;
        }
        case QueryNode::Kind::kNot:
            if (n.children.empty())
                where += negated ? "1" : "0";
            else
                Emit(n.children.front(), !negated);
            return;
        default: break;
    }
    if (negated) where += "NOT (";
    Leaf(n);
    if (negated) where += ")";
}

void Translation::Leaf(const QueryNode& n) {
    switch (n.kind) {
        case QueryNode::Kind::kAll:
        case QueryNode::Kind::kAnd:
        case QueryNode::Kind::kOr:
        case QueryNode::Kind::kNot: return;
        case QueryNode::Kind::kWords: {
            std::string expression = FtsExpression(n.words);
            if (expression.empty()) {
                where += "1";
                return;
            }
            where += "d.id IN (SELECT rowid FROM documents_text WHERE documents_text MATCH ?)";
            parameters.push_back(expression);
            return;
        }
        case QueryNode::Kind::kPathUnder:
            if (HoldsEveryPath(n.folder)) {
                where += "1";
                return;
            }
            where += FolderRangeCondition("d.path", {"?", "?", "?"});
            for (auto& v : FolderRangeValues(n.folder)) parameters.push_back(std::move(v));
            return;
        case QueryNode::Kind::kFact: Fact(n); return;
        case QueryNode::Kind::kCompare: {
            std::vector<const char*> columns;
            if (n.attribute == Attribute::kAnyText)
                columns = {"d.fs_name", "d.display_name", "d.text_content"};
            else
                columns = {Column(n.attribute)};
            std::string flags = FlagLetters(n.flags);
            where += n.equal ? "(" : "NOT (";
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i) where += " OR ";
                where += "vesko_match(";
                where += columns[i];
                where += ", ?, ?)";
                parameters.push_back(n.pattern);
                parameters.push_back(flags);
            }
            where += ")";
            // "!=" holds only for a document that has the attribute.
            if (!n.equal) {
                where += " AND (";
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    if (i) where += " OR ";
                    where += columns[i];
                    where += " IS NOT NULL";
                }
                where += ")";
            }
            return;
        }
    }
}

namespace {

// The stored name of the fact `name`: its place in tools::kFactNames, in
// the statement's text (a figure of the table's, as the planner then sees
// which rows of the indexes it names); -1 names no row.
std::string NamePlace(const std::string& name) {
    auto place = FactPlace(name);
    return place ? std::to_string(*place) : "-1";
}

}  // namespace

// The documents whose fact matches: d.id among those of a subquery on the
// facts. A number is bound as text and made a number of no affinity (the
// column has none: a text would sort after every number, and a REAL
// affinity would convert the column and keep its index on (name, num)
// from finding them). "!=": the documents with the fact, less those equal.
void Translation::Fact(const QueryNode& n) {
    if (!hasFacts) {
        where += "0";
        return;
    }
    auto matching = [&] {
        where += "d.id IN (SELECT doc FROM facts WHERE ";
        Term(n, "");
        where += ")";
    };
    if (n.op != CompareOp::kNotEqual) {
        matching();
        return;
    }
    where += "(d.id IN (SELECT doc FROM facts WHERE name = " + NamePlace(n.fact) + ") AND NOT ";
    matching();
    where += ")";
}

// name = ? AND the value's condition, on the columns of `alias` (an alias
// and a dot, or "").
void Translation::Term(const QueryNode& n, const std::string& alias) {
    where += alias + "name = " + NamePlace(n.fact) + " AND ";
    if (n.factKind != tools::FactKind::kText) {
        where += alias + "num" + SqlNumberOperator(n.op) + "(CAST(? AS REAL) + 0)";
        parameters.push_back(NumberText(n.number));
    } else if (IsLiteralPattern(n.pattern, n.flags)) {
        where += alias + "text = ?";
        parameters.push_back(n.pattern);
    } else {
        where += alias + "text IS NOT NULL AND vesko_match(" + alias + "text, ?, ?)";
        parameters.push_back(n.pattern);
        parameters.push_back(FlagLetters(n.flags));
    }
}

namespace {

bool IsLowerBound(CompareOp op) { return op == CompareOp::kGreater || op == CompareOp::kGreaterEqual; }
bool IsUpperBound(CompareOp op) { return op == CompareOp::kLess || op == CompareOp::kLessEqual; }

// How few documents a comparison is likely to find, the fewest first: an
// equal number, a range of a number (both bounds), an exact text, one
// bound, a pattern.
int Narrowness(const QueryNode& n, bool bothBounds) {
    if (n.factKind == tools::FactKind::kText) return IsLiteralPattern(n.pattern, n.flags) ? 2 : 4;
    if (n.op == CompareOp::kEqual) return 0;
    return bothBounds ? 1 : 3;
}

}  // namespace

// The fact comparisons of the AND `n` (but "!="), at most `most` of them,
// the narrowest first; `taken` marks the children they hold. Two bounds of
// a fact of one value make one range; those of a list stay apart, as each
// may hold on another of its values.
std::vector<Translation::Part> Translation::Parts(const QueryNode& n, std::size_t most, std::vector<bool>& taken) {
    std::vector<Part> parts;
    taken.assign(n.children.size(), false);
    for (std::size_t i = 0; i < n.children.size() && parts.size() < most; ++i) {
        const QueryNode& c = n.children[i];
        if (c.kind != QueryNode::Kind::kFact || c.op == CompareOp::kNotEqual || taken[i]) continue;
        Part part{i, std::nullopt, 0};
        auto known = tools::FindFactName(c.fact);
        if (IsLowerBound(c.op) && known && !known->list)
            for (std::size_t j = i + 1; j < n.children.size(); ++j)
                if (!taken[j] && n.children[j].kind == QueryNode::Kind::kFact && n.children[j].fact == c.fact &&
                    IsUpperBound(n.children[j].op)) {
                    part.upper = j;
                    taken[j] = true;
                    break;
                }
        taken[i] = true;
        part.rank = Narrowness(c, part.upper.has_value());
        parts.push_back(part);
    }
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.rank < b.rank; });
    return parts;
}

// The condition of the part on the columns of `alias`.
void Translation::PartTerm(const QueryNode& n, const Part& part, const std::string& alias) {
    Term(n.children[part.child], alias);
    if (part.upper) {
        const QueryNode& upper = n.children[*part.upper];
        where += " AND " + alias + "num" + SqlNumberOperator(upper.op) + "(CAST(? AS REAL) + 0)";
        parameters.push_back(NumberText(upper.number));
    }
}

// The fact comparisons of a top-level AND (but "!=") in one condition: the
// narrowest finds its documents through its index, and each of the others
// is looked up for each of them alone by the facts' key (doc, name), so
// that no comparison lists all the documents it holds on.
bool Translation::FactGroup(const QueryNode& n) {
    if (!hasFacts || n.kind != QueryNode::Kind::kAnd) return false;
    std::vector<bool> taken;
    std::vector<Part> parts = Parts(n, kMaxGroup, taken);
    if (parts.size() < 2 && !(parts.size() == 1 && parts[0].upper)) return false;
    where += "(d.id IN (SELECT f.doc FROM facts f WHERE ";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string alias = k == 0 ? "f." : "g.";
        if (k) where += " AND EXISTS (SELECT 1 FROM facts g WHERE g.doc = f.doc AND ";
        PartTerm(n, parts[k], alias);
        if (k) where += ")";
    }
    where += ")";
    std::vector<QueryNode> rest;
    for (std::size_t i = 0; i < n.children.size(); ++i)
        if (!taken[i]) rest.push_back(n.children[i]);
    if (!rest.empty()) {
        where += " AND ";
        List(rest, 0, rest.size(), true, false);
    }
    where += ")";
    return true;
}

std::optional<std::vector<FactScan>> FactScans(const QueryNode& query) {
    // One comparison is an AND of itself.
    QueryNode all;
    const QueryNode* n = &query;
    if (query.kind == QueryNode::Kind::kFact) {
        all.kind = QueryNode::Kind::kAnd;
        all.children.push_back(query);
        n = &all;
    }
    if (n->kind != QueryNode::Kind::kAnd || n->children.empty()) return std::nullopt;
    std::vector<bool> taken;
    std::vector<Translation::Part> parts = Translation::Parts(*n, n->children.size(), taken);
    if (std::find(taken.begin(), taken.end(), false) != taken.end()) return std::nullopt;
    std::vector<FactScan> scans;
    for (const auto& part : parts) {
        Translation t;
        t.where = "SELECT doc FROM facts WHERE ";
        t.PartTerm(*n, part, "");
        FactScan scan;
        scan.scan = t.where;
        // By the key (doc, name): the planner, which knows nothing of how
        // many rows each index names, would take the range of values.
        scan.probe = "SELECT 1 FROM facts INDEXED BY sqlite_autoindex_facts_1 WHERE doc = ? AND " +
                     t.where.substr(std::strlen("SELECT doc FROM facts WHERE ")) + " LIMIT 1";
        scan.parameters = std::move(t.parameters);
        scans.push_back(std::move(scan));
    }
    return scans;
}

}  // namespace vesko::indexstore::sqlite
