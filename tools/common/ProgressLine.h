// A count of the items done, on one line of standard error when that is a
// terminal: "PROGRAM: 40 of 120 files"; once the run has gone on for a
// second, also how fast it goes and the time it should still take:
// "PROGRAM: 400 of 1200 documents, 35 a second, about 25 s left". Anything
// else written there must Clear() the line first, so that it starts a line
// of its own.
//
// A terminal that cannot rewrite a line in place (TERM unset, empty or
// "dumb": an editor's shell buffer, a serial console), or a user who asks
// for plain output with NO_COLOR, gets a whole line at every tenth of the
// items instead, with no control characters at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vesko::tools {

// Whether the terminal takes the carriage return and the erase-line
// sequence that rewrite a line in place, as TERM and NO_COLOR tell.
bool TerminalRewritesLines();

// The time a run should still take, as the line says it: "a few seconds
// left", "about 25 s left", "about 2 min left", "about 1 h 10 min left".
std::string TimeLeftText(double seconds);

// The line for `done` of `total` items named `noun`, going at `rate` items
// a second (0 while that is not known: then the line says only the count),
// and with the time left while something is left.
std::string ProgressText(std::string_view program, std::string_view noun, std::size_t done, std::size_t total,
                         double rate);

class ProgressLine {
public:
    // A rewritten line is drawn at every `stride`-th item and at the last;
    // `noun` names what is counted.
    explicit ProgressLine(std::string_view program, std::size_t stride = 1, std::string_view noun = "files");
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { Clear(); }

    // `done` of `total` items; a count that starts again at 0 starts a new
    // run (of tenths, and of the rate). Fewer than 20 items are not counted.
    void Step(std::size_t done, std::size_t total);
    // Takes a rewritten line away.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;

    std::string Text(std::size_t done, std::size_t total);

    std::string program_;
    std::string noun_;
    std::size_t stride_;
    bool on_;
    bool rewrite_;
    bool shown_ = false;
    std::size_t lastTenth_ = 0;
    // When the run began, and how many were done then.
    bool begun_ = false;
    Clock::time_point begunAt_{};
    std::size_t begunWith_ = 0;
};

}  // namespace vesko::tools
