// The readable form of a job: a JSON description of every field that a job
// document stores, read into job records and written from a stored job.
//
// The form is documented in docs/job-json.md. Reading checks everything
// before anything is built: an unknown field, a value of the wrong kind, a
// number outside its field's range, a text that Mac Roman cannot hold or that
// does not fit its field, a fifth node: each gives a DescriptionError naming
// the field ("nodes[4]: a job holds at most 4 nodes"); so does a field given
// twice in one object.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/jobs/JobRecords.h"

namespace vesko::jobtool {

// Keeps the fields in the order they are written, for people to read.
using Json = nlohmann::ordered_json;

// A fault in a description: `where` is the path of the field
// ("properties.jobName", "nodes[2].status.load"; empty for the whole
// description), `what()` the whole message, path first.
class DescriptionError : public std::runtime_error {
public:
    DescriptionError(const std::string& where, const std::string& problem);
    const std::string& where() const { return where_; }

private:
    std::string where_;
};

// A record of zero bytes, as every record of a job starts.
template <typename T>
T ZeroRecord() {
    return std::bit_cast<T>(std::array<std::byte, sizeof(T)>{});
}

// A job as a description gives it, in the records the job is built from.
struct JobDescription {
    std::optional<SInt32> id;             // document.id: the id of the job's resources
    std::optional<SInt32> documentFlags;  // document.flags: the flags word saved beside the job
    std::vector<FSSpec> files;
    NodeStruct origin = ZeroRecord<NodeStruct>();
    std::vector<NodeExtendedStruct> nodes;  // each entry with its status report
    // The node list keeps status reports although it holds no nodes, as in a
    // job whose nodes were all removed.
    bool emptyExtendedNodeList = false;
    std::optional<JobPropertiesStruct> properties;
};

// The most bytes a description may hold: far above any real job (a job of
// 100,000 files is some 8 MB of JSON). A longer file is refused before it
// is parsed.
constexpr size_t kMaxDescriptionBytes = size_t(16) << 20;
// The deepest nesting of lists and objects; a real description nests at
// most 4 levels deep.
constexpr size_t kMaxDescriptionDepth = 64;
// Values quoted in a message are cut to this many bytes.
constexpr size_t kMaxQuotedBytes = 40;

// The JSON value of a description's text. Throws Json::parse_error for text
// that is not JSON, and DescriptionError for a field given twice in one
// object (JSON would keep only one of the two values) and for lists and
// objects nested deeper than kMaxDescriptionDepth, found before anything
// deeper is built.
Json ParseDescriptionText(const std::string& text);

// Reads the description file at `path` ("-" for standard input), at most
// kMaxDescriptionBytes, and the job it describes. Every fault is a
// std::runtime_error naming the file ("job.json: nodes[4]: a job holds at
// most 4 nodes"; "standard input" for "-"); running out of memory is one
// too ("job.json: out of memory").
JobDescription ReadDescriptionFile(const std::string& path);

// `text` cut to at most `max` bytes on a character's boundary, with "..."
// when something was cut.
std::string Excerpt(const std::string& text, size_t max = kMaxQuotedBytes);

// Reads a description; throws DescriptionError for the first fault found.
JobDescription ReadJobDescription(const Json& description);

// The description of a stored or built job, with the id it was read under
// and the flags word saved beside it. Throws std::runtime_error when a part
// of the job cannot be read.
Json DescribeJob(JobHandle job, SInt32 id, SInt32 documentFlags);

}  // namespace vesko::jobtool
