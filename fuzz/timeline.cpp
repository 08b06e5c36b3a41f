// Reads arbitrary bytes as a job timeline and as a string list: every
// reader, the state queries against taking each job out, an append, and the
// string-list walks. Nothing may reach outside the block, and the answers
// must agree with one another.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "library/timeline/JobTimeline.h"
#include "library/util/RawURLList.h"
#include "library/util/StringLists.h"
#include "platform/memory/Memory.h"

namespace {

// Unlike assert, this still stops the run when NDEBUG is defined.
void Require(bool condition) {
    if (!condition) std::abort();
}

// Gives null when the block cannot be made, so both callers return early. An empty input skips the
// copy, as its data pointer need not be valid. The caller disposes the handle.
Handle HandleOf(const uint8_t* data, size_t size) {
    Handle h = NewHandle(Size(size));
    if (h != nullptr && size > 0) std::memcpy(*h, data, size);
    return h;
}

// A copy of the bytes, so it stays valid for comparison when an append resizes or moves the block.
std::vector<uint8_t> BytesOf(Handle h) { return std::vector<uint8_t>(*h, *h + GetHandleSize(h)); }

// A small flattened job to append.
JobHandle SmallJob() {
    // The file name is a Pascal string, a length byte of 3 and then the characters. The caller
    // disposes the job.
    JobHandle job = NewJobHandle();
    FSSpec file{};
    file.name[0] = 3;
    std::memcpy(file.name + 1, "new", 3);
    AddFileToJob(job, 0, &file);
    JobPropertiesStruct props{};
    props.jobState = kJobStateRunning;
    SetPropertiesOfJob(job, &props);
    FlattenJobHandle(job);
    return job;
}

// `h` and `t` are the same block under two types, so it is disposed once, through `t`. Code after
// the append goes through the handle again, since growing may move the bytes.
void Timeline(const uint8_t* data, size_t size) {
    Handle h = HandleOf(data, size);
    if (h == nullptr) return;
    auto t = vesko::jobs::AsTyped<JobTimelineStruct>(h);
    const SInt32 count = GetJobTimelineJobCount(t);
    if (size < 12) Require(count == 0);

    // The one-walk queries against taking every job out in turn.
    const SInt32 states[] = {kJobStateAny, kJobStateQueued, kJobStateRunning, 0};
    // One slot for each entry of `states`: one queued and two running jobs give 3, 1 and 2 in the
    // first three slots.
    SInt32 byTakeOut[4] = {};
    SInt32 firstName = 0;
    Str63 expectedName{};
    bool found[4] = {};
    // The count comes from the input and may be huge, so at most 256 jobs are taken out. The
    // totals are compared below only when that covered the whole timeline.
    for (SInt32 i = 0; i < count && i < 256; ++i) {
        JobHandle job = GetJobHandleOfJobTimelineHandle(t, i);
        if (job == nullptr) continue;  // unreachable, or no job: the walk may go on past it
        JobPropertiesStruct props;
        Require(IsJobHandleFlattened(job) == 1 && GetPropertiesOfJob(job, &props) == 1);
        for (int s = 0; s < 4; ++s) {
            if (states[s] != kJobStateAny && props.jobState.get() != states[s]) continue;
            ++byTakeOut[s];
            // Only the first job that can be taken out decides the name. If it has no file,
            // `found[0]` is still set below and `firstName` stays 0, even when a later job has a
            // file.
            if (s == 0 && !found[0]) {
                FSSpec f;
                if (GetFileOfJob(job, 0, &f)) {
                    firstName = 1;
                    expectedName[0] = static_cast<unsigned char>(vesko::jobs::FileNameLength(f));
                    std::memcpy(expectedName + 1, f.name + 1, expectedName[0]);
                }
            }
            found[s] = true;
        }
        DisposeJobHandle(job);
    }
    if (count <= 256) {
        for (int s = 0; s < 4; ++s) Require(GetCountOfJobInState(t, states[s]) == byTakeOut[s]);
        Str63 name{};
        Require(GetNameOfFirstJobInState(t, kJobStateAny, name) == firstName);
        // Compares the length byte and the characters, 4 bytes for "new"; what follows the name in
        // the buffer is not looked at.
        if (firstName) Require(std::memcmp(name, expectedName, expectedName[0] + 1u) == 0);
    } else {
        // With only part of the jobs taken out there is nothing to compare with, so these calls
        // just exercise the walks.
        GetCountOfJobInState(t, kJobStateAny);
        Str63 name;
        GetNameOfFirstJobInState(t, kJobStateRunning, name);
    }
    // The indexes are tried whatever the count says, negative and largest included. A result may
    // equal the block's end, but not pass it.
    for (SInt32 i : {-1, 0, 1, 2, 7, 1000, INT32_MAX}) {
        char* p = AdvanceToJobData(*h + (size >= 8 ? 8 : 0), i, *h + size);
        Require(p == nullptr || (p >= *h && p <= *h + size));
    }

    // An append either leaves the block exactly as it was or adds one entry.
    const std::vector<uint8_t> before = BytesOf(h);
    JobHandle job = SmallJob();
    const Size jobSize = GetHandleSize(vesko::jobs::AsHandle(job));
    if (AddJobHandleToJobTimelineHandle(t, job) == nullptr) {
        Require(BytesOf(h) == before);
    } else {
        // The block grows by the job's bytes and 4 more: 12 bytes and a job of 100 make 116. The
        // new entry's index is the old count, since indexes start at 0.
        Require(GetHandleSize(h) == Size(size) + jobSize + 4);
        Require(GetJobTimelineJobCount(t) == count + 1);
        JobHandle back = GetJobHandleOfJobTimelineHandle(t, count);
        Require(back != nullptr && GetHandleSize(vesko::jobs::AsHandle(back)) == jobSize &&
                std::memcmp(*vesko::jobs::AsHandle(back), *vesko::jobs::AsHandle(job), size_t(jobSize)) == 0);
        DisposeJobHandle(back);
    }
    // The append leaves the job with its caller, so it is disposed here whether or not it was
    // added.
    DisposeJobHandle(job);
    DisposeJobTimelineHandle(t);
}

void StringList(const uint8_t* data, size_t size) {
    Handle h = HandleOf(data, size);
    if (h == nullptr) return;
    const SInt32 count = StringListCount(*h, Size(size));
    // Bounds the count by the block's size: 10 bytes may give at most 6 strings.
    Require(count >= 0 && size_t(count) <= size / 2 + 1);
    Require(SearchStringListHandle(h, "") == -1);
    // Room for a string as long as the whole block and its terminating NUL.
    std::vector<char> out(size + 1);
    for (SInt32 i = 0; i < count && i < 64; ++i) {
        Require(GetIndexedStringOnListHandle(h, UInt32(i), out.data()) == out.data());
        SInt32 at = SearchStringList(*h, Size(size), out.data());
        // The search may stop at an earlier equal string: in "a", "b", "a" the entry 2 is found at
        // 0.
        Require(at >= 0 && at <= i);
    }
    if (count == 0) Require(GetIndexedStringOnListHandle(h, 3, out.data()) == nullptr);
    if (AddStringToListHandle(h, "zz") == 1) {
        Require(StringListCount(*h, GetHandleSize(h)) == count + 1);
        // The new string's index is `count`, but a "zz" already in the list is found before it.
        Require(SearchStringListHandle(h, "zz") <= count);
    }
    DisposeHandle(h);

    auto list = std::make_unique<RawURLListStruct>();
    std::memset(static_cast<void*>(list.get()), 0, sizeof *list);
    std::memcpy(list.get(), data, size < sizeof *list ? size : sizeof *list);
    // A guard in the last byte of the list's room, set after the copy so that the input cannot
    // replace it. The append must leave it as it is, whether or not the URL is added.
    list->urlList[kRawURLListRoom - 1] = 0x7F;
    const SInt32 urls = list->urlCount.get();
    AddURLToRawURLList("http://x", list.get());
    Require(list->urlCount.get() == urls || list->urlCount.get() == urls + 1);
    Require(list->urlList[kRawURLListRoom - 1] == 0x7F);
}

}  // namespace

// Each of the two makes its own block from the input, so the append in one does not change what
// the other reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Timeline(data, size);
    StringList(data, size);
    return 0;
}
