// The folders of a status. See TopFolders.h.
#include "tools/indexstore/TopFolders.h"

#include <algorithm>
#include <optional>

#include "tools/common/Paths.h"

namespace vesko::indexstore {
namespace {

// The folder that holds `path`: "/" for "/a" (and for "/" itself).
std::string_view FolderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
}

// The folder two levels below the root that `folder` is or lies in, or
// `folder` itself when it is nearer the root.
std::string_view GroupOf(std::string_view folder) {
    const std::size_t second = folder.find('/', 1);
    if (second == std::string_view::npos) return folder;
    const std::size_t third = folder.find('/', second + 1);
    return third == std::string_view::npos ? folder : folder.substr(0, third);
}

}  // namespace

void TopFolders::Add(std::string_view path) {
    const std::string_view folder = FolderOf(path);
    const std::string_view group = GroupOf(folder);
    auto it = groups_.find(group);
    if (it == groups_.end()) {
        groups_.emplace(std::string(group), FolderCount{std::string(folder), 1});
        return;
    }
    FolderCount& g = it->second;
    ++g.documents;
    // The deepest folder that holds both.
    while (!tools::LiesUnder(folder, g.folder)) g.folder.assign(FolderOf(g.folder));
}

std::vector<FolderCount> TopFolders::Folders() const {
    std::vector<FolderCount> all;
    for (const auto& [group, g] : groups_) all.push_back(g);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
    // A folder that lies in one kept before it (a group near the root holds
    // the groups below it) is taken into that one.
    std::vector<FolderCount> out;
    std::map<std::string, std::size_t, std::less<>> kept;  // folder: its place in `out`
    for (auto& f : all) {
        std::optional<std::size_t> holder;
        for (std::string_view up = f.folder; !holder; up = FolderOf(up)) {
            if (auto it = kept.find(up); it != kept.end()) holder = it->second;
            if (up == "/") break;
        }
        if (holder) {
            out[*holder].documents += f.documents;
        } else {
            kept.emplace(f.folder, out.size());
            out.push_back(std::move(f));
        }
    }
    return out;
}

}  // namespace vesko::indexstore
