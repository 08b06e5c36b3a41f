// The tools as a user meets them in a shell: their manual pages (rendered
// by groff and man without a warning, and naming every option that --help
// names), bash completion of subcommands and options, --version, and
// usage errors that say which tool is speaking.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop_fixtures.h"
#include "tests/support/TestSupport.h"
#include "tools/common/Facts.h"
#include "tools/indexstore/Query.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::FileText;
using vesko::test::RunIn;
using vesko::test::ShellQuote;
using vesko::test::ShellRun;

// The build tree is laid out like an installation prefix, with bin, share/man and
// share/bash-completion beneath it.
const fs::path kBuild = VESKO_BINARY_DIR;

// What the tests need to know of a tool in order to ask for its help and look up its page and
// completion.
struct Tool {
    std::string name;
    std::vector<std::string> subcommands;  // none: the tool takes options and paths
};

// The tests of rendering, of options, of --version and of lost output run over this table, so a
// tool added here is held to all of them. Each subcommand named here must answer --help with an
// options section, and have an entry in the page and a mention in the completion.
const std::vector<Tool> kTools = {
    {"vesko-job", {"make", "show", "text", "chart", "thumbnail", "timeline"}},
    {"vesko-mdimport", {}},
    {"vesko-login-items", {"list", "add"}},
    {"vesko-index", {"update", "watch", "status", "erase", "export", "chart", "serve"}},
    {"vesko-mdfind", {}},
    {"vesko-mdls", {}},
};

// The finished page in the build tree, not the template in the source tree.
fs::path ManPage(const std::string& tool) { return kBuild / "share/man/man1" / (tool + ".1"); }
// The file bears the bare name of the command, because bash-completion finds a completion by that
// name when it loads one on demand.
fs::path Completion(const std::string& tool) { return kBuild / "share/bash-completion/completions" / tool; }

// Run() starts a tool in the test's own folder. OptionsInHelp() and Complete() build on running
// programs there and turn their output into values that the tests compare with the pages, the
// completion files and the tables of cases.
class ManualsTest : public ::testing::Test {
protected:
    // The working folder of the programs run here, so the cases can name files relatively and file
    // completion sees only what the test put there.
    vesko::test::TempDir dir;

    // args is handed to the shell as it stands, so it may hold several words, quotes or a
    // redirection such as ">/dev/full".
    ShellRun Run(const std::string& tool, const std::string& args) const {
        return RunIn(dir.path(), ShellQuote((kBuild / "bin" / tool).string()) + " " + args);
    }

    // The long and short options that `tool [subcommand] --help` lists.
    std::set<std::string> OptionsInHelp(const std::string& tool, const std::string& subcommand) const {
        // With an empty subcommand this is the general help of the tool.
        const ShellRun help = Run(tool, subcommand + " --help");
        EXPECT_EQ(help.status, 0) << help.err;
        std::set<std::string> options;
        // When there is no "Options:", find gives npos, and substr would throw on it. Taking the
        // smaller of npos and the size gives an empty section instead, which the check at the end
        // reports.
        const std::string section = help.out.substr(std::min(help.out.find("Options:"), help.out.size()));
        // An option has to stand at the start or after a space or comma, so the hyphens inside a
        // name begin no match. The second group is the option without that separator. A name
        // starts with a small letter, and an argument such as FILE is not taken.
        const std::regex option(R"((^|[ ,])(--?[a-z][a-z-]*))");
        std::istringstream lines(section);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  -", 0) != 0) continue;  // a help text that goes on
            // The search starts after the two spaces of the indent and stops at the gap before the
            // description. From "  -o, --output FILE  Write here" it keeps "  -o, --output FILE",
            // which gives -o and --output; an option mentioned in the description is left out.
            // Without a gap the whole line is kept.
            const std::string names = line.substr(0, line.find("  ", 2));
            // The iterator keeps pointers into names and to the regex, so both are named variables
            // that outlive it, not temporaries.
            for (std::sregex_iterator it(names.begin(), names.end(), option), end; it != end; ++it)
                options.insert((*it)[2]);
        }
        // An empty set would let the callers' loops pass without checking anything. This is an
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        EXPECT_FALSE(options.empty()) << help.out;
        return options;
    }

    // What bash completes for `line` (its last word the partial one), with
    // the tool's installed completion loaded as bash-completion loads it.
    std::vector<std::string> Complete(const std::string& tool, const std::vector<std::string>& words) const {
        std::string array;
        for (const auto& w : words) array += " " + ShellQuote(w);
        // Does by hand what bash does on Tab. "complete -p" prints the registered specification,
        // or the script ends with 3, and sed takes the function's name from its -F. For the words
        // vesko-job and sh, COMP_CWORD is 1, COMP_LINE is "vesko-job sh" and COMP_POINT is 12, the
        // cursor at its end. The function is then called with the command, the current word and
        // the one before it, and leaves its answers in COMPREPLY.
        const std::string script = "source " + ShellQuote(Completion(tool).string()) +
                                   "\n"
                                   "spec=$(complete -p " +
                                   tool +
                                   ") || exit 3\n"
                                   "func=$(printf '%s\\n' \"$spec\" | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
                                   "COMP_WORDS=(" +
                                   array +
                                   ")\n"
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                   "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
                                   "COMP_POINT=${#COMP_LINE}\n"
                                   "\"$func\" " +
                                   tool +
                                   " \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        std::ofstream(dir / "complete.bash") << script;
        // Without the start-up files, so that the user's own aliases and completions cannot change
        // the answer.
        const ShellRun run = RunIn(dir.path(), "bash --norc --noprofile complete.bash");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> replies;
        std::istringstream lines(run.out);
        // With COMPREPLY empty, printf still prints one blank line. Dropping blank lines makes "no
        // completion" an empty vector.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) replies.push_back(line);
        // Sorted by byte value, so an expected list is written in that order: options before
        // words, "render.job" before "render.json". Repeats are kept, so an answer offered twice
        // fails the comparison.
        std::sort(replies.begin(), replies.end());
        return replies;
    }
};

TEST_F(ManualsTest, ManualPagesRenderWithoutAWarning) {
    ASSERT_TRUE(vesko::test::ProgramsPresent({"groff"}, "groff-base"));
    ASSERT_TRUE(vesko::test::ProgramsPresent({"man"}, "man-db"));
    for (const auto& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const fs::path page = ManPage(tool.name);
        ASSERT_TRUE(fs::exists(page));
        // -ww turns on every warning and -z drops the formatted output. Warnings go to standard
        // error, so that must be empty as well as the status 0.
        const ShellRun groff = RunIn(dir.path(), "groff -man -ww -z " + ShellQuote(page.string()));
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.err, "");
        // -l takes the page as a file instead of searching for it by name. The fixed width makes
        // the text independent of the terminal, and the second variable turns off the system call
        // filter that man-db puts around its helpers, which can fail inside a container.
        const ShellRun man = RunIn(dir.path(), "man -l " + ShellQuote(page.string()),
                                   {{"MANWIDTH", "80"}, {"MAN_DISABLE_SECCOMP", "1"}});
        EXPECT_EQ(man.status, 0);
        EXPECT_EQ(man.err, "");
        // The newline on both sides means that the heading fills a line of its own from the first
        // column; the same word in running text does not count.
        for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "SEE ALSO"})
            EXPECT_NE(man.out.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
        // man widens the spaces between words to fill the line. With each run reduced to one
        // space, the indented NAME line always reads "\n vesko-job - " and can be searched for.
        const std::string plain = std::regex_replace(man.out, std::regex(" +"), " ");  // without justification
        EXPECT_NE(plain.find("\n " + tool.name + " - "), std::string::npos) << "the NAME line";
        EXPECT_NE(man.out.find("vesko " VESKO_VERSION), std::string::npos) << "the version in the footer";
        // Any @ counts as an unfilled setting, so a page cannot hold one for another purpose
        // either.
        EXPECT_EQ(FileText(page).find('@'), std::string::npos) << "a setting was not filled in";
    }
}

// The source tree holds only the pages' templates, named so (man -l on one
// would show the settings unfilled); the pages of the index tools show how
// they are used and the environment they read.
TEST_F(ManualsTest, PagesAreBuiltFromTemplatesAndTheIndexToolsShowExamplesAndEnvironment) {
    for (const auto& e : fs::directory_iterator(fs::path(VESKO_SOURCE_DIR) / "data/man"))
        EXPECT_EQ(e.path().extension(), ".in") << e.path() << " is not named as a template";
    // Each page's examples: the commands (after the tool's name) that its
    // EXAMPLES section shows, the subcommands and the typed queries among them.
    const struct {
        std::string tool;
        // Each name must appear between the headings ENVIRONMENT and EXAMPLES; a mention elsewhere
        // in the page is not enough.
        std::vector<std::string> environment;
        // Each entry is looked for after the tool's name and a space, as in "vesko-index update
        // --jobs". The single quote that opens a query is part of the text on the page. The empty
        // list of vesko-mdls still leaves the check that at least one example command is shown.
        std::vector<std::string> examples;
    } cases[] = {
        {"vesko-index",
         {"VESKO_INDEX_URL", "XDG_DATA_HOME", "VESKO_IMPORTER_PATH", "VESKO_INDEX_HOST", "PGPASSFILE", "TZ",
          "NO_COLOR"},
         {"update", "watch", "status", "export", "update --jobs", "chart -o running.svg", "serve"}},
        {"vesko-mdfind",
         {"VESKO_INDEX_URL", "XDG_DATA_HOME", "PGPASSFILE", "TZ"},
         {"-onlyin", "-name", "'kMDItemDisplayName ==", "-live 'com_vesko_job_state ==", "'com_vesko_job_submitted"}},
        {"vesko-mdls", {"VESKO_INDEX_URL", "XDG_DATA_HOME", "PGPASSFILE"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const ShellRun man = RunIn(dir.path(), "man -l " + ShellQuote(ManPage(c.tool).string()),
                                   {{"MANWIDTH", "80"}, {"MAN_DISABLE_SECCOMP", "1"}});
        ASSERT_EQ(man.status, 0) << man.err;
        const std::size_t environment = man.out.find("\nENVIRONMENT\n"), examples = man.out.find("\nEXAMPLES\n");
        ASSERT_NE(environment, std::string::npos);
        ASSERT_NE(examples, std::string::npos);
        // The length of the section is the difference of the two positions. They are unsigned, so
        // the other order would wrap around to a huge length.
        ASSERT_LT(environment, examples) << "EXAMPLES follows ENVIRONMENT";
        const std::string section = man.out.substr(environment, examples - environment);
        for (const auto& variable : c.environment) EXPECT_NE(section.find(variable), std::string::npos) << variable;
        // The EXAMPLES section, to the next heading (a line that starts with a capital).
        std::smatch next;
        // Skips the newline before EXAMPLES. The pattern below starts with a newline, so it cannot
        // match this heading and finds the next one. The text needs a name of its own because the
        // match holds iterators into it.
        const std::string rest = man.out.substr(examples + 1);
        const std::string shown =
            std::regex_search(rest, next, std::regex("\n[A-Z][A-Z ]+\n")) ? rest.substr(0, next.position(0)) : rest;
        // A command is an indented line that begins with the tool's name, so a mention in the
        // middle of a sentence does not count as an example.
        EXPECT_TRUE(std::regex_search(shown, std::regex("\n +" + c.tool + " "))) << "no example command";
        for (const auto& example : c.examples)
            EXPECT_NE(shown.find(c.tool + " " + example), std::string::npos) << example << " is not among the examples";
    }
}

// The pages and the completion cannot drift from the options: every option
// and subcommand that --help lists is in both.
TEST_F(ManualsTest, PagesAndCompletionNameEveryOptionOfTheHelp) {
    for (const auto& tool : kTools) {
        SCOPED_TRACE(tool.name);
        // The page is read as its roff source and not as man shows it, which is why the names are
        // searched for below in their escaped form.
        const std::string page = FileText(ManPage(tool.name));
        const std::string completion = FileText(Completion(tool.name));
        std::vector<std::string> scopes = {""};
        scopes.insert(scopes.end(), tool.subcommands.begin(), tool.subcommands.end());
        // The options of the general help and of every subcommand go into one set, so an option
        // shared by several is checked once for the tool.
        std::set<std::string> options = OptionsInHelp(tool.name, "");
        // Added by hand, so that the page and the completion must name it whatever the option
        // lines of the help hold.
        options.insert("--version");
        for (const auto& sub : tool.subcommands) {
            const std::set<std::string> more = OptionsInHelp(tool.name, sub);
            options.insert(more.begin(), more.end());
            // The space after the name keeps a longer word that starts the same from passing for
            // the entry.
            EXPECT_NE(page.find(".B " + sub + " "), std::string::npos) << sub << " has no entry in the page";
            EXPECT_NE(completion.find(sub), std::string::npos) << sub;
        }
        for (const auto& option : options) {
            std::string escaped;  // the page writes "--id" as "\-\-id"
            // Only hyphens are changed, since roff may print a bare one as a typographic hyphen
            // that cannot be copied into a shell.
            for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find(escaped), std::string::npos) << option << " is not in the page";
            EXPECT_NE(completion.find(option), std::string::npos) << option << " is not completed";
        }
    }
}

// The attribute names that the completion offers are the ones the tools
// take: in a query, the record's own and the table of facts; after -attr,
// --sort and vesko-mdls -name, those and the index's own attributes.
TEST_F(ManualsTest, CompletionOffersEveryAttributeName) {
    using vesko::indexstore::Attribute;
    // The order counts: this is compared as a vector with the list in the completion, first the
    // record's own attributes as given here, then the facts in the order of their table.
    std::vector<std::string> queried;
    for (Attribute a : {Attribute::kFSName, Attribute::kDisplayName, Attribute::kTextContent, Attribute::kPath,
                        Attribute::kContentType})
        queried.push_back(vesko::indexstore::AttributeName(a));
    for (const auto& fact : vesko::tools::kFactNames) queried.emplace_back(fact.name);
    // A set, since the order of the longer lists is left free. It holds the queried names and the
    // three of the index, which vesko-mdfind is not expected to offer inside a query.
    std::set<std::string> shown(queried.begin(), queried.end());
    shown.insert({"com_vesko_index_importer", "com_vesko_index_indexed", "com_vesko_index_host"});
    // The words of the double-quoted text that follows `marker` in the file.
    auto wordsAfter = [](const std::string& text, const std::string& marker) {
        std::vector<std::string> words;
        const std::size_t at = text.find(marker);
        EXPECT_NE(at, std::string::npos) << marker;
        // EXPECT reports a missing marker but goes on, and the arithmetic below must not start
        // from npos.
        if (at == std::string::npos) return words;
        // In names="a b" with the marker names=, from is the position of a and to that of the
        // closing quote, which leaves "a b".
        const std::size_t from = text.find('"', at + marker.size()) + 1, to = text.find('"', from);
        // Reading by words splits at any white space, so the list in the file may run over several
        // lines.
        std::istringstream in(text.substr(from, to - from));
        for (std::string word; in >> word;) words.push_back(word);
        return words;
    };
    const std::string mdfind = FileText(Completion("vesko-mdfind"));
    // Equal as vectors: the same names in the same order, and none twice.
    EXPECT_EQ(wordsAfter(mdfind, "_vesko_attribute_names="), queried);
    // The markers are the case patterns under which the completion handles these options. Changing
    // the spelling or the order of the alternatives there means changing them here too.
    for (const auto& [tool, marker] :
         {std::pair{"vesko-mdfind", "--attr | -attr | --sort)"}, std::pair{"vesko-mdls", "--name | -name)"}}) {
        SCOPED_TRACE(tool);
        const auto words = wordsAfter(FileText(Completion(tool)), marker);
        // Sets hide a repeated name, so the number of words is compared as well.
        EXPECT_EQ(std::set<std::string>(words.begin(), words.end()), shown);
        EXPECT_EQ(words.size(), shown.size()) << "a name given twice";
    }
}

TEST_F(ManualsTest, BashCompletesSubcommandsOptionsAndFiles) {
    ASSERT_TRUE(vesko::test::ProgramsPresent({"bash"}, "bash"));
    // One file of each kind the completion tells apart: a JSON description, a job document, its
    // "._" sidecar, an unrelated text file and a folder with a document and a sidecar of its own.
    // All but the sidecars start with r, so one short prefix shows which kinds a position takes.
    std::ofstream(dir / "render.json") << "{}";
    std::ofstream(dir / "render.job") << "";
    std::ofstream(dir / "._render.job") << "";
    std::ofstream(dir / "readme.txt") << "";
    fs::create_directory(dir / "runs");
    std::ofstream(dir / "runs/a.job") << "";
    std::ofstream(dir / "runs/._a.job") << "";
    using Words = std::vector<std::string>;
    const struct {
        std::string tool;
        // The command comes first and the word being completed last; an empty last word is Tab
        // pressed after a space.
        Words words;
        // In the order that Complete() sorts into. For "make r" it is render.json and runs, since
        // the first argument is a description or a folder that may hold one; for "make render.json
        // re" every file fits the second. An empty list says that nothing may be offered, as after
        // --id, which takes a number, or once all arguments are given.
        Words expected;
    } cases[] = {
        {"vesko-job", {"vesko-job", "sh"}, {"show"}},
        {"vesko-job", {"vesko-job", "m"}, {"make"}},
        {"vesko-job",
         {"vesko-job", ""},
         {"--help", "--version", "chart", "make", "show", "text", "thumbnail", "timeline"}},
        {"vesko-job", {"vesko-job", "t"}, {"text", "thumbnail", "timeline"}},
        {"vesko-job", {"vesko-job", "chart", "--"}, {"--help", "--id", "--output", "--width"}},
        {"vesko-job", {"vesko-job", "show", "--s"}, {"--summary"}},
        {"vesko-job", {"vesko-job", "chart", "render.job", "-o", "r"}, {"runs"}},  // a picture or a folder
        {"vesko-job",
         {"vesko-job", "thumbnail", "-s", "256", "render.job", "re"},
         {"readme.txt", "render.job", "render.json"}},
        {"vesko-job", {"vesko-job", "thumbnail", "-s", "256", "render.job", "t.png", ""}, {}},
        {"vesko-job", {"vesko-job", "--v"}, {"--version"}},
        {"vesko-job", {"vesko-job", "make", "--f"}, {"--flags", "--force"}},
        {"vesko-job", {"vesko-job", "text", "--"}, {"--help", "--id"}},
        {"vesko-job", {"vesko-job", "make", "r"}, {"render.json", "runs"}},  // a description first
        {"vesko-job", {"vesko-job", "make", "render.json", "re"}, {"readme.txt", "render.job", "render.json"}},
        {"vesko-job", {"vesko-job", "show", "--id", ""}, {}},  // a number
        {"vesko-job", {"vesko-job", "show", "--id", "3", "render.j"}, {"render.job", "render.json"}},
        {"vesko-job", {"vesko-job", "show", "render.job", ""}, {}},
        {"vesko-mdimport", {"vesko-mdimport", "--l"}, {"--list"}},
        {"vesko-mdimport", {"vesko-mdimport", "--q"}, {"--quiet"}},
        {"vesko-mdimport", {"vesko-mdimport", "--json", "ru"}, {"runs"}},
        {"vesko-login-items", {"vesko-login-items", ""}, {"--help", "--root", "--version", "add", "list"}},
        {"vesko-index", {"vesko-index", "e"}, {"erase", "export"}},
        {"vesko-index", {"vesko-index", "--db", "x", "update", "--b"}, {"--batch"}},
        {"vesko-index", {"vesko-index", "watch", "r"}, {"runs"}},
        {"vesko-index", {"vesko-index", "export", "--n"}, {"--ndjson"}},
        {"vesko-index", {"vesko-index", "c"}, {"chart"}},
        {"vesko-index", {"vesko-index", "chart", "harbour", "--w"}, {"--wait", "--width"}},
        {"vesko-index",
         {"vesko-index", "chart", "harbour", "-o", "r"},
         {"readme.txt", "render.job", "render.json", "runs"}},
        {"vesko-mdfind", {"vesko-mdfind", "-onlyin", "r"}, {"runs"}},
        {"vesko-mdfind", {"vesko-mdfind", "--c"}, {"--count"}},
        // Attribute names, also inside an expression.
        {"vesko-mdfind", {"vesko-mdfind", "kMDItemD"}, {"kMDItemDisplayName"}},
        {"vesko-mdfind",
         {"vesko-mdfind", "com_vesko_job_node_c"},
         {"com_vesko_job_node_clocks_mhz", "com_vesko_job_node_count"}},
        {"vesko-mdfind",
         {"vesko-mdfind", "com_vesko_job_state == running && (kMDItemFSS"},
         {"com_vesko_job_state == running && (kMDItemFSSize"}},
        {"vesko-mdfind", {"vesko-mdfind", "-onlyin", "runs", "kMDItemC"}, {"kMDItemContentType"}},
        {"vesko-mdfind", {"vesko-mdfind", "harb"}, {}},
        {"vesko-mdfind", {"vesko-mdfind", "-attr", "com_vesko_index_h"}, {"com_vesko_index_host"}},
        // Job documents without their sidecars, unless one is asked for.
        {"vesko-job", {"vesko-job", "show", "._"}, {"._render.job"}},
        {"vesko-job", {"vesko-job", "text", "runs/"}, {"runs/a.job"}},
        {"vesko-job", {"vesko-job", "timeline", "render.job", "runs/"}, {"runs/a.job"}},
        {"vesko-mdfind", {"vesko-mdfind", "-attr", "com_vesko_job_node_n"}, {"com_vesko_job_node_names"}},
        {"vesko-mdfind", {"vesko-mdfind", "--l"}, {"--limit", "--live"}},
        {"vesko-mdls", {"vesko-mdls", "-name", "kMDItemFSN"}, {"kMDItemFSName"}},
        {"vesko-mdls", {"vesko-mdls", "--r"}, {"--raw"}},
        {"vesko-mdls", {"vesko-mdls", "ru"}, {"runs"}},
        {"vesko-login-items", {"vesko-login-items", "--root", "r"}, {"runs"}},
        {"vesko-login-items", {"vesko-login-items", "--root", "runs", "l"}, {"list"}},
        {"vesko-login-items", {"vesko-login-items", "list", "--"}, {"--help", "--json"}},
        {"vesko-login-items", {"vesko-login-items", "add", "re"}, {"readme.txt", "render.job", "render.json"}},
        {"vesko-login-items", {"vesko-login-items", "add", "render.job", ""}, {}},
    };
    for (const auto& c : cases) {
        // Prints the words of a failing case, as many cases share the same tool.
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(Complete(c.tool, c.words), c.expected);
    }
}

TEST_F(ManualsTest, EveryToolPrintsItsVersion) {
    for (const auto& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const ShellRun run = Run(tool.name, "--version");
        EXPECT_EQ(run.status, 0);
        // The whole output is compared, so nothing may come before the name or after the version.
        EXPECT_EQ(run.out, tool.name + " " VESKO_VERSION "\n");
        EXPECT_EQ(run.err, "");
        // The option has to be listed in the help as well as work.
        EXPECT_NE(Run(tool.name, "--help").out.find("--version"), std::string::npos);
    }
}

// --help and --version whose text does not reach standard output (a full
// disk) fail the run with one line that says so.
TEST_F(ManualsTest, HelpAndVersionThatAreLostFailTheRun) {
    for (const auto& tool : kTools) {
        // The tools word this failure in two ways: two of them as a sentence, the rest with the
        // stream's name before the colon.
        const std::string lost = tool.name == "vesko-job" || tool.name == "vesko-login-items"
                                     ? "standard output cannot be written"
                                     : "standard output: cannot write";
        // /dev/full can be opened, but every write to it fails as on a full disk. Output is
        // buffered, so the failure may come only when the text is flushed, and a tool that does
        // not look at that point would end with 0.
        for (const std::string option : {"--help", "--version"}) {
            SCOPED_TRACE(tool.name + " " + option);
            const ShellRun run = Run(tool.name, option + " >/dev/full");
            // The index's readers fail as grep does.
            EXPECT_EQ(run.status, tool.name == "vesko-mdfind" || tool.name == "vesko-mdls" ? 2 : 1);
            EXPECT_EQ(run.err, tool.name + ": " + lost + "\n");
        }
    }
}

// Wrong usage: exit status 2 and one line on standard error that starts
// with the tool's name, like every other message of the tools.
TEST_F(ManualsTest, UsageErrorsNameTheToolAndUnknownSubcommandsSaySo) {
    const struct {
        std::string tool;
        // Given to the shell as typed; empty runs the tool with no arguments at all.
        std::string args;
        // The suggestions are tried from both sides: "stat" is two letters short of "status" and
        // gets one, while "updating", three changes away from "update", gets only the list of
        // subcommands. The list is spelled out in each message, so a new subcommand changes these
        // lines too.
        std::string message;  // the whole line, or empty for any line that starts right
    } cases[] = {
        {"vesko-job", "frobnicate",
         "vesko-job: unknown subcommand \"frobnicate\" (make, show, text, chart, thumbnail or timeline; see --help)"},
        {"vesko-job", "shw a.job",
         "vesko-job: unknown subcommand \"shw\": did you mean \"show\"? (make, show, text, chart, thumbnail or "
         "timeline; see --help)"},
        {"vesko-job", "timelines a.job",
         "vesko-job: unknown subcommand \"timelines\": did you mean \"timeline\"? (make, show, text, chart, "
         "thumbnail or timeline; see --help)"},
        {"vesko-job", "txet a.job",
         "vesko-job: unknown subcommand \"txet\": did you mean \"text\"? (make, show, text, chart, thumbnail or "
         "timeline; see --help)"},
        {"vesko-job", "", "vesko-job: a subcommand is required (see --help)"},
        {"vesko-job", "show", ""},
        {"vesko-job", "show a.job --id seven", ""},
        {"vesko-job", "make a.json b.job --colour", ""},
        {"vesko-mdimport", "--no-such-option", ""},
        {"vesko-mdimport", "", "vesko-mdimport: no files given (see --help)"},
        {"vesko-login-items", "frobnicate",
         "vesko-login-items: unknown subcommand \"frobnicate\" (list or add; see --help)"},
        {"vesko-login-items", "lst",
         "vesko-login-items: unknown subcommand \"lst\": did you mean \"list\"? (list or add; see --help)"},
        {"vesko-login-items", "", "vesko-login-items: a subcommand is required (see --help)"},
        {"vesko-login-items", "add", ""},
        {"vesko-index", "frobnicate",
         "vesko-index: unknown subcommand \"frobnicate\" (update, watch, status, erase, export, chart or serve; "
         "see --help)"},
        {"vesko-index", "updat /tmp",
         "vesko-index: unknown subcommand \"updat\": did you mean \"update\"? (update, watch, status, erase, "
         "export, chart or serve; see --help)"},
        {"vesko-index", "exprot",
         "vesko-index: unknown subcommand \"exprot\": did you mean \"export\"? (update, watch, status, erase, "
         "export, chart or serve; see --help)"},
        {"vesko-index", "stat",
         "vesko-index: unknown subcommand \"stat\": did you mean \"status\"? (update, watch, status, erase, "
         "export, chart or serve; see --help)"},
        {"vesko-index", "updating",
         "vesko-index: unknown subcommand \"updating\" (update, watch, status, erase, export, chart or serve; "
         "see --help)"},
        {"vesko-index", "", "vesko-index: a subcommand is required (see --help)"},
        {"vesko-index", "status --wait -1", ""},
        {"vesko-mdfind", "", "vesko-mdfind: no query given (see --help)"},
        {"vesko-mdfind", "--no-such-option x", ""},
        {"vesko-mdfind", "--reverse x", "vesko-mdfind: --reverse is the order of --sort (see --help)"},
        {"vesko-mdfind", "--sort kMDItemBogus x", "vesko-mdfind: --sort: unknown attribute kMDItemBogus (see --help)"},
        {"vesko-mdfind", "-live -count x", "vesko-mdfind: -live takes no -count, --limit or --sort (see --help)"},
        {"vesko-mdls", "", "vesko-mdls: no files given (see --help)"},
        {"vesko-mdls", "--json -raw a.job",
         "vesko-mdls: --json gives the whole record: it takes no --raw or --name (see --help)"},
        {"vesko-mdls", "--no-such-option a.job", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args);
        const ShellRun run = Run(c.tool, c.args);
        EXPECT_EQ(run.status, 2);
        // The complaint belongs on standard error alone, so that a program reading the output
        // through a pipe does not take it for data.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(c.tool + ": ")) << run.err;
        // Exactly one newline: a usage text printed after the message would fail here.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (!c.message.empty()) {
            EXPECT_EQ(run.err, c.message + "\n");
        }
    }
}

// The date forms that the JSON guide and the manual page give are the ones
// the tool reads, and the ones they say it refuses are refused with a line
// that names both accepted forms.
TEST_F(ManualsTest, TheDocumentedDateFormsAreTheAcceptedOnes) {
    const std::string guide = FileText(VESKO_SOURCE_DIR "/docs/job-json.md");
    const std::string page = FileText(ManPage("vesko-job"));
    const struct {
        const char* text;
        // The refused ones cover a zone, a fraction, a missing time, a 29 February in 2005, which
        // is no leap year, the hour 24 and the year 0. The first second of year 1 is still
        // accepted.
        bool accepted;
    } cases[] = {
        {"2005-06-14 10:02:41", true},   {"2005-06-14T10:02:41", true},        {"0001-01-01 00:00:00", true},
        {"2005-06-14T10:02:41Z", false}, {"2005-06-14T10:02:41+02:00", false}, {"2005-06-14 10:02:41.5", false},
        {"2005-06-14", false},           {"2005-02-29 10:00:00", false},       {"2005-03-01 24:00:00", false},
        {"0000-01-01 00:00:00", false},
    };
    // Searched with the quotes and backticks that the guide puts around it in Markdown.
    EXPECT_NE(guide.find("`\"2005-06-14T10:02:41\"`"), std::string::npos) << "the ISO form is not in the guide";
    // The page is read as roff source, where the hyphens of the date are escaped; the colons are
    // not.
    EXPECT_NE(page.find("2005\\-06\\-14T10:02:41"), std::string::npos) << "the ISO form is not in the page";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The stream is a temporary that closes at the end of the statement, so the tool finds the
        // description complete.
        std::ofstream(dir / "dated.json") << R"({"properties": {"startTime": ")" << c.text << R"("}})";
        // Takes away the document of an earlier accepted case, so that each run starts without an
        // output file.
        fs::remove(dir / "dated.job");
        const ShellRun run = Run("vesko-job", "make dated.json dated.job");
        // A date that is refused is a fault in the description and not in the command line, so the
        // status is 1 and not 2.
        EXPECT_EQ(run.status, c.accepted ? 0 : 1) << run.err;
        if (!c.accepted) {
            EXPECT_NE(run.err.find("YYYY-MM-DD HH:MM:SS (or YYYY-MM-DDTHH:MM:SS)"), std::string::npos) << run.err;
        }
    }
    // Both forms of one time are the same count.
    std::ofstream(dir / "a.json") << R"({"properties": {"startTime": "2005-06-14T10:02:41"}})";
    std::ofstream(dir / "b.json") << R"({"properties": {"startTime": "2005-06-14 10:02:41"}})";
    // ASSERT, since the comparison below means something only when both documents were made.
    ASSERT_EQ(Run("vesko-job", "make a.json a.job").status, 0);
    ASSERT_EQ(Run("vesko-job", "make b.json b.job").status, 0);
    // Compared byte for byte, so neither the separator of the date nor the name of the description
    // may leave a trace in the document.
    EXPECT_EQ(FileText(dir / "a.job"), FileText(dir / "b.job"));
}

}  // namespace
