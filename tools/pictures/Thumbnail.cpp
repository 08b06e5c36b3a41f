// The thumbnail of a job: a square page with a band in the colour of the
// job's state, a square per node in the colour of its state (filled to its
// load), and the job's name. See Pictures.h.
#include <algorithm>
#include <cmath>

#include "tools/pictures/Pictures.h"

namespace vesko::pictures {

// Stacks a state band at the top, the job's name at the foot and a grid of node squares in what is
// left, all scaled from one clamped side length. Band and name are placed first because their
// edges bound the grid. Squares also go into the rows list with their node's index, so a spot on
// the picture can be traced to a node; a job without nodes returns early with that list empty.
Layout LayOutThumbnail(const jobtool::JobFacts& job, int size) {
    Layout out;
    const double s = std::clamp(size, kMinThumbnail, kMaxThumbnail);
    out.width = out.height = s;
    out.background = {0, 0, 0, 0};
    out.title = job.name;
    const double pad = std::max(1.0, std::round(s / 16));
    const Rect page{pad / 2, pad / 2, s - pad, s - pad};
    out.boxes.push_back({page, {1, 1, 1}, s / 20, std::max(1.0, s / 128), {0.70, 0.72, 0.75}});

    // The state band.
    const Rect band{page.x, page.y, page.w, std::round(s * 0.24)};
    out.boxes.push_back(Filled(band, StateColour(job.state), s / 20));
    // Covers the lower half of the band again without a corner radius, so that just its top
    // corners stay round, like the page's.
    out.boxes.push_back(Filled({band.x, band.y + band.h / 2, band.w, band.h / 2}, StateColour(job.state)));
    const double stateSize = s * 0.11;
    const std::string state = jobtool::StateName(job.state);
    const TextSize st = MeasureText(state, stateSize, true);
    out.labels.push_back(PlaceLabel(band.x + pad / 2, band.y + (band.h - st.h) / 2, band.w - pad, state, stateSize,
                                    true, {1, 1, 1}, Align::Centre));

    // The name at the foot.
    const double nameSize = s * 0.085;
    const TextSize nt = MeasureText(job.name, nameSize, false);
    // Measured up from the page's bottom edge; the node area below ends half a pad above this.
    const double nameTop = page.bottom() - pad / 2 - nt.h;
    out.labels.push_back(PlaceLabel(page.x + pad / 2, nameTop, page.w - pad, job.name, nameSize, false,
                                    {0.1, 0.1, 0.12}, Align::Centre));

    // The nodes between them.
    const Rect area{page.x + pad, band.bottom() + pad * 0.75, page.w - 2 * pad, nameTop - band.bottom() - pad * 1.25};
    const size_t count = job.nodes.size();
    if (count == 0) {
        const double size = s * 0.08;
        const TextSize t = MeasureText("no nodes", size, false);
        out.labels.push_back(PlaceLabel(area.x, area.y + (area.h - t.h) / 2, area.w, "no nodes", size, false,
                                        {0.45, 0.45, 0.45}, Align::Centre));
        return out;
    }
    const size_t cells = std::min(count, kMaxCells);
    const bool more = count > kMaxCells;
    // As many columns as give the largest squares.
    size_t columns = 1;
    double cell = 0;
    // Tries each column count with the rows it needs, rounded up. Five nodes in an area of 100 by
    // 60 give sides 12, 20, 30, 25 and 20 for one to five columns, so three columns win. On a tie
    // the fewer columns stay.
    for (size_t c = 1; c <= cells; ++c) {
        const size_t r = (cells + c - 1) / c;
        const double side = std::min(area.w / double(c), area.h / double(r));
        if (side > cell) {
            cell = side;
            columns = c;
        }
    }
    const size_t rows = (cells + columns - 1) / columns;
    // Capped after the columns are chosen, so the grid keeps its shape and is centred with the
    // smaller cell.
    cell = std::min(cell, area.h / 2.5);  // one node is not a wall of colour
    const double gap = std::max(1.0, cell * 0.12);
    const double left = area.x + (area.w - cell * double(columns)) / 2;
    const double top = area.y + (area.h - cell * double(rows)) / 2;
    for (size_t i = 0; i < cells; ++i) {
        const Rect r{left + cell * double(i % columns) + gap / 2, top + cell * double(i / columns) + gap / 2,
                     cell - gap, cell - gap};
        if (more && i == cells - 1) {
            out.boxes.push_back(Filled(r, {0.85, 0.86, 0.88}, gap));
            // The last cell gives up its own node to this count, hence the + 1: five nodes over
            // the limit read "+6".
            const std::string rest = "+" + std::to_string(count - cells + 1);
            const double size = std::max(4.0, r.h * 0.4);
            const TextSize t = MeasureText(rest, size, true);
            out.labels.push_back(
                PlaceLabel(r.x, r.y + (r.h - t.h) / 2, r.w, rest, size, true, {0.3, 0.3, 0.3}, Align::Centre));
            out.rows.push_back({r, Row::kMoreRow});
            break;
        }
        const jobtool::NodeFacts& node = job.nodes[i];
        Colour light = StateColour(node.state);
        light.a = 0.35;
        out.boxes.push_back(Filled(r, light, gap));
        Rect load = r;
        // The load fills from the bottom up: 0.25 covers the lowest quarter of the square, and
        // values outside 0 to 1 are clamped to stay inside it.
        load.h = r.h * std::clamp(node.load, 0.0, 1.0);
        load.y = r.bottom() - load.h;
        if (load.h > 0) out.boxes.push_back(Filled(load, StateColour(node.state), gap));
        out.rows.push_back({r, i});
    }
    return out;
}

}  // namespace vesko::pictures
