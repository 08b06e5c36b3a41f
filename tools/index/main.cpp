// vesko-index: keeps a search index of job documents. Documents are found,
// claimed and imported through the importer bundles as vesko-mdimport does,
// and what the importer gives is stored for vesko-mdfind.
//
//   vesko-index [--db FILE] update PATH...   index new and changed documents, drop vanished ones
//   vesko-index [--db FILE] watch FOLDER...  the same, then keep it current until SIGINT/SIGTERM
//   vesko-index [--db FILE] status           where the index is and what it holds
//   vesko-index [--db FILE] erase            make the index empty (also a damaged one)
//   vesko-index [--db FILE] export [--ndjson]  every document as one JSON object a line
//   vesko-index [--db FILE] chart QUERY... -o FILE [--width PX]
//                                            the timeline of the jobs that QUERY finds
//   vesko-index [--db FILE] serve [--listen ADDRESS:PORT]
//                                            the search page and its JSON (docs/page.md)
//
// FILE may be a postgresql:// URL (or come from $VESKO_INDEX_URL): a shared
// index on a server.
//
// --db (and --wait, --json) may also come after the subcommand. Exit
// status: 0 success, 1 failure (some document could not be indexed, or the
// index could not be used), 2 wrong usage.
//
// This file is built twice. vesko-index itself holds no drawing and no web
// server: chart and serve are run by vesko-index-views (this same program
// built with VESKO_INDEX_VIEWS, with the pictures and the page), which it
// starts in its own place with the same arguments, so that every other
// subcommand starts without loading the some forty libraries those two
// need (an update that finds nothing changed is mostly its start).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/common/CommandLine.h"
#include "tools/common/Paths.h"
#include "tools/common/ProgressLine.h"
#include "tools/common/StandardDescriptors.h"
#include "tools/common/SystemErrors.h"
#include "tools/common/ToolOutput.h"
#include "tools/importhost/Bundles.h"
#include "tools/importhost/Import.h"
#include "tools/indexstore/IndexStore.h"
#include "tools/indexstore/postgres/PostgresStore.h"
#include "tools/indexstore/Query.h"
#include "tools/indexstore/RecordJson.h"
#include "tools/common/JsonText.h"
#include "tools/index/Indexer.h"
#include "tools/index/Serve.h"
#include "tools/index/Watch.h"
#include "tools/jobtool/IndexFacts.h"
#include "tools/pictures/Pictures.h"
#ifdef VESKO_INDEX_VIEWS
#include "tools/pictures/Commands.h"
#include "tools/pictures/Paint.h"
#endif

namespace fs = std::filesystem;
namespace importhost = vesko::importhost;
namespace indexstore = vesko::indexstore;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kProgram = "vesko-index";

struct Options {
    std::string db;
    double wait = 10.0;
    bool json = false;
    bool verbose = false;
    std::size_t batch = 5000;
    int timeout = importhost::kDefaultImportSeconds;
    unsigned jobs = 0;  // 0: one worker per processor
    std::vector<std::string> paths;
    std::vector<std::string> query;  // chart
    std::string output;
    double width = vesko::pictures::kDefaultWidth;
};

void Error(const std::string& line) { vesko::tools::PrintError(kProgram, line); }

void PrintJson(const Json& j) { std::cout << vesko::tools::JsonText(j) << std::endl; }

bool OutputWritten() { return vesko::tools::OutputWritten(kProgram); }

// A time in the local time zone (TZ), with the zone's name.
std::string TimeText(int64_t seconds) {
    if (seconds == 0) return "never";
    std::time_t t = std::time_t(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &tm);
    return text;
}

// A size in decimal units: "532 bytes", "12.3 MB".
std::string SizeText(int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double size = double(bytes) / 1000;
    std::size_t unit = 0;
    // Rounded as it is shown, so that 999.96 kB reads "1.0 MB".
    while (size >= 999.95 && unit + 1 < std::size(units)) {
        size /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
    return text;
}

// "/srv/jobs (12 documents)"
std::string CountedText(const std::string& name, int64_t documents) {
    return name + " (" + std::to_string(documents) + (documents == 1 ? " document)" : " documents)");
}

// The lines of a status that list names: the first after `label`, the
// others under it.
void PrintListed(const std::string& label, const std::vector<std::string>& items) {
    std::cout << label;
    if (items.empty()) std::cout << "none\n";
    for (std::size_t i = 0; i < items.size(); ++i)
        std::cout << (i == 0 ? "" : std::string(label.size(), ' ')) << items[i] << "\n";
}

Json CountsJson(const vesko::index::UpdateCounts& c) {
    return {{"added", c.added},
            {"updated", c.updated},
            {"removed", c.removed},
            {"failed", c.failed},
            {"unchanged", c.unchanged}};
}

void PrintSummary(const vesko::index::UpdateCounts& c, const Options& o, const std::string& index) {
    if (o.json) {
        Json j = CountsJson(c);
        j["index"] = index;
        PrintJson(j);
    } else {
        std::cout << c.added << " added, " << c.updated << " updated, " << c.removed << " removed, " << c.failed
                  << " failed (" << c.unchanged << " unchanged)" << std::endl;
    }
}

void LogLine(const std::string& line) { Error(line); }

const char* WatchedChangeName(vesko::index::WatchedChange::Kind k) {
    using Kind = vesko::index::WatchedChange::Kind;
    switch (k) {
        case Kind::kAdded: return "added";
        case Kind::kUpdated: return "updated";
        case Kind::kRemoved: return "removed";
        case Kind::kMoved: return "moved";
    }
    return "?";
}

// One change that a watch stored: "added PATH", "moved OLD -> NEW".
void PrintWatchedChange(const vesko::index::WatchedChange& c, const Options& o) {
    using Kind = vesko::index::WatchedChange::Kind;
    if (o.json) {
        Json j = {{"change", WatchedChangeName(c.kind)}, {"path", c.path}};
        if (c.kind == Kind::kMoved) j["from"] = c.from;
        PrintJson(j);
    } else if (c.kind == Kind::kMoved) {
        std::cout << "moved " << c.from << " -> " << c.path << std::endl;
    } else {
        std::cout << WatchedChangeName(c.kind) << " " << c.path << std::endl;
    }
}

// What a watch changed while it ran, as it ends.
void PrintWatchSummary(const vesko::index::WatchCounts& c, const Options& o, const std::string& index) {
    if (o.json) {
        PrintJson({{"added", c.added},
                   {"updated", c.updated},
                   {"removed", c.removed},
                   {"moved", c.moved},
                   {"failed", c.failed},
                   {"unchanged", c.unchanged},
                   {"index", index}});
    } else {
        std::cout << "watch ended: " << c.added << " added, " << c.updated << " updated, " << c.removed << " removed, "
                  << c.moved << " moved, " << c.failed << " failed (" << c.unchanged << " unchanged)" << std::endl;
    }
}

// What a watch watches and how it ends, said once as it starts.
std::string WatchingLine(const std::vector<std::string>& folders) {
    std::string names;
    for (const auto& f : folders) names += (names.empty() ? "" : ", ") + f;
    return "watching " + std::to_string(folders.size()) + (folders.size() == 1 ? " folder (" : " folders (") + names +
           "); Ctrl-C or SIGTERM ends it";
}

// The signal that asked an update to stop, 0 while none has.
volatile std::sig_atomic_t gStopSignal = 0;

void NoteStopSignal(int signal) { gStopSignal = signal; }

// SIGINT and SIGTERM ask an update to stop between documents, so that it
// stores what it has and says what it stored.
void StopOnSignals() {
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

int Update(const Options& o, bool watch) {
    indexstore::OpenOptions open{.write = true, .waitSeconds = o.wait};
    auto store = indexstore::OpenIndexStore(o.db, open);
    std::vector<std::string> warnings;
    const auto folders = importhost::SearchPath();
    auto bundles = importhost::FindBundles(folders, warnings);
    for (const auto& w : warnings) Error(w);
    if (bundles.empty()) {
        Error("no importer bundles found in " + importhost::FoldersText(folders));
        return 1;
    }
    FdCloser devnull{o.verbose ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    importhost::ImportSession session(std::move(bundles), devnull.fd >= 0 ? devnull.fd : STDERR_FILENO, o.timeout,
                                      o.jobs);
    // Each document's typed facts, read in the worker that imports it.
    session.SetFactsReader([](const std::string& path) { return vesko::jobtool::DocumentFacts(path); });
    vesko::index::Indexer indexer(*store, session);
    indexer.batchSize = o.batch;
    // The count of the documents looked at, redrawn at every 64th.
    vesko::tools::ProgressLine progress(kProgram, 64, "documents");
    indexer.onFailure = [&](const std::string& path, const std::string& problem) {
        progress.Clear();
        Error(path + ": " + problem);
    };
    indexer.onProgress = [&](std::size_t done, std::size_t total) { progress.Step(done, total); };
    int status = 0;
    if (watch) {
        vesko::index::WatchHooks hooks;
        hooks.log = LogLine;
        // The summary of the first full update tells that the watch has begun.
        hooks.started = [&] {
            progress.Clear();
            PrintSummary(indexer.counts(), o, store->location());
        };
        // A rescan's progress line is taken away before the changes it found.
        hooks.changed = [&](const vesko::index::WatchedChange& c) {
            progress.Clear();
            PrintWatchedChange(c, o);
        };
        Error(WatchingLine(o.paths));
        vesko::index::WatchCounts watched;
        status = vesko::index::Watch(o.paths, indexer, hooks, watched);
        progress.Clear();
        PrintWatchSummary(watched, o, store->location());
    } else {
        StopOnSignals();
        indexer.stop = &gStopSignal;
        indexer.Update(o.paths, true);
        progress.Clear();
        if (indexer.stopped())
            Error(std::string("stopped by ") + (gStopSignal == SIGINT ? "SIGINT" : "SIGTERM") +
                  "; what was stored is kept, and the next update goes on with the rest");
        PrintSummary(indexer.counts(), o, store->location());
    }
    session.Release();
    if (!OutputWritten()) return 1;
    if (indexer.stopped()) return 128 + gStopSignal;
    return status != 0 || indexer.counts().failed > 0 ? 1 : 0;
}

int Status(const Options& o) {
    indexstore::IndexStatus s;
    try {
        s = indexstore::OpenIndexStore(o.db, {.write = false, .waitSeconds = o.wait})->Status();
    } catch (const indexstore::IndexError& e) {
        // With --json a script reads why from standard output too.
        if (o.json) PrintJson({{"index", indexstore::DisplayLocation(o.db)}, {"error", e.what()}});
        throw;
    }
    if (o.json) {
        Json folders = Json::array(), hosts = Json::array();
        for (const auto& f : s.folders) folders.push_back({{"folder", f.folder}, {"documents", f.documents}});
        for (const auto& [host, documents] : s.hosts) hosts.push_back({{"host", host}, {"documents", documents}});
        PrintJson({{"index", s.location},
                   {"schema", s.schemaVersion},
                   {"documents", s.documents},
                   {"lastUpdate", s.lastUpdate},
                   {"bytes", s.bytes},
                   {"folders", folders},
                   {"hosts", hosts}});
    } else {
        std::cout << "index: " << s.location << "\nschema: " << s.schemaVersion << "\ndocuments: " << s.documents
                  << "\n";
        std::vector<std::string> folders, hosts;
        for (const auto& f : s.folders) folders.push_back(CountedText(f.folder, f.documents));
        for (const auto& [host, documents] : s.hosts) hosts.push_back(CountedText(host, documents));
        PrintListed("folders: ", folders);
        // Hosts matter where several update the index.
        if (s.shared || s.hosts.size() > 1) PrintListed("hosts: ", hosts);
        std::cout << "last update: " << TimeText(s.lastUpdate) << "\nsize: " << SizeText(s.bytes) << std::endl;
    }
    return OutputWritten() ? 0 : 1;
}

int Erase(const Options& o) {
    // Erasing where there is no index would make one: nothing is made.
    std::error_code ec;
    if (!indexstore::IsServerLocation(o.db) && fs::symlink_status(o.db, ec).type() == fs::file_type::not_found) {
        Error(indexstore::DisplayLocation(o.db) + ": no index there; nothing erased");
        return 1;
    }
    auto held = indexstore::EraseIndexStore(o.db, {.write = true, .waitSeconds = o.wait});
    if (o.json) {
        PrintJson({{"index", indexstore::DisplayLocation(o.db)}, {"erased", held ? Json(*held) : Json()}});
    } else if (held) {
        std::cout << "erased " << indexstore::DisplayLocation(o.db) << " (" << *held << " documents)" << std::endl;
    } else {
        std::cout << "erased " << indexstore::DisplayLocation(o.db) << " (it was damaged; a new index is in its place)"
                  << std::endl;
    }
    return OutputWritten() ? 0 : 1;
}

// Every document, one JSON object a line, streamed as the store gives them:
// the bulk form that a search engine ingests.
int Export(const Options& o) {
    auto store = indexstore::OpenIndexStore(o.db, {.write = false, .waitSeconds = o.wait});
    store->Find(indexstore::QueryNode{}, true,
                [&](const indexstore::DocumentRecord& r) { std::cout << indexstore::RecordJsonLine(r) << '\n'; });
    return OutputWritten() ? 0 : 1;
}

// Whether every path given to watch is a folder; each one that is not is
// named as update names a path it cannot find.
bool FoldersToWatch(const std::vector<std::string>& paths) {
    bool all = true;
    for (const auto& p : paths) {
        std::error_code ec;
        const fs::file_status st = fs::status(p, ec);
        if (ec) {
            Error(p + ": " + vesko::tools::Reason(ec));
            all = false;
        } else if (!fs::is_directory(st)) {
            Error(p + ": is not a folder");
            all = false;
        }
    }
    return all;
}

#ifdef VESKO_INDEX_VIEWS
// The timeline of the jobs that the query finds, their documents read as
// vesko-job reads them; a document that cannot be read is left out, named on
// standard error.
int Chart(const Options& o) {
    std::string text;
    for (const auto& w : o.query) text += (text.empty() ? "" : " ") + w;
    indexstore::QueryNode query;
    try {
        query = indexstore::ParseQuery(text);
    } catch (const indexstore::QueryError& e) {
        Error("malformed query: " + std::string(e.what()));
        return vesko::tools::kUsageStatus;
    }
    try {
        vesko::pictures::FormatOfPath(o.output);
    } catch (const std::runtime_error& e) {
        Error(e.what());
        return 1;
    }
    std::vector<std::string> documents;
    try {
        auto store = indexstore::OpenIndexStore(o.db, {.write = false, .waitSeconds = o.wait});
        store->Find(query, false, [&](const indexstore::DocumentRecord& r) { documents.push_back(r.path); });
    } catch (const indexstore::QueryTooComplex& e) {
        Error(e.what());
        return vesko::tools::kUsageStatus;
    }
    if (documents.empty()) {
        Error("no documents found for " + text);
        return 1;
    }
    try {
        if (vesko::pictures::DrawTimeline(documents, o.width, o.output,
                                          [](const std::string& problem) { Error(problem + " (left out)"); }) == 0) {
            Error("none of the documents found could be read; nothing was drawn");
            return 1;
        }
    } catch (const std::runtime_error& e) {
        Error(e.what());
        return 1;
    }
    return 0;
}

#else
// Runs vesko-index-views in this process's place, with the same arguments;
// it returns only when that program cannot be started.
int RunViews(char** argv) {
    const fs::path folder = vesko::tools::ProgramFolder();
    const fs::path views = (folder / VESKO_INDEX_VIEWS_PATH).lexically_normal();
    if (!folder.empty()) ::execv(views.c_str(), argv);
    Error(views.string() + ": cannot be started (" +
          (folder.empty() ? std::string("this program's own place is unknown") : vesko::tools::ErrnoReason()) +
          "); it draws the charts and serves the page");
    return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (!vesko::tools::OpenStandardDescriptors()) return 1;
    Options o;
    CLI::App app{"Keeps a search index of job documents for vesko-mdfind.", kProgram};
    app.require_subcommand(1);
    app.fallthrough();
    auto addCommon = [&](CLI::App* a) {
        a->add_option("--db", o.db,
                      "The index: a file, or a postgresql:// URL of a shared one (default $VESKO_INDEX_URL, "
                      "else $XDG_DATA_HOME/vesko/index.sqlite)");
        a->add_option("--wait", o.wait, "Seconds to wait for another update that holds the index (default 10)")
            ->check(CLI::NonNegativeNumber);
        a->add_flag("--json", o.json, "JSON output");
    };
    addCommon(&app);
    CLI::App* update = app.add_subcommand("update", "Index new and changed documents under PATHs; drop vanished ones");
    update->add_option("paths", o.paths, "Documents and folders")->required();
    update->add_flag("-v,--verbose", o.verbose, "Show what the importers print");
    update->add_option("--batch", o.batch, "Changes stored per transaction (default 5000)")->check(CLI::PositiveNumber);
    update->add_option("--timeout", o.timeout, "Seconds an importer may take over one file (default 30)")
        ->check(CLI::Range(1, 86400));
    update->add_option("-j,--jobs", o.jobs, "Importer processes working at once (default: one per processor)")
        ->check(CLI::Range(1, 1024));
    CLI::App* watch = app.add_subcommand("watch", "Update, then keep the index current until SIGINT or SIGTERM");
    watch->add_option("folders", o.paths, "Folders to watch")->required();
    watch->add_flag("-v,--verbose", o.verbose, "Show what the importers print");
    watch->add_option("--batch", o.batch, "Changes stored per transaction (default 5000)")->check(CLI::PositiveNumber);
    watch->add_option("--timeout", o.timeout, "Seconds an importer may take over one file (default 30)")
        ->check(CLI::Range(1, 86400));
    watch->add_option("-j,--jobs", o.jobs, "Importer processes working at once (default: one per processor)")
        ->check(CLI::Range(1, 1024));
    CLI::App* status = app.add_subcommand("status", "Where the index is and how many documents it holds");
    CLI::App* erase = app.add_subcommand("erase", "Make the index empty (a damaged one is replaced)");
    CLI::App* exporting = app.add_subcommand("export", "Write every document as JSON, one object a line");
    bool ndjson = false;
    exporting->add_flag("--ndjson", ndjson, "Newline-delimited JSON (the only form, also without this flag)");
    vesko::serve::ServeOptions serving;
    CLI::App* serve = app.add_subcommand("serve", "Serve the search page and its JSON, reading the index only");
    serve
        ->add_option("--listen", serving.listen,
                     "Where to listen (default 127.0.0.1:8080, this machine only; port 0: any free one)")
        ->type_name("ADDRESS:PORT");
    serve->add_option("--workers", serving.workers, "Requests served at once (default 8)")->check(CLI::Range(1, 64));
    serve->add_option("--query-seconds", serving.querySeconds, "How long one query may run (default 5)")
        ->check(CLI::Range(0.01, 600.0));
    CLI::App* chart = app.add_subcommand("chart", "Draw the timeline of the jobs that QUERY finds (SVG, PNG or PDF)");
    chart->add_option("query", o.query, "Plain words, or an expression, as vesko-mdfind takes them")->required();
    chart->add_option("-o,--output", o.output, "The picture to write; its name's end (.svg, .png, .pdf) gives its type")
        ->required()
        ->type_name("FILE");
    chart->add_option("--width", o.width, "Width of the picture in pixels (480 to 8192; default 960)")
        ->type_name("PX")
        ->check(CLI::Range(vesko::pictures::kMinWidth, vesko::pictures::kMaxWidth));
    vesko::tools::AddVersionFlag(app, kProgram);
    app.footer(
        "--db, --wait and --json may come before or after the subcommand.\n"
        "Exit status: 0 success, 1 failure, 2 wrong usage.");
    // A first word that is neither an option nor a subcommand is named as such.
    if (vesko::tools::UnknownSubcommand(kProgram, argc, argv, {update, watch, status, erase, exporting, chart, serve}))
        return vesko::tools::kUsageStatus;
    if (auto exit = vesko::tools::ParseCommandLine(app, kProgram, vesko::tools::kOutputLost, argc, argv)) return *exit;
    if (watch->parsed() && !FoldersToWatch(o.paths)) return vesko::tools::kUsageStatus;
    if (o.db.empty()) o.db = indexstore::ConfiguredIndexLocation();
    try {
        if (update->parsed()) return Update(o, false);
        if (watch->parsed()) return Update(o, true);
        if (status->parsed()) return Status(o);
        if (erase->parsed()) return Erase(o);
        if (exporting->parsed()) return Export(o);
#ifdef VESKO_INDEX_VIEWS
        if (chart->parsed()) return Chart(o);
        if (serve->parsed()) {
            serving.db = o.db;
            serving.waitSeconds = o.wait;
            return vesko::serve::Serve(serving, Error);
        }
#else
        if (chart->parsed() || serve->parsed()) return RunViews(argv);
#endif
    } catch (const indexstore::IndexError& e) {
        Error(e.what());
        return 1;
    }
    return 2;
}
