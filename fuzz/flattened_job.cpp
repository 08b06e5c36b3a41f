// Reads arbitrary bytes as a stored job: every reader, the in-place setters,
// duplication and flattening of the copy, then disposal. Nothing may reach
// outside the block, and a block the well-formedness check accepts must read
// whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "platform/memory/Memory.h"
#include "tests/support/JobReaders.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void ReadEverything(JobHandle job) { vesko::test::AskEveryReader(job, 64); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Handle h = NewHandle(Size(size));
    if (h == nullptr) return 0;
    if (size > 0) std::memcpy(*h, data, size);
    auto job = vesko::jobs::AsTyped<JobStruct>(h);

    bool wellFormed = vesko::jobs::IsWellFormedFlattenedJob(data, Size(size));
    if (wellFormed) {
        Require(GetJobNumFiles(job) == LoadBE<SInt32>(data + 4));
        Require(GetJobNumNodes(job) == LoadBE<SInt32>(data + 8));
    }
    ReadEverything(job);

    FSSpec f{};
    NodeStruct n{};
    NodeExtraStruct x{};
    JobPropertiesStruct p{};
    SetFileOfJob(job, 0, &f);
    SetNodeOfJob(job, 0, &n, &x);
    SetPropertiesOfJob(job, &p);
    SetOriginOfJob(job, &n);
    Require(GetHandleSize(h) == Size(size));

    JobHandle copy = DuplicateJobHandle(job);
    if (copy != nullptr) {
        ReadEverything(copy);
        Require(FlattenJobHandle(copy) == 1);
        Require(vesko::jobs::IsWellFormedFlattenedJob(*vesko::jobs::AsHandle(copy),
                                                      GetHandleSize(vesko::jobs::AsHandle(copy))));
        ReadEverything(copy);
        DisposeJobHandle(copy);
    }
    DisposeJobHandle(job);
    return 0;
}
