// vesko-mdfind: finds job documents in the search index that vesko-index
// keeps, in the conventions of the host's query tool.
//
//   vesko-mdfind [-onlyin DIR] [-name TEXT|PATTERN] [-count] [-0] [--json] [--db FILE] QUERY...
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
#include "tools/indexstore/Matching.h"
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

// -name TEXT: a text with `*` (any run of characters) or `?` (any one
// character) is a pattern the whole file name matches; any other text is
// one the name holds. Case and diacritics are ignored either way. The
// index matches `*` itself; a `?` is asked of it as `*`, and the names it
// gives are then matched here one character at a time.
class NameFilter {
public:
    explicit NameFilter(std::string text) : text_(std::move(text)) {}

    bool wildcards() const { return text_.find_first_of("*?") != std::string::npos; }
    bool checkedHere() const { return text_.find('?') != std::string::npos; }

    store::QueryNode Query() const {
        if (!wildcards()) return store::NameContains(text_);
        store::QueryNode n;
        n.kind = store::QueryNode::Kind::kCompare;
        n.attribute = store::Attribute::kFSName;
        for (char c : text_) {
            if (c == '\\') n.pattern += '\\';
            n.pattern += c == '?' ? '*' : c;
        }
        n.flags.caseInsensitive = n.flags.diacriticInsensitive = true;
        return n;
    }

    bool Matches(const std::string& path) const {
        const std::size_t slash = path.rfind('/');
        const std::u32string name = store::Fold(slash == std::string::npos ? path : path.substr(slash + 1), true, true);
        return Glob(name, 0, 0);
    }

private:
    bool Glob(const std::u32string& name, std::size_t n, std::size_t p) const {
        // A `*` takes as few characters as it can, and one more each time
        // what follows does not match (the last `*` met is the one retried).
        std::size_t star = std::u32string::npos, resume = 0;
        while (n < name.size()) {
            if (p < pattern_.size() && (pattern_[p] == U'?' || pattern_[p] == name[n])) {
                ++n;
                ++p;
            } else if (p < pattern_.size() && pattern_[p] == U'*') {
                star = p++;
                resume = n;
            } else if (star != std::u32string::npos) {
                p = star + 1;
                n = ++resume;
            } else {
                return false;
            }
        }
        while (p < pattern_.size() && pattern_[p] == U'*') ++p;
        return p == pattern_.size();
    }

    std::string text_;
    std::u32string pattern_ = store::Fold(text_, true, true);
};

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
    app.add_option("--name", name,
                   "Only documents whose file name holds this text, or matches it when it has * (any run) or ? "
                   "(any one character), as -name '*.job' (case ignored)")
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
    // PathHolds); another in the names the importer gave, a `?` in it
    // matched here (see NameFilter).
    const NameFilter nameFilter(name);
    const bool rawName = hasName && !vesko::tools::IsStrictUtf8(name);
    const bool filterHere = hasName && !rawName && nameFilter.checkedHere();
    if (hasName) parts.push_back(rawName ? store::PathHolds(name) : nameFilter.Query());
    auto kept = [&](const std::string& path) {
        if (rawName) return store::FileNameHolds(path, name);
        return !filterHere || nameFilter.Matches(path);
    };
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
            if (rawName || filterHere)
                store->Find(query, false, [&](const store::DocumentRecord& r) { found += kept(r.path); });
            else
                found = store->Count(query);
            if (json)
                std::cout << vesko::tools::JsonText(Json({{"count", found}})) << "\n";
            else
                std::cout << found << "\n";
        } else {
            store->Find(query, json, [&](const store::DocumentRecord& r) {
                if (!kept(r.path)) return;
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
