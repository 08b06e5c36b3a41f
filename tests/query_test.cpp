// The query language on its own: how values match patterns under the
// c, d and w modifiers, the trees that queries parse into, and a tree
// judged on a record in process.
#include <gtest/gtest.h>

#include "tools/indexstore/Evaluate.h"
#include "tools/indexstore/Query.h"
#include "tools/indexstore/Matching.h"

namespace {

using vesko::indexstore::Attribute;
using vesko::indexstore::MatchesPattern;
using vesko::indexstore::MatchFlags;
using vesko::indexstore::QueryNode;

MatchFlags Flags(const char* letters) {
    MatchFlags f;
    EXPECT_TRUE(vesko::indexstore::ParseFlagLetters(letters, f));
    return f;
}

TEST(QueryText, ValuesMatchPatterns) {
    const struct {
        const char* value;
        const char* pattern;
        const char* flags;
        bool matches;
    } cases[] = {
        {"Harbour Survey", "Harbour Survey", "", true},
        {"Harbour Survey", "harbour survey", "", false},
        {"Harbour Survey", "harbour survey", "c", true},
        {"Harbour Survey", "Harbour", "", false},  // the whole value
        {"Harbour Survey", "Harb*", "", true},
        {"Harbour Survey", "*Sur*", "", true},
        {"Harbour Survey", "*", "", true},
        {"", "*", "", true},
        {"", "x*", "", false},
        {"a*b", "a\\*b", "", true},
        {"axb", "a\\*b", "", false},
        {"aaab", "*a*ab", "", true},
        {"Études", "etudes", "c", false},
        {"Études", "Etudes", "d", true},
        {"Études", "etudes", "cd", true},
        {"E\xCC\x81tudes", "etudes", "cd", true},  // a combining accent
        {"ÅNGSTRÖM Łódź", "angstrom lodz", "cd", true},
        {"ΣΟΦΙΑ", "σοφια", "c", true},
        {"render farm job", "farm", "w", true},
        {"render farm job", "far", "w", false},
        {"render farm job", "far*", "w", true},
        {"render farm job", "farm job", "w", true},
        {"render farm job", "der farm", "w", false},
        {"render-farm", "FARM", "cw", true},
        {"\xFF\xFEodd bytes", "*odd*", "", true},
        // Bytes that are not strict UTF-8 stand for themselves: an overlong
        // 'A' is no letter, and a stray byte is not lowered as a Latin-1 one.
        {"\xC1\x81", "a", "c", false},
        {"\xC1\x81", "A", "", false},
        {"\xC1\x81", "\xC1\x81", "cd", true},
        {"\xC9t\xC9", "\xE9t\xE9", "c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " ~ " + c.pattern + " " + c.flags);
        EXPECT_EQ(MatchesPattern(c.value, c.pattern, Flags(c.flags)), c.matches);
    }
    MatchFlags f;
    EXPECT_FALSE(vesko::indexstore::ParseFlagLetters("cx", f));
    EXPECT_EQ(vesko::indexstore::EscapePattern("a*b\\c"), "a\\*b\\\\c");
}

TEST(QueryText, ExpressionsParseWithPrecedence) {
    // && binds tighter than ||; ! applies to what follows.
    QueryNode q = vesko::indexstore::ParseExpression(
        "kMDItemFSName == \"a\" || !kMDItemDisplayName != 'b'cd && (* == \"c\\\"*\"w)");
    ASSERT_EQ(q.kind, QueryNode::Kind::kOr);
    ASSERT_EQ(q.children.size(), 2u);
    EXPECT_EQ(q.children[0].attribute, Attribute::kFSName);
    const QueryNode& both = q.children[1];
    ASSERT_EQ(both.kind, QueryNode::Kind::kAnd);
    ASSERT_EQ(both.children[0].kind, QueryNode::Kind::kNot);
    const QueryNode& negated = both.children[0].children.at(0);
    EXPECT_EQ(negated.attribute, Attribute::kDisplayName);
    EXPECT_FALSE(negated.equal);
    EXPECT_EQ(negated.flags, Flags("cd"));
    const QueryNode& any = both.children[1];
    EXPECT_EQ(any.attribute, Attribute::kAnyText);
    EXPECT_EQ(any.pattern, "c\"*");
    EXPECT_TRUE(any.flags.words);
}

TEST(QueryText, WordsAndWhatIsAnExpression) {
    QueryNode w = vesko::indexstore::ParseWords("  harbour  surv* \t* ");
    ASSERT_EQ(w.kind, QueryNode::Kind::kWords);
    EXPECT_EQ(w.words, (std::vector<vesko::indexstore::Word>{{"harbour", false}, {"surv", true}, {"", true}}));
    EXPECT_THROW(vesko::indexstore::ParseWords("   "), vesko::indexstore::QueryError);
    EXPECT_FALSE(vesko::indexstore::IsExpression("harbour survey a.out"));
    EXPECT_TRUE(vesko::indexstore::IsExpression("(harbour)"));
    EXPECT_TRUE(vesko::indexstore::IsExpression("kMDItemFSName = \"x\""));
    try {
        vesko::indexstore::ParseExpression("kMDItemFSName == \"x\" && ");
        FAIL();
    } catch (const vesko::indexstore::QueryError& e) {
        EXPECT_EQ(e.position(), 25u);
    }
}

std::string Repeated(const std::string& part, std::size_t n, const std::string& between = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? between : "") + part;
    return out;
}

// Queries past the bounds are refused with what is too much, before any
// back end sees them; within the bounds the parser never recurses past
// the nesting of parentheses.
TEST(QueryText, QueriesPastTheirBoundsAreRefusedSayingWhy) {
    const std::string compare = "* == \"a\"";
    const struct {
        std::string query;
        std::string error;  // empty: parses
    } cases[] = {
        {Repeated("(", 10000) + compare + Repeated(")", 10000),
         "parentheses nested more than 100 deep at character 101"},
        {Repeated("!(", 101) + compare + Repeated(")", 101), "parentheses nested more than 100 deep at character 202"},
        {Repeated("(", 100) + compare + Repeated(")", 100), ""},
        {Repeated("!", 20000) + compare, ""},
        {Repeated(compare, 4096, " || "), ""},
        {Repeated(compare, 4097, " && "), "more than 4096 words and comparisons at character 49153"},
        {Repeated("harb*", 4096, " "), ""},
        {Repeated("harb*", 4097, " "), "more than 4096 words and comparisons at character 24577"},
        {Repeated("harbour ", 8193), "the query is longer than 64 KiB (65544 bytes)"},
        {Repeated("x", 65536), ""},
        {"* == \"" + Repeated("x", 65536) + "\"", "the query is longer than 64 KiB (65543 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.substr(0, 40) + "... (" + std::to_string(c.query.size()) + " bytes)");
        try {
            vesko::indexstore::ParseQuery(c.query);
            EXPECT_EQ(c.error, "");
        } catch (const vesko::indexstore::QueryError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

// The tree is as flat as the query allows: an && or || takes in the terms
// of its own kind in parentheses, and ! twice is no ! at all.
TEST(QueryText, ExpressionsParseIntoFlatTrees) {
    using Kind = QueryNode::Kind;
    QueryNode chain = vesko::indexstore::ParseExpression(
        "* == \"a\" && (* == \"b\" && (* == \"c\" && * == \"d\")) && !!(* == \"e\" && * == \"f\")");
    ASSERT_EQ(chain.kind, Kind::kAnd);
    ASSERT_EQ(chain.children.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(chain.children[i].pattern, std::string(1, char('a' + i)));
    QueryNode any = vesko::indexstore::ParseExpression("(* == \"a\" || * == \"b\") || (* == \"c\")");
    ASSERT_EQ(any.kind, Kind::kOr);
    EXPECT_EQ(any.children.size(), 3u);
    const struct {
        const char* query;
        bool negated;
    } negations[] = {
        {"!* == \"a\"", true},       {"!!* == \"a\"", false},       {"! ! ! * == \"a\"", true},
        {"!(!(* == \"a\"))", false}, {"!(!(!(* == \"a\")))", true},
    };
    for (const auto& c : negations) {
        SCOPED_TRACE(c.query);
        QueryNode n = vesko::indexstore::ParseExpression(c.query);
        if (c.negated) {
            ASSERT_EQ(n.kind, Kind::kNot);
            n = QueryNode(n.children.at(0));
        }
        EXPECT_EQ(n.kind, Kind::kCompare);
        EXPECT_EQ(n.pattern, "a");
    }
    QueryNode all = vesko::indexstore::AllOf({chain, vesko::indexstore::PathUnder("/jobs")});
    EXPECT_EQ(all.children.size(), 7u);
}

// A word is split at punctuation as the index splits text; one with no
// letter or digit at all would find nothing on one back end and every
// document on another, and is refused.
TEST(QueryText, AWordWithoutALetterOrDigitIsRefused) {
    const struct {
        const char* query;
        const char* error;  // empty: parses
    } cases[] = {
        {"-", "the word '-' has no letter or digit at character 1"},
        {",", "the word ',' has no letter or digit at character 1"},
        {".", "the word '.' has no letter or digit at character 1"},
        {"'", "the word ''' has no letter or digit at character 1"},
        {"\"\"", "the word '\"\"' has no letter or digit at character 1"},
        {"harbour -*", "the word '-*' has no letter or digit at character 9"},
        {"harbour \xE2\x80\x94", "the word '\xE2\x80\x94' has no letter or digit at character 9"},  // an em dash
        {"harbour%", ""},
        {"a.out", ""},
        {"-v1", ""},
        {"\xC3\xA9", ""},
        {"\xFF", ""},  // a byte of another encoding
        {"*", ""},     // every document
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        try {
            vesko::indexstore::ParseWords(c.query);
            EXPECT_STREQ(c.error, "");
        } catch (const vesko::indexstore::QueryError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// A tree judged on one record as the SQLite statements judge it: "!=" only
// where the attribute is, folders by whole path parts, word searches as
// the back end's word index says.
TEST(QueryText, TreesHoldOnARecordAsTheStatementsJudge) {
    vesko::indexstore::DocumentRecord r;
    r.path = "/jobs/render/Harbour.job";
    r.contentType = "com.vesko.job";
    r.fsName = "Harbour.job";
    r.displayName = "Harbour Survey";
    using vesko::indexstore::PathUnder;
    const struct {
        QueryNode query;
        bool wordsHold;
        bool holds;
    } cases[] = {
        {vesko::indexstore::ParseQuery("kMDItemFSName == \"harbour*\"c"), false, true},
        {vesko::indexstore::ParseQuery("kMDItemTextContent == \"*\""), false, false},
        {vesko::indexstore::ParseQuery("kMDItemTextContent != \"x\""), false, false},
        {vesko::indexstore::ParseQuery("kMDItemDisplayName != \"x*\""), false, true},
        {vesko::indexstore::ParseQuery("* == \"survey\"cw"), false, true},
        {vesko::indexstore::ParseQuery("* != \"survey\"cw"), false, false},
        {vesko::indexstore::ParseQuery("kMDItemPath == \"/jobs/*\" && kMDItemContentType == \"com.vesko.*\""), false,
         true},
        {vesko::indexstore::ParseQuery("!(kMDItemFSName == \"*.job\")"), false, false},
        {PathUnder("/jobs"), false, true},
        {PathUnder("/jobs/render/Harbour.job"), false, true},
        {PathUnder("/jobs/rend"), false, false},
        {PathUnder("/"), false, true},
        {vesko::indexstore::AllOf({vesko::indexstore::ParseWords("harbour"), PathUnder("/jobs")}), true, true},
        {vesko::indexstore::AllOf({vesko::indexstore::ParseWords("harbour"), PathUnder("/jobs")}), false, false},
        {vesko::indexstore::AnyOf({}), true, false},
        {vesko::indexstore::AllOf({}), false, true},
    };
    for (const auto& c : cases) {
        auto words = [&](const QueryNode& n) {
            EXPECT_EQ(n.kind, QueryNode::Kind::kWords);
            return c.wordsHold;
        };
        EXPECT_EQ(vesko::indexstore::Holds(c.query, r, words), c.holds) << "case " << &c - cases;
    }
    // Only comparisons need the attributes read.
    EXPECT_TRUE(vesko::indexstore::NeedsAttributes(cases[6].query));
    EXPECT_TRUE(vesko::indexstore::NeedsAttributes(cases[7].query));
    EXPECT_FALSE(vesko::indexstore::NeedsAttributes(cases[12].query));
}

}  // namespace
