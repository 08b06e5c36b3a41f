// The query language on its own: how values match patterns under the
// c, d and w modifiers, the trees that queries parse into, and a tree
// judged on a record in process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <ctime>
#include <set>

#include "tests/postgres_fixture.h"
#include "tests/support/TimeZone.h"
#include "tools/indexstore/Evaluate.h"
#include "tools/indexstore/Matching.h"
#include "tools/indexstore/Query.h"
#include "tools/indexstore/StoredFacts.h"
#include "tools/indexstore/postgres/PostgresQuery.h"
#include "tools/indexstore/sqlite/SqliteQuery.h"

namespace {

using vesko::indexstore::Attribute;
using vesko::indexstore::MatchesPattern;
using vesko::indexstore::MatchFlags;
using vesko::indexstore::QueryNode;

// A letter that ParseFlagLetters refuses is reported as a failure of the calling test, yet the
// function still returns: it has a return value, so it can use EXPECT but not ASSERT, which needs
// a void function.
MatchFlags Flags(const char* letters) {
    MatchFlags f;
    EXPECT_TRUE(vesko::indexstore::ParseFlagLetters(letters, f));
    return f;
}

// Without the w flag a pattern has to cover the whole value; with it, a run of whole words
// anywhere in the value is enough, so "farm job" is found in "render farm job" but "der farm" is
// not, since it starts inside a word. A star stands for any run of characters, the empty one too.
// The c and d flags work apart: "Études" against "etudes" needs both, c for the capital and d for
// the accent.
TEST(QueryText, ValuesMatchPatterns) {
    const struct {
        const char* value;
        // Written as a C++ literal, so a backslash is doubled: "a\\*b" is the four characters
        // a\*b, where the backslash makes the star a plain character. It therefore matches "a*b"
        // and not "axb".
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
    // The row "aaab" against "*a*ab" needs a matcher that tries again: after the first a, the text
    // "ab" does not fit at the second a, so the second star has to take that a in before "ab" fits
    // the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " ~ " + c.pattern + " " + c.flags);
        EXPECT_EQ(MatchesPattern(c.value, c.pattern, Flags(c.flags)), c.matches);
    }
    // One unknown letter refuses the whole string, even after a known one. Only the return value
    // is checked, so nothing is promised here about the flags left behind by a refused string.
    MatchFlags f;
    EXPECT_FALSE(vesko::indexstore::ParseFlagLetters("cx", f));
    // Escaping puts a backslash before each star and each backslash, so that the result as a
    // pattern matches just the original text. The five characters a*b\c become the seven
    // characters a\*b\\c.
    EXPECT_EQ(vesko::indexstore::EscapePattern("a*b\\c"), "a\\*b\\\\c");
}

TEST(QueryText, ExpressionsParseWithPrecedence) {
    // && binds tighter than ||; ! applies to what follows.
    QueryNode q = vesko::indexstore::ParseExpression(
        "kMDItemFSName == \"a\" || !kMDItemDisplayName != 'b'cd && (* == \"c\\\"*\"w)");
    // The kinds and sizes are asserted and not just expected, because the lines after them index
    // into children and would read past the end of a tree of another shape.
    ASSERT_EQ(q.kind, QueryNode::Kind::kOr);
    ASSERT_EQ(q.children.size(), 2u);
    EXPECT_EQ(q.children[0].attribute, Attribute::kFSName);
    const QueryNode& both = q.children[1];
    ASSERT_EQ(both.kind, QueryNode::Kind::kAnd);
    // The ! covers only the comparison right after it, not the whole &&. Were it to reach further,
    // the kNot would be the second child of the || and the kAnd would sit below it.
    ASSERT_EQ(both.children[0].kind, QueryNode::Kind::kNot);
    const QueryNode& negated = both.children[0].children.at(0);
    EXPECT_EQ(negated.attribute, Attribute::kDisplayName);
    // The ! and the != are kept as two separate things and do not cancel into ==. They mean
    // different things for a record without the attribute: != is false there, so the ! around it
    // is true, while == would be false.
    EXPECT_FALSE(negated.equal);
    EXPECT_EQ(negated.flags, Flags("cd"));
    const QueryNode& any = both.children[1];
    EXPECT_EQ(any.attribute, Attribute::kAnyText);
    // In the query text the quote inside the pattern is written \" and the parser drops that
    // backslash, but the star after it keeps its meaning. The w after the closing quote is a flag
    // and no part of the pattern.
    EXPECT_EQ(any.pattern, "c\"*");
    EXPECT_TRUE(any.flags.words);
}

TEST(QueryText, WordsAndWhatIsAnExpression) {
    // Blanks and tabs in any number separate words. A star at the end of a word is taken off and
    // kept as the word's second field, so "surv*" becomes {"surv", true}, and a lone star becomes
    // an empty word with that field set.
    QueryNode w = vesko::indexstore::ParseWords("  harbour  surv* \t* ");
    ASSERT_EQ(w.kind, QueryNode::Kind::kWords);
    EXPECT_EQ(w.words, (std::vector<vesko::indexstore::Word>{{"harbour", false}, {"surv", true}, {"", true}}));
    // Text of blanks alone is an error and not an empty list of words. To ask for every document a
    // query has to say so with a star.
    EXPECT_THROW(vesko::indexstore::ParseWords("   "), vesko::indexstore::QueryError);
    EXPECT_FALSE(vesko::indexstore::IsExpression("harbour survey a.out"));
    EXPECT_TRUE(vesko::indexstore::IsExpression("(harbour)"));
    // A single = is not an operator the parser accepts, but next to an attribute name it still
    // marks the text as an expression. The user then gets a parse error that says what was
    // expected, not a search for odd words.
    EXPECT_TRUE(vesko::indexstore::IsExpression("kMDItemFSName = \"x\""));
    try {
        vesko::indexstore::ParseExpression("kMDItemFSName == \"x\" && ");
        FAIL();
    } catch (const vesko::indexstore::QueryError& e) {
        // Positions count from 1, and a missing term is reported where it should have begun. The
        // text is 24 characters long with its last blank, so the place is 25, one past the end.
        EXPECT_EQ(e.position(), 25u);
    }
}

// The separator goes before each part but the first, so three times "ab" with "-" gives
// "ab-ab-ab", with nothing trailing. The positions expected in the bounds test below depend on
// that. A count of 0 gives an empty string.
std::string Repeated(const std::string& part, std::size_t n, const std::string& between = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? between : "") + part;
    return out;
}

// Queries past the bounds are refused with what is too much, before any
// back end sees them; within the bounds the parser never recurses past
// the nesting of parentheses.
TEST(QueryText, QueriesPastTheirBoundsAreRefusedSayingWhy) {
    // Eight characters long, from which the expected positions follow. Joined by " && " each
    // comparison takes 12, so the 4097th begins after 4096 * 12 = 49152 characters, at 49153.
    // Words of "harb*" and a blank take 6, so the 4097th begins at 4096 * 6 + 1 = 24577.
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
    // Each bound is tried at its last allowed value and just past it: 100 parentheses and 101,
    // 4096 terms and 4097, 65536 bytes and a few more. The 20000 ! signs in a row must parse,
    // since they do not count as nesting.
    for (const auto& c : cases) {
        // Only the first 40 characters and the size go into the trace, because some of these
        // queries are 64 KiB long and would drown the message of a failure.
        SCOPED_TRACE(c.query.substr(0, 40) + "... (" + std::to_string(c.query.size()) + " bytes)");
        try {
            vesko::indexstore::ParseQuery(c.query);
            // Reached only when the parse did not throw, so a row that expects an error fails here
            // with that error's text. The catch covers the other direction: an error nobody
            // expected is compared with the empty string.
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
    // Two rules have to work together for the last group: the !! has to vanish first, and only
    // then is the group in parentheses an && whose terms can join the outer one. Otherwise the
    // chain would end in one nested child and not in e and f.
    QueryNode chain = vesko::indexstore::ParseExpression(
        "* == \"a\" && (* == \"b\" && (* == \"c\" && * == \"d\")) && !!(* == \"e\" && * == \"f\")");
    ASSERT_EQ(chain.kind, Kind::kAnd);
    ASSERT_EQ(chain.children.size(), 6u);
    // Flattening has to keep the order in which the terms were written, so child i carries the
    // letter i places after a.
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
    // Only whether the number of ! signs is odd matters, with blanks or parentheses between them
    // or not. Three of them leave one kNot above the comparison, and two leave the bare
    // comparison.
    for (const auto& c : negations) {
        SCOPED_TRACE(c.query);
        QueryNode n = vesko::indexstore::ParseExpression(c.query);
        if (c.negated) {
            ASSERT_EQ(n.kind, Kind::kNot);
            // The child is copied into a new node before it is assigned. A direct assignment would
            // read from n.children while replacing that same vector, which destroys the source
            // midway.
            n = QueryNode(n.children.at(0));
        }
        EXPECT_EQ(n.kind, Kind::kCompare);
        EXPECT_EQ(n.pattern, "a");
    }
    // AllOf follows the same flattening as the parser: the six terms of the chain and the one for
    // the path make seven children, where plain nesting would give two.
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
    // The position in these errors is that of the word's first character. In "harbour -*" that is
    // 9, after seven letters and a blank. A word passes as soon as it has one letter or digit,
    // whatever punctuation stands around it, and a byte that is not valid UTF-8 counts as enough
    // too.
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
    // The text content is left unset on purpose of the cases below: on an absent attribute neither
    // == "*" nor != "x" holds. The display name and the file name differ, so that a case shows
    // which of them was read.
    vesko::indexstore::DocumentRecord r;
    r.path = "/jobs/render/Harbour.job";
    r.contentType = "com.vesko.job";
    r.fsName = "Harbour.job";
    r.displayName = "Harbour Survey";
    using vesko::indexstore::PathUnder;
    // The query is stored as a parsed tree, since PathUnder, AllOf and AnyOf build nodes that do
    // not come from query text. The field wordsHold is the answer given for a word search, which a
    // record alone cannot decide; the rows with "harbour" show both answers changing the result.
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
    // The edges worth keeping: PathUnder holds for the path itself and for what lies below it, but
    // "/jobs/rend" does not hold for "/jobs/render", though it is a prefix of the text. An empty
    // AnyOf holds for nothing and an empty AllOf for everything.
    for (const auto& c : cases) {
        auto words = [&](const QueryNode& n) {
            // The callback may be asked about word searches alone. Were Holds to pass it a
            // comparison, the fixed answer would hide the mistake, so the kind is checked on each
            // call.
            EXPECT_EQ(n.kind, QueryNode::Kind::kWords);
            return c.wordsHold;
        };
        // The trees have no text to print, so a failure names its row by the distance of c from
        // the start of the array, counted from 0.
        EXPECT_EQ(vesko::indexstore::Holds(c.query, r, words), c.holds) << "case " << &c - cases;
    }
    // Only comparisons need the attributes read.
    EXPECT_TRUE(vesko::indexstore::NeedsAttributes(cases[6].query));
    // These checks pick rows by their index: 6 and 7 hold comparisons, and 12 holds only words and
    // a folder. A row put in before them shifts the indexes, which then have to be moved as well.
    EXPECT_TRUE(vesko::indexstore::NeedsAttributes(cases[7].query));
    EXPECT_FALSE(vesko::indexstore::NeedsAttributes(cases[12].query));
}

using vesko::test::TimeZone;

constexpr double k20050301 = 1109635200;  // 2005-03-01T00:00:00Z

// Dates as ISO 8601 in UTC, with a zone, or in the local zone, and the
// relative forms counted from a given now (2005-03-01T10:30:00 local).
TEST(QueryFacts, DatesParseInTheirZoneOrTheLocalOne) {
    // The sign in a POSIX zone string counts hours west of UTC, which is why two hours east is
    // written with a minus. Local midnight of March 1 is therefore 7200 seconds before midnight in
    // UTC.
    TimeZone local("XST-02");  // two hours east of UTC
    // Half past eight in UTC is 10:30 local time. It is far from midnight in both zones, so
    // $time.today and $time.now give clearly different results.
    const double now = k20050301 + 8.5 * 3600;
    const struct {
        const char* text;
        // No value means that the text has to be refused. Nothing is corrected or guessed:
        // February 29 of 2005, a month of one digit, the hour 24, and a zone on a date without a
        // time are all turned down.
        std::optional<double> seconds;
    } cases[] = {
        {"2005-03-01", k20050301 - 7200},
        {"2005-03-01T14:00", k20050301 + 12 * 3600},
        {"2005-03-01T14:00:30", k20050301 + 12 * 3600 + 30},
        {"2005-03-01T14:00Z", k20050301 + 14 * 3600},
        {"2005-03-01T14:00:30Z", k20050301 + 14 * 3600 + 30},
        {"2005-03-01T14:00+05:30", k20050301 + 8.5 * 3600},
        {"2005-03-01T14:00-01:00", k20050301 + 15 * 3600},
        {"2004-02-29", 1078005600},
        {"$time.today", k20050301 - 7200},
        {"$time.today(0)", k20050301 - 7200},
        {"$time.today(-7)", k20050301 - 7200 - 7 * 86400},
        {"$time.today(31)", k20050301 - 7200 + 31 * 86400},
        {"$time.now", now},
        {"$time.now(-3600)", now - 3600},
        {"$time.iso(2005-03-01T14:00Z)", k20050301 + 14 * 3600},
        {"$time.iso(\"2005-03-01\")", k20050301 - 7200},
        {"2005-02-29", std::nullopt},
        {"2005-13-01", std::nullopt},
        {"2005-3-1", std::nullopt},
        {"2005-03-01T24:00", std::nullopt},
        {"2005-03-01T14", std::nullopt},
        {"2005-03-01T14:00+5", std::nullopt},
        {"2005-03-01Z", std::nullopt},
        {"2005-03-01 14:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"$time.today(x)", std::nullopt},
        {"$time.yesterday", std::nullopt},
        {"$time.iso()", std::nullopt},
        {"1109635200", std::nullopt},
    };
    // A time without a zone is local, so 14:00 is 12:00 in UTC, while 14:00+05:30 is 08:30 and
    // 14:00-01:00 is 15:00. The number in $time.today counts days from local midnight and the one
    // in $time.now counts seconds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing doubles exactly works here because each expected time is a whole number of
        // seconds, which a double holds without rounding. The comparison of optionals also fails
        // when only one side has a value.
        EXPECT_EQ(vesko::indexstore::ParseDateValue(c.text, now), c.seconds);
    }
}

// Comparisons of facts: each kind's operators and values, quoted or not,
// and what is refused, with where.
TEST(QueryFacts, ComparisonsParseByTheFactsKind) {
    using vesko::indexstore::CompareOp;
    // Some of the dates below carry no zone and are read as local time. With the local zone set to
    // UTC they come out at k20050301 on a machine in any zone.
    TimeZone utc("UTC0");
    const struct {
        std::string query;
        CompareOp op;
        double number;        // of a number or date
        std::string pattern;  // of a text
        // In a row with an error the other expected values are not looked at, because the parse
        // throws before those checks. In a row without one, a text fact keeps the number 0 and a
        // number or date keeps an empty pattern.
        const char* error;    // empty: parses
    } cases[] = {
        {"com_vesko_job_priority > 3", CompareOp::kGreater, 3, "", ""},
        {"com_vesko_job_priority>=-2", CompareOp::kGreaterEqual, -2, "", ""},
        {"com_vesko_job_node_clocks_mhz == 1250", CompareOp::kEqual, 1250, "", ""},
        {"com_vesko_job_node_clocks_mhz <= '1.25e3'", CompareOp::kLessEqual, 1250, "", ""},
        {"com_vesko_job_duration < \"90.5\"", CompareOp::kLess, 90.5, "", ""},
        {"kMDItemFSSize != 0", CompareOp::kNotEqual, 0, "", ""},
        {"com_vesko_job_submitted >= 2005-03-01", CompareOp::kGreaterEqual, k20050301, "", ""},
        {"com_vesko_job_submitted < \"2005-03-01T14:00:00+02:00\"", CompareOp::kLess, k20050301 + 12 * 3600, "", ""},
        {"(com_vesko_job_ended>$time.iso(2005-03-01))", CompareOp::kGreater, k20050301, "", ""},
        {"com_vesko_job_state == \"run*\"c", CompareOp::kEqual, 0, "run*", ""},
        {"com_vesko_job_node_names != 'g5-rack-1'", CompareOp::kNotEqual, 0, "g5-rack-1", ""},
        {"com_vesko_job_state < \"b\"", CompareOp::kLess, 0, "",
         "< compares numbers and dates; com_vesko_job_state is text at character 21"},
        {"kMDItemFSName >= \"b\"", CompareOp::kLess, 0, "",
         ">= compares numbers and dates; kMDItemFSName is text at character 15"},
        {"com_vesko_job_state == running", CompareOp::kEqual, 0, "", "expected a quoted value at character 24"},
        {"com_vesko_job_submitted > 2005-02-30", CompareOp::kLess, 0, "",
         "the date '2005-02-30' does not parse (known: 2005-03-01, 2005-03-01T14:00[:00] with Z or +hh:mm, "
         "$time.today(N), $time.now(N), $time.iso(DATE)) at character 27"},
        {"com_vesko_job_submitted > \"soon\"", CompareOp::kLess, 0, "",
         "the date 'soon' does not parse (known: 2005-03-01, 2005-03-01T14:00[:00] with Z or +hh:mm, "
         "$time.today(N), $time.now(N), $time.iso(DATE)) at character 27"},
        {"com_vesko_job_submitted > $time.today(-7", CompareOp::kLess, 0, "", "a '(' is not closed at character 27"},
        {"com_vesko_job_priority > high", CompareOp::kLess, 0, "",
         "'high' is not a number, and com_vesko_job_priority is integer at character 26"},
        {"com_vesko_job_priority > ", CompareOp::kLess, 0, "", "expected a number after the operator at character 26"},
        {"com_vesko_job_priority = 3", CompareOp::kLess, 0, "",
         "expected ==, !=, <, >, <= or >= after com_vesko_job_priority at character 24"},
        {"com_vesko_job_priority == 3 && com_vesko_job_prio == 3", CompareOp::kLess, 0, "",
         "unknown attribute com_vesko_job_prio (known: kMDItemFSName, kMDItemDisplayName, kMDItemTextContent, "
         "kMDItemPath, kMDItemContentType, *, and the job facts such as com_vesko_job_state) at character 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        try {
            QueryNode n = vesko::indexstore::ParseQuery(c.query);
            // Stops the test when a query that should have been refused was parsed, since the
            // checks after it would compare values the row does not define.
            ASSERT_STREQ(c.error, "");
            // Where a query is joined by &&, its first term is the one judged, copied out before n
            // is overwritten.
            if (n.kind == QueryNode::Kind::kAnd) n = QueryNode(n.children.at(0));
            ASSERT_EQ(n.kind, QueryNode::Kind::kFact);
            EXPECT_EQ(n.op, c.op);
            EXPECT_EQ(n.number, c.number);
            EXPECT_EQ(n.pattern, c.pattern);
            // The flag equal is false for != alone. The orderings such as < and >= leave it true,
            // so code that has to tell an ordering from an equality needs the operator and not
            // this flag.
            EXPECT_EQ(n.equal, c.op != CompareOp::kNotEqual);
        } catch (const vesko::indexstore::QueryError& e) {
            EXPECT_EQ(e.what(), std::string(c.error));
        }
    }
    // An ordering of a fact makes an expression; "<" and ">" among words
    // keep making words.
    EXPECT_TRUE(vesko::indexstore::IsExpression("com_vesko_job_priority > 3"));
    // The name and operator count in the middle of the text and without blanks around the
    // operator. A known name that is only the tail of a longer word, as in
    // my_com_vesko_job_priority, does not.
    EXPECT_TRUE(vesko::indexstore::IsExpression("x com_vesko_job_submitted<2005-03-01"));
    EXPECT_FALSE(vesko::indexstore::IsExpression("a<b harbour > survey"));
    EXPECT_FALSE(vesko::indexstore::IsExpression("my_com_vesko_job_priority > 3"));
    EXPECT_EQ(vesko::indexstore::ParseQuery("a<b").kind, QueryNode::Kind::kWords);
}

// The name has to be one that FindFactName knows, because the result is dereferenced without a
// check. Whether the fact is a list is taken from that table, so the records here agree with the
// parser on it.
vesko::tools::Fact TextFact(const char* name, std::vector<std::string> values) {
    auto known = vesko::tools::FindFactName(name);
    return {name, vesko::tools::FactKind::kText, known->list, std::move(values), {}};
}

// Unlike TextFact it takes the kind from the table, because facts held as numbers are of more than
// one kind, and the SQLite tables below store a real differently from the rest.
vesko::tools::Fact NumberFact(const char* name, std::vector<double> values) {
    auto known = vesko::tools::FindFactName(name);
    return {name, known->kind, known->list, {}, std::move(values)};
}

// Three jobs: an MPICH one running on two G5 rack nodes since March, a
// LAM one that ran on a G4 before it, and one with no facts at all.
std::vector<vesko::indexstore::DocumentRecord> Jobs() {
    // The values are chosen around the edges that kFactCases tests: the first job was submitted at
    // 01:00 and the second a day before midnight, on either side of 2005-03-01T00:00Z, and the
    // priorities 3 and -1 are themselves used as bounds.
    std::vector<vesko::indexstore::DocumentRecord> jobs(3);
    jobs[0].path = "/jobs/a.job";
    jobs[0].facts = {
        TextFact("com_vesko_job_state", {"running"}),
        TextFact("com_vesko_job_library", {"MPICH"}),
        NumberFact("com_vesko_job_priority", {3}),
        NumberFact("com_vesko_job_submitted", {k20050301 + 3600}),
        TextFact("com_vesko_job_node_names", {"g5-rack-1", "g5-rack-2"}),
        TextFact("com_vesko_job_node_processors", {"PowerPC G5 (970)", "PowerPC G5 (970)"}),
        NumberFact("com_vesko_job_node_clocks_mhz", {2000, 1800}),
    };
    jobs[1].path = "/jobs/b.job";
    jobs[1].facts = {
        TextFact("com_vesko_job_state", {"terminated"}),
        TextFact("com_vesko_job_library", {"LAM"}),
        NumberFact("com_vesko_job_priority", {-1}),
        NumberFact("com_vesko_job_submitted", {k20050301 - 86400}),
        TextFact("com_vesko_job_node_names", {"g4-desk"}),
        TextFact("com_vesko_job_node_processors", {"PowerPC G4 (7447)"}),
        NumberFact("com_vesko_job_node_clocks_mhz", {1250}),
    };
    // Has only a path, so it shows how != and ! differ: != "running" leaves this job out because
    // it has no state, while !(... == "running") finds it.
    jobs[2].path = "/jobs/c.job";
    return jobs;
}

// A query with the jobs it finds among Jobs().
struct FactCase {
    const char* query;
    // A set, because the order in which a back end returns its rows is no part of what is tested.
    // An empty one means that the query finds no job.
    std::set<std::string> found;
};

// One table for three judges: the records in process, SQLite and PostgreSQL, so a row added here
// is checked on all of them. For the clocks 2000 and 1800, "> 1900 && < 1900" holds, each bound on
// its own value, while the single priority 3 cannot meet ">= 0 && < 3".
const FactCase kFactCases[] = {
    {"com_vesko_job_state == \"running\"", {"/jobs/a.job"}},
    {"com_vesko_job_state == \"RUN*\"c", {"/jobs/a.job"}},
    {"com_vesko_job_state != \"running\"", {"/jobs/b.job"}},
    {"!(com_vesko_job_state == \"running\")", {"/jobs/b.job", "/jobs/c.job"}},
    {"com_vesko_job_priority > 0", {"/jobs/a.job"}},
    {"com_vesko_job_priority >= -1", {"/jobs/a.job", "/jobs/b.job"}},
    {"com_vesko_job_priority < 3", {"/jobs/b.job"}},
    {"com_vesko_job_priority <= 3", {"/jobs/a.job", "/jobs/b.job"}},
    {"com_vesko_job_priority != 3", {"/jobs/b.job"}},
    {"com_vesko_job_submitted >= 2005-03-01T00:00Z", {"/jobs/a.job"}},
    {"com_vesko_job_submitted < 2005-03-01T00:00Z", {"/jobs/b.job"}},
    {"com_vesko_job_submitted == 2005-03-01T01:00Z", {"/jobs/a.job"}},
    {"com_vesko_job_node_clocks_mhz == 1250", {"/jobs/b.job"}},
    {"com_vesko_job_node_clocks_mhz < 1900", {"/jobs/a.job", "/jobs/b.job"}},  // any node
    {"com_vesko_job_node_clocks_mhz != 1800", {"/jobs/b.job"}},                // none of them
    {"com_vesko_job_node_clocks_mhz != 1", {"/jobs/a.job", "/jobs/b.job"}},
    {"com_vesko_job_node_processors == \"*G5*\"", {"/jobs/a.job"}},
    {"com_vesko_job_node_names == \"g5-rack-*\" && com_vesko_job_state == \"running\" && "
     "com_vesko_job_library == \"MPICH\" && com_vesko_job_submitted >= 2005-03-01T00:00Z",
     {"/jobs/a.job"}},
    {"com_vesko_job_priority > 0 || com_vesko_job_node_names == \"g4*\"", {"/jobs/a.job", "/jobs/b.job"}},
    // Two bounds of a fact of one value are one range; of a list, each
    // bound may hold on another value.
    {"com_vesko_job_priority >= 0 && com_vesko_job_priority < 3", {}},
    {"com_vesko_job_priority >= -1 && com_vesko_job_priority <= 3 && com_vesko_job_state == \"running\"",
     {"/jobs/a.job"}},
    {"com_vesko_job_node_clocks_mhz > 1900 && com_vesko_job_node_clocks_mhz < 1900", {"/jobs/a.job"}},
    {"com_vesko_job_node_clocks_mhz > 1900 && com_vesko_job_node_clocks_mhz < 1300", {}},
    {"com_vesko_job_state == \"*n*\" && com_vesko_job_priority < 5 && kMDItemPath == \"/jobs/*\" && "
     "com_vesko_job_state != \"running\"",
     {"/jobs/b.job"}},
    {"com_vesko_job_ended > 1904-01-01", {}},
    {"!(com_vesko_job_ended > 1904-01-01) && kMDItemPath == \"*c.job\"", {"/jobs/c.job"}},
};

// Every fact comparison judged in process on records, as the back ends'
// statements must judge it.
TEST(QueryFacts, ComparisonsHoldOnARecordsFacts) {
    auto jobs = Jobs();
    // None of the queries in the table searches for words, so this answer should not be asked for.
    auto noWords = [](const QueryNode&) { return false; };
    for (const auto& c : kFactCases) {
        SCOPED_TRACE(c.query);
        QueryNode q = vesko::indexstore::ParseQuery(c.query);
        EXPECT_TRUE(vesko::indexstore::NeedsAttributes(q));
        std::set<std::string> found;
        for (const auto& j : jobs)
            if (vesko::indexstore::Holds(q, j, noWords)) found.insert(j.path);
        EXPECT_EQ(found, c.found);
    }
}

// The SQLite statements of the same queries over the facts table of the
// index, on the same records: the same documents, a date or number found
// through the index on (name, num), an exact state through (name, text).
class SqliteFacts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // A function added to SQLite belongs to one connection, so each test's new database needs
        // it again, before any statement that calls it is prepared.
        vesko::indexstore::sqlite::RegisterMatchFunction(db_);
        // The column num has no declared type, so an integer is kept as an integer and a real as a
        // real. In a table WITHOUT ROWID each index also carries the columns of the primary key,
        // which is how the document can be read from facts_by_number or facts_by_text alone. Both
        // indexes leave out the rows whose value is NULL.
        Exec(
            "CREATE TABLE documents (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, fs_name TEXT, "
            "display_name TEXT, text_content TEXT, content_type TEXT);"
            "CREATE TABLE facts (doc INTEGER NOT NULL, name INTEGER NOT NULL, ord INTEGER NOT NULL, "
            "kind INTEGER NOT NULL, text TEXT, num, PRIMARY KEY (doc, name, ord)) WITHOUT ROWID;"
            "CREATE INDEX facts_by_number ON facts(name, num) WHERE num IS NOT NULL;"
            "CREATE INDEX facts_by_text ON facts(name, text) WHERE text IS NOT NULL;");
        auto jobs = Jobs();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            // Document ids start at 1, so the three jobs are 1, 2 and 3. The values are pasted
            // between single quotes as they are, which works as long as no path or text in Jobs()
            // contains a single quote.
            Exec("INSERT INTO documents (id, path) VALUES (" + std::to_string(i + 1) + ", '" + jobs[i].path + "')");
            for (const auto& f : jobs[i].facts)
                for (std::size_t ord = 0; ord < f.size(); ++ord) {
                    // Integers as SQLite integers, as the store keeps them.
                    std::string value = f.kind == vesko::tools::FactKind::kText ? "'" + f.texts[ord] + "', NULL"
                                        : f.kind == vesko::tools::FactKind::kReal
                                            ? "NULL, " + std::to_string(f.numbers[ord])
                                            : "NULL, " + std::to_string(int64_t(f.numbers[ord]));
                    // The name by its place in the table of names.
                    Exec("INSERT INTO facts VALUES (" + std::to_string(i + 1) + ", " +
                         std::to_string(vesko::indexstore::FactPlace(f.name).value()) + ", " + std::to_string(ord) +
                         ", " + std::to_string(int(f.kind)) + ", " + value + ")");
                }
        }
    }
    // Closing fails while a statement is still open on the connection, so Rows finalizes its own
    // before it returns. A null handle is accepted and does nothing.
    void TearDown() override { sqlite3_close(db_); }

    void Exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // SQLite allocates the message, so it has to be freed by SQLite too. After a success the
        // pointer is still null, which sqlite3_free ignores.
        sqlite3_free(error);
    }

    // The first column of each row of `sql` with the translation's values.
    std::vector<std::string> Rows(const std::string& sql, const vesko::indexstore::sqlite::Translation& t) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        // SQLite counts parameters from 1, hence i + 1. Each value is bound as text, numbers and
        // dates as well, so it is for the statement to turn them into numbers. SQLITE_TRANSIENT
        // makes SQLite take its own copy.
        for (std::size_t i = 0; i < t.parameters.size(); ++i)
            sqlite3_bind_text(s, int(i + 1), t.parameters[i].c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::string> out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // The column read is the last one. For SELECT d.path that is the only column, and for
            // EXPLAIN QUERY PLAN it is the one with the readable step of the plan. The text is
            // copied at once, because the next step makes the pointer invalid.
            const unsigned char* text = sqlite3_column_text(s, sqlite3_column_count(s) - 1);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(s);
        return out;
    }

    static vesko::indexstore::sqlite::Translation Translated(const QueryNode& q, bool hasFacts = true) {
        vesko::indexstore::sqlite::Translation t;
        // Has to be set before Node runs, because Node writes the SQL and needs to know by then
        // whether it may name the facts table.
        t.hasFacts = hasFacts;
        t.Node(q);
        return t;
    }

    sqlite3* db_ = nullptr;
};

TEST_F(SqliteFacts, StatementsFindWhatTheRecordsHold) {
    for (const auto& c : kFactCases) {
        SCOPED_TRACE(c.query);
        // The condition and its parameters come from the same translation and have to be used
        // together, since the values are bound by their order in the SQL.
        auto t = Translated(vesko::indexstore::ParseQuery(c.query));
        auto rows = Rows("SELECT d.path FROM documents d WHERE " + t.where + " ORDER BY d.path", t);
        EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), c.found);
    }
}

TEST_F(SqliteFacts, DatesNumbersAndExactTextsUseTheFactsIndexes) {
    const struct {
        const char* query;
        const char* index;
    } cases[] = {
        {"com_vesko_job_submitted >= $time.today(-7)", "facts_by_number (name=? AND num>?)"},
        {"com_vesko_job_priority < 3", "facts_by_number (name=? AND num<?)"},
        {"com_vesko_job_node_clocks_mhz == 1250", "facts_by_number (name=? AND num=?)"},
        {"com_vesko_job_state == \"running\"", "facts_by_text (name=? AND text=?)"},
        {"com_vesko_job_state == \"run*\"", "facts_by_text (name=?"},
        // Several: the narrowest through its index, the others by key.
        {"com_vesko_job_state == \"running\" && com_vesko_job_submitted >= 2005-03-01 && "
         "com_vesko_job_submitted < 2005-04-01",
         "facts_by_number (name=? AND num>? AND num<?)"},
        {"com_vesko_job_state == \"running\" && com_vesko_job_priority == 3", "facts_by_number (name=? AND num=?)"},
    };
    // The plan is only asked for, and the query itself is not run. The expected text is a part of
    // the plan's line: "num>? AND num<?" in one line proves that two bounds became one range. For
    // "run*" the text stops after the name, so how the prefix is bounded is left open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto t = Translated(vesko::indexstore::ParseQuery(c.query));
        auto plan = Rows("EXPLAIN QUERY PLAN SELECT d.path FROM documents d WHERE " + t.where + " ORDER BY d.path", t);
        std::string all;
        for (const auto& line : plan) all += line + "\n";
        EXPECT_NE(all.find(c.index), std::string::npos) << all;
        for (const auto& v : t.parameters) {
            // A value longer than one character must not occur in the SQL, which shows that it was
            // bound and not pasted in. Single characters are left out, because a digit such as 3
            // may stand in the SQL for another reason.
            if (v.size() > 1) {
                EXPECT_EQ(t.where.find(v), std::string::npos) << "a value in the SQL";
            }
        }
    }
}

// A query of fact comparisons alone reads each from its index alone (the
// document is in the index's key), the narrowest first, and looks a
// comparison up for one document by the facts' key.
TEST_F(SqliteFacts, FactComparisonsAloneAreReadFromTheirIndexesAlone) {
    auto scans = vesko::indexstore::sqlite::FactScans(
        vesko::indexstore::ParseQuery("com_vesko_job_state == \"running\" && com_vesko_job_submitted >= 2005-03-01 && "
                                      "com_vesko_job_submitted < 2005-04-01 && com_vesko_job_node_names == \"g5*\""));
    ASSERT_TRUE(scans);
    // Four comparisons give three scans, because the two bounds on the submitted date are read as
    // one range.
    ASSERT_EQ(scans->size(), 3u);
    // In the order the scans have to come: the range of dates, then the exact state, then the
    // prefix of a node name. SQLite writes COVERING INDEX only when it reads nothing from the
    // table itself.
    const char* expected[] = {"COVERING INDEX facts_by_number (name=? AND num>? AND num<?)",
                              "COVERING INDEX facts_by_text (name=? AND text=?)",
                              "COVERING INDEX facts_by_text (name=?"};
    for (std::size_t i = 0; i < scans->size(); ++i) {
        const auto& scan = (*scans)[i];
        SCOPED_TRACE(scan.scan);
        // Serves only to carry the parameters, since Rows takes them from a translation.
        vesko::indexstore::sqlite::Translation t;
        t.parameters = scan.parameters;
        auto plan = Rows("EXPLAIN QUERY PLAN " + scan.scan, t);
        std::string all;
        for (const auto& line : plan) all += line + "\n";
        EXPECT_NE(all.find(expected[i]), std::string::npos) << all;
        // The probe asks about one document and takes its id as the first parameter, ahead of
        // those of the scan, so the id goes in at the front. Put at the end it would be bound to
        // the wrong place.
        t.parameters.insert(t.parameters.begin(), "1");
        plan = Rows("EXPLAIN QUERY PLAN " + scan.probe, t);
        all.clear();
        for (const auto& line : plan) all += line + "\n";
        EXPECT_NE(all.find("PRIMARY KEY (doc=? AND name=?)"), std::string::npos) << all;
        for (const auto& v : scan.parameters)
            if (v.size() > 1) {
                EXPECT_EQ(scan.scan.find(v), std::string::npos) << "a value in the SQL";
            }
    }
    // Anything else is not such a query.
    for (const char* other :
         {"com_vesko_job_state != \"running\"", "kMDItemFSName == \"a*\" && com_vesko_job_priority > 1",
          "com_vesko_job_priority > 1 || com_vesko_job_priority < 0", "harbour"}) {
        SCOPED_TRACE(other);
        // The four texts each break one condition: a !=, an attribute of the document next to a
        // fact, an ||, and plain words. For them FactScans gives nothing, and the caller has to
        // use another way to run the query.
        EXPECT_FALSE(vesko::indexstore::sqlite::FactScans(vesko::indexstore::ParseQuery(other)));
    }
}

// An index from before the facts table: every fact is absent, and a
// statement never names the table.
TEST_F(SqliteFacts, AnIndexWithoutFactsHasNoneOfThem) {
    // Each test has a database of its own in memory, so dropping the table here does not reach the
    // others.
    Exec("DROP TABLE facts");
    const struct {
        const char* query;
        std::set<std::string> found;
    } cases[] = {
        {"com_vesko_job_priority > 0", {}},
        {"com_vesko_job_state != \"x\"", {}},
        {"!(com_vesko_job_state == \"x\")", {"/jobs/a.job", "/jobs/b.job", "/jobs/c.job"}},
    };
    // An absent fact makes == and != both false, so the first two queries find nothing, and the !
    // around a false comparison finds all three documents. The search for "facts" in the SQL
    // matters because a statement that named the dropped table could not even be prepared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto t = Translated(vesko::indexstore::ParseQuery(c.query), false);
        EXPECT_EQ(t.where.find("facts"), std::string::npos);
        auto rows = Rows("SELECT d.path FROM documents d WHERE " + t.where, t);
        EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), c.found);
    }
}

// The PostgreSQL statements of the same queries on a throwaway server,
// over tables of the index's shape, each row judged as the store judges
// it: the server's flags for what it decided, the fact's values for the
// rest. A date comparison is found through the index on (name, num).
class PostgresFacts : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = vesko::test::PostgresServer::Shared(why);
        // Without a server the tests are skipped with the reason and do not fail. TearDown runs
        // after a skip as well, with conn_ still null, which is why it checks the pointer.
        if (!server_) GTEST_SKIP() << why;
        // The server is shared between tests but the database is new for each, so one test can
        // drop a table or fill it without touching another. PQconnectdb returns an object even
        // when the connection failed, so success shows only in its status.
        conn_ = PQconnectdb(server_->NewDatabase().c_str());
        ASSERT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
        // Both indexes name doc as their last column, because PostgreSQL can answer from an index
        // alone only if the index holds each column that is read. Unlike SQLite's, these indexes
        // do not get the key's columns by themselves.
        Exec(
            "CREATE TABLE documents (id bigint PRIMARY KEY, path text NOT NULL UNIQUE);"
            "CREATE TABLE facts (doc bigint NOT NULL REFERENCES documents(id) ON DELETE CASCADE, name smallint NOT "
            "NULL, ord int NOT NULL, kind smallint NOT NULL, text text, num double precision, PRIMARY KEY (doc, "
            "name, ord));"
            "CREATE INDEX facts_by_number ON facts (name, num, doc);"
            "CREATE INDEX facts_by_text ON facts (name, text, doc);");
        auto jobs = Jobs();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Exec("INSERT INTO documents VALUES (" + std::to_string(i + 1) + ", '" + jobs[i].path + "')");
            for (const auto& f : jobs[i].facts)
                for (std::size_t ord = 0; ord < f.size(); ++ord)
                    // The name by its place in the table of names.
                    Exec("INSERT INTO facts VALUES (" + std::to_string(i + 1) + ", " +
                         std::to_string(vesko::indexstore::FactPlace(f.name).value()) + ", " + std::to_string(ord) +
                         ", " + std::to_string(int(f.kind)) + ", " +
                         (f.kind == vesko::tools::FactKind::kText
                              ? "'" + f.texts[ord] + "', NULL"
                              : "NULL, " + vesko::indexstore::sqlite::NumberText(f.numbers[ord])) +
                         ")");
        }
    }
    void TearDown() override {
        if (conn_) PQfinish(conn_);
    }

    void Exec(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        // Fits commands that return no rows, such as CREATE, INSERT, SET and DROP. A SELECT would
        // report PGRES_TUPLES_OK and fail here, so it goes through Run.
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
    }

    // The caller owns the result and has to clear it. Parameters and results travel as text, and
    // the server works out the parameter types itself, since no types are given.
    PGresult* Run(const std::string& sql, const vesko::indexstore::postgres::Translation& t) {
        auto pointers = t.params.Pointers();
        PGresult* r =
            PQexecParams(conn_, sql.c_str(), int(pointers.size()), nullptr, pointers.data(), nullptr, nullptr, 0);
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << sql << ": " << PQresultErrorMessage(r);
        return r;
    }

    // The server decides only a part of the query. Each row holds the path, then t.flags booleans,
    // then the fact values, and Holds puts these together into the final answer. The record gets
    // no other attributes, so queries used here have to keep to the path and the facts.
    std::set<std::string> Found(const QueryNode& q, bool hasFacts = true) {
        vesko::indexstore::postgres::Translation t(q, false, hasFacts);
        PGresult* r = Run(t.select, t);
        std::set<std::string> found;
        for (int row = 0; row < PQntuples(r); ++row) {
            vesko::indexstore::DocumentRecord record;
            record.path = PQgetvalue(r, row, 0);
            std::vector<bool> flags;
            int column = 1;
            // PostgreSQL writes a boolean as t or f in text form. A NULL comes back as an empty
            // string, whose first character is the terminating zero, so it counts as false. The
            // column moves on with each flag, so the fact values start right after them.
            for (std::size_t i = 0; i < t.flags; ++i) flags.push_back(PQgetvalue(r, row, column++)[0] == 't');
            // A NULL is kept apart from an empty text, because an absent fact and an empty one are
            // judged differently.
            std::vector<std::optional<std::string>> values;
            for (std::size_t i = 0; i < t.factValues.size(); ++i, ++column)
                values.push_back(PQgetisnull(r, row, column) ? std::nullopt
                                                             : std::optional<std::string>(PQgetvalue(r, row, column)));
            t.ReadFacts(values, record.facts);
            auto words = [](const QueryNode&) { return true; };
            // Lets Holds ask first what the server has already settled for a node, using this
            // row's flags. What it has not settled is judged on the facts that ReadFacts put into
            // the record.
            auto decided = [&](const QueryNode& n) { return t.Decided(n, flags); };
            if (vesko::indexstore::Holds(q, record, words, decided)) found.insert(record.path);
        }
        PQclear(r);
        return found;
    }

    vesko::test::PostgresServer* server_ = nullptr;
    PGconn* conn_ = nullptr;
};

TEST_F(PostgresFacts, StatementsFindWhatTheRecordsHold) {
    for (const auto& c : kFactCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Found(vesko::indexstore::ParseQuery(c.query)), c.found);
    }
    // Without the facts table every fact is absent.
    Exec("DROP TABLE facts");
    // The last argument says that there is no facts table, so the statement must not name it: Run
    // would report an error from the server. As in SQLite, the comparison finds nothing and its
    // negation finds all three jobs.
    EXPECT_EQ(Found(vesko::indexstore::ParseQuery("com_vesko_job_priority > 0"), false), std::set<std::string>{});
    EXPECT_EQ(Found(vesko::indexstore::ParseQuery("!(com_vesko_job_state == \"run*\")"), false),
              (std::set<std::string>{"/jobs/a.job", "/jobs/b.job", "/jobs/c.job"}));
}

TEST_F(PostgresFacts, DatesAndNumbersOfATopLevelAndUseTheIndex) {
    // With three rows, reading the whole table is cheaper than any index, so the planner would
    // choose that. The setting makes it avoid such scans where it can, and the plan then shows
    // whether the statement is able to use the index. It lasts as long as this connection.
    Exec("SET enable_seqscan = off");
    for (const char* query : {"com_vesko_job_submitted >= $time.today(-7) && com_vesko_job_state == \"run*\"c",
                              "com_vesko_job_node_clocks_mhz < 1300"}) {
        SCOPED_TRACE(query);
        vesko::indexstore::postgres::Translation t(vesko::indexstore::ParseQuery(query), false);
        PGresult* r = Run("EXPLAIN " + t.select, t);
        std::string plan;
        for (int row = 0; row < PQntuples(r); ++row) plan += std::string(PQgetvalue(r, row, 0)) + "\n";
        PQclear(r);
        // The first query also has a state compared without regard to case, which must not keep
        // the date beside it from using its index.
        EXPECT_NE(plan.find("facts_by_number"), std::string::npos) << plan;
    }
    // The comparisons of a top-level AND: each read from its index alone,
    // the two bounds of a date one range.
    vesko::indexstore::postgres::Translation t(
        vesko::indexstore::ParseQuery("com_vesko_job_submitted >= 2005-03-01 && com_vesko_job_state == \"running\" && "
                                      "com_vesko_job_submitted < 2005-04-01"),
        false);
    // Has to come after the rows are inserted and in an Exec of its own, because PostgreSQL
    // refuses VACUUM inside a transaction, and several commands sent in one string run as one.
    Exec("VACUUM facts");  // the visibility map an index-only scan reads
    PGresult* r = Run("EXPLAIN " + t.select, t);
    std::string plan;
    for (int row = 0; row < PQntuples(r); ++row) plan += std::string(PQgetvalue(r, row, 0)) + "\n";
    PQclear(r);
    EXPECT_NE(plan.find("Index Only Scan using facts_by_number"), std::string::npos) << plan;
    EXPECT_NE(plan.find("Index Only Scan using facts_by_text"), std::string::npos) << plan;
    EXPECT_NE(plan.find("(num >= "), std::string::npos) << plan;
    EXPECT_NE(plan.find("(num < "), std::string::npos) << plan;
    // The inner find gives the first mention of the index, and the outer one looks for another
    // after it. A second mention would mean one scan for each bound of the date, in place of a
    // single range with both.
    EXPECT_EQ(plan.find("facts_by_number", plan.find("facts_by_number") + 1), std::string::npos)
        << "the two bounds read apart: " << plan;
}

}  // namespace
