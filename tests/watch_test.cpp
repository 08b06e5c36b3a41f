// vesko-index watch end to end: each kind of change to a watched folder
// shows in the index, a lost event queue brings a rescan, and a signal
// ends the watch with the index consistent.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "tests/index_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::IndexFixture;
using vesko::test::NamedJob;
using Json = nlohmann::json;

// A running watch, its standard output read line by line.
class RunningWatch {
public:
    // `asNobody`: under root, the watch runs as "nobody".
    RunningWatch(const std::string& tool, const std::string& db, const fs::path& folder, const fs::path& err,
                 bool asNobody = false, bool json = true) {
        const passwd* nobody = asNobody && geteuid() == 0 ? getpwnam("nobody") : nullptr;
        int pipes[2];
        if (pipe2(pipes, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("VESKO_IMPORTER_PATH", VESKO_BINARY_DIR, 1);
            dup2(pipes[1], STDOUT_FILENO);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, STDERR_FILENO);
            if (nobody && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
                _exit(126);
            if (json)
                execl(tool.c_str(), "vesko-index", "watch", "--json", "--db", db.c_str(), folder.c_str(),
                      static_cast<char*>(nullptr));
            else
                execl(tool.c_str(), "vesko-index", "watch", "--db", db.c_str(), folder.c_str(),
                      static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipes[1]);
        out_ = pipes[0];
    }
    ~RunningWatch() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    pid_t pid() const { return pid_; }

    // The next line of output, read as JSON; nothing when none comes within
    // the limit.
    std::optional<Json> Next(std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto line = NextLine(limit);
        if (!line) return std::nullopt;
        return Json::parse(*line);
    }
    // The next line of output as it is.
    std::optional<std::string> NextLine(std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(n));
        }
    }

    // Waits for the changes named (in any order, others allowed between),
    // each line at most `limit`.
    void Expect(std::set<std::pair<std::string, std::string>> changes,
                std::chrono::seconds limit = std::chrono::seconds(10)) {
        while (!changes.empty()) {
            auto line = Next(limit);
            if (!line) {
                for (const auto& [c, p] : changes) ADD_FAILURE() << "no \"" << c << "\" of " << p;
                return;
            }
            if (line->contains("change")) changes.erase({(*line)["change"], (*line)["path"]});
        }
    }

    // Ends the watch with `signal`; gives its exit status.
    int Stop(int signal) {
        kill(pid_, signal);
        return Wait();
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class WatchTest : public IndexFixture {
protected:
    std::unique_ptr<RunningWatch> Start(bool asNobody = false) {
        auto w = std::make_unique<RunningWatch>(Tool("vesko-index"), db_.string(), docs_, dir_ / "watch.err", asNobody);
        auto begun = w->Next();
        EXPECT_TRUE(begun && begun->contains("added")) << "the watch did not start";
        return w;
    }
};

// The first watch of a new index leaves it readable while it runs: the
// file says what it is before the first batch, not only in its log.
TEST_F(WatchTest, TheFirstWatchOfANewIndexLeavesItReadable) {
    for (int i = 0; i < 5; ++i) Document("job" + std::to_string(i) + ".job", NamedJob("Render " + std::to_string(i)));
    auto w = Start();
    auto count = Find({"--count", "render"});
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out, "5\n");
    auto status = Index({"status", "--json"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.json()["documents"], 5);
}

TEST_F(WatchTest, EachKindOfChangeShowsInTheIndex) {
    fs::path first = Document("first.job", NamedJob("First"));
    auto watch = Start();
    EXPECT_EQ(Contents().count(first.string()), 1u);

    // Saved.
    fs::path saved = Document("saved.job", NamedJob("Saved"));
    watch->Expect({{"added", saved.string()}});
    // Replaced the way vesko-job make --force swaps a new file in.
    std::string make = Env() + " " + vesko::test::ShellQuote(Tool("vesko-job")) + " make --force " +
                       vesko::test::ShellQuote(std::string(VESKO_SOURCE_DIR) + "/examples/mpich-render-running.json") +
                       " " + vesko::test::ShellQuote(saved.string()) + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    watch->Expect({{"updated", saved.string()}});
    EXPECT_NE(Contents()[saved.string()].textContent->find("mpich"), std::string::npos);
    // Renamed, with its sidecar: one move.
    fs::path renamed = docs_ / "renamed.job";
    fs::rename(docs_ / "._saved.job", docs_ / "._renamed.job");
    fs::rename(saved, renamed);
    watch->Expect({{"moved", renamed.string()}});
    // Moved out of the watched folder.
    fs::rename(renamed, dir_ / "outside.job");
    watch->Expect({{"removed", renamed.string()}});
    // A new subfolder, and a document in it.
    fs::create_directories(docs_ / "sub/deeper");
    fs::path nested = Document("sub/deeper/nested.job", NamedJob("Nested"));
    watch->Expect({{"added", nested.string()}});
    // A folder with a document moved in from outside.
    vesko::test::TempDir elsewhere;
    fs::create_directories(elsewhere / "group");
    vesko::test::SaveJobDocument(elsewhere / "group/moved.job", NamedJob("Moved"));
    fs::rename(elsewhere / "group", docs_ / "group");
    watch->Expect({{"added", (docs_ / "group/moved.job").string()}});
    // The sidecar alone changes.
    {
        std::fstream side(docs_ / "._first.job", std::ios::in | std::ios::out | std::ios::binary);
        side.seekp(0, std::ios::end);
        side << '\0';
    }
    watch->Expect({{"updated", first.string()}});
    // Deleted: one document, then a whole folder.
    fs::remove(first);
    watch->Expect({{"removed", first.string()}});
    fs::remove_all(docs_ / "sub");
    watch->Expect({{"removed", nested.string()}});

    EXPECT_EQ(watch->Stop(SIGTERM), 0);
    auto contents = Contents();
    EXPECT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents.count((docs_ / "group/moved.job").string()), 1u);
    EXPECT_EQ(vesko::test::ReadBytes(dir_ / "watch.err"),
              "vesko-index: watching 1 folder (" + docs_.string() + "); Ctrl-C or SIGTERM ends it\n");
}

TEST_F(WatchTest, ALostEventQueueBringsARescan) {
    long queue = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
    if (queue <= 0 || queue > 100000) GTEST_SKIP() << "the event queue holds " << queue << " events";
    fs::create_directories(docs_ / "many");
    Document("first.job", NamedJob("First"));
    auto watch = Start();
    // With the watch stopped, more events than its queue holds, in a folder
    // it watches (each file made and closed is two); a document saved after
    // them has its events lost.
    kill(watch->pid(), SIGSTOP);
    for (long i = 0; i < queue / 2 + 100; ++i) std::ofstream(docs_ / "many" / std::to_string(i));
    fs::path lost = Document("lost.job", NamedJob("Lost"));
    kill(watch->pid(), SIGCONT);
    watch->Expect({{"added", lost.string()}});
    EXPECT_EQ(watch->Stop(SIGINT), 0);
    EXPECT_EQ(Contents().count(lost.string()), 1u);
    // The rescan looked at the first document again; it is counted once.
    auto summary = watch->Next();
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["added"], 1) << summary->dump();
    EXPECT_EQ((*summary)["unchanged"], 1) << summary->dump();
}

TEST_F(WatchTest, ASignalEndsItWithASummary) {
    Document("first.job", NamedJob("First"));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto watch = Start();
        kill(watch->pid(), signal);
        auto summary = watch->Next();
        ASSERT_TRUE(summary.has_value());
        EXPECT_TRUE(summary->contains("unchanged")) << summary->dump();
        EXPECT_EQ(watch->Wait(), 0) << vesko::test::ReadBytes(dir_ / "watch.err");
        EXPECT_EQ(Contents().size(), 1u);
    }
}

// A document renamed, or a folder of documents renamed, is told as moves
// (not as removals and additions), and the counts at the end are what the
// watch changed, not sums over its batches and rescans.
TEST_F(WatchTest, RenamesAreMovesAndTheClosingCountsAreThisRunsChanges) {
    fs::path first = Document("first.job", NamedJob("First"));
    Document("kept.job", NamedJob("Kept"));
    Document("stays.job", NamedJob("Stays"));
    fs::path c = Document("group/c.job", NamedJob("C")), d = Document("group/d.job", NamedJob("D"));
    auto watch = Start();
    // Each move is one line, with where the document was.
    auto expectMoves = [&](std::set<std::pair<std::string, std::string>> moves) {
        while (!moves.empty()) {
            auto line = watch->Next();
            ASSERT_TRUE(line) << "no move of " << moves.begin()->first;
            ASSERT_EQ((*line)["change"], "moved") << line->dump();
            EXPECT_EQ(moves.erase({(*line)["from"], (*line)["path"]}), 1u) << line->dump();
        }
    };
    fs::path renamed = docs_ / "renamed.job";
    fs::rename(docs_ / "._first.job", docs_ / "._renamed.job");
    fs::rename(first, renamed);
    expectMoves({{first.string(), renamed.string()}});
    fs::rename(docs_ / "group", docs_ / "moved group");
    expectMoves(
        {{c.string(), (docs_ / "moved group/c.job").string()}, {d.string(), (docs_ / "moved group/d.job").string()}});
    fs::path added = Document("added.job", NamedJob("Added"));
    watch->Expect({{"added", added.string()}});
    EXPECT_EQ(watch->Stop(SIGTERM), 0);
    auto summary = watch->Next();
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, Json({{"added", 1},
                              {"updated", 0},
                              {"removed", 0},
                              {"moved", 3},
                              {"failed", 0},
                              {"unchanged", 2},
                              {"index", db_.string()}}));
    EXPECT_EQ(Contents().size(), 6u);
}

// Without --json: "moved OLD -> NEW", and the counts of the run at the end.
TEST_F(WatchTest, AMoveInPlainTextNamesBothPaths) {
    fs::path first = Document("first.job", NamedJob("First"));
    Document("second.job", NamedJob("Second"));
    RunningWatch watch(Tool("vesko-index"), db_.string(), docs_, dir_ / "watch.err", false, false);
    EXPECT_EQ(watch.NextLine(), "2 added, 0 updated, 0 removed, 0 failed (0 unchanged)");
    fs::rename(first, docs_ / "renamed.job");
    EXPECT_EQ(watch.NextLine(), "moved " + first.string() + " -> " + (docs_ / "renamed.job").string());
    EXPECT_EQ(watch.Stop(SIGINT), 0);
    EXPECT_EQ(watch.NextLine(), "watch ended: 0 added, 0 updated, 0 removed, 1 moved, 0 failed (1 unchanged)");
}

// The watch walks as an update does: a link to a folder (back to the
// watched one, or out of it) is neither indexed through nor watched.
TEST_F(WatchTest, LinksToFoldersAreNotFollowed) {
    fs::path first = Document("first.job", NamedJob("First"));
    vesko::test::TempDir outside;
    vesko::test::SaveJobDocument(outside / "out.job", NamedJob("Outside"));
    auto watch = Start();
    fs::create_directory_symlink(docs_, docs_ / "back");
    fs::create_directory_symlink(outside.path(), docs_ / "out");
    fs::path marker = Document("marker.job", NamedJob("Marker"));
    watch->Expect({{"added", marker.string()}});
    // Saved in the linked folder: not seen.
    vesko::test::SaveJobDocument(outside / "later.job", NamedJob("Later"));
    fs::path second = Document("second.job", NamedJob("Second"));
    watch->Expect({{"added", second.string()}});
    EXPECT_EQ(watch->Stop(SIGTERM), 0);
    std::set<std::string> paths;
    for (const auto& [path, doc] : Contents()) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{first.string(), marker.string(), second.string()}));
    auto update = Index({"update", "--json", docs_.string()});
    EXPECT_EQ(update.json()["removed"], 0) << update.out;
    EXPECT_EQ(update.json()["unchanged"], 3) << update.out;
}

// A folder that could not be read when the watch began is watched once it
// may be: what is saved in it then reaches the index.
TEST_F(WatchTest, AFolderThatBecomesReadableIsWatched) {
    Document("first.job", NamedJob("First"));
    fs::path locked = docs_ / "locked";
    fs::create_directories(locked);
    RunAsNobody();
    fs::permissions(locked, fs::perms::none);
    struct Restore {
        fs::path f;
        ~Restore() { fs::permissions(f, fs::perms::owner_all); }
    } restore{locked};
    auto watch = Start(true);
    fs::permissions(locked, fs::perms(0755));
    // Once the watch has heard of the change of mode.
    fs::path marker = Document("marker.job", NamedJob("Marker"));
    watch->Expect({{"added", marker.string()}});
    fs::path late = Document("locked/late.job", NamedJob("Late"));
    watch->Expect({{"added", late.string()}}, std::chrono::seconds(1));
    // The folder that could not be read at first was a failure.
    EXPECT_EQ(watch->Stop(SIGTERM), 1);
    std::string err = vesko::test::ReadBytes(dir_ / "watch.err");
    EXPECT_NE(err.find("vesko-index: " + locked.string() + ": cannot be watched: permission denied\nvesko-index: " +
                       locked.string() + ": cannot be read: permission denied\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(Contents().count(late.string()), 1u);
}

}  // namespace
