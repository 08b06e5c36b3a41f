// vesko-index watch: keeps the index current while it runs. inotify
// watches every folder that the walk enters under the given ones (not links
// to folders; new subfolders are added as they appear, and one that could
// not be watched when its mode changes); a change to a document or to its
// AppleDouble sidecar marks the document, and after a short quiet spell the
// marked paths are brought up to date in one batch, as the walk takes them.
// A lost event queue (IN_Q_OVERFLOW) brings on a rescan of everything.
// SIGINT and SIGTERM end the watch between batches, so the index is always
// left consistent.
//
// A document renamed or moved within the watched folders (or in a folder
// that was) is told as one move, not as a removal and an addition: the
// rename's two events carry one cookie, and a batch that removed the old
// path and added the new one pairs them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/index/Indexer.h"

namespace vesko::index {

// One change that the watch stored.
struct WatchedChange {
    enum class Kind { kAdded, kUpdated, kRemoved, kMoved };
    Kind kind;
    std::string path;  // the document's (its new path for a move)
    std::string from;  // a move's old path
};

// What a watch changed while it ran, after its first full update: each
// move counts once (neither added nor removed); `unchanged` is the number
// of documents under the watched folders, as the watch last knew them, that
// it left as they were.
struct WatchCounts {
    int64_t added = 0;
    int64_t updated = 0;
    int64_t removed = 0;
    int64_t moved = 0;
    int64_t failed = 0;
    int64_t unchanged = 0;
};

struct WatchHooks {
    // Hears of problems of the watch itself (a folder that cannot be watched).
    void (*log)(const std::string& line) = nullptr;
    // Called once the first full update is stored.
    std::function<void()> started;
    // Hears of each change stored after that, once its batch is stored.
    std::function<void(const WatchedChange&)> changed;
};

// Runs until a signal ends it; gives the exit status, and in `counts` what
// it changed after the first full update.
int Watch(const std::vector<std::string>& folders, Indexer& indexer, const WatchHooks& hooks, WatchCounts& counts);

}  // namespace vesko::index
