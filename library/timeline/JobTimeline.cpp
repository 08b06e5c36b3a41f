// The job timeline. See JobTimeline.h for the block layout and the
// contracts.
#include "library/timeline/JobTimeline.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "library/jobs/JobLayout.h"
#include "library/jobs/Jobs.h"
#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

using namespace vesko::jobs;
using namespace vesko::jobs::detail;

namespace {

// The length L of the entry whose length word is at `entry`, `avail` bytes
// before the end of the block: 0 unless the whole length word lies inside,
// L is above 0 and the 4 + L bytes of the entry end inside.
SInt32 EntryLength(const char* entry, int64_t avail) {
    if (avail < kJobTimelineLengthWordSize) return 0;
    SInt32 length = LoadBE<SInt32>(entry);
    if (length <= 0 || int64_t(length) > avail - kJobTimelineLengthWordSize) return 0;
    return length;
}

// The timeline's header, or null when `in` is null or its block is too short
// to be a timeline.
JobTimelineStruct* Header(JobTimelineHandle in) {
    if (in == nullptr || GetHandleSize(AsHandle(in)) < kJobTimelineEmptySize) return nullptr;
    return Deref(in);
}

char* BlockEnd(JobTimelineHandle in) { return *AsHandle(in) + GetHandleSize(AsHandle(in)); }

// The offset of the closing word that follows the `count` entries, or -1 when
// the walk over them fails or does not end on a whole zero word inside the
// block.
int64_t ClosingWordOffset(JobTimelineHandle in) {
    JobTimelineStruct* t = Header(in);
    if (t == nullptr || t->count.get() < 0) return -1;
    char* block = *AsHandle(in);
    char* end = BlockEnd(in);
    char* pos = AdvanceToJobData(block + kJobTimelineHeaderSize, t->count.get(), end);
    if (pos == nullptr || end - pos < kJobTimelineLengthWordSize || LoadBE<SInt32>(pos) != 0) return -1;
    return pos - block;
}

// A flattened copy of an expanded job with everything the job holds, or null.
// A duplicate that lost a file, a node or its properties to short memory
// would store a different job, so it counts as a failure.
JobHandle FlattenedCopyOf(JobHandle job) {
    JobHandle copy = DuplicateJobHandle(job);
    if (copy == nullptr) return nullptr;
    SInt32 nodes = GetJobNumNodes(job);
    JobPropertiesStruct props;
    bool whole = GetJobNumFiles(copy) == GetJobNumFiles(job) &&
                 GetJobNumNodes(copy) == (nodes < kMaxJobNodes ? nodes : kMaxJobNodes) &&
                 GetPropertiesOfJob(copy, &props) == 1;
    if (!whole || FlattenJobHandle(copy) != 1 || IsJobHandleFlattened(copy) != 1) {
        DisposeJobHandle(copy);
        return nullptr;
    }
    return copy;
}

// Calls visit(job, length) for each reachable entry among the first `count`
// that holds a well-formed flattened job, in order, while visit gives true.
// The entries are read in place: nothing is allocated.
template <typename Visit>
void ForEachStoredJob(JobTimelineHandle in, Visit&& visit) {
    JobTimelineStruct* t = Header(in);
    if (t == nullptr) return;
    HLock(AsHandle(in));
    const SInt32 count = t->count.get();
    char* pos = *AsHandle(in) + kJobTimelineHeaderSize;
    char* end = BlockEnd(in);
    for (SInt32 i = 0; i < count; ++i) {
        SInt32 length = EntryLength(pos, end - pos);
        if (length == 0) break;
        char* job = pos + kJobTimelineLengthWordSize;
        if (IsWellFormedFlattenedJob(job, length) && !visit(reinterpret_cast<JobStruct*>(job), length)) break;
        pos = job + length;
    }
    HUnlock(AsHandle(in));
}

// The jobState of a stored job's properties, read in place as
// GetPropertiesOfJob would give it (bytes outside the block read as zero).
SInt32 StoredJobState(JobStruct* job, Size length) {
    PropertiesSpan props = FlatProperties(job, length);
    constexpr Size at = offsetof(JobPropertiesStruct, jobState);
    unsigned char word[4] = {};
    if (props.length > at) std::memcpy(word, props.base + at, size_t(props.length - at < 4 ? props.length - at : 4));
    return LoadBE<SInt32>(word);
}

bool InState(JobStruct* job, Size length, SInt32 jobState) {
    return jobState == kJobStateAny || StoredJobState(job, length) == jobState;
}

}  // namespace

extern "C" {

JobTimelineHandle NewJobTimelineHandle(void) noexcept {
    Handle h = NewZeroedHandle(kJobTimelineEmptySize);
    if (h == nullptr) return nullptr;
    MoveHHi(h);
    return AsTyped<JobTimelineStruct>(h);
}

void DisposeJobTimelineHandle(JobTimelineHandle in) noexcept {
    if (in != nullptr) DisposeHandle(AsHandle(in));
}

char* AdvanceToJobData(char* jobData, SInt32 index, char* jobDataLimit) noexcept {
    if (jobData == nullptr || index < 1) return jobData;
    for (SInt32 i = 0; i < index; ++i) {
        auto pos = reinterpret_cast<uintptr_t>(jobData);
        auto limit = reinterpret_cast<uintptr_t>(jobDataLimit);
        if (pos >= limit) return nullptr;
        SInt32 length = EntryLength(jobData, int64_t(limit - pos));
        if (length == 0) return nullptr;
        jobData += kJobTimelineLengthWordSize + int64_t(length);
    }
    return jobData;
}

JobHandle GetJobHandleOfJobTimelineHandle(JobTimelineHandle in, SInt32 index) noexcept {
    JobTimelineStruct* t = Header(in);
    if (t == nullptr || index < 0 || index >= t->count.get()) return nullptr;
    MoveHHi(AsHandle(in));
    HLock(AsHandle(in));
    char* end = BlockEnd(in);
    char* pos = AdvanceToJobData(*AsHandle(in) + kJobTimelineHeaderSize, index, end);
    Handle copy = nullptr;
    SInt32 length = pos ? EntryLength(pos, end - pos) : 0;
    // An entry that holds no well-formed flattened job is no job.
    if (length > 0 && IsWellFormedFlattenedJob(pos + kJobTimelineLengthWordSize, length)) {
        copy = NewZeroedHandle(length);
        if (copy != nullptr) {
            HLock(copy);
            BlockMove(pos + kJobTimelineLengthWordSize, *copy, length);
            HUnlock(copy);
        }
    }
    HUnlock(AsHandle(in));
    return AsTyped<JobStruct>(copy);
}

JobTimelineHandle AddJobHandleToJobTimelineHandle(JobTimelineHandle in, JobHandle inJobH) noexcept {
    if (in == nullptr || inJobH == nullptr || AsHandle(in) == AsHandle(inJobH)) return nullptr;
    // Everything is checked on the block as it stands, before it grows.
    const int64_t closing = ClosingWordOffset(in);
    if (closing < 0) return nullptr;

    JobHandle duplicate = nullptr;
    JobHandle flat = inJobH;
    if (!IsJobHandleFlattened(inJobH)) {
        duplicate = FlattenedCopyOf(inJobH);
        if (duplicate == nullptr) return nullptr;
        flat = duplicate;
    }
    Handle job = AsHandle(flat);
    MoveHHi(job);
    HLock(job);
    const Size jobSize = GetHandleSize(job);
    const Size oldSize = GetHandleSize(AsHandle(in));
    const int64_t newSize = int64_t(oldSize) + jobSize + kJobTimelineLengthWordSize;

    JobTimelineHandle result = nullptr;
    if (IsWellFormedFlattenedJob(*job, jobSize) && newSize <= std::numeric_limits<Size>::max()) {
        // A locked block cannot grow; the timeline is left unlocked anyway.
        HUnlock(AsHandle(in));
        SetHandleSize(AsHandle(in), Size(newSize));
        if (MemError() == noErr) {
            // Length word, job and closing word: jobSize + 8 bytes from the
            // old closing word. A block grown but not written is shrunk back,
            // so no unwritten byte ever stays in it.
            if (Inside(newSize, closing, int64_t(jobSize) + 2 * kJobTimelineLengthWordSize)) {
                HLock(AsHandle(in));
                char* at = *AsHandle(in) + closing;
                StoreBE<SInt32>(at, jobSize);
                BlockMove(*job, at + kJobTimelineLengthWordSize, jobSize);
                char* after = at + kJobTimelineLengthWordSize + jobSize;
                // The closing word, and zeros over whatever stood after the
                // old closing word.
                std::memset(after, 0, size_t(BlockEnd(in) - after));
                JobTimelineStruct* t = Deref(in);
                t->count = t->count.get() + 1;
                HUnlock(AsHandle(in));
                result = in;
            } else {
                SetHandleSize(AsHandle(in), oldSize);
            }
        }
    }
    HUnlock(job);
    if (duplicate != nullptr) DisposeJobHandle(duplicate);
    return result;
}

SInt32 GetJobTimelineJobCount(JobTimelineHandle in) noexcept {
    JobTimelineStruct* t = Header(in);
    return t ? t->count.get() : 0;
}

SInt32 GetCountOfJobInState(JobTimelineHandle jth, SInt32 jobState) noexcept {
    SInt32 counted = 0;
    ForEachStoredJob(jth, [&](JobStruct* job, Size length) {
        if (InState(job, length, jobState)) ++counted;
        return true;
    });
    return counted;
}

SInt32 GetNameOfFirstJobInState(JobTimelineHandle jth, SInt32 jobState, StringPtr outStr) noexcept {
    if (jth == nullptr || outStr == nullptr) return 0;
    SInt32 result = 0;
    ForEachStoredJob(jth, [&](JobStruct* job, Size length) {
        if (!InState(job, length, jobState)) return true;
        // Found: its first file names it, and the search ends here.
        FileSpan files = FlatFiles(job, length);
        if (files.ok && files.count > 0) {
            FSSpec file;
            std::memcpy(&file, files.At(0), sizeof file);
            unsigned len = FileNameLength(file);
            outStr[0] = static_cast<unsigned char>(len);
            std::memcpy(outStr + 1, file.name + 1, len);
            result = 1;
        }
        return false;
    });
    return result;
}

}  // extern "C"
