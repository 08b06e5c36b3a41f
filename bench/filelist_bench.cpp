// Folder listings of 100, 1,000 and 10,000 files: NewFileListHandle (two
// passes of PBGetCatInfoSync by index, an FSMakeFSSpec per entry taken)
// beside `ls -f` of the same folder (one unsorted directory read, output to
// /dev/null, the start of the program included), in one run; and, for
// context, `ls -f -l` (which also looks at every entry).
//
// NewFileList lists a folder that has not changed since the catalog last
// listed it (the catalog keeps its listing, and change notification tells it
// nothing happened); NewFileListChanged changes the folder before each
// listing (a file made and removed, untimed), so that the catalog reads the
// folder and looks at every entry again.
//
//   build/bin/bench_filelist [--benchmark_filter=...]
//
// Arguments: the number of files, and 1 when every file is made by
// FSpCreate (so it has an AppleDouble sidecar with its Finder information).
// Both run in wall-clock time (ls runs in a child process); the per_entry
// counter is the time per file listed. The ratio of the two medians is the
// figure in docs/performance.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "library/VeskoDataStructures.h"
#include "library/VeskoUtil.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct Folder {
    fs::path path;
    SInt16 vRef = 0;
    SInt32 dirID = 0;
};

// The folders, made once per process and removed at its end.
class Folders {
public:
    ~Folders() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    const Folder& Get(int n, bool sidecars) {
        auto key = std::make_pair(n, sidecars);
        auto it = made_.find(key);
        if (it != made_.end()) return it->second;
        if (root_.empty()) {
            char templ[] = "/tmp/vesko-bench-XXXXXX";
            if (mkdtemp(templ) != nullptr) root_ = templ;
        }
        Folder f;
        f.path = root_ / (std::to_string(n) + (sidecars ? "-sidecars" : ""));
        fs::create_directory(f.path);
        FSSpec spec{};
        PathToFSSpec(f.path.c_str(), &spec);
        FSRef ref;
        FSCatalogInfo info{};
        FSpMakeFSRef(&spec, &ref);
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
        f.vRef = spec.vRefNum;
        f.dirID = SInt32(info.nodeID);
        for (int i = 0; i < n; ++i) {
            std::string name = "file " + std::to_string(100000 + i);
            if (sidecars) {
                unsigned char p[64];
                p[0] = static_cast<unsigned char>(name.size());
                std::memcpy(p + 1, name.data(), name.size());
                FSSpec file{};
                FSMakeFSSpec(f.vRef, f.dirID, p, &file);
                FSpCreate(&file, FourCC("ttxt"), FourCC("TEXT"), smSystemScript);
            } else {
                std::ofstream(f.path / name) << "x";
            }
        }
        // A folder changed within the clock tick of its reading is read again
        // on every call (as it must be); let the tick pass before measuring.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return made_.emplace(key, f).first->second;
    }

private:
    fs::path root_;
    std::map<std::pair<int, bool>, Folder> made_;
};

Folders& TheFolders() {
    static Folders folders;
    return folders;
}

void PerEntry(benchmark::State& state, int n) {
    state.counters["per_entry"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One listing of `f`, which must give all its `n` files.
bool ListsEvery(benchmark::State& state, const Folder& f, int n) {
    FileListHandle h = NewFileListHandle(f.vRef, f.dirID);
    bool every = h != nullptr && (*h)->count == n;
    if (!every) state.SkipWithError("the listing did not give every file");
    DisposeFileListHandle(h);
    return every;
}

void NewFileList(benchmark::State& state) {
    const int n = int(state.range(0));
    const Folder& f = TheFolders().Get(n, state.range(1) != 0);
    for (auto _ : state)
        if (!ListsEvery(state, f, n)) break;
    PerEntry(state, n);
}

void NewFileListChanged(benchmark::State& state) {
    const int n = int(state.range(0));
    const Folder& f = TheFolders().Get(n, state.range(1) != 0);
    const fs::path extra = f.path / "changed";
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(extra) << "x";
        fs::remove(extra);
        state.ResumeTiming();
        if (!ListsEvery(state, f, n)) break;
    }
    PerEntry(state, n);
}

void RunLs(benchmark::State& state, bool longForm) {
    const int n = int(state.range(0));
    const Folder& f = TheFolders().Get(n, state.range(1) != 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string ls = "ls", flag = "-f", lflag = "-l", dir = f.path.string();
    char* shortArgv[] = {ls.data(), flag.data(), dir.data(), nullptr};
    char* longArgv[] = {ls.data(), flag.data(), lflag.data(), dir.data(), nullptr};
    char** argv = longForm ? longArgv : shortArgv;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("ls did not start");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    PerEntry(state, n);
}

void LsF(benchmark::State& state) { RunLs(state, false); }
void LsFL(benchmark::State& state) { RunLs(state, true); }

void Sizes(benchmark::internal::Benchmark* b) {
    for (int sidecars : {0, 1})
        for (int n : {100, 1000, 10000}) b->Args({n, sidecars});
    b->ArgNames({"files", "sidecars"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(NewFileList)->Apply(Sizes);
BENCHMARK(NewFileListChanged)->Apply(Sizes);
BENCHMARK(LsF)->Apply(Sizes);
BENCHMARK(LsFL)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
