// The records of a stored job, read once through the job library's getters,
// and the texts they hold in UTF-8: shared by the JSON form, the summary and
// the pictures of a job.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"

namespace vesko::jobtool {

// One entry of the node list with its extra record (its last status report).
struct StoredNode {
    NodeStruct entry;
    NodeExtraStruct extra;
};

struct StoredJob {
    SInt32 flags = 0;  // the job header's flags
    std::vector<FSSpec> files;
    NodeStruct origin{};
    std::vector<StoredNode> nodes;
    std::optional<JobPropertiesStruct> properties;
};

// Every record of `job` (GetFileOfJob, GetOriginOfJob, GetNodeOfJob,
// GetPropertiesOfJob). Throws std::runtime_error naming the part that cannot
// be read ("nodes[2] cannot be read").
StoredJob ReadJobRecords(JobHandle job);

// Mac Roman text of `length` bytes in UTF-8.
std::string ToUtf8(const unsigned char* text, size_t length);

// A zero-terminated text field of `room` bytes in UTF-8, stopping at its end
// when a damaged record leaves it unterminated.
std::string FieldToUtf8(const char* field, size_t room);
template <size_t N>
std::string FieldToUtf8(const char (&field)[N]) {
    return FieldToUtf8(field, N);
}

// What a node entry names: its name, or for an entry that asks for nodes
// ("acquire 4 nodes") or a grid ("grid 1 to 64 by 1") what it asks for.
std::string NodeEntryName(const NodeStruct& node);

}  // namespace vesko::jobtool
