// vesko-mdimport: plays the metadata server for importer bundles. It finds
// the bundles on its search path, gives each file to the importer that
// claims it (by the file's Finder type, or, for a file without one, by the
// resources its container holds) and prints the attributes that came back.
//
//   vesko-mdimport [--json] [--force] [--quiet] [--debug] [--timeout SECONDS] PATH...
//   vesko-mdimport --list
//   vesko-mdimport --help | --version
//
// Each bundle's plug-in runs in a worker process of its own: a plug-in that
// crashes, aborts or hangs costs the file it was importing, and the run goes
// on with the next one.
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
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/common/StandardDescriptors.h"
#include "tools/host/Bundles.h"
#include "tools/host/Import.h"

namespace fs = std::filesystem;
namespace host = vesko::host;
using host::BundleInfo;

namespace {

constexpr const char* kProgram = "vesko-mdimport";

struct Options {
    std::vector<std::string> paths;
    bool json = false;
    bool force = false;
    bool quiet = false;
    bool list = false;
    bool debug = false;
    int timeout = host::kDefaultImportSeconds;
};

void Error(const std::string& path, const std::string& problem) {
    std::cerr << kProgram << ": " << path << ": " << problem << std::endl;
}

// A value as the readable block shows it: quoted, with quotes, backslashes
// and control characters escaped, so that a document's text cannot end the
// line early or send commands to the terminal.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (unsigned char c : value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

// A path as it is shown: the bytes of a name that is not UTF-8 as \xNN,
// everything else as it is.
std::string Shown(const std::string& path) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(path.data());
    std::size_t i = 0;
    while (i < path.size()) {
        // The length of a well-formed character at i, or 0.
        std::size_t n = p[i] < 0x80 ? 1 : p[i] >= 0xC2 && p[i] <= 0xDF ? 2 : p[i] >= 0xE0 && p[i] <= 0xEF ? 3
                      : p[i] >= 0xF0 && p[i] <= 0xF4 ? 4 : 0;
        if (n > path.size() - i) n = 0;
        for (std::size_t k = 1; k < n; ++k)
            if ((p[i + k] & 0xC0) != 0x80) n = 0;
        if (n >= 3) {
            unsigned second = p[i + 1];
            if ((p[i] == 0xE0 && second < 0xA0) || (p[i] == 0xED && second >= 0xA0) ||
                (p[i] == 0xF0 && second < 0x90) || (p[i] == 0xF4 && second >= 0x90))
                n = 0;
        }
        if (n > 0) {
            out.append(path, i, n);
            i += n;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            out += hex;
            ++i;
        }
    }
    return out;
}

void PrintBlock(const fs::path& path, const BundleInfo& bundle, CFDictionaryRef dict) {
    std::cout << Shown(path.string()) << "\n  importer: " << bundle.bundle.filename().string() << " ("
              << bundle.identifier << ")\n";
    for (const auto& [key, value] : host::Attributes(dict)) std::cout << "  " << key << ": " << Quoted(value) << "\n";
    std::cout << std::endl;
}

using Json = nlohmann::ordered_json;

void PrintJson(const Json& j) {
    std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

void ListImporters(const std::vector<BundleInfo>& bundles, bool json) {
    for (const auto& b : bundles) {
        std::vector<std::string> types, contents;
        for (const auto& d : b.documentTypes) {
            for (OSType t : d.osTypes) types.push_back(host::FourCharText(t));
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

// True when the terminal on standard error takes the carriage return and
// the erase-line sequence that rewrite a line in place: not with TERM unset,
// empty or "dumb" (an editor's shell buffer, a serial console), and not when
// the user asks for plain output with NO_COLOR.
bool TerminalRewritesLines() {
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor && *noColor) return false;
    return term && *term && std::string_view(term) != "dumb";
}

// A count of the files done, on one line of standard error when that is a
// terminal. Anything else written there (messages, what the importers print)
// clears the line first, so it starts a line of its own. A terminal that
// cannot rewrite a line gets a plain line at every tenth of the files
// instead, with no control characters at all.
class Progress {
public:
    explicit Progress(std::size_t total)
        : total_(total), on_(total >= 20 && isatty(STDERR_FILENO)), rewrite_(on_ && TerminalRewritesLines()) {}
    void Step(std::size_t done) {
        if (!on_) return;
        if (!rewrite_) {
            if (done == 0 || done * 10 / total_ == lastTenth_) return;
            lastTenth_ = done * 10 / total_;
            std::cerr << kProgram << ": " << done << " of " << total_ << " files" << std::endl;
            return;
        }
        std::cerr << "\r" << kProgram << ": " << done << " of " << total_ << " files\033[K" << std::flush;
        shown_ = true;
    }
    void Clear() {
        if (shown_) std::cerr << "\r\033[K" << std::flush;
        shown_ = false;
    }
    ~Progress() {
        if (shown_) std::cerr << std::endl;
    }

private:
    std::size_t total_;
    bool on_;
    bool rewrite_;
    bool shown_ = false;
    std::size_t lastTenth_ = 0;
};

// False, with a message, when what was written to standard output did not
// all get there (a full disk, a closed pipe).
bool OutputWritten() {
    std::cout.flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return true;
    std::cerr << kProgram << ": standard output: cannot write" << std::endl;
    return false;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

int Run(const Options& options) {
    std::vector<std::string> warnings;
    auto bundles = host::FindBundles(host::SearchPath(), warnings);
    for (const auto& w : warnings) std::cerr << kProgram << ": " << w << std::endl;
    if (options.list) {
        ListImporters(bundles, options.json);
        return OutputWritten() ? 0 : 1;
    }

    bool failed = false;
    auto jobs = host::Expand(options.paths);
    FdCloser devnull{options.quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1};
    host::ImportSession session(std::move(bundles), devnull.fd >= 0 ? devnull.fd : STDERR_FILENO, options.timeout);
    Progress progress(jobs.size());

    // The files go to the importers together; what comes back is printed
    // in the order of the files, with the paths that could not be looked
    // at in their places.
    std::vector<host::ImportSession::Request> requests;
    std::vector<std::size_t> jobOf;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].problem.empty()) continue;
        std::error_code ec;
        requests.push_back({fs::absolute(jobs[i].path, ec), jobs[i].named});
        jobOf.push_back(i);
    }
    std::size_t next = 0;  // the next job to print
    auto fail = [&](const std::string& path, const std::string& importer, const std::string& problem) {
        progress.Clear();
        Error(Shown(path), problem);
        if (options.json)
            PrintJson({{"path", Shown(path)},
                       {"importer", importer.empty() ? Json() : Json(importer)},
                       {"result", false},
                       {"error", problem}});
        failed = true;
    };
    auto problemsUpTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            progress.Step(next);
            fail(jobs[next].path.string(), "", jobs[next].problem);
        }
    };
    session.ImportAll(
        requests, options.force,
        [&](std::size_t k, host::ImportResult& result) {
            problemsUpTo(jobOf[k]);
            const host::Job& job = jobs[next];
            progress.Step(next++);
            const std::string path = job.path.string();
            if (result.status == host::ImportResult::Status::kNotClaimed) return;
            if (result.status == host::ImportResult::Status::kFailed) {
                fail(path, result.bundle ? result.bundle->identifier : "", result.problem);
                return;
            }
            const BundleInfo& bundle = *result.bundle;
            if (options.json) {
                Json attrs = Json::object();
                for (const auto& [key, value] : host::Attributes(result.attributes.get())) attrs[key] = value;
                PrintJson({{"path", Shown(path)}, {"importer", bundle.identifier}, {"result", true}, {"attributes", attrs}});
            } else {
                PrintBlock(job.path, bundle, result.attributes.get());
            }
        },
        [&] {
            if (session.pluginOutput() == STDERR_FILENO) progress.Clear();
        });
    problemsUpTo(jobs.size());
    progress.Step(jobs.size());
    progress.Clear();

    session.Release([](const BundleInfo& bundle, CFIndex left) {
        std::cerr << kProgram << ": " << bundle.identifier << ": " << left
                  << " importer instance(s) still exist after the last release" << std::endl;
    });
    if (!OutputWritten()) failed = true;
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!vesko::tools::OpenStandardDescriptors()) return 1;
    Options options;
    CLI::App app{"Imports files through the importer bundles that claim them, as the metadata server does, "
                 "and prints the attributes they give.",
                 kProgram};
    app.add_option("paths", options.paths, "Files to import; folders are walked");
    app.add_flag("--json", options.json, "One JSON object per file (per importer with --list)");
    app.add_flag("-f,--force", options.force,
                 "Give files named on the command line that no importer claims to the first importer found");
    app.add_flag("-q,--quiet", options.quiet, "Discard what the importers themselves print");
    app.add_flag("-d,--debug", options.debug, "Let the importers print their diagnostic lines (to standard error)");
    app.add_option("-t,--timeout", options.timeout,
                   "Seconds an importer may take over one file before it counts as crashed (default 30)")
        ->check(CLI::Range(1, 86400));
    app.add_flag("-l,--list", options.list, "List the importer bundles found and their paths");
    app.set_version_flag("--version", std::string(kProgram) + " " VESKO_VERSION, "Print the version and exit");
    app.footer(
        "Importer bundles (*.mdimporter) are searched for in $VESKO_IMPORTER_PATH (folders separated by ':'), "
        "then $XDG_DATA_HOME/vesko/Importers (or ~/.local/share/vesko/Importers), then " VESKO_INSTALLED_IMPORTERS_DIR
        ", then the build tree beside this program.\n"
        "Exit status: 0 when every file imported, 1 when some did not, 2 for a usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {  // --help, --version
            app.exit(e);
            return OutputWritten() ? 0 : 1;
        }
        std::string what = e.what();  // "The following argument was not expected", in lower case
        if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z' && !(what.size() > 1 && what[1] >= 'A' && what[1] <= 'Z'))
            what[0] = char(what[0] - 'A' + 'a');
        std::cerr << kProgram << ": " << what << " (see --help)" << std::endl;
        return 2;
    }
    if (!options.list && options.paths.empty()) {
        std::cerr << kProgram << ": no files given (see --help)" << std::endl;
        return 2;
    }
    // The plug-ins read this when they are called.
    if (options.debug) setenv("VESKO_IMPORTER_DEBUG", "1", 1);
    else unsetenv("VESKO_IMPORTER_DEBUG");
    return Run(options);
}
