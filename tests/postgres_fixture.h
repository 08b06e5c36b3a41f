// A throwaway PostgreSQL server for the tests of the shared index: one
// cluster per test program, made with initdb in a temporary folder, owned
// by an unprivileged user when the tests run as root (the server refuses
// root), listening on a free port of 127.0.0.1 and on a socket in that
// folder. Each test takes a fresh database of its own.
//
// The server is stopped whatever happens: a watchdog process, started with
// it, waits for the test program to end (normally or not: it waits on a
// pipe that only the program holds open) and then stops the server and
// removes its folder.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Shell.h"

namespace vesko::test {

class PostgresServer {
public:
    // The program's server, started at the first call; nullptr (and the
    // reason in `why`) when no server can run here.
    static PostgresServer* Shared(std::string& why) {
        static std::optional<PostgresServer> server;
        static std::string failure;
        static bool tried = false;
        if (!tried) {
            tried = true;
            server.emplace();
            if (!server->Start(failure)) server.reset();
        }
        why = failure;
        return server ? &*server : nullptr;
    }

    // The URL of a new, empty database.
    std::string NewDatabase() {
        std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
        Sql("postgres", "CREATE DATABASE " + name);
        return Url(name);
    }
    std::string Url(const std::string& database, const std::string& user = "vesko") const {
        return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    // Runs one statement as the superuser; its first value, if any.
    std::string Sql(const std::string& database, const std::string& sql) const {
        PGconn* c = PQconnectdb(Url(database).c_str());
        std::string value;
        if (PQstatus(c) != CONNECTION_OK) {
            ADD_FAILURE() << PQerrorMessage(c);
        } else {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
                ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
            else if (PQntuples(r) > 0 && PQnfields(r) > 0)
                value = PQgetvalue(r, 0, 0);
            PQclear(r);
        }
        PQfinish(c);
        return value;
    }

    // Stops the server and starts it again on the same port (clients lose
    // their connections); `downSeconds` between.
    bool Restart(double downSeconds) {
        if (!Control({"stop", "-m", "fast", "-w"})) return false;
        usleep(useconds_t(downSeconds * 1e6));
        return Control({"start", "-w", "-l", dir_ + "/log", "-o", Options()});
    }

    ~PostgresServer() {
        if (watchdog_ > 0) {
            close(pipe_);
            waitpid(watchdog_, nullptr, 0);
        }
    }

private:
    static std::string Bin() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            auto p = e.path() / "bin";
            if (std::filesystem::exists(p / "initdb") && std::filesystem::exists(p / "pg_ctl")) return p.string();
        }
        return "";
    }

    std::string Options() const {
        return "-F -p " + std::to_string(port_) + " -h 127.0.0.1 -k " + dir_ + " -c max_connections=60";
    }

    // The command as the server's user (a login shell is not wanted: runuser
    // keeps the environment but for the user's name and home).
    std::string As(const std::string& command) const {
        std::string quoted = ShellQuote(command);
        if (geteuid() == 0) return "runuser -u nobody -- sh -c " + quoted;
        return "sh -c " + quoted;
    }

    bool Control(const std::vector<std::string>& args) const {
        std::string cmd = bin_ + "/pg_ctl -D " + dir_ + "/data -s";
        for (const auto& a : args) cmd += " \"" + a + "\"";
        return std::system((As(cmd) + " >/dev/null 2>&1").c_str()) == 0;
    }

    static int FreePort() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        int port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
        close(s);
        return port;
    }

    bool Start(std::string& why) {
        bin_ = Bin();
        if (bin_.empty()) {
            why = "PostgreSQL's server is not installed (bash scripts/dev packages installs it)";
            return false;
        }
        char tmpl[] = "/tmp/vesko-pg.XXXXXX";
        if (!mkdtemp(tmpl)) {
            why = "cannot make a temporary folder";
            return false;
        }
        dir_ = tmpl;
        if (geteuid() == 0) {
            passwd* nobody = getpwnam("nobody");
            if (!nobody || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                why = "cannot give the server's folder to the user nobody";
                return false;
            }
        }
        port_ = FreePort();
        std::string init = bin_ + "/initdb -D " + dir_ + "/data -U vesko --auth=trust -E UTF8 --locale=C.UTF-8 -N";
        if (std::system((As(init) + " >" + dir_ + "/initdb.log 2>&1").c_str()) != 0) {
            why = "initdb failed (see " + dir_ + "/initdb.log)";
            return false;
        }
        // The watchdog: it ends the server when the program ends, however.
        int fds[2];
        if (pipe(fds) != 0) return false;
        watchdog_ = fork();
        if (watchdog_ == 0) {
            close(fds[1]);
            for (int fd = 0; fd < 3; ++fd) {
                int null = ::open("/dev/null", O_RDWR);
                dup2(null, fd);
                close(null);
            }
            char c;
            while (read(fds[0], &c, 1) > 0) {
            }
            Control({"stop", "-m", "immediate", "-w"});
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            _exit(0);
        }
        close(fds[0]);
        pipe_ = fds[1];
        fcntl(pipe_, F_SETFD, FD_CLOEXEC);
        if (!Control({"start", "-w", "-l", dir_ + "/log", "-o", Options()})) {
            why = "the server did not start (see " + dir_ + "/log)";
            return false;
        }
        return true;
    }

    std::string bin_, dir_;
    int port_ = 0;
    int databases_ = 0;
    pid_t watchdog_ = -1;
    int pipe_ = -1;
};

}  // namespace vesko::test
