// The tools' command lines, read with CLI11 in one way: the version flag,
// a first word that names no subcommand, parse errors as a usage line, and
// --help or --version whose text must reach standard output.
#pragma once

#include <CLI/CLI.hpp>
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

// When the first argument is a word (not an option) that names none of
// `subcommands`, prints 'PROGRAM: unknown subcommand "WORD" (a, b or c; see
// --help)' and gives true.
inline bool UnknownSubcommand(std::string_view program, int argc, char** argv,
                              const std::vector<const CLI::App*>& subcommands) {
    if (argc < 2 || argv[1][0] == '-') return false;
    const std::string word = argv[1];
    std::string names;
    std::size_t i = 0;
    for (const CLI::App* sub : subcommands) {
        if (sub->check_name(word)) return false;
        if (i > 0) names += i + 1 == subcommands.size() ? " or " : ", ";
        names += sub->get_name();
        ++i;
    }
    PrintError(program, "unknown subcommand \"" + word + "\" (" + names + "; see --help)");
    return true;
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
