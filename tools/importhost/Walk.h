// The walk of the paths given to import, shared by every tool that imports
// or indexes: the files a path stands for, named files as they are and
// folders walked depth first, each folder's entries in name order (the
// order of sorting all their paths), holding one folder listing per level,
// never the whole list. A walk lists regular files and links to them, not
// AppleDouble "._" sidecars, and does not follow links to folders; each
// folder's listing tells which of its files have a sidecar beside them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesko::importhost {

// One file to import, and whether the user named it (rather than a walk
// finding it). A file or folder that could not be looked at carries the
// problem instead.
struct FileToImport {
    std::filesystem::path path;
    bool named;
    std::string problem = {};
    // False when the walk's listing of the file's folder held no "._NAME"
    // sidecar for it, so that its claim need not look for one.
    bool mayHaveSidecar = true;
    // A folder that could not be read, whole or in part (`problem` says
    // why; what it did list follows it).
    bool unreadableFolder = false;
    // Only from a walk that looks at files: the file's status (a link's
    // target's), and its sidecar's (the "._NAME" entry itself) when the
    // folder listed one that could be looked at.
    struct Status {
        struct stat file;
        std::optional<struct stat> sidecar;
    };
    std::optional<Status> status = {};
    // True when the walk saw a regular file (no link) there, in its folder's
    // listing or looking at a named path, so that its claim may read the
    // sidecar beside it without resolving its path.
    bool plainFile = false;
};

using EachFileToImport = std::function<void(FileToImport&&)>;

// Gives `each` the files that `paths` stand for, as the walk meets them. A
// path that is not there is given with its problem.
void ForEachFileToImport(std::span<const char* const> paths, const EachFileToImport& each);

// How many files ForEachFileToImport gives (a walk that only counts).
std::size_t CountFilesToImport(std::span<const char* const> paths);

// The walk of the folder `folder`, as ForEachFileToImport walks it. With
// `lookAtFiles`, every entry is looked at (its status taken) and each file
// given with its Status; an entry that could not be looked at is given with
// its problem. Without, the kind of an entry is the listing's where it
// tells. An entry that is not there (or a link to nothing) is passed
// over; one that could not be looked at for another reason (a folder that
// may be read but not searched, a failing disk) is given with its problem.
void WalkFolder(const std::filesystem::path& folder, bool lookAtFiles, const EachFileToImport& each);

// The folders that the walk of `folder` enters, `folder` first and each
// before the folders below it: `enter(dir)` hears of `dir` before it is
// listed, and leaves what is below it out by giving false.
void ForEachFolderOfWalk(const std::filesystem::path& folder,
                         const std::function<bool(const std::filesystem::path&)>& enter);

}  // namespace vesko::importhost
