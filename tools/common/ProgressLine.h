// A count of the files done, on one line of standard error when that is a
// terminal: "PROGRAM: 40 of 120 files". Anything else written there must
// Clear() the line first, so that it starts a line of its own.
//
// A terminal that cannot rewrite a line in place (TERM unset, empty or
// "dumb": an editor's shell buffer, a serial console), or a user who asks
// for plain output with NO_COLOR, gets a whole line at every tenth of the
// files instead, with no control characters at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesko::tools {

// Whether the terminal takes the carriage return and the erase-line
// sequence that rewrite a line in place, as TERM and NO_COLOR tell.
bool TerminalRewritesLines();

class ProgressLine {
public:
    // A rewritten line is drawn at every `stride`-th file and at the last.
    explicit ProgressLine(std::string_view program, std::size_t stride = 1);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { Clear(); }

    // `done` of `total` files; a count that starts again at 0 starts a new
    // run of tenths. Fewer than 20 files are not counted.
    void Step(std::size_t done, std::size_t total);
    // Takes a rewritten line away.
    void Clear();

private:
    std::string program_;
    std::size_t stride_;
    bool on_;
    bool rewrite_;
    bool shown_ = false;
    std::size_t lastTenth_ = 0;
};

}  // namespace vesko::tools
