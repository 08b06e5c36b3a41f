// What the tools write on their standard streams besides their results: a
// diagnostic line, a usage error, and the check at exit that standard
// output got everything written to it. Header-only, so that a tool that
// links none of the tools' libraries (vesko-job, vesko-login-items) has it.
#pragma once

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace vesko::tools {

// The exit status of wrong usage.
inline constexpr int kUsageStatus = 2;

// What most tools say when their output was lost (a full disk, a closed
// pipe, a closed descriptor).
inline constexpr std::string_view kOutputLost = "standard output: cannot write";

// Writes "PROGRAM: TEXT" and a line end to standard error in one write, so
// that lines other processes write there meanwhile (the importers' own)
// cannot split it.
inline void PrintError(std::string_view program, std::string_view text) {
    std::string line;
    line.reserve(program.size() + text.size() + 3);
    line.append(program).append(": ").append(text).push_back('\n');
    std::cerr << line << std::flush;
}

// Whether everything written to standard output, through iostreams or
// stdio, got there: both are flushed and their error states looked at.
inline bool StandardOutputWritten() {
    std::cout.flush();
    return std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good();
}

// The same; when it did not, "PROGRAM: PROBLEM" on standard error.
inline bool OutputWritten(std::string_view program, std::string_view problem = kOutputLost) {
    if (StandardOutputWritten()) return true;
    PrintError(program, problem);
    return false;
}

// A message of the argument parser in the tools' own lower case: the first
// letter lowered, unless it starts a word in capitals ("A subcommand is
// required" -> "a subcommand is required", "URL ..." stays).
inline std::string LowerCaseFirst(std::string text) {
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!text.empty() && upper(text[0]) && !(text.size() > 1 && upper(text[1]))) text[0] = char(text[0] - 'A' + 'a');
    return text;
}

// Prints "PROGRAM: TEXT (see --help)", TEXT in lower case as above, and
// gives kUsageStatus.
inline int UsageError(std::string_view program, std::string_view text) {
    PrintError(program, LowerCaseFirst(std::string(text)) + " (see --help)");
    return kUsageStatus;
}

}  // namespace vesko::tools
