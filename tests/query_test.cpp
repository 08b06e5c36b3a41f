// The query language on its own: how values match patterns under the
// c, d and w modifiers, and the trees that queries parse into.
#include <gtest/gtest.h>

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
    QueryNode q =
        vesko::indexstore::ParseExpression("kMDItemFSName == \"a\" || !kMDItemDisplayName != 'b'cd && (* == \"c\\\"*\"w)");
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

}  // namespace
