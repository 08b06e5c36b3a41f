// What the tools write on their standard streams: a diagnostic line, a
// usage error, the check at exit that standard output got everything
// written to it, and the results and statuses of the tools that look
// documents up in the index. Header-only, so that a tool that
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

// The exit statuses of the tools that look documents up in the index
// (vesko-mdfind, vesko-mdls), as grep's: all that was asked for found,
// something not found, and a failure (wrong usage, an index that cannot be
// read, output lost).
inline constexpr int kFoundStatus = 0;
inline constexpr int kNotFoundStatus = 1;
inline constexpr int kLookupFailedStatus = kUsageStatus;

// The standard output of such a tool: a result for each document, as one
// JSON object a line or in the tool's own text; the diagnostic lines
// between results; and the status it exits with.
class LookupOutput {
public:
    LookupOutput(std::string_view program, bool json) : program_(program), json_(json) {}

    bool json() const { return json_; }

    // Writes one result: with JSON, the object `object()` gives on a line
    // of its own; otherwise the text `text()` gives, as it is (it ends as
    // the tool's form ends it). Only the one written is made.
    template <typename Object, typename Text>
    void Result(const Object& object, const Text& text) const {
        if (json_)
            std::cout << object() << '\n';
        else
            std::cout << text();
    }

    // "PROGRAM: TEXT" on standard error after the results written so far
    // are flushed, so that where both streams go to one place the line
    // stands after them.
    void Note(std::string_view text) const {
        std::cout.flush();
        PrintError(program_, text);
    }

    // The same for a failure; gives kLookupFailedStatus.
    int Failed(std::string_view text) const {
        Note(text);
        return kLookupFailedStatus;
    }

    // Whether all the results got to standard output; when they did not,
    // says so (kOutputLost).
    bool Written() const { return OutputWritten(program_); }

    // The status to exit with once all is written: kFoundStatus or
    // kNotFoundStatus as `found` says, kLookupFailedStatus when the output
    // was lost.
    int Status(bool found) const {
        if (!Written()) return kLookupFailedStatus;
        return found ? kFoundStatus : kNotFoundStatus;
    }

    // The status for an exit that the command line decided (see
    // ParseCommandLine): --help's text lost is a failure, not the status
    // of something not found.
    static int CommandLineStatus(int exit) { return exit == 1 ? kLookupFailedStatus : exit; }

private:
    std::string_view program_;
    bool json_;
};

}  // namespace vesko::tools
