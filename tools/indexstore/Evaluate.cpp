// Judging a query tree on a record in this process. See Evaluate.h.
#include "tools/indexstore/Evaluate.h"

#include <algorithm>

#include "tools/common/Paths.h"
#include "tools/indexstore/Matching.h"

namespace vesko::indexstore {
namespace {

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
    return n.equal ? matches : (!matches && present);
}

}  // namespace

bool Holds(const QueryNode& n, const DocumentRecord& document, const WordsJudge& words) {
    switch (n.kind) {
        case QueryNode::Kind::kAll: return true;
        case QueryNode::Kind::kAnd:
            return std::all_of(n.children.begin(), n.children.end(),
                               [&](const QueryNode& c) { return Holds(c, document, words); });
        case QueryNode::Kind::kOr:
            return std::any_of(n.children.begin(), n.children.end(),
                               [&](const QueryNode& c) { return Holds(c, document, words); });
        case QueryNode::Kind::kNot: return n.children.empty() ? false : !Holds(n.children.front(), document, words);
        case QueryNode::Kind::kWords: return words(n);
        case QueryNode::Kind::kPathUnder: return tools::LiesUnder(document.path, n.folder);
        case QueryNode::Kind::kCompare: return Compares(n, document);
    }
    return false;
}

bool NeedsAttributes(const QueryNode& n) {
    if (n.kind == QueryNode::Kind::kCompare) return true;
    return std::any_of(n.children.begin(), n.children.end(), NeedsAttributes);
}

}  // namespace vesko::indexstore
