// Renders arbitrary bytes as a stored job's search text, and as a node and a
// properties record: every text must be terminated within its handle.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "library/search/SearchText.h"
#include "platform/memory/Memory.h"

namespace {

void RequireTerminated(Handle h) {
    if (h == nullptr) return;
    if (strnlen(*h, size_t(GetHandleSize(h))) == size_t(GetHandleSize(h))) std::abort();
    DisposeHandle(h);
}

template <typename T>
T RecordFrom(const uint8_t* data, size_t size) {
    T record{};
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Handle block = NewHandle(Size(size));
    if (block == nullptr) return 0;
    std::memcpy(*block, data, size);
    JobHandle job = vesko::jobs::AsTyped<JobStruct>(block);
    if (size >= 4) (*block)[3] = char((*block)[3] | kJobFlagFlattened);
    RequireTerminated(NewStringHandleOfJobHandle(job));
    DisposeHandle(block);

    auto node = RecordFrom<NodeExtendedStruct>(data, size);
    RequireTerminated(NewStringHandleOfNodeExtended(&node));
    auto prop = RecordFrom<JobPropertiesStruct>(data, size);
    RequireTerminated(NewStringHandleOfJobProperties(&prop));
    return 0;
}
