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

#include <string>
#include <vector>

namespace vesko::pictures {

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
