// Lists folders of 100, 1,000 and 10,000 entries with NewFileListHandle and
// with `ls -f` (the peer: one unsorted directory read, no stat) in one run,
// and prints the median times, the cost per entry and the ratio.
//
//   vesko_bench_filelist [--sidecars]
//
// --sidecars makes every file with FSpCreate, so each has an AppleDouble
// sidecar holding its Finder information (twice the directory entries, and
// one sidecar read per file for the listing).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/VeskoDataStructures.h"
#include "library/VeskoUtil.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds one `ls -f DIR` takes, output to /dev/null.
double TimeLs(const std::string& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string ls = "ls", f = "-f";
    std::string d = dir;
    char* argv[] = {ls.data(), f.data(), d.data(), nullptr};
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0) {
        std::perror("ls");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return s;
}

double TimeList(SInt16 vRef, SInt32 dirID, SInt32 expect) {
    auto start = Clock::now();
    FileListHandle h = NewFileListHandle(vRef, dirID);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (h == nullptr || (*h)->count != expect) {
        std::fprintf(stderr, "vesko_bench_filelist: listed %d entries, expected %d\n", h ? (*h)->count : -1, expect);
        std::exit(1);
    }
    DisposeFileListHandle(h);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    bool sidecars = argc > 1 && std::strcmp(argv[1], "--sidecars") == 0;
    if (argc > 1 && !sidecars) {
        std::fprintf(stderr, "usage: vesko_bench_filelist [--sidecars]\n");
        return 2;
    }
    char templ[] = "/tmp/vesko-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path root(templ);
    std::printf("| entries | NewFileListHandle | per entry | ls -f | per entry | ratio |\n");
    std::printf("|--------:|------------------:|----------:|------:|----------:|------:|\n");
    for (int n : {100, 1000, 10000}) {
        fs::path dir = root / std::to_string(n);
        fs::create_directory(dir);
        FSSpec folder{};
        PathToFSSpec(dir.c_str(), &folder);
        FSRef ref;
        FSCatalogInfo info{};
        FSpMakeFSRef(&folder, &ref);
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
        SInt32 dirID = SInt32(info.nodeID);
        for (int i = 0; i < n; ++i) {
            std::string name = "file " + std::to_string(100000 + i);
            if (sidecars) {
                FSSpec spec{};
                unsigned char p[64];
                p[0] = static_cast<unsigned char>(name.size());
                std::memcpy(p + 1, name.data(), name.size());
                FSMakeFSSpec(folder.vRefNum, dirID, p, &spec);
                FSpCreate(&spec, FourCC("ttxt"), FourCC("TEXT"), smSystemScript);
            } else {
                std::ofstream(dir / name) << "x";
            }
        }
        // The folder's last change must lie in an earlier clock tick than
        // its reading, or every call reads it again (as it must).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int rounds = std::max(5, 100000 / n);
        std::vector<double> ours, peer;
        TimeList(folder.vRefNum, dirID, n);
        TimeLs(dir.string());
        for (int r = 0; r < rounds; ++r) {
            ours.push_back(TimeList(folder.vRefNum, dirID, n));
            peer.push_back(TimeLs(dir.string()));
        }
        double a = Median(ours), b = Median(peer);
        std::printf("| %7d | %14.3f ms | %6.0f ns | %6.3f ms | %6.0f ns | %5.2f |\n", n, a * 1e3, a * 1e9 / n, b * 1e3,
                    b * 1e9 / n, a / b);
    }
    fs::remove_all(root);
    return 0;
}
