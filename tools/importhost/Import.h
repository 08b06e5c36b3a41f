// Claiming and importing files as the metadata server does (the files a
// path stands for are Walk.h's): which bundle claims a file (by its
// Finder type, or for a file without one by the resources its container
// holds), and one import through the claiming bundle's plug-in, loaded once
// per bundle in each of a few worker processes of its own (so a plug-in that
// crashes or hangs costs one file, and several files import at once).
// Shared by the tools that import: vesko-mdimport prints what comes back,
// vesko-index stores it.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "tools/common/SystemErrors.h"
#include "tools/importhost/Bundles.h"
#include "tools/importhost/Walk.h"
#include "tools/importhost/Worker.h"

namespace vesko::importhost {

// The content type given to a file that no document type names.
inline constexpr const char* kAnyContentType = "public.data";

struct Claim {
    const BundleInfo* bundle;
    std::string contentType;
};

// Nothing when the file opens for reading, else why it does not.
std::optional<std::string> UnreadableReason(const char* path);
inline std::optional<std::string> UnreadableReason(const std::filesystem::path& path) {
    return UnreadableReason(path.c_str());
}

// The bundle that claims the file at `path` (absolute), with the content
// type it gives; nothing when none does. Without `mayHaveSidecar` the file
// is taken to have no Finder information (its folder's listing showed no
// sidecar). With `plainFile` (see FileToImport), a Finder type that a
// bundle claims is read from the sidecar beside the file, without resolving
// the path (a file gone meanwhile then fails at its import).
// The path is taken as the bytes it is (a worker's request gives it so).
std::optional<Claim> ClaimOf(const char* path, const std::vector<BundleInfo>& bundles, bool mayHaveSidecar = true,
                             bool plainFile = false);
inline std::optional<Claim> ClaimOf(const std::filesystem::path& path, const std::vector<BundleInfo>& bundles,
                                    bool mayHaveSidecar = true, bool plainFile = false) {
    return ClaimOf(path.c_str(), bundles, mayHaveSidecar, plainFile);
}

// A value as text: strings as they are, booleans "true"/"false", arrays
// "(array of N)", anything else "(value)".
std::string ValueText(CFTypeRef value);

// The attributes in the order in which the importer added them.
std::vector<std::pair<std::string, std::string>> Attributes(CFDictionaryRef dict);

using DictionaryPtr = vesko::cf::Owned<CFMutableDictionaryRef>;

// The processors this process may run on (at least 1): the number of
// workers a bundle gets unless told otherwise.
unsigned ProcessorCount();

// What one import came to.
struct ImportResult {
    enum class Status {
        kImported,    // `attributes` holds what the importer gave
        kNotClaimed,  // a walked file that no importer claims: not a document
        kFailed,      // `problem` says why (for a named file, also "no importer claims this file")
    };
    Status status = Status::kFailed;
    const BundleInfo* bundle = nullptr;  // the claiming bundle, when there is one
    std::string contentType;
    std::string problem;
    // What the importer gave, as text, in the order it added it (see
    // Attributes).
    ImportWorker::AttributeList attributes;
    // The file's typed facts, when the session reads them (see
    // ImportSession::SetFactsReader) and they could be read.
    tools::FactList facts;
    // With a text maker (ImportSession::SetTextMaker), what it made of the
    // imported file in the worker; `attributes` is then empty.
    std::string text;
};

// The bundles found on the search path and the plug-ins loaded from them:
// each bundle gets up to `jobs` workers, the first started on its first
// import and one more each time every running one has files waiting, all
// kept until Release.
class ImportSession {
public:
    // `pluginOutput` is where the plug-ins' own standard output goes;
    // `importSeconds` is how long a plug-in may take over one file; `jobs`
    // is how many workers a bundle may have (0: ProcessorCount()).
    ImportSession(std::vector<BundleInfo> bundles, int pluginOutput, int importSeconds = kDefaultImportSeconds,
                  unsigned jobs = 0)
        : bundles_(std::move(bundles)),
          pluginOutput_(pluginOutput),
          importSeconds_(importSeconds),
          jobs_(jobs > 0 ? jobs : ProcessorCount()) {}
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    // Imports many files as ImportQueue does, one after the other;
    // `done(i, result)` hears of each in order. `beforeCall` runs before
    // the plug-ins are given files.
    struct Request {
        std::filesystem::path absolute;
        bool named;
        bool mayHaveSidecar = true;  // see FileToImport
        bool plainFile = false;      // the same
    };
    void ImportAll(const std::vector<Request>& requests, bool force,
                   const std::function<void(std::size_t, ImportResult&)>& done,
                   const std::function<void()>& beforeCall = {});

    // Releases every loaded importer interface and ends the workers;
    // `leftOver` hears of each bundle whose factory still counts instances
    // afterwards (the sum over its workers).
    void Release(const std::function<void(const BundleInfo&, CFIndex)>& leftOver = {});

    // From now on every file imported has its facts read by `reader` in
    // the worker that imports it (see ImportWorker::FactsReader); without
    // one no file asks for facts. Set before the first import.
    void SetFactsReader(ImportWorker::FactsReader reader) { factsReader_ = std::move(reader); }

    // From now on every file imported has its text made by `maker` in the
    // worker that imports it (see ImportWorker::TextMaker), which the
    // result then holds in place of its attributes. Set before the first
    // import.
    void SetTextMaker(ImportWorker::TextMaker maker) { textMaker_ = std::move(maker); }

    ~ImportSession() { Release(); }

private:
    friend class ImportQueue;
    std::vector<BundleInfo> bundles_;
    int pluginOutput_;
    // What is found out before the plug-in is called: true with the result
    // when it is already known, else false with `result` holding the claim
    // and `worker` the claiming bundle's worker.
    bool Prepare(const std::filesystem::path& absolute, bool named, bool force, bool mayHaveSidecar, bool plainFile,
                 ImportResult& result, ImportWorker** worker);
    ImportResult Finish(const std::filesystem::path& absolute, ImportResult result, ImportWorker::Outcome outcome,
                        ImportWorker::AttributeList& attributes);
    // The worker of `bundle` that gets the next file. Files go to a worker
    // in runs of a few, so that each write of requests (and of results)
    // carries many; a run goes to the worker with the fewest files
    // outstanding, or to a new one while all have a run's worth and fewer
    // than jobs_ run.
    ImportWorker* WorkerFor(const BundleInfo* bundle);
    // Whether files are claimed in the workers, the host only walking and
    // writing results: with several workers and one bundle, which loaded
    // (or has not been tried). With several bundles the host claims, so
    // that each file goes to its own bundle's workers at once; with one
    // worker too, which then imports while the host claims the next files.
    bool ClaimsInWorkers() const;
    struct Pool {
        std::vector<std::unique_ptr<ImportWorker>> workers;
        ImportWorker* current = nullptr;  // the one the run goes to
        std::size_t run = 0;              // files given it in this run
    };
    int importSeconds_;
    unsigned jobs_;
    ImportWorker::FactsReader factsReader_;
    ImportWorker::TextMaker textMaker_;
    std::map<const BundleInfo*, Pool> loaded_;
    std::map<const BundleInfo*, std::string> loadErrors_;
};

// Imports files one after the other as they are given, the workers
// claiming and importing them while the caller walks on (each worker gets
// its files in a stream of requests written ahead of their results; a
// bundle's files are shared among its workers; with several bundles the
// queue claims each file itself, to send it to its bundle's workers), and
// gives every result in the order the files were given. Holds at most a few hundred files at a time (a few
// dozen more per worker): giving one more waits for the oldest when that
// many are outstanding.
class ImportQueue {
public:
    // `done` hears of each file's result in order; `beforeCall` runs
    // before the plug-ins are given files.
    ImportQueue(ImportSession& session, bool force, std::function<void(ImportResult&)> done,
                std::function<void()> beforeCall = {})
        : session_(session), force_(force), done_(std::move(done)), beforeCall_(std::move(beforeCall)) {}
    ImportQueue(const ImportQueue&) = delete;
    ImportQueue& operator=(const ImportQueue&) = delete;
    // A queue left with files outstanding ends their workers.
    ~ImportQueue();

    // The file at `absolute` (`named`: the user named it, see ImportResult;
    // `mayHaveSidecar`, `plainFile`: see FileToImport).
    void Add(const std::filesystem::path& absolute, bool named, bool mayHaveSidecar = true, bool plainFile = false);
    // A result already known, given in its place among the others.
    void Add(ImportResult known);
    // Gives every result still outstanding.
    void Finish();
    // From now on each file's result is waited for before Add returns, so
    // that the plug-ins write nothing while the caller writes between
    // files (a progress line on the terminal the plug-ins write to).
    void OneAtATime() { oneAtATime_ = true; }

private:
    struct Slot {
        std::filesystem::path absolute;
        ImportResult result;
        ImportWorker* worker = nullptr;  // the one it waits for; null once known
        bool named = false, mayHaveSidecar = true, plainFile = false;
        bool claimInWorker = false;  // sent to be claimed by its worker
        bool reclaim = false;        // to be claimed here (and sent again) after all
    };
    void Deliver();
    void WaitForFront();
    // Claims here, as Prepare does, the files marked `reclaim`, and sends
    // those claimed to their workers.
    void Reclaim();
    // How many files may be outstanding before Add waits for the oldest.
    std::size_t MostOutstanding() const;
    void Heard(std::size_t tag, ImportWorker::Outcome outcome, ImportWorker::AttributeList& attributes);
    // Gives, without waiting, what the busy workers have sent.
    void CollectReady();
    ImportSession& session_;
    bool force_;
    bool oneAtATime_ = false;
    std::function<void(ImportResult&)> done_;
    std::function<void()> beforeCall_;
    std::deque<Slot> slots_;
    std::size_t first_ = 0;  // the number of slots_.front() among all files given
    std::size_t sinceCollected_ = 0;
    std::size_t reclaims_ = 0;            // slots marked `reclaim`
    std::vector<ImportWorker*> workers_;  // those given files
    std::vector<ImportWorker*> busy_;     // CollectReady's: those polled, and
    std::vector<pollfd> polled_;          // their sockets
    std::string error_;
    ImportWorker::Done heard_ = [this](std::size_t tag, ImportWorker::Outcome outcome,
                                       ImportWorker::AttributeList& attributes) { Heard(tag, outcome, attributes); };
};

}  // namespace vesko::importhost
