/*
 * Brings the stored index into line with the files on disk. Each path is normalised and then taken
 * as missing, a file or a folder: a file is imported only when its stamp differs from the stored
 * one, and a folder is walked and then checked for indexed paths that have vanished. Writes run
 * inside a store batch, committed whenever enough changes have gathered and once more at the end.
 * Counts of changes and their notices wait for that commit, while failures are counted and
 * reported at once.
 */
#include "tools/host/Indexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace vesko::host {
namespace {

int64_t Ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "/a/b.txt" gives "/a/._b.txt"; without a slash, npos + 1 wraps to 0 and the whole path is the
// name.
std::string SidecarOf(const std::string& path) {
    auto slash = path.rfind('/');
    return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

}  // namespace

// No stamp and `problem` left alone means that the file is gone; with `problem` set, it could not
// be examined. A sidecar that cannot be read is no error, and its fields keep their defaults.
std::optional<DocumentStamp> StampOfFile(const std::string& path, std::string& problem) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) problem = Reason(std::error_code(errno, std::generic_category()));
        return std::nullopt;
    }
    DocumentStamp s;
    s.device = int64_t(st.st_dev);
    s.inode = int64_t(st.st_ino);
    s.size = int64_t(st.st_size);
    s.modifiedNs = Ns(st.st_mtim);
    s.changedNs = Ns(st.st_ctim);
    struct stat side{};
    if (::lstat(SidecarOf(path).c_str(), &side) == 0) {
        s.sidecarModifiedNs = Ns(side.st_mtim);
        s.sidecarSize = int64_t(side.st_size);
    }
    return s;
}

// "/a/b/../c/" becomes "/a/c", while "/" stays. The text alone is worked on, so symbolic links are
// not resolved.
std::string NormalPath(const std::string& path) {
    std::error_code ec;
    std::string s = fs::absolute(path, ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// An exception undoes only the open batch; those that Changed has already committed stay.
void Indexer::Update(const std::vector<std::string>& paths, bool named) {
    store_.BeginBatch();
    try {
        for (const auto& p : paths) UpdateOne(NormalPath(p), named);
        Commit();
    } catch (...) {
        store_.RollbackBatch();
        pending_ = {};
        pendingChanges_.clear();
        throw;
    }
}

void Indexer::UpdateOne(const std::string& path, bool named) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        // Gone (or never there): what was indexed there goes.
        auto known = store_.PathsUnder(path);
        for (const auto& k : known) Drop(k);
        // A missing path that still had indexed documents is a removal, not a failure.
        if (known.empty() && named)
            Fail(path, Reason(ec && ec != std::errc::no_such_file_or_directory
                                  ? ec
                                  : std::make_error_code(std::errc::no_such_file_or_directory)));
        return;
    }
    if (!fs::is_directory(status)) {
        Document(path, named);
        return;
    }
    std::vector<Job> found;
    Walk(path, found);
    std::vector<std::string> seen, unreadable;
    seen.reserve(found.size());
    for (const auto& j : found) {
        if (j.problem.empty()) {
            seen.push_back(j.path.string());
        } else {
            unreadable.push_back(j.path.string());
            Fail(j.path.string(), j.problem);
        }
    }
    found.clear();
    found.shrink_to_fit();
    // The binary search below needs this order.
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (onProgress) onProgress(i, seen.size());
        // Not named, so a file that vanished since the walk is not reported as a failure.
        Document(seen[i], false);
    }
    if (onProgress) onProgress(seen.size(), seen.size());
    // Documents indexed under the folder that the walk did not meet have
    // vanished, unless they lie in a folder that could not be read.
    std::sort(unreadable.begin(), unreadable.end());
    for (const auto& known : store_.PathsUnder(path)) {
        if (std::binary_search(seen.begin(), seen.end(), known)) continue;
        // An unreadable "/a/b" covers "/a/b/c" but not "/a/bc", since a slash must follow the
        // prefix.
        bool hidden = std::any_of(unreadable.begin(), unreadable.end(), [&](const std::string& u) {
            return known.size() > u.size() && known.compare(0, u.size(), u) == 0 && known[u.size()] == '/';
        });
        if (!hidden) Drop(known);
    }
}

void Indexer::Document(const std::string& path, bool named) {
    std::string problem;
    // Taken before the import: if the file changes meanwhile, the older stamp is stored and the
    // next update sees a difference.
    auto stamp = StampOfFile(path, problem);
    auto old = store_.StampOf(path);
    if (!stamp) {
        if (old) Drop(path);
        if (!problem.empty() || named) Fail(path, problem.empty() ? "no such file or folder" : problem);
        return;
    }
    if (old && *old == *stamp) {
        // Does not go through Changed, so unchanged files never bring a commit nearer.
        ++pending_.unchanged;
        return;
    }
    ImportResult result = session_.Import(path, named, false);
    if (result.status != ImportResult::Status::kImported) {
        // Not a document (any more), or one that does not import: no stale
        // attributes stay behind.
        if (old) Drop(path);
        if (result.status == ImportResult::Status::kFailed) Fail(path, result.problem);
        return;
    }
    DocumentRecord r;
    r.path = path;
    r.stamp = *stamp;
    r.importer = result.bundle->identifier;
    r.contentType = result.contentType;
    r.indexedAt = Now();
    for (auto& [key, value] : Attributes(result.attributes.get())) {
        if (key == "kMDItemFSName")
            r.fsName = std::move(value);
        else if (key == "kMDItemDisplayName")
            r.displayName = std::move(value);
        else if (key == "kMDItemTextContent")
            r.textContent = std::move(value);
    }
    bool replaced = store_.Put(r);
    Changed(replaced ? Change::kUpdated : Change::kAdded, path);
}

void Indexer::Drop(const std::string& path) {
    if (store_.Remove(path)) Changed(Change::kRemoved, path);
}

void Indexer::Changed(Change change, const std::string& path) {
    switch (change) {
        case Change::kAdded: ++pending_.added; break;
        case Change::kUpdated: ++pending_.updated; break;
        case Change::kRemoved: ++pending_.removed; break;
    }
    if (onChange) pendingChanges_.emplace_back(change, path);
    // A new batch is opened at once, so that Update's later writes and its final Commit find one
    // open.
    if (++inBatch_ >= batchSize) {
        Commit();
        store_.BeginBatch();
    }
}

void Indexer::Fail(const std::string& path, const std::string& problem) {
    // Goes straight to `stored_`, so a rollback does not take it back.
    ++stored_.failed;
    if (onFailure) onFailure(path, problem);
}

void Indexer::Commit() {
    // Must come first: if it throws, nothing has been counted or announced yet, and Update
    // discards what is pending.
    store_.CommitBatch();
    stored_ += pending_;
    pending_ = {};
    inBatch_ = 0;
    auto changes = std::move(pendingChanges_);
    pendingChanges_.clear();
    if (onChange)
        for (const auto& [change, path] : changes) onChange(change, path);
}

}  // namespace vesko::host
