// The typed facts of a job document. See IndexFacts.h.
#include "tools/jobtool/IndexFacts.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "library/VeskoDataStructures.h"
#include "library/VeskoLaunchEngine.h"
#include "library/jobs/Jobs.h"
#include "library/util/Paths.h"
#include "tools/jobtool/JobFacts.h"

namespace vesko::jobtool {
namespace {

using tools::Fact;
using tools::FactKind;
using tools::FactList;

// Seconds from 1904-01-01 00:00 to 1970-01-01 00:00.
constexpr int64_t kSeconds1904To1970 = 2082844800;

// The table's place of `name`; a name it does not hold does not compile.
consteval std::size_t Slot(std::string_view name) {
    for (std::size_t i = 0; i < tools::kFactNames.size(); ++i)
        if (tools::kFactNames[i].name == name) return i;
    throw "not a fact of the table";
}

// The facts as they are found, each in its place of the table.
class FactsBuilder {
public:
    void Text(std::size_t slot, std::string value) {
        if (!value.empty()) facts_[slot].texts.push_back(std::move(value));
    }
    void Number(std::size_t slot, double value) { facts_[slot].numbers.push_back(value); }
    void Date(std::size_t slot, std::optional<double> instant) {
        if (instant) Number(slot, *instant);
    }
    // Those that have a value, in the table's order.
    FactList Take() {
        FactList out;
        for (std::size_t i = 0; i < facts_.size(); ++i) {
            Fact& f = facts_[i];
            const auto& entry = tools::kFactNames[i];
            f.kind = entry.kind;
            if (f.size() == 0) continue;
            f.name = entry.name;
            f.list = entry.list;
            out.push_back(std::move(f));
        }
        return out;
    }

private:
    std::array<Fact, tools::kFactNames.size()> facts_;
};

struct JobDisposer {
    using pointer = JobHandle;
    void operator()(JobHandle job) const { DisposeJobHandle(job); }
};

}  // namespace

namespace {

// The offset from UTC of local time at `instant`, in seconds.
std::optional<long> OffsetAt(std::time_t instant) {
    std::tm parts{};
    if (!localtime_r(&instant, &parts)) return std::nullopt;
    return parts.tm_gmtoff;
}

// A day and an hour: more than any change of a zone's offset.
constexpr std::time_t kAround = 25 * 3600;

}  // namespace

std::optional<double> InstantOfLocalTime(LongDateTime seconds) {
    if (seconds == 0) return std::nullopt;
    // The wall-clock time's fields, by calendar arithmetic alone.
    const std::time_t wall = std::time_t(seconds - kSeconds1904To1970);
    std::tm parts{};
    if (!gmtime_r(&wall, &parts) || parts.tm_year + 1900 < 1 || parts.tm_year + 1900 > 9999) return std::nullopt;
    // Mostly the zone's offset is the same for a day around the instant: the
    // wall-clock time then names that one instant, found without mktime
    // (which looks at the zone's file again on every call when TZ is not
    // set).
    if (const auto offset = OffsetAt(wall)) {
        const std::time_t instant = wall - *offset;
        if (OffsetAt(instant) == offset && OffsetAt(instant - kAround) == offset &&
            OffsetAt(instant + kAround) == offset)
            return double(instant);
    }
    // Near a change of offset, the one the C library finds: in the hour
    // that the change to summer time skips, or the one it repeats.
    parts.tm_isdst = -1;
    errno = 0;
    const std::time_t instant = std::mktime(&parts);
    if (instant == std::time_t(-1) && errno != 0) return std::nullopt;
    return double(instant);
}

FactList IndexFactsOf(const StoredJob& job) {
    JobFacts facts = FactsOfJob(job);
    FactsBuilder b;
    if (job.properties) {
        b.Text(Slot("com_vesko_job_name"), std::move(facts.givenName));
        b.Text(Slot("com_vesko_job_state"), StateName(facts.state));
        b.Text(Slot("com_vesko_job_library"), std::move(facts.library));
        b.Number(Slot("com_vesko_job_id"), double(facts.id));
        b.Number(Slot("com_vesko_job_priority"), double(facts.priority));
        b.Date(Slot("com_vesko_job_submitted"), InstantOfLocalTime(facts.submitted));
        b.Date(Slot("com_vesko_job_scheduled_start"), InstantOfLocalTime(facts.scheduledStart));
        const auto started = InstantOfLocalTime(facts.started), ended = InstantOfLocalTime(facts.ended);
        b.Date(Slot("com_vesko_job_started"), started);
        b.Date(Slot("com_vesko_job_ended"), ended);
        if (started && ended) b.Number(Slot("com_vesko_job_duration"), *ended - *started);
        b.Text(Slot("com_vesko_job_user"), std::move(facts.user));
        b.Text(Slot("com_vesko_job_email"), std::move(facts.email));
        b.Text(Slot("com_vesko_job_arguments"), std::move(facts.arguments));
    }
    b.Number(Slot("com_vesko_job_node_count"), double(facts.nodes.size()));
    int64_t processors = 0;
    bool reported = false;
    for (NodeFacts& node : facts.nodes) {
        if (node.state != NodeState::NoReport) {
            reported = true;
            processors += node.processors;
        }
        if (node.named) b.Text(Slot("com_vesko_job_node_names"), std::move(node.name));
        b.Text(Slot("com_vesko_job_node_addresses"), std::move(node.address));
        b.Text(Slot("com_vesko_job_node_processors"), std::move(node.processor));
        b.Text(Slot("com_vesko_job_node_machines"), std::move(node.machine));
        if (node.clockMHz > 0) b.Number(Slot("com_vesko_job_node_clocks_mhz"), node.clockMHz);
        b.Text(Slot("com_vesko_job_node_system_versions"), std::move(node.system));
        b.Text(Slot("com_vesko_job_node_states"), StateName(node.state));
        b.Date(Slot("com_vesko_job_node_reported"), InstantOfLocalTime(node.lastReport));
    }
    if (reported) b.Number(Slot("com_vesko_job_processor_count"), double(processors));
    b.Text(Slot("com_vesko_job_origin"), std::move(facts.origin));
    b.Text(Slot("com_vesko_job_origin_address"), std::move(facts.originAddress));
    for (std::string& file : facts.files) b.Text(Slot("com_vesko_job_file_names"), std::move(file));
    return b.Take();
}

// Read as the importer reads the document (its path made an FSSpec, the job
// under id 0), without the checks of a path that vesko-job makes for people.
FactList DocumentFacts(const std::string& path) {
    FSSpec spec{};
    if (PathToFSSpec(path.c_str(), &spec) != noErr) throw std::runtime_error(path + ": cannot be found");
    std::unique_ptr<JobStruct*, JobDisposer> job(ReadJobHandleFromFSSpec(&spec, 0, 0, nullptr));
    if (!job) throw std::runtime_error(path + ": holds no job that can be read");
    const Handle block = reinterpret_cast<Handle>(job.get());
    if (!jobs::IsWellFormedFlattenedJob(*block, GetHandleSize(block)))
        throw std::runtime_error(path + ": its job is damaged");
    return IndexFactsOf(ReadJobRecords(job.get()));
}

}  // namespace vesko::jobtool
