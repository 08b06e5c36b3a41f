// vesko-mdls: lists what the search index holds for each file, in the
// manner of the host's metadata listing tool.
//
//   vesko-mdls [-name ATTR]... [-raw [-nullMarker TEXT]] [--json] [--db LOCATION] FILE...
//
// Every attribute the index keeps for the file, one a line in the order of
// their names, the names aligned:
//
//   com_vesko_index_indexed  = 2026-12-19 19:02:11 +0000
//   com_vesko_job_node_names = (
//       "g5-rack-01",
//       "g5-rack-02"
//   )
//   kMDItemDisplayName       = "Harbour Survey"
//
// (the forms of tools/indexstore/RecordAttributes.h). With -name, only the
// attributes named, in the order given; one the file lacks is
// `ATTR = (null)`. With -raw, the values alone: no names, no line end, a
// text without quotes, NUL between values when there are several. With
// --json, the record of each file (tools/indexstore/RecordJson.h), one a
// line. A file is looked for by its absolute, lexically normal path, the
// form in which the index stores it; when several files are listed, each
// block starts with the file's path and a colon.
//
// Exit status: 0 when the index holds every file, 1 when it lacks one
// (each such file named in a line on standard error, the others still
// listed), 2 for wrong usage or when the index cannot be read.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/CommandLine.h"
#include "tools/common/ShownText.h"
#include "tools/common/StandardDescriptors.h"
#include "tools/common/ToolOutput.h"
#include "tools/indexstore/IndexStore.h"
#include "tools/indexstore/RecordAttributes.h"
#include "tools/indexstore/RecordJson.h"

namespace store = vesko::indexstore;
using vesko::tools::Fact;

namespace {

constexpr const char* kProgram = "vesko-mdls";

struct Options {
    std::vector<std::string> files, names;
    std::string db, nullMarker = "(null)";
    bool raw = false, json = false;
    double wait = 10.0;
};

// The attributes listed for `record`: all it has, or those named.
std::vector<std::pair<std::string, std::optional<Fact>>> Listed(const store::DocumentRecord& record,
                                                                const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::optional<Fact>>> out;
    if (names.empty()) {
        for (auto& f : store::RecordAttributes(record)) out.emplace_back(f.name, std::move(f));
    } else {
        for (const auto& n : names) out.emplace_back(n, store::RecordAttribute(record, n));
    }
    return out;
}

std::string Block(const store::DocumentRecord& record, const Options& o) {
    auto listed = Listed(record, o.names);
    std::size_t width = 0;
    for (const auto& [name, value] : listed) width = std::max(width, name.size());
    std::string out;
    for (const auto& [name, value] : listed) {
        out += vesko::tools::ShownText(name) + std::string(width - name.size(), ' ') + " = ";
        out += value ? store::ValueText(*value, store::ValueForm::kListing) : "(null)";
        out += '\n';
    }
    return out;
}

// The values alone; `first` says whether one was written before.
std::string Raw(const store::DocumentRecord& record, const Options& o, bool& first) {
    std::string out;
    for (const auto& [name, value] : Listed(record, o.names)) {
        if (!first) out += '\0';
        first = false;
        out += value ? store::ValueText(*value, store::ValueForm::kRaw) : o.nullMarker;
    }
    return out;
}

// The text of `record`, listed as `file`: its values alone with -raw,
// else its block, after the file's path when several are listed.
std::string Text(const store::DocumentRecord& record, const std::string& file, const Options& o, bool& first) {
    if (o.raw) return Raw(record, o, first);
    std::string out;
    if (o.files.size() > 1) out = (first ? "" : "\n") + vesko::tools::ShownText(file) + ":\n";
    first = false;
    return out + Block(record, o);
}

}  // namespace

int main(int argc, char** argv) {
    if (!vesko::tools::OpenStandardDescriptors()) return vesko::tools::kLookupFailedStatus;
    std::ios::sync_with_stdio(false);
    Options o;
    CLI::App app{"Lists the attributes that the search index holds for each file.", kProgram};
    app.add_option("file", o.files, "A file the index may hold");
    app.add_option("--name", o.names, "Only this attribute (may be given again); one the file lacks is (null)")
        ->allow_extra_args(false);
    app.add_flag("--raw", o.raw, "The values alone, without names or line end; NUL between several");
    app.add_option("--null-marker", o.nullMarker, "With --raw, the text of a missing value (default (null))");
    app.add_flag("--json", o.json, "The record of each file as one JSON object a line");
    vesko::tools::AddIndexOptions(app, o.db, o.wait);
    vesko::tools::AddVersionFlag(app, kProgram);
    app.footer(
        "The host's spellings -name, -raw and -nullMarker are understood too.\n"
        "Attributes: kMDItemFSName, kMDItemDisplayName, kMDItemTextContent, kMDItemPath, kMDItemContentType, "
        "com_vesko_index_importer, com_vesko_index_indexed, com_vesko_index_host and the job's facts "
        "(com_vesko_job_*, kMDItemFSSize, kMDItemFSContentChangeDate).\n"
        "Exit status: 0 every file is in the index, 1 one is not, 2 wrong usage or the index cannot be read.");
    // The host tool's single-dash spellings.
    auto args = vesko::tools::HostSpellings(argc, argv, {"-name", "-raw", "-help"}, {{"-nullMarker", "--null-marker"}});
    if (auto exit = vesko::tools::ParseCommandLine(app, kProgram, vesko::tools::kOutputLost, args))
        return vesko::tools::LookupOutput::CommandLineStatus(*exit);
    if (o.files.empty()) return vesko::tools::UsageError(kProgram, "no files given");
    if (o.json && (o.raw || !o.names.empty()))
        return vesko::tools::UsageError(kProgram, "--json gives the whole record: it takes no --raw or --name");
    if (o.db.empty()) o.db = store::ConfiguredIndexLocation();

    const vesko::tools::LookupOutput out(kProgram, o.json);
    bool lacking = false, first = true;
    try {
        auto index = store::OpenIndexStore(o.db, {.write = false, .waitSeconds = o.wait});
        for (const auto& file : o.files) {
            auto record = index->RecordOf(store::NormalPath(file));
            if (!record) {
                out.Note(vesko::tools::ShownText(file) + ": not in the index");
                lacking = true;
                continue;
            }
            out.Result([&] { return store::RecordJsonLine(*record); }, [&] { return Text(*record, file, o, first); });
        }
    } catch (const store::IndexError& e) {
        return out.Failed(e.what());
    }
    return out.Status(!lacking);
}
