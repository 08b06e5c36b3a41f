// Painting layouts with cairo, text with pango (always plain text, set with
// pango_layout_set_text, so a name holding markup is shown as it is). See
// Paint.h and Layout.h.
#include "tools/pictures/Paint.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/pictures/Png.h"

namespace vesko::pictures {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void UnrefLayout(PangoLayout* layout) { g_object_unref(layout); }
using OwnedLayout = Owned<PangoLayout, UnrefLayout>;

// Font options shared by measuring and painting, so that a text measured to
// fit its cell fits it on every surface: no hinting of metrics.
cairo_font_options_t* SharedFontOptions() {
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        return o;
    }();
    return options;
}

PangoFontDescription* FontOf(double size, bool bold) {
    // A handful of sizes are used; each description is made once.
    struct Entry {
        double size;
        bool bold;
        PangoFontDescription* font;
    };
    static std::vector<Entry> cache;
    for (const Entry& e : cache)
        if (e.size == size && e.bold == bold) return e.font;
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFontFamily);
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    cache.push_back({size, bold, font});
    return font;
}

PangoContext* MeasuringContext() {
    static PangoContext* context = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_font_options(c, SharedFontOptions());
        return c;
    }();
    return context;
}

// The glyphs of a shaped text as cairo draws them, taken from pango once, so
// that helper threads (which must not call pango) paint the text of their
// bands of a large image with cairo alone. The positions are worked out as
// pango's cairo renderer works them out, so the pixels are those it paints.
// Each run holds a reference to its font: a run outlives the caches below.
struct GlyphRun {
    cairo_scaled_font_t* font = nullptr;
    double x = 0, y = 0;                // the run's origin from the text's, pixels
    std::vector<cairo_glyph_t> glyphs;  // positions from the run's origin

    GlyphRun() = default;
    GlyphRun(const GlyphRun&) = delete;
    GlyphRun& operator=(const GlyphRun&) = delete;
    GlyphRun(GlyphRun&& other) noexcept
        : font(std::exchange(other.font, nullptr)), x(other.x), y(other.y), glyphs(std::move(other.glyphs)) {}
    ~GlyphRun() { cairo_scaled_font_destroy(font); }
};

struct Glyphs {
    std::vector<GlyphRun> runs;
    double inkTop = 0, inkBottom = 0;  // the rows its ink may touch, from the text's top
    bool drawable = true;              // false: only pango draws it (a missing glyph's box, a font in error)
};

std::shared_ptr<const Glyphs> GlyphsOf(PangoLayout* layout) {
    auto out = std::make_shared<Glyphs>();
    PangoRectangle ink{};
    pango_layout_get_extents(layout, &ink, nullptr);
    // A pixel or two past the ink's extents, for antialiasing.
    out->inkTop = std::floor(double(ink.y) / PANGO_SCALE) - 2;
    out->inkBottom = std::ceil(double(ink.y + ink.height) / PANGO_SCALE) + 2;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoRectangle line{};
        pango_layout_iter_get_line_extents(iter, nullptr, &line);
        const int baseline = pango_layout_iter_get_baseline(iter);
        int x = line.x;
        for (GSList* l = pango_layout_iter_get_line_readonly(iter)->runs; l != nullptr; l = l->next) {
            const auto* item = static_cast<const PangoGlyphItem*>(l->data);
            const PangoGlyphString* glyphs = item->glyphs;
            cairo_scaled_font_t* font =
                item->item->analysis.font == nullptr
                    ? nullptr
                    : pango_cairo_font_get_scaled_font(reinterpret_cast<PangoCairoFont*>(item->item->analysis.font));
            if (font == nullptr || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS ||
                (item->item->analysis.flags & PANGO_ANALYSIS_FLAG_CENTERED_BASELINE) != 0)
                out->drawable = false;
            GlyphRun run;
            run.font = font == nullptr ? nullptr : cairo_scaled_font_reference(font);
            x += item->start_x_offset;
            run.x = double(x) / PANGO_SCALE;
            run.y = double(baseline - item->y_offset) / PANGO_SCALE;
            int position = 0;
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                const PangoGlyphInfo& g = glyphs->glyphs[i];
                if (g.glyph != PANGO_GLYPH_EMPTY && (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0) {
                    if (g.glyph != (0x20 | PANGO_GLYPH_UNKNOWN_FLAG)) out->drawable = false;
                } else if (g.glyph != PANGO_GLYPH_EMPTY) {
                    run.glyphs.push_back({g.glyph, double(position + g.geometry.x_offset) / PANGO_SCALE,
                                          double(g.geometry.y_offset) / PANGO_SCALE});
                }
                position += g.geometry.width;
            }
            x += pango_glyph_string_get_width(item->glyphs) + item->end_x_offset;
            if (!run.glyphs.empty()) out->runs.push_back(std::move(run));
        }
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return out;
}

// Texts shaped once: a chart repeats the same processor, machine, clock and
// state texts on every row and is laid out (measured) before it is painted,
// so each distinct text, size and weight is shaped by pango once, and the
// layout that measured it paints it too (and gives its glyphs when they are
// wanted). The caches are emptied when they grow large (a process that draws
// thousands of documents' thumbnails). Pango's calls are made on one thread,
// as is the rest of this library's state.
struct Text {
    OwnedLayout layout;
    TextSize size;
    std::shared_ptr<const Glyphs> glyphs;  // made the first time they are asked for
};

Text& ShapedText(const std::string& text, double size, bool bold) {
    static constexpr size_t kMostTexts = 4096;
    static std::unordered_map<std::string, Text> cache;
    std::string key;
    key.reserve(text.size() + sizeof size + 2);
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key += bold ? 'b' : 'r';
    key += text;
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    if (cache.size() >= kMostTexts) cache.clear();
    OwnedLayout layout(pango_layout_new(MeasuringContext()));
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_font_description(layout.get(), FontOf(size, bold));
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    int w = 0, h = 0;
    pango_layout_get_size(layout.get(), &w, &h);
    const TextSize measured{double(w) / PANGO_SCALE, double(h) / PANGO_SCALE};
    return cache.emplace(std::move(key), Text{std::move(layout), measured, nullptr}).first->second;
}

// The text that paints a label: the one that measured it when the text is no
// wider than its cell, else one that ellipsizes it to the cell (the same
// labels are cut on every row of a chart: each is laid out once).
Text& TextOfLabel(const Label& label) {
    Text& shaped = ShapedText(label.text, label.size, label.bold);
    if (label.align == Align::Left && shaped.size.w <= label.rect.w) return shaped;
    static constexpr size_t kMostTexts = 1024;
    static std::unordered_map<std::string, Text> cache;
    // A little room past the measured width, against rounding.
    const int width = static_cast<int>((label.rect.w + 0.5) * PANGO_SCALE);
    const PangoAlignment align = label.align == Align::Right    ? PANGO_ALIGN_RIGHT
                                 : label.align == Align::Centre ? PANGO_ALIGN_CENTER
                                                                : PANGO_ALIGN_LEFT;
    std::string key;
    key.append(reinterpret_cast<const char*>(&label.size), sizeof label.size);
    key.append(reinterpret_cast<const char*>(&width), sizeof width);
    key += char('0' + int(align));
    key += label.bold ? 'b' : 'r';
    key += label.text;
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    if (cache.size() >= kMostTexts) cache.clear();
    OwnedLayout text(pango_layout_new(MeasuringContext()));
    pango_layout_set_single_paragraph_mode(text.get(), TRUE);
    pango_layout_set_ellipsize(text.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_font_description(text.get(), FontOf(label.size, label.bold));
    pango_layout_set_text(text.get(), label.text.data(), static_cast<int>(label.text.size()));
    pango_layout_set_width(text.get(), width);
    pango_layout_set_alignment(text.get(), align);
    return cache.emplace(std::move(key), Text{std::move(text), shaped.size, nullptr}).first->second;
}

// The glyphs of a label, kept with its text.
std::shared_ptr<const Glyphs> GlyphsOfLabel(const Label& label) {
    Text& text = TextOfLabel(label);
    if (text.glyphs == nullptr) text.glyphs = GlyphsOf(text.layout.get());
    return text.glyphs;
}

void SetColour(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void PathOf(cairo_t* cr, const Rect& r, double radius) {
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        return;
    }
    const double k = std::min({radius, r.w / 2, r.h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.right() - k, r.y + k, k, -M_PI / 2, 0);
    cairo_arc(cr, r.right() - k, r.bottom() - k, k, 0, M_PI / 2);
    cairo_arc(cr, r.x + k, r.bottom() - k, k, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + k, r.y + k, k, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void PaintBox(cairo_t* cr, const Box& box, double x, double y) {
    PathOf(cr, {x, y, box.rect.w, box.rect.h}, box.radius);
    SetColour(cr, box.fill);
    if (box.strokeWidth > 0) {
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, box.strokeWidth);
        SetColour(cr, box.stroke);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
}

void PaintLabel(cairo_t* cr, const Label& label, double x, double y) {
    SetColour(cr, label.ink);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, TextOfLabel(label).layout.get());
}

using OwnedSurface = Owned<cairo_surface_t, cairo_surface_destroy>;
using OwnedCairo = Owned<cairo_t, cairo_destroy>;

// Paints the layout's background and boxes, then its labels. (Drawing a
// repeated box or label once into a recording surface and showing it at each
// place would halve an SVG's numbers, but cairo 1.16's SVG writer leaks some
// 18 KB a picture for such sources: a server drawing charts would grow.)
void PaintBoxes(cairo_t* cr, const Layout& layout) {
    SetColour(cr, layout.background);
    cairo_paint(cr);
    for (const Box& box : layout.boxes) PaintBox(cr, box, box.rect.x, box.rect.y);
}

// The same for rows [first, last) of the picture: the boxes that cannot
// touch them (a pixel past a box and half its outline, for antialiasing)
// are left out.
void PaintBoxesOfRows(cairo_t* cr, const Layout& layout, int first, int last) {
    SetColour(cr, layout.background);
    cairo_paint(cr);
    for (const Box& box : layout.boxes) {
        const double reach = box.strokeWidth / 2 + 1;
        if (box.rect.bottom() + reach <= first || box.rect.y - reach >= last) continue;
        PaintBox(cr, box, box.rect.x, box.rect.y);
    }
}

void PaintLabels(cairo_t* cr, const Layout& layout) {
    for (const Label& label : layout.labels) {
        if (label.rect.w <= 0) continue;
        PaintLabel(cr, label, label.rect.x, label.rect.y);
    }
}

void PaintLayout(cairo_t* cr, const Layout& layout) {
    PaintBoxes(cr, layout);
    PaintLabels(cr, layout);
}

void Check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cannot be drawn: ") + cairo_status_to_string(status));
}

// A label to be painted from its glyphs, and the rows its ink may touch.
struct PlacedGlyphs {
    const Label* label;
    std::shared_ptr<const Glyphs> glyphs;
    double top, bottom;
};

// The glyphs of every label of the layout, in order; empty when some label
// only pango can draw.
std::vector<PlacedGlyphs> GlyphsOfLabels(const Layout& layout) {
    std::vector<PlacedGlyphs> out;
    out.reserve(layout.labels.size());
    for (const Label& label : layout.labels) {
        if (label.rect.w <= 0) continue;
        std::shared_ptr<const Glyphs> glyphs = GlyphsOfLabel(label);
        if (!glyphs->drawable) return {};
        const double top = label.rect.y + glyphs->inkTop, bottom = label.rect.y + glyphs->inkBottom;
        out.push_back({&label, std::move(glyphs), top, bottom});
    }
    return out;
}

// Paints a label from its glyphs as pango_cairo_show_layout paints it: the
// ink as the source, each run's glyphs in its font.
void PaintGlyphs(cairo_t* cr, const PlacedGlyphs& p) {
    thread_local std::vector<cairo_glyph_t> placed;
    SetColour(cr, p.label->ink);
    for (const GlyphRun& run : p.glyphs->runs) {
        const double x = p.label->rect.x + run.x, y = p.label->rect.y + run.y;
        placed.resize(run.glyphs.size());
        for (size_t i = 0; i < run.glyphs.size(); ++i) {
            const cairo_glyph_t& g = run.glyphs[i];
            placed[i] = {g.index, x + g.x, g.y == 0 ? y : y + g.y};
        }
        cairo_set_scaled_font(cr, run.font);
        cairo_show_glyphs(cr, placed.data(), int(placed.size()));
    }
}

// The labels of a large image painted on one thread, in order, as its bands
// are stored: rows [0, finished) have every label that may touch them. (Glyphs
// painted on several threads at once would wait for each other: cairo draws
// every glyph of the process under one lock.)
class LabelPainter {
public:
    LabelPainter(cairo_surface_t* image, std::vector<PlacedGlyphs> labels) : image_(image), labels_(std::move(labels)) {
        // finishedAfter_[i]: the rows that no label after the i-th touches.
        finishedAfter_.resize(labels_.size());
        double top = INT_MAX;
        for (size_t i = labels_.size(); i-- > 0;) {
            finishedAfter_[i] = top;
            top = std::min(top, labels_[i].top);
        }
        finished_ = labels_.empty() ? INT_MAX : std::max(0.0, std::floor(top));
    }

    void Paint() noexcept {
        bool ok = false;
        try {
            OwnedCairo cr(cairo_create(image_));
            for (size_t i = 0; i < labels_.size(); ++i) {
                PaintGlyphs(cr.get(), labels_[i]);
                Finish(finishedAfter_[i]);
            }
            cairo_surface_flush(image_);
            ok = cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
        } catch (...) {
            // no memory for a run's glyphs
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            failed_ = !ok;
        }
        Finish(INT_MAX);
    }

    // Waits until rows [0, last) are finished; false when they cannot be.
    bool Ready(int last) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (finished_ < last) {
            // Each band waits on its own and is woken once, when its rows are
            // finished: a wake of every waiting band at each finished row would
            // cost more than the labels.
            std::condition_variable wake;
            waiting_.push_back({last, &wake});
            wake.wait(lock, [&] { return finished_ >= last; });
        }
        return !failed_;
    }

private:
    struct Waiting {
        int last;
        std::condition_variable* wake;
    };

    void Finish(double rows) {
        const int whole = rows >= INT_MAX ? INT_MAX : std::max(0, int(std::floor(rows)));
        const std::lock_guard<std::mutex> lock(mutex_);
        if (whole <= finished_) return;
        finished_ = whole;
        const auto woken =
            std::partition(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.last > finished_; });
        for (auto w = woken; w != waiting_.end(); ++w) w->wake->notify_one();
        waiting_.erase(woken, waiting_.end());
    }

    cairo_surface_t* image_;
    std::vector<PlacedGlyphs> labels_;
    std::vector<double> finishedAfter_;
    std::mutex mutex_;  // the fields below
    int finished_ = 0;
    bool failed_ = false;
    std::vector<Waiting> waiting_;
};

// A large image painted in bands of its rows on several threads, each band
// through a surface of its own on the same pixels: first its background and
// boxes, then its labels, by cairo from their glyphs on one thread while the
// bands are stored. When some label needs pango, the labels are painted by
// pango on the calling thread before the rows are stored. Returns the PNG.
std::string PngPaintedInBands(cairo_surface_t* image, const Layout& layout) {
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const cairo_format_t format = cairo_image_surface_get_format(image);
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int count = PngBandsFor(width, height, format == CAIRO_FORMAT_ARGB32);
    const auto firstRow = [&](int band) { return int(int64_t(height) * band / count); };
    std::atomic<bool> failed{false};
    RunInBands(count, [&](int b) {
        const int first = firstRow(b), last = firstRow(b + 1);
        OwnedSurface rows(
            cairo_image_surface_create_for_data(data + ptrdiff_t(first) * stride, format, width, last - first, stride));
        OwnedCairo cr(cairo_create(rows.get()));
        cairo_translate(cr.get(), 0, -first);
        PaintBoxesOfRows(cr.get(), layout, first, last);
        cairo_surface_flush(rows.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) failed = true;
    });
    cairo_surface_mark_dirty(image);
    if (failed) throw std::runtime_error("cannot be drawn: the picture's boxes cannot be painted");

    std::vector<PlacedGlyphs> labels = GlyphsOfLabels(layout);
    if (labels.empty()) {
        OwnedCairo cr(cairo_create(image));
        PaintLabels(cr.get(), layout);
        Check(cairo_status(cr.get()));
        return PngOfImage(image);
    }
    LabelPainter painter(image, std::move(labels));
    std::string png =
        PngOfImage(image, 0, {[&] { painter.Paint(); }, [&](int, int last) { return painter.Ready(last); }});
    cairo_surface_mark_dirty(image);
    return png;
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

KeptBuffer& PixelBuffer() {
    static KeptBuffer buffer;
    return buffer;
}

// An image surface in the kept buffer (see KeptBuffer), its pixels cleared
// where the background leaves them: one picture at a time is drawn in it.
cairo_surface_t* ImageSurface(cairo_format_t format, int width, int height) {
    const int stride = cairo_format_stride_for_width(format, width);
    if (stride <= 0 || height <= 0 || height > INT32_MAX / stride)
        return cairo_image_surface_create(format, width, height);  // an error surface, or cairo's own check
    const size_t size = size_t(stride) * size_t(height);
    unsigned char* pixels = PixelBuffer().At(size);
    // An opaque background is painted over every pixel; a clear one is not.
    if (format == CAIRO_FORMAT_ARGB32) std::memset(pixels, 0, size);
    return cairo_image_surface_create_for_data(pixels, format, width, height, stride);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// cairo numbers its surfaces across the whole process and names the SVG's
// group after its surface ("surface1073"); the numbers are made to count from
// 1 in each document, so the same job always gives the same bytes.
std::string RenumberSurfaces(const std::string& svg) {
    static constexpr std::string_view kName = "surface";
    std::string out;
    out.reserve(svg.size());
    std::vector<std::string> seen;
    size_t at = 0;
    for (;;) {
        const size_t found = svg.find(kName, at);
        size_t digits = found == std::string::npos ? found : found + kName.size();
        if (found == std::string::npos) break;
        size_t end = digits;
        while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9') ++end;
        out.append(svg, at, digits - at);
        if (end > digits) {
            const std::string number = svg.substr(digits, end - digits);
            auto it = std::find(seen.begin(), seen.end(), number);
            if (it == seen.end()) it = seen.insert(seen.end(), number);
            out += std::to_string(it - seen.begin() + 1);
        }
        at = end;
    }
    out.append(svg, at, std::string::npos);
    return out;
}

}  // namespace

TextSize MeasureText(const std::string& text, double size, bool bold) { return ShapedText(text, size, bold).size; }

Label PlaceLabel(double x, double y, double room, const std::string& text, double size, bool bold, Colour ink,
                 Align align) {
    const TextSize measured = MeasureText(text, size, bold);
    const double w = std::max(0.0, std::min(measured.w, room));
    double left = x;
    if (align == Align::Right) left = x + room - w;
    if (align == Align::Centre) left = x + (room - w) / 2;
    return {{left, y, w, measured.h}, text, size, bold, ink, Align::Left};
}

Format FormatOfPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : Lower(path.substr(dot + 1));
    if (extension == "svg") return Format::Svg;
    if (extension == "png") return Format::Png;
    if (extension == "pdf") return Format::Pdf;
    throw std::runtime_error(path + ": the picture's type is told by its name: give a .svg, .png or .pdf file");
}

std::string Render(const Layout& layout, Format format) {
    std::string out;
    const double w = std::max(1.0, std::ceil(layout.width));
    const double h = std::max(1.0, std::ceil(layout.height));
    OwnedSurface surface;
    switch (format) {
        case Format::Svg:
            surface.reset(cairo_svg_surface_create_for_stream(AppendBytes, &out, w, h));
            cairo_svg_surface_restrict_to_version(surface.get(), CAIRO_SVG_VERSION_1_1);
            cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
            break;
        case Format::Pdf:
            surface.reset(cairo_pdf_surface_create_for_stream(AppendBytes, &out, w, h));
            if (!layout.title.empty())
                cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, layout.title.c_str());
            cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "vesko-job");
            break;
        case Format::Png:
            // An opaque picture is stored without an alpha channel: a quarter
            // fewer bytes to compress.
            surface.reset(
                ImageSurface(layout.background.a >= 1 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, int(w), int(h)));
            break;
    }
    Check(cairo_surface_status(surface.get()));
    if (format == Format::Png &&
        PngBandsFor(int(w), int(h), cairo_image_surface_get_format(surface.get()) == CAIRO_FORMAT_ARGB32) > 1)
        return PngPaintedInBands(surface.get(), layout);
    {
        OwnedCairo cr(cairo_create(surface.get()));
        PaintLayout(cr.get(), layout);
        Check(cairo_status(cr.get()));
    }
    if (format == Format::Png) out = PngOfImage(surface.get());
    cairo_surface_finish(surface.get());
    Check(cairo_surface_status(surface.get()));
    return format == Format::Svg ? RenumberSurfaces(out) : out;
}

void WritePicture(const Layout& layout, Format format, const std::string& path) {
    const std::string bytes = Render(layout, format);
    const auto fail = [&](const char* what) {
        throw std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
    };
    // Written beside the file and renamed over it, so a reader never sees
    // half a picture and a failure leaves the old one.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) fail("cannot be written");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = saved;
            fail("cannot be written");
        }
        done += size_t(n);
    }
    ::fchmod(
        fd, 0644 & ~[] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }());
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("cannot be written");
    }
}

}  // namespace vesko::pictures

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig's patterns, which pango's default font map keeps (cached font
// lists) for the life of the process and never gives back, are no leaks of
// ours: a sanitizer build's leak checker is told so in every program that
// draws, whatever environment it is started in (a file manager starts a
// thumbnailer with its own).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
