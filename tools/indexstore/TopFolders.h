// The folders an index holds documents under, short enough to list in a
// status: the documents are grouped by the folder two levels below the root
// that they lie in ("/home/alice", "/srv/jobs"; a document nearer the root
// by its own folder), and each group is shown as the deepest folder that
// holds all of its documents ("/home/alice/jobs" when every one of them is
// there). A group's folder that lies in another's is taken into that one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::indexstore {

struct FolderCount {
    std::string folder;
    int64_t documents = 0;
    bool operator==(const FolderCount&) const = default;
};

class TopFolders {
public:
    // One document's path (absolute and normal, as the index stores it).
    void Add(std::string_view path);
    // The folders, in path order, with the documents under each.
    std::vector<FolderCount> Folders() const;

private:
    std::map<std::string, FolderCount, std::less<>> groups_;  // by the group's folder
};

}  // namespace vesko::indexstore
