// A tool started in the background by a test, to be stopped or killed
// while it works (an update killed at a random point, stopped by a
// signal), and reaped whatever the test does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vesko::test {

class StartedTool {
public:
    // Starts `program` (a path; argv[0] its file name) with `args` and
    // `environment` set, standard input on /dev/null and standard output
    // and error written to `out` and `err` (made anew).
    StartedTool(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment = {},
                const std::filesystem::path& out = "/dev/null", const std::filesystem::path& err = "/dev/null") {
        const std::string name = std::filesystem::path(program).filename().string();
        std::vector<char*> argv{const_cast<char*>(name.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
            int in = open("/dev/null", O_RDONLY);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0) _exit(126);
            dup2(in, STDIN_FILENO);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    StartedTool(const StartedTool&) = delete;
    StartedTool& operator=(const StartedTool&) = delete;
    ~StartedTool() {
        if (pid_ > 0) Stop(SIGKILL);
    }

    // Whether it started (fork gave a process).
    bool started() const { return pid_ > 0; }

    // Sends `signal` and waits for the end: waitpid's status, or -1 when
    // there was no process to wait for.
    int Stop(int signal) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int status = 0;
        const pid_t waited = waitpid(pid_, &status, 0);
        pid_ = -1;
        return waited > 0 ? status : -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace vesko::test
