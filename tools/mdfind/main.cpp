// vesko-mdfind: finds job documents in the search index that vesko-index
// keeps, in the conventions of the host's query tool.
//
//   vesko-mdfind [-onlyin DIR] [-name TEXT|PATTERN] [-attr ATTR]... [--sort ATTR [--reverse]]
//                [--limit N] [-count] [-0] [--json] [-live] [--db FILE] QUERY...
//
// QUERY is plain words (every word must match, in any attribute, case and
// diacritics ignored; a trailing * makes a prefix), or an expression over
// the attributes:
//   kMDItemDisplayName == "harbour*"cd && !(kMDItemFSName == "*.tmp")
// Matching paths are printed one per line, in path order (or in the order
// of --sort): as their bytes are, or, on a terminal, in the backslash
// escapes of ShownText (a newline or an escape character in a name as \n,
// \x1B), as `ls -b` shows them. Each -attr adds `   ATTR = VALUE` to the
// line, in the forms of tools/indexstore/RecordAttributes.h.
//
// With -live the matches are printed, and then, until SIGINT or SIGTERM,
// each document that starts matching as `+ PATH` and each that stops as
// `- PATH`, as updates of the index commit them (IndexStore::WaitForChange);
// with --json, {"change": "added" or "removed", "record": {...}}.
//
// Exit status: 0 when something matched (and after -live is stopped), 1
// when nothing did, 2 for wrong usage (a malformed query among it, or one
// too complex for the index) or when the index cannot be read.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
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
#include "tools/indexstore/RecordAttributes.h"
#include "tools/indexstore/RecordJson.h"

namespace store = vesko::indexstore;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kProgram = "vesko-mdfind";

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

// How each document found is written.
struct Output {
    std::vector<std::string> attributes;  // -attr
    bool json = false, null = false;
    bool shown = false;  // paths in the escapes of ShownText (a terminal)

    bool needsRecords() const { return json || !attributes.empty(); }

    // Writes `r`: its record in JSON, or its line.
    void Write(const vesko::tools::LookupOutput& out, const store::DocumentRecord& r) const {
        out.Result([&] { return store::RecordJsonLine(r); }, [&] { return Line(r); });
    }

    // The line of `r` (after `prefix`), with its end.
    std::string Line(const store::DocumentRecord& r, const std::string& prefix = "") const {
        std::string out = prefix + (shown ? vesko::tools::ShownText(r.path) : r.path);
        for (const auto& name : attributes) {
            auto value = store::RecordAttribute(r, name);
            out += "   " + name + " = " + (value ? store::ValueText(*value, store::ValueForm::kLine) : "(null)");
        }
        return out + (null ? '\0' : '\n');
    }
};

// Records in the order of --sort: by the attribute's value, those without
// it last, equals in path order.
void Sort(std::vector<store::DocumentRecord>& records, const std::string& name, bool reverse) {
    std::vector<std::pair<std::optional<vesko::tools::Fact>, store::DocumentRecord>> keyed;
    keyed.reserve(records.size());
    for (auto& r : records) keyed.emplace_back(store::RecordAttribute(r, name), std::move(r));
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (!a.first || !b.first) return a.first.has_value() && !b.first.has_value();
        const int c = store::CompareValues(*a.first, *b.first);
        return reverse ? c > 0 : c < 0;
    });
    records.clear();
    for (auto& [key, r] : keyed) records.push_back(std::move(r));
}

volatile std::sig_atomic_t stopped = 0;

void Stop(int) { stopped = 1; }

// -live: the matches, then each change to them, until SIGINT or SIGTERM.
int Live(store::IndexStore& index, const store::QueryNode& query, const Output& out,
         const vesko::tools::LookupOutput& results, const std::function<bool(const std::string&)>& kept) {
    struct sigaction action {};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    using Matches = std::map<std::string, store::DocumentRecord>;
    auto matches = [&] {
        Matches m;
        index.Find(query, out.needsRecords(), [&](const store::DocumentRecord& r) {
            if (kept(r.path)) m.emplace(r.path, r);
        });
        return m;
    };
    auto change = [&](const char* what, const store::DocumentRecord& r) {
        results.Result(
            [&] {
                return vesko::tools::JsonText(Json({{"change", what}, {"record", store::RecordJson(r)}}));
            },
            [&] { return out.Line(r, what[0] == 'a' ? "+ " : "- "); });
    };
    // Watched before the first query, so that nothing committed after it
    // is missed.
    index.WatchChanges();
    Matches now = matches();
    for (const auto& [path, r] : now) out.Write(results, r);
    if (!results.Written()) return vesko::tools::kLookupFailedStatus;
    while (!stopped) {
        if (!index.WaitForChange(1.0) || stopped) continue;
        Matches next = matches();
        for (auto a = now.begin(), b = next.begin(); a != now.end() || b != next.end();) {
            if (b == next.end() || (a != now.end() && a->first < b->first)) {
                change("removed", (a++)->second);
            } else if (a == now.end() || b->first < a->first) {
                change("added", (b++)->second);
            } else {
                ++a;
                ++b;
            }
        }
        now = std::move(next);
        if (!results.Written()) return vesko::tools::kLookupFailedStatus;
    }
    return vesko::tools::kFoundStatus;
}

}  // namespace

int main(int argc, char** argv) {
    if (!vesko::tools::OpenStandardDescriptors()) return vesko::tools::kLookupFailedStatus;
    // Only iostreams write standard output: its own buffer suffices.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> words, onlyIn;
    std::string name, db, sort;
    Output out;
    bool count = false, hasName = false, reverse = false, live = false;
    int64_t limit = -1;  // none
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
    app.add_flag("--null", out.null, "Separate the paths by NUL characters (also -0)");
    app.add_flag("--json", out.json, "One JSON object per document: its path and attributes");
    app.add_option("--attr", out.attributes,
                   "Print this attribute's value beside each path, as PATH   ATTR = VALUE (may be given again)")
        ->allow_extra_args(false);
    app.add_option("--sort", sort,
                   "Print the documents in the order of this attribute's values (those without "
                   "it last) rather than of their paths");
    app.add_flag("--reverse", reverse, "With --sort, the greatest value first");
    app.add_option("--limit", limit, "Print at most N documents (with -count: count at most N)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--live", live,
                 "Print the documents found, then each that starts matching (+ PATH) or stops (- PATH) as the "
                 "index changes, until interrupted");
    vesko::tools::AddIndexOptions(app, db, wait);
    vesko::tools::AddVersionFlag(app, kProgram);
    app.footer(
        "The host's spellings -onlyin, -name, -attr, -count, -live and -0 are understood too.\n"
        "Expressions: ATTRIBUTE == \"VALUE\"cdw, !=, &&, ||, !, parentheses; * in a value is any run of "
        "characters; c ignores case, d diacritics, w matches words. Attributes: kMDItemFSName, kMDItemDisplayName, "
        "kMDItemTextContent, kMDItemPath, kMDItemContentType, * (any of the first three).\n"
        "Exit status: 0 something found, 1 nothing found, 2 wrong usage or the index cannot be read.");
    // The host tool's single-dash spellings.
    auto args = vesko::tools::HostSpellings(argc, argv, {"-onlyin", "-name", "-count", "-help", "-attr", "-live"},
                                            {{"-0", "--null"}});
    if (auto exit = vesko::tools::ParseCommandLine(app, kProgram, vesko::tools::kOutputLost, args))
        return vesko::tools::LookupOutput::CommandLineStatus(*exit);
    if (reverse && sort.empty()) return vesko::tools::UsageError(kProgram, "--reverse is the order of --sort");
    if (!sort.empty() && !store::IsAttributeName(sort))
        return vesko::tools::UsageError(kProgram, "--sort: unknown attribute " + sort);
    if (live && (count || limit >= 0 || !sort.empty()))
        return vesko::tools::UsageError(kProgram, "-live takes no -count, --limit or --sort");

    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    const vesko::tools::LookupOutput results(kProgram, out.json);
    std::vector<store::QueryNode> parts;
    try {
        if (!text.empty()) parts.push_back(store::ParseQuery(text));
    } catch (const store::QueryError& e) {
        return results.Failed("malformed query: " + std::string(e.what()));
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
    out.shown = !out.json && isatty(STDOUT_FILENO) == 1;
    try {
        auto index = store::OpenIndexStore(db, {.write = false, .waitSeconds = wait});
        if (live) return Live(*index, query, out, results, kept);
        if (count) {
            if (rawName || filterHere)
                index->Find(query, false, [&](const store::DocumentRecord& r) { found += kept(r.path); });
            else
                found = index->Count(query);
            if (limit >= 0) found = std::min(found, limit);
            results.Result(
                [&] {
                    return vesko::tools::JsonText(Json({{"count", found}}));
                },
                [&] { return std::to_string(found) + "\n"; });
        } else {
            auto write = [&](const store::DocumentRecord& r) {
                ++found;
                out.Write(results, r);
            };
            if (sort.empty()) {
                index->Find(query, out.needsRecords(), [&](const store::DocumentRecord& r) {
                    if (kept(r.path) && (limit < 0 || found < limit)) write(r);
                });
            } else {
                std::vector<store::DocumentRecord> records;
                index->Find(query, true, [&](const store::DocumentRecord& r) {
                    if (kept(r.path)) records.push_back(r);
                });
                Sort(records, sort, reverse);
                for (const auto& r : records)
                    if (limit < 0 || found < limit) write(r);
            }
        }
    } catch (const store::IndexError& e) {
        return results.Failed(e.what());
    } catch (const store::QueryTooComplex& e) {
        return results.Failed(e.what());
    }
    return results.Status(found > 0);
}
