// The operands of a command line read apart from CLI11 (OperandSplitter):
// for every command line, the operands in their order, the options' values
// and the error (when there is one) are those CLI11 gives when it reads the
// whole line itself with a positional option.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/common/CommandLine.h"

namespace {

// What one reading of a command line came to.
struct Reading {
    std::vector<std::string> operands;
    bool json = false, force = false, quiet = false;
    int timeout = 0;
    unsigned jobs = 0;
    std::string error;  // empty when it parsed

    bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& r) {
    out << "operands:";
    for (const auto& o : r.operands) out << " [" << o << "]";
    return out << " json " << r.json << " force " << r.force << " quiet " << r.quiet << " timeout " << r.timeout
               << " jobs " << r.jobs << " error [" << r.error << "]";
}

// An app with the shape of vesko-mdimport's: flags, single and grouped,
// and options that take one value.
void AddOptions(CLI::App& app, Reading& r, std::vector<std::string>& paths) {
    app.add_option("paths", paths, "Files");
    app.add_flag("--json", r.json);
    app.add_flag("-f,--force", r.force);
    app.add_flag("-q,--quiet", r.quiet);
    app.add_option("-t,--timeout", r.timeout)->check(CLI::Range(1, 100));
    app.add_option("-j,--jobs", r.jobs);
    app.add_flag("-l,-L,--list");
    app.set_version_flag("--version", "1");
}

Reading ByCli11(const std::vector<std::string>& args) {
    Reading r;
    CLI::App app;
    AddOptions(app, r, r.operands);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        r.error = e.what();
    }
    return r;
}

Reading Split(const std::vector<std::string>& args) {
    Reading r;
    CLI::App app;
    std::vector<std::string> none;
    AddOptions(app, r, none);
    vesko::tools::OperandSplitter split(app);
    for (const auto& a : args) split.Take(a.c_str());
    try {
        app.parse(split.TakeOptions());
    } catch (const CLI::ParseError& e) {
        r.error = e.what();
    }
    for (const char* p : split.operands()) r.operands.emplace_back(p);
    EXPECT_TRUE(none.empty()) << "CLI11 was given an operand";
    return r;
}

TEST(OperandSplitter, ReadsEveryCommandLineAsCli11Does) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"a", "b", "c"},
        {"--json", "a", "-q", "b", "--force", "c"},  // options before, between and after
        {"a", "--", "-q", "--json", "--", "b"},      // after "--", operands only
        {"--"},
        {"-t", "5", "a"},
        {"a", "-t5", "b"},
        {"--timeout=5", "a", "--jobs", "3"},
        {"--timeout=", "5", "a"},  // an empty attached value: the next is taken
        {"-t", "--", "a"},         // a value taken whatever it is
        {"-t", "-q", "a"},
        {"-t"},
        {"--jobs"},
        {"-qf", "a"},  // a group of flags
        {"-qft5", "a"},
        {"-qft", "5", "a"},
        {"-qj2", "a"},
        {"-q5", "a"},  // a flag, then "-5", which names no option: an operand
        {"-5", "-", "a"},
        {"-qx", "a"},  // an unknown option in a group
        {"-x", "a", "-y"},
        {"--bogus", "a"},
        {"--json=1", "a"},
        {"---x", "-!x", "- x", "a"},
        {"", "a"},
        {"-t", "0", "a"},  // a value its check refuses
        {"-t", "x", "a"},
        {"-L", "-l", "--list"},
        {"a", "--version"},
        {"a", "--", "--version"},
    };
    for (const auto& line : lines) {
        std::string shown;
        for (const auto& a : line) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        EXPECT_EQ(Split(line), ByCli11(line));
    }
}

TEST(OperandSplitter, KeepsTheOperandsWhereTheyAre) {
    CLI::App app;
    Reading r;
    std::vector<std::string> none;
    AddOptions(app, r, none);
    vesko::tools::OperandSplitter split(app);
    char a[] = "a", q[] = "-q", b[] = "b";
    for (char* arg : {a, q, b}) split.Take(arg);
    ASSERT_EQ(split.operands().size(), 2u);
    EXPECT_EQ(split.operands()[0], a);  // the same pointer, no copy
    EXPECT_EQ(split.operands()[1], b);
}

TEST(OperandSplitter, RefusesAnOptionOfVaryingValues) {
    CLI::App app;
    std::vector<std::string> many;
    app.add_option("--many", many);
    EXPECT_THROW(vesko::tools::OperandSplitter{app}, std::logic_error);
}

}  // namespace
