// Makes a corpus of job documents for the index benchmarks:
//
//   vesko_bench_corpus [--tiny] FOLDER COUNT [SEED]
//
// COUNT documents, 100 to a subfolder (FOLDER/g0000/d0000000.job, ...),
// each saved with the job library as vesko-job saves one. The same seed
// gives the same corpus.
//
// By default each document is a job as a cluster's users make them, built
// as in examples/*.json: one to four node entries (a job holds at most
// four; mostly three or four), named nodes with their full status reports
// (processor, machine, clock, load, memory, busy or not, the time of the
// last report), now and then an entry asking for 1 to 16 nodes to be
// acquired or a grid of indices; two or three files (the program and its
// inputs); properties with the submission, start and end times, a name and
// arguments from a vocabulary, the message-passing library, the state and
// the user. Their keyword text (vesko-job text) is some 1,050 characters
// at the median, up to 1,400.
//
// With --tiny, each is the small job the benchmarks used first (some 135
// characters of keyword text): named by two words of 400 made of syllables,
// one to four files named by others, no nodes, a few properties. A seed
// gives the same tiny corpus as it always did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "library/VeskoDataStructures.h"
#include "library/VeskoLaunchEngine.h"
#include "platform/files/Files.h"

namespace fs = std::filesystem;

namespace {

using Random = std::mt19937;

// A whole number in [0, n): the generator's own output only, so that a
// seed gives the same corpus with every standard library.
unsigned Below(Random& random, unsigned n) { return unsigned(random() % n); }
bool Chance(Random& random, unsigned percent) { return Below(random, 100) < percent; }
template <std::size_t N>
const char* Pick(Random& random, const char* const (&list)[N]) {
    return list[Below(random, unsigned(N))];
}

void SetText(char* field, std::size_t room, const std::string& text) {
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), std::min(text.size(), room - 1));
}

void AddFile(JobHandle job, SInt32 index, const std::string& name, SInt16 volume, SInt32 folder) {
    FSSpec f{};
    f.vRefNum = volume;
    f.parID = folder;
    const std::size_t length = std::min<std::size_t>(name.size(), 63);
    f.name[0] = static_cast<unsigned char>(length);
    std::memcpy(f.name + 1, name.data(), length);
    AddFileToJob(job, index, &f);
}

// ---------------------------------------------------------------------------
// The tiny jobs

constexpr const char* kSyllables[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",  "te",  "vo",   "zi",  "bra",
                                      "cor", "del", "fen", "gar", "hul", "jin", "pol", "quin", "wex", "yor"};

// One of 400 words of two syllables: "kalo", "brafen", ...
std::string Word(Random& random) { return std::string(kSyllables[random() % 20]) + kSyllables[random() % 20]; }

void MakeTinyJob(JobHandle job, Random& random) {
    unsigned files = 1 + random() % 4;
    for (unsigned i = 0; i < files; ++i) AddFile(job, SInt32(i), Word(random) + ".dat", -1, 2);
    JobPropertiesStruct p{};
    SetText(p.jobName, sizeof p.jobName, Word(random) + " " + Word(random));
    p.jobType = SInt32(1 + random() % 3);
    p.jobState = SInt32(random() % 6);
    p.flags = kPropertiesFlagCommandLineArguments;
    SetText(p.commandLineArguments, sizeof p.commandLineArguments, "-n " + std::to_string(2 + random() % 30));
    SetPropertiesOfJob(job, &p);
}

// ---------------------------------------------------------------------------
// The realistic jobs

// Texts are stored in Mac Roman: \x8E is "é", \x8F "è", \x83 "É".
constexpr const char* kSubjects[] = {"Harbour",
                                     "Ocean",
                                     "Heat",
                                     "Climate",
                                     "Protein",
                                     "Galaxy",
                                     "Glacier",
                                     "Turbine",
                                     "Reef",
                                     "Plasma",
                                     "Aquifer",
                                     "Estuary",
                                     "Canyon",
                                     "Monsoon",
                                     "Lattice",
                                     "Cortex",
                                     "Bridge",
                                     "Delta",
                                     "Magma",
                                     "Polymer",
                                     "Crystal",
                                     "Storm",
                                     "Tidal",
                                     "Wing",
                                     "Engine",
                                     "Catalyst",
                                     "Dune",
                                     "Forest",
                                     "Nebula",
                                     "Genome",
                                     "Vortex",
                                     "Membrane",
                                     "Sediment",
                                     "Fjord",
                                     "Oc\x8E"
                                     "an",
                                     "Mod\x8F"
                                     "le",
                                     "\x83tudes"};
constexpr const char* kMethods[] = {"flythrough",
                                    "model",
                                    "equation",
                                    "docking",
                                    "simulation",
                                    "spectrum",
                                    "mesh",
                                    "transport",
                                    "dynamics",
                                    "inversion",
                                    "ensemble",
                                    "wavelet",
                                    "advection",
                                    "diffusion",
                                    "folding",
                                    "collapse",
                                    ("donn\x8E"
                                     "es")};
constexpr const char* kActions[] = {"render", "spin-up",    "parameter sweep", "run",   "study",
                                    "test",   "production", "calibration",     "trial", "benchmark"};
constexpr const char* kInputs[] = {"grid-1deg",
                                   "harbour",
                                   "textures",
                                   "parameters",
                                   "restart",
                                   "mesh-fine",
                                   "boundary",
                                   "forcing",
                                   "initial",
                                   "spectra",
                                   "atoms",
                                   "topology",
                                   ("r\x8E"
                                    "sultats")};
constexpr const char* kExtensions[] = {".nc", ".pov", ".inc", ".txt", ".dat", ".cfg", ".pdb", ".h5"};
constexpr const char* kUsers[] = {"mira",       "tlindqvist", "climate-group", "h\x8El\x8Fne", "okafor", "jsato",
                                  "renderfarm", "pkowalski",  "abernal",       "lab-student",  "dchen",  "ivanova"};
constexpr const char* kDomains[] = {"studio.example", "physics.example", "labo.example", "met.example"};
constexpr const char* kDesks[] = {
    "studio-imac", "physics-powerbook", "met-lab-g4", "Bureau-H\x8El\x8Fne", "render-desk", "bio-g5", "office-mini"};

// A kind of machine of the cluster, as its status reports describe it.
struct Machine {
    const char* rack;  // the node names' stem
    SInt32 cpuType;
    SInt32 osVersion;
    SInt32 clock;  // hertz
    SInt32 ram;    // bytes
    float mflops;
    float peakFloat, peakDouble, peakVector;
    SInt32 veskoVersion;
    bool pro;
};
constexpr Machine kMachines[] = {
    {"g5-rack", 0x139, 0x1039, 2000000000, 1610612736, 1843.5f, 7980.25f, 7940.5f, 15870.0f, 0x0240, true},
    {"g5-rack", 0x13C, 0x1049, 2000000000, 2147483647, 2118.75f, 8001.5f, 7998.0f, 15990.25f, 0x0241, true},
    {"met-xserve", 0x111, 0x1039, 1330000000, 1073741824, 912.5f, 5320.0f, 2660.0f, 10640.0f, 0x0232, false},
    {"Salle-Curie", 0x13C, 0x1049, 2000000000, 2147483647, 2215.5f, 8000.0f, 8000.0f, 16000.0f, 0x0241, true},
    {"lab-g4", 0x10C, 0x1042, 1250000000, 1073741824, 701.25f, 5000.0f, 2500.0f, 10000.0f, 0x0232, false},
    {"xserve-g5", 0x13C, 0x1049, 1800000000, 2147483647, 2390.0f, 9200.0f, 9180.0f, 18400.0f, 0x0241, true},
};

// LongDateTime of 2005-01-01 00:00:00.
constexpr LongDateTime k2005 = 3187382400;

void AddNamedNode(JobHandle job, SInt32 index, const Machine& m, unsigned subnet, unsigned number, bool running,
                  LongDateTime reported, Random& random) {
    NodeStruct node{};
    SetText(node.n.name, sizeof node.n.name,
            std::string(m.rack) + "-" + (number < 10 ? "0" : "") + std::to_string(number));
    SetText(node.ipAddr, sizeof node.ipAddr, "10." + std::to_string(subnet) + ".0." + std::to_string(10 + number));
    NodeExtraStruct extra{};
    StatusStruct& s = extra.status;
    s.flags = (running ? kStatusFlagBusy : 0) | (m.pro ? kStatusFlagPro : 0);
    s.machineType = 406;
    s.cpuType = m.cpuType;
    s.osVersion = m.osVersion;
    s.load = running ? float(90 + Below(random, 10)) / 100.0f : float(Below(random, 20)) / 100.0f;
    s.freeMem = SInt32(unsigned(m.ram) / 8 * (2 + Below(random, 5)) / 4096 * 4096);
    s.mflops = m.mflops + float(Below(random, 40)) / 4.0f - 5.0f;
    s.numProcessors = 2;
    s.processorClockSpeed = m.clock;
    s.logicalRAMSize = m.ram;
    s.freeDiskSpace = (UInt64(20) + Below(random, 180)) * 1073741824 + UInt64(Below(random, 1024)) * 1048576;
    s.peakFloatMFlops = m.peakFloat - float(Below(random, 24)) / 4.0f;
    s.peakDoubleMFlops = m.peakDouble - float(Below(random, 24)) / 4.0f;
    s.peakVectorFloatMFlops = m.peakVector - float(Below(random, 48)) / 4.0f;
    s.physicalRAMSize = m.ram;
    s.timeStamp = reported - LongDateTime(Below(random, 5));
    s.veskoVersion = m.veskoVersion;
    s.userIdleTicks = SInt32(60 * (60 + Below(random, 86400)));
    AddNodeToJob(job, index, &node, &extra);
}

// An entry asking for nodes, or a grid of indices: no status of its own.
void AddAcquireNode(JobHandle job, SInt32 index, bool grid, Random& random) {
    NodeStruct node{};
    if (grid) {
        node.n.grid.version = kNodeAcquireVersion;
        node.n.grid.increment = UInt16(1 + Below(random, 10));
        node.n.grid.flags = kNodeAcquireFlagGrid;
        node.n.grid.firstIndex = 0;
        node.n.grid.lastIndex = 100 * (1 + Below(random, 20)) - 5;
    } else {
        node.n.nodeAcquire.version = kNodeAcquireVersion;
        node.n.nodeAcquire.count = UInt16(1 + Below(random, 16));
    }
    AddNodeToJob(job, index, &node, nullptr);
}

// The program's arguments, as each library's users write them.
std::string Arguments(SInt32 jobType, const std::string& input, Random& random) {
    const std::string steps = std::to_string(1000 * (1 + Below(random, 50)));
    switch (jobType) {
        case kJobTypeMPICH:
            return "+I" + input + " +W" + std::to_string(640 * (1 + Below(random, 3))) + " +H" +
                   std::to_string(480 * (1 + Below(random, 3))) + " +KFF" +
                   std::to_string(24 * (1 + Below(random, 20)));
        case kJobTypeLAM:
            return "-years " + std::to_string(5 * (1 + Below(random, 20))) + " -restart spinup-" +
                   std::to_string(1000 + Below(random, 9000));
        case kJobTypeMPIPro: return "-np " + std::to_string(2 << Below(random, 4)) + " -in " + input;
        default: return "--steps " + steps + " --out " + input.substr(0, input.find('.'));
    }
}

void MakeRealisticJob(JobHandle job, Random& random) {
    // Library and state, in the examples' proportions (each library and
    // four states among four jobs; the others now and then).
    constexpr SInt32 kTypes[] = {kJobTypeMPICH, kJobTypeMPICH, kJobTypeMPICH,  kJobTypeMacMPI, kJobTypeMacMPI,
                                 kJobTypeLAM,   kJobTypeLAM,   kJobTypeMPIPro, kJobTypeMPIPro, kJobTypeMPICHGM};
    constexpr SInt32 kStates[] = {kJobStateQueued,     kJobStateQueued,  kJobStateLaunching,  kJobStateRunning,
                                  kJobStateRunning,    kJobStateRunning, kJobStateTerminated, kJobStateTerminated,
                                  kJobStateTerminated, kJobStateAborted};
    const SInt32 type = kTypes[Below(random, 10)];
    const SInt32 state = kStates[Below(random, 10)];
    const bool started = state != kJobStateQueued;
    const bool ended = state == kJobStateTerminated || state == kJobStateAborted;

    const std::string subject = Pick(random, kSubjects);
    std::string lower = subject;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const std::string input = lower + "-" + Pick(random, kInputs) + Pick(random, kExtensions);

    // The program and its inputs.
    const SInt16 volume = SInt16(-100 - SInt16(Below(random, 3)));
    const SInt32 folder = SInt32(300 + Below(random, 9000));
    AddFile(job, 0, lower + (type == kJobTypeLAM ? "-lam" : "-mpi"), volume, folder);
    AddFile(job, 1, input, volume, folder + 1);
    if (Chance(random, 50))
        AddFile(job, 2, lower + "-" + Pick(random, kInputs) + Pick(random, kExtensions), volume, folder + 1);

    NodeStruct origin{};
    SetText(origin.n.name, sizeof origin.n.name, Pick(random, kDesks));
    SetText(origin.ipAddr, sizeof origin.ipAddr,
            "192.168." + std::to_string(Below(random, 250)) + "." + std::to_string(2 + Below(random, 250)));
    SetOriginOfJob(job, &origin);

    // Times: submitted in 2005, started seconds to minutes later, ended
    // minutes to hours after that; the nodes last reported near the end
    // (or now, for a job still running).
    const LongDateTime submitted =
        k2005 + LongDateTime(Below(random, 364)) * 86400 + 8 * 3600 + LongDateTime(Below(random, 12 * 3600));
    const LongDateTime start = submitted + 5 + LongDateTime(Below(random, 600));
    const LongDateTime end = start + 60 + LongDateTime(Below(random, 8 * 3600));

    // One to four entries (a job holds at most four), mostly three or four
    // named nodes with their reports; now and then the last one asks for
    // more nodes to be acquired, or the job is a grid.
    constexpr unsigned kNodeCounts[] = {1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    const Machine& machine = kMachines[Below(random, unsigned(std::size(kMachines)))];
    const unsigned subnet = Below(random, 40);
    if (Chance(random, 5)) {
        AddAcquireNode(job, 0, true, random);
    } else {
        const unsigned nodes = kNodeCounts[Below(random, unsigned(std::size(kNodeCounts)))];
        const bool acquire = nodes > 1 && Chance(random, 15);
        const unsigned first = 1 + Below(random, 12);
        const LongDateTime reported = ended ? end - LongDateTime(Below(random, 60)) : start + 3600;
        for (unsigned i = 0; i < nodes; ++i) {
            if (acquire && i + 1 == nodes)
                AddAcquireNode(job, SInt32(i), false, random);
            else
                AddNamedNode(job, SInt32(i), machine, subnet, first + i, state == kJobStateRunning, reported, random);
        }
    }

    JobPropertiesStruct p{};
    SInt32 flags = 0;
    if (Chance(random, 85)) {
        flags |= kPropertiesFlagCommandLineArguments;
        SetText(p.commandLineArguments, sizeof p.commandLineArguments, Arguments(type, input, random));
    }
    if (Chance(random, 40)) {
        flags |= kPropertiesFlagSubdirectory;
        SetText(p.subdirectoryS, sizeof p.subdirectoryS, lower + "-" + Pick(random, kMethods));
    }
    if (Chance(random, 40)) {
        flags |= kPropertiesFlagStartTime;
        p.startTime = start - LongDateTime(start % 1800);
    }
    p.flags = flags;
    p.jobType = type;
    p.nodesPerBox = SInt16(Chance(random, 50) ? 2 : 0);
    if (type == kJobTypeLAM) p.portNumber = UInt16(5000 + Below(random, 4));
    p.priority = SInt32(Below(random, 3));
    p.jobID = UInt32(1 + Below(random, 5000));
    p.jobState = state;
    if (Chance(random, 50)) p.maximumExecutionDuration = UInt32(3600 * (1 + Below(random, 24)));
    if (state == kJobStateRunning) {
        p.pid = SInt32(200 + Below(random, 30000));
        p.psn.lowLongOfPSN = UInt32(0x20000 + Below(random, 0xE0000));
    }
    p.submissionTime = submitted;
    if (started) p.measuredStartTime = start;
    if (ended) p.measuredEndTime = end;
    if (Chance(random, 20)) SetText(p.proxyAddress, sizeof p.proxyAddress, "10." + std::to_string(subnet) + ".0.1");
    if (ended) p.memoryUsage = SInt32((64 + Below(random, 900)) * 1048576);
    if (state == kJobStateQueued) {
        p.jobQueueType = 1;
        p.queuedJobID = UInt32(1 + Below(random, 200));
    }
    const std::string user = Pick(random, kUsers);
    if (Chance(random, 75)) SetText(p.emailAddress, sizeof p.emailAddress, user + "@" + Pick(random, kDomains));
    SetText(p.userInfo, sizeof p.userInfo, user);
    if (Chance(random, 25)) {
        p.autoRetrieve.mode = 1;
        p.autoRetrieve.jobID = p.jobID;
    }
    // One job in ten has no name and is known by its program's name.
    if (!Chance(random, 10))
        SetText(p.jobName, sizeof p.jobName, subject + " " + Pick(random, kMethods) + " " + Pick(random, kActions));
    SetPropertiesOfJob(job, &p);
}

// ---------------------------------------------------------------------------

bool Save(const fs::path& path, bool tiny, Random& random) {
    JobHandle job = NewJobHandle();
    if (!job) return false;
    if (tiny)
        MakeTinyJob(job, random);
    else
        MakeRealisticJob(job, random);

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

constexpr const char* kUsage = "usage: vesko_bench_corpus [--tiny] FOLDER COUNT [SEED]\n";

}  // namespace

int main(int argc, char** argv) {
    bool tiny = false;
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        std::fputs(
            "Makes COUNT job documents in FOLDER (100 to a subfolder); realistic jobs with nodes and\n"
            "their status reports by default, or with --tiny the small jobs without nodes.\n"
            "The same SEED (default 1) gives the same corpus.\n",
            stdout);
        return 0;
    }
    if (argc > 1 && std::string_view(argv[1]) == "--tiny") {
        tiny = true;
        first = 2;
    }
    if (argc - first < 2 || argc - first > 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    fs::path root = argv[first];
    char* end = nullptr;
    const long count = std::strtol(argv[first + 1], &end, 10);
    if (*end != 0 || count < 0 || count > 100000000) {
        std::fprintf(stderr, "vesko_bench_corpus: %s: not a count of documents\n", argv[first + 1]);
        return 2;
    }
    Random random(argc - first > 2 ? unsigned(std::atoi(argv[first + 2])) : 1u);
    for (long i = 0; i < count; ++i) {
        char group[32], name[32];
        std::snprintf(group, sizeof group, "g%04ld", i / 100);
        std::snprintf(name, sizeof name, "d%07ld.job", i);
        fs::path folder = root / group;
        std::error_code error;
        if (i % 100 == 0 && !fs::create_directories(folder, error) && error) {
            std::fprintf(stderr, "vesko_bench_corpus: %s: %s\n", folder.c_str(), error.message().c_str());
            return 1;
        }
        if (!Save(folder / name, tiny, random)) {
            std::fprintf(stderr, "vesko_bench_corpus: %s: cannot be saved\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
