// The typed facts of a job document that the index keeps beside the
// importer's three text attributes: the job's name, state, library and
// times, its nodes, its user and files, and the file's own size and
// modification date. Each has a name in the host's convention for the
// attributes an importer declares (reverse-DNS with underscores) or, for
// the file's own facts, the host's standard name; a kind; and is either
// one value or a list (the per-node and per-file ones).
//
// The worker of an import reads them (tools/jobtool/IndexFacts.h), the
// host carries them over the worker protocol, the index stores them and
// queries compare them. docs/attributes.md is the table for people; this
// one is the table the code uses, and the two are kept alike (a test
// compares them).
//
// Dates are instants, seconds since 1970-01-01 00:00 UTC. A job document
// holds its times as the local wall-clock seconds since 1904 of the Mac
// that wrote it; they are read as wall-clock times in the time zone of the
// process reading the document (TZ), as that Mac's clock was set in it. A
// time that is not set (0) is no value at all: the fact is absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::tools {

enum class FactKind : std::uint8_t { kText = 1, kInteger = 2, kReal = 3, kDate = 4 };

// One fact of one document: its values, in order. A fact that is not a
// list has exactly one value; a list may have any number (none: absent).
struct Fact {
    std::string name;
    FactKind kind = FactKind::kText;
    bool list = false;
    std::vector<std::string> texts;  // the values of a kText fact
    std::vector<double> numbers;     // of a kInteger, kReal or kDate fact (a date: seconds since 1970, UTC)
    bool operator==(const Fact&) const = default;
    std::size_t size() const { return kind == FactKind::kText ? texts.size() : numbers.size(); }
};

using FactList = std::vector<Fact>;

// What the table says of one name.
struct FactName {
    std::string_view name;
    FactKind kind;
    bool list;
    std::string_view meaning;
};

// Every fact the index keeps, in the order a record lists them.
inline constexpr std::array<FactName, 28> kFactNames{{
    {"com_vesko_job_name", FactKind::kText, false, "the job's name, as it was given"},
    {"com_vesko_job_state", FactKind::kText, false,
     "the job's state: queued, launching, running, terminated, aborted or unknown"},
    {"com_vesko_job_library", FactKind::kText, false,
     "the message-passing library (job type): MPICH, LAM/MPI, MacMPI..."},
    {"com_vesko_job_id", FactKind::kInteger, false, "the job's ID on the launcher"},
    {"com_vesko_job_priority", FactKind::kInteger, false, "the job's priority"},
    {"com_vesko_job_submitted", FactKind::kDate, false, "when the job was submitted"},
    {"com_vesko_job_scheduled_start", FactKind::kDate, false, "when the job was set to start"},
    {"com_vesko_job_started", FactKind::kDate, false, "when the job was measured to start"},
    {"com_vesko_job_ended", FactKind::kDate, false, "when the job was measured to end"},
    {"com_vesko_job_duration", FactKind::kReal, false, "the run's length in seconds, from its start to its end"},
    {"com_vesko_job_node_count", FactKind::kInteger, false, "the number of nodes of the job"},
    {"com_vesko_job_processor_count", FactKind::kInteger, false, "the processors of its nodes, as they reported them"},
    {"com_vesko_job_node_names", FactKind::kText, true, "each node's name"},
    {"com_vesko_job_node_addresses", FactKind::kText, true, "each node's network address"},
    {"com_vesko_job_node_processors", FactKind::kText, true, "each node's processor: PowerPC G5 (970)..."},
    {"com_vesko_job_node_machines", FactKind::kText, true,
     "each node's kind of machine, as the library names it: Macintosh New World (...)..."},
    {"com_vesko_job_node_clocks_mhz", FactKind::kReal, true, "each node's processor clock in MHz"},
    {"com_vesko_job_node_system_versions", FactKind::kText, true, "each node's system version: 10.3.9..."},
    {"com_vesko_job_node_states", FactKind::kText, true, "each node's state: busy, idle or no report"},
    {"com_vesko_job_node_reported", FactKind::kDate, true, "when each node last reported"},
    {"com_vesko_job_user", FactKind::kText, false, "the user who submitted the job"},
    {"com_vesko_job_email", FactKind::kText, false, "the e-mail address told of the job"},
    {"com_vesko_job_arguments", FactKind::kText, false, "the command-line arguments of the job's program"},
    {"com_vesko_job_origin", FactKind::kText, false, "the name of the machine the job was submitted from"},
    {"com_vesko_job_origin_address", FactKind::kText, false, "that machine's network address"},
    {"com_vesko_job_file_names", FactKind::kText, true, "the names of the job's files"},
    {"kMDItemFSSize", FactKind::kInteger, false, "the document's size in bytes"},
    {"kMDItemFSContentChangeDate", FactKind::kDate, false, "when the document was last modified"},
}};

// The table's entry for `name`, nothing for a name it does not hold.
inline std::optional<FactName> FindFactName(std::string_view name) {
    for (const auto& f : kFactNames)
        if (f.name == name) return f;
    return std::nullopt;
}

// "text", "integer", "real", "date".
inline const char* FactKindName(FactKind kind) {
    switch (kind) {
        case FactKind::kText: return "text";
        case FactKind::kInteger: return "integer";
        case FactKind::kReal: return "real";
        case FactKind::kDate: return "date";
    }
    return "text";
}

}  // namespace vesko::tools
