#include "tools/common/ProgressLine.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace vesko::tools {

bool TerminalRewritesLines() {
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor && *noColor) return false;
    return term && *term && std::string_view(term) != "dumb";
}

ProgressLine::ProgressLine(std::string_view program, std::size_t stride)
    : program_(program),
      stride_(stride > 0 ? stride : 1),
      on_(isatty(STDERR_FILENO) == 1),
      rewrite_(on_ && TerminalRewritesLines()) {}

void ProgressLine::Step(std::size_t done, std::size_t total) {
    if (!on_ || total < 20) return;
    if (!rewrite_) {
        if (done == 0) lastTenth_ = 0;
        if (done == 0 || done * 10 / total == lastTenth_) return;
        lastTenth_ = done * 10 / total;
        std::cerr << program_ << ": " << done << " of " << total << " files" << std::endl;
        return;
    }
    if (done % stride_ != 0 && done != total) return;
    std::cerr << "\r" << program_ << ": " << done << " of " << total << " files\033[K" << std::flush;
    shown_ = true;
}

void ProgressLine::Clear() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
}

}  // namespace vesko::tools
