// Running programs through the shell from the tests: a word quoted for the
// shell, and a command line run with its two outputs caught in files.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vesko::test {

// `s` as one word of a shell command line, whatever it holds.
inline std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// How a command ended and what it wrote.
struct CommandRun {
    int status = -1;  // the exit status; -1 when it did not exit
    std::string out;
    std::string err;
};

// Runs the shell command line `command` with its standard output written
// to the file `out` and its standard error to `err`, and gives how it ended
// and what it wrote (its output only when `readOut`: a caller may send it
// somewhere it reads itself).
inline CommandRun RunCommand(const std::string& command, const std::filesystem::path& out,
                             const std::filesystem::path& err, bool readOut = true) {
    const std::string line = command + " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
    const int raw = std::system(line.c_str());
    auto text = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    CommandRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (readOut) run.out = text(out);
    run.err = text(err);
    return run;
}

}  // namespace vesko::test
