/*
 * Counts progress on standard error, rewriting one line or printing whole lines as the terminal
 * allows. Step decides whether a count is worth drawing, Text measures the rate against the start
 * of the run, and ProgressText turns the numbers into words. Text also records that start, so Step
 * calls it even for some counts it does not draw.
 */
#include "tools/common/ProgressLine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vesko::tools {
namespace {

// How long a run goes before its rate is said: before that, it is mostly
// the start's cost.
constexpr double kSettleSeconds = 1.0;

std::string RateText(double rate) {
    char text[32];
    if (rate >= 10)
        std::snprintf(text, sizeof text, "%.0f", rate);
    else
        std::snprintf(text, sizeof text, "%.1f", rate);
    return text;
}

}  // namespace

bool TerminalRewritesLines() {
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor && *noColor) return false;
    return term && *term && std::string_view(term) != "dumb";
}

std::string TimeLeftText(double seconds) {
    // Written as a negation so that NaN lands here too.
    if (!(seconds >= 10)) return "a few seconds left";
    // Rounds to the nearest 5 s; from 57.5 on that would give 60, so minutes take over.
    if (seconds < 57.5) return "about " + std::to_string(std::lround(seconds / 5) * 5) + " s left";
    const long minutes = std::max(1L, std::lround(seconds / 60));
    if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
    const long hours = minutes / 60, rest = minutes % 60;
    return "about " + std::to_string(hours) + " h" + (rest ? " " + std::to_string(rest) + " min" : "") + " left";
}

std::string ProgressText(std::string_view program, std::string_view noun, std::size_t done, std::size_t total,
                         double rate) {
    std::string text =
        std::string(program) + ": " + std::to_string(done) + " of " + std::to_string(total) + " " + std::string(noun);
    if (rate > 0 && done > 0) {
        text += ", " + RateText(rate) + " a second";
        // The test also keeps the unsigned subtraction from wrapping.
        if (done < total) text += ", " + TimeLeftText(double(total - done) / rate);
    }
    return text;
}

ProgressLine::ProgressLine(std::string_view program, std::size_t stride, std::string_view noun)
    : program_(program),
      noun_(noun),
      stride_(stride > 0 ? stride : 1),
      on_(isatty(STDERR_FILENO) == 1),
      rewrite_(on_ && TerminalRewritesLines()) {}

std::string ProgressLine::Text(std::size_t done, std::size_t total) {
    const auto now = Clock::now();
    // A count below the baseline restarts the run, as done - begunWith_ would wrap otherwise.
    if (!begun_ || done == 0 || done < begunWith_) {
        begun_ = true;
        begunAt_ = now;
        begunWith_ = done;
    }
    const double seconds = std::chrono::duration<double>(now - begunAt_).count();
    const double rate = seconds >= kSettleSeconds ? double(done - begunWith_) / seconds : 0;
    return ProgressText(program_, noun_, done, total, rate);
}

void ProgressLine::Step(std::size_t done, std::size_t total) {
    // This also keeps the division by total below from meeting a zero.
    if (!on_ || total < 20) return;
    if (!rewrite_) {
        if (done == 0) lastTenth_ = 0;
        // The rate is measured from the run's first step, drawn or not.
        if (done == 0 || !begun_) Text(done, total);
        // With 120 items and no tenth printed yet, 11 gives tenth 0 and is skipped, 12 gives 1 and
        // prints.
        if (done == 0 || done * 10 / total == lastTenth_) return;
        lastTenth_ = done * 10 / total;
        std::cerr << Text(done, total) << std::endl;
        return;
    }
    if (done % stride_ != 0 && done != total) {
        if (!begun_) Text(done, total);
        return;
    }
    // Erasing to the line's end removes what a longer earlier text left behind.
    std::cerr << "\r" << Text(done, total) << "\033[K" << std::flush;
    shown_ = true;
}

void ProgressLine::Clear() {
    // shown_ is set only by rewriting, so plain terminals get no control characters here.
    if (shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
}

}  // namespace vesko::tools
