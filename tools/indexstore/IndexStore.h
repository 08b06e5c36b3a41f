// The search index: one record per job document, and the store that keeps
// them. The store is an interface with one class per back end (an embedded
// SQLite file now; a shared database server can be another class). The
// tools know only this header: they open a store by its location, change
// it in batches and ask it queries as trees (tools/indexstore/Query.h), which
// each back end translates into its own parameterised statements.
//
// Every failure is an IndexError whose text is one line for the user,
// naming the index; its kind lets a tool choose its exit and hint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/Facts.h"
#include "tools/indexstore/Query.h"
#include "tools/indexstore/TopFolders.h"

namespace vesko::indexstore {

// What identifies a version of a document on disk: when any of it changes,
// the document is imported again.
struct DocumentStamp {
    int64_t device = 0;
    int64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // the file's modification time, ns since 1970
    int64_t changedNs = 0;   // its status change time
    // The AppleDouble sidecar "._NAME" that holds its Finder type, if any.
    std::optional<int64_t> sidecarModifiedNs;
    std::optional<int64_t> sidecarSize;
    bool operator==(const DocumentStamp&) const = default;
};

// One indexed document.
struct DocumentRecord {
    std::string path;  // absolute
    DocumentStamp stamp;
    std::string importer;     // the bundle identifier that imported it
    std::string contentType;  // as the claim gave it
    // The three attributes, as UTF-8 text; absent when the importer gave none.
    std::optional<std::string> fsName;
    std::optional<std::string> displayName;
    std::optional<std::string> textContent;
    int64_t indexedAt = 0;  // seconds since 1970
    // The typed facts read from the document (tools/common/Facts.h), in the
    // table's order; the file's own (kMDItemFSSize and
    // kMDItemFSContentChangeDate) are the stamp's, given by the store.
    tools::FactList facts;
    // The host that indexed it, when the store keeps it.
    std::string host;
};

struct IndexStatus {
    std::string location;
    int32_t schemaVersion = 0;
    int64_t documents = 0;
    int64_t lastUpdate = 0;  // seconds since 1970 of the last stored change, 0 for never
    int64_t bytes = 0;       // the store's size on disk, when it has one
    // The folders the documents lie under (TopFolders.h), in path order.
    std::vector<FolderCount> folders;
    // The hosts that indexed the documents, in name order, with the
    // documents of each; empty where the store keeps no hosts.
    std::vector<std::pair<std::string, int64_t>> hosts;
    bool shared = false;  // on a server that several hosts update
};

class IndexError : public std::runtime_error {
public:
    enum class Kind {
        kNotAnIndex,  // the location holds something else, left as it is
        kDamaged,     // an index, but it cannot be read: erase rebuilds it
        kNewer,       // made by a newer version of the tools
        kBusy,        // another process holds it for longer than the wait
        kFull,        // no room to store the batch; nothing of it was kept
        kReadOnly,    // it may only be read
        kMissing,     // there is no index yet (for readers)
        kTimedOut,    // a query ran past OpenOptions::querySeconds and was stopped
        kOther,
    };
    IndexError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct OpenOptions {
    bool write = false;         // false: only read; a missing index is then kMissing
    double waitSeconds = 10.0;  // how long to wait for another writer
    // How long one statement of a query may run before it is stopped (an
    // IndexError of kind kTimedOut); 0: as long as it takes.
    double querySeconds = 0;
};

// A facet of a search: the values of one fact counted over the documents
// that match, a value once for each document that holds it; a date fact
// counted by its year (UTC).
struct FacetQuery {
    std::string fact;
    bool byYear = false;
};

// One value of a facet and the documents that hold it.
struct ValueCount {
    std::string value;  // a year as its decimal number
    int64_t documents = 0;
    bool operator==(const ValueCount&) const = default;
};

// The documents that a query matches, and the values of each facet asked
// for, in the order asked: the most documents first, then by value (as
// bytes); years the newest first.
struct FacetCounts {
    int64_t documents = 0;
    std::vector<std::vector<ValueCount>> facets;
    bool operator==(const FacetCounts&) const = default;
};

// The order of a page of records; records that tie come in path order.
struct RecordOrder {
    enum class By {
        kPath,    // as bytes
        kNewest,  // by the date fact `fact`, the newest first; records without it last
        kName,    // by KnownName(record, fact), its ASCII letters folded to lower case
    };
    By by = By::kPath;
    std::string fact;
};

class IndexStore {
public:
    virtual ~IndexStore() = default;

    // Where the index is, for messages.
    virtual const std::string& location() const = 0;

    // A batch of changes: they are stored together at CommitBatch or not
    // at all (RollbackBatch, or a failure, or the process dying).
    virtual void BeginBatch() = 0;
    virtual void CommitBatch() = 0;
    virtual void RollbackBatch() noexcept = 0;

    // What an update tells the store, so that the store may put off work
    // that costs less done once over many documents than for each: that it
    // is about to add `count` documents (ExpectAdditions, inside a batch or
    // not), and that it has ended (EndUpdate, outside a batch), when that
    // work is done. A store may ignore both (the default); one that put
    // work off stays whole meanwhile (its queries may be slower), and its
    // next writer does the work if EndUpdate never came.
    virtual void ExpectAdditions(int64_t /*count*/) {}
    virtual void EndUpdate() {}
    // Told by a writer that stays open to store a change now and then and
    // wants each stored soon (a watch), when it has nothing else to do:
    // the store does now the upkeep that a change would otherwise wait for.
    // Outside a batch; the default does nothing.
    virtual void Idle() {}

    // The stamp stored for `path`, nothing when it is not indexed.
    virtual std::optional<DocumentStamp> StampOf(const std::string& path) = 0;
    // What storing a record did.
    enum class PutOutcome {
        kAdded,          // no record of its path was stored
        kReplaced,       // the record of its path had another stamp
        kAlreadyStored,  // the record of its path has this stamp already (another
                         // writer stored it since its stamp was read): left as it is
    };
    // Stores the record, replacing one with the same path and another stamp.
    // Decided in the store, under its own locks, so that writers working on
    // the same documents at once store (and report) each change once.
    virtual PutOutcome Put(const DocumentRecord& record) = 0;
    // Removes the record of `path`; true when there was one.
    virtual bool Remove(const std::string& path) = 0;
    // Calls `each` with every indexed path equal to `folder` or below it,
    // in path order, streaming; `each` must not change the store.
    virtual void ForEachPathUnder(const std::string& folder, const std::function<void(const std::string&)>& each) = 0;
    // Calls `each` with every indexed path equal to `folder` or below it
    // and its stamp, in path order (as bytes: std::string's order),
    // streaming; `each` must not change the store. An update merges this
    // with its walk. The default asks StampOf for each path; the back ends
    // read them all in one statement.
    virtual void ForEachStampUnder(const std::string& folder,
                                   const std::function<void(const std::string&, const DocumentStamp&)>& each);
    // The same paths, as a list.
    std::vector<std::string> PathsUnder(const std::string& folder) {
        std::vector<std::string> out;
        ForEachPathUnder(folder, [&](const std::string& p) { out.push_back(p); });
        return out;
    }

    // The documents that match, in path order; `each` is called with each
    // (the record's attributes filled only when `withAttributes`).
    virtual void Find(const QueryNode& query, bool withAttributes,
                      const std::function<void(const DocumentRecord&)>& each) = 0;
    virtual int64_t Count(const QueryNode& query) = 0;

    // What a page of search results needs, without every record that
    // matches: the count and the facets' values (at most `most` of each),
    // and the `count` records from `offset` on in `order`, with their
    // attributes, facts and host. The defaults work over Find in this
    // process; the back ends count, order and cut in their statements.
    virtual FacetCounts CountFacets(const QueryNode& query, const std::vector<FacetQuery>& facets, std::size_t most);
    virtual std::vector<DocumentRecord> FindPage(const QueryNode& query, const RecordOrder& order, int64_t offset,
                                                 std::size_t count);

    // The record of `path` (NormalPath's form) with its attributes and
    // facts; nothing when the index does not hold it.
    virtual std::optional<DocumentRecord> RecordOf(const std::string& path);

    virtual IndexStatus Status() = 0;

    // Watching the index for batches that writers commit (vesko-mdfind
    // -live): WatchChanges starts it, so that every batch committed after
    // it is seen; WaitForChange then gives true as soon as one or more
    // batches that changed documents have been committed since the watch
    // began or since it last gave true, false when `seconds` pass first
    // or a signal came. A store that cannot be watched fails with an
    // IndexError.
    virtual void WatchChanges();
    virtual bool WaitForChange(double seconds);
};

// The default location: $XDG_DATA_HOME/vesko/index.sqlite, or
// ~/.local/share/vesko/index.sqlite.
std::string DefaultIndexLocation();

// The location that the tools use without --db: $VESKO_INDEX_URL when it
// is set (a shared index on a server), else DefaultIndexLocation().
std::string ConfiguredIndexLocation();

// A location fit to be shown: the password of a server's URL masked.
std::string DisplayLocation(const std::string& location);

// `path` made absolute and lexically normal, without a trailing slash: the
// form in which documents and folders are stored and asked for.
std::string NormalPath(const std::string& path);

// Opens the index at `location` (a file path for SQLite, a postgresql://
// URL for a server). With `write`, an
// index is created when there is none, and an older one is brought to the
// current schema.
std::unique_ptr<IndexStore> OpenIndexStore(const std::string& location, const OpenOptions& options);

// Replaces the index at `location` with an empty one, also when it is
// damaged; refuses (kNotAnIndex) anything that is not an index, leaving it
// as it is. Gives the number of documents it held, when that could be read.
std::optional<int64_t> EraseIndexStore(const std::string& location, const OpenOptions& options);

// The name a person knows a document by: its display name, else the text
// fact `nameFact`, else its file name, else the last part of its path (the
// first of them that is not empty).
std::string KnownName(const DocumentRecord& record, std::string_view nameFact);

// The year (UTC) of a date fact's value, as its decimal number; empty
// outside the years 1 to 9999, which are not counted.
std::string YearOf(double seconds);

}  // namespace vesko::indexstore
