// A stored job as people read it: its name, state, library and times, and
// for each node the words of its last status report. The summary of
// `vesko-job show --summary` and the pictures of a job (tools/pictures/)
// are made from these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MacTypes.h"
#include "tools/jobtool/StoredJob.h"

namespace vesko::jobtool {

enum class JobState { Unknown, Queued, Launching, Running, Terminated, Aborted };
enum class NodeState { NoReport, Idle, Busy };

struct NodeFacts {
    std::string name;       // the entry's name (or what an acquire or grid entry asks for)
    std::string address;    // its network address; may be empty
    std::string processor;  // "PowerPC G5 (970)"
    std::string machine;    // "PowerMac7,3"; empty when unknown
    std::string clock;      // "2000 MHz"; empty without a report
    double clockMHz = 0;    // 2000, 1250: the real figure; 0 without a report
    std::string system;     // the system version, "10.3.9"; empty without a report
    bool named = true;      // false for an entry that asks for nodes or a grid
    int processors = 0;
    double load = 0;          // fraction of full load, 0 to 1 (as reported, clamped)
    int64_t freeMemory = 0;   // bytes
    int64_t totalMemory = 0;  // bytes (the physical memory)
    NodeState state = NodeState::NoReport;
    LongDateTime lastReport = 0;  // 0: no report
};

struct JobFacts {
    std::string name;  // the job's name, else its first file's, else "untitled job"
    JobState state = JobState::Unknown;
    std::string library;                                 // "MPICH"; empty for a job without properties
    LongDateTime submitted = 0, started = 0, ended = 0;  // 0: not set
    std::vector<NodeFacts> nodes;
    // Of the properties record, when the job has one (`library` not empty).
    std::string givenName;            // the name as it was given; empty when none was
    int64_t id = 0, priority = 0;     // the job's ID on the launcher and its priority
    LongDateTime scheduledStart = 0;  // 0: not set
    std::string user, email, arguments;
    // The node the job came from: its name and address (empty when unknown),
    // and the names of the job's files.
    std::string origin, originAddress;
    std::vector<std::string> files;
};

JobFacts FactsOfJob(const StoredJob& job);

// "running", "aborted", "unknown"...
const char* StateName(JobState state);
// "busy", "idle", "no report"
const char* StateName(NodeState state);

// A time as the pictures show it: "2005-06-14 09:58:12", "not set" for 0,
// "out of range" for a date outside the years 1 to 9999 (never 1904).
std::string TimeText(LongDateTime seconds);

// A byte count: "700 MB", "1.5 GB".
std::string ByteText(int64_t bytes);

}  // namespace vesko::jobtool
