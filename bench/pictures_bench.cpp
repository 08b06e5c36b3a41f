// Pictures of jobs: the chart of a 64-node job laid out and painted to PNG
// and to SVG, and thumbnails of 1,000 job documents (each read, laid out and
// written as a 256-pixel PNG), as vesko-job makes them, and the resident
// memory of a process drawing 720 charts (flat: nothing kept grows from one
// chart to the next).
//
//   build/bin/bench_pictures [--benchmark_filter=...]
//
// With VESKO_BENCH_PICTURES_OUT set to a folder, the chart's PNG and SVG are
// also written there (chart-64.png, chart-64.svg), to be looked at.
//
// Goals: a chart under 10 ms as PNG and 5 ms as SVG; 1,000 thumbnails under
// 5 s on one core. Each of these prints `of_goal`, its time over its goal
// (under 1: met), and `cpu_all_ms`, the processor time of all the process's
// threads for one (a large PNG is painted and deflated on several).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/jobtool/Dates.h"
#include "tools/jobtool/Documents.h"
#include "tools/jobtool/JobFacts.h"
#include "tools/jobtool/JobJson.h"
#include "tools/pictures/Paint.h"
#include "tools/pictures/Pictures.h"

namespace {

namespace fs = std::filesystem;
using namespace vesko;

jobtool::JobFacts SixtyFourNodes() {
    jobtool::JobFacts job;
    job.name = "Harbour flythrough render";
    job.state = jobtool::JobState::Running;
    job.library = "MPICH";
    job.submitted = *jobtool::ParseLongDateTime("2005-06-14 09:58:12");
    job.started = *jobtool::ParseLongDateTime("2005-06-14 09:58:20");
    for (int i = 0; i < 64; ++i) {
        jobtool::NodeFacts n;
        n.name = "g5-rack-" + std::to_string(i);
        n.address = "10.0.1." + std::to_string(i + 10);
        n.processor = "PowerPC G5 (970)";
        n.machine = "Macintosh New World (iMac, iBook, Power Mac G4 and G5 and later)";
        n.clock = "2000 MHz";
        n.processors = 2;
        n.load = (i % 10) / 10.0;
        n.freeMemory = int64_t(700) << 20;
        n.totalMemory = int64_t(1536) << 20;
        n.state = jobtool::NodeState(i % 3);
        n.lastReport = job.started + 240 + i;
        job.nodes.push_back(n);
    }
    return job;
}

// Keeps the last picture of a benchmark where VESKO_BENCH_PICTURES_OUT says.
void Keep(const std::string& bytes, const char* name) {
    const char* dir = std::getenv("VESKO_BENCH_PICTURES_OUT");
    if (dir == nullptr || *dir == '\0') return;
    std::ofstream(fs::path(dir) / name, std::ios::binary) << bytes;
}

// Times a benchmark's loop against its goal: on leaving, sets `of_goal` (the
// time of one iteration over `goalMs`) and `cpu_all_ms` (the processor time
// of every thread for one).
class AgainstGoal {
public:
    AgainstGoal(benchmark::State& state, double goalMs)
        : state_(state), goalMs_(goalMs), start_(std::chrono::steady_clock::now()), cpu_(ProcessCpuMs()) {}
    ~AgainstGoal() {
        const double n = double(std::max<benchmark::IterationCount>(1, state_.iterations()));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        state_.counters["of_goal"] = ms / n / goalMs_;
        state_.counters["cpu_all_ms"] = (ProcessCpuMs() - cpu_) / n;
    }

private:
    static double ProcessCpuMs() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    }

    benchmark::State& state_;
    double goalMs_;
    std::chrono::steady_clock::time_point start_;
    double cpu_;
};

// The layout alone: the texts measured and placed.
void BM_ChartLayout64Nodes(benchmark::State& state) {
    const jobtool::JobFacts job = SixtyFourNodes();
    for (auto _ : state) benchmark::DoNotOptimize(pictures::LayOutChart(job));
}
BENCHMARK(BM_ChartLayout64Nodes)->Unit(benchmark::kMillisecond);

void BM_ChartPng64Nodes(benchmark::State& state) {
    const jobtool::JobFacts job = SixtyFourNodes();
    std::string bytes;
    {
        const AgainstGoal goal(state, 10);
        for (auto _ : state) bytes = pictures::Render(pictures::LayOutChart(job), pictures::Format::Png);
    }
    state.counters["bytes"] = double(bytes.size());
    Keep(bytes, "chart-64.png");
}
BENCHMARK(BM_ChartPng64Nodes)->Unit(benchmark::kMillisecond);

void BM_ChartSvg64Nodes(benchmark::State& state) {
    const jobtool::JobFacts job = SixtyFourNodes();
    std::string bytes;
    {
        const AgainstGoal goal(state, 5);
        for (auto _ : state) bytes = pictures::Render(pictures::LayOutChart(job), pictures::Format::Svg);
    }
    state.counters["bytes"] = double(bytes.size());
    Keep(bytes, "chart-64.svg");
}
BENCHMARK(BM_ChartSvg64Nodes)->Unit(benchmark::kMillisecond);

// The resident memory of a process that draws 720 charts, PNG and SVG in
// turn, of jobs whose node names differ from chart to chart (a server's
// charts): `rss_first_mb` after the first 40, `rss_mid_mb` after 360,
// `rss_last_mb` after all.
double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_ResidentOver720Charts(benchmark::State& state) {
    jobtool::JobFacts job = SixtyFourNodes();
    for (auto _ : state) {
        double first = 0, mid = 0;
        for (int i = 0; i < 720; ++i) {
            for (size_t n = 0; n < job.nodes.size(); ++n)
                job.nodes[n].name = "g5-rack-" + std::to_string(i) + "-" + std::to_string(n);
            benchmark::DoNotOptimize(
                pictures::Render(pictures::LayOutChart(job), i % 2 ? pictures::Format::Svg : pictures::Format::Png));
            if (i == 39) first = ResidentMb();
            if (i == 359) mid = ResidentMb();
        }
        state.counters["rss_first_mb"] = first;
        state.counters["rss_mid_mb"] = mid;
        state.counters["rss_last_mb"] = ResidentMb();
    }
}
BENCHMARK(BM_ResidentOver720Charts)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1,000 documents of four nodes each, made once in a scratch folder.
class Documents {
public:
    Documents() : dir_(fs::temp_directory_path() / ("vesko-bench-pictures-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        for (int i = 0; i < 1000; ++i) {
            jobtool::Json d = {{"properties",
                                {{"jobName", "job " + std::to_string(i)},
                                 {"jobState", i % 2 ? "kJobStateRunning" : "kJobStateQueued"},
                                 {"submissionTime", "2005-06-14 09:58:12"}}},
                               {"nodes", jobtool::Json::array()}};
            for (int k = 0; k < 4; ++k)
                d["nodes"].push_back(
                    {{"name", "node-" + std::to_string(k)},
                     {"ipAddr", "10.0.1.1"},
                     {"status", {{"load", 0.25 * k}, {"cpuType", "0x139"}, {"flags", {"kStatusFlagBusy"}}}}});
            paths_.push_back((dir_ / ("job-" + std::to_string(i) + ".job")).string());
            jobtool::MakeDocument(jobtool::ReadJobDescription(d), paths_.back(), {});
        }
    }
    ~Documents() { fs::remove_all(dir_); }
    const std::vector<std::string>& paths() const { return paths_; }
    fs::path dir() const { return dir_; }

private:
    fs::path dir_;
    std::vector<std::string> paths_;
};

void BM_Thumbnails1000Documents(benchmark::State& state) {
    static const Documents documents;
    const std::string out = (documents.dir() / "thumbnail.png").string();
    const AgainstGoal goal(state, 5000);
    for (auto _ : state)
        for (const std::string& path : documents.paths())
            pictures::WritePicture(
                pictures::LayOutThumbnail(jobtool::FactsOfJob(jobtool::ReadDocumentRecords(path, 0)), 256),
                pictures::Format::Png, out);
}
BENCHMARK(BM_Thumbnails1000Documents)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
