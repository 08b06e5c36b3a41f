// Keeping an index current: stamped walks of folders, imports of what
// changed, removal of what vanished, in batches. See Indexer.h.
#include "tools/index/Indexer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/files/Files.h"
#include "tools/common/Paths.h"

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

std::string SidecarOf(const std::string& path) {
    auto slash = path.rfind('/');
    return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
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

// The documents under `root` with their stamps, as Walk finds them
// (regular files, links to them included; no sidecars; links to folders
// not followed), and the folders that could not be read. Each entry is
// looked at once, relative to its folder, and a sidecar only when the
// folder lists one.
void StampedWalk(const std::string& root, std::vector<std::pair<std::string, DocumentStamp>>& found,
                 std::vector<std::pair<std::string, std::string>>& unreadable) {
    std::vector<std::string> pending{root};
    std::vector<std::string> names;
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!d) {
            unreadable.emplace_back(dir, "cannot be read: " + tools::ErrnoReason());
            if (fd >= 0) ::close(fd);
            continue;
        }
        names.clear();
        errno = 0;
        while (struct dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        int readError = errno;
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (vesko::files::IsSidecarName(name.data(), name.size())) continue;
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(dir + "/" + name);
                continue;
            }
            if (S_ISLNK(st.st_mode) && ::fstatat(fd, name.c_str(), &st, 0) != 0) continue;
            if (!S_ISREG(st.st_mode)) continue;
            DocumentStamp stamp = StampOf(st);
            std::string side = "._" + name;
            struct stat sst {};
            if (std::binary_search(names.begin(), names.end(), side) &&
                ::fstatat(fd, side.c_str(), &sst, AT_SYMLINK_NOFOLLOW) == 0)
                AddSidecar(stamp, sst);
            found.emplace_back(dir + "/" + name, stamp);
        }
        closedir(d);
        if (readError != 0)
            unreadable.emplace_back(dir,
                                    "cannot be read: " + tools::Reason(std::error_code(readError, std::generic_category())));
    }
}

}  // namespace

std::optional<DocumentStamp> StampOfFile(const std::string& path, std::string& problem) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) problem = tools::ErrnoReason();
        return std::nullopt;
    }
    DocumentStamp s = StampOf(st);
    struct stat side {};
    if (::lstat(SidecarOf(path).c_str(), &side) == 0) AddSidecar(s, side);
    return s;
}

void Indexer::Update(const std::vector<std::string>& paths, bool named) {
    store_.BeginBatch();
    try {
        for (const auto& p : Outermost(paths)) UpdateOne(p, named);
        Commit();
    } catch (...) {
        store_.RollbackBatch();
        waiting_.clear();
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
        if (known.empty() && named)
            Fail(path, tools::Reason(ec && ec != std::errc::no_such_file_or_directory
                                  ? ec
                                  : std::make_error_code(std::errc::no_such_file_or_directory)));
        return;
    }
    if (!fs::is_directory(status)) {
        Document(path, named);
        ImportWaiting();
        return;
    }
    std::vector<std::pair<std::string, DocumentStamp>> found;
    std::vector<std::pair<std::string, std::string>> problems;
    StampedWalk(path, found, problems);
    std::vector<std::string> unreadable;
    for (const auto& [folder, problem] : problems) {
        unreadable.push_back(folder);
        Fail(folder, problem);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> seen;
    seen.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (onProgress) onProgress(i, found.size());
        Document(found[i].first, false, &found[i].second);
        seen.push_back(std::move(found[i].first));
    }
    ImportWaiting();
    if (onProgress) onProgress(found.size(), found.size());
    found.clear();
    found.shrink_to_fit();
    // Documents indexed under the folder that the walk did not meet have
    // vanished, unless they lie in a folder that could not be read.
    std::sort(unreadable.begin(), unreadable.end());
    std::vector<std::string> vanished;
    store_.ForEachPathUnder(path, [&](const std::string& known) {
        if (std::binary_search(seen.begin(), seen.end(), known)) return;
        bool hidden = std::any_of(unreadable.begin(), unreadable.end(), [&](const std::string& u) {
            return known.size() > u.size() && known.compare(0, u.size(), u) == 0 && known[u.size()] == '/';
        });
        if (!hidden) vanished.push_back(known);
    });
    seen.clear();
    seen.shrink_to_fit();
    // A document made after the walk, which another updater of a shared
    // index may have stored meanwhile, is there: it stays.
    struct stat now {};
    for (const auto& v : vanished)
        if (::lstat(v.c_str(), &now) != 0) Drop(v);
}

void Indexer::Document(const std::string& path, bool named, const DocumentStamp* known) {
    std::string problem;
    auto stamp = known ? std::optional<DocumentStamp>(*known) : StampOfFile(path, problem);
    auto old = store_.StampOf(path);
    if (!stamp) {
        if (old) Drop(path);
        if (!problem.empty() || named) Fail(path, problem.empty() ? "no such file or folder" : problem);
        return;
    }
    if (old && *old == *stamp) {
        ++pending_.unchanged;
        return;
    }
    // Imported with others, so that the importers' workers get many files
    // at a time.
    waiting_.push_back({path, named, *stamp, old.has_value()});
    if (waiting_.size() >= kImportsAtOnce) ImportWaiting();
}

void Indexer::ImportWaiting() {
    if (waiting_.empty()) return;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    std::vector<ImportSession::Request> requests;
    requests.reserve(waiting.size());
    for (const auto& w : waiting) requests.push_back({w.path, w.named});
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
        bool replaced = store_.Put(r);
        Changed(replaced ? Change::kUpdated : Change::kAdded, w.path);
    });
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
    if (++inBatch_ >= batchSize) {
        Commit();
        store_.BeginBatch();
    }
}

void Indexer::Fail(const std::string& path, const std::string& problem) {
    ++stored_.failed;
    if (onFailure) onFailure(path, problem);
}

void Indexer::Commit() {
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
