// vesko-mdfind: finds job documents in the search index that vesko-index
// keeps, in the conventions of the host's query tool.
//
//   vesko-mdfind [-onlyin DIR] [-name TEXT] [-count] [-0] [--json] [--db FILE] QUERY...
//
// QUERY is plain words (every word must match, in any attribute, case and
// diacritics ignored; a trailing * makes a prefix), or an expression over
// the attributes:
//   kMDItemDisplayName == "harbour*"cd && !(kMDItemFSName == "*.tmp")
// Matching paths are printed one per line, in path order: as their bytes
// are, or, on a terminal, in the backslash escapes of ShownText (a newline
// or an escape character in a name as \n, \x1B), as `ls -b` shows them.
//
// Exit status: 0 when something matched, 1 when nothing did or the index
// could not be read, 2 for wrong usage (a malformed query among it, or one
// too complex for the index).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/common/CommandLine.h"
#include "tools/common/JsonText.h"
#include "tools/common/ShownText.h"
#include "tools/common/StandardDescriptors.h"
#include "tools/common/ToolOutput.h"
#include "tools/common/Utf8.h"
#include "tools/indexstore/IndexStore.h"
#include "tools/indexstore/Query.h"
#include "tools/indexstore/RecordJson.h"

namespace store = vesko::indexstore;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kProgram = "vesko-mdfind";

void Error(const std::string& line) { vesko::tools::PrintError(kProgram, line); }

// The host tool's single-dash options, spelled as this parser knows them.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> out;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") options = false;
        if (options) {
            if (a == "-onlyin" || a == "-name" || a == "-count" || a == "-help") a = "-" + a;
            if (a == "-0") a = "--null";
        }
        out.push_back(a);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (!vesko::tools::OpenStandardDescriptors()) return 1;
    // Only iostreams write standard output: its own buffer suffices.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> words, onlyIn;
    std::string name, db;
    bool count = false, null = false, json = false, hasName = false;
    double wait = 10.0;
    CLI::App app{"Finds job documents in the search index.", kProgram};
    app.add_option("query", words, "Plain words, or an expression such as kMDItemDisplayName == \"harbour*\"cd");
    app.add_option("--onlyin", onlyIn, "Only documents in this folder (or below it); may be given again")
        ->allow_extra_args(false);
    app.add_option("--name", name, "Only documents whose file name holds this text (case ignored)")
        ->each([&](const std::string&) { hasName = true; });
    app.add_flag("--count", count, "Print only the number of documents found");
    app.add_flag("--null", null, "Separate the paths by NUL characters (also -0)");
    app.add_flag("--json", json, "One JSON object per document: its path and attributes");
    app.add_option("--db", db,
                   "The index: a file, or a postgresql:// URL of a shared one (default $VESKO_INDEX_URL, else "
                   "$XDG_DATA_HOME/vesko/index.sqlite)");
    app.add_option("--wait", wait, "Seconds to wait for a busy index (default 10)")->check(CLI::NonNegativeNumber);
    vesko::tools::AddVersionFlag(app, kProgram);
    app.footer(
        "The host's spellings -onlyin, -name, -count and -0 are understood too.\n"
        "Expressions: ATTRIBUTE == \"VALUE\"cdw, !=, &&, ||, !, parentheses; * in a value is any run of "
        "characters; c ignores case, d diacritics, w matches words. Attributes: kMDItemFSName, kMDItemDisplayName, "
        "kMDItemTextContent, kMDItemPath, kMDItemContentType, * (any of the first three).\n"
        "Exit status: 0 something found, 1 nothing found or an error, 2 wrong usage.");
    auto args = Arguments(argc, argv);
    std::reverse(args.begin(), args.end());
    if (auto exit = vesko::tools::ParseCommandLine(app, kProgram, vesko::tools::kOutputLost, args)) return *exit;

    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    std::vector<store::QueryNode> parts;
    try {
        if (!text.empty()) parts.push_back(store::ParseQuery(text));
    } catch (const store::QueryError& e) {
        Error("malformed query: " + std::string(e.what()));
        return 2;
    }
    // A name text that is not UTF-8 is looked for in the paths found (see
    // PathHolds).
    const bool rawName = hasName && !vesko::tools::IsStrictUtf8(name);
    if (hasName) parts.push_back(rawName ? store::PathHolds(name) : store::NameContains(name));
    if (!onlyIn.empty()) {
        std::vector<store::QueryNode> folders;
        for (const auto& d : onlyIn) folders.push_back(store::PathUnder(store::NormalPath(d)));
        parts.push_back(store::AnyOf(std::move(folders)));
    }
    if (text.empty() && !hasName && onlyIn.empty()) {
        return vesko::tools::UsageError(kProgram, "no query given");
    }
    store::QueryNode query = store::AllOf(std::move(parts));
    if (db.empty()) db = store::ConfiguredIndexLocation();

    int64_t found = 0;
    // A person reads the paths on a terminal; a program reads the bytes.
    const bool shown = !json && isatty(STDOUT_FILENO) == 1;
    try {
        auto store = store::OpenIndexStore(db, {.write = false, .waitSeconds = wait});
        if (count) {
            if (rawName)
                store->Find(query, false, [&](const store::DocumentRecord& r) {
                    if (store::FileNameHolds(r.path, name)) ++found;
                });
            else
                found = store->Count(query);
            if (json)
                std::cout << vesko::tools::JsonText(Json({{"count", found}})) << "\n";
            else
                std::cout << found << "\n";
        } else {
            store->Find(query, json, [&](const store::DocumentRecord& r) {
                if (rawName && !store::FileNameHolds(r.path, name)) return;
                ++found;
                if (json) {
                    std::cout << store::RecordJsonLine(r) << "\n";
                } else {
                    std::cout << (shown ? vesko::tools::ShownText(r.path) : r.path) << (null ? '\0' : '\n');
                }
            });
        }
    } catch (const store::IndexError& e) {
        Error(e.what());
        return 1;
    } catch (const store::QueryTooComplex& e) {
        Error(e.what());
        return 2;
    }
    if (!vesko::tools::OutputWritten(kProgram)) return 1;
    return found > 0 ? 0 : 1;
}
