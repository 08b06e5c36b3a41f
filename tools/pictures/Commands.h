// The picture subcommands of vesko-job:
//
//   vesko-job chart DOCUMENT -o FILE.svg|png|pdf [--width PX] [--id N]
//   vesko-job thumbnail -s SIZE DOCUMENT OUTPUT.png
//   vesko-job timeline DOCUMENT... -o FILE.svg|png|pdf [--width PX]
//
// Add() declares them on the tool's command line; after parsing, Run()
// does the one that was given (false when none of them was).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "tools/jobtool/JobFacts.h"

namespace vesko::pictures {

// The job stored under `id` in the document at `path`, as the pictures show
// it. Throws std::runtime_error naming the file and the problem.
jobtool::JobFacts ReadJobFacts(const std::string& path, int id = 0);

// Draws the timeline of the jobs of `documents` to `output` (its type from
// its name's end), `width` pixels wide, as `vesko-job timeline` does. With
// `skip`, a document that cannot be read is left out and `skip` is told its
// path and the problem; without it, the first such document throws. Returns
// the number of jobs drawn: none (nothing written) when no document could be
// read. Throws std::runtime_error naming the file and the problem.
size_t DrawTimeline(const std::vector<std::string>& documents, double width, const std::string& output,
                    const std::function<void(const std::string& problem)>& skip = {});

class PictureCommands {
public:
    void Add(CLI::App& app);
    // The subcommands, for the tool's check of a first word.
    std::vector<const CLI::App*> Subcommands() const { return {chart_, thumbnail_, timeline_}; }
    // Makes the picture that the command line asks for; throws
    // std::runtime_error naming the file and the problem.
    bool Run() const;

private:
    CLI::App* chart_ = nullptr;
    CLI::App* thumbnail_ = nullptr;
    CLI::App* timeline_ = nullptr;
    std::string document_, output_;
    std::vector<std::string> documents_;
    double width_ = 0;
    int size_ = 256;
    int id_ = 0;
};

}  // namespace vesko::pictures
