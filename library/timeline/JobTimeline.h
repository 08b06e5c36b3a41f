// The job timeline: any number of stored jobs, in the order in which they
// were added, in one block.
//
// Block layout (big-endian words, nothing padded or aligned):
//   0   flags   0 in a new timeline; no operation here reads or changes it
//   4   count   number of job entries
//   8   the entries, back to back: a length word L (> 0) and the L bytes of
//       one flattened job (Jobs.h), byte for byte
//   then the closing word, 4 zero bytes.
// A length word lies wherever the entry before it ends, so it is read and
// written as 4 unaligned bytes. Block size = 12 + the sum of (4 + L); a new
// timeline is 12 zero bytes.
//
// A timeline may come from outside the process and may be damaged: every
// operation stays inside the block whatever its bytes say. A walk steps over
// an entry only when its whole length word lies inside the block, L is above
// 0 and the entry's 4 + L bytes end inside the block; anything else ends the
// walk (null). A block shorter than 12 bytes is no timeline: every operation
// gives its failure result on it.
//
// The timeline owns copies only: a job added stays the caller's and is not
// changed; a job taken out is a new flattened JobHandle for the caller to
// dispose of (DisposeJobHandle).
#pragma once

#include <cstddef>

#include "library/jobs/JobRecords.h"
#include "platform/MacTypes.h"

struct JobTimelineStruct {
    BE<SInt32> flags;
    BE<SInt32> count;
    char jobData[4];  // the first entry's length word, or the closing word
};
static_assert(sizeof(JobTimelineStruct) == 12);
static_assert(offsetof(JobTimelineStruct, flags) == 0 && offsetof(JobTimelineStruct, count) == 4 &&
              offsetof(JobTimelineStruct, jobData) == 8);

using JobTimelinePtr = JobTimelineStruct*;
using JobTimelineHandle = JobTimelineStruct**;

// Sizes of the block.
constexpr Size kJobTimelineHeaderSize = 8;  // flags and count; the entries start here
constexpr Size kJobTimelineEmptySize = 12;  // header and closing word
constexpr Size kJobTimelineLengthWordSize = 4;

extern "C" {

// A new, empty timeline (12 zero bytes), or null when memory is short.
VESKO_API JobTimelineHandle NewJobTimelineHandle(void) noexcept;
// Frees the timeline; nothing for null.
VESKO_API void DisposeJobTimelineHandle(JobTimelineHandle in) noexcept;
// The address of the entry `index` entries after the one whose length word
// is at `jobData`, the block ending at `jobDataLimit`: `jobData` itself when
// it is null or index < 1; null when a step meets a length word that does
// not lie wholly below the limit, is 0 or negative, or whose entry would end
// past the limit. The position reached lies at or below the limit; what
// stands there is for the caller to check.
VESKO_API char* AdvanceToJobData(char* jobData, SInt32 index, char* jobDataLimit) noexcept;
// A new flattened job, the copy of entry `index` (0 is the first). Null for
// null, index < 0 or index >= count, an entry that cannot be reached or does
// not lie wholly inside the block, or short memory.
VESKO_API JobHandle GetJobHandleOfJobTimelineHandle(JobTimelineHandle in, SInt32 index) noexcept;
// Appends a copy of the job, flattened (an expanded job is duplicated and the
// duplicate flattened; the caller's job is not changed). `in` when appended;
// null when nothing was, the timeline then exactly as it was: for null
// arguments, short memory, a job that cannot be copied whole, and a timeline
// whose walk over `count` entries does not end on its closing word inside
// the block (a damaged timeline or one whose count disagrees with its
// entries). Leaves the timeline and a flattened job of the caller unlocked.
VESKO_API JobTimelineHandle AddJobHandleToJobTimelineHandle(JobTimelineHandle in, JobHandle inJobH) noexcept;
// The stored count; 0 for null and for a block shorter than 12 bytes.
VESKO_API SInt32 GetJobTimelineJobCount(JobTimelineHandle in) noexcept;
// How many of the first `count` entries hold a job in `jobState`
// (kJobStateAny: in any state). One walk that reads each entry's properties
// in place; entries that cannot be reached, and entries that are no readable
// flattened job, are not counted. 0 for null.
VESKO_API SInt32 GetCountOfJobInState(JobTimelineHandle jth, SInt32 jobState) noexcept;
// Copies into outStr (room for a Str63) the name of the first file of the
// first job in `jobState` (kJobStateAny: any) and gives 1. 0 with outStr
// unchanged when no job is in that state, or when that first job has no
// file (later jobs are not looked at), and for null arguments.
VESKO_API SInt32 GetNameOfFirstJobInState(JobTimelineHandle jth, SInt32 jobState, StringPtr outStr) noexcept;

}  // extern "C"
