// Makes a corpus of job documents for the index benchmarks:
//
//   vesko_bench_corpus FOLDER COUNT [SEED]
//
// COUNT documents, 100 to a subfolder (FOLDER/g0000/d0000000.job, ...),
// each saved with the job library as vesko-job saves one: a job named by
// two words of a fixed vocabulary, with one to four files named by others,
// and properties. The same seed gives the same corpus.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "library/VeskoDataStructures.h"
#include "library/VeskoLaunchEngine.h"
#include "platform/files/Files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSyllables[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",  "te",  "vo",   "zi",  "bra",
                                      "cor", "del", "fen", "gar", "hul", "jin", "pol", "quin", "wex", "yor"};

// One of 400 words of two syllables: "kalo", "brafen", ...
std::string Word(std::mt19937& random) { return std::string(kSyllables[random() % 20]) + kSyllables[random() % 20]; }

void SetText(char* field, std::size_t room, const std::string& text) {
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), std::min(text.size(), room - 1));
}

bool Save(const fs::path& path, std::mt19937& random) {
    JobHandle job = NewJobHandle();
    if (!job) return false;
    unsigned files = 1 + random() % 4;
    for (unsigned i = 0; i < files; ++i) {
        FSSpec f{};
        f.vRefNum = -1;
        f.parID = 2;
        std::string name = Word(random) + ".dat";
        f.name[0] = static_cast<unsigned char>(name.size());
        std::memcpy(f.name + 1, name.data(), name.size());
        AddFileToJob(job, SInt32(i), &f);
    }
    JobPropertiesStruct p{};
    SetText(p.jobName, sizeof p.jobName, Word(random) + " " + Word(random));
    p.jobType = SInt32(1 + random() % 3);
    p.jobState = SInt32(random() % 6);
    p.flags = kPropertiesFlagCommandLineArguments;
    SetText(p.commandLineArguments, sizeof p.commandLineArguments, "-n " + std::to_string(2 + random() % 30));
    SetPropertiesOfJob(job, &p);

    FSRef folder;
    std::string parent = path.parent_path().string();
    FSCatalogInfo info{};
    FSSpec spec{};
    bool ok = FSPathMakeRef(reinterpret_cast<const UInt8*>(parent.c_str()), &folder, nullptr) == noErr &&
              FSGetCatalogInfo(&folder, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) == noErr;
    if (ok) {
        std::string name = path.filename().string();
        unsigned char pname[256];
        pname[0] = static_cast<unsigned char>(name.size());
        std::memcpy(pname + 1, name.data(), name.size());
        OSErr err = FSMakeFSSpec(info.volume, SInt32(info.nodeID), pname, &spec);
        ok = (err == noErr || err == fnfErr) && SaveJobHandleToFSSpec(job, &spec, 0, 0) == noErr;
    }
    DisposeJobHandle(job);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vesko_bench_corpus FOLDER COUNT [SEED]\n");
        return 2;
    }
    fs::path root = argv[1];
    int32_t count = std::atoi(argv[2]);
    std::mt19937 random(argc > 3 ? unsigned(std::atoi(argv[3])) : 1u);
    for (int32_t i = 0; i < count; ++i) {
        char group[32], name[32];
        std::snprintf(group, sizeof group, "g%04d", int(i / 100));
        std::snprintf(name, sizeof name, "d%07d.job", int(i));
        fs::path folder = root / group;
        if (i % 100 == 0) fs::create_directories(folder);
        if (!Save(folder / name, random)) {
            std::fprintf(stderr, "vesko_bench_corpus: %s: cannot be saved\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
