// A worker process that holds one bundle's plug-in and imports files for the
// host, so that a plug-in that crashes, aborts or hangs costs the host one
// file and not the run. One worker per bundle, started on the first import
// and reused for every file after it; a worker that dies is started again
// for the next file. Requests and results travel over a socket pair, many
// requests written ahead of their results.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "tools/host/Bundles.h"

namespace vesko::host {

// The time a plug-in may take over one file unless told otherwise.
inline constexpr int kDefaultImportSeconds = 30;

// What the import's failure said when the worker did not answer.
inline constexpr const char* kImporterCrashed = "the importer crashed while importing it";

class ImportWorker {
public:
    // The plug-in's standard output goes to `pluginOutput` in the worker.
    ImportWorker(const BundleInfo& bundle, int pluginOutput, int importSeconds)
        : bundle_(bundle), pluginOutput_(pluginOutput), importSeconds_(importSeconds) {}
    ~ImportWorker();
    ImportWorker(const ImportWorker&) = delete;
    ImportWorker& operator=(const ImportWorker&) = delete;

    // Starts the worker when none runs and loads the plug-in in it; false,
    // with `error` set, when the plug-in cannot be loaded (or no process
    // started). A load failure is final: the worker is not started again.
    bool Start(std::string& error);

    enum class Outcome { kImported, kRefused, kCrashed, kTimedOut, kNotStarted };
    // One import; with kImported `attributes` receives the dictionary that
    // the plug-in filled (the caller's reference).
    Outcome Import(const std::string& path, const std::string& contentType, CFMutableDictionaryRef* attributes);

    // Imports many files with few round trips: requests go out ahead of
    // the results, a window at a time. `done(i, outcome, dictionary)` hears
    // of each file in order (the dictionary is the callee's reference, with
    // kImported). A worker that dies is started again for the files after
    // the one it died on; when it cannot be, `done` hears kNotStarted with
    // `error` set for each file left.
    struct Item {
        std::string path;
        std::string contentType;
    };
    void ImportMany(const std::vector<Item>& items, std::string& error,
                    const std::function<void(std::size_t, Outcome, CFMutableDictionaryRef)>& done);

    // Releases the plug-in's interface in the worker and ends it; the
    // instances of the factory still counted there, or nothing when the
    // worker did not answer (or none runs).
    std::optional<CFIndex> Release();

    int importSeconds() const { return importSeconds_; }

private:
    void Stop(bool kill);
    // The outcome of one 'A' reply, or kCrashed when it is damaged.
    Outcome Answer(const std::string& reply, CFMutableDictionaryRef* attributes);
    const BundleInfo& bundle_;
    int pluginOutput_;
    int importSeconds_;
    pid_t pid_ = -1;
    int socket_ = -1;
};

}  // namespace vesko::host
