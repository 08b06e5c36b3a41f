// Pictures of jobs: what is drawn where, worked out before anything is
// painted. A layout is a canvas size and lists of boxes and labels, each
// with its rectangle in pixels (points for PDF), and the rows that it shows,
// one per node (or per job) plus the "and N more" row when rows are capped.
// Painting (Paint.h) turns one layout into SVG, PNG or PDF alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vesko::pictures {

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    double right() const { return x + w; }
    double bottom() const { return y + h; }
};

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};

// A filled (and possibly outlined) rectangle.
struct Box {
    Rect rect;
    Colour fill;
    double radius = 0;       // rounded corners
    double strokeWidth = 0;  // 0: no outline
    Colour stroke;
};

// A filled rectangle without an outline.
inline Box Filled(Rect rect, Colour fill, double radius = 0) {
    Box box;
    box.rect = rect;
    box.fill = fill;
    box.radius = radius;
    return box;
}

enum class Align { Left, Centre, Right };

// One line of plain text: never markup. `rect` is where the text stands: as
// wide as the text is, or as its cell when the text is longer, in which case
// it is ellipsized to fit.
struct Label {
    Rect rect;
    std::string text;
    double size = 12;  // font size, pixels
    bool bold = false;
    Colour ink;
    Align align = Align::Left;
};

// A row of a table: a node of a chart, a job of a timeline, or the row that
// says how many more there are (`item` == kMoreRow).
struct Row {
    static constexpr size_t kMoreRow = static_cast<size_t>(-1);
    Rect rect;
    size_t item = 0;
};

struct Layout {
    double width = 0, height = 0;
    Colour background{1, 1, 1, 1};
    std::vector<Box> boxes;     // painted first, in order
    std::vector<Label> labels;  // painted over the boxes, in order
    std::vector<Row> rows;
    std::string title;  // the document's title (PDF metadata)
};

// The font every picture uses.
constexpr const char* kFontFamily = "DejaVu Sans";

// The width and height of a line of plain text.
struct TextSize {
    double w = 0, h = 0;
};
TextSize MeasureText(const std::string& text, double size, bool bold);

// A label of `text` in the cell that starts at (x, y) and is `room` wide:
// as wide as the text, at most `room`.
Label PlaceLabel(double x, double y, double room, const std::string& text, double size, bool bold, Colour ink,
                 Align align = Align::Left);

}  // namespace vesko::pictures
