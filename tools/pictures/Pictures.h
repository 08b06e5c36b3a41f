// The pictures of jobs, as layouts (Layout.h) to paint (Paint.h):
//
// - a chart of one job: a header with its name, state, library and times,
//   and a row per node with its name and address, processor and machine,
//   clock and processors, a bar of its load and one of its free memory, its
//   state's colour and the time of its last report;
// - a thumbnail: a square showing the job's state and its nodes;
// - a timeline of several jobs: a bar each from submission to start
//   (waiting) and from start to end (running), on a time axis.
//
// Rows are capped (kMaxRows), the last row then saying how many more there
// are, so a picture of any job stays readable and small.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/jobtool/JobFacts.h"
#include "tools/pictures/Layout.h"

namespace vesko::pictures {

constexpr size_t kMaxRows = 64;   // node rows of a chart, job rows of a timeline
constexpr size_t kMaxCells = 64;  // node squares of a thumbnail
constexpr double kDefaultWidth = 960;
constexpr double kMinWidth = 480, kMaxWidth = 8192;
constexpr int kMinThumbnail = 16, kMaxThumbnail = 2048;

Layout LayOutChart(const jobtool::JobFacts& job, double width = kDefaultWidth);
Layout LayOutThumbnail(const jobtool::JobFacts& job, int size);
Layout LayOutTimeline(const std::vector<jobtool::JobFacts>& jobs, double width = kDefaultWidth);

// The colours of states.
Colour StateColour(jobtool::JobState state);
Colour StateColour(jobtool::NodeState state);

// A time axis from `first` to `last` (LongDateTime seconds): the ticks'
// step and the ticks themselves, at most `most` of them, each with its label
// ("09:30", "2005-06-14", "2005-06", "2005").
struct Tick {
    LongDateTime at;
    std::string label;
};
enum class TickUnit { Minutes, Hours, Days, Months, Years };
struct Axis {
    TickUnit unit = TickUnit::Hours;
    std::vector<Tick> ticks;
};
Axis TimeAxis(LongDateTime first, LongDateTime last, size_t most);

}  // namespace vesko::pictures
