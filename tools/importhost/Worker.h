// A worker process that holds one bundle's plug-in and imports files for the
// host, so that a plug-in that crashes, aborts or hangs costs the host one
// file and not the run. A bundle has one or more (the session decides how
// many and which gets each file), each started on its first import and
// reused for every file after it; a worker that dies is started again for
// the next file. A worker may also claim the files it is sent (ClaimOf,
// among the session's bundles), so that the host does not. Requests and
// results travel over a socket pair, many requests written ahead of their
// results, in the messages of Protocol.h.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <utility>

#include "platform/cf/CoreFoundation.h"
#include "tools/importhost/Bundles.h"
#include "tools/importhost/Protocol.h"

namespace vesko::importhost {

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

    // kUnclaimed: a file sent to be claimed (SendToClaim) that the
    // worker's bundle does not claim; claim() says what the claim came to.
    enum class Outcome { kImported, kRefused, kCrashed, kTimedOut, kNotStarted, kUnclaimed };

    // The attributes that the plug-in gave (see Protocol.h).
    using AttributeList = importhost::AttributeList;

    // What hears of each file's result, in the order the files were sent:
    // the file's tag, the outcome and, with kImported, the attributes (which
    // the callee may take) and the facts (facts(), which it may take too).
    using Done = std::function<void(std::size_t tag, Outcome, AttributeList&)>;

    // Reads the typed facts of a file that the plug-in imported. It runs in
    // the worker process (forked from the host, so it is the host's own
    // code), after the plug-in's import succeeded: a document that crashes
    // it costs its own file only, as a plug-in's crash does. What it throws
    // leaves the file without facts.
    using FactsReader = std::function<tools::FactList(const std::string& path)>;
    // From now on each file sent asks for its facts, read by `reader`
    // (none: the files ask for none). Set before the worker starts.
    void SetFactsReader(FactsReader reader) { factsReader_ = std::move(reader); }
    // The facts of the result being given to `done` with kImported.
    tools::FactList& facts() { return facts_; }

    // Makes, in the worker (forked from the host, so the host's own code),
    // what the host prints of a file its bundle imported after the file's
    // path, from the bundle and the attributes: the host then only copies
    // it out. Files asked for facts are answered as without one.
    using TextMaker = std::function<std::string(const BundleInfo& bundle, const AttributeList& attributes)>;
    // From now on each import answers with its text (none: with its
    // attributes). Set before the worker starts.
    void SetTextMaker(TextMaker maker) { textMaker_ = std::move(maker); }
    // The text of the result being given to `done` with kImported, when the
    // worker makes it (empty otherwise).
    std::string& text() { return text_; }

    // From now on the worker can claim files itself among `bundles` (which
    // outlive it): see SendToClaim. Set before the worker starts.
    void ClaimAmong(const std::vector<BundleInfo>* bundles) { claims_ = bundles; }
    // Queues one file as Send does, to be claimed in the worker (ClaimOf,
    // `mayHaveSidecar` as there) and imported there when its bundle claims
    // it; otherwise `done` hears kUnclaimed.
    void SendToClaim(const std::string& path, bool mayHaveSidecar, std::size_t tag, std::string& error,
                     const Done& done, bool plainFile = false);
    // What the claim of the file being given to `done` came to: with
    // kThisBundle, `text` is its content type; with kNone, why the file
    // cannot be read (empty when it can).
    struct ClaimReply {
        ClaimAnswer answer = ClaimAnswer::kNone;
        std::string text;
    };
    const ClaimReply& claim() const { return claim_; }

    // Queues the import of one file. Requests go out a few at a time, ahead
    // of their results, while the caller goes on (claiming the next files):
    // the worker imports while the host prepares. A worker that is not
    // running is started first; when it cannot be, `done` hears kNotStarted
    // for this file at once, with `error` set.
    void Send(const std::string& path, const std::string& contentType, std::size_t tag, std::string& error,
              const Done& done);

    // Gives `done` the results that have come back, in order; with `wait`,
    // waits until at least one has (or none is outstanding). A worker that
    // dies or passes the time limit on a file is ended: that file hears
    // kCrashed (kTimedOut), and the worker is started again for the files
    // after it and for those it had done but whose results it had not yet
    // written (which are heard of after it); when it cannot be, they hear
    // kNotStarted with `error` set. One file's time limit runs from the
    // moment the worker began it.
    void Collect(bool wait, std::string& error, const Done& done);

    // With `inRuns`, requests wait until sixteen are queued (or Flush, or a
    // Collect) instead of going out at once to a worker running out of
    // work: a bundle's several workers get their files in runs, each run
    // in one write.
    void WriteInRuns(bool inRuns) { inRuns_ = inRuns; }
    // Writes the requests queued, as far as the socket takes them.
    void Flush() { Pump(); }

    // The files sent whose results have not been given yet.
    std::size_t outstanding() const { return inFlight_.size(); }

    // What a caller watching many workers at once polls: the socket (-1
    // when none is open, and then Collect has news at once), and the
    // events that call for a Collect (POLLIN, and POLLOUT while requests
    // wait to be written).
    int pollSocket() const { return socket_; }
    short pollEvents() const { return short(POLLIN | (outAt_ < out_.size() ? POLLOUT : 0)); }

    // Ends the worker and forgets the files outstanding, whose results are
    // never given.
    void Abandon();

    // Releases the plug-in's interface in the worker and ends it; the
    // instances of the factory still counted there, or nothing when the
    // worker did not answer (or none runs).
    std::optional<CFIndex> Release();

    // What the worker tells the host in memory they share (see Worker.cpp).
    struct Progress;

private:
    struct InFlight {
        std::string path;
        std::string contentType;
        std::size_t tag;
        std::uint64_t end;            // where its request ends in the stream of bytes sent since the start
        bool claim = false;           // sent to be claimed in the worker
        bool mayHaveSidecar = false;  // (for the claim)
        bool plainFile = false;       // (the same)
        bool claimed = false;         // its claim read: its import's reply comes next
    };
    void Stop(bool kill);
    // The outcome of one 'A' reply, or kCrashed when it is damaged (or not
    // one).
    Outcome Answer(const std::string& reply, AttributeList* attributes);
    void Queue(InFlight& item);
    // Writes what the socket takes without waiting.
    void Pump();
    // Pumps when requests are many, or the worker is running out of work.
    void PumpWhenDue();
    // The results whole in the bytes read so far; false when a reply was
    // damaged (the worker is then ended, its file heard of).
    bool DeliverRead(const Done& done);
    // The worker died (or hung: `timedOut`) on the oldest file outstanding.
    void Died(bool timedOut, std::string& error, const Done& done);
    const BundleInfo& bundle_;
    int pluginOutput_;
    int importSeconds_;
    pid_t pid_ = -1;
    int socket_ = -1;
    std::deque<InFlight> inFlight_;
    std::string out_;  // request bytes not yet written, from outAt_
    std::size_t outAt_ = 0;
    std::uint64_t queued_ = 0;    // bytes of requests queued since the start
    std::uint64_t written_ = 0;   // of which written
    std::uint64_t answered_ = 0;  // where the last answered request ended
    std::size_t unpumped_ = 0;    // requests queued since the last write
    std::string in_;              // reply bytes read, from inAt_
    std::size_t inAt_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
    AttributeList attributes_;  // of the result being given
    tools::FactList facts_;     // of the same
    FactsReader factsReader_;
    TextMaker textMaker_;
    std::string text_;              // of the result being given
    Progress* progress_ = nullptr;  // shared with the worker
    // The results read since it started.
    std::uint64_t answeredCount_ = 0;
    bool inRuns_ = false;
    const std::vector<BundleInfo>* claims_ = nullptr;
    ClaimReply claim_;  // of the file being given
};

}  // namespace vesko::importhost
