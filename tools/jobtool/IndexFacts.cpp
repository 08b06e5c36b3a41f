// The typed facts of a job document. See IndexFacts.h.
#include "tools/jobtool/IndexFacts.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "tools/jobtool/Documents.h"
#include "tools/jobtool/JobFacts.h"

namespace vesko::jobtool {
namespace {

using tools::Fact;
using tools::FactKind;
using tools::FactList;

// Seconds from 1904-01-01 00:00 to 1970-01-01 00:00.
constexpr int64_t kSeconds1904To1970 = 2082844800;

// The facts as they are found, put in the table's order at the end.
class FactsBuilder {
public:
    void Text(std::string_view name, std::string value) {
        // An empty value does not even create its fact, so callers pass text fields without
        // checking them.
        if (!value.empty()) At(name).texts.push_back(std::move(value));
    }
    void Number(std::string_view name, double value) { At(name).numbers.push_back(value); }
    void Date(std::string_view name, LongDateTime seconds) {
        if (auto instant = InstantOfLocalTime(seconds)) Number(name, *instant);
    }
    // Walks kFactNames, so the result follows the table whatever the order of the calls, and a
    // fact whose name is not in the table is dropped. The facts are moved out, so this is the last
    // call on a builder.
    FactList Take() {
        FactList out;
        for (const auto& entry : tools::kFactNames)
            for (auto& f : facts_)
                if (f.name == entry.name && f.size() > 0) out.push_back(std::move(f));
        return out;
    }

private:
    // The fact named `name`, made on its first use from the table's entry.
    Fact& At(std::string_view name) {
        for (auto& f : facts_)
            if (f.name == name) return f;
        const auto entry = tools::FindFactName(name);
        facts_.push_back({std::string(name), entry ? entry->kind : FactKind::kText, entry && entry->list, {}, {}});
        // The reference holds only until another new name grows the vector, so callers append to
        // it at once and do not keep it.
        return facts_.back();
    }
    std::vector<Fact> facts_;
};

}  // namespace

// Unlike FormatLongDateTime, the result depends on the machine's time zone: gmtime_r only splits
// the count into fields, and mktime then reads them as local time. The count 2082844800 is
// 1970-01-01 00:00, which one hour east of UTC gives -3600.
std::optional<double> InstantOfLocalTime(LongDateTime seconds) {
    // Zero counts as no date, so Date adds no fact for it.
    if (seconds == 0) return std::nullopt;
    // The wall-clock time's fields, by calendar arithmetic alone.
    const std::time_t wall = std::time_t(seconds - kSeconds1904To1970);
    std::tm parts{};
    if (!gmtime_r(&wall, &parts) || parts.tm_year + 1900 < 1 || parts.tm_year + 1900 > 9999) return std::nullopt;
    // gmtime_r leaves 0 here; -1 lets mktime work out whether daylight saving time applies,
    // without which summer times would be an hour off.
    parts.tm_isdst = -1;
    errno = 0;
    const std::time_t instant = std::mktime(&parts);
    // -1 is also the valid instant one second before 1970, so errno, cleared above, tells a
    // failure from it.
    if (instant == std::time_t(-1) && errno != 0) return std::nullopt;
    return double(instant);
}

FactList IndexFactsOf(const StoredJob& job) {
    const JobFacts facts = FactsOfJob(job);
    FactsBuilder b;
    if (job.properties) {
        b.Text("com_vesko_job_name", facts.givenName);
        b.Text("com_vesko_job_state", StateName(facts.state));
        b.Text("com_vesko_job_library", facts.library);
        b.Number("com_vesko_job_id", double(facts.id));
        b.Number("com_vesko_job_priority", double(facts.priority));
        b.Date("com_vesko_job_submitted", facts.submitted);
        b.Date("com_vesko_job_scheduled_start", facts.scheduledStart);
        b.Date("com_vesko_job_started", facts.started);
        b.Date("com_vesko_job_ended", facts.ended);
        const auto started = InstantOfLocalTime(facts.started), ended = InstantOfLocalTime(facts.ended);
        // Taken between instants, not wall-clock counts, so a clock change is allowed for: 01:00
        // to 04:00 across a skipped hour is 7200 seconds, not 10800.
        if (started && ended) b.Number("com_vesko_job_duration", *ended - *started);
        b.Text("com_vesko_job_user", facts.user);
        b.Text("com_vesko_job_email", facts.email);
        b.Text("com_vesko_job_arguments", facts.arguments);
    }
    b.Number("com_vesko_job_node_count", double(facts.nodes.size()));
    int64_t processors = 0;
    bool reported = false;
    for (const NodeFacts& node : facts.nodes) {
        // The total is stored once a node has reported, even if it is 0, and is absent when none
        // has.
        if (node.state != NodeState::NoReport) {
            reported = true;
            processors += node.processors;
        }
        if (node.named) b.Text("com_vesko_job_node_names", node.name);
        // Empty values are skipped, so the lists do not line up by node: if the first of two nodes
        // has no address, the first address is the second node's.
        b.Text("com_vesko_job_node_addresses", node.address);
        b.Text("com_vesko_job_node_processors", node.processor);
        b.Text("com_vesko_job_node_machines", node.machine);
        if (node.clockMHz > 0) b.Number("com_vesko_job_node_clocks_mhz", node.clockMHz);
        b.Text("com_vesko_job_node_system_versions", node.system);
        b.Text("com_vesko_job_node_states", StateName(node.state));
        b.Date("com_vesko_job_node_reported", node.lastReport);
    }
    if (reported) b.Number("com_vesko_job_processor_count", double(processors));
    b.Text("com_vesko_job_origin", facts.origin);
    b.Text("com_vesko_job_origin_address", facts.originAddress);
    for (const std::string& file : facts.files) b.Text("com_vesko_job_file_names", file);
    return b.Take();
}

// Reads id 0, the default of MakeDocument; a document whose job is stored only under another id
// makes this throw.
FactList DocumentFacts(const std::string& path) { return IndexFactsOf(ReadDocumentRecords(path, 0)); }

}  // namespace vesko::jobtool
