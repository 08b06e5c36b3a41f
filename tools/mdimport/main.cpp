// vesko-mdimport: plays the metadata server for importer bundles. It finds
// the bundles on its search path, gives each file to the importer that
// claims it (by the file's Finder type, or, for a file without one, by the
// resources its container holds) and prints the attributes that came back.
//
//   vesko-mdimport [--json] [--force] [--quiet] [-d[LEVEL]] [--timeout SECONDS] [--jobs N] PATH...
//   vesko-mdimport --list
//   vesko-mdimport --help | --version
//
// Each bundle's plug-in runs in worker processes of its own (up to one per
// processor, or --jobs): a plug-in that crashes, aborts or hangs costs the
// file it was importing, and the run goes on with the next one.
//
// Exit status: 0 when every file imported, 1 when some did not, 2 for a
// usage error.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/common/CommandLine.h"
#include "tools/common/JsonText.h"
#include "tools/common/ProgressLine.h"
#include "tools/common/ShownText.h"
#include "tools/common/StandardDescriptors.h"
#include "tools/common/ToolOutput.h"
#include "tools/importhost/Bundles.h"
#include "tools/importhost/Import.h"

namespace fs = std::filesystem;
namespace importhost = vesko::importhost;
using importhost::BundleInfo;

namespace {

constexpr const char* kProgram = "vesko-mdimport";

struct Options {
    std::vector<const char*> paths;  // into argv (see SplitCommandLine)
    bool json = false;
    bool force = false;
    bool quiet = false;
    bool list = false;
    bool debug = false;
    int timeout = importhost::kDefaultImportSeconds;
    unsigned jobs = 0;  // 0: one worker per processor
};

// One write for the whole line, which the plug-ins' own lines, written
// meanwhile from their workers, cannot split.
void Error(const std::string& path, const std::string& problem) {
    vesko::tools::PrintError(kProgram, path + ": " + problem);
}

// A value as the readable block shows it: quoted, in the escapes of
// ShownText, so that a document's text cannot end the line early or send
// commands to the terminal.
std::string Quoted(const std::string& value) { return "\"" + vesko::tools::ShownText(value, true) + "\""; }

// A path as it is shown, in the same escapes (a byte of a name that is not
// UTF-8 as \xNN, a backslash as \\).
std::string Shown(const std::string& path) { return vesko::tools::ShownText(path); }

// The readable block of one imported file after its path (made in the
// importer's worker: see ResultText).
std::string BlockTail(const BundleInfo& bundle, const importhost::ImportWorker::AttributeList& list) {
    std::string out = "\n  importer: " + bundle.bundle.filename().string() + " (" + bundle.identifier + ")\n";
    for (const auto& [key, value] : list) out += "  " + key + ": " + Quoted(value) + "\n";
    return out + "\n";
}

using Json = nlohmann::ordered_json;

std::string JsonLine(const Json& j) { return vesko::tools::JsonText(j) + "\n"; }

void PrintJson(const Json& j) { std::cout << JsonLine(j) << std::flush; }

// The JSON line of an imported file after its path, written directly: with
// JsonPathHead, the same bytes as JsonLine of the object {path, importer,
// result, attributes} (an attribute named twice keeps its first place and
// its last value).
std::string ImportedJsonTail(const std::string& importer, const importhost::ImportWorker::AttributeList& list) {
    std::vector<std::pair<std::string_view, std::string_view>> attrs;
    attrs.reserve(list.size());
    for (const auto& [key, value] : list) {
        auto same = std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == key; });
        if (same != attrs.end())
            same->second = value;
        else
            attrs.emplace_back(key, value);
    }
    std::string line = ",\"importer\":";
    vesko::tools::AppendJsonString(line, importer);
    line += ",\"result\":true,\"attributes\":{";
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (i > 0) line.push_back(',');
        vesko::tools::AppendJsonString(line, attrs[i].first);
        line.push_back(':');
        vesko::tools::AppendJsonString(line, attrs[i].second);
    }
    line += "}}\n";
    return line;
}

// What comes before the tail of an imported file: its path, as the block
// shows it or as the line's first member.
std::string PathHead(const std::string& path, bool json) {
    if (!json) return Shown(path);
    std::string head = "{\"path\":";
    vesko::tools::AppendJsonString(head, path);
    return head;
}

// What follows the path of an imported file (BlockTail or
// ImportedJsonTail): made in the importer's worker, so that the host only
// copies it out.
importhost::ImportWorker::TextMaker ResultText(bool json) {
    if (json)
        return [](const BundleInfo& bundle, const importhost::ImportWorker::AttributeList& list) {
            return ImportedJsonTail(bundle.identifier, list);
        };
    return [](const BundleInfo& bundle, const importhost::ImportWorker::AttributeList& list) {
        return BlockTail(bundle, list);
    };
}

// The results, written to `fd` in large pieces (a line at a time when it is
// a terminal). Remembers whether anything failed to get there.
class Results {
public:
    explicit Results(int fd) : fd_(fd), lineByLine_(isatty(fd) == 1) {}
    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;
    ~Results() { Flush(); }

    // `text`, then `more`: one piece of output, written at once.
    void Add(std::string_view text, std::string_view more = {}) {
        buffer_ += text;
        buffer_ += more;
        if (lineByLine_ || buffer_.size() >= kFlushBytes) Flush();
    }
    void Flush() {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                break;
            }
            done += std::size_t(n);
        }
        buffer_.clear();
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kFlushBytes = 64 * 1024;
    int fd_;
    bool lineByLine_;
    bool failed_ = false;
    std::string buffer_;
};

// For the whole run, the plug-ins' standard output goes to `pluginOutput`
// and the results to a copy of standard output (resultsFd); when standard
// output cannot be moved so, resultsFd is standard output itself and each
// import moves the plug-in's output on its own (pluginFd then names where).
class PluginOutputForRun {
public:
    explicit PluginOutputForRun(int pluginOutput) : pluginFd_(pluginOutput) {
        std::cout.flush();
        std::fflush(stdout);
        int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved < 0) return;
        if (::dup2(pluginOutput, STDOUT_FILENO) < 0) {
            ::close(saved);
            return;
        }
        saved_ = saved;
        pluginFd_ = -1;
    }
    ~PluginOutputForRun() {
        if (saved_ < 0) return;
        std::fflush(stdout);  // what a plug-in left in its buffer
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    PluginOutputForRun(const PluginOutputForRun&) = delete;
    PluginOutputForRun& operator=(const PluginOutputForRun&) = delete;

    int resultsFd() const { return saved_ >= 0 ? saved_ : STDOUT_FILENO; }
    // What LoadedImporter::Import takes: -1 once standard output is moved.
    int pluginFd() const { return pluginFd_; }

private:
    int saved_ = -1;
    int pluginFd_;
};

void ListImporters(const std::vector<BundleInfo>& bundles, bool json) {
    for (const auto& b : bundles) {
        std::vector<std::string> types, contents;
        for (const auto& d : b.documentTypes) {
            for (OSType t : d.osTypes) types.push_back(importhost::FourCharText(t));
            if (!d.contentType.empty()) contents.push_back(d.contentType);
        }
        if (json) {
            PrintJson({{"importer", b.identifier},
                       {"path", b.bundle.string()},
                       {"factory", b.factoryUUID},
                       {"types", types},
                       {"contentTypes", contents}});
            continue;
        }
        std::cout << b.identifier << "  " << b.bundle.string() << "\n  types:";
        for (const auto& t : types) std::cout << " '" << t << "'";
        for (const auto& c : contents) std::cout << " " << c;
        std::cout << "\n";
    }
    std::cout.flush();
}

// False, with a message, when what was written to standard output did not
// all get there (a full disk, a closed pipe).
bool OutputWritten() { return vesko::tools::OutputWritten(kProgram); }

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

int Run(const Options& options) {
    std::vector<std::string> warnings;
    const auto folders = importhost::SearchPath();
    auto bundles = importhost::FindBundles(folders, warnings);
    for (const auto& w : warnings) vesko::tools::PrintError(kProgram, w);
    if (options.list) {
        if (bundles.empty()) {
            vesko::tools::PrintError(kProgram, "no importer bundles found in " + importhost::FoldersText(folders));
            return 1;
        }
        ListImporters(bundles, options.json);
        return OutputWritten() ? 0 : 1;
    }

    bool failed = false;
    FdCloser devnull{options.quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1};
    const int pluginOutput = devnull.fd >= 0 ? devnull.fd : STDERR_FILENO;
    // The count of files is needed only for the progress line on a terminal.
    const std::size_t total = isatty(STDERR_FILENO) ? importhost::CountFilesToImport(options.paths) : 0;
    vesko::tools::ProgressLine progress(kProgram);
    std::size_t done = 0;
    PluginOutputForRun redirect(pluginOutput);
    Results results(redirect.resultsFd());
    importhost::ImportSession session(std::move(bundles), redirect.pluginFd(), options.timeout, options.jobs);
    session.SetTextMaker(ResultText(options.json));

    auto fail = [&](const std::string& path, const std::string& importer, const std::string& problem) {
        progress.Clear();
        results.Flush();  // what came before stays before, where both go to one place
        Error(Shown(path), problem);
        if (options.json)
            results.Add(JsonLine({{"path", path},
                                  {"importer", importer.empty() ? Json() : Json(importer)},
                                  {"result", false},
                                  {"error", problem}}));
        failed = true;
    };
    auto imported = [&](const importhost::FileToImport& job, importhost::ImportResult& result) {
        const std::string path = job.path.string();
        if (result.status == importhost::ImportResult::Status::kNotClaimed) return;
        if (result.status == importhost::ImportResult::Status::kFailed) {
            fail(path, result.bundle ? result.bundle->identifier : "", result.problem);
            return;
        }
        if (result.text.empty()) result.text = ResultText(options.json)(*result.bundle, result.attributes);
        results.Add(PathHead(path, options.json), result.text);
    };

    // The files go to the importers' workers as the walk meets them, which
    // claim and import them while the walk goes on;
    // what comes back is written in the order of the files, the paths that
    // could not be looked at in their places.
    std::deque<importhost::FileToImport> waiting;  // the files given to the queue whose results have not come
    importhost::ImportQueue queue(
        session, options.force,
        [&](importhost::ImportResult& result) {
            importhost::FileToImport job = std::move(waiting.front());
            waiting.pop_front();
            progress.Step(done++, total);
            if (!job.problem.empty())
                fail(job.path.string(), "", job.problem);
            else
                imported(job, result);
        },
        [&] {
            if (pluginOutput == STDERR_FILENO) progress.Clear();
        });
    // The plug-ins write to the terminal that shows the progress line: it
    // is drawn only while no plug-in runs.
    if (pluginOutput == STDERR_FILENO && isatty(STDERR_FILENO)) queue.OneAtATime();
    // Relative paths are taken from the folder the run started in.
    std::error_code cwdError;
    const fs::path cwd = fs::current_path(cwdError);
    importhost::ForEachFileToImport(options.paths, [&](importhost::FileToImport&& job) {
        waiting.push_back(std::move(job));
        const importhost::FileToImport& j = waiting.back();
        if (!j.problem.empty()) {
            queue.Add(importhost::ImportResult{});
            return;
        }
        if (j.path.is_absolute()) {
            queue.Add(j.path, j.named, j.mayHaveSidecar, j.plainFile);
            return;
        }
        std::error_code ec;
        queue.Add(cwdError ? fs::absolute(j.path, ec) : cwd / j.path, j.named, j.mayHaveSidecar, j.plainFile);
    });
    queue.Finish();
    progress.Step(done, total);
    progress.Clear();
    results.Flush();

    session.Release([](const BundleInfo& bundle, CFIndex left) {
        vesko::tools::PrintError(kProgram, bundle.identifier + ": " + std::to_string(left) +
                                               " importer instance(s) still exist after the last release");
    });
    if (results.failed()) {
        vesko::tools::PrintError(kProgram, vesko::tools::kOutputLost);
        failed = true;
    }
    return failed ? 1 : 0;
}

// The command line with the host's debug levels taken out (-dN, -d N and
// --debug=N, N from 1 to 3; a word of digits after -d is its level, so a
// file named so is given as ./N) and the operands kept apart (see
// tools::OperandSplitter): `split` gets them, as pointers into argv (or
// into itself). The options left for CLI11, reversed as CLI::App::parse
// takes them; `level` gets the level, 0 when none was given; nothing,
// after a usage line, for a level out of range.
std::optional<std::vector<std::string>> SplitCommandLine(vesko::tools::OperandSplitter& split, int argc, char** argv,
                                                         int& level) {
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 9 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        std::string_view given;
        if (options && (a == "-d" || a == "--debug") && i + 1 < argc && digits(argv[i + 1]))
            given = argv[++i];
        else if (options && a.starts_with("-d") && digits(a.substr(2)))
            given = a.substr(2);
        else if (options && a.starts_with("--debug=") && digits(a.substr(8)))
            given = a.substr(8);
        if (given.empty()) {
            if (a == "--") options = false;
            split.Take(argv[i]);
            continue;
        }
        level = std::stoi(std::string(given));
        if (level < 1 || level > 3) {
            vesko::tools::UsageError(kProgram, "-d: the debug level is 1, 2 or 3, not " + std::string(given));
            return std::nullopt;
        }
    }
    return split.TakeOptions();
}

}  // namespace

int main(int argc, char** argv) {
    if (!vesko::tools::OpenStandardDescriptors()) return 1;
    Options options;
    CLI::App app{
        "Imports files through the importer bundles that claim them, as the metadata server does, "
        "and prints the attributes they give.",
        kProgram};
    // The operands are read apart (SplitCommandLine): this names them in
    // --help.
    std::vector<std::string> operands;
    app.add_option("paths", operands, "Files to import; folders are walked");
    app.add_flag("--json", options.json, "One JSON object per file (per importer with --list)");
    app.add_flag("-f,--force", options.force,
                 "Give files named on the command line that no importer claims to the first importer found");
    app.add_flag("-q,--quiet", options.quiet, "Discard what the importers themselves print");
    app.add_flag("-d,--debug", options.debug,
                 "Let the importers print their diagnostic lines (to standard error); a level may follow, "
                 "as -d2, -d 2 or --debug=2 (1 to 3: this importer prints the same lines at each)");
    app.add_option("-t,--timeout", options.timeout,
                   "Seconds an importer may take over one file before it counts as crashed (default 30)")
        ->check(CLI::Range(1, 86400));
    app.add_option("-j,--jobs", options.jobs,
                   "Worker processes per importer, each importing one file at a time (default: one per processor)")
        ->check(CLI::Range(1, 1024));
    app.add_flag("-l,-L,--list", options.list, "List the importer bundles found and their paths");
    vesko::tools::AddVersionFlag(app, kProgram);
    app.footer(
        "Importer bundles (*.mdimporter) are searched for in $VESKO_IMPORTER_PATH (folders separated by ':'), "
        "then $XDG_DATA_HOME/vesko/Importers (or ~/.local/share/vesko/Importers), then " VESKO_INSTALLED_IMPORTERS_DIR
        ", then " VESKO_INSTALLED_IMPORTERS_FROM_BIN
        " from this program's folder, then the build tree beside "
        "this program.\n"
        "Exit status: 0 when every file imported, 1 when some did not (or --list found no importer), "
        "2 for a usage error.");
    int debugLevel = 0;
    vesko::tools::OperandSplitter split(app);  // holds what options.paths points to
    auto arguments = SplitCommandLine(split, argc, argv, debugLevel);
    if (!arguments) return vesko::tools::kUsageStatus;
    options.paths = std::move(split.operands());
    if (auto exit = vesko::tools::ParseCommandLine(app, kProgram, vesko::tools::kOutputLost, *arguments)) return *exit;
    if (!options.list && options.paths.empty()) return vesko::tools::UsageError(kProgram, "no files given");
    if (options.debug && debugLevel == 0) debugLevel = 1;
    // The plug-ins read this when they are called.
    if (debugLevel > 0)
        setenv("VESKO_IMPORTER_DEBUG", std::to_string(debugLevel).c_str(), 1);
    else
        unsetenv("VESKO_IMPORTER_DEBUG");
    return Run(options);
}
