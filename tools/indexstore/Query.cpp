// The query language's parser: plain words and expressions into trees.
// See Query.h.
#include "tools/indexstore/Query.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vesko::indexstore {
namespace {

struct Known {
    const char* name;
    Attribute attribute;
};
constexpr Known kAttributes[] = {
    {"kMDItemFSName", Attribute::kFSName},           {"kMDItemDisplayName", Attribute::kDisplayName},
    {"kMDItemTextContent", Attribute::kTextContent}, {"kMDItemPath", Attribute::kPath},
    {"kMDItemContentType", Attribute::kContentType}, {"*", Attribute::kAnyText},
};

std::string TooManyTerms() { return "more than " + std::to_string(kMaxQueryTerms) + " words and comparisons"; }

// QueryError for a text longer than a query may be.
void CheckSize(std::string_view text) {
    if (text.size() > kMaxQueryBytes)
        throw QueryError(0, "the query is longer than " + std::to_string(kMaxQueryBytes / 1024) + " KiB (" +
                                std::to_string(text.size()) + " bytes)");
}

// Takes the children of a child of `kind` in its place.
std::vector<QueryNode> Flattened(QueryNode::Kind kind, std::vector<QueryNode> nodes) {
    if (std::none_of(nodes.begin(), nodes.end(), [&](const QueryNode& n) { return n.kind == kind; })) return nodes;
    std::vector<QueryNode> out;
    for (auto& n : nodes) {
        if (n.kind != kind) {
            out.push_back(std::move(n));
            continue;
        }
        for (auto& c : n.children) out.push_back(std::move(c));
    }
    return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// A recursive-descent parser over the text, one character at a time.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    QueryNode Parse() {
        Skip();
        if (AtEnd()) throw Error("the query is empty");
        QueryNode node = Or();
        Skip();
        if (!AtEnd()) throw Error("unexpected '" + std::string(1, text_[at_]) + "'");
        return node;
    }

private:
    QueryError Error(const std::string& what) const { return QueryError(at_ + 1, what); }
    bool AtEnd() const { return at_ >= text_.size(); }
    void Skip() {
        while (!AtEnd() && IsSpace(text_[at_])) ++at_;
    }
    bool Take(std::string_view token) {
        Skip();
        if (text_.substr(at_, token.size()) != token) return false;
        at_ += token.size();
        return true;
    }

    // One more level of parentheses (just taken), and back when it goes out
    // of scope.
    class Deeper {
    public:
        explicit Deeper(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxQueryDepth)
                throw QueryError(p_.at_, "parentheses nested more than " + std::to_string(kMaxQueryDepth) + " deep");
        }
        ~Deeper() { --p_.depth_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;

    private:
        Parser& p_;
    };

    QueryNode Or() {
        std::vector<QueryNode> parts{And()};
        while (Take("||")) parts.push_back(And());
        return AnyOf(std::move(parts));
    }
    QueryNode And() {
        std::vector<QueryNode> parts{Unary()};
        while (Take("&&")) parts.push_back(Unary());
        return AllOf(std::move(parts));
    }
    // A run of ! is taken at once: two of them undo each other.
    QueryNode Unary() {
        bool negated = false;
        for (Skip(); !AtEnd() && text_.substr(at_, 2) != "!=" && Take("!"); Skip()) negated = !negated;
        if (AtEnd()) throw Error("the query ends where a comparison was expected");
        QueryNode operand;
        if (Take("(")) {
            Deeper deeper(*this);
            operand = Or();
            Skip();
            if (!Take(")")) throw Error(AtEnd() ? "a '(' is not closed" : "expected ')'");
        } else {
            operand = Comparison();
        }
        if (!negated) return operand;
        if (operand.kind == QueryNode::Kind::kNot) return std::move(operand.children.front());
        QueryNode n;
        n.kind = QueryNode::Kind::kNot;
        n.children.push_back(std::move(operand));
        return n;
    }
    QueryNode Comparison() {
        Skip();
        if (++terms_ > kMaxQueryTerms) throw Error(TooManyTerms());
        QueryNode n;
        n.kind = QueryNode::Kind::kCompare;
        std::size_t start = at_;
        if (text_[at_] == '*') {
            ++at_;
        } else if (IsNameStart(text_[at_])) {
            while (!AtEnd() && IsNameChar(text_[at_])) ++at_;
        } else {
            throw Error("expected an attribute name");
        }
        std::string_view name = text_.substr(start, at_ - start);
        bool known = false;
        for (const auto& k : kAttributes)
            if (name == k.name) {
                n.attribute = k.attribute;
                known = true;
            }
        if (!known) {
            at_ = start;
            throw Error("unknown attribute " + std::string(name) +
                        " (known: kMDItemFSName, kMDItemDisplayName, kMDItemTextContent, kMDItemPath, "
                        "kMDItemContentType, *)");
        }
        if (Take("=="))
            n.equal = true;
        else if (Take("!="))
            n.equal = false;
        else
            throw Error("expected == or != after " + std::string(name));
        Skip();
        if (AtEnd() || (text_[at_] != '"' && text_[at_] != '\'')) throw Error("expected a quoted value");
        n.pattern = Value();
        std::size_t flagsAt = at_;
        while (!AtEnd() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
        if (!ParseFlagLetters(text_.substr(flagsAt, at_ - flagsAt), n.flags)) {
            at_ = flagsAt;
            throw Error("unknown modifier (known: c, d, w)");
        }
        return n;
    }
    // A quoted value as a pattern: `*` stays a wildcard, `\*` a star;
    // `\"`, `\'` and `\\` are the character itself.
    std::string Value() {
        char quote = text_[at_];
        std::size_t open = at_++;
        std::string out;
        while (!AtEnd() && text_[at_] != quote) {
            char c = text_[at_++];
            if (c == '\\' && !AtEnd()) {
                char next = text_[at_++];
                if (next == '*' || next == '\\') out += '\\';
                out += next;
            } else {
                out += c;
            }
        }
        if (AtEnd()) {
            at_ = open;
            throw Error("the quoted value is not closed");
        }
        ++at_;
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t depth_ = 0;
    std::size_t terms_ = 0;
};

}  // namespace

const char* AttributeName(Attribute a) {
    for (const auto& k : kAttributes)
        if (k.attribute == a) return k.name;
    return "?";
}

bool IsExpression(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && IsSpace(text[first])) ++first;
    if (first < text.size() && (text[first] == '(' || text[first] == '!')) return true;
    return text.find('=') != std::string_view::npos || text.find("&&") != std::string_view::npos ||
           text.find("||") != std::string_view::npos;
}

QueryNode ParseExpression(std::string_view text) {
    CheckSize(text);
    return Parser(text).Parse();
}

QueryNode ParseWords(std::string_view text) {
    CheckSize(text);
    QueryNode n;
    n.kind = QueryNode::Kind::kWords;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !IsSpace(text[i])) ++i;
        if (i == start) break;
        Word w{std::string(text.substr(start, i - start))};
        if (w.text.back() == '*') {
            w.text.pop_back();
            w.prefix = true;
        }
        if (auto star = w.text.find('*'); star != std::string::npos)
            throw QueryError(start + star + 1, "a * may only end a word");
        if (!w.text.empty() && !HoldsWordCharacter(w.text))
            throw QueryError(start + 1,
                             "the word '" + std::string(text.substr(start, i - start)) + "' has no letter or digit");
        if (n.words.size() == kMaxQueryTerms) throw QueryError(start + 1, TooManyTerms());
        n.words.push_back(std::move(w));
    }
    if (n.words.empty()) throw QueryError(1, "the query is empty");
    return n;
}

QueryNode ParseQuery(std::string_view text) { return IsExpression(text) ? ParseExpression(text) : ParseWords(text); }

QueryNode AllOf(std::vector<QueryNode> nodes) {
    nodes = Flattened(QueryNode::Kind::kAnd, std::move(nodes));
    if (nodes.size() == 1) return std::move(nodes.front());
    QueryNode n;
    n.kind = nodes.empty() ? QueryNode::Kind::kAll : QueryNode::Kind::kAnd;
    n.children = std::move(nodes);
    return n;
}

QueryNode AnyOf(std::vector<QueryNode> nodes) {
    nodes = Flattened(QueryNode::Kind::kOr, std::move(nodes));
    if (nodes.size() == 1) return std::move(nodes.front());
    QueryNode n;
    n.kind = QueryNode::Kind::kOr;
    n.children = std::move(nodes);
    return n;
}

QueryNode PathUnder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    QueryNode n;
    n.kind = QueryNode::Kind::kPathUnder;
    n.folder = std::move(folder);
    return n;
}

namespace {

QueryNode HoldsText(Attribute attribute, std::string_view text) {
    QueryNode n;
    n.kind = QueryNode::Kind::kCompare;
    n.attribute = attribute;
    n.pattern = "*" + EscapePattern(text) + "*";
    n.flags.caseInsensitive = n.flags.diacriticInsensitive = true;
    return n;
}

}  // namespace

QueryNode NameContains(std::string_view text) { return HoldsText(Attribute::kFSName, text); }

QueryNode PathHolds(std::string_view text) { return HoldsText(Attribute::kPath, text); }

bool FileNameHolds(std::string_view path, std::string_view text) {
    const QueryNode n = PathHolds(text);
    const std::size_t slash = path.rfind('/');
    return MatchesPattern(slash == std::string_view::npos ? path : path.substr(slash + 1), n.pattern, n.flags);
}

}  // namespace vesko::indexstore
