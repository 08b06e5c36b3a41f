// The job timeline's state queries over 100, 1,000 and 10,000 stored jobs:
// the cost per entry of the one walk that reads each entry in place, beside
// the take-out of every job in turn (each from the first entry, with a copy)
// that a caller could do with the public procedures.
//
//   build/bin/bench_timeline [--benchmark_filter=...]
//
// The per_entry counter is the time per stored job.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "library/timeline/JobTimeline.h"

namespace {

// A timeline of `n` jobs, each with one file, one node and properties; the
// states cycle through queued, running and terminated, and only the last
// job is aborted.
JobTimelineHandle MakeTimeline(int n) {
    JobTimelineHandle t = NewJobTimelineHandle();
    const SInt32 states[] = {kJobStateQueued, kJobStateRunning, kJobStateTerminated};
    for (int i = 0; i < n; ++i) {
        JobHandle job = NewJobHandle();
        FSSpec file{};
        std::string name = "job" + std::to_string(i);
        file.name[0] = static_cast<unsigned char>(name.size());
        std::memcpy(file.name + 1, name.data(), name.size());
        AddFileToJob(job, 0, &file);
        NodeStruct node{};
        std::memcpy(node.n.name, "node", 4);
        AddNodeToJob(job, 0, &node, nullptr);
        JobPropertiesStruct props{};
        props.jobState = i == n - 1 ? kJobStateAborted : states[i % 3];
        SetPropertiesOfJob(job, &props);
        AddJobHandleToJobTimelineHandle(t, job);
        DisposeJobHandle(job);
    }
    return t;
}

void PerEntry(benchmark::State& state, int n) {
    state.counters["per_entry"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void CountInState(benchmark::State& state) {
    const int n = int(state.range(0));
    JobTimelineHandle t = MakeTimeline(n);
    for (auto _ : state) benchmark::DoNotOptimize(GetCountOfJobInState(t, kJobStateRunning));
    PerEntry(state, n);
    DisposeJobTimelineHandle(t);
}

void NameOfFirstInState(benchmark::State& state) {
    const int n = int(state.range(0));
    JobTimelineHandle t = MakeTimeline(n);
    Str63 name;
    for (auto _ : state) benchmark::DoNotOptimize(GetNameOfFirstJobInState(t, kJobStateAborted, name));
    PerEntry(state, n);
    DisposeJobTimelineHandle(t);
}

// The reference: every job taken out in turn and its properties read.
void CountByTakingEachOut(benchmark::State& state) {
    const int n = int(state.range(0));
    JobTimelineHandle t = MakeTimeline(n);
    for (auto _ : state) {
        SInt32 counted = 0;
        for (SInt32 i = 0; i < GetJobTimelineJobCount(t); ++i) {
            JobHandle job = GetJobHandleOfJobTimelineHandle(t, i);
            JobPropertiesStruct props;
            if (job != nullptr && GetPropertiesOfJob(job, &props) && props.jobState.get() == kJobStateRunning)
                ++counted;
            DisposeJobHandle(job);
        }
        benchmark::DoNotOptimize(counted);
    }
    PerEntry(state, n);
    DisposeJobTimelineHandle(t);
}

BENCHMARK(CountInState)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(NameOfFirstInState)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(CountByTakingEachOut)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
