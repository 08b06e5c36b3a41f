// Running the desktop's own programs (update-mime-database, xdg-mime,
// Recoll, man, bash) and our tools from the tests, with the environment
// each run needs and nothing of the user's.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Shell.h"

namespace vesko::test {

inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using ShellRun = CommandRun;

// Runs `command` (a shell command line) in `folder` with standard input
// from /dev/null, under `env -i` with a fixed locale, PATH and HOME=folder
// plus the given settings; gives its exit status and output.
inline ShellRun RunIn(const std::filesystem::path& folder, const std::string& command,
                      const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    std::string line = "cd " + ShellQuote(folder.string()) +
                       " && env -i LC_ALL=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=" +
                       ShellQuote(folder.string());
    for (const auto& [name, value] : environment) line += " " + name + "=" + ShellQuote(value);
    const std::filesystem::path out = folder / ".run-out", err = folder / ".run-err";
    ShellRun run = RunCommand(line + " sh -c " + ShellQuote(command) + " </dev/null", out, err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

// Fails the test unless every program is on the PATH that RunIn gives.
inline ::testing::AssertionResult ProgramsPresent(const std::vector<std::string>& programs,
                                                  const std::string& package) {
    for (const auto& p : programs) {
        const std::string line = "env PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin sh -c " +
                                 ShellQuote("command -v " + p) + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0)
            return ::testing::AssertionFailure() << p << " is missing: the Debian package " << package
                                                 << " installs it (bash scripts/dev test installs what is missing)";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vesko::test
