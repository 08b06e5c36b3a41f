// vesko-mdls and the exit statuses of the index's readers: what the index
// holds for a file in the host's listing forms (all of it, -name, -raw,
// --json), on each back end, and the statuses that vesko-mdfind and
// vesko-mdls give scripts, as grep gives them.
#include <sqlite3.h>

#include <fstream>
#include <regex>

#include "tests/index_fixtures.h"
#include "tools/indexstore/RecordAttributes.h"

namespace {

namespace fs = std::filesystem;
namespace store = vesko::indexstore;
using vesko::test::IndexFixture;
using vesko::test::NamedJob;
using vesko::tools::Fact;
using vesko::tools::FactKind;

// The parameter names the back end, so a test body runs once against SQLite and once against
// PostgreSQL. server_ tells the two apart where a test needs something particular to one: it is
// tested as a pointer and is set only for the server.
class ReadersTest : public IndexFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        IndexFixture::SetUp();
        UseBackEnd(GetParam());
        // A skip inside UseBackEnd ends only that function, not this one, so SetUp has to look for
        // it and stop before it indexes into a back end that is not there.
        if (IsSkipped()) return;
        // The quotes in the name are there for the escaping tests: the listing must show them as
        // \" and -raw must show them bare.
        harbour_ = Document("harbour.job", NamedJob("Harbour \"Survey\"", {"a.out"}));
        render_ = Document("sub/render.job", NamedJob("Render Farm", {"render.mov"}));
        // A fatal failure in SetUp keeps the test body from running, so the tests can take it that
        // both documents are in the index.
        ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    }
    vesko::test::ToolResult Ls(const std::vector<std::string>& args) { return Run("vesko-mdls", args); }

    // Junk over the root page of the documents table.
    void Damage() {
        // SQLite is used only to learn where the table starts, hence the read-only handle. The
        // overwriting below goes through a plain file stream, behind SQLite's back.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "SELECT rootpage FROM sqlite_master WHERE name = 'documents'", -1, &s, nullptr);
        // Falls back to 0 when the query gives no row, which the assertion below then rejects.
        const int64_t page = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        // The statement has to be finalized first: sqlite3_close refuses to close a connection
        // that still has one open.
        sqlite3_finalize(s);
        sqlite3_close(h);
        // SQLite numbers pages from 1, and page 1 holds the file header and the schema. Junk there
        // would make the file no database at all, which is another failure than a damaged table,
        // and a page of 0 would give a negative offset.
        ASSERT_GT(page, 1);
        // Opening for both in and out keeps the rest of the file; out alone would truncate it.
        std::fstream io(db_, std::ios::in | std::ios::out | std::ios::binary);
        // Page n starts at (n - 1) * page size, so page 3 is at byte 8192. The 4096 here and in
        // the junk must match the page size of the index file, or the junk lands across other
        // pages.
        io.seekp((page - 1) * 4096);
        const std::string junk(4096, '\x55');
        // The stream is flushed and closed as it goes out of scope, so the junk is in the file
        // before a tool is run on it.
        io.write(junk.data(), std::streamsize(junk.size()));
    }

    fs::path harbour_, render_;
};

// 0 found, 1 nothing found (a file the index lacks), 2 for wrong usage and
// for every failure, with one line on standard error.
TEST_P(ReadersTest, ExitStatusesAreGrepsForBothTools) {
    const std::string harbour = harbour_.string(), missing = (docs_ / "missing.job").string();
    // A place with no index in it: a fresh database on the server, or the path of a file that was
    // not created.
    const std::string none = server_ ? server_->NewDatabase() : (dir_ / "none.sqlite").string();
    const std::string refusing =
        server_ ? std::regex_replace(url_, std::regex("postgresql://[^@]*@"), "postgresql://ghost@")
                : (dir_ / "folder").string();
    fs::create_directories(dir_ / "folder");
    // One row is one run of one tool. Where a missing file and an indexed one are given together
    // the missing one comes first, so the tool has to carry on past it, yet still end with 1.
    const struct {
        std::string what, tool;
        std::vector<std::string> args;
        std::string db;  // empty: the test's index
        int status;
        std::string err;  // what standard error holds; "*": one line, any
    } cases[] = {
        {"found", "vesko-mdfind", {"harbour"}, "", 0, ""},
        {"found", "vesko-mdls", {harbour}, "", 0, ""},
        {"found by a path not normal", "vesko-mdls", {(docs_ / "sub/../harbour.job").string()}, "", 0, ""},
        {"nothing found", "vesko-mdfind", {"nothing"}, "", 1, ""},
        {"nothing found, counted", "vesko-mdfind", {"-count", "nothing"}, "", 1, ""},
        {"not in the index", "vesko-mdls", {missing}, "", 1, "vesko-mdls: " + missing + ": not in the index\n"},
        {"one of two not in the index",
         "vesko-mdls",
         {missing, harbour},
         "",
         1,
         "vesko-mdls: " + missing + ": not in the index\n"},
        {"no index", "vesko-mdfind", {"harbour"}, none, 2, "*"},
        {"no index", "vesko-mdls", {harbour}, none, 2, "*"},
        {"not an index, or refused", "vesko-mdfind", {"harbour"}, refusing, 2, "*"},
        {"not an index, or refused", "vesko-mdls", {harbour}, refusing, 2, "*"},
        {"no query", "vesko-mdfind", {}, "", 2, "vesko-mdfind: no query given (see --help)\n"},
        {"no file", "vesko-mdls", {}, "", 2, "vesko-mdls: no files given (see --help)\n"},
        {"a bad limit", "vesko-mdfind", {"--limit", "many", "harbour"}, "", 2, "*"},
        {"a bad option", "vesko-mdls", {"--bogus", harbour}, "", 2, "*"},
        {"a malformed query", "vesko-mdfind", {"kMDItemFSName =="}, "", 2, "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + ": " + c.what);
        auto args = c.args;
        // The database is appended after the case's own arguments, so both tools must also take
        // options that follow a query or a file name.
        args.insert(args.end(), {"--db", c.db.empty() ? Location() : c.db});
        auto r = Run(c.tool, args, false);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.err == "*") {
            EXPECT_TRUE(r.err.starts_with(c.tool + ": ")) << r.err;
            // Exactly one newline: a failure may not spill over several lines or leave its line
            // unended.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            // An empty err is a check too: a run that finds something, or a search that merely
            // finds nothing, must keep standard error silent.
            EXPECT_EQ(r.err, c.err);
        }
        // Status 1 is left out on purpose, since a listing with one missing file still prints the
        // files it has.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
    }
    // The other file is still listed after one the index lacks.
    EXPECT_NE(Ls({missing, harbour}).out.find("kMDItemPath"), std::string::npos);

    if (server_) return;  // a damaged file: SQLite's
    // This has to come after the table of cases, as the index cannot be read from here on.
    Damage();
    // The query matches any file name, so vesko-mdfind has to read the damaged table. The empty
    // argument of vesko-mdls is a placeholder for the harbour path, put in below.
    for (const auto& [tool, arg] : {std::pair{"vesko-mdfind", "kMDItemFSName == \"*\""}, {"vesko-mdls", ""}}) {
        SCOPED_TRACE(tool);
        // tool is a const char*, so it is made a string to compare the text and not the pointers.
        auto r = Run(tool, {std::string(tool) == "vesko-mdls" ? harbour : arg});
        EXPECT_EQ(r.status, 2);
        // The message must name the index file. What follows the bracket is left open, so the test
        // does not hang on the wording of the detail.
        EXPECT_TRUE(r.err.starts_with(std::string(tool) + ": " + db_.string() + ": the index is damaged (")) << r.err;
    }
}

// Every attribute, its name aligned, in the order of the names; texts
// quoted with their quotes escaped, the time of indexing a date in UTC.
TEST_P(ReadersTest, ListsEveryAttributeInTheHostsForms) {
    // Taken in the test body, after SetUp has indexed, so the time of indexing can be at most
    // this, even with both cut to whole seconds.
    const auto before = std::time(nullptr);
    auto r = Ls({harbour_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    std::size_t column = std::string::npos;
    for (const auto& line : r.lines()) {
        const auto at = line.find(" = ");
        if (at == std::string::npos) continue;  // within a list
        // The first attribute sets the column of the equals sign, and the later ones are held to
        // it.
        if (column == std::string::npos) column = at;
        EXPECT_EQ(at, column) << "not aligned: " << line;
        // The name ends at its first space, because padding may stand between it and the equals
        // sign.
        std::string name = line.substr(0, line.find(' '));
        names.push_back(name);
        values[name] = line.substr(at + 3);
    }
    // Plain byte order, in which the com_vesko_ names come before the kMDItem ones.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << r.out;
    EXPECT_EQ(values["kMDItemDisplayName"], "\"Harbour \\\"Survey\\\"\"");
    EXPECT_EQ(values["kMDItemFSName"], "\"harbour.job\"");
    EXPECT_EQ(values["kMDItemPath"], "\"" + harbour_.string() + "\"");
    EXPECT_EQ(values["kMDItemContentType"], "\"com.vesko.job\"");
    EXPECT_EQ(values["com_vesko_index_importer"], "\"com.vesko.importer\"");
    // The listed text content is in lower case, unlike the display name above, and begins with the
    // job's name. Only its start is compared, so more text may follow.
    EXPECT_TRUE(values["kMDItemTextContent"].starts_with("\"harbour \\\"survey\\\" job a.out")) << r.out;
    // Indexed by the update of SetUp, a moment ago.
    const std::string indexed = values["com_vesko_index_indexed"];
    // Fatal, because the parsing below relies on this form.
    ASSERT_TRUE(std::regex_match(indexed, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000)"))) << indexed;
    // Zeroed first, since strptime fills only the fields its format names. The format stops before
    // the +0000, and timegm then reads the fields as UTC, where mktime would shift them by the
    // local zone.
    std::tm tm{};
    strptime(indexed.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    const auto when = timegm(&tm);
    EXPECT_LE(when, before);
    // Ten minutes leave room for a slow machine while still catching a time that is off by an
    // hour's zone shift.
    EXPECT_GT(when, before - 600);

    // Several files: each block under its path.
    auto both = Ls({harbour_.string(), render_.string()});
    EXPECT_EQ(both.status, 0);
    EXPECT_TRUE(both.out.starts_with(harbour_.string() + ":\n")) << both.out;
    // A blank line parts the blocks, and the second path stands at the start of a line as its
    // heading.
    EXPECT_NE(both.out.find("\n\n" + render_.string() + ":\n"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("\"Render Farm\""), std::string::npos);
}

// With -name the attributes come in the order asked for, not sorted, and are padded to the longest
// name asked for: kMDItemFSName has 13 characters and gets 5 spaces to reach the 18 of
// kMDItemContentType. A name without a value prints (null), or the -nullMarker text, and the
// status stays 0.
TEST_P(ReadersTest, NamedAttributesRawValuesAndTheRecord) {
    const std::string h = harbour_.string(), s = render_.string();
    // Raw values are parted by a NUL, with none after the last and no newline. The expected
    // strings therefore carry their length, or they would end at the first NUL: harbour.job, NUL
    // and (null) make 11 + 1 + 6 = 18.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-name", "kMDItemFSName", "-name", "kMDItemBogus", "-name", "kMDItemContentType", h},
         "kMDItemFSName      = \"harbour.job\"\nkMDItemBogus       = (null)\nkMDItemContentType = \"com.vesko.job\"\n"},
        {{"--name", "com_vesko_job_ended", h}, "com_vesko_job_ended = (null)\n"},  // an unset time
        {{"-raw", "-name", "kMDItemDisplayName", h}, "Harbour \"Survey\""},
        {{"-raw", "-name", "kMDItemFSName", "-name", "kMDItemBogus", h}, std::string("harbour.job\0(null)", 18)},
        {{"-raw", "-nullMarker", "-", "-name", "kMDItemBogus", "-name", "kMDItemFSName", h, s},
         std::string("-\0harbour.job\0-\0render.job", 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = Ls(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // --json: the one record shape, as vesko-mdfind --json writes it.
    auto json = Ls({"--json", h, s});
    auto found = Find({"--json", "-onlyin", docs_.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    // Compared byte for byte, so the order counts as well: the files are given to vesko-mdls in
    // the order in which vesko-mdfind returns them, harbour.job before sub/render.job.
    EXPECT_EQ(json.out, found.out);
    // One record a line, which lets scripts read the output line by line.
    EXPECT_EQ(json.lines().size(), 2u);
}

// The parameter becomes the end of the test's name, as in
// BackEnds/ReadersTest.ListsEveryAttributeInTheHostsForms/sqlite, so one back end can be picked
// with a filter. Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BackEnds, ReadersTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The examples indexed: their facts listed in the host's forms (a text
// quoted, a number plain, a date in UTC, a list one value a line), picked
// by -name, raw, in the record, and sorted by with the documents that lack
// one last.
class ExampleTest : public IndexFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        IndexFixture::SetUp();
        UseBackEnd(GetParam());
        if (IsSkipped()) return;
        // Local times read in UTC; the indexing host named.
        runUnder_ += " env TZ=UTC VESKO_INDEX_HOST=render-host";
        // The examples are copied from the build folder into the test's own documents folder, so
        // the paths found lie under docs_. Only the top level is read, and files other than .job
        // are passed over.
        for (const auto& e : fs::directory_iterator(fs::path(VESKO_BINARY_DIR) / "examples"))
            if (e.path().extension() == ".job") fs::copy_file(e.path(), docs_ / e.path().filename());
        // Comes after the copies and the environment set above, because the host name and the
        // times expected by the tests are those the indexing run works out.
        ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    }
};

TEST_P(ExampleTest, TheFactsOfAnExampleInTheHostsForms) {
    const fs::path mpich = docs_ / "mpich-render-running.job";
    auto r = Run("vesko-mdls", {mpich.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The equals sign stands at column 35 in this listing, so com_vesko_job_state, with 19
    // characters, gets 16 spaces. If the listing's column moves, this width has to move with it; a
    // name longer than 35 would make substr throw.
    const std::string pad(35, ' ');
    // The newlines at both ends tie the match to whole lines, so neither a longer name nor a
    // longer value can pass for the expected one.
    auto line = [&](const std::string& name, const std::string& value) {
        return "\n" + name + pad.substr(name.size()) + "= " + value + "\n";
    };
    for (const auto& expected : {
             line("com_vesko_index_host", "\"render-host\""),
             line("com_vesko_job_state", "\"running\""),
             line("com_vesko_job_library", "\"MPICH\""),
             line("com_vesko_job_node_count", "4"),
             line("com_vesko_job_submitted", "2005-06-14 09:58:12 +0000"),
             line("com_vesko_job_node_names",
                  "(\n    \"g5-rack-01\",\n    \"g5-rack-02\",\n    \"g5-rack-03\",\n    \"g5-rack-04\"\n)"),
             line("com_vesko_job_node_clocks_mhz", "(\n    2000,\n    2000,\n    2000,\n    2000\n)"),
             line("kMDItemFSSize", std::to_string(fs::file_size(mpich))),
             line("kMDItemDisplayName", "\"Harbour flythrough render\""),
         }) {
        // The newline put in front lets the very first line of the output match as well.
        EXPECT_NE(("\n" + r.out).find(expected), std::string::npos) << expected << "\nin:\n" << r.out;
    }
    // An unset time is no value: neither listed nor 1904.
    EXPECT_EQ(r.out.find("com_vesko_job_ended"), std::string::npos);
    EXPECT_EQ(r.out.find("1904-"), std::string::npos);

    auto raw = Run("vesko-mdls", {"-raw", "-name", "com_vesko_job_state", "-name", "com_vesko_job_node_states", "-name",
                                  "com_vesko_job_ended", mpich.string()});
    // A list keeps its form of several lines under -raw, quotes included, while the single text is
    // bare. The length counts both NULs: 7 + 1 + 50 + 1 + 6 = 65.
    EXPECT_EQ(raw.out,
              std::string("running\0(\n    \"busy\",\n    \"busy\",\n    \"busy\",\n    \"busy\"\n)\0(null)", 65));
    auto json = Run("vesko-mdls", {"--json", mpich.string()});
    EXPECT_EQ(json.json()["facts"]["com_vesko_job_state"], "running") << json.out;
    // The host is a member of the record itself, not one of its facts.
    EXPECT_EQ(json.json()["host"], "render-host") << json.out;
}

TEST_P(ExampleTest, FoundDocumentsSortedByAFactThoseWithoutItLast) {
    const std::string all = "kMDItemFSName == \"*.job\"";
    auto path = [&](const char* name) { return (docs_ / name).string(); };
    auto r = Run("vesko-mdfind", {"--sort", "com_vesko_job_node_clocks_mhz", "-attr", "com_vesko_job_node_clocks_mhz",
                                  "-attr", "com_vesko_job_state", all});
    // Lists are ordered value by value: 1330 comes before 2000, and (2000) before (2000, 2000,
    // 2000, 2000), which is longer but starts the same. The queued job has no clocks, so it prints
    // (null) and goes last.
    EXPECT_EQ(r.out, path("lam-climate-aborted.job") +
                         "   com_vesko_job_node_clocks_mhz = (1330, 1330)   com_vesko_job_state = \"aborted\"\n" +
                         path("resultats-accents.job") +
                         "   com_vesko_job_node_clocks_mhz = (2000)   com_vesko_job_state = \"terminated\"\n" +
                         path("mpich-render-running.job") +
                         "   com_vesko_job_node_clocks_mhz = (2000, 2000, 2000, 2000)   com_vesko_job_state = "
                         "\"running\"\n" +
                         path("grid-sweep-queued.job") +
                         "   com_vesko_job_node_clocks_mhz = (null)   com_vesko_job_state = \"queued\"\n")
        << r.err;
    auto reversed = Run("vesko-mdfind", {"--sort", "com_vesko_job_node_clocks_mhz", "--reverse", all});
    // Reversing turns round only the documents that have the fact; the one without it stays last.
    EXPECT_EQ(reversed.out, path("mpich-render-running.job") + "\n" + path("resultats-accents.job") + "\n" +
                                path("lam-climate-aborted.job") + "\n" + path("grid-sweep-queued.job") + "\n");
    auto latest = Run("vesko-mdfind", {"--sort", "com_vesko_job_submitted", "--reverse", "--limit", "1", "-attr",
                                       "com_vesko_job_submitted", all});
    // The limit has to be applied after the sorting, or the one document returned need not be the
    // latest. The queued job can win here because it does have a time of submission.
    EXPECT_EQ(latest.out, path("grid-sweep-queued.job") + "   com_vesko_job_submitted = 2005-11-03 16:45:09 +0000\n");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ExampleTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// Builds a fact for the tables below. Integers, reals and dates (in seconds since 1970) go in
// numbers, and texts in texts. A single value is a vector of one with list false; empty vectors
// mean a fact without a value.
Fact Values(std::string name, FactKind kind, bool list, std::vector<double> numbers,
            std::vector<std::string> texts = {}) {
    Fact f;
    f.name = std::move(name);
    f.kind = kind;
    f.list = list;
    f.numbers = std::move(numbers);
    f.texts = std::move(texts);
    return f;
}

// The forms of each kind of value, and the attributes of a record with
// facts: the record's own, then its facts, all in the order of the names.
TEST(RecordAttributesTest, EachKindHasTheHostsForms) {
    // The three forms differ only for texts and lists. A single text is escaped in listing and
    // line but left as its bytes in raw, where even the invalid \xff passes unchanged. A list
    // takes one value a line in listing and raw, and a single line in kLine. Reals drop needless
    // digits: 1250 and not 1250.0.
    const struct {
        Fact value;
        std::string listing, line, raw;
    } cases[] = {
        {Values("t", FactKind::kText, false, {}, {"a \"b\"\\\n\xff"}), "\"a \\\"b\\\"\\\\\\n\\xFF\"",
         "\"a \\\"b\\\"\\\\\\n\\xFF\"", "a \"b\"\\\n\xff"},
        {Values("i", FactKind::kInteger, false, {1250}), "1250", "1250", "1250"},
        {Values("r", FactKind::kReal, false, {1250}), "1250", "1250", "1250"},
        {Values("r", FactKind::kReal, false, {0.5}), "0.5", "0.5", "0.5"},
        {Values("r", FactKind::kReal, false, {2.1}), "2.1", "2.1", "2.1"},
        {Values("d", FactKind::kDate, false, {1118743092}), "2005-06-14 09:58:12 +0000", "2005-06-14 09:58:12 +0000",
         "2005-06-14 09:58:12 +0000"},
        {Values("l", FactKind::kText, true, {}, {"g5-rack-01", "g5-rack-02"}),
         "(\n    \"g5-rack-01\",\n    \"g5-rack-02\"\n)", "(\"g5-rack-01\", \"g5-rack-02\")",
         "(\n    \"g5-rack-01\",\n    \"g5-rack-02\"\n)"},
        {Values("l", FactKind::kReal, true, {2000, 1250.5}), "(\n    2000,\n    1250.5\n)", "(2000, 1250.5)",
         "(\n    2000,\n    1250.5\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(store::ValueText(c.value, store::ValueForm::kListing), c.listing);
        EXPECT_EQ(store::ValueText(c.value, store::ValueForm::kLine), c.line);
        EXPECT_EQ(store::ValueText(c.value, store::ValueForm::kRaw), c.raw);
    }

    store::DocumentRecord r;
    r.path = "/jobs/a.job";
    r.importer = "com.vesko.importer";
    r.contentType = "com.vesko.job";
    r.displayName = "A";
    r.indexedAt = 1118743092;
    r.host = "render-1";
    // The facts are given out of order, state before clocks, so the order checked below has to
    // come from sorting and not from the record.
    r.facts = {Values("com_vesko_job_state", FactKind::kText, false, {}, {"running"}),
               Values("com_vesko_job_node_clocks_mhz", FactKind::kReal, true, {2000, 1250}),
               Values("com_vesko_job_node_names", FactKind::kText, true, {}, {})};  // no value: absent
    std::vector<std::string> names;
    for (const auto& f : store::RecordAttributes(r)) names.push_back(f.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"com_vesko_index_host", "com_vesko_index_importer", "com_vesko_index_indexed",
                                        "com_vesko_job_node_clocks_mhz", "com_vesko_job_state", "kMDItemContentType",
                                        "kMDItemDisplayName", "kMDItemPath"}));
    // This record was given no file name, so the attribute is absent rather than an empty text.
    EXPECT_FALSE(store::RecordAttribute(r, "kMDItemFSName"));
    EXPECT_EQ(store::ValueText(*store::RecordAttribute(r, "com_vesko_index_indexed"), store::ValueForm::kLine),
              "2005-06-14 09:58:12 +0000");
    // IsAttributeName asks whether a name is known at all, not whether a record has it: this fact
    // is not in the record above.
    EXPECT_TRUE(store::IsAttributeName("com_vesko_job_node_reported"));
    EXPECT_TRUE(store::IsAttributeName("com_vesko_index_host"));
    EXPECT_FALSE(store::IsAttributeName("kMDItemBogus"));
}

TEST(RecordAttributesTest, ValuesCompareByKind) {
    auto text = [](std::vector<std::string> t) { return Values("t", FactKind::kText, true, {}, std::move(t)); };
    auto number = [](std::vector<double> n) { return Values("n", FactKind::kReal, true, std::move(n)); };
    // The order is compared exactly, so CompareValues must return -1, 0 or 1 and not just any
    // number of the right sign. As text, 10 would come before 9, and by bytes the é would come
    // after the H; the first and fourth rows rule those out.
    const struct {
        Fact a, b;
        int order;
    } cases[] = {
        {number({9}), number({10}), -1},            // by value, not by text
        {number({2, 1}), number({2}), 1},           // a longer list after its start
        {number({1, 5}), number({2}), -1},          // value by value
        {text({"études"}), text({"Harbour"}), -1},  // case and diacritics ignored
        {text({"Render"}), text({"render"}), -1},   // then the bytes
        {text({"b"}), text({"b"}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(store::ValueText(c.a, store::ValueForm::kLine) + " " +
                     store::ValueText(c.b, store::ValueForm::kLine));
        EXPECT_EQ(store::CompareValues(c.a, c.b), c.order);
        // Swapping the sides must flip the sign, as sorting needs a consistent order. Texts that
        // differ only in case are therefore not equal: R comes before r.
        EXPECT_EQ(store::CompareValues(c.b, c.a), -c.order);
    }
}

// The completion of -name, -attr and --sort offers every attribute name.
TEST(RecordAttributesTest, CompletionOffersEveryName) {
    // The record's own attributes are written out here, and the facts are added from kFactNames. A
    // fact added to that table thus fails this test until both completion files offer it.
    std::vector<std::string> names = {
        "kMDItemFSName",      "kMDItemDisplayName",       "kMDItemTextContent",      "kMDItemPath",
        "kMDItemContentType", "com_vesko_index_importer", "com_vesko_index_indexed", "com_vesko_index_host"};
    for (const auto& f : vesko::tools::kFactNames) names.emplace_back(f.name);
    for (const char* tool : {"vesko-mdls", "vesko-mdfind"}) {
        std::ifstream in(fs::path(VESKO_SOURCE_DIR) / "data/completion" / tool);
        // A completion file that cannot be opened reads as empty text, so the searches below fail
        // for it instead of passing unnoticed.
        const std::string text(std::istreambuf_iterator<char>(in), {});
        for (const auto& n : names) {
            EXPECT_TRUE(store::IsAttributeName(n)) << n;
            // The name needs a space or a quote on both sides, so a longer name that contains it
            // does not count. It goes into the pattern unescaped, which works as long as names
            // hold only letters, digits and underscores.
            EXPECT_TRUE(std::regex_search(text, std::regex("[\\s\"]" + n + "[\\s\"]"))) << tool << ": " << n;
        }
    }
}

}  // namespace
