// The query language's parser: plain words and expressions into trees.
// See Query.h.
#include "tools/indexstore/Query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>

namespace vesko::indexstore {
namespace {

// Turns a query text into a tree of QueryNode. ParseQuery asks IsExpression which grammar applies:
// expressions go to Parser, whose Or, And and Unary call each other down to Comparison, and
// anything else is split at white space by ParseWords. Both check the text's size first and report
// bad input by throwing QueryError with a position. AllOf and AnyOf join the nodes, for the parser
// as for callers that build trees by hand, and keep nested groups of one kind flat. Date values
// become plain numbers during parsing, so a relative date is fixed at that moment.
struct Known {
    const char* name;
    Attribute attribute;
};
// Read in both directions: Comparison looks up the name and AttributeName the enumerator, so a new
// attribute needs one row here. The error text for an unknown attribute lists the names separately
// and has to be extended by hand.
constexpr Known kAttributes[] = {
    {"kMDItemFSName", Attribute::kFSName},           {"kMDItemDisplayName", Attribute::kDisplayName},
    {"kMDItemTextContent", Attribute::kTextContent}, {"kMDItemPath", Attribute::kPath},
    {"kMDItemContentType", Attribute::kContentType}, {"*", Attribute::kAnyText},
};

std::string TooManyTerms() { return "more than " + std::to_string(kMaxQueryTerms) + " words and comparisons"; }

// QueryError for a text longer than a query may be.
void CheckSize(std::string_view text) {
    // Position 0 stands for the query as a whole, since positions within the text count from 1.
    if (text.size() > kMaxQueryBytes)
        throw QueryError(0, "the query is longer than " + std::to_string(kMaxQueryBytes / 1024) + " KiB (" +
                                std::to_string(text.size()) + " bytes)");
}

// Takes the children of a child of `kind` in its place.
std::vector<QueryNode> Flattened(QueryNode::Kind kind, std::vector<QueryNode> nodes) {
    // One level is enough for nodes made by AllOf and AnyOf, as their children were flattened when
    // they were built: (a && b) && c arrives as [And(a, b), c] and leaves as [a, b, c].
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

// The numbers and dates of ParseDateValue.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    // Checked before any character is read, so callers may pass an `at` near the end of the text.
    // On failure `out` may hold a partial number and must not be used.
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table. February of 2000 gives 29 and of 1900 gives
// 28, since a century is a leap year only when 400 divides it.
int DaysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A whole number such as "-7", all of `text`.
std::optional<long long> WholeNumber(std::string_view text) {
    long long v = 0;
    const char* first = text.data();
    // from_chars takes a leading '-' but no '+', so the plus is stepped over here.
    if (!text.empty() && text[0] == '+') ++first;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
    // Stopping before the end means trailing characters, as in "7x", and the whole text is
    // refused; a value too large for long long comes back as an error code.
    if (ec != std::errc() || end != text.data() + text.size() || first == end) return std::nullopt;
    return v;
}

// A number such as "1250", "-2.5" or "1e3", all of `text`.
std::optional<double> RealNumber(std::string_view text) {
    double v = 0;
    const char* first = text.data();
    if (!text.empty() && text[0] == '+') ++first;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
    // from_chars also reads "inf" and "nan"; isfinite turns them away, so a comparison never gets
    // a number without an order.
    if (ec != std::errc() || end != text.data() + text.size() || first == end || !std::isfinite(v)) return std::nullopt;
    return v;
}

// YYYY-MM-DD, optionally THH:MM[:SS] and then Z or +hh:mm / -hh:mm.
std::optional<double> IsoDate(std::string_view text) {
    // Seconds since the epoch. Text with a zone is read as UTC and shifted; text without one, a
    // bare date included, is local time.
    std::tm tm{};
    int year, month, day, hour = 0, minute = 0, second = 0;
    // The length test has to come before text[4] and text[7] are read: four digits alone would
    // pass the first Digits call.
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day))
        return std::nullopt;
    // The month is tested first because DaysIn indexes its table with it. 2005-02-29 is refused
    // here rather than rolled over to March 1 by the calendar functions.
    if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return std::nullopt;
    std::size_t at = 10;
    std::optional<int> offset;  // seconds east of UTC
    if (at < text.size()) {
        // A successful Digits call proves the text reaches at + 2, so the colon's place at + 3
        // needs its own bounds check.
        if (text[at] != 'T' || !Digits(text, at + 1, 2, hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !Digits(text, at + 4, 2, minute))
            return std::nullopt;
        // Past "THH:MM", six characters; the seconds, when present, add three more for ":SS".
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!Digits(text, at + 1, 2, second)) return std::nullopt;
            at += 3;
        }
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        if (at < text.size() && text[at] == 'Z') {
            offset = 0;
            ++at;
        } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            int h, m;
            if (!Digits(text, at + 1, 2, h) || at + 3 >= text.size() || text[at + 3] != ':' ||
                !Digits(text, at + 4, 2, m) || h > 23 || m > 59)
                return std::nullopt;
            offset = (text[at] == '-' ? -1 : 1) * (h * 3600 + m * 60);
            at += 6;
        }
        // Whatever the zone did not consume, such as a second zone or a stray letter, makes the
        // date invalid.
        if (at != text.size()) return std::nullopt;
    }
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The offset is seconds east of UTC, so it is subtracted: 14:00+02:00 is 14:00 taken as UTC
    // less 7200 seconds, which is 12:00Z.
    if (offset) return double(timegm(&tm)) - *offset;
    // -1 lets mktime find out whether daylight saving time applies on that date; the 0 left by the
    // initialisation would claim standard time all year.
    tm.tm_isdst = -1;
    return double(mktime(&tm));
}

// The argument of $time.NAME(ARG): what is between the parentheses, or
// "" for $time.NAME alone; nothing when `text` is not $time.NAME.
std::optional<std::string_view> TimeArgument(std::string_view text, std::string_view name) {
    const std::string prefix = "$time." + std::string(name);
    // A longer name with the same beginning gets past this test, but its next character is not '('
    // and it is refused below.
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    text.remove_prefix(prefix.size());
    if (text.empty()) return text;
    if (text.front() != '(' || text.back() != ')') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// The dot counts as a name character, so "$time.today" is read as one run.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// A recursive-descent parser over the text, one character at a time.
class Parser {
public:
    // The text is held as a view and must outlive the parser. Names and values are copied into the
    // nodes.
    explicit Parser(std::string_view text) : text_(text) {}

    QueryNode Parse() {
        Skip();
        if (AtEnd()) throw Error("the query is empty");
        QueryNode node = Or();
        Skip();
        // Or stops at the first thing it cannot continue with, so leftovers show up here, such as
        // the last ')' in `* == "a")`.
        if (!AtEnd()) throw Error("unexpected '" + std::string(1, text_[at_]) + "'");
        return node;
    }

private:
    // Positions are reported from 1. Callers that have read too far set at_ back first, so that
    // the error points at the start of the offending part.
    QueryError Error(const std::string& what) const { return QueryError(at_ + 1, what); }
    bool AtEnd() const { return at_ >= text_.size(); }
    void Skip() {
        while (!AtEnd() && IsSpace(text_[at_])) ++at_;
    }
    // White space before the token is skipped even when the token is not there, which is harmless
    // because no rule gives it a meaning at those places. The token is matched as a prefix, so "<"
    // also matches the start of "<=".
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
            // The parenthesis has just been taken, so at_ is already its position counted from 1.
            // The limit bounds the recursion from Unary back into Or, and with it the stack a
            // query can use.
            if (++p_.depth_ > kMaxQueryDepth)
                throw QueryError(p_.at_, "parentheses nested more than " + std::to_string(kMaxQueryDepth) + " deep");
        }
        ~Deeper() { --p_.depth_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;

    private:
        Parser& p_;
    };

    // Or calls And for each operand, so && binds tighter: a || b && c is a || (b && c). With a
    // single operand AnyOf hands it back without a wrapper.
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
        // "!=" is left alone, so that a comparison missing its attribute name is reported as such
        // and not read as a negation. The loop, unlike recursion, keeps a long run of ! from using
        // stack.
        for (Skip(); !AtEnd() && text_.substr(at_, 2) != "!=" && Take("!"); Skip()) negated = !negated;
        if (AtEnd()) throw Error("the query ends where a comparison was expected");
        QueryNode operand;
        if (Take("(")) {
            // Lives until the closing parenthesis is taken, so depth_ counts open parentheses and
            // not the total in the query: (a) && (b) never goes beyond 1.
            Deeper deeper(*this);
            operand = Or();
            Skip();
            if (!Take(")")) throw Error(AtEnd() ? "a '(' is not closed" : "expected ')'");
        } else {
            operand = Comparison();
        }
        if (!negated) return operand;
        // A negation inside parentheses, as in !(!a), is undone by returning its operand, so the
        // parser puts no kNot directly under another.
        if (operand.kind == QueryNode::Kind::kNot) return std::move(operand.children.front());
        QueryNode n;
        n.kind = QueryNode::Kind::kNot;
        n.children.push_back(std::move(operand));
        return n;
    }
    // Reads name, operator, value and modifiers. Unary has checked that the text has not ended,
    // which the first look at text_[at_] relies on.
    QueryNode Comparison() {
        Skip();
        // Counted over the whole query, whatever the nesting.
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
        // Facts are looked up only for names missing from the attribute table, so an attribute
        // wins over a fact of the same name.
        std::optional<tools::FactName> fact = known ? std::nullopt : tools::FindFactName(name);
        if (!known && !fact) {
            at_ = start;
            throw Error("unknown attribute " + std::string(name) +
                        " (known: kMDItemFSName, kMDItemDisplayName, kMDItemTextContent, kMDItemPath, "
                        "kMDItemContentType, *, and the job facts such as com_vesko_job_state)");
        }
        Skip();
        const std::size_t opAt = at_;
        std::optional<CompareOp> op = Operator();
        // Attributes are text and take only == and !=. Facts pass with any operator here, since
        // whether ordering makes sense depends on the fact's kind, tested further down.
        if (!op || (!fact && *op != CompareOp::kEqual && *op != CompareOp::kNotEqual)) {
            at_ = opAt;
            if (op)
                throw Error(std::string(CompareOpText(*op)) + " compares numbers and dates; " + std::string(name) +
                            " is text");
            throw Error(fact ? "expected ==, !=, <, >, <= or >= after " + std::string(name)
                             : "expected == or != after " + std::string(name));
        }
        // True for the ordering operators as well; only != clears it.
        n.equal = *op != CompareOp::kNotEqual;
        n.op = *op;
        if (fact) {
            n.kind = QueryNode::Kind::kFact;
            n.fact = std::string(fact->name);
            n.factKind = fact->kind;
            if (fact->kind != tools::FactKind::kText) {
                // Number and date facts end here: their value may be unquoted and takes no
                // modifiers.
                n.number = NumberValue(*fact);
                return n;
            }
            if (*op != CompareOp::kEqual && *op != CompareOp::kNotEqual) {
                at_ = opAt;
                throw Error(std::string(CompareOpText(*op)) + " compares numbers and dates; " + std::string(name) +
                            " is text");
            }
        }
        Skip();
        if (AtEnd() || (text_[at_] != '"' && text_[at_] != '\'')) throw Error("expected a quoted value");
        n.pattern = Value();
        // Modifiers must touch the closing quote, as in "render"cd, because no white space is
        // skipped. The whole run of letters is taken, so one unknown letter rejects it.
        std::size_t flagsAt = at_;
        while (!AtEnd() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
        if (!ParseFlagLetters(text_.substr(flagsAt, at_ - flagsAt), n.flags)) {
            at_ = flagsAt;
            throw Error("unknown modifier (known: c, d, w)");
        }
        return n;
    }
    // The operator at this point, taken; nothing when there is none.
    std::optional<CompareOp> Operator() {
        // The two-character operators come first because Take matches prefixes: with "<" ahead of
        // "<=", the "=" would be left to be read as the value.
        static constexpr std::pair<std::string_view, CompareOp> kOps[] = {
            {"==", CompareOp::kEqual},        {"!=", CompareOp::kNotEqual}, {"<=", CompareOp::kLessEqual},
            {">=", CompareOp::kGreaterEqual}, {"<", CompareOp::kLess},      {">", CompareOp::kGreater},
        };
        for (const auto& [token, op] : kOps)
            if (Take(token)) return op;
        return std::nullopt;
    }
    // The value of a comparison of a number or date fact: quoted or not;
    // unquoted, it runs to a space, parenthesis or operator, and a
    // $time.NAME(...) to its closing parenthesis.
    double NumberValue(const tools::FactName& fact) {
        Skip();
        const std::size_t valueAt = at_;
        std::string text;
        if (!AtEnd() && (text_[at_] == '"' || text_[at_] == '\'')) {
            // No backslash escapes here, unlike Value: the text runs to the next quote of the same
            // kind.
            const char quote = text_[at_++];
            const std::size_t from = at_;
            while (!AtEnd() && text_[at_] != quote) ++at_;
            if (AtEnd()) {
                at_ = valueAt;
                throw Error("the quoted value is not closed");
            }
            text = std::string(text_.substr(from, at_ - from));
            ++at_;
        } else {
            const std::size_t from = at_;
            if (!AtEnd() && text_[at_] == '$') {
                ++at_;
                while (!AtEnd() && IsNameChar(text_[at_])) ++at_;
                // Everything up to the first ')' belongs to the argument, including spaces and
                // quotes, as in $time.iso("2005-03-01"). The parentheses stay in the text for
                // TimeArgument to check.
                if (!AtEnd() && text_[at_] == '(') {
                    while (!AtEnd() && text_[at_] != ')') ++at_;
                    if (AtEnd()) {
                        at_ = valueAt;
                        throw Error("a '(' is not closed");
                    }
                    ++at_;
                }
            } else {
                // '+', '-' and ':' belong to values such as 2005-03-01T14:00+02:00 and 1e-3, while
                // an operator, a space or ')' ends the value.
                while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                                    text_[at_] == ':' || text_[at_] == '+' || text_[at_] == '-'))
                    ++at_;
            }
            text = std::string(text_.substr(from, at_ - from));
        }
        const bool date = fact.kind == tools::FactKind::kDate;
        std::optional<double> value = date ? ParseDateValue(text, double(std::time(nullptr))) : RealNumber(text);
        if (value) return *value;
        at_ = valueAt;
        if (text.empty())
            throw Error(date ? "expected a date after the operator" : "expected a number after the operator");
        if (date)
            throw Error("the date '" + text +
                        "' does not parse (known: 2005-03-01, 2005-03-01T14:00[:00] with Z or +hh:mm, "
                        "$time.today(N), $time.now(N), $time.iso(DATE))");
        throw Error("'" + text + "' is not a number, and " + std::string(fact.name) + " is " +
                    tools::FactKindName(fact.kind));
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
                // These two keep their backslash because MatchesPattern resolves it later;
                // dropping it would turn an escaped star into a wildcard. A quote has no meaning
                // in a pattern and goes in bare, so \" becomes ".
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

// != gives the same " = " as ==, so the caller has to apply the negation itself; Comparison
// records it by clearing `equal`.
const char* SqlNumberOperator(CompareOp op) {
    switch (op) {
        case CompareOp::kEqual:
        case CompareOp::kNotEqual: return " = ";
        case CompareOp::kLess: return " < ";
        case CompareOp::kLessEqual: return " <= ";
        case CompareOp::kGreater: return " > ";
        case CompareOp::kGreaterEqual: return " >= ";
    }
    return " = ";
}

const char* CompareOpText(CompareOp op) {
    switch (op) {
        case CompareOp::kEqual: return "==";
        case CompareOp::kNotEqual: return "!=";
        case CompareOp::kLess: return "<";
        case CompareOp::kLessEqual: return "<=";
        case CompareOp::kGreater: return ">";
        case CompareOp::kGreaterEqual: return ">=";
    }
    return "?";
}

namespace {

// Whether the text holds a fact's name followed (after white space) by
// "<" or ">": an ordering comparison, which holds no "=".
bool HoldsOrdering(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Starts only at the beginning of a name, so the tail of a longer word is not taken for a
        // fact.
        if (!IsNameStart(text[i]) || (i > 0 && IsNameChar(text[i - 1]))) continue;
        std::size_t end = i;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        std::size_t after = end;
        while (after < text.size() && IsSpace(text[after])) ++after;
        // Requiring a known fact keeps ordinary words such as "a < b" a word search.
        if (after < text.size() && (text[after] == '<' || text[after] == '>') &&
            tools::FindFactName(text.substr(i, end - i)))
            return true;
        // text[end] is not a name character, so the loop's own step past it cannot miss the start
        // of a name.
        i = end;
    }
    return false;
}

}  // namespace

bool IsExpression(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && IsSpace(text[first])) ++first;
    // Only a leading '(' or '!' counts, so "draft (old)" is still plain words. An "=", "&&" or
    // "||" makes the text an expression wherever it stands.
    if (first < text.size() && (text[first] == '(' || text[first] == '!')) return true;
    return text.find('=') != std::string_view::npos || text.find("&&") != std::string_view::npos ||
           text.find("||") != std::string_view::npos || HoldsOrdering(text);
}

// `now` is a parameter, so the relative forms depend on the caller's clock reading; the local time
// zone still affects the result.
std::optional<double> ParseDateValue(std::string_view text, double now) {
    if (auto days = TimeArgument(text, "today")) {
        std::optional<long long> n = days->empty() ? 0 : WholeNumber(*days);
        // The bound keeps the narrowing to int and the sum in tm_mday from overflowing.
        if (!n || std::llabs(*n) > 1000000) return std::nullopt;
        std::time_t t = std::time_t(now);
        std::tm tm{};
        if (!localtime_r(&t, &tm)) return std::nullopt;
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
        // mktime normalises days outside the month: on March 1, today(-1) sets day 0, which
        // becomes the last day of February. Counting calendar days and not 86400 seconds keeps the
        // result at local midnight across a clock change.
        tm.tm_mday += int(*n);
        tm.tm_isdst = -1;
        return double(mktime(&tm));
    }
    if (auto seconds = TimeArgument(text, "now")) {
        std::optional<double> n = seconds->empty() ? 0.0 : RealNumber(*seconds);
        if (!n) return std::nullopt;
        // Rounded down to a whole second before the offset is added; the offset may have a
        // fraction of its own.
        return std::floor(now) + *n;
    }
    if (auto date = TimeArgument(text, "iso")) {
        if (date->size() >= 2 && (date->front() == '"' || date->front() == '\'') && date->back() == date->front())
            *date = date->substr(1, date->size() - 2);
        if (date->empty()) return std::nullopt;
        return IsoDate(*date);
    }
    return IsoDate(text);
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
        // One closing star is taken off before the search for others, so "ren*" is a prefix while
        // "r*n" and "ren**" are errors. A lone "*" leaves an empty text with `prefix` set and is
        // accepted.
        if (w.text.back() == '*') {
            w.text.pop_back();
            w.prefix = true;
        }
        // `star` counts from the word's start, so start + star + 1 is its position in the whole
        // query, from 1.
        if (auto star = w.text.find('*'); star != std::string::npos)
            throw QueryError(start + star + 1, "a * may only end a word");
        // Such a word holds nothing that the word index could have stored, so it is reported and
        // not searched for in vain.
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
    // No nodes at all gives kAll, an AND without conditions. AnyOf has no such case and returns a
    // kOr without children.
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

// Trailing slashes are dropped so that "/a/" and "/a" give the same node; the root "/" keeps its
// one.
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
    // The text is escaped so that its own stars are literal: "10*" becomes the pattern *10\**,
    // which finds "10*" anywhere in the value.
    n.pattern = "*" + EscapePattern(text) + "*";
    n.flags.caseInsensitive = n.flags.diacriticInsensitive = true;
    return n;
}

}  // namespace

QueryNode NameContains(std::string_view text) { return HoldsText(Attribute::kFSName, text); }

QueryNode PathHolds(std::string_view text) { return HoldsText(Attribute::kPath, text); }

bool FileNameHolds(std::string_view path, std::string_view text) {
    // Borrows the pattern and flags of PathHolds, so a file name is compared by the same rules as
    // a path, but on the part after the last '/'.
    const QueryNode n = PathHolds(text);
    const std::size_t slash = path.rfind('/');
    return MatchesPattern(slash == std::string_view::npos ? path : path.substr(slash + 1), n.pattern, n.flags);
}

}  // namespace vesko::indexstore
