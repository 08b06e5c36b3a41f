// A stored job as people read it. See JobFacts.h.
#include "tools/jobtool/JobFacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "library/util/Describers.h"
#include "tools/jobtool/Dates.h"

namespace vesko::jobtool {
namespace {

// The first byte of a Pascal string is its length, so the characters start at text + 1 and a
// length byte of 0 converts no bytes at all.
std::string PascalText(const unsigned char* text) { return ToUtf8(text + 1, text[0]); }

// The code comes straight from the stored record, so a value outside the five named ones is
// expected and becomes Unknown instead of an error.
JobState StateOfCode(SInt32 code) {
    switch (code) {
        case kJobStateQueued: return JobState::Queued;
        case kJobStateLaunching: return JobState::Launching;
        case kJobStateRunning: return JobState::Running;
        case kJobStateTerminated: return JobState::Terminated;
        case kJobStateAborted: return JobState::Aborted;
        default: return JobState::Unknown;
    }
}

// Every job type other than 1 to 4 is run as MacMPI.
const char* LibraryName(SInt32 type) {
    switch (type) {
        case kJobTypeMPICH: return "MPICH";
        case kJobTypeMPIPro: return "MPI/Pro";
        case kJobTypeMPICHGM: return "MPICH-GM";
        case kJobTypeLAM: return "LAM/MPI";
        default: return "MacMPI";
    }
}

// The name, address, time and state are filled for every entry. The rest is filled only after a
// report, so without one those fields keep the defaults of NodeFacts. The busy flag is tested
// first: an entry with that flag but no time, processor or machine type is Busy and still returns
// early.
NodeFacts FactsOfNode(const StoredNode& node) {
    NodeFacts out;
    const StatusStruct& s = node.extra.status;
    out.name = NodeEntryName(node.entry);
    out.named = GetNodeStructType(&node.entry) == kNodeStructTypeName;
    out.address = FieldToUtf8(node.entry.ipAddr);
    out.lastReport = s.timeStamp.get();
    const bool reported = out.lastReport != 0 || s.cpuType.get() != 0 || s.machineType.get() != 0;
    out.state = (s.flags.get() & kStatusFlagBusy) ? NodeState::Busy : reported ? NodeState::Idle : NodeState::NoReport;
    if (!reported) return out;
    Str255 text{};
    CPUTypeToString(s.cpuType.get(), text);
    out.processor = PascalText(text);
    // Emptied before the buffer is used again, so that the processor's name cannot turn up as the
    // machine's if the call writes nothing.
    text[0] = 0;
    MachineTypeToString(s.machineType.get(), text);
    out.machine = PascalText(text);
    if (s.processorClockSpeed.get() > 0) {
        char clock[32];
        // Rounded down first, because %.0f alone would round to the nearest: 1999.9 shows as "1999
        // MHz", not "2000 MHz".
        std::snprintf(clock, sizeof clock, "%.0f MHz", std::floor(ClockSpeedToDouble(s.processorClockSpeed.get())));
        out.clock = clock;
        out.clockMHz = s.processorClockSpeed.get() / 1e6;
    }
    if (s.osVersion.get() != 0) {
        text[0] = 0;
        OSVersionToString(s.osVersion.get(), text);
        out.system = PascalText(text);
    }
    out.processors = std::max<SInt32>(0, s.numProcessors.get());
    const float load = s.load.get();
    // The finite test has to come first, since clamping does not remove a NaN. A load of 1.7
    // becomes 1, while NaN and both infinities become 0.
    out.load = std::isfinite(load) ? std::clamp<double>(load, 0.0, 1.0) : 0.0;
    out.freeMemory = std::max<int64_t>(0, s.freeMem.get());
    out.totalMemory = std::max<int64_t>(0, s.physicalRAMSize.get());
    return out;
}

}  // namespace

JobFacts FactsOfJob(const StoredJob& job) {
    JobFacts out;
    if (job.properties) {
        const JobPropertiesStruct& p = *job.properties;
        out.name = FieldToUtf8(p.jobName);
        out.state = StateOfCode(p.jobState.get());
        out.library = LibraryName(p.jobType.get());
        out.submitted = p.submissionTime.get();
        out.started = p.measuredStartTime.get();
        out.ended = p.measuredEndTime.get();
        // Taken before the fallbacks below replace an empty name, so givenName stays empty for a
        // job that was never named.
        out.givenName = out.name;
        out.id = p.jobID.get();
        out.priority = p.priority.get();
        out.scheduledStart = p.startTime.get();
        out.user = FieldToUtf8(p.userInfo);
        out.email = FieldToUtf8(p.emailAddress);
        out.arguments = FieldToUtf8(p.commandLineArguments);
    }
    // Acquire and grid entries hold counts or indexes in n where this kind holds a name, so for
    // them origin stays empty.
    if (GetNodeStructType(&job.origin) == kNodeStructTypeName) out.origin = FieldToUtf8(job.origin.n.name);
    out.originAddress = FieldToUtf8(job.origin.ipAddr);
    for (const FSSpec& file : job.files) out.files.push_back(ToUtf8(file.name + 1, jobs::FileNameLength(file)));
    // Needs the file list complete. The next fallback then catches both a job without files and a
    // first file whose name is empty.
    if (out.name.empty() && !out.files.empty()) out.name = out.files[0];
    if (out.name.empty()) out.name = "untitled job";
    for (const StoredNode& node : job.nodes) out.nodes.push_back(FactsOfNode(node));
    return out;
}

// There is no default case, so a compiler that checks enum switches can point out a state added
// later without a word here.
const char* StateName(JobState state) {
    switch (state) {
        case JobState::Queued: return "queued";
        case JobState::Launching: return "launching";
        case JobState::Running: return "running";
        case JobState::Terminated: return "terminated";
        case JobState::Aborted: return "aborted";
        case JobState::Unknown: break;
    }
    return "unknown";
}

const char* StateName(NodeState state) {
    switch (state) {
        case NodeState::Busy: return "busy";
        case NodeState::Idle: return "idle";
        case NodeState::NoReport: break;
    }
    return "no report";
}

std::string TimeText(LongDateTime seconds) {
    // Tested before formatting, because 0 is also a valid count, the first second of 1904, and
    // would otherwise come out as a date.
    if (seconds == 0) return "not set";
    return FormatLongDateTime(seconds).value_or("out of range");
}

// Units are powers of 1024: 734003200 gives "700 MB" and 1610612736 gives "1.5 GB". A negative
// count is below each threshold and is printed as plain bytes.
std::string ByteText(int64_t bytes) {
    char out[32];
    const double b = double(bytes);
    if (b >= 1024.0 * 1024 * 1024)
        std::snprintf(out, sizeof out, "%.1f GB", b / (1024.0 * 1024 * 1024));
    else if (b >= 1024.0 * 1024)
        std::snprintf(out, sizeof out, "%.0f MB", b / (1024.0 * 1024));
    else if (b >= 1024.0)
        std::snprintf(out, sizeof out, "%.0f kB", b / 1024.0);
    else
        std::snprintf(out, sizeof out, "%lld bytes", static_cast<long long>(bytes));
    return out;
}

}  // namespace vesko::jobtool
