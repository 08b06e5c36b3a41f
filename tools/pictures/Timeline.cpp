// The timeline of several jobs and its time axis. See Pictures.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/jobtool/Dates.h"
#include "tools/pictures/Pictures.h"

namespace vesko::pictures {

using jobtool::FormatLongDateTime;
using jobtool::JobFacts;
using jobtool::ParseLongDateTime;

namespace {

// Turns the times of a list of jobs into a chart of one row per job, with bars placed on a shared
// time scale. The layout first finds the span of all times that are set, then asks TimeAxis for
// round ticks within it, and maps ticks and bars to x through the same function so that they line
// up. TimeAxis picks a step from a table and walks it either in fixed seconds or, for months and
// years, by calendar dates. A time of 0 means not set throughout the layout.
constexpr LongDateTime kMinute = 60, kHour = 3600, kDay = 86400;

struct Step {
    TickUnit unit;
    LongDateTime seconds;  // for minutes, hours and days
    int count;             // for months and years
};
// Must stay in order of rising length, as TimeAxis takes the first step that fits. A non-zero
// seconds field also selects the fixed-length walk; months and years leave it 0 and use count.
constexpr Step kSteps[] = {
    {TickUnit::Minutes, kMinute, 0},
    {TickUnit::Minutes, 5 * kMinute, 0},
    {TickUnit::Minutes, 15 * kMinute, 0},
    {TickUnit::Minutes, 30 * kMinute, 0},
    {TickUnit::Hours, kHour, 0},
    {TickUnit::Hours, 3 * kHour, 0},
    {TickUnit::Hours, 6 * kHour, 0},
    {TickUnit::Hours, 12 * kHour, 0},
    {TickUnit::Days, kDay, 0},
    {TickUnit::Days, 2 * kDay, 0},
    {TickUnit::Days, 7 * kDay, 0},
    {TickUnit::Months, 0, 1},
    {TickUnit::Months, 0, 3},
    {TickUnit::Months, 0, 6},
    {TickUnit::Years, 0, 1},
    {TickUnit::Years, 0, 2},
    {TickUnit::Years, 0, 5},
    {TickUnit::Years, 0, 10},
    {TickUnit::Years, 0, 25},
    {TickUnit::Years, 0, 50},
    {TickUnit::Years, 0, 100},
    {TickUnit::Years, 0, 250},
    {TickUnit::Years, 0, 500},
    {TickUnit::Years, 0, 1000},
    {TickUnit::Years, 0, 2500},
};

// Rough length of a step, to choose one.
double Length(const Step& s) {
    // Average lengths do for choosing a step; the ticks themselves are placed on real month
    // starts.
    if (s.unit == TickUnit::Months) return s.count * 30.44 * kDay;
    if (s.unit == TickUnit::Years) return s.count * 365.2425 * kDay;
    return double(s.seconds);
}

// Cuts the label out of "YYYY-MM-DD HH:MM:SS" text: the clock time for minutes and hours,
// otherwise the date as far as the unit needs. A time that cannot be formatted gets an empty
// label.
std::string LabelOf(LongDateTime t, TickUnit unit) {
    const auto text = FormatLongDateTime(t);
    if (!text) return "";
    switch (unit) {
        case TickUnit::Minutes:
        case TickUnit::Hours: return text->substr(11, 5);
        case TickUnit::Days: return text->substr(0, 10);
        case TickUnit::Months: return text->substr(0, 7);
        case TickUnit::Years: break;
    }
    return text->substr(0, 4);
}

std::optional<LongDateTime> MonthStart(long year, int month) {
    // Keeps the year to the four digits the text form has room for; the empty result ends the tick
    // loop in TimeAxis.
    if (year < 1 || year > 9999) return std::nullopt;
    char text[24];
    std::snprintf(text, sizeof text, "%04ld-%02d-01 00:00:00", year, month);
    return ParseLongDateTime(text);
}

}  // namespace

// Returns at most `most` ticks (at least 2 are allowed), all within first and last. It takes the
// shortest step that splits the span into no more than most - 1 parts: for 01:00 to 07:00 and 5
// ticks, hourly gives 6 parts, too many, so it takes 3 hours and ticks 03:00 and 06:00. If no step
// is long enough the longest is used, and the size checks in the loops hold the limit.
Axis TimeAxis(LongDateTime first, LongDateTime last, size_t most) {
    Axis axis;
    most = std::max<size_t>(most, 2);
    const double span = double(last) - double(first);
    const Step* step = &kSteps[std::size(kSteps) - 1];
    for (const Step& s : kSteps)
        if (span / Length(s) <= double(most - 1)) {
            step = &s;
            break;
        }
    axis.unit = step->unit;
    if (step->seconds > 0) {
        // Multiples of the step from a midnight (a count of whole days is one).
        LongDateTime t = first / step->seconds * step->seconds;
        // Rounding down can land before the range: with an hourly step, 3700 becomes 3600 and
        // moves on to 7200.
        if (t < first) t += step->seconds;
        for (; t <= last && axis.ticks.size() < most; t += step->seconds)
            axis.ticks.push_back({t, LabelOf(t, step->unit)});
        return axis;
    }
    const auto firstText = FormatLongDateTime(first);
    if (!firstText) return axis;  // outside the years a calendar names
    long year = std::stol(firstText->substr(0, 4));
    int month = std::stoi(firstText->substr(5, 2));
    if (step->unit == TickUnit::Years) {
        month = 1;
        // Aligns to multiples of the step, so 1987 with a step of 5 starts from 1985.
        year = year / step->count * step->count;
    } else {
        // Counts months from 0 for the rounding, so that steps of 3 fall on January, April, July
        // and October: August (8) gives 7 / 3 * 3 + 1 = 7.
        month = (month - 1) / step->count * step->count + 1;
    }
    while (axis.ticks.size() < most) {
        const auto t = MonthStart(year, month);
        if (!t || *t > last) break;
        // The aligned start may lie before the range, so it is passed over without a tick.
        if (*t >= first) axis.ticks.push_back({*t, LabelOf(*t, step->unit)});
        if (step->unit == TickUnit::Years) {
            year += step->count;
        } else {
            month += step->count;
            // One subtraction is enough, as month steps are at most 6.
            if (month > 12) {
                month -= 12;
                ++year;
            }
        }
    }
    return axis;
}

namespace {

constexpr double kMargin = 16;
constexpr double kRowHeight = 24;
constexpr Colour kInk{0.10, 0.10, 0.12};
constexpr Colour kMuted{0.36, 0.38, 0.42};
constexpr Colour kRule{0.80, 0.82, 0.85};
constexpr Colour kGrid{0.90, 0.91, 0.93};

}  // namespace

Layout LayOutTimeline(const std::vector<JobFacts>& jobs, double width) {
    Layout out;
    out.width = std::clamp(width, kMinWidth, kMaxWidth);
    out.title = jobs.size() == 1 ? "Timeline of 1 job" : "Timeline of " + std::to_string(jobs.size()) + " jobs";
    const double left = kMargin, right = out.width - kMargin;
    // Names take 30% of the inner width up to 260; at a width of 1000 the bars run from 288 to
    // 976.
    const double names = std::min(260.0, (right - left) * 0.3);
    const double barLeft = left + names + 12, barRight = right - 8;

    // The span of every time that is set.
    LongDateTime first = 0, last = 0;
    // Tells the first time found from the initial zeros, which would otherwise pull the span back
    // to 0.
    bool any = false;
    for (const JobFacts& j : jobs)
        for (LongDateTime t : {j.submitted, j.started, j.ended})
            if (t != 0) {
                first = any ? std::min(first, t) : t;
                last = any ? std::max(last, t) : t;
                any = true;
            }
    // Guarantees a span of at least ten minutes, so xOf does not divide by zero when all times are
    // equal; a lone time then lands in the middle. With no time set, xOf is not called at all.
    if (any && last - first < 10 * kMinute) {
        first -= 5 * kMinute;
        last += 5 * kMinute;
    }
    const double span = double(last - first);
    const auto xOf = [&](LongDateTime t) { return barLeft + (barRight - barLeft) * (double(t - first) / span); };

    out.labels.push_back(PlaceLabel(left, kMargin, right - left, out.title, 16, true, kInk));
    double y = kMargin + 28;
    // Legend.
    double lx = left;
    // The opacities match the light and full bars drawn in the rows below.
    const std::pair<const char*, double> legend[] = {{"waiting", 0.35}, {"running", 1.0}};
    for (const auto& [word, alpha] : legend) {
        out.boxes.push_back(Filled({lx, y + 3, 18, 10}, {0.4, 0.4, 0.45, alpha}, 2));
        Label l = PlaceLabel(lx + 24, y, 120, word, 11, false, kMuted);
        lx = l.rect.right() + 16;
        out.labels.push_back(std::move(l));
    }
    y += 22;

    // The axis.
    const double axisTop = y;
    Axis axis;
    // Allows one tick per 110 units of bar width, so labels have room: 688 units give 6.
    if (any) axis = TimeAxis(first, last, size_t(std::max(2.0, (barRight - barLeft) / 110)));
    y += 18;
    const size_t shown = std::min(jobs.size(), kMaxRows);
    const bool more = jobs.size() > shown;
    // Worked out ahead of the rows because the grid lines are added before them; the 4 is the gap
    // added below the rule.
    const double rowsBottom = y + 4 + kRowHeight * double(shown + (more ? 1 : 0));
    for (const Tick& tick : axis.ticks) {
        const double x = xOf(tick.at);
        out.boxes.push_back(Filled({x - 0.5, y, 1, rowsBottom - y}, kGrid));
        const TextSize t = MeasureText(tick.label, 10, false);
        // Centres the label on its tick but keeps it from running past the right margin or far
        // into the names.
        const double lx2 = std::clamp(x - t.w / 2, barLeft - 6, right - t.w);
        out.labels.push_back(PlaceLabel(lx2, axisTop, t.w, tick.label, 10, false, kMuted));
    }
    out.boxes.push_back(Filled({left, y, right - left, 1}, kRule));
    y += 4;

    for (size_t i = 0; i < shown; ++i, y += kRowHeight) {
        const JobFacts& j = jobs[i];
        out.rows.push_back({{left, y, right - left, kRowHeight}, i});
        out.labels.push_back(PlaceLabel(left, y + 5, names, j.name, 12, false, kInk));
        const Colour full = StateColour(j.state);
        Colour light = full;
        light.a = 0.35;
        const double barTop = y + 6, barHeight = kRowHeight - 12;
        const LongDateTime start = j.started, end = j.ended;
        bool drawn = false;
        if (j.submitted != 0) {
            // Waiting until it started, or until it ended without starting,
            // or still waiting at the last time known.
            const bool waiting = j.state == jobtool::JobState::Queued;
            // A job submitted at 100 that ended at 400 without starting waits from 100 to 400.
            // With neither time and not queued, the bar has no length and shows as a mark 2 wide.
            // If the times are out of order, no waiting bar is drawn.
            const LongDateTime until = start != 0 ? start : end != 0 ? end : waiting ? last : j.submitted;
            if (until >= j.submitted) {
                out.boxes.push_back(Filled(
                    {xOf(j.submitted), barTop, std::max(2.0, xOf(until) - xOf(j.submitted)), barHeight}, light, 2));
                drawn = true;
            }
        }
        if (start != 0) {
            // A job still running is drawn up to the last time known; one
            // that stopped without an end time as a mark at its start.
            const bool going = j.state == jobtool::JobState::Running || j.state == jobtool::JobState::Launching;
            const LongDateTime until = end != 0 ? end : going ? last : start;
            if (until >= start) {
                out.boxes.push_back(
                    Filled({xOf(start), barTop, std::max(2.0, xOf(until) - xOf(start)), barHeight}, full, 2));
                drawn = true;
            }
        }
        if (!drawn)
            out.labels.push_back(PlaceLabel(barLeft, y + 5, barRight - barLeft, "no times set", 11, false, kMuted));
    }
    if (more) {
        // Marked with kMoreRow in place of a job index, since this row stands for several jobs.
        out.rows.push_back({{left, y, right - left, kRowHeight}, Row::kMoreRow});
        out.labels.push_back(PlaceLabel(left, y + 5, right - left,
                                        "and " + std::to_string(jobs.size() - shown) + " more jobs", 12, true, kMuted));
        y += kRowHeight;
    }
    // An empty list keeps the height of one blank row, so it comes out 128 high, the same as a
    // single job.
    if (jobs.empty()) y += kRowHeight;
    out.height = y + kMargin;
    return out;
}

}  // namespace vesko::pictures
