// Keeping an index current: the documents under the given paths are found,
// claimed and imported as the importer host does, and stored. A document
// whose stamp (device, inode, size, times of the file and of its sidecar)
// is unchanged is not imported again; one that vanished, or no longer
// imports, loses its record. One that could not be looked at (a folder that
// cannot be read or searched, a failing disk) is a failure and keeps it:
// only a file that is not there is gone. Changes are stored in batches, each one
// transaction, so a process that dies leaves every document as it was or
// as it is.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/importhost/Import.h"
#include "tools/indexstore/IndexStore.h"

namespace vesko::index {

using importhost::ImportSession;
using indexstore::DocumentStamp;
using indexstore::IndexStore;

struct UpdateCounts {
    int64_t added = 0;
    int64_t updated = 0;
    int64_t removed = 0;
    int64_t failed = 0;
    int64_t unchanged = 0;
    UpdateCounts& operator+=(const UpdateCounts& o) {
        added += o.added;
        updated += o.updated;
        removed += o.removed;
        failed += o.failed;
        unchanged += o.unchanged;
        return *this;
    }
};

enum class Change { kAdded, kUpdated, kRemoved };

// The stamp of the file at `path` (a link's target's), nothing
// when it is not there; a problem other than absence goes to `problem`.
std::optional<DocumentStamp> StampOfFile(const std::string& path, std::string& problem);

class Indexer {
public:
    Indexer(IndexStore& store, ImportSession& session);
    ~Indexer();
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    // Hears of each document that could not be indexed.
    std::function<void(const std::string& path, const std::string& problem)> onFailure;
    // Hears of each stored change (after its batch is stored).
    std::function<void(Change, const std::string& path)> onChange;
    // Hears of progress through a walk: documents looked at, of how many.
    std::function<void(std::size_t done, std::size_t total)> onProgress;
    // Changes stored per transaction.
    std::size_t batchSize = 5000;
    // Set (by a signal handler) to ask for a stop: looked at between
    // documents, an update then stores the batch it holds and returns, and
    // what it had not reached is left as it was for the next one.
    const volatile std::sig_atomic_t* stop = nullptr;

    // Brings the index up to date for `paths` (files and folders). `named`:
    // the user named them, so a path that is not there, or a file that no
    // importer claims, is a failure. Throws IndexError; the batch that was
    // being stored is then dropped whole and earlier ones are kept.
    void Update(const std::vector<std::string>& paths, bool named);

    // The same for paths that a walk of the folders being watched meets
    // (entries of the folders it enters): none is named, and a link to a
    // folder stands for nothing, as to the walk.
    void UpdateWalked(const std::vector<std::string>& paths);

    // Lets the store do its upkeep between updates (IndexStore::Idle).
    void Idle();

    // What was stored so far.
    const UpdateCounts& counts() const { return stored_; }
    // Whether an update was cut short by `stop`.
    bool stopped() const { return stopped_; }

private:
    void UpdateOne(const std::string& path, bool named);
    // A named file: imported when its stamp is not the one stored.
    void Document(const std::string& path, bool named);
    // Waits to be imported with its stamp; `indexed`: a record is stored.
    // `mayHaveSidecar` and `plainFile` as the walk tells them (FileToImport);
    // a path not walked takes the defaults, which look at everything.
    void Queue(const std::string& path, bool named, const DocumentStamp& stamp, bool indexed,
               bool mayHaveSidecar = true, bool plainFile = false);
    // Imports the documents waiting and stores what comes back.
    void ImportWaiting();
    void Drop(const std::string& path);
    void Changed(Change change, const std::string& path);
    void Fail(const std::string& path, const std::string& problem);
    void Commit();
    bool StopAsked();
    // Stores an imported document: on the writer's thread when many are
    // imported at once (see Writer), else here.
    void Store(indexstore::DocumentRecord&& record, bool many);
    // What a stored document came to, counted as a change of its batch.
    void Stored(IndexStore::PutOutcome outcome, const std::string& path);
    // Waits for the writer's stores and counts what they came to, so that
    // this thread may use the store (every use but Store's goes through
    // it). Rethrows what a store threw.
    void Settle();

    IndexStore& store_;
    ImportSession& session_;
    bool asWalked_ = false;  // in UpdateWalked
    bool stopped_ = false;
    UpdateCounts stored_, pending_;
    std::vector<std::pair<Change, std::string>> pendingChanges_;
    std::size_t inBatch_ = 0;
    // Documents to import, with their stamps and whether they were indexed.
    struct Waiting {
        std::string path;
        bool named;
        DocumentStamp stamp;
        bool known;
        bool mayHaveSidecar;
        bool plainFile;
    };
    static constexpr std::size_t kImportsAtOnce = 256;
    // Imported at once, from which the writer stores them.
    static constexpr std::size_t kWrittenAside = 32;
    std::vector<Waiting> waiting_;
    // The thread that stores imported documents while this one reads the
    // next from the importers (started at the first many).
    class Writer;
    std::unique_ptr<Writer> writer_;
    std::size_t writing_ = 0;  // documents given the writer, not yet Settled
};

}  // namespace vesko::index
