// The picture subcommands of vesko-job. See Commands.h.
#include "tools/pictures/Commands.h"

#include <stdexcept>
#include <vector>

#include "tools/jobtool/Documents.h"
#include "tools/jobtool/JobFacts.h"
#include "tools/pictures/Paint.h"
#include "tools/pictures/Pictures.h"

namespace vesko::pictures {

jobtool::JobFacts ReadJobFacts(const std::string& path, int id) {
    return jobtool::FactsOfJob(jobtool::ReadDocumentRecords(path, id));
}

size_t DrawTimeline(const std::vector<std::string>& documents, double width, const std::string& output,
                    const std::function<void(const std::string& problem)>& skip) {
    // Worked out before any document is read, so a problem with the output's name comes up ahead
    // of the reading.
    const Format format = FormatOfPath(output);
    std::vector<jobtool::JobFacts> jobs;
    jobs.reserve(documents.size());
    for (const std::string& path : documents) {
        try {
            jobs.push_back(ReadJobFacts(path, 0));
        } catch (const std::runtime_error& e) {
            // An empty `skip` tests false, and the bare throw passes on the original exception.
            // Exceptions other than std::runtime_error pass through even when `skip` is set.
            if (!skip) throw;
            skip(e.what());
        }
    }
    // Returning before WritePicture leaves a file already at `output` untouched.
    if (jobs.empty()) return 0;
    WritePicture(LayOutTimeline(jobs, width), format, output);
    // Can be less than the number of documents: three with one skipped give 2. A path given twice
    // counts, and is drawn, twice.
    return jobs.size();
}

// CLI11 keeps references to the members bound here and fills them while parsing, so this object
// must stay alive and in place until then. The subcommands share document_, output_ and width_.
void PictureCommands::Add(CLI::App& app) {
    const std::string widthHelp = "Width of the picture in pixels (" + std::to_string(int(kMinWidth)) + " to " +
                                  std::to_string(int(kMaxWidth)) + "; default " + std::to_string(int(kDefaultWidth)) +
                                  ")";
    // The check applies to a width that is given, so width_ can keep its initial 0, which Run()
    // takes as "not given".
    const auto range = CLI::Range(kMinWidth, kMaxWidth);

    chart_ = app.add_subcommand("chart", "Draw a job document's job and its nodes as SVG, PNG or PDF");
    chart_->add_option("DOCUMENT", document_, "The job document")->required();
    chart_->add_option("-o,--output", output_, "The picture to write; its name's end (.svg, .png, .pdf) gives its type")
        ->required()
        ->type_name("FILE");
    chart_->add_option("--width", width_, widthHelp)->type_name("PX")->check(range);
    chart_->add_option("--id", id_, "Resource id of the job (default: 0)")->type_name("N");

    thumbnail_ = app.add_subcommand("thumbnail", "Draw a square PNG thumbnail of a job document, for file managers");
    thumbnail_->add_option("-s,--size", size_, "Side of the square in pixels (default 256)")
        ->type_name("SIZE")
        ->check(CLI::Range(kMinThumbnail, kMaxThumbnail));
    thumbnail_->add_option("INPUT", document_, "The job document")->required();
    thumbnail_->add_option("OUTPUT", output_, "The PNG file to write")->required();

    timeline_ = app.add_subcommand("timeline", "Draw the waiting and running times of job documents on a time axis");
    timeline_->add_option("DOCUMENT", documents_, "The job documents")->required();
    timeline_->add_option("-o,--output", output_, "The picture to write (.svg, .png or .pdf)")
        ->required()
        ->type_name("FILE");
    timeline_->add_option("--width", width_, widthHelp)->type_name("PX")->check(range);
}

// Needs Add() and the parse to have happened first: the subcommand pointers are null before Add(),
// and each tests true only once parsed.
bool PictureCommands::Run() const {
    const double width = width_ > 0 ? width_ : kDefaultWidth;
    if (*chart_) {
        const Format format = FormatOfPath(output_);
        WritePicture(LayOutChart(ReadJobFacts(document_, id_), width), format, output_);
        return true;
    }
    if (*thumbnail_) {
        // The format is fixed, so the output is PNG whatever its name ends in, and the job is the
        // one under id 0.
        WritePicture(LayOutThumbnail(ReadJobFacts(document_, 0), size_), Format::Png, output_);
        return true;
    }
    if (*timeline_) {
        // No `skip` is passed, so the first unreadable document throws and no picture is written.
        DrawTimeline(documents_, width, output_);
        return true;
    }
    return false;
}

}  // namespace vesko::pictures
