// Judging a query tree on a record in this process. See Evaluate.h.
#include "tools/indexstore/Evaluate.h"

#include <algorithm>

#include "tools/common/Paths.h"
#include "tools/indexstore/Matching.h"

namespace vesko::indexstore {
namespace {

// Judges a query tree on one record by recursion. Holds walks the tree, combines its children's
// answers by logic, and sends each leaf to the word callback, the folder test, Compares or
// FactHolds. Nothing is kept between calls; all state is the node and the record passed down.
// NeedsAttributes walks the same tree without a record, so a caller can learn beforehand whether
// the attributes must be loaded.
bool Compares(const QueryNode& n, const DocumentRecord& r) {
    bool matches = false, present = false;
    auto value = [&](const std::string& v) {
        present = true;
        matches = matches || MatchesPattern(v, n.pattern, n.flags);
    };
    auto optional = [&](const std::optional<std::string>& v) {
        if (v) value(*v);
    };
    switch (n.attribute) {
        case Attribute::kFSName: optional(r.fsName); break;
        case Attribute::kDisplayName: optional(r.displayName); break;
        case Attribute::kTextContent: optional(r.textContent); break;
        case Attribute::kPath: value(r.path); break;
        case Attribute::kContentType: value(r.contentType); break;
        case Attribute::kAnyText:
            optional(r.fsName);
            optional(r.displayName);
            optional(r.textContent);
            break;
    }
    // An absent attribute fails both "==" and "!=", yet a kNot node around "==" holds for it, so
    // the two forms are not interchangeable.
    return n.equal ? matches : (!matches && present);
}

bool Ordered(double value, CompareOp op, double against) {
    switch (op) {
        case CompareOp::kEqual:
        // Tests equality for "!=" too, because FactHolds negates the result over the whole list.
        // With values 1 and 2, "!= 2" finds an equal value and fails; testing each value for
        // inequality would let 1 satisfy it.
        case CompareOp::kNotEqual: return value == against;
        case CompareOp::kLess: return value < against;
        case CompareOp::kLessEqual: return value <= against;
        case CompareOp::kGreater: return value > against;
        case CompareOp::kGreaterEqual: return value >= against;
    }
    return false;
}

// Any value of the fact matches; "!=": the fact is there and none is equal.
bool FactHolds(const QueryNode& n, const DocumentRecord& r) {
    auto fact = std::find_if(r.facts.begin(), r.facts.end(), [&](const tools::Fact& f) { return f.name == n.fact; });
    // Leaves before the negation below, which would otherwise make "!=" hold for a fact without
    // values.
    if (fact == r.facts.end() || fact->size() == 0) return false;
    bool matches = false;
    if (n.factKind == tools::FactKind::kText)
        matches = std::any_of(fact->texts.begin(), fact->texts.end(),
                              [&](const std::string& v) { return MatchesPattern(v, n.pattern, n.flags); });
    else
        matches = std::any_of(fact->numbers.begin(), fact->numbers.end(),
                              [&](double v) { return Ordered(v, n.op, n.number); });
    return n.op == CompareOp::kNotEqual ? !matches : matches;
}

}  // namespace

bool Holds(const QueryNode& n, const DocumentRecord& document, const WordsJudge& words, const FactsJudge& facts) {
    switch (n.kind) {
        case QueryNode::Kind::kAll: return true;
        case QueryNode::Kind::kAnd:
            return std::all_of(n.children.begin(), n.children.end(),
                               [&](const QueryNode& c) { return Holds(c, document, words, facts); });
        case QueryNode::Kind::kOr:
            return std::any_of(n.children.begin(), n.children.end(),
                               [&](const QueryNode& c) { return Holds(c, document, words, facts); });
        case QueryNode::Kind::kNot:
            return n.children.empty() ? false : !Holds(n.children.front(), document, words, facts);
        // Called unchecked, so a tree with a kWords node needs a non-empty function here.
        case QueryNode::Kind::kWords: return words(n);
        case QueryNode::Kind::kPathUnder: return tools::LiesUnder(document.path, n.folder);
        case QueryNode::Kind::kCompare: return Compares(n, document);
        case QueryNode::Kind::kFact: {
            // The default is an empty function, and calling that would throw. A decided false is
            // returned as final; only nullopt falls through to FactHolds.
            if (facts)
                if (std::optional<bool> decided = facts(n)) return *decided;
            return FactHolds(n, document);
        }
    }
    return false;
}

// Any comparison counts, even one on the path alone.
bool NeedsAttributes(const QueryNode& n) {
    if (n.kind == QueryNode::Kind::kCompare || n.kind == QueryNode::Kind::kFact) return true;
    return std::any_of(n.children.begin(), n.children.end(), NeedsAttributes);
}

}  // namespace vesko::indexstore
