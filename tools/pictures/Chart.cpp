// The chart of one job and the colours of states. See Pictures.h.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/pictures/Pictures.h"

namespace vesko::pictures {

using jobtool::JobFacts;
using jobtool::JobState;
using jobtool::NodeFacts;
using jobtool::NodeState;

// The switch has no default, so Unknown and a value outside the enumerators both leave it and get
// the neutral grey below. LayOutChart fills the state badge with this colour and prints white text
// on it, so a new colour has to stay dark enough to read.
Colour StateColour(JobState state) {
    switch (state) {
        case JobState::Queued: return {0.38, 0.45, 0.55};      // slate
        case JobState::Launching: return {0.80, 0.55, 0.05};   // amber
        case JobState::Running: return {0.13, 0.55, 0.25};     // green
        case JobState::Terminated: return {0.15, 0.38, 0.70};  // blue
        case JobState::Aborted: return {0.75, 0.15, 0.15};     // red
        case JobState::Unknown: break;
    }
    return {0.45, 0.45, 0.45};
}

// The same fall-through as for job states: NoReport ends in grey. AddNodeRow uses the colour for
// the strip at the row's left edge and, when the node has reported, for the state's name.
Colour StateColour(NodeState state) {
    switch (state) {
        case NodeState::Busy: return {0.85, 0.45, 0.05};  // orange
        case NodeState::Idle: return {0.20, 0.60, 0.30};  // green
        case NodeState::NoReport: break;
    }
    return {0.60, 0.60, 0.60};
}

namespace {

constexpr Colour kInk{0.10, 0.10, 0.12};
constexpr Colour kMuted{0.36, 0.38, 0.42};
constexpr Colour kWhite{1, 1, 1};
constexpr Colour kRule{0.80, 0.82, 0.85};
constexpr Colour kStripe{0.955, 0.96, 0.97};
constexpr Colour kTrack{0.87, 0.88, 0.90};
constexpr Colour kLoadFill{0.20, 0.45, 0.75};
constexpr Colour kMemoryFill{0.40, 0.62, 0.35};

constexpr double kMargin = 16;
constexpr double kRowHeight = 40;

// The columns of the node table: where each starts, as a share of the
// table's width, and its heading.
struct Column {
    double share;
    const char* heading;
};
// AddNodeRow addresses these columns by index 0 to 5, so a change of order here needs the same
// change there. The shares add up to 1.00.
constexpr Column kColumns[] = {{0.19, "Node"}, {0.22, "Processor"},   {0.11, "Clock"},
                               {0.12, "Load"}, {0.16, "Memory free"}, {0.20, "Last report"}};
constexpr size_t kColumnCount = std::size(kColumns);

// The fraction is not clamped here, unlike in AddBar: 0.5 gives "50% load", while 1.5 gives "150%
// load" beside a bar that is merely full.
std::string Percent(double fraction) {
    char out[16];
    std::snprintf(out, sizeof out, "%.0f%% load", fraction * 100);
    return out;
}

std::string ProcessorsText(int n) { return n == 1 ? "1 processor" : std::to_string(n) + " processors"; }

// A bar of `fraction` of a track.
void AddBar(Layout& out, const Rect& track, double fraction, Colour fill) {
    // Boxes are painted in order, so the track has to be added before the part that covers it.
    out.boxes.push_back(Filled(track, kTrack, 3));
    if (fraction > 0) {
        Rect part = track;
        // A tiny but positive fraction still shows: on a track 80 wide, 0.001 would be 0.08 pixels
        // and is drawn 2 wide. Zero or less draws the bare track.
        part.w = std::max(2.0, track.w * std::clamp(fraction, 0.0, 1.0));
        out.boxes.push_back(Filled(part, fill, 3));
    }
}

// Adds one node's row at `top`, in two lines of text. `x` holds each column's left edge plus the
// table's right edge, which is why it has one entry more than there are columns. The caller moves
// `top` on by kRowHeight.
void AddNodeRow(Layout& out, const NodeFacts& node, size_t index, double top, const double (&x)[kColumnCount + 1]) {
    const double left = kMargin, right = out.width - kMargin;
    const Rect row{left, top, right - left, kRowHeight};
    out.rows.push_back({row, index});
    // Odd rows get a background. It must be added before the state strip and the bars, or it would
    // be painted over them.
    if (index % 2 == 1) out.boxes.push_back(Filled(row, kStripe));
    out.boxes.push_back(Filled({left, top + 4, 5, kRowHeight - 8}, StateColour(node.state), 2));

    const double line1 = top + 4, line2 = top + 21, pad = 8;
    // A cell's usable width stops 8 pixels short of the next column, so neighbouring texts and
    // bars do not touch.
    const auto cell = [&](size_t c) { return x[c + 1] - x[c] - pad; };
    const auto text = [&](size_t c, double y, const std::string& t, double size, bool bold, Colour ink) {
        if (!t.empty()) out.labels.push_back(PlaceLabel(x[c], y, cell(c), t, size, bold, ink));
    };
    text(0, line1, node.name.empty() ? "(no name)" : node.name, 13, true, kInk);
    text(0, line2, node.address.empty() ? "no address" : node.address, 11, false, kMuted);
    // Without a report, clock, load and memory are left blank rather than drawn as zeros. The
    // state's name still goes in the last column.
    if (node.state == NodeState::NoReport) {
        text(1, line1, "no status report", 12, false, kMuted);
        text(5, line2, jobtool::StateName(node.state), 11, false, kMuted);
        return;
    }
    text(1, line1, node.processor, 12, false, kInk);
    text(1, line2, node.machine, 11, false, kMuted);
    text(2, line1, node.clock.empty() ? "clock unknown" : node.clock, 12, false, kInk);
    text(2, line2, ProcessorsText(node.processors), 11, false, kMuted);
    AddBar(out, {x[3], line1 + 3, cell(3), 10}, node.load, kLoadFill);
    text(3, line2, Percent(node.load), 11, false, kMuted);
    // A total of zero would divide by zero, so the share becomes 0: the bar stays empty and the
    // text below shows "?" for the total.
    const double freeShare = node.totalMemory > 0 ? double(node.freeMemory) / double(node.totalMemory) : 0;
    AddBar(out, {x[4], line1 + 3, cell(4), 10}, freeShare, kMemoryFill);
    text(4, line2,
         jobtool::ByteText(node.freeMemory) + " of " +
             (node.totalMemory > 0 ? jobtool::ByteText(node.totalMemory) : std::string("?")),
         11, false, kMuted);
    text(5, line1, jobtool::TimeText(node.lastReport), 12, false, kInk);
    text(5, line2, jobtool::StateName(node.state), 11, true, StateColour(node.state));
}

}  // namespace

// Works from top to bottom: `y` is the top of the next item and grows as each part is added, so
// the height is known only at the end. The width is clamped first because every horizontal
// position derives from it.
Layout LayOutChart(const JobFacts& job, double width) {
    Layout out;
    out.width = std::clamp(width, kMinWidth, kMaxWidth);
    out.title = job.name;
    const double left = kMargin, right = out.width - kMargin, room = right - left;

    // Header: the name, the state as a badge at the right, the library and
    // the times.
    const std::string state = jobtool::StateName(job.state);
    // The badge is measured before the job's name is placed, since the name gets only the room
    // left of it, less a gap of 12. The 20 extra pixels leave 10 on each side of the state's text.
    const TextSize badgeText = MeasureText(state, 13, true);
    const Rect badge{right - badgeText.w - 20, kMargin, badgeText.w + 20, 26};
    out.boxes.push_back(Filled(badge, StateColour(job.state), 6));
    out.labels.push_back(
        PlaceLabel(badge.x, badge.y + (badge.h - badgeText.h) / 2, badge.w, state, 13, true, kWhite, Align::Centre));
    out.labels.push_back(PlaceLabel(left, kMargin, badge.x - left - 12, job.name, 20, true, kInk));
    double y = kMargin + 34;
    const std::string nodes = job.nodes.size() == 1 ? "1 node" : std::to_string(job.nodes.size()) + " nodes";
    out.labels.push_back(PlaceLabel(
        left, y, room,
        (job.library.empty() ? std::string("no properties") : "Library " + job.library) + "  \u00B7  " + nodes, 12,
        false, kMuted));
    y += 20;
    const std::pair<const char*, LongDateTime> times[] = {
        {"Submitted ", job.submitted}, {"Started ", job.started}, {"Ended ", job.ended}};
    // The three times share the width equally, each cell ending 8 pixels before the next third.
    for (size_t i = 0; i < std::size(times); ++i)
        out.labels.push_back(PlaceLabel(left + room * double(i) / 3, y, room / 3 - 8,
                                        times[i].first + jobtool::TimeText(times[i].second), 12, false, kInk));
    y += 28;

    // The node table.
    double x[kColumnCount + 1];
    // The 14 pixels keep the text clear of the state strip, and are taken off the width that the
    // shares divide. At an out.width of 800 the columns span 30 to 784, so the second starts at 30
    // + 754 * 0.19 = 173.26.
    x[0] = left + 14;
    for (size_t c = 0; c < kColumnCount; ++c) x[c + 1] = x[c] + (right - left - 14) * kColumns[c].share;
    // Set exactly, so that rounding in the running sum cannot shift the table's right edge.
    x[kColumnCount] = right;
    for (size_t c = 0; c < kColumnCount; ++c)
        out.labels.push_back(PlaceLabel(x[c], y, x[c + 1] - x[c] - 8, kColumns[c].heading, 11, true, kMuted));
    y += 18;
    out.boxes.push_back(Filled({left, y, room, 1}, kRule));
    y += 3;

    // Exactly kMaxRows nodes are all shown with no extra row; one more adds "and 1 more nodes".
    const size_t shown = std::min(job.nodes.size(), kMaxRows);
    for (size_t i = 0; i < shown; ++i, y += kRowHeight) AddNodeRow(out, job.nodes[i], i, y, x);
    if (job.nodes.empty()) {
        out.labels.push_back(PlaceLabel(left + 14, y + 10, room - 14, "This job has no nodes.", 12, false, kMuted));
        y += kRowHeight;
    } else if (shown < job.nodes.size()) {
        const Rect row{left, y, room, 28};
        // kMoreRow is the largest size_t, so it cannot be mistaken for the index of a node.
        out.rows.push_back({row, Row::kMoreRow});
        out.labels.push_back(PlaceLabel(left + 14, y + 7, room - 14,
                                        "and " + std::to_string(job.nodes.size() - shown) + " more nodes", 12, true,
                                        kMuted));
        y += row.h;
    }
    out.boxes.push_back(Filled({left, y, room, 1}, kRule));
    // The rows start at 16 + 34 + 20 + 28 + 18 + 3 = 119, so one node gives 119 + 40 + 16 = 175. A
    // job without nodes gets the same height, as its message takes one row.
    out.height = y + kMargin;
    return out;
}

}  // namespace vesko::pictures
