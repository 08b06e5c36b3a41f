// Pictures of jobs: the chart of a 64-node job laid out and painted to PNG
// and to SVG, and thumbnails of 1,000 job documents (each read, laid out and
// written as a 256-pixel PNG), as vesko-job makes them.
//
//   build/bin/bench_pictures [--benchmark_filter=...]
//
// With VESKO_BENCH_PICTURES_OUT set to a folder, the chart's PNG and SVG are
// also written there (chart-64.png, chart-64.svg), to be looked at.
//
// Goals: a chart under 10 ms as PNG and 5 ms as SVG; 1,000 thumbnails under
// 5 s on one core.
#include <benchmark/benchmark.h>

#include <unistd.h>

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

// The layout alone: the texts measured and placed.
void BM_ChartLayout64Nodes(benchmark::State& state) {
    const jobtool::JobFacts job = SixtyFourNodes();
    for (auto _ : state) benchmark::DoNotOptimize(pictures::LayOutChart(job));
}
BENCHMARK(BM_ChartLayout64Nodes)->Unit(benchmark::kMillisecond);

void BM_ChartPng64Nodes(benchmark::State& state) {
    const jobtool::JobFacts job = SixtyFourNodes();
    std::string bytes;
    for (auto _ : state) bytes = pictures::Render(pictures::LayOutChart(job), pictures::Format::Png);
    state.counters["bytes"] = double(bytes.size());
    Keep(bytes, "chart-64.png");
}
BENCHMARK(BM_ChartPng64Nodes)->Unit(benchmark::kMillisecond);

void BM_ChartSvg64Nodes(benchmark::State& state) {
    const jobtool::JobFacts job = SixtyFourNodes();
    std::string bytes;
    for (auto _ : state) bytes = pictures::Render(pictures::LayOutChart(job), pictures::Format::Svg);
    state.counters["bytes"] = double(bytes.size());
    Keep(bytes, "chart-64.svg");
}
BENCHMARK(BM_ChartSvg64Nodes)->Unit(benchmark::kMillisecond);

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
    for (auto _ : state)
        for (const std::string& path : documents.paths())
            pictures::WritePicture(
                pictures::LayOutThumbnail(jobtool::FactsOfJob(jobtool::ReadDocumentRecords(path, 0)), 256),
                pictures::Format::Png, out);
}
BENCHMARK(BM_Thumbnails1000Documents)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
