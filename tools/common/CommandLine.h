// The tools' command lines, read with CLI11 in one way: the version flag,
// a first word that names no subcommand, parse errors as a usage line, and
// --help or --version whose text must reach standard output.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "tools/common/ToolOutput.h"

#ifndef VESKO_VERSION
#error "the tools are built with VESKO_VERSION defined"
#endif

namespace vesko::tools {

// --version, printing "PROGRAM VERSION".
inline void AddVersionFlag(CLI::App& app, std::string_view program) {
    app.set_version_flag("--version", std::string(program) + " " VESKO_VERSION, "Print the version and exit");
}

// The number of single-character insertions, deletions and substitutions
// that turn `a` into `b` (Levenshtein distance, byte by byte).
inline std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// When the first argument is a word (not an option) that names none of
// `subcommands`, prints 'PROGRAM: unknown subcommand "WORD" (a, b or c; see
// --help)' and gives true. A word within two edits of a subcommand's name
// (a typing slip) gets the closest one (the first of equals) suggested:
// 'PROGRAM: unknown subcommand "shw": did you mean "show"? (a, b or c; see --help)'.
inline bool UnknownSubcommand(std::string_view program, int argc, char** argv,
                              const std::vector<const CLI::App*>& subcommands) {
    if (argc < 2 || argv[1][0] == '-') return false;
    const std::string word = argv[1];
    constexpr std::size_t kMostEdits = 2;
    std::string names, closest;
    std::size_t closestEdits = kMostEdits + 1;
    std::size_t i = 0;
    for (const CLI::App* sub : subcommands) {
        if (sub->check_name(word)) return false;
        if (i > 0) names += i + 1 == subcommands.size() ? " or " : ", ";
        names += sub->get_name();
        if (const std::size_t edits = EditDistance(word, sub->get_name()); edits < closestEdits) {
            closestEdits = edits;
            closest = sub->get_name();
        }
        ++i;
    }
    const std::string guess = closest.empty() ? "" : ": did you mean \"" + closest + "\"?";
    PrintError(program, "unknown subcommand \"" + word + "\"" + guess + " (" + names + "; see --help)");
    return true;
}

// The arguments after the program's name with the host tools' single-dash
// spellings made this parser's: each of `doubled` ("-name") gets a second
// dash, each of `renamed` its new name ("-0" as "--null"); none after
// "--". Reversed, as CLI::App::parse takes a vector.
inline std::vector<std::string> HostSpellings(
    int argc, char** argv, std::initializer_list<std::string_view> doubled,
    std::initializer_list<std::pair<std::string_view, std::string_view>> renamed) {
    std::vector<std::string> out;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") options = false;
        if (options) {
            if (std::find(doubled.begin(), doubled.end(), a) != doubled.end()) a = "-" + a;
            for (const auto& [from, to] : renamed)
                if (a == from) a = std::string(to);
        }
        out.push_back(a);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The options of a tool that reads the index: where it is (--db) and how
// long to wait for a busy one (--wait).
inline void AddIndexOptions(CLI::App& app, std::string& db, double& wait) {
    app.add_option("--db", db,
                   "The index: a file, or a postgresql:// URL of a shared one (default $VESKO_INDEX_URL, else "
                   "$XDG_DATA_HOME/vesko/index.sqlite)");
    app.add_option("--wait", wait, "Seconds to wait for a busy index (default 10)")->check(CLI::NonNegativeNumber);
}

// Parses the command line (`arguments` as CLI::App::parse takes them).
// Nothing when the tool is to go on; otherwise the status to exit with: 2
// after a usage line, 0 after --help or --version, or 1 when that text did
// not reach standard output ("PROGRAM: LOST" said then).
template <typename... Arguments>
std::optional<int> ParseCommandLine(CLI::App& app, std::string_view program, std::string_view lost,
                                    Arguments&&... arguments) {
    try {
        app.parse(std::forward<Arguments>(arguments)...);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {  // --help, --version
            app.exit(e);
            return OutputWritten(program, lost) ? 0 : 1;
        }
        return UsageError(program, e.what());
    }
    return std::nullopt;
}

}  // namespace vesko::tools
