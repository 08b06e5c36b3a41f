// A program built against an installed copy of the library, as its users
// build theirs: makes a job, flattens it, saves it as the document NAME in
// the current folder, reads the document back and prints what it holds.
//
//   consumer NAME
#include <vesko/library/VeskoDataStructures.h>
#include <vesko/library/VeskoLaunchEngine.h>
#include <vesko/platform/memory/Memory.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "consumer: %s failed\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strlen(argv[1]) > 63) return Fail("usage: consumer NAME");
    const std::string name = argv[1];

    JobHandle job = NewJobHandle();
    if (job == nullptr) return Fail("NewJobHandle");
    if (!SetNameOfJob(job, name.c_str()) || !SetPortNumberOfJob(job, 5150) || !FlattenJobHandle(job))
        return Fail("building the job");

    unsigned char leaf[64] = {static_cast<unsigned char>(name.size())};
    std::memcpy(leaf + 1, name.data(), name.size());
    FSSpec spec{};
    OSErr err = FSMakeFSSpec(0, 0, leaf, &spec);
    if (err != noErr && err != fnfErr) return Fail("FSMakeFSSpec");
    if (SaveJobHandleToFSSpec(job, &spec, 0, 0) != noErr) return Fail("SaveJobHandleToFSSpec");
    DisposeJobHandle(job);

    JobHandle back = ReadJobHandleFromFSSpec(&spec, 0, 0, nullptr);
    if (back == nullptr) return Fail("ReadJobHandleFromFSSpec");
    char shown[256] = {};
    GetNameOfJob(back, shown);
    Handle text = NewStringHandleOfJobHandle(back);
    if (text == nullptr) return Fail("NewStringHandleOfJobHandle");
    // The stored header read in place: a big-endian field of the record.
    const SInt32 flags = (*back)->flags;
    std::printf("name: %s\nflattened: %d\nflags: %d\nport: %d\ntext: %s\n", shown, IsJobHandleFlattened(back),
                int(flags), int(GetPortNumberOfJob(back)),
                std::string(*text, strnlen(*text, std::size_t(GetHandleSize(text)))).c_str());
    DisposeHandle(text);
    DisposeJobHandle(back);
    return 0;
}
