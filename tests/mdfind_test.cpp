// vesko-mdfind over a fixed corpus: every query form with its expected
// documents, the output forms, exit statuses and malformed queries, on
// each back end of the index (an SQLite file, a PostgreSQL server).
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "tests/index_fixtures.h"
#include "tests/support/JsonBytes.h"
#include "tests/support/Terminal.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::IndexFixture;
using vesko::test::NamedJob;

class FindTest : public IndexFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        IndexFixture::SetUp();
        UseBackEnd(GetParam());
        if (IsSkipped()) return;
        Document("harbour.job", NamedJob("Harbour Survey", {"a.out"}));
        // Job names are Mac Roman: \x83 is "É".
        Document("Études.job", NamedJob("\x83tudes de cas", {"data.txt"}));
        Document("sub/render.job", NamedJob("Render Farm", {"render.mov"}));
        Document("sub/deep/unnamed.job", NamedJob("", {"Solo.bin"}));
        std::ofstream(docs_ / "notes.txt") << "harbour\n";
        ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    }
    std::string Paths(const std::vector<std::string>& relative) {
        std::string out;
        for (const auto& r : relative) out += (docs_ / r).string() + "\n";
        return out;
    }
};

TEST_P(FindTest, EveryQueryFormFindsItsDocuments) {
    const std::string all = "kMDItemFSName == \"*\"";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> found;  // in path order
    } cases[] = {
        // Plain words: case and diacritics ignored, every word in any attribute.
        {{"harbour"}, {"harbour.job"}},
        {{"HARBOUR", "survey"}, {"harbour.job"}},
        {{"harbour render"}, {}},
        {{"etudes"}, {"Études.job"}},
        {{"ÉTUDES"}, {"Études.job"}},
        {{"études"}, {"Études.job"}},
        {{"harb*"}, {"harbour.job"}},
        {{"re*"}, {"sub/render.job"}},
        {{"solo.bin"}, {"sub/deep/unnamed.job"}},
        {{"unnamed"}, {"sub/deep/unnamed.job"}},  // the file name is an attribute too
        {{"*"}, {"harbour.job", "sub/deep/unnamed.job", "sub/render.job", "Études.job"}},
        // Expressions.
        {{"kMDItemDisplayName == \"harbour*\"cd"}, {"harbour.job"}},
        {{"kMDItemDisplayName == \"harbour*\""}, {}},
        {{"kMDItemDisplayName == \"Harbour Survey\""}, {"harbour.job"}},
        {{"kMDItemDisplayName == \"Etudes*\"c"}, {}},
        {{"kMDItemDisplayName == \"etudes*\"cd"}, {"Études.job"}},
        {{"kMDItemDisplayName == 'Études*'"}, {"Études.job"}},
        {{"kMDItemDisplayName != \"Render Farm\""}, {"harbour.job", "sub/deep/unnamed.job", "Études.job"}},
        {{"kMDItemTextContent == \"farm\"w"}, {"sub/render.job"}},
        {{"kMDItemTextContent == \"far\"w"}, {}},
        {{"kMDItemTextContent == \"far*\"w"}, {"sub/render.job"}},
        {{"kMDItemTextContent == \"render farm\"w"}, {"sub/render.job"}},
        {{"kMDItemTextContent == \"*survey*\""}, {"harbour.job"}},
        {{"(kMDItemDisplayName == \"Harbour*\" || kMDItemDisplayName == \"Render*\") && "
          "!(kMDItemFSName == \"render.job\")"},
         {"harbour.job"}},
        {{"kMDItemDisplayName == \"Harbour*\" || kMDItemDisplayName == \"Render*\" && kMDItemFSName == \"x\""},
         {"harbour.job"}},
        {{"* == \"*SURVEY*\"c"}, {"harbour.job"}},
        {{"kMDItemFSName == \"*.job\" && kMDItemPath == \"*/sub/*\""}, {"sub/deep/unnamed.job", "sub/render.job"}},
        {{"kMDItemContentType == \"com.vesko.job\" && kMDItemFSName == \"h*\""}, {"harbour.job"}},
        {{"kMDItemFSName == \"\\*\""}, {}},
        // Restrictions.
        {{"--onlyin", "DOCS/sub", "job"}, {"sub/deep/unnamed.job", "sub/render.job"}},
        {{"-onlyin", "DOCS/sub/deep", "job"}, {"sub/deep/unnamed.job"}},
        {{"-onlyin", "DOCS/su", "job"}, {}},
        {{"-name", "RENDER"}, {"sub/render.job"}},
        {{"-name", "etudes", "cas"}, {"Études.job"}},
        // -name with * or ?: the whole file name matches, case and diacritics ignored.
        {{"-name", "*.job"}, {"harbour.job", "sub/deep/unnamed.job", "sub/render.job", "Études.job"}},
        {{"-name", "R*.JOB"}, {"sub/render.job"}},
        {{"-name", "*.jo"}, {}},
        {{"-name", "h?rbour.job"}, {"harbour.job"}},
        {{"-name", "?arbour"}, {}},
        {{"-name", "?tudes*", "cas"}, {"Études.job"}},
        {{"-name", "*n?m*.job"}, {"sub/deep/unnamed.job"}},
        {{"-name", "??????.job"}, {"sub/render.job", "Études.job"}},
        {{"-name", "our.j"}, {"harbour.job"}},
        {{"-onlyin", "DOCS"}, {"harbour.job", "sub/deep/unnamed.job", "sub/render.job", "Études.job"}},
        // Query texts are values, never SQL or the word index's syntax.
        {{"kMDItemFSName == \"x' OR 1=1 --\""}, {}},
        {{"x'); DROP TABLE documents; --x"}, {}},
        {{"\"harbour\" OR render NEAR(x)"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (auto a : c.args) {
            if (a.starts_with("DOCS")) a = docs_.string() + a.substr(4);
            args.push_back(a);
        }
        SCOPED_TRACE(args.back());
        auto r = Find(args);
        EXPECT_EQ(r.out, Paths(c.found)) << r.err;
        EXPECT_EQ(r.status, c.found.empty() ? 1 : 0);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(Contents().size(), 4u);
    // A count agrees with the paths when the names are matched after the index.
    for (const auto& [pattern, count] : {std::pair{"??????.job", "2\n"}, {"*.job", "4\n"}, {"h?r*", "1\n"}}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(Find({"-count", "-name", pattern}).out, count);
    }
}

// The word index's own syntax and tokens: punctuation splits words into
// phrases (a word is split as the index splits text), digits are words, a
// word of punctuation alone is refused.
TEST_P(FindTest, WordsSplitAsOnEveryBackEnd) {
    Document("versions.job", NamedJob("build_2024-v1.5 na\x95ve", {"x"}));  // Mac Roman: "ï"
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    const struct {
        std::string query;
        bool found;
    } cases[] = {
        {"2024", true},       {"v1", true},       {"build", true},
        {"NAIVE", true},      {"naï*", true},     {"v1.5", true},
        {"5 v1", true},       {"1.5v", false},    {"202", false},
        {"20*", true},        {"...", false},     {"build_2024", true},
        {"v1.*", true},       {"&|!", false},     {"'zz':*", false},
        {"2024-v1.5%", true}, {"v1,5", true},     {"'build'", true},
        {"5.v1", false},      {"v1.5na*", false}, {"build_2024-v1.5", true},
        {"[build]", true},    {"v1.5%*", true},   {"na\xC3\xAFve.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = Find({"-onlyin", (docs_ / "versions.job").string(), c.query});
        EXPECT_EQ(r.out, c.found ? (docs_ / "versions.job").string() + "\n" : "") << r.err;
        EXPECT_EQ(r.status, c.found ? 0 : c.query == "..." || c.query == "&|!" ? 2 : 1) << r.err;
    }
}

// A document's record is one JSON shape wherever it is written: a line of
// vesko-mdfind --json is the line vesko-index export writes for it.
TEST_P(FindTest, FindAndExportWriteOneRecordShape) {
    const auto before = std::time(nullptr);
    auto found = Find({"--json", "kMDItemFSName == \"*\""});
    auto exported = Index({"export", "--ndjson"});
    ASSERT_EQ(found.status, 0) << found.err;
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(found.out, exported.out);
    EXPECT_EQ(Index({"export"}).out, exported.out) << "--ndjson is the form export writes without it too";
    auto lines = exported.lines();
    ASSERT_EQ(lines.size(), 4u);
    const auto j = nlohmann::ordered_json::parse(lines[0]);
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "importer", "contentType", "indexedAt", "attributes", "facts",
                                              "host"}));
    // The file's own facts are its stamp's, whatever the importer read.
    EXPECT_EQ(j["facts"]["kMDItemFSSize"], int64_t(fs::file_size(docs_ / "harbour.job")));
    EXPECT_TRUE(j["facts"]["kMDItemFSContentChangeDate"].get<std::string>().ends_with("Z"));
    EXPECT_TRUE(j["host"].is_string());
    EXPECT_EQ(j["path"], (docs_ / "harbour.job").string());
    EXPECT_EQ(j["importer"], "com.vesko.importer");
    EXPECT_EQ(j["contentType"], "com.vesko.job");
    // Indexed by the update of SetUp, a moment ago.
    EXPECT_LE(j["indexedAt"].get<int64_t>(), before);
    EXPECT_GT(j["indexedAt"].get<int64_t>(), before - 600);
    keys.clear();
    for (const auto& item : j["attributes"].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kMDItemFSName", "kMDItemDisplayName", "kMDItemTextContent"}));
    EXPECT_EQ(j["attributes"]["kMDItemDisplayName"], "Harbour Survey");
    EXPECT_EQ(nlohmann::json::parse(lines[3])["attributes"]["kMDItemDisplayName"], "Études de cas");
}

TEST_P(FindTest, OutputForms) {
    auto count = Find({"-count", "job"});
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.out, "4\n");
    auto none = Find({"-count", "nothing"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "0\n");
    EXPECT_EQ(Find({"-count", "--json", "harbour"}).json()["count"], 1);

    auto nul = Find({"-0", "-onlyin", (docs_ / "sub").string()});
    EXPECT_EQ(nul.out, (docs_ / "sub/deep/unnamed.job").string() + '\0' + (docs_ / "sub/render.job").string() + '\0');

    auto json = Find({"--json", "harbour"});
    EXPECT_EQ(json.status, 0);
    auto j = json.json();
    EXPECT_EQ(j["path"], (docs_ / "harbour.job").string());
    EXPECT_EQ(j["importer"], "com.vesko.importer");
    EXPECT_EQ(j["attributes"]["kMDItemFSName"], "harbour.job");
    EXPECT_EQ(j["attributes"]["kMDItemDisplayName"], "Harbour Survey");
    EXPECT_TRUE(j["attributes"]["kMDItemTextContent"].get<std::string>().starts_with("harbour survey job a.out"));
    EXPECT_EQ(j["contentType"], "com.vesko.job");
    EXPECT_TRUE(j["indexedAt"].is_number_integer());

    auto lost = Run("vesko-mdfind", {"harbour"}, true, "/dev/full");
    EXPECT_EQ(lost.status, 2);
    EXPECT_EQ(lost.err, "vesko-mdfind: standard output: cannot write\n");
}

// Hostile names: in JSON (vesko-mdfind --json and vesko-index export) each
// path decodes, with Python's json module and surrogateescape, back to its
// exact bytes, none alike; -name with such bytes finds their document;
// through a pipe the paths are their bytes, on a terminal they are shown
// escaped. A PostgreSQL server's index holds UTF-8 paths alone (its update
// fails on the others), so there the names that are UTF-8 are tried.
TEST_P(FindTest, HostileNamesStayApartInEveryOutput) {
    const fs::path odd = docs_ / "odd";
    const auto held = [&](const std::string& name) {
        return !server_ || std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    };
    std::vector<std::string> expected;
    for (const auto& name : vesko::test::kHostileNames)
        if (held(name)) expected.push_back(vesko::test::SaveJobDocumentAs(odd, name, NamedJob("Hostile")).string());
    std::sort(expected.begin(), expected.end());
    auto update = Index({"update", odd.string()});
    ASSERT_EQ(update.status, 0) << update.out << update.err;

    auto found = Find({"--json", "-onlyin", odd.string()});
    auto exported = Index({"export", "--ndjson"});
    ASSERT_EQ(found.status, 0) << found.err;
    std::string why;
    auto paths = vesko::test::PythonFieldBytes(found.out, "path", dir_.path(), why);
    auto all = vesko::test::PythonFieldBytes(exported.out, "path", dir_.path(), why);
    if (!paths || !all) GTEST_SKIP() << why;
    std::sort(paths->begin(), paths->end());
    EXPECT_EQ(*paths, expected);
    std::vector<std::string> underOdd;
    for (const auto& p : *all)
        if (p.starts_with(odd.string() + "/")) underOdd.push_back(p);
    std::sort(underOdd.begin(), underOdd.end());
    EXPECT_EQ(underOdd, expected);

    // -name with the bytes of a name finds that document alone.
    const struct {
        std::string text, name;
    } names[] = {
        {"\xff", "x\xff.job"},   {"X\xFE", "x\xfe.job"},      {"\xc3.", "x\xc3.job"},     {"\\xff", "x\\xff.job"},
        {"\n", "new\nline.job"}, {"\x1b[", "esc\x1b[2J.job"}, {"x\xff.JOB", "x\xff.job"},
    };
    for (const auto& c : names) {
        if (!held(c.name)) continue;
        SCOPED_TRACE(c.name);
        auto r = Find({"-0", "-name", c.text});
        EXPECT_EQ(r.out, (odd / c.name).string() + '\0') << r.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Find({"-count", "-name", c.text}).out, "1\n");
    }
    EXPECT_EQ(Find({"-name", "odd"}).status, 1);  // a folder's name is not the file's

    // Through a pipe: the bytes.
    auto nul = Find({"-0", "-onlyin", odd.string()});
    std::string raw;
    for (const auto& p : expected) raw += p + '\0';
    EXPECT_EQ(nul.out, raw);
    auto lines = Find({"-onlyin", odd.string()});
    for (const auto& p : expected) EXPECT_NE(lines.out.find(p + "\n"), std::string::npos) << p;

    // On a terminal: escaped, one line each, nothing a terminal acts on.
    auto seen = vesko::test::RunOnTerminal(Tool("vesko-mdfind"), {"-onlyin", odd.string(), "--db", Location()},
                                           {{"HOME", home_.string()}}, true);
    if (!seen) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    std::set<std::string> shown;
    for (std::istringstream in(*seen); std::getline(in, why);) {
        if (!why.empty() && why.back() == '\r') why.pop_back();
        shown.insert(why);
    }
    const std::vector<std::string> asShown = {"x\\xFF.job",   "x\\xFE.job",     "x\\xC3.job",
                                              "x\\\\xff.job", "new\\nline.job", "esc\\x1B[2J.job"};
    std::set<std::string> escaped;
    for (std::size_t i = 0; i < asShown.size(); ++i)
        if (held(vesko::test::kHostileNames[i])) escaped.insert(odd.string() + "/" + asShown[i]);
    EXPECT_EQ(shown, escaped) << *seen;
    EXPECT_EQ(seen->find('\x1b'), std::string::npos);
}

std::string Repeated(const std::string& part, std::size_t n, const std::string& between = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? between : "") + part;
    return out;
}

// `levels` of && and || inside each other, around `inner`: as `inner`.
std::string Nested(int levels, const std::string& inner) {
    std::string out = inner;
    for (int i = 1; i < levels; ++i)
        out = std::string(i % 2 ? "(" : "(!") + "kMDItemFSName == \"x" + std::to_string(i) + "\"" +
              (i % 2 ? " || " : " && !!") + out + ")";
    return out;
}

// Long chains run, and give the same documents on every back end, however
// deep the SQL engine's own parser may go; what is beyond the query's
// bounds is refused in one line, as a query the index cannot take.
TEST_P(FindTest, LongChainsAndDeepNestingRunAlikeOnEveryBackEnd) {
    std::string orChain, andChain, orHalf, andHalf;
    for (int i = 0; i < 2000; ++i) {
        orChain += "* == \"n" + std::to_string(i) + "\" || ";
        andChain += "kMDItemFSName != \"n" + std::to_string(i) + "\" && ";
        if (i == 999) orHalf = orChain, andHalf = andChain;
    }
    const std::string harbour = "kMDItemFSName == \"harbour.job\"";
    const std::vector<std::string> others = {"sub/deep/unnamed.job", "sub/render.job", "Études.job"};
    const struct {
        std::string query;
        std::vector<std::string> found;
    } cases[] = {
        {orChain + "kMDItemDisplayName == \"Harbour*\"", {"harbour.job"}},
        {andChain + "kMDItemFSName == \"h*\"", {"harbour.job"}},
        {"(" + orHalf + "kMDItemFSName == \"r*\") && (" + andHalf + "kMDItemFSName == \"*.job\")", {"sub/render.job"}},
        {Repeated("harb* ", 2000), {"harbour.job"}},
        {Repeated("!", 45) + harbour, others},
        {Repeated("!", 20000) + harbour, {"harbour.job"}},
        {Repeated("!(", 45) + harbour + Repeated(")", 45), others},
        {Repeated("!(", 100) + harbour + Repeated(")", 100), {"harbour.job"}},
        {Repeated("(", 100) + harbour + Repeated(")", 100), {"harbour.job"}},
        {"!(" + orChain + "kMDItemFSName == \"*.job\")", {}},
        {"!(" + andChain + "kMDItemFSName == \"h*\")", others},
        {Nested(20, harbour), {"harbour.job"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.substr(0, 60) + "... (" + std::to_string(c.query.size()) + " bytes)");
        auto r = Find({c.query});
        EXPECT_EQ(r.out, Paths(c.found)) << r.err;
        EXPECT_EQ(r.status, c.found.empty() ? 1 : 0);
        EXPECT_EQ(r.err, "");
    }

    const struct {
        std::string query;
        std::string error;
    } refused[] = {
        {Repeated("(", 10000) + harbour + Repeated(")", 10000),
         "malformed query: parentheses nested more than 100 deep at character 101"},
        {Repeated("!(", 10000) + harbour + Repeated(")", 10000),
         "malformed query: parentheses nested more than 100 deep at character 202"},
        {Repeated("harbour* ", 8000), "malformed query: the query is longer than 64 KiB (72000 bytes)"},
        {Repeated("* == \"x\"", 4097, "||"),
         "malformed query: more than 4096 words and comparisons at character 40961"},
    };
    // SQLite's parser takes && and || inside each other only so deep; the
    // server's takes them all.
    auto deep = Find({Nested(60, harbour)});
    if (GetParam() == "sqlite") {
        EXPECT_EQ(deep.status, 2);
        EXPECT_EQ(deep.err,
                  "vesko-mdfind: the query is too complex for this index: its && and || are nested in each other too "
                  "deeply for SQLite (more than 30 parentheses in the statement)\n");
    } else {
        EXPECT_EQ(deep.out, Paths({"harbour.job"})) << deep.err;
    }
    for (const auto& c : refused) {
        SCOPED_TRACE(c.query.substr(0, 60) + "... (" + std::to_string(c.query.size()) + " bytes)");
        auto r = Find({c.query});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vesko-mdfind: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_P(FindTest, AMalformedQuerySaysWhereItFails) {
    const struct {
        std::string query;
        std::string error;
    } cases[] = {
        {"kMDItemFSName == harbour", "expected a quoted value at character 18"},
        {"kMDItemFSName == \"harbour", "the quoted value is not closed at character 18"},
        {"kMDItemFSName = \"x\" && x", "expected == or != after kMDItemFSName at character 15"},
        {"kMDItemFSName == \"x\"q", "unknown modifier (known: c, d, w) at character 21"},
        {"kMDItemFSName == \"x\" &&", "the query ends where a comparison was expected at character 24"},
        {"(kMDItemFSName == \"x\"", "a '(' is not closed at character 22"},
        {"kMDItemFSName == \"x\")", "unexpected ')' at character 21"},
        {"kMDItemSize == \"1\"",
         "unknown attribute kMDItemSize (known: kMDItemFSName, kMDItemDisplayName, kMDItemTextContent, kMDItemPath, "
         "kMDItemContentType, *) at character 1"},
        {"har*bour", "a * may only end a word at character 4"},
        {"-", "the word '-' has no letter or digit at character 1"},
        {"harbour ,", "the word ',' has no letter or digit at character 9"},
        {". harbour", "the word '.' has no letter or digit at character 1"},
        {"'", "the word ''' has no letter or digit at character 1"},
        {"\"\"", "the word '\"\"' has no letter or digit at character 1"},
        {"'); DROP TABLE documents; --", "the word '');' has no letter or digit at character 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = Find({c.query});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vesko-mdfind: malformed query: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Find({}).status, 2);
    EXPECT_EQ(Find({"--bogus", "x"}).status, 2);
    EXPECT_EQ(Find({"--help"}).status, 0);
}

// -attr prints values beside the paths, --sort orders by one (those
// without it last), --reverse turns the order, --limit keeps the first.
TEST_P(FindTest, AttributesBesideThePathsSortedAndLimited) {
    const std::string all = "kMDItemFSName == \"*.job\"";
    const std::string harbour = (docs_ / "harbour.job").string(), etudes = (docs_ / "Études.job").string(),
                      render = (docs_ / "sub/render.job").string(), unnamed = (docs_ / "sub/deep/unnamed.job").string();
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-attr", "kMDItemDisplayName", "harbour"}, harbour + "   kMDItemDisplayName = \"Harbour Survey\"\n"},
        {{"-attr", "kMDItemFSName", "--attr", "kMDItemBogus", "-onlyin", (docs_ / "sub").string()},
         unnamed + "   kMDItemFSName = \"unnamed.job\"   kMDItemBogus = (null)\n" + render +
             "   kMDItemFSName = \"render.job\"   kMDItemBogus = (null)\n"},
        // Case and diacritics ignored: Études between the others.
        {{"--sort", "kMDItemFSName", all}, etudes + "\n" + harbour + "\n" + render + "\n" + unnamed + "\n"},
        {{"--sort", "kMDItemFSName", "--reverse", all},
         unnamed + "\n" + render + "\n" + harbour + "\n" + etudes + "\n"},
        {{"--sort", "kMDItemFSName", "--limit", "2", all}, etudes + "\n" + harbour + "\n"},
        {{"--limit", "1", all}, harbour + "\n"},
        {{"--limit", "0", all}, ""},
        // Equal values: path order.
        {{"--sort", "kMDItemContentType", "--reverse", all},
         harbour + "\n" + unnamed + "\n" + render + "\n" + etudes + "\n"},
        {{"-count", "--limit", "3", all}, "3\n"},
        {{"--sort", "kMDItemFSName", "--limit", "1", "-attr", "kMDItemDisplayName", all},
         etudes + "   kMDItemDisplayName = \"Études de cas\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = Find(c.args);
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_EQ(r.status, c.out.empty() ? 1 : 0);
    }
    // A name the importer made from the file ("Solo.bin") sorts as any other.
    auto names = Find({"--sort", "kMDItemDisplayName", "--reverse", "-attr", "kMDItemDisplayName", all});
    EXPECT_EQ(names.out, unnamed + "   kMDItemDisplayName = \"Solo.bin\"\n" + render +
                             "   kMDItemDisplayName = \"Render Farm\"\n" + harbour +
                             "   kMDItemDisplayName = \"Harbour Survey\"\n" + etudes +
                             "   kMDItemDisplayName = \"Études de cas\"\n");
    // --json carries every attribute, sorted and limited alike.
    auto json = Find({"--json", "--sort", "kMDItemFSName", "--limit", "1", all});
    EXPECT_EQ(json.json()["path"], etudes);
}

// A vesko-mdfind -live of the test's own, stopped by SIGINT (and killed,
// should it not stop) whatever happens; its output is read from a file.
class LiveFind {
public:
    LiveFind(const std::string& tool, const std::vector<std::string>& args, const fs::path& out) : out_(out) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(fd, STDOUT_FILENO);
            std::vector<char*> v;
            for (auto& a : argv) v.push_back(a.data());
            v.push_back(nullptr);
            execv(tool.c_str(), v.data());
            _exit(127);
        }
    }
    ~LiveFind() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string Text() const {
        std::ifstream in(out_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits (at most 30 s) until the output holds `text`.
    bool Shows(const std::string& text) const {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (Text().find(text) != std::string::npos) return true;
        return Text().find(text) != std::string::npos;
    }
    // Sends `signal` and gives the exit status (-1: it did not exit by itself).
    int Stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, &status, WNOHANG) == 0) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
};

// -live: the matches, then a line for each document that starts or stops
// matching as updates commit; a change to documents that do not match
// prints nothing; SIGINT ends it with status 0 (SIGTERM with --json).
TEST_P(FindTest, LiveShowsDocumentsThatStartAndStopMatching) {
    const std::string harbour = (docs_ / "harbour.job").string();
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        const fs::path second = docs_ / (json ? "harbour-json.job" : "harbour-two.job");
        std::vector<std::string> args = {"-live", "harbour", "--db", Location()};
        if (json) args.push_back("--json");
        LiveFind live(Tool("vesko-mdfind"), args, dir_ / "live.out");
        ASSERT_TRUE(live.Shows(json ? "\"path\":\"" + harbour + "\"" : harbour + "\n")) << live.Text();

        Document("other.job", NamedJob("Render Other"));
        Document(second.filename().string(), NamedJob("Harbour Two"));
        ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
        const std::string added = json ? "{\"change\":\"added\",\"record\":{\"path\":\"" + second.string() + "\""
                                       : "+ " + second.string() + "\n";
        ASSERT_TRUE(live.Shows(added)) << live.Text();

        fs::remove(second);
        ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
        const std::string removed = json ? "{\"change\":\"removed\",\"record\":{\"path\":\"" + second.string() + "\""
                                         : "- " + second.string() + "\n";
        ASSERT_TRUE(live.Shows(removed)) << live.Text();
        EXPECT_EQ(live.Stop(json ? SIGTERM : SIGINT), 0);
        const std::string text = live.Text();
        EXPECT_EQ(text.find("other.job"), std::string::npos) << text;
        if (json) {
            for (std::istringstream in(text); std::getline(in, args[0]);)
                EXPECT_TRUE(nlohmann::json::parse(args[0], nullptr, false).is_object()) << args[0];
        } else {
            EXPECT_EQ(text, harbour + "\n" + added + removed);
        }
        fs::remove(docs_ / "other.job");
        ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, FindTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
