// The typed facts of job documents (tools/jobtool/IndexFacts.h): read with
// the job library from the records, they equal what `vesko-job show` reads
// from the same documents (its JSON form), for every example and for a
// corpus of generated jobs; a stored local time becomes the instant its
// wall-clock time names in the process's time zone; the facts travel from
// the import worker into the records the indexer stores, and a document
// whose facts crash the worker costs that file only; docs/attributes.md
// lists the table the code uses.
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/util/Describers.h"
#include "tests/support/Shell.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TimeZone.h"
#include "tools/common/Facts.h"
#include "tools/importhost/Bundles.h"
#include "tools/importhost/Import.h"
#include "tools/index/Indexer.h"
#include "tools/jobtool/Documents.h"
#include "tools/jobtool/IndexFacts.h"

namespace {

namespace fs = std::filesystem;
using vesko::jobtool::Json;
using vesko::tools::Fact;
using vesko::tools::FactKind;
using vesko::tools::FactList;

using vesko::test::TimeZone;

// ---------------------------------------------------------------------------
// The facts as the JSON form of a document gives them, read here on their
// own from `vesko-job show`'s fields.

// A "local" text of the JSON form, read as wall-clock time in TZ.
std::optional<double> InstantOfShownTime(const Json& time) {
    if (time.at("seconds").get<int64_t>() == 0 || !time.contains("local")) return std::nullopt;
    std::tm parts{};
    std::istringstream in(time.at("local").get<std::string>());
    in >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
    EXPECT_FALSE(in.fail()) << time.dump();
    parts.tm_isdst = -1;
    return double(std::mktime(&parts));
}

std::string Pascal(const unsigned char* text) { return std::string(reinterpret_cast<const char*>(text + 1), text[0]); }

SInt32 Code(const Json& value) {
    if (value.is_string()) return SInt32(std::stoul(value.get<std::string>(), nullptr, 16));
    return value.get<SInt32>();
}

bool HasFlag(const Json& flags, const char* name) {
    for (const auto& f : flags)
        if (f == name) return true;
    return false;
}

class ExpectedFacts {
public:
    void Text(const char* name, const std::string& value) {
        if (!value.empty()) At(name, FactKind::kText).texts.push_back(value);
    }
    void Number(const char* name, FactKind kind, double value) { At(name, kind).numbers.push_back(value); }
    void Date(const char* name, const Json& time) {
        if (auto instant = InstantOfShownTime(time)) Number(name, FactKind::kDate, *instant);
    }
    FactList Take() {
        FactList out;
        for (const auto& entry : vesko::tools::kFactNames)
            if (auto f = facts_.find(std::string(entry.name)); f != facts_.end()) {
                f->second.list = entry.list;
                out.push_back(f->second);
            }
        return out;
    }

private:
    Fact& At(const char* name, FactKind kind) {
        Fact& f = facts_[name];
        f.name = name;
        f.kind = kind;
        return f;
    }
    std::map<std::string, Fact> facts_;
};

FactList FactsOfShownJob(const Json& job) {
    static const std::map<std::string, std::string> kStates = {
        {"kJobStateQueued", "queued"},         {"kJobStateLaunching", "launching"}, {"kJobStateRunning", "running"},
        {"kJobStateTerminated", "terminated"}, {"kJobStateAborted", "aborted"},
    };
    static const std::map<std::string, std::string> kLibraries = {
        {"kJobTypeMPICH", "MPICH"},
        {"kJobTypeMPIPro", "MPI/Pro"},
        {"kJobTypeMPICHGM", "MPICH-GM"},
        {"kJobTypeLAM", "LAM/MPI"},
    };
    ExpectedFacts e;
    if (job.contains("properties")) {
        const Json& p = job["properties"];
        e.Text("com_vesko_job_name", p["jobName"].get<std::string>());
        const Json& state = p["jobState"];
        e.Text("com_vesko_job_state", state.is_string() ? kStates.at(state.get<std::string>()) : "unknown");
        const Json& type = p["jobType"];
        e.Text("com_vesko_job_library", type.is_string() && kLibraries.contains(type.get<std::string>())
                                            ? kLibraries.at(type.get<std::string>())
                                            : std::string("MacMPI"));
        e.Number("com_vesko_job_id", FactKind::kInteger, p["jobID"].get<double>());
        e.Number("com_vesko_job_priority", FactKind::kInteger, p["priority"].get<double>());
        e.Date("com_vesko_job_submitted", p["submissionTime"]);
        e.Date("com_vesko_job_scheduled_start", p["startTime"]);
        e.Date("com_vesko_job_started", p["measuredStartTime"]);
        e.Date("com_vesko_job_ended", p["measuredEndTime"]);
        const auto started = InstantOfShownTime(p["measuredStartTime"]);
        const auto ended = InstantOfShownTime(p["measuredEndTime"]);
        if (started && ended) e.Number("com_vesko_job_duration", FactKind::kReal, *ended - *started);
        e.Text("com_vesko_job_user", p["userInfo"].get<std::string>());
        e.Text("com_vesko_job_email", p["emailAddress"].get<std::string>());
        e.Text("com_vesko_job_arguments", p["commandLineArguments"].get<std::string>());
    }
    e.Number("com_vesko_job_node_count", FactKind::kInteger, double(job["nodes"].size()));
    bool anyReport = false;
    double processors = 0;
    for (const Json& node : job["nodes"]) {
        if (node.contains("name")) e.Text("com_vesko_job_node_names", node["name"].get<std::string>());
        e.Text("com_vesko_job_node_addresses", node["ipAddr"].get<std::string>());
        const Json& s = node["status"];
        const bool reported =
            s["timeStamp"]["seconds"].get<int64_t>() != 0 || Code(s["cpuType"]) != 0 || s["machineType"] != 0;
        if (reported) {
            anyReport = true;
            processors += std::max(0, s["numProcessors"].get<int>());
            Str255 text{};
            CPUTypeToString(Code(s["cpuType"]), text);
            e.Text("com_vesko_job_node_processors", Pascal(text));
            text[0] = 0;
            MachineTypeToString(s["machineType"].get<SInt32>(), text);
            e.Text("com_vesko_job_node_machines", Pascal(text));
            if (const auto hertz = s["processorClockSpeed"].get<SInt32>(); hertz > 0)
                e.Number("com_vesko_job_node_clocks_mhz", FactKind::kReal, hertz / 1e6);
            if (const SInt32 version = Code(s["osVersion"]); version != 0) {
                text[0] = 0;
                OSVersionToString(version, text);
                e.Text("com_vesko_job_node_system_versions", Pascal(text));
            }
        }
        e.Text("com_vesko_job_node_states", HasFlag(s["flags"], "kStatusFlagBusy") ? "busy"
                                            : reported                             ? "idle"
                                                                                   : "no report");
        e.Date("com_vesko_job_node_reported", s["timeStamp"]);
    }
    if (anyReport) e.Number("com_vesko_job_processor_count", FactKind::kInteger, processors);
    if (job["origin"].contains("name")) e.Text("com_vesko_job_origin", job["origin"]["name"].get<std::string>());
    e.Text("com_vesko_job_origin_address", job["origin"]["ipAddr"].get<std::string>());
    for (const Json& file : job["files"]) e.Text("com_vesko_job_file_names", file["name"].get<std::string>());
    return e.Take();
}

std::string Shown(const FactList& facts) {
    std::string out;
    for (const Fact& f : facts) {
        out += f.name + " =";
        for (const auto& t : f.texts) out += " \"" + t + "\"";
        for (double v : f.numbers) out += " " + std::to_string(v);
        out += "\n";
    }
    return out;
}

// The facts of the document at `path` equal those of its JSON form.
void ExpectFactsAsShown(const std::string& path) {
    const FactList read = vesko::jobtool::DocumentFacts(path);
    const FactList shown = FactsOfShownJob(vesko::jobtool::ShowDocument(path, 0));
    EXPECT_EQ(read, shown) << path << "\nread:\n" << Shown(read) << "shown:\n" << Shown(shown);
}

std::vector<std::string> Examples() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(VESKO_BINARY_DIR) / "examples"))
        if (e.path().extension() == ".job" && !e.path().filename().string().starts_with("._"))
            out.push_back(e.path().string());  // not a sidecar
    std::sort(out.begin(), out.end());
    return out;
}

// Time zones with daylight saving time, and none; summer and winter dates.
constexpr const char* kZones[] = {"UTC0", "EST5EDT,M4.1.0,M10.5.0", "CET-1CEST,M3.5.0,M10.5.0/3"};

TEST(IndexFacts, EveryExampleHasTheFactsItsJsonFormShows) {
    const auto examples = Examples();
    ASSERT_GE(examples.size(), 4u);
    for (const char* zone : kZones) {
        TimeZone tz(zone);
        SCOPED_TRACE(zone);
        for (const auto& path : examples) ExpectFactsAsShown(path);
    }
    // What the table promises of an example: a name, a real clock, a
    // system version as text, dates as instants.
    TimeZone tz("UTC0");
    const FactList facts = vesko::jobtool::DocumentFacts(VESKO_BINARY_DIR "/examples/mpich-render-running.job");
    auto find = [&](const char* name) -> const Fact* {
        for (const auto& f : facts)
            if (f.name == name) return &f;
        return nullptr;
    };
    ASSERT_NE(find("com_vesko_job_state"), nullptr);
    EXPECT_EQ(find("com_vesko_job_state")->texts, std::vector<std::string>{"running"});
    ASSERT_NE(find("com_vesko_job_node_clocks_mhz"), nullptr);
    EXPECT_EQ(find("com_vesko_job_node_clocks_mhz")->numbers.front(), 2000.0);
    ASSERT_NE(find("com_vesko_job_node_system_versions"), nullptr);
    EXPECT_EQ(find("com_vesko_job_node_system_versions")->texts.front(), "10.3.9");
    EXPECT_EQ(find("com_vesko_job_ended"), nullptr);  // a running job has not ended
    for (const Fact& f : facts) {
        if (f.kind != FactKind::kDate) continue;
        for (double d : f.numbers) EXPECT_GT(d, 0) << f.name;  // never 1904
    }
}

// COUNT realistic jobs made by the benchmarks' corpus maker from SEED in
// `corpus`.
::testing::AssertionResult MakeCorpus(const vesko::test::TempDir& dir, const std::string& corpus, int count, int seed) {
    const auto made = vesko::test::RunCommand(std::string(VESKO_BINARY_DIR) + "/bin/vesko_bench_corpus " +
                                                  vesko::test::ShellQuote(corpus) + " " + std::to_string(count) + " " +
                                                  std::to_string(seed),
                                              dir / "out", dir / "err");
    if (made.status != 0) return ::testing::AssertionFailure() << made.err;
    return ::testing::AssertionSuccess();
}

// The importer bundles of this build.
std::vector<vesko::importhost::BundleInfo> BuiltBundles() {
    setenv("VESKO_IMPORTER_PATH", VESKO_BINARY_DIR, 1);
    std::vector<std::string> warnings;
    return vesko::importhost::FindBundles(vesko::importhost::SearchPath(), warnings);
}

TEST(IndexFacts, TenThousandGeneratedJobsHaveTheFactsTheirJsonFormShows) {
    vesko::test::TempDir dir;
    const std::string corpus = (dir / "corpus").string();
    ASSERT_TRUE(MakeCorpus(dir, corpus, 10000, 24));
    TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    std::size_t documents = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus))
        if (e.is_regular_file() && !e.path().filename().string().starts_with("._")) {
            ExpectFactsAsShown(e.path().string());
            ++documents;
            if (HasFailure()) break;
        }
    EXPECT_EQ(documents, 10000u);
}

// ---------------------------------------------------------------------------

TEST(IndexFacts, ALocalTimeIsTheInstantItsWallClockNamesInTheTimeZone) {
    // Seconds since 1904 of a few wall-clock times.
    constexpr int64_t k1970 = 2082844800;
    constexpr int64_t kSummer = k1970 + 1118743361;      // 2005-06-14 10:02:41
    constexpr int64_t kWinter = k1970 + 1104572400;      // 2005-01-01 09:40:00
    constexpr int64_t kIntoSummer = k1970 + 1112495400;  // 2005-04-03 02:30:00, in New York's hour that is skipped
    const struct {
        const char* zone;
        LongDateTime local;
        std::optional<double> instant;
    } cases[] = {
        {"UTC0", kSummer, 1118743361},
        {"EST5EDT,M4.1.0,M10.5.0", kSummer, 1118743361 + 4 * 3600},  // daylight saving time
        {"EST5EDT,M4.1.0,M10.5.0", kWinter, 1104572400 + 5 * 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer, 1118743361 - 2 * 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kWinter, 1104572400 - 3600},
        // Either side of the change to summer time, within a day of it.
        {"EST5EDT,M4.1.0,M10.5.0", k1970 + 1112491800, 1112491800 + 5 * 3600},  // 2005-04-03 01:30:00
        {"EST5EDT,M4.1.0,M10.5.0", k1970 + 1112499000, 1112499000 + 4 * 3600},  // 2005-04-03 03:30:00
        {"UTC0", 0, std::nullopt},                                              // not set
        {"UTC0", 1, double(1 - k1970)},                                         // 1904-01-01 00:00:01
        {"UTC0", -k1970 * 200, std::nullopt},                                   // before the year 1
        {"UTC0", int64_t(1) << 62, std::nullopt},                               // after 9999
    };
    for (const auto& c : cases) {
        TimeZone tz(c.zone);
        EXPECT_EQ(vesko::jobtool::InstantOfLocalTime(c.local), c.instant) << c.zone << " " << c.local;
    }
    // A wall-clock time that the change to summer time skips still names an
    // instant, within the hour.
    TimeZone tz("EST5EDT,M4.1.0,M10.5.0");
    const auto skipped = vesko::jobtool::InstantOfLocalTime(kIntoSummer);
    ASSERT_TRUE(skipped);
    EXPECT_NEAR(*skipped, 1112495400 + 5 * 3600, 3600);
}

// ---------------------------------------------------------------------------
// The facts through the import worker into the indexer's records.

// An index held in memory: the records the indexer stores.
class MemoryStore : public vesko::indexstore::IndexStore {
public:
    std::map<std::string, vesko::indexstore::DocumentRecord> records;
    const std::string& location() const override { return location_; }
    void BeginBatch() override {}
    void CommitBatch() override {}
    void RollbackBatch() noexcept override {}
    std::optional<vesko::indexstore::DocumentStamp> StampOf(const std::string& path) override {
        if (auto r = records.find(path); r != records.end()) return r->second.stamp;
        return std::nullopt;
    }
    PutOutcome Put(const vesko::indexstore::DocumentRecord& record) override {
        const bool had = records.contains(record.path);
        records[record.path] = record;
        return had ? PutOutcome::kReplaced : PutOutcome::kAdded;
    }
    bool Remove(const std::string& path) override { return records.erase(path) > 0; }
    void ForEachPathUnder(const std::string&, const std::function<void(const std::string&)>&) override {}
    void Find(const vesko::indexstore::QueryNode&, bool,
              const std::function<void(const vesko::indexstore::DocumentRecord&)>&) override {}
    int64_t Count(const vesko::indexstore::QueryNode&) override { return 0; }
    vesko::indexstore::IndexStatus Status() override { return {}; }

private:
    std::string location_ = "memory";
};

TEST(IndexFacts, TheWorkerReadsTheFactsAndOneThatCrashesCostsItsOwnFileOnly) {
    vesko::test::TempDir dir;
    // The examples with their sidecars.
    fs::copy(fs::path(VESKO_BINARY_DIR) / "examples", dir.path());
    std::vector<std::string> paths;
    for (const auto& example : Examples()) paths.push_back((dir / fs::path(example).filename().string()).string());
    const std::string crashing = paths[1];
    auto bundles = BuiltBundles();
    ASSERT_FALSE(bundles.empty());
    vesko::importhost::ImportSession session(std::move(bundles), -1);
    const pid_t host = getpid();
    session.SetFactsReader([&](const std::string& path) {
        EXPECT_NE(getpid(), host);  // never in the tool's own process
        if (path == crashing) raise(SIGSEGV);
        return vesko::jobtool::DocumentFacts(path);
    });
    MemoryStore store;
    vesko::index::Indexer indexer(store, session);
    std::map<std::string, std::string> failures;
    indexer.onFailure = [&](const std::string& path, const std::string& problem) { failures[path] = problem; };
    indexer.Update({dir.str()}, true);
    session.Release();

    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[crashing], vesko::importhost::kImporterCrashed);
    EXPECT_FALSE(store.records.contains(crashing));
    ASSERT_EQ(store.records.size(), paths.size() - 1);
    for (const auto& path : paths) {
        if (path == crashing) continue;
        SCOPED_TRACE(path);
        ASSERT_TRUE(store.records.contains(path));
        const auto& r = store.records[path];
        EXPECT_FALSE(r.facts.empty());
        EXPECT_EQ(r.facts, vesko::jobtool::DocumentFacts(path));
        EXPECT_TRUE(r.textContent && !r.textContent->empty());  // the importer's attributes as before
    }
}

// An index in memory kept in batches, whose Put fails at the `failAt`th
// call (0: never), and which notes any use of it while a Put runs (the
// indexer's writer thread stores while the importing thread reads on).
class BatchedStore : public MemoryStore {
public:
    int failAt = 0;
    int puts = 0, commits = 0, rollbacks = 0;
    std::atomic<int> overlaps{0};
    std::map<std::string, vesko::indexstore::DocumentRecord> pending;
    std::mutex inside;  // held by a Put, as a real store holds its own locks
    void BeginBatch() override { Use(); }
    void CommitBatch() override {
        Use();
        ++commits;
        for (auto& [path, record] : pending) records[path] = std::move(record);
        pending.clear();
    }
    void RollbackBatch() noexcept override {
        Use();
        ++rollbacks;
        pending.clear();
    }
    std::optional<vesko::indexstore::DocumentStamp> StampOf(const std::string& path) override {
        Use();
        return MemoryStore::StampOf(path);
    }
    PutOutcome Put(const vesko::indexstore::DocumentRecord& record) override {
        if (putting_.exchange(true)) ++overlaps;
        struct Done {
            std::atomic<bool>& putting;
            ~Done() { putting = false; }
        } done{putting_};
        std::lock_guard held(inside);
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // the store slower than the import
        if (++puts == failAt) throw vesko::indexstore::IndexError(vesko::indexstore::IndexError::Kind::kOther, "full");
        const bool had = records.contains(record.path) || pending.contains(record.path);
        pending[record.path] = record;
        return had ? PutOutcome::kReplaced : PutOutcome::kAdded;
    }
    bool Remove(const std::string& path) override {
        Use();
        return MemoryStore::Remove(path);
    }

private:
    void Use() {
        if (putting_) ++overlaps;
    }
    std::atomic<bool> putting_{false};
};

// Many documents at once are stored on the indexer's writer thread: each
// batch holds exactly its documents, nothing else uses the store while one
// is stored, and a store that fails takes its batch back whole (earlier
// batches kept, the failure told to the caller).
TEST(IndexFacts, DocumentsStoredAsideKeepTheirBatchesAndAFailedStoreTakesItsBatchBack) {
    vesko::test::TempDir dir;
    const std::string corpus = (dir / "corpus").string();
    ASSERT_TRUE(MakeCorpus(dir, corpus, 300, 5));
    struct Case {
        int failAt;
        int commits, stored;  // of 300 in batches of 70
    };
    for (const Case& c : {Case{0, 5, 300}, Case{150, 2, 140}, Case{1, 0, 0}}) {
        SCOPED_TRACE(c.failAt);
        vesko::importhost::ImportSession session(BuiltBundles(), -1);
        BatchedStore store;
        store.failAt = c.failAt;
        vesko::index::Indexer indexer(store, session);
        indexer.batchSize = 70;
        std::vector<std::string> changed;
        indexer.onChange = [&](vesko::index::Change, const std::string& path) { changed.push_back(path); };
        if (c.failAt > 0)
            EXPECT_THROW(indexer.Update({corpus}, true), vesko::indexstore::IndexError);
        else
            indexer.Update({corpus}, true);
        session.Release();
        EXPECT_EQ(store.overlaps, 0);
        EXPECT_EQ(store.commits, c.commits);
        EXPECT_EQ(store.rollbacks, c.failAt > 0 ? 1 : 0);
        EXPECT_EQ(store.records.size(), std::size_t(c.stored));
        EXPECT_EQ(indexer.counts().added, c.stored);
        // Told once stored, in the walk's order.
        EXPECT_EQ(changed.size(), std::size_t(c.stored));
        EXPECT_TRUE(std::is_sorted(changed.begin(), changed.end()));
        for (const auto& path : changed) EXPECT_TRUE(store.records.contains(path)) << path;
    }
}

// A process forked while the writer thread stores (the importer's workers
// are) never copies a lock the writer holds: the fork waits until the
// writer is waiting for work. Each child looks at the store's own lock and
// says whether it was held.
TEST(IndexFacts, AForkWhileDocumentsAreStoredAsideCopiesNoLockTheWriterHolds) {
    vesko::test::TempDir dir;
    const std::string corpus = (dir / "corpus").string();
    ASSERT_TRUE(MakeCorpus(dir, corpus, 600, 5));
    vesko::importhost::ImportSession session(BuiltBundles(), -1);
    BatchedStore store;
    vesko::index::Indexer indexer(store, session);
    indexer.batchSize = 1000;
    std::atomic<bool> done{false};
    int forks = 0, heldInChild = 0;
    std::thread forker([&] {
        while (!done) {
            const pid_t pid = fork();
            if (pid == 0) _exit(store.inside.try_lock() ? 0 : 1);
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) != pid) continue;
            ++forks;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 1) ++heldInChild;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    indexer.Update({corpus}, true);
    done = true;
    forker.join();
    session.Release();
    EXPECT_EQ(store.records.size(), 600u);
    EXPECT_GT(forks, 10);
    EXPECT_EQ(heldInChild, 0) << "of " << forks << " forks";
}

// ---------------------------------------------------------------------------

TEST(IndexFacts, TheAttributesPageListsExactlyTheTableOfFacts) {
    std::ifstream in(VESKO_SOURCE_DIR "/docs/attributes.md");
    ASSERT_TRUE(in) << "docs/attributes.md cannot be read";
    // A row: | `name` | type | meaning | example |
    const std::regex row(R"(^\| `([A-Za-z_]+)` \| ((?:list of )?(?:text|integer|real|date)) \|.*\|.*\|\s*$)");
    std::vector<std::pair<std::string, std::string>> listed;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) listed.emplace_back(m[1], m[2]);
    }
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& f : vesko::tools::kFactNames)
        table.emplace_back(std::string(f.name),
                           std::string(f.list ? "list of " : "") + vesko::tools::FactKindName(f.kind));
    EXPECT_EQ(listed, table);
    // vesko-mdfind's manual page has the same table, one entry each.
    std::ifstream page(VESKO_SOURCE_DIR "/data/man/vesko-mdfind.1.in");
    std::vector<std::pair<std::string, std::string>> entries;
    const std::regex entry(R"re(^\.BR ([A-Za-z_]+) " \(((?:list of )?(?:text|integer|real|date))\)"$)re");
    for (std::string line; std::getline(page, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) entries.emplace_back(m[1], m[2]);
    }
    EXPECT_EQ(entries, table);
}

}  // namespace
