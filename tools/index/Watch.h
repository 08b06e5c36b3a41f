// vesko-index watch: keeps the index current while it runs. inotify
// watches every folder that the walk enters under the given ones (not links
// to folders; new subfolders are added as they appear, and one that could
// not be watched when its mode changes); a change to a document or to its
// AppleDouble sidecar marks the document, and after a short quiet spell the
// marked paths are brought up to date in one batch, as the walk takes them. A lost event queue (IN_Q_OVERFLOW) brings
// on a rescan of everything. SIGINT and SIGTERM end the watch between batches, so the index is always left consistent.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/index/Indexer.h"

namespace vesko::index {

// Runs until a signal ends it; gives the exit status. `log` hears of
// problems of the watch itself (a folder that cannot be watched);
// `started` is called once the first full update is stored.
int Watch(const std::vector<std::string>& folders, Indexer& indexer, void (*log)(const std::string& line),
          const std::function<void()>& started);

}  // namespace vesko::index
