// Keeping an index current: stamped walks of folders (the import's walk), imports of what
// changed, removal of what vanished, in batches. See Indexer.h.
#include "tools/index/Indexer.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/common/Paths.h"
#include "tools/common/SystemErrors.h"
#include "tools/importhost/Walk.h"

namespace fs = std::filesystem;

namespace vesko::index {
namespace {

// The paths normal, each once, in the order given: one that is there and
// lies under another path given is left to that path's walk, so that a
// document is looked at (and counted) once.
std::vector<std::string> Outermost(const std::vector<std::string>& paths) {
    std::vector<std::string> normal;
    for (const auto& p : paths) normal.push_back(indexstore::NormalPath(p));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < normal.size(); ++i) {
        std::error_code ec;
        bool there = fs::exists(fs::symlink_status(normal[i], ec));
        bool covered = false;
        for (std::size_t j = 0; j < normal.size() && !covered; ++j) {
            if (j == i) continue;
            covered = normal[i] == normal[j] ? j < i : there && tools::LiesUnder(normal[i], normal[j]);
        }
        if (!covered) out.push_back(normal[i]);
    }
    return out;
}

int64_t Ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

DocumentStamp StampOf(const struct stat& st) {
    DocumentStamp s;
    s.device = int64_t(st.st_dev);
    s.inode = int64_t(st.st_ino);
    s.size = int64_t(st.st_size);
    s.modifiedNs = Ns(st.st_mtim);
    s.changedNs = Ns(st.st_ctim);
    return s;
}

void AddSidecar(DocumentStamp& s, const struct stat& side) {
    s.sidecarModifiedNs = Ns(side.st_mtim);
    s.sidecarSize = int64_t(side.st_size);
}

// Whether the problem of the folder `a` is told before that of `b`: a
// folder's before those of the folders below it, and those of folders side
// by side in reverse name order.
bool ToldBefore(const fs::path& a, const fs::path& b) {
    auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (x == a.end()) return y != b.end();
    if (y == b.end()) return false;
    return x->native() > y->native();
}

// A document the walk met, with what the walk tells the importer's claim
// of it (FileToImport): whether a sidecar may lie beside it, and whether it
// is a regular file the walk itself looked at.
struct WalkedFile {
    std::string path;
    DocumentStamp stamp;
    bool mayHaveSidecar;
    bool plainFile;
};

// The documents under `root` with their stamps, as the import's walk finds
// them (Walk.h), each entry looked at once, relative to its folder, and a
// sidecar only when the folder lists one; and the folders that could not be
// read and the entries that could not be looked at, with why, in the order
// they are told.
void StampedWalk(const std::string& root, std::vector<WalkedFile>& found,
                 std::vector<std::pair<std::string, std::string>>& unreadable) {
    std::vector<std::pair<fs::path, std::string>> problems;
    importhost::WalkFolder(root, true, [&](importhost::FileToImport&& file) {
        if (!file.problem.empty()) {
            problems.emplace_back(std::move(file.path), std::move(file.problem));
        } else if (file.status) {
            DocumentStamp stamp = StampOf(file.status->file);
            if (file.status->sidecar) AddSidecar(stamp, *file.status->sidecar);
            found.push_back({std::move(file.path).string(), stamp, file.mayHaveSidecar, file.plainFile});
        }
    });
    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto& a, const auto& b) { return ToldBefore(a.first, b.first); });
    for (auto& [folder, problem] : problems) unreadable.emplace_back(folder.string(), std::move(problem));
}

bool Gone(int error) { return error == ENOENT || error == ENOTDIR; }

// What a path is to an update.
enum class Kind {
    kGone,     // not there
    kUnseen,   // could not be looked at (not known to be gone)
    kFile,     // a regular file or a link to one
    kFolder,   // a folder (a link to one only when followed)
    kNothing,  // anything else: no document
};

// The kind of `path`, a link to a folder followed unless `asWalked` (then it
// is kNothing, as to the walk); `problem` says why it is kUnseen.
Kind KindOfPath(const std::string& path, bool asWalked, std::string& problem) {
    struct stat st {};
    int result = asWalked ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    const bool link = result == 0 && S_ISLNK(st.st_mode);
    if (link) result = ::stat(path.c_str(), &st);
    if (result != 0) {
        if (Gone(errno)) return link ? Kind::kNothing : Kind::kGone;
        problem = "cannot be looked at: " + tools::ErrnoReason();
        return Kind::kUnseen;
    }
    if (S_ISDIR(st.st_mode)) return link && asWalked ? Kind::kNothing : Kind::kFolder;
    return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kNothing;
}

// Whether the walk of `root` meets a file at `path` below it: every folder
// between is one (not a link to one) and the file is a regular file or a
// link to one. kUnseen (with `problem`) when that cannot be told.
Kind Reached(const std::string& root, const std::string& path, std::string& problem) {
    const fs::path rel = fs::path(path).lexically_relative(root);
    fs::path at = root;
    for (auto part = rel.begin(); part != rel.end(); ++part) {
        at /= *part;
        const Kind kind = KindOfPath(at.string(), true, problem);
        const bool last = std::next(part) == rel.end();
        if (kind == Kind::kUnseen) return kind;
        if (kind != (last ? Kind::kFile : Kind::kFolder)) return Kind::kNothing;
    }
    return Kind::kFile;
}

}  // namespace

// Stores documents on a thread of its own, in the order given, while the
// importing thread reads the next ones from the importers: reading the
// workers' replies and running the store's statements, each a good part of
// a build's work, then go on side by side. The writer takes every record
// waiting at once and stores them as one run, so that the two threads meet
// once a run, not once a record. Between a Put and the Wait after it only
// the writer uses the store. What each store came to is kept, in order, for
// Wait. A store that throws ends those given after it: Put or Wait rethrows
// it, and the batch they were in is rolled back whole. A fork (an
// importer's worker started) waits until the writer is waiting for work
// (ForkGuard).
// The importer's workers are forked from the importing thread while a
// writer may be storing on its own: a child copies every lock as it is at
// the fork, and one held by the writer (the allocator's, SQLite's, a
// sanitizer's) would stay held in the child, which then hangs at its first
// use of it. So a fork waits until every writer is waiting for work, which
// it does holding no lock; each writer holds its `storing` lock otherwise.
class ForkGuard {
public:
    static void Add(std::mutex& storing) {
        static std::once_flag registered;
        std::call_once(registered, [] { pthread_atfork(Before, After, After); });
        std::lock_guard lock(Mutex());
        Writers().push_back(&storing);
    }
    static void Remove(std::mutex& storing) {
        std::lock_guard lock(Mutex());
        std::erase(Writers(), &storing);
    }

private:
    // Never destroyed: a fork may come while the process ends.
    static std::mutex& Mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::vector<std::mutex*>& Writers() {
        static auto* w = new std::vector<std::mutex*>;
        return *w;
    }
    static void Before() {
        Mutex().lock();
        for (auto* m : Writers()) m->lock();
    }
    static void After() {
        for (auto* m : Writers()) m->unlock();
        Mutex().unlock();
    }
};

class Indexer::Writer {
public:
    // Once made, the writer is waiting for work: it took its locks from
    // the thread library, the allocator and the sanitizers before any fork
    // can copy them held.
    explicit Writer(IndexStore& store) : store_(store) {
        ForkGuard::Add(storing_);
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { Run(); });
        idle_.wait(lock, [&] { return started_; });
    }
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        work_.notify_one();
        thread_.join();
        ForkGuard::Remove(storing_);
    }

    // Gives `record` to be stored, waiting while kHeld records wait.
    void Put(indexstore::DocumentRecord&& record) {
        std::unique_lock lock(mutex_);
        if (queue_.size() >= kHeld) room_.wait(lock, [&] { return queue_.size() < kHeld || failure_; });
        if (failure_) RethrowFailure();
        queue_.push_back(std::move(record));
        // An idle writer is woken for a run of records, not for each.
        if (!busy_ && queue_.size() == kRun) work_.notify_one();
    }

    // Waits for every record given to be stored, and gives what each came
    // to, with its path, in order.
    std::vector<std::pair<IndexStore::PutOutcome, std::string>> Wait() {
        std::unique_lock lock(mutex_);
        flush_ = true;
        work_.notify_one();
        idle_.wait(lock, [&] { return !busy_ && (queue_.empty() || failure_); });
        flush_ = false;
        if (failure_) RethrowFailure();
        return std::move(done_);
    }

    // Forgets the records not stored yet, once the run being stored is, and
    // any failure: the caller rolls their batch back.
    void Abandon() noexcept {
        std::unique_lock lock(mutex_);
        queue_.clear();
        abandon_ = true;
        idle_.wait(lock, [&] { return !busy_; });
        abandon_ = false;
        done_.clear();
        failure_ = nullptr;
    }

private:
    // Records waiting at most: the importing thread waits for the writer
    // past them, so that what is held stays small.
    static constexpr std::size_t kHeld = 1024;
    // Records waiting that wake an idle writer (Wait wakes it for fewer).
    static constexpr std::size_t kRun = 64;

    [[noreturn]] void RethrowFailure() {
        std::exception_ptr failure = std::exchange(failure_, nullptr);
        queue_.clear();
        done_.clear();
        std::rethrow_exception(failure);
    }

    void Run() {
        std::deque<indexstore::DocumentRecord> run;
        std::vector<std::pair<IndexStore::PutOutcome, std::string>> stored;
        std::unique_lock lock(mutex_);
        // Held whenever this thread is not waiting for work (see ForkGuard).
        std::unique_lock storing(storing_);
        started_ = true;
        idle_.notify_all();
        for (;;) {
            storing.unlock();
            work_.wait(lock, [&] { return quit_ || (!queue_.empty() && (flush_ || queue_.size() >= kRun)); });
            storing.lock();
            if (quit_) return;
            run.swap(queue_);
            busy_ = true;
            room_.notify_one();
            lock.unlock();
            std::exception_ptr failure;
            for (auto& record : run) {
                try {
                    IndexStore::PutOutcome outcome = store_.Put(record);
                    stored.emplace_back(outcome, std::move(record.path));
                } catch (...) {
                    failure = std::current_exception();
                    break;
                }
            }
            run.clear();
            lock.lock();
            busy_ = false;
            if (!abandon_) {
                for (auto& s : stored) done_.push_back(std::move(s));
                if (failure) {
                    failure_ = failure;
                    queue_.clear();
                    room_.notify_one();
                }
            }
            stored.clear();
            idle_.notify_one();
        }
    }

    IndexStore& store_;
    std::mutex mutex_, storing_;
    std::condition_variable work_, room_, idle_;
    std::deque<indexstore::DocumentRecord> queue_;
    std::vector<std::pair<IndexStore::PutOutcome, std::string>> done_;
    std::exception_ptr failure_;
    bool busy_ = false;     // storing a run taken from the queue
    bool flush_ = false;    // Wait waits for every record
    bool abandon_ = false;  // Abandon waits for the run to end
    bool quit_ = false;
    bool started_ = false;  // the thread is running
    std::thread thread_;
};

Indexer::Indexer(IndexStore& store, ImportSession& session) : store_(store), session_(session) {}

Indexer::~Indexer() = default;

void Indexer::Idle() {
    Settle();
    store_.Idle();
}

std::optional<DocumentStamp> StampOfFile(const std::string& path, std::string& problem) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (!Gone(errno)) problem = "cannot be looked at: " + tools::ErrnoReason();
        return std::nullopt;
    }
    DocumentStamp s = StampOf(st);
    struct stat side {};
    if (::lstat(tools::SidecarPath(path).c_str(), &side) == 0) {
        AddSidecar(s, side);
    } else if (!Gone(errno)) {
        problem = "its sidecar cannot be looked at: " + tools::ErrnoReason();
        return std::nullopt;
    }
    return s;
}

void Indexer::Update(const std::vector<std::string>& paths, bool named) {
    store_.BeginBatch();
    try {
        for (const auto& p : Outermost(paths)) {
            if (StopAsked()) break;
            UpdateOne(p, named);
        }
        Commit();
    } catch (...) {
        if (writer_) writer_->Abandon();
        writing_ = 0;
        store_.RollbackBatch();
        waiting_.clear();
        pending_ = {};
        pendingChanges_.clear();
        // What the store put off is done now if it can be, else by its
        // next writer.
        try {
            store_.EndUpdate();
        } catch (...) {
        }
        throw;
    }
    store_.EndUpdate();
}

void Indexer::UpdateWalked(const std::vector<std::string>& paths) {
    asWalked_ = true;
    struct Reset {
        bool& walked;
        ~Reset() { walked = false; }
    } reset{asWalked_};
    Update(paths, false);
}

void Indexer::UpdateOne(const std::string& path, bool named) {
    Settle();
    std::string problem;
    const Kind kind = KindOfPath(path, asWalked_, problem);
    if (kind == Kind::kUnseen) {
        // Not seen is not gone: what was indexed there stays.
        Fail(path, problem);
        return;
    }
    if (kind == Kind::kGone || (kind == Kind::kNothing && asWalked_)) {
        // Gone (or never there), or nothing the walk gives: what was
        // indexed there goes.
        auto known = store_.PathsUnder(path);
        for (const auto& k : known) Drop(k);
        if (known.empty() && named) Fail(path, "no such file or folder");
        return;
    }
    if (kind != Kind::kFolder) {
        Document(path, named);
        ImportWaiting();
        return;
    }
    std::vector<WalkedFile> found;
    std::vector<std::pair<std::string, std::string>> problems;
    StampedWalk(path, found, problems);
    std::vector<std::string> unreadable;
    for (const auto& [folder, problem] : problems) {
        unreadable.push_back(folder);
        Fail(folder, problem);
    }
    // The walk in path order (bytes, as the store orders its rows), merged
    // with the index's rows under the folder read in one pass: a file
    // without a row is new, a row without a file has vanished, and a file
    // whose row holds its stamp is unchanged. Were the two orders ever to
    // differ, a file would only be imported again (and found stored) and a
    // row be looked for again below: nothing would be lost.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::sort(unreadable.begin(), unreadable.end());
    struct ToImport {
        std::size_t at;  // in found
        bool indexed;
    };
    std::vector<ToImport> toImport;
    std::vector<std::string> vanished;
    std::size_t next = 0;
    store_.ForEachStampUnder(path, [&](const std::string& known, const DocumentStamp& stamp) {
        while (next < found.size() && found[next].path < known) toImport.push_back({next++, false});
        if (next < found.size() && found[next].path == known) {
            if (found[next].stamp == stamp)
                ++pending_.unchanged;
            else
                toImport.push_back({next, true});
            ++next;
            return;
        }
        // Indexed, not met by the walk: vanished, unless it lies in a
        // folder that could not be read (or is an entry that could not be
        // looked at, or lies below one).
        bool hidden = std::any_of(unreadable.begin(), unreadable.end(),
                                  [&](const std::string& u) { return tools::LiesUnder(known, u); });
        if (!hidden) vanished.push_back(known);
    });
    while (next < found.size()) toImport.push_back({next++, false});
    store_.ExpectAdditions(
        std::count_if(toImport.begin(), toImport.end(), [](const ToImport& t) { return !t.indexed; }));
    const std::size_t total = found.size();
    std::size_t done = total - toImport.size();
    for (const auto& t : toImport) {
        if (StopAsked()) {
            // The walk was not taken to its end: nothing it did not reach
            // counts as vanished, and what waits to be imported waits for
            // the next update.
            waiting_.clear();
            return;
        }
        if (onProgress) onProgress(done++, total);
        const WalkedFile& f = found[t.at];
        Queue(f.path, false, f.stamp, t.indexed, f.mayHaveSidecar, f.plainFile);
    }
    ImportWaiting();
    if (onProgress) onProgress(total, total);
    found.clear();
    found.shrink_to_fit();
    // A document made after the walk, which another updater of a shared
    // index may have stored meanwhile, is there: it stays. One the walk
    // does not reach (through a link to a folder) goes.
    for (const auto& v : vanished) {
        if (StopAsked()) return;
        switch (Reached(path, v, problem)) {
            case Kind::kFile: break;
            case Kind::kUnseen: Fail(v, problem); break;
            default: Drop(v); break;
        }
    }
}

void Indexer::Document(const std::string& path, bool named) {
    Settle();
    std::string problem;
    auto stamp = StampOfFile(path, problem);
    auto old = store_.StampOf(path);
    if (!stamp) {
        // Only a document that is gone loses its record.
        if (old && problem.empty()) Drop(path);
        if (!problem.empty() || named) Fail(path, problem.empty() ? "no such file or folder" : problem);
        return;
    }
    if (old && *old == *stamp) {
        ++pending_.unchanged;
        return;
    }
    Queue(path, named, *stamp, old.has_value());
}

void Indexer::Queue(const std::string& path, bool named, const DocumentStamp& stamp, bool indexed, bool mayHaveSidecar,
                    bool plainFile) {
    // Imported with others, so that the importers' workers get many files
    // at a time.
    waiting_.push_back({path, named, stamp, indexed, mayHaveSidecar, plainFile});
    if (waiting_.size() >= kImportsAtOnce) ImportWaiting();
}

void Indexer::ImportWaiting() {
    if (waiting_.empty()) return;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    std::vector<ImportSession::Request> requests;
    requests.reserve(waiting.size());
    for (const auto& w : waiting) requests.push_back({w.path, w.named, w.mayHaveSidecar, w.plainFile});
    // Many are stored by the writer while the next are read; a few (a
    // watch's saved documents) here.
    const bool many = waiting.size() >= kWrittenAside;
    session_.ImportAll(requests, false, [&](std::size_t i, importhost::ImportResult& result) {
        const Waiting& w = waiting[i];
        if (result.status != importhost::ImportResult::Status::kImported) {
            // Not a document (any more), or one that does not import: no
            // stale attributes stay behind.
            if (w.known) Drop(w.path);
            if (result.status == importhost::ImportResult::Status::kFailed) Fail(w.path, result.problem);
            return;
        }
        indexstore::DocumentRecord r;
        r.path = w.path;
        r.stamp = w.stamp;
        r.importer = result.bundle->identifier;
        r.contentType = result.contentType;
        r.indexedAt = Now();
        for (auto& [key, value] : result.attributes) {
            if (key == "kMDItemFSName")
                r.fsName = std::move(value);
            else if (key == "kMDItemDisplayName")
                r.displayName = std::move(value);
            else if (key == "kMDItemTextContent")
                r.textContent = std::move(value);
        }
        r.facts = std::move(result.facts);
        Store(std::move(r), many);
    });
}

void Indexer::Store(indexstore::DocumentRecord&& record, bool many) {
    if (!many && writing_ == 0) {
        Stored(store_.Put(record), record.path);
        return;
    }
    if (!writer_) writer_ = std::make_unique<Writer>(store_);
    writer_->Put(std::move(record));
    // The batch ends at the document that fills it.
    if (inBatch_ + ++writing_ >= batchSize) Settle();
}

void Indexer::Stored(IndexStore::PutOutcome outcome, const std::string& path) {
    switch (outcome) {
        case IndexStore::PutOutcome::kAdded: Changed(Change::kAdded, path); break;
        case IndexStore::PutOutcome::kReplaced: Changed(Change::kUpdated, path); break;
        case IndexStore::PutOutcome::kAlreadyStored: ++pending_.unchanged; break;
    }
}

void Indexer::Settle() {
    if (writing_ == 0) return;
    writing_ = 0;
    for (const auto& [outcome, path] : writer_->Wait()) Stored(outcome, path);
}

void Indexer::Drop(const std::string& path) {
    Settle();
    if (store_.Remove(path)) Changed(Change::kRemoved, path);
}

void Indexer::Changed(Change change, const std::string& path) {
    switch (change) {
        case Change::kAdded: ++pending_.added; break;
        case Change::kUpdated: ++pending_.updated; break;
        case Change::kRemoved: ++pending_.removed; break;
    }
    if (onChange) pendingChanges_.emplace_back(change, path);
    if (++inBatch_ >= batchSize) {
        Commit();
        store_.BeginBatch();
    }
}

void Indexer::Fail(const std::string& path, const std::string& problem) {
    ++stored_.failed;
    if (onFailure) onFailure(path, problem);
}

bool Indexer::StopAsked() {
    if (stop && *stop) stopped_ = true;
    return stopped_;
}

void Indexer::Commit() {
    Settle();
    store_.CommitBatch();
    stored_ += pending_;
    pending_ = {};
    inBatch_ = 0;
    auto changes = std::move(pendingChanges_);
    pendingChanges_.clear();
    if (onChange)
        for (const auto& [change, path] : changes) onChange(change, path);
}

}  // namespace vesko::index
