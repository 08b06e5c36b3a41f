// The summary of a job. See Summary.h.
#include "tools/jobtool/Summary.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "tools/jobtool/Dates.h"

namespace vesko::jobtool {
namespace {

// The columns a text takes on a terminal: one per character (the names of
// nodes and machines are Mac Roman, whose characters are all single width).
size_t Columns(const std::string& text) {
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Control characters of a name shown as spaces, so that no name can break a
// line of the table or move the terminal's cursor.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

std::string Padded(const std::string& text, size_t width) {
    return text + std::string(width > Columns(text) ? width - Columns(text) : 0, ' ');
}

}  // namespace

std::string LocalTimeText(LongDateTime seconds) {
    if (seconds == 0) return "not set";
    const auto text = FormatLongDateTime(seconds);  // "YYYY-MM-DD HH:MM:SS", wall-clock time
    if (!text) return "out of range";
    std::tm tm{};
    std::sscanf(text->c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The day of the week and of the year, by calendar alone (the time is
    // a wall-clock time: no time zone applies).
    const time_t asIfUtc = timegm(&tm);
    std::tm full{};
    if (asIfUtc == time_t(-1) || !gmtime_r(&asIfUtc, &full)) return *text;
    full.tm_isdst = -1;
    char out[128];
    const size_t n = std::strftime(out, sizeof out, "%c", &full);
    return n > 0 ? std::string(out, n) : *text;
}

std::string SummaryText(const JobFacts& job) {
    std::string out;
    const auto line = [&](const char* key, const std::string& value) {
        out += Padded(key, 11) + Printable(value) + "\n";
    };
    line("Job", job.name);
    line("State", StateName(job.state));
    line("Library", job.library.empty() ? "not set" : job.library);
    line("Submitted", LocalTimeText(job.submitted));
    line("Started", LocalTimeText(job.started));
    line("Ended", LocalTimeText(job.ended));
    line("Nodes", std::to_string(job.nodes.size()));
    if (job.nodes.empty()) return out;

    std::vector<std::vector<std::string>> table = {
        {"NAME", "ADDRESS", "PROCESSOR", "MACHINE", "CLOCK", "CPUS", "LOAD", "FREE MEMORY", "STATE", "LAST REPORT"}};
    for (const NodeFacts& n : job.nodes) {
        const bool reported = n.state != NodeState::NoReport;
        char load[16];
        std::snprintf(load, sizeof load, "%.0f%%", n.load * 100);
        table.push_back({Printable(n.name), Printable(n.address), n.processor, Printable(n.machine), n.clock,
                         reported ? std::to_string(n.processors) : "", reported ? load : "",
                         reported ? ByteText(n.freeMemory) + " of " + ByteText(n.totalMemory) : "", StateName(n.state),
                         LocalTimeText(n.lastReport)});
    }
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto& row : table)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Columns(row[c]));
    out += "\n";
    for (const auto& row : table) {
        std::string text;
        for (size_t c = 0; c < row.size(); ++c) text += c + 1 == row.size() ? row[c] : Padded(row[c], widths[c]) + "  ";
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    }
    return out;
}

}  // namespace vesko::jobtool
