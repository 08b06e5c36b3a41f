// vesko-index watch: inotify over the folders, batches of marked paths,
// signals read from a descriptor. See Watch.h.
#include "tools/index/Watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "platform/files/Files.h"
#include "tools/common/Paths.h"
#include "tools/common/SystemErrors.h"
#include "tools/importhost/Walk.h"

namespace fs = std::filesystem;

namespace vesko::index {
namespace {

using Clock = std::chrono::steady_clock;

// How long the queue must stay quiet before a batch, and the longest a
// change waits for it.
constexpr auto kQuiet = std::chrono::milliseconds(40);
constexpr auto kLongest = std::chrono::milliseconds(250);

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

class Watcher {
public:
    explicit Watcher(void (*log)(const std::string&)) : log_(log) { fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }
    ~Watcher() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }

    // Watches `folder` and every folder below it that the walk enters and
    // that is not watched yet; `named`: a folder the user named, followed
    // when it is a link (as an update follows it).
    void AddTree(const std::string& folder, bool named = false) {
        importhost::ForEachFolderOfWalk(folder, [&](const fs::path& dir) {
            if (watched_.count(dir.string())) return true;
            const uint32_t mask = named && dir == folder ? kMask & ~IN_DONT_FOLLOW : kMask;
            int wd = inotify_add_watch(fd_, dir.c_str(), mask);
            if (wd < 0) {
                if (errno != ENOENT && errno != ENOTDIR)
                    log_(dir.string() + ": cannot be watched: " + tools::ErrnoReason());
                return false;
            }
            Forget(wd);
            folders_[wd] = dir.string();
            watched_[dir.string()] = wd;
            return true;
        });
    }

    // Stops watching `folder` and the folders below it (moved away).
    void RemoveTree(const std::string& folder) {
        for (auto it = folders_.begin(); it != folders_.end();) {
            if (tools::LiesUnder(it->second, folder)) {
                inotify_rm_watch(fd_, it->first);
                watched_.erase(it->second);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Reads the events waiting; marks the paths they touch in `dirty`.
    // False when the queue overflowed.
    bool Read(std::set<std::string>& dirty) {
        auto movedFrom = [&](const inotify_event& e, const std::string& path) {
            if (e.mask & IN_MOVED_FROM) movedFrom_[e.cookie] = path;
            if (e.mask & IN_MOVED_TO) {
                auto from = movedFrom_.find(e.cookie);
                if (from != movedFrom_.end()) {
                    moves_.emplace_back(from->second, path);
                    movedFrom_.erase(from);
                }
            }
        };
        bool complete = true;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + e->len;
                if (e->mask & IN_Q_OVERFLOW) {
                    complete = false;
                    continue;
                }
                auto folder = folders_.find(e->wd);
                if (folder == folders_.end()) continue;
                if (e->mask & IN_IGNORED) {
                    Forget(e->wd);
                    continue;
                }
                std::string dir = folder->second;
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    dirty.insert(dir);
                    continue;
                }
                if (e->len == 0) continue;
                std::string name(e->name);
                std::string path = dir + "/" + name;
                if (e->mask & IN_ISDIR) {
                    // A folder made, moved in, or whose mode changed (one that
                    // could not be read, or some folder below it, may now be).
                    if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) AddTree(path);
                    if (e->mask & IN_MOVED_FROM) RemoveTree(path);
                    movedFrom(*e, path);
                    dirty.insert(path);
                    continue;
                }
                // A sidecar's change is its document's.
                if (vesko::files::IsSidecarName(name.data(), name.size())) path = dir + "/" + name.substr(2);
                movedFrom(*e, path);
                dirty.insert(path);
            }
        }
        return complete;
    }

    // The renames read since the last call (old and new paths, documents'
    // or folders', in their order). A path moved away whose other half was
    // not read (moved out of the watched folders) is forgotten.
    std::vector<std::pair<std::string, std::string>> TakeMoves() {
        movedFrom_.clear();
        return std::exchange(moves_, {});
    }

private:
    // Forgets the folder that `wd` watched.
    void Forget(int wd) {
        auto it = folders_.find(wd);
        if (it == folders_.end()) return;
        watched_.erase(it->second);
        folders_.erase(it);
    }

    int fd_ = -1;
    std::map<int, std::string> folders_;         // each watch's folder
    std::map<std::string, int> watched_;         // each watched folder's watch
    std::map<uint32_t, std::string> movedFrom_;  // by cookie: a path moved, its new one not read yet
    std::vector<std::pair<std::string, std::string>> moves_;
    void (*log_)(const std::string&);
};

// SIGINT and SIGTERM, read from a descriptor rather than interrupting.
class Signals {
public:
    Signals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigprocmask(SIG_BLOCK, &set_, &old_);
        fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~Signals() {
        if (fd_ >= 0) close(fd_);
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    int fd() const { return fd_; }
    // Takes the signals that came, so none is left pending when the mask
    // is restored.
    void Drain() {
        signalfd_siginfo info{};
        while (read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
        }
    }

private:
    sigset_t set_{}, old_{};
    int fd_ = -1;
};

using Kind = WatchedChange::Kind;

Kind KindOf(Change c) {
    switch (c) {
        case Change::kAdded: return Kind::kAdded;
        case Change::kUpdated: return Kind::kUpdated;
        case Change::kRemoved: return Kind::kRemoved;
    }
    return Kind::kUpdated;
}

// The changes of one batch as they are told: the removal of a path and the
// addition of the path it was moved to (`moves`: old and new paths of
// documents or of folders) become one move, told where the addition was;
// the rest are told as they are, in their order.
std::vector<WatchedChange> PairMoves(const std::vector<std::pair<Change, std::string>>& changes,
                                     const std::vector<std::pair<std::string, std::string>>& moves) {
    std::map<std::string, std::size_t> removed, added;  // path: its place in `changes`
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].first == Change::kRemoved) removed[changes[i].second] = i;
        if (changes[i].first == Change::kAdded) added[changes[i].second] = i;
    }
    std::map<std::size_t, std::string> movedFrom;  // an addition's place: the path it was removed from
    std::set<std::size_t> paired;                  // the removals that became moves
    for (const auto& [from, to] : moves) {
        // The documents removed from `from` or below it.
        std::vector<std::string> under;
        if (removed.count(from)) under.push_back(from);
        const std::string prefix = from + "/";
        for (auto it = removed.lower_bound(prefix); it != removed.end() && it->first.starts_with(prefix); ++it)
            under.push_back(it->first);
        for (const auto& old : under) {
            auto there = added.find(to + old.substr(from.size()));
            if (there == added.end()) continue;
            movedFrom[there->second] = old;
            paired.insert(removed[old]);
            added.erase(there);
            removed.erase(old);
        }
    }
    std::vector<WatchedChange> told;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (paired.count(i)) continue;
        auto move = movedFrom.find(i);
        if (move != movedFrom.end())
            told.push_back({Kind::kMoved, changes[i].second, move->second});
        else
            told.push_back({KindOf(changes[i].first), changes[i].second, {}});
    }
    return told;
}

// What the watch changed, told and counted as it goes.
class Tally {
public:
    Tally(const Indexer& indexer, const WatchHooks& hooks, WatchCounts& counts)
        : indexer_(indexer), hooks_(hooks), counts_(counts) {
        // The documents the first full update found (stored, or there already).
        const UpdateCounts& first = indexer.counts();
        held_ = first.added + first.updated + first.unchanged;
        failedBefore_ = first.failed;
    }

    // Tells and counts the changes of one batch.
    void Tell(const std::vector<std::pair<Change, std::string>>& changes,
              const std::vector<std::pair<std::string, std::string>>& moves) {
        for (const auto& c : PairMoves(changes, moves)) {
            switch (c.kind) {
                case Kind::kAdded:
                    ++counts_.added;
                    ++held_;
                    touched_.insert(c.path);
                    break;
                case Kind::kUpdated:
                    ++counts_.updated;
                    touched_.insert(c.path);
                    break;
                case Kind::kRemoved:
                    ++counts_.removed;
                    --held_;
                    touched_.erase(c.path);
                    break;
                case Kind::kMoved:
                    ++counts_.moved;
                    touched_.erase(c.from);
                    touched_.insert(c.path);
                    break;
            }
            if (hooks_.changed) hooks_.changed(c);
        }
    }

    // Sets the counts that are known only at the end.
    void Finish() {
        counts_.failed = indexer_.counts().failed - failedBefore_;
        counts_.unchanged = std::max<int64_t>(0, held_ - int64_t(touched_.size()));
    }

private:
    const Indexer& indexer_;
    const WatchHooks& hooks_;
    WatchCounts& counts_;
    int64_t held_ = 0, failedBefore_ = 0;
    std::set<std::string> touched_;  // documents the watch stored, where they are now
};

}  // namespace

int Watch(const std::vector<std::string>& folders, Indexer& indexer, const WatchHooks& hooks, WatchCounts& counts) {
    Signals signals;
    Watcher watcher(hooks.log);
    if (watcher.fd() < 0 || signals.fd() < 0) {
        hooks.log(std::string("cannot watch: ") + std::strerror(errno));
        return 1;
    }
    std::vector<std::string> roots;
    for (const auto& f : folders) roots.push_back(indexstore::NormalPath(f));
    // Watches first, then the full update: nothing done meanwhile is missed.
    for (const auto& r : roots) watcher.AddTree(r, true);
    indexer.onChange = nullptr;
    indexer.Update(roots, true);
    // What the first change would wait for is done before any comes.
    indexer.Idle();
    if (hooks.started) hooks.started();

    // From here on each batch's changes are gathered, then told together,
    // so that the two halves of a move are told as one.
    Tally tally(indexer, hooks, counts);
    std::vector<std::pair<Change, std::string>> changes;
    indexer.onChange = [&](Change change, const std::string& path) { changes.emplace_back(change, path); };
    struct Unhook {
        Indexer& indexer;
        ~Unhook() { indexer.onChange = nullptr; }
    } unhook{indexer};
    // Brings the marked paths (or, after lost events, everything) up to date
    // and tells what changed; what was stored before a failure is told too.
    auto batch = [&](const std::set<std::string>& dirty, bool rescan) {
        changes.clear();
        try {
            if (rescan) {
                // Events were lost: every folder is watched again and every
                // document looked at.
                for (const auto& r : roots) watcher.AddTree(r, true);
                indexer.Update(roots, false);
            } else {
                std::vector<std::string> paths;
                for (const auto& p : dirty) {
                    bool inRoot = false;
                    for (const auto& r : roots) inRoot = inRoot || tools::LiesUnder(p, r);
                    if (inRoot) paths.push_back(p);
                }
                indexer.UpdateWalked(paths);
            }
        } catch (...) {
            tally.Tell(changes, watcher.TakeMoves());
            throw;
        }
        tally.Tell(changes, watcher.TakeMoves());
    };

    std::set<std::string> dirty;
    bool rescan = false, stop = false;
    Clock::time_point first{}, last{};
    while (!stop) {
        int timeout = -1;
        if (!dirty.empty() || rescan) {
            auto now = Clock::now();
            auto due = std::min(last + kQuiet, first + kLongest);
            timeout =
                due <= now ? 0 : int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
        }
        pollfd fds[2] = {{watcher.fd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            hooks.log(std::string("cannot watch: ") + std::strerror(errno));
            tally.Finish();
            return 1;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            signals.Drain();
            stop = true;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            bool wasIdle = dirty.empty() && !rescan;
            if (!watcher.Read(dirty)) rescan = true;
            last = Clock::now();
            if (wasIdle) first = last;
            // Within the longest wait, a batch waits for the queue to be quiet.
            if (!stop && last < first + kLongest) continue;
        }
        if (dirty.empty() && !rescan) continue;
        // Whatever was marked when the signal came is brought up to date too.
        batch(dirty, rescan);
        dirty.clear();
        rescan = false;
        // Once the batch is told, the store's upkeep, so the next does
        // not wait for it.
        indexer.Idle();
    }
    tally.Finish();
    return 0;
}

}  // namespace vesko::index
