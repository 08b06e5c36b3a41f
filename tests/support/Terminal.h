// A tool run with its standard error (or its standard output) on a
// pseudo-terminal, for what a tool draws only for a person watching
// (progress counts, names shown escaped), and the check of the progress
// lines drawn where a line cannot be rewritten.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vesko::test {

// What a terminal received from `program` (a path) run with `args`,
// standard input and output on /dev/null and standard error on the
// terminal, with TERM=xterm, NO_COLOR unset, then `environment` set (an
// empty value is set as empty). With `output`, standard output goes to the
// terminal instead, and standard error to /dev/null. Nothing when no
// pseudo-terminal can be had (a container without /dev/pts).
inline std::optional<std::string> RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                                const std::vector<std::pair<std::string, std::string>>& environment,
                                                bool output = false) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return std::nullopt;
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        close(master);
        return std::nullopt;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(output ? slave : null, STDOUT_FILENO);
        dup2(output ? null : slave, STDERR_FILENO);
        setenv("TERM", "xterm", 1);
        unsetenv("NO_COLOR");
        for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(slave);
    std::string seen;
    char buf[4096];
    for (ssize_t n; pid > 0 && (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, std::size_t(n));
    close(master);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return seen;
}

// Checks what a terminal that cannot rewrite a line (TERM=dumb, none
// named, or NO_COLOR) received from a tool counting TOTAL (a multiple of
// ten) UNITS: not one control character, whole lines (the terminal's own
// line ends, CR LF) at every tenth, "PROGRAM: TOTAL/10 of TOTAL UNITS"
// first and "PROGRAM: TOTAL of TOTAL UNITS" last. The rate and the time left
// follow once the run has gone on for a second (tests/progressline_test.cpp
// has their forms).
inline void ExpectPlainProgress(const std::string& seen, const std::string& program, int total,
                                const std::string& units) {
    EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
    std::vector<std::string> lines;
    std::istringstream in(seen);
    for (std::string line; std::getline(in, line);) {
        if (!line.ends_with('\r')) {
            ADD_FAILURE() << "the terminal's own line ends are CR LF: " << line;
            return;
        }
        line.pop_back();
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        lines.push_back(line);
    }
    if (lines.size() != 10u) {
        ADD_FAILURE() << "not ten lines: " << seen;
        return;
    }
    const std::string of = " of " + std::to_string(total) + " " + units;
    EXPECT_TRUE(std::regex_match(
        lines.front(), std::regex(program + ": " + std::to_string(total / 10) + of + "(, .* a second, .* left)?")))
        << lines.front();
    EXPECT_TRUE(
        std::regex_match(lines.back(), std::regex(program + ": " + std::to_string(total) + of + "(, .* a second)?")))
        << lines.back();
}

}  // namespace vesko::test
