// vesko-job: makes job documents from readable JSON descriptions and reads
// them back.
//
//   vesko-job make DESCRIPTION.json DOCUMENT [--id N] [--flags N] [--force]
//   vesko-job show DOCUMENT [--id N] [--summary]
//   vesko-job text DOCUMENT [--id N]
//   vesko-job chart | thumbnail | timeline ...   (tools/pictures/Commands.h)
//   vesko-job --help | --version
//
// Output goes to stdout, diagnostics to stderr. Exit status: 0 success,
// 1 failure (a bad description, a file that cannot be read or written),
// 2 wrong usage.
#include <CLI/CLI.hpp>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/CommandLine.h"
#include "tools/common/StandardDescriptors.h"
#include "tools/common/ToolOutput.h"
#include "tools/jobtool/Documents.h"
#include "tools/jobtool/JobJson.h"
#include "tools/jobtool/Summary.h"
#include "tools/pictures/Commands.h"

namespace {

constexpr const char* kProgram = "vesko-job";
constexpr int kFailure = 1;
constexpr int kUsage = vesko::tools::kUsageStatus;
// This tool's words for output that was lost.
constexpr const char* kOutputLost = "standard output cannot be written";

// A 32-bit option value, written as in a description: a decimal number
// within the signed range, or a hexadecimal "0x..." giving the word's bits.
std::optional<SInt32> ParseWord(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    if (hex) {
        uint32_t bits = 0;
        const auto [end, ec] = std::from_chars(first, last, bits, 16);
        if (ec != std::errc() || end != last) return std::nullopt;
        return static_cast<SInt32>(bits);
    }
    SInt32 value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

// Adds --NAME, a 32-bit word stored into `value`.
CLI::Option* AddWordOption(CLI::App* app, const std::string& name, SInt32& value, const std::string& help) {
    return app
        ->add_option_function<std::string>(
            name,
            [&value, name](const std::string& text) {
                const auto word = ParseWord(text);
                if (!word)
                    throw CLI::ValidationError(name, "\"" + text +
                                                         "\" is not a 32-bit number (-2147483648 to 2147483647, "
                                                         "or 0x0 to 0xFFFFFFFF)");
                value = *word;
            },
            help)
        ->type_name("N");
}

// False, with a message, when what was written to standard output did not
// all get there (a full disk, a closed pipe, a closed descriptor).
bool OutputWritten() { return vesko::tools::OutputWritten(kProgram, kOutputLost); }

}  // namespace

int main(int argc, char** argv) {
    if (!vesko::tools::OpenStandardDescriptors()) return kFailure;
    CLI::App app{"Makes Vesko job documents from JSON descriptions and reads them back.", kProgram};
    app.require_subcommand(1);
    vesko::tools::AddVersionFlag(app, kProgram);
    app.footer(
        "Exit status: 0 success, 1 failure, 2 wrong usage.\n"
        "The JSON form is described in job-json.md (docs/ of the source, share/doc/vesko/ when installed).");

    std::string description, document;
    SInt32 id = 0;
    SInt32 flags = 0;
    bool force = false;

    CLI::App* make = app.add_subcommand("make", "Save the job that a JSON description gives as a job document");
    make->add_option("DESCRIPTION", description, "The job description (JSON; - for standard input)")->required();
    make->add_option("DOCUMENT", document, "The job document to make")->required();
    CLI::Option* makeId = AddWordOption(make, "--id", id, "Resource id of the job (default: the description's, or 0)");
    CLI::Option* makeFlags =
        AddWordOption(make, "--flags", flags, "Flags word saved beside the job (default: the description's, or 0)");
    make->add_flag("--force", force, "Replace an existing document");

    CLI::App* show = app.add_subcommand("show", "Print the job of a job document as its JSON description");
    show->add_option("DOCUMENT", document, "The job document")->required();
    AddWordOption(show, "--id", id, "Resource id of the job (default: 0)");
    bool summary = false;
    show->add_flag("--summary", summary, "Print a summary for people (times in the locale's form) instead of JSON");

    CLI::App* text = app.add_subcommand("text", "Print the keyword text that the importer stores for a job document");
    text->add_option("DOCUMENT", document, "The job document")->required();
    AddWordOption(text, "--id", id, "Resource id of the job (default: 0)");

    vesko::pictures::PictureCommands pictures;
    pictures.Add(app);

    // A first word that is neither an option nor a subcommand is named as
    // such, rather than as an argument that was not expected.
    std::vector<const CLI::App*> subcommands{make, show, text};
    for (const CLI::App* sub : pictures.Subcommands()) subcommands.push_back(sub);
    if (vesko::tools::UnknownSubcommand(kProgram, argc, argv, subcommands)) return kUsage;
    if (auto exit = vesko::tools::ParseCommandLine(app, kProgram, kOutputLost, argc, argv)) return *exit;

    try {
        if (*make) {
            vesko::jobtool::MakeOptions options;
            if (*makeId) options.id = id;
            if (*makeFlags) options.flags = flags;
            options.force = force;
            vesko::jobtool::MakeDocument(vesko::jobtool::ReadDescriptionFile(description), document, options);
        } else if (*show && summary) {
            std::setlocale(LC_TIME, "");
            std::cout << vesko::jobtool::SummaryText(
                vesko::jobtool::FactsOfJob(vesko::jobtool::ReadDocumentRecords(document, id)));
        } else if (*show) {
            std::cout << vesko::jobtool::ShowDocument(document, id).dump(2) << '\n';
        } else if (*text) {
            std::cout << vesko::jobtool::DocumentText(document, id) << '\n';
        } else {
            pictures.Run();
        }
        if (!OutputWritten()) return kFailure;
    } catch (const std::bad_alloc&) {
        std::cerr << kProgram << ": out of memory\n";  // nothing more to allocate
        return kFailure;
    } catch (const std::exception& e) {
        vesko::tools::PrintError(kProgram, e.what());
        return kFailure;
    }
    return 0;
}
