// The walk of the paths given to import: folder listings read through a
// descriptor of the folder, sorted by name, walked depth first. See Walk.h.
#include "tools/importhost/Walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/files/Files.h"
#include "tools/common/Paths.h"
#include "tools/common/SystemErrors.h"

namespace fs = std::filesystem;

namespace vesko::importhost {
namespace {

// One entry of a folder's listing worth walking: a folder, a file (a
// regular file or a link to one), or an entry that could not be looked at.
struct FolderEntry {
    std::string name;
    bool folder = false;
    std::string problem = {};  // why the entry could not be looked at
    bool link = false;
    bool sidecarListed = false;  // "._NAME" was listed beside it
    std::optional<FileToImport::Status> status = {};
};

// Whether a failure to look at an entry means it is not there (or, for a
// link, that its target is not): any other failure is the entry's problem.
bool Gone(int error) { return error == ENOENT || error == ENOTDIR; }

// Records in `entry` why it could not be looked at; false (not walked) when
// it is gone.
bool Unseen(FolderEntry& entry) {
    if (Gone(errno)) return false;
    entry.problem = "cannot be looked at: " + tools::ErrnoReason();
    return true;
}

// The kind of a listed entry from its status: false for one not walked (not
// a folder, nor a regular file or a link to one; a link to nothing).
bool KindOf(int dirFd, const char* name, struct stat& st, FolderEntry& entry) {
    if (S_ISDIR(st.st_mode)) {
        entry.folder = true;
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        entry.link = true;
        if (::fstatat(dirFd, name, &st, 0) != 0) return Unseen(entry);
    }
    return S_ISREG(st.st_mode);
}

// The entries of one listed name, looked at as Walk.h says; false for a
// name not walked.
bool LookAt(int dirFd, const std::string& name, unsigned char type, bool lookAtFiles, FolderEntry& entry) {
    entry.name = name;
    if (!lookAtFiles && type != DT_UNKNOWN) {
        // The kind as the listing gives it; a link's target looked at.
        if (type == DT_DIR) {
            entry.folder = true;
            return true;
        }
        if (type == DT_REG) return true;
        if (type != DT_LNK) return false;
        entry.link = true;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) return Unseen(entry);
        return S_ISREG(st.st_mode);
    }
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Unseen(entry);
    if (!KindOf(dirFd, name.c_str(), st, entry)) return false;
    if (lookAtFiles && !entry.folder && entry.problem.empty()) entry.status = FileToImport::Status{st, std::nullopt};
    return true;
}

// Lists `dir` as Walk.h says, in name order; *problem says why the folder
// could not be read (whole or in part).
std::vector<FolderEntry> ListFolder(const fs::path& dir, bool lookAtFiles, std::string* problem) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        // A folder that went meanwhile holds nothing.
        if (!Gone(errno)) *problem = "cannot be read: " + tools::ErrnoReason();
        if (fd >= 0) ::close(fd);
        return {};
    }
    std::vector<std::pair<std::string, unsigned char>> listed;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        listed.emplace_back(e->d_name, e->d_type);
    }
    const int readError = errno;
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> sidecars;  // the names that have one
    std::vector<FolderEntry> entries;
    for (const auto& [name, type] : listed) {
        if (vesko::files::IsSidecarName(name.data(), name.size())) {
            sidecars.push_back(name.substr(2));
            continue;
        }
        FolderEntry entry;
        if (LookAt(fd, name, type, lookAtFiles, entry)) entries.push_back(std::move(entry));
    }
    std::sort(sidecars.begin(), sidecars.end());
    for (auto& e : entries) {
        if (e.folder || !e.problem.empty()) continue;
        e.sidecarListed = std::binary_search(sidecars.begin(), sidecars.end(), e.name);
        struct stat side {};
        if (!e.status || !e.sidecarListed) continue;
        if (::fstatat(fd, tools::SidecarPath(e.name).c_str(), &side, AT_SYMLINK_NOFOLLOW) == 0) {
            e.status->sidecar = side;
        } else if (!Gone(errno)) {
            // Its stamp is not known: the file is not looked at either.
            e.problem = "its sidecar cannot be looked at: " + tools::ErrnoReason();
            e.status.reset();
        }
    }
    ::closedir(d);
    if (readError != 0)
        *problem = "cannot be read: " + tools::Reason(std::error_code(readError, std::generic_category()));
    return entries;
}

}  // namespace

void WalkFolder(const fs::path& dir, bool lookAtFiles, const EachFileToImport& each) {
    std::string problem;
    std::vector<FolderEntry> entries = ListFolder(dir, lookAtFiles, &problem);
    const bool listedWhole = problem.empty();
    if (!listedWhole) each({dir, false, std::move(problem), true, true});
    for (auto& e : entries) {
        fs::path path = dir / e.name;
        if (e.folder) {
            WalkFolder(path, lookAtFiles, each);
            continue;
        }
        // A listing read whole tells which files have no sidecar; a link's
        // target may have one.
        const bool mayHaveSidecar = !e.problem.empty() || e.link || !listedWhole || e.sidecarListed;
        const bool plainFile = !e.link && e.problem.empty();
        each({std::move(path), false, std::move(e.problem), mayHaveSidecar, false, std::move(e.status), plainFile});
    }
}

void ForEachFolderOfWalk(const fs::path& dir, const std::function<bool(const fs::path&)>& enter) {
    if (!enter(dir)) return;
    std::string problem;
    for (const auto& e : ListFolder(dir, false, &problem))
        if (e.folder) ForEachFolderOfWalk(dir / e.name, enter);
}

void ForEachFileToImport(std::span<const char* const> paths, const EachFileToImport& each) {
    for (const char* p : paths) {
        std::error_code ec;
        // A link is looked at again, through to its target.
        const auto own = fs::symlink_status(p, ec);
        auto status = !ec && fs::is_symlink(own) ? fs::status(p, ec) : own;
        if (ec || !fs::exists(status)) {
            each({p, true, tools::Reason(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory))});
            continue;
        }
        if (!fs::is_directory(status)) {
            FileToImport named{p, true};
            named.plainFile = fs::is_regular_file(own);
            each(std::move(named));
            continue;
        }
        WalkFolder(p, false, each);
    }
}

std::size_t CountFilesToImport(std::span<const char* const> paths) {
    std::size_t n = 0;
    ForEachFileToImport(paths, [&](FileToImport&&) { ++n; });
    return n;
}

}  // namespace vesko::importhost
