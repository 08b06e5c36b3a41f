// The tools' command lines, read with CLI11 in one way: the version flag,
// a first word that names no subcommand, parse errors as a usage line, and
// --help or --version whose text must reach standard output.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <deque>
#include <initializer_list>
#include <stdexcept>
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

// A command line taken apart as CLI11 reads it, the operands kept apart
// from the options: the arguments CLI11 would give to the positional
// option stay where they are (pointers into argv), and only the options
// and their values are copied, for CLI::App::parse. A tool given 100,000
// paths then holds one copy of them, argv's. `app` keeps its positional
// option (for --help), which then hears of nothing.
//
// Read as CLI11 reads: "--" makes every argument after it an operand; an
// option that takes a value takes the next argument whatever it is when
// none is attached ("-t5", "--timeout=5"); a group of short flags is a
// flag, then the rest as an argument of its own ("-qf" as "-q" "-f", and
// "-q5" as "-q" and the operand "-5"); a dash and a digit that names no
// option is an operand; an unknown option goes to CLI11, which refuses
// it. `app` has no subcommands, and each of its options takes a fixed
// number of values (a flag none); std::logic_error otherwise.
class OperandSplitter {
public:
    explicit OperandSplitter(const CLI::App& app) : app_(app) {
        if (!app.get_subcommands({}).empty()) throw std::logic_error("OperandSplitter: an app with subcommands");
        for (const CLI::Option* o : app.get_options())
            if (!o->get_positional() && (o->get_allow_extra_args() || o->get_items_expected_max() != ValuesOf(o)))
                throw std::logic_error("OperandSplitter: " + o->get_name() + " takes a varying number of values");
    }

    // The next argument (it must outlive the operands).
    void Take(const char* argument) {
        if (owed_ > 0) {
            --owed_;
            options_.emplace_back(argument);
        } else if (operandsOnly_) {
            operands_.push_back(argument);
        } else if (std::string_view(argument) == "--") {
            operandsOnly_ = true;
        } else {
            Classify(argument);
        }
    }

    // The options and their values, reversed as CLI::App::parse takes
    // them.
    std::vector<std::string> TakeOptions() {
        std::reverse(options_.begin(), options_.end());
        return std::move(options_);
    }
    // The operands in their order: pointers into the arguments taken, or
    // into this splitter for the operands that ended a group of flags.
    std::vector<const char*>& operands() { return operands_; }

private:
    static bool ValidFirst(char c) { return c != '-' && c != '!' && c != ' ' && c != '\n'; }
    // The values an option takes (0 for a flag), as CLI11 counts them.
    static int ValuesOf(const CLI::Option* o) { return std::min(o->get_type_size_min(), o->get_items_expected_min()); }
    const CLI::Option* Find(std::string_view name, bool isLong) const {
        for (const CLI::Option* o : app_.get_options())
            if (isLong ? o->check_lname(std::string(name)) : o->check_sname(std::string(name))) return o;
        return nullptr;
    }
    // An option given `attached` values in its own argument takes the rest
    // of its values from the arguments after it.
    void Owe(const CLI::Option* o, int attached) {
        if (o && o->get_items_expected_max() > 0) owed_ = std::max(0, ValuesOf(o) - attached);
    }
    void Classify(const char* argument) {
        const std::string_view a = argument;
        if (a.size() > 2 && a.starts_with("--") && ValidFirst(a[2])) {
            const std::size_t equals = a.find('=');
            options_.emplace_back(a);
            const bool value = equals != std::string_view::npos && equals + 1 < a.size();
            Owe(Find(a.substr(2, equals == std::string_view::npos ? a.npos : equals - 2), true), value ? 1 : 0);
            return;
        }
        if (a.size() > 1 && a[0] == '-' && ValidFirst(a[1])) {
            const CLI::Option* o = Find(a.substr(1, 1), false);
            if (o || a[1] < '0' || a[1] > '9') {
                if (!o || o->get_items_expected_max() > 0 || a.size() == 2) {
                    options_.emplace_back(a);
                    Owe(o, a.size() > 2 ? 1 : 0);
                    return;
                }
                // A flag, then the rest of the group as an argument of its own.
                options_.emplace_back(a.substr(0, 2));
                made_.push_back("-" + std::string(a.substr(2)));
                Classify(made_.back().c_str());
                return;
            }
        }
        operands_.push_back(argument);
    }

    const CLI::App& app_;
    std::vector<std::string> options_;
    std::vector<const char*> operands_;
    std::deque<std::string> made_;  // the rest of a group of flags
    int owed_ = 0;                  // the arguments still owed to the last option as its values
    bool operandsOnly_ = false;
};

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
