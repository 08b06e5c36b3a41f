// Pictures of jobs: the layouts of charts, thumbnails and timelines of the
// examples and of hostile jobs (no nodes, 1,000 nodes, names holding markup,
// names of 255 bytes, times unset or far off), and what cairo makes of them:
// SVG that parses and holds no element a name put there, the same bytes
// twice, PNG of the size asked, one PDF page holding every label as plain
// text. And the tool's chart, timeline and summary as a user runs them.
#include <gtest/gtest.h>

#include <cairo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/desktop_fixtures.h"
#include "tests/support/Shell.h"
#include "tests/support/TestSupport.h"
#include "tools/jobtool/Dates.h"
#include "tools/jobtool/Documents.h"
#include "tools/jobtool/JobFacts.h"
#include "tools/pictures/Paint.h"
#include "tools/pictures/Pictures.h"
#include "tools/pictures/Png.h"

namespace {

namespace fs = std::filesystem;
using namespace vesko::pictures;
using vesko::jobtool::JobFacts;
using vesko::jobtool::JobState;
using vesko::jobtool::NodeFacts;
using vesko::jobtool::NodeState;
using vesko::test::PngSize;
using vesko::test::ShellQuote;

// The tool is run from the build tree, so these tests need it built but not installed.
const std::string kTool = VESKO_BINARY_DIR "/bin/vesko-job";
const fs::path kBuiltExamples = VESKO_BINARY_DIR "/examples";

// A file that cannot be opened reads as an empty string, so a check that the result is not empty
// also checks that the file was written.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every run in a folder is given the same two files, out and err, so commands sharing a folder
// have to run one after another and tests must keep other files off those names.
vesko::test::CommandRun Shell(const std::string& command, const vesko::test::TempDir& dir) {
    return vesko::test::RunCommand(command, dir / "out", dir / "err");
}

// The parser's result is dereferenced unchecked: the text must be a date it accepts, which is why
// the tests pass only literals.
LongDateTime At(const char* text) { return *vesko::jobtool::ParseLongDateTime(text); }

// Every field gets a plausible value, so a test changes just the one it is about and the rest of
// the row still has text to lay out.
NodeFacts Node(const std::string& name, NodeState state = NodeState::Busy) {
    NodeFacts n;
    n.name = name;
    n.address = "10.0.1.11";
    n.processor = "PowerPC G5 (970)";
    n.machine = "PowerMac7,3";
    n.clock = "2000 MHz";
    n.processors = 2;
    n.load = 0.5;
    n.freeMemory = 512 << 20;
    // Two gibibytes is 2147483648, one more than a 32-bit int holds, so the shift is done in 64
    // bits; the 512 MiB above still fits an int.
    n.totalMemory = int64_t(2) << 30;
    n.state = state;
    n.lastReport = At("2005-06-14 10:02:41");
    return n;
}

// Each part catches a different slip: the tag shows text written unescaped, the entity shows text
// unescaped once too often, and the closing tag would end the drawing early.
const std::string kMarkup = "<b>&amp;</svg>";
// W is a wide letter, so the name overflows its cell even on a 2000-wide chart, and its first
// eight bytes are easy to look for in a PDF's text.
const std::string kLongName = std::string(250, 'W') + "<i>z";  // 255 bytes

struct JobCase {
    std::string name;
    JobFacts job;
};

// The examples as documents read back, and the hostile jobs.
std::vector<JobCase> Cases() {
    std::vector<JobCase> out;
    // Names starting with "._" are skipped because they are AppleDouble companions of a document,
    // which carry the same extension but are not documents themselves.
    for (const auto& entry : fs::directory_iterator(kBuiltExamples))
        if (entry.path().extension() == ".job" && entry.path().filename().string().rfind("._", 0) != 0)
            out.push_back({entry.path().filename().string(),
                           vesko::jobtool::FactsOfJob(vesko::jobtool::ReadDocumentRecords(entry.path().string(), 0))});
    // A directory is listed in no fixed order; sorting by name gives the same sequence of cases on
    // every run.
    std::sort(out.begin(), out.end(), [](const JobCase& a, const JobCase& b) { return a.name < b.name; });
    // A gtest ASSERT returns without a value, which a function returning a vector cannot do, so
    // this is an EXPECT and the list is returned whatever it holds.
    EXPECT_EQ(out.size(), 4u) << "the examples are not built";

    JobFacts none;
    none.name = "no nodes";
    none.state = JobState::Queued;
    out.push_back({"no nodes", none});

    JobFacts many;
    many.name = "a thousand nodes";
    many.state = JobState::Running;
    many.submitted = At("2005-06-14 09:58:12");
    many.started = At("2005-06-14 09:58:20");
    // The state cycles through the values 0, 1 and 2, so neighbouring rows differ in state: node-0
    // has 0, node-1 has 1, node-2 has 2 and node-3 has 0 again.
    for (int i = 0; i < 1000; ++i) many.nodes.push_back(Node("node-" + std::to_string(i), NodeState(i % 3)));
    out.push_back({"1000 nodes", many});

    JobFacts markup;
    markup.name = kMarkup;
    markup.library = kMarkup;
    markup.state = JobState::Aborted;
    // The second name tries to leave a text element and open a script, which CheckSvg would report
    // as an element that is not on its list.
    markup.nodes = {Node(kMarkup), Node("</text><script>x</script>")};
    markup.nodes[0].address = "<a href='x'>";
    // A character reference to NUL is not allowed in XML even when well spelled, so the parser
    // would refuse the whole file if this text went in raw. The quotes do the same for text placed
    // in an attribute.
    markup.nodes[0].machine = "&lt;&#0;\"'";
    out.push_back({"markup", markup});

    JobFacts longName;
    longName.name = kLongName;
    longName.nodes = {Node(std::string(31, 'N'))};
    out.push_back({"255-byte name", longName});

    // This case has to stay the last one: TimesNotSetOrOutOfTheCalendarAreSaidSo takes it with
    // cases.back().
    JobFacts times;
    times.name = "times unset and far off";
    times.state = JobState::Terminated;
    // Zero means that no time was set; the chart has to say so rather than print the date that
    // zero counts from.
    times.submitted = 0;
    times.started = At("9999-12-31 23:59:59");
    times.ended = int64_t(1) << 50;  // past the year 9999
    times.nodes = {Node("never reported", NodeState::NoReport)};
    times.nodes[0].lastReport = 0;
    out.push_back({"times", times});
    return out;
}

// Every label lies inside the canvas, and none is empty.
void ExpectInside(const Layout& layout) {
    // The left and top edges are held exactly, while the right and bottom ones get a hundredth of
    // a unit for the rounding of added fractions. A failing label is named by its text through the
    // trace.
    for (const Label& l : layout.labels) {
        SCOPED_TRACE(l.text);
        EXPECT_FALSE(l.text.empty());
        EXPECT_GT(l.rect.w, 0);
        EXPECT_GE(l.rect.x, 0);
        EXPECT_GE(l.rect.y, 0);
        EXPECT_LE(l.rect.right(), layout.width + 0.01);
        EXPECT_LE(l.rect.bottom(), layout.height + 0.01);
    }
    for (const Box& b : layout.boxes) {
        EXPECT_GE(b.rect.x, -0.01);
        EXPECT_LE(b.rect.right(), layout.width + 0.01);
        EXPECT_LE(b.rect.bottom(), layout.height + 0.01);
    }
}

// The text must match in full. A label keeps its whole text even when its cell is too narrow,
// since the cut is made in painting, so a long name can be looked up here uncut.
bool HasLabel(const Layout& layout, const std::string& text) {
    return std::any_of(layout.labels.begin(), layout.labels.end(), [&](const Label& l) { return l.text == text; });
}

// A label whose text is cut to fit its cell.
bool Ellipsized(const Label& l) { return MeasureText(l.text, l.size, l.bold).w > l.rect.w + 0.5; }

TEST(ChartLayout, HasARowPerNodeShownAndEveryLabelInsideTheCanvas) {
    for (const JobCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Layout layout = LayOutChart(c.job, 960);
        // Up to kMaxRows nodes get a row each. Beyond that one more row stands for all the rest,
        // so the thousand-node job has kMaxRows + 1 rows and a label counting 1000 - kMaxRows more
        // nodes.
        const size_t shown = std::min(c.job.nodes.size(), kMaxRows);
        const bool more = c.job.nodes.size() > kMaxRows;
        ASSERT_EQ(layout.rows.size(), shown + (more ? 1 : 0));
        // Row i stands for node i: the chart keeps the job's own node order and does not sort by
        // name or state.
        for (size_t i = 0; i < shown; ++i) EXPECT_EQ(layout.rows[i].item, i);
        if (more) {
            EXPECT_EQ(layout.rows.back().item, Row::kMoreRow);
            EXPECT_TRUE(HasLabel(layout, "and " + std::to_string(c.job.nodes.size() - shown) + " more nodes"));
        }
        // Rows follow one another without overlapping.
        for (size_t i = 1; i < layout.rows.size(); ++i)
            EXPECT_GE(layout.rows[i].rect.y, layout.rows[i - 1].rect.bottom() - 0.01);
        ExpectInside(layout);
        EXPECT_TRUE(HasLabel(layout, c.job.name));
        EXPECT_TRUE(HasLabel(layout, vesko::jobtool::StateName(c.job.state)));
        for (size_t i = 0; i < shown; ++i) EXPECT_TRUE(HasLabel(layout, c.job.nodes[i].name)) << i;
        // Mac OS long times count from the start of 1904, so that year in a label would mean an
        // unset time had been formatted as a date.
        for (const Label& l : layout.labels) EXPECT_EQ(l.text.find("1904"), std::string::npos) << l.text;
    }
}

TEST(ChartLayout, TimesNotSetOrOutOfTheCalendarAreSaidSo) {
    // The list is kept in a variable because times refers into it; taken from a temporary, the
    // reference would dangle after this statement.
    const auto cases = Cases();
    const JobFacts& times = cases.back().job;
    const Layout layout = LayOutChart(times);
    EXPECT_TRUE(HasLabel(layout, "Submitted not set"));
    EXPECT_TRUE(HasLabel(layout, "Started 9999-12-31 23:59:59"));
    EXPECT_TRUE(HasLabel(layout, "Ended out of range"));
    EXPECT_TRUE(HasLabel(layout, "no report"));
}

TEST(ChartLayout, LongNamesAreCutToTheirCellAtEveryWidth) {
    JobFacts job;
    job.name = kLongName;
    job.nodes = {Node(std::string(31, 'N'))};
    // The narrowest width allowed, a common one and a very wide one: the title is too long for all
    // three, and the layout must take the width asked without adjusting it.
    for (const double width : {kMinWidth, 960.0, 2000.0}) {
        SCOPED_TRACE(width);
        const Layout layout = LayOutChart(job, width);
        EXPECT_EQ(layout.width, width);
        ExpectInside(layout);
        // The search is for the whole name, so it also proves that the layout did not shorten the
        // text itself.
        const auto title = std::find_if(layout.labels.begin(), layout.labels.end(),
                                        [&](const Label& l) { return l.text == kLongName; });
        ASSERT_NE(title, layout.labels.end());
        EXPECT_TRUE(Ellipsized(*title));
        // The title stops short of the state badge.
        EXPECT_LT(title->rect.right(), layout.boxes.front().rect.x);
    }
}

// ---------------------------------------------------------------------------
// What cairo makes of the layouts

// What python's XML parser says of an SVG file: "ok" when it parses, has one
// svg element (the root) and only elements that cairo writes.
std::string CheckSvg(const fs::path& svg, const vesko::test::TempDir& dir) {
    // The script walks every element including the root, so exactly one svg element means that
    // none is nested. Elements outside the SVG namespace count as bad too, even if their local
    // name is on the list.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "ns = '{http://www.w3.org/2000/svg}'\n"
        "allowed = {'svg','g','path','rect','use','defs','symbol','clipPath','image','mask','pattern',"
        "'linearGradient','radialGradient','stop','filter','feComposite','feColorMatrix','feFlood','feOffset'}\n"
        "root = E.parse(sys.argv[1]).getroot()\n"
        "bad = [e.tag for e in root.iter() if not e.tag.startswith(ns) or e.tag[len(ns):] not in allowed]\n"
        "svgs = [e for e in root.iter() if e.tag == ns + 'svg']\n"
        "print('ok' if not bad and len(svgs) == 1 and root.tag == ns + 'svg' else 'bad %s %d' % (bad[:5], "
        "len(svgs)))\n";
    // The stream is a temporary that closes at the end of the statement, so the script is
    // completely written before python opens it.
    std::ofstream(dir / "check.py") << script;
    const auto run = Shell("python3 " + ShellQuote((dir / "check.py").string()) + " " + ShellQuote(svg.string()), dir);
    // Errors are appended to the output: a file that does not parse gives a traceback in place of
    // "ok", so callers see the reason in the failed comparison.
    return run.out + run.err;
}

// The text of a PDF, its white space run together.
std::string Squeezed(std::string text) {
    // pdftotext breaks lines and ends pages where it sees fit. Labels are squeezed in the same way
    // before they are looked for, so only the words and their order count.
    text = std::regex_replace(text, std::regex("[\\s\\f]+"), " ");
    return text;
}

TEST(Painting, SvgPngAndPdfOfEveryCase) {
    ASSERT_TRUE(vesko::test::ProgramsPresent({"pdfinfo", "pdftotext"}, "poppler-utils"));
    ASSERT_TRUE(vesko::test::ProgramsPresent({"python3"}, "python3"));
    vesko::test::TempDir dir;
    for (const JobCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Layout layout = LayOutChart(c.job, 900);

        const std::string svg = Render(layout, Format::Svg);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole drawings.
        EXPECT_TRUE(Render(layout, Format::Svg) == svg) << "the same job gives other SVG bytes";
        std::ofstream(dir / "chart.svg", std::ios::binary) << svg;
        EXPECT_EQ(CheckSvg(dir / "chart.svg", dir), "ok\n");
        EXPECT_EQ(svg.find("<b>"), std::string::npos);
        EXPECT_EQ(svg.find("<script"), std::string::npos);

        // A layout may have a fractional size; the image is rounded up so that its last partial
        // row and column are not lost.
        EXPECT_EQ(PngSize(Render(layout, Format::Png)),
                  std::make_pair(uint32_t(std::ceil(layout.width)), uint32_t(std::ceil(layout.height))));

        WritePicture(layout, Format::Pdf, (dir / "chart.pdf").string());
        const auto info = Shell("pdfinfo " + ShellQuote((dir / "chart.pdf").string()), dir);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages:\\s+1\\n"))) << info.out;
        const auto text = Shell("pdftotext -enc UTF-8 " + ShellQuote((dir / "chart.pdf").string()) + " -", dir);
        ASSERT_EQ(text.status, 0) << text.err;
        const std::string pdfText = Squeezed(text.out);
        // For a cut label only the first eight bytes are sought, "WWWWWWWW" for the long name,
        // because the ellipsis falls at a place that depends on the font.
        for (const Label& l : layout.labels) {
            // A cut label shows its start.
            const std::string expected = Squeezed(Ellipsized(l) ? l.text.substr(0, 8) : l.text);
            EXPECT_NE(pdfText.find(expected), std::string::npos) << "\"" << expected << "\" not in the PDF's text";
        }
    }
}

TEST(Painting, ThumbnailsAreSquaresOfTheSizeAsked) {
    for (const JobCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (const int size : {128, 256, 512}) {
            const Layout layout = LayOutThumbnail(c.job, size);
            ExpectInside(layout);
            // Unlike a chart, a thumbnail has no extra row for the nodes left out: beyond
            // kMaxCells there are exactly kMaxCells.
            EXPECT_EQ(layout.rows.size(), std::min(c.job.nodes.size(), kMaxCells));
            EXPECT_TRUE(HasLabel(layout, vesko::jobtool::StateName(c.job.state)));
            EXPECT_EQ(PngSize(Render(layout, Format::Png)), std::make_pair(uint32_t(size), uint32_t(size)));
        }
    }
}

// The PNG of an image, its rows deflated whole or in bands (one zlib stream
// of sync-flushed pieces): every form is one IDAT chunk whose stream zlib
// inflates whole, its Adler-32 checked, to the image's rows, and which
// libpng (through cairo) reads back to the image's pixels. The image mixes
// flat colour (long repeats), stripes, and noise that deflate cannot shrink
// (stored blocks), in rows that no band boundary keeps apart.
struct DecodedPng {
    // The data of all IDAT chunks joined in file order, still compressed; the test inflates it
    // apart from cairo.
    std::string idat;
    // Row after row without the padding a cairo stride may add, so pixel (x, y) is at y * width +
    // x.
    std::vector<uint32_t> pixels;
    // Both stay zero when cairo cannot read the file, which the callers notice as a wrong size.
    int width = 0, height = 0;
};

cairo_status_t ReadFrom(void* closure, unsigned char* data, unsigned int length) {
    auto* in = static_cast<std::pair<const std::string*, size_t>*>(closure);
    // Cairo wants exactly the length it asked for and has no notion of a short read, so running
    // out of data must be an error and nothing may be copied.
    if (in->second + length > in->first->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, in->first->data() + in->second, length);
    in->second += length;
    return CAIRO_STATUS_SUCCESS;
}

DecodedPng Decode(const std::string& png) {
    DecodedPng out;
    // Chunks follow the 8-byte signature, and each takes 12 bytes (length, type and CRC) besides
    // its data. An IHDR with its 13 bytes of data at 8 puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        // The length is stored highest byte first. Each byte goes through uint8_t because a plain
        // char may be signed, and one of 0x80 or more would then spread its sign over the higher
        // bytes.
        const uint32_t length = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                                uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        if (png.compare(at + 4, 4, "IDAT") == 0) out.idat += png.substr(at + 8, length);
        at += 12 + size_t(length);
    }
    // Cairo reads the same bytes again from the start; the second member is how far ReadFrom has
    // got.
    std::pair<const std::string*, size_t> in{&png, 0};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(ReadFrom, &in);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        out.width = cairo_image_surface_get_width(image);
        out.height = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < out.height; ++y) {
            // Rows are found by the stride and not by the width, since cairo may pad each row for
            // alignment.
            const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) + y * stride);
            out.pixels.insert(out.pixels.end(), row, row + out.width);
        }
    }
    cairo_surface_destroy(image);
    return out;
}

TEST(Painting, PngRowsDeflatedWholeOrInBandsReadBackToTheSamePixels) {
    const int width = 700, height = 1201;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards;
    // otherwise it may work from stale contents.
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // A fixed seed and a generator that wraps in 32 bits give the same noise on every run, so a
    // failure can be repeated.
    uint32_t noise = 12345;
    std::vector<uint32_t> expected;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Rows 0 to 399 are flat, 400 to 799 striped and the last 401 noise. In row 400, 400 /
            // 7 is 57, a multiple of 3, so x = 0 is white, while x = 13 makes it 58 and blue. The
            // shift leaves the noise 24 bits, with the top byte zero as in the other colours.
            row[x] = y < 400 ? 0xf4f5f8u : y < 800 ? ((y / 7 + x / 13) % 3 ? 0x2273bfu : 0xffffffu) : noise >> 8;
            expected.push_back(row[x]);
        }
    }
    cairo_surface_mark_dirty(image);
    EXPECT_GT(PngBandsFor(width, height, false), 1) << "an image this large is deflated in bands";

    for (const int bands : {1, 2, 3, kMostBands, 0}) {
        SCOPED_TRACE("bands " + std::to_string(bands));
        const DecodedPng png = Decode(PngOfImage(image, bands));
        // A PNG row is one filter byte and three bytes per pixel: 700 * 3 + 1 = 2101 bytes, and
        // 2523301 for all 1201 rows.
        std::string rows(size_t(height) * (width * 3 + 1), '\0');
        // uncompress takes the room available through this variable and puts the number of bytes
        // made there, so it is set afresh for each form and checked afterwards.
        uLongf made = rows.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &made,
                             reinterpret_cast<const Bytef*>(png.idat.data()), png.idat.size()),
                  Z_OK)
            << "the IDAT stream does not inflate whole, or its Adler-32 is wrong";
        EXPECT_EQ(made, rows.size());
        // The sizes are asserted before the loop below, which reads both vectors by the same
        // index.
        ASSERT_EQ(std::make_pair(png.width, png.height), std::make_pair(width, height));
        ASSERT_EQ(png.pixels.size(), expected.size());
        // Differing pixels are counted so that a bad image gives one failure rather than up to
        // 840700.
        size_t differ = 0;
        // The top byte of an RGB24 pixel is unused and may come back as anything, so only the
        // colour is compared.
        for (size_t i = 0; i < expected.size(); ++i) differ += (png.pixels[i] & 0xffffffu) != expected[i];
        EXPECT_EQ(differ, 0u);
    }
    cairo_surface_destroy(image);
}

// The layout moved up by `rows` whole rows onto a canvas `height` high.
Layout Window(Layout layout, double rows, double height) {
    // The layout came by value, so the caller's stays as it was. The shift has to be a whole
    // number: a fraction would change the smoothing of every edge and no pixel comparison could
    // hold.
    for (Box& box : layout.boxes) box.rect.y -= rows;
    for (Label& label : layout.labels) label.rect.y -= rows;
    layout.height = height;
    return layout;
}

// Where the rows of `part` differ from rows [top, top + part's height) of
// `whole`.
size_t Differences(const DecodedPng& whole, const DecodedPng& part, int top) {
    EXPECT_EQ(part.width, whole.width);
    EXPECT_LE(top + part.height, whole.height);
    // When the part does not fit, all of its pixels count as different and none is read, because
    // the index below would run past the whole image.
    if (part.width != whole.width || top + part.height > whole.height) return part.pixels.size();
    size_t differ = 0;
    // Equal widths make this a plain offset: with width 960 and top 150 the first pixel compared
    // is number 144000 of the whole.
    for (size_t i = 0; i < part.pixels.size(); ++i)
        differ += part.pixels[i] != whole.pixels[size_t(top) * size_t(whole.width) + i];
    return differ;
}

// A large chart's PNG is painted (its boxes in bands, its labels from their
// glyphs) and deflated in bands: its rows are those of the same layout on
// shorter canvases, windows of it painted whole by pango and one cut into
// other bands, so no band's edge shows.
TEST(Painting, ALargeChartPaintedInBandsHasThePixelsOfOnePaintedWhole) {
    JobFacts job;
    job.name = "banded";
    job.state = JobState::Running;
    for (int i = 0; i < 64; ++i) job.nodes.push_back(Node("node-" + std::to_string(i), NodeState(i % 3)));
    // One name that must be cut and one text full of markup are put among the plain rows, so both
    // ways of setting a label meet the bands.
    job.nodes[40].name = kLongName;
    job.nodes[41].machine = kMarkup;
    const Layout large = LayOutChart(job, 960);
    // More than two bands means that at least one has a neighbour on both sides.
    ASSERT_GT(PngBandsFor(int(std::ceil(large.width)), int(std::ceil(large.height)), false), 2);
    const DecodedPng whole = Decode(Render(large, Format::Png));
    ASSERT_EQ(whole.height, int(std::ceil(large.height)));
    const double window = 80;
    // The comparison rests on this: were a window split as well, both images could share the same
    // mistake at an edge.
    ASSERT_EQ(PngBandsFor(int(std::ceil(large.width)), int(window), false), 1) << "a window is painted whole";
    // The last window ends exactly at the bottom row, so the end of the final band is covered too.
    for (const double top : {0.0, 150.0, 1000.0, 1637.0, std::ceil(large.height) - window}) {
        SCOPED_TRACE("window at row " + std::to_string(int(top)));
        EXPECT_EQ(Differences(whole, Decode(Render(Window(large, top, window), Format::Png)), int(top)), 0u);
    }
    // Only the canvas is shortened; what lies below row 1000 is simply clipped. The other height
    // puts the band edges at other rows.
    Layout cut = large;
    cut.height = 1000;
    const DecodedPng part = Decode(Render(cut, Format::Png));
    ASSERT_EQ(part.height, 1000);
    EXPECT_EQ(Differences(whole, part, 0), 0u) << "cut into other bands";
}

// The labels of a large image are painted in its bands from their glyphs:
// each text (cut to its cell, right to left, marks stacked far past its
// line, letters of another font, characters no font has) set across the edge
// of two bands, on a stripe, has the pixels pango paints on a small canvas
// painted whole, the label moved up by whole rows.
TEST(Painting, LabelsAcrossBandEdgesHaveThePixelsPangoPaints) {
    std::string stacked = "Z";  // marks U+0300 to U+0325 above and below, far past the line's rows
    // These code points take two bytes in UTF-8: 0x300 gives CC 80 and 0x325 gives CC A5, 38 marks
    // in all on the one letter.
    for (int mark = 0x300; mark <= 0x325; ++mark) stacked += {char(0xC0 | mark >> 6), char(0x80 | (mark & 0x3F))};
    stacked += " oh";
    const struct {
        const char* name;
        std::string text;
        // The width of the label's cell; 300 forces a cut, while 900 leaves the other texts whole.
        double room;
        // A negative value puts the label below the edge: with -40 its line starts 40 rows into
        // the second band and only its marks reach up towards the first.
        double above;  // the label's top above the band's edge
    } cases[] = {
        {"plain", "g5-rack-17  \u00B7  10.0.1.27", 900, 12},
        {"cut to its cell", kLongName, 300, 12},
        {"markup", kMarkup + " &lt;x&gt;", 900, 12},
        {"right to left", "\u05E2\u05D1\u05D5\u05D3\u05D4 \u0645\u0647\u0645\u0629 job 7", 900, 12},
        {"stacked marks, line above the edge", stacked, 900, 26},
        {"stacked marks, line below the edge", stacked, 900, -40},
        {"another font", "r\u00E9sultats \U0001D49C\U0001D4AE \u0417\u0430\u0434\u0430\u0447\u0430", 900, 12},
        {"no font has it", "node \u0378 \u8A08\u7B97 \U0010FFFD", 900, 12},
    };
    const double width = 960, height = 1600, window = 120;
    const int bands = PngBandsFor(int(width), int(height), false);
    ASSERT_GT(bands, 2);
    ASSERT_EQ(PngBandsFor(int(width), int(window), false), 1) << "a window is painted whole";
    // The window is centred on the edge, which falls at its row 60. If there were 4 bands, the
    // edge would be row 400 and the window would start at 340.
    const int edge = int(height) / bands;  // the first band's last row + 1
    const int top = edge - int(window) / 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.width = width;
        layout.height = height;
        const double y = edge - c.above;
        // The stripe starts 6 rows above the label and is 40 high, so with 12 above the edge it
        // runs from 18 rows before the edge to 22 after it.
        layout.boxes.push_back(Filled({16, y - 6, width - 32, 40}, {0.955, 0.96, 0.97}));
        layout.labels.push_back(PlaceLabel(30, y, c.room, c.text, 20, true, {0.1, 0.1, 0.12}));
        layout.labels.push_back(PlaceLabel(30, y + 16, c.room, c.text, 11, false, {0.36, 0.38, 0.42}));
        const DecodedPng banded = Decode(Render(layout, Format::Png));
        const DecodedPng whole = Decode(Render(Window(layout, top, window), Format::Png));
        EXPECT_EQ(Differences(banded, whole, top), 0u);
        // Ink is any pixel that is neither the white ground nor the stripe, whose colour rounds to
        // f4f5f7. Without this count, two images that both lost their text would compare equal and
        // pass.
        const size_t inked = size_t(std::count_if(whole.pixels.begin(), whole.pixels.end(), [](uint32_t p) {
            return (p & 0xffffffu) != 0xffffffu && (p & 0xffffffu) != 0xf4f5f7u;
        }));
        EXPECT_GT(inked, 300u) << "no text was painted";
    }
}

// A process forked after a large PNG was made (its helper threads left
// behind in the parent) makes one too, and ends, rather than waiting for
// helpers it does not have.
TEST(Painting, AProcessForkedAfterALargePngMakesOneAndEnds) {
    JobFacts job;
    job.name = "forked";
    for (int i = 0; i < 64; ++i) job.nodes.push_back(Node("node-" + std::to_string(i)));
    const Layout layout = LayOutChart(job, 960);
    const auto size = std::make_pair(uint32_t(std::ceil(layout.width)), uint32_t(std::ceil(layout.height)));
    // This first picture has to be made before the fork, since it is what starts the helper
    // threads; a child gets only the thread that called fork.
    ASSERT_EQ(PngSize(Render(layout, Format::Png)), size);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must exit here and never return into gtest, or it would run the remaining tests a
    // second time. Status 3 tells a wrong picture from a crash.
    if (child == 0) std::exit(PngSize(Render(layout, Format::Png)) == size ? 0 : 3);  // runs the exit handlers
    int status = 0;
    pid_t done = 0;
    // The wait is 600 turns of 50 ms, about 30 seconds. waitpid gives 0 while the child runs; its
    // pid, or -1 on an error, ends the loop.
    for (int waited = 0; waited < 600 && done == 0; ++waited) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) ::usleep(50 * 1000);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        // The child has been killed and reaped by now, so a failure leaves neither a stuck process
        // nor a zombie.
        FAIL() << "the forked process did not end";
    }
    // Without a normal exit the status holds a signal and WEXITSTATUS would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// Timelines

TEST(TimeAxis, TicksFitTheSpan) {
    const struct {
        const char* from;
        const char* to;
        TickUnit unit;
    } cases[] = {
        {"2005-06-14 09:58:12", "2005-06-14 10:20:00", TickUnit::Minutes},
        {"2005-06-14 09:58:12", "2005-06-14 18:00:00", TickUnit::Hours},
        {"2005-06-01 00:00:00", "2005-06-20 00:00:00", TickUnit::Days},
        {"2005-01-10 00:00:00", "2005-11-03 16:45:09", TickUnit::Months},
        {"1998-03-01 00:00:00", "2012-07-01 00:00:00", TickUnit::Years},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // Eight is the most ticks allowed, and the unit has to follow from the span: about 22
        // minutes gives minutes, 14 years gives years.
        const Axis axis = TimeAxis(At(c.from), At(c.to), 8);
        EXPECT_EQ(axis.unit, c.unit);
        ASSERT_GE(axis.ticks.size(), 2u);
        EXPECT_LE(axis.ticks.size(), 8u);
        for (size_t i = 0; i < axis.ticks.size(); ++i) {
            // Ticks lie on or between the two ends, so none is drawn outside the bars' area.
            EXPECT_GE(axis.ticks[i].at, At(c.from));
            EXPECT_LE(axis.ticks[i].at, At(c.to));
            EXPECT_FALSE(axis.ticks[i].label.empty());
            if (i > 0) {
                EXPECT_GT(axis.ticks[i].at, axis.ticks[i - 1].at);
            }
        }
    }
    // The month starts in this span run from February to November, ten in all and over the limit
    // of eight, so the step must be longer than a month; the first tick is expected in April.
    EXPECT_EQ(TimeAxis(At("2005-01-10 00:00:00"), At("2005-11-03 16:45:09"), 8).ticks[0].label, "2005-04");
}

TEST(TimelineLayout, ABarPerJobWithItsNameBeside) {
    const auto cases = Cases();
    std::vector<JobFacts> jobs;
    for (const JobCase& c : cases) jobs.push_back(c.job);
    const Layout layout = LayOutTimeline(jobs);
    // This holds while there are no more cases than kMaxRows; otherwise the extra row would come
    // in, as it does below.
    ASSERT_EQ(layout.rows.size(), jobs.size());
    ExpectInside(layout);
    for (const JobFacts& j : jobs) EXPECT_TRUE(HasLabel(layout, j.name)) << j.name;

    // Copies of one job are enough, as only their number matters. It has to exceed kMaxRows for
    // the cap to show.
    std::vector<JobFacts> many(300, jobs[0]);
    const Layout capped = LayOutTimeline(many);
    ASSERT_EQ(capped.rows.size(), kMaxRows + 1);
    EXPECT_EQ(capped.rows.back().item, Row::kMoreRow);
    EXPECT_TRUE(HasLabel(capped, "and " + std::to_string(300 - kMaxRows) + " more jobs"));
    ExpectInside(capped);
}

// ---------------------------------------------------------------------------
// The tool

class PictureToolTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for every test, so each starts with an empty folder of its
    // own.
    vesko::test::TempDir dir;

    // A document made by vesko-job from a description.
    fs::path Make(const std::string& name, const std::string& description) {
        std::ofstream(dir / (name + ".json")) << description;
        const auto run = Shell(ShellQuote(kTool) + " make " + ShellQuote((dir / (name + ".json")).string()) + " " +
                                   ShellQuote((dir / (name + ".job")).string()),
                               dir);
        // The path is returned even when the tool failed; the test then goes on and fails again at
        // its first use of the document.
        EXPECT_EQ(run.status, 0) << run.err;
        return dir / (name + ".job");
    }
};

TEST_F(PictureToolTest, ChartsAHostileDocumentInEachFormat) {
    // The raw string is interrupted to insert the long name as it is. That works because the name
    // holds no quote and no backslash, either of which would break the JSON.
    const fs::path document = Make("hostile", R"({"nodes": [{"name": "<b>&amp;</svg>", "ipAddr": "<i>"}],
        "properties": {"jobName": ")" + kLongName +
                                                  R"(", "jobState": "kJobStateRunning",
                       "submissionTime": "2005-06-14 09:58:12"}})");
    // The upper-case extension must choose the same format, and it makes a second SVG file that is
    // compared with the first below.
    for (const char* extension : {"svg", "png", "pdf", "SVG"}) {
        SCOPED_TRACE(extension);
        const fs::path picture = dir / (std::string("chart.") + extension);
        const auto run = Shell(ShellQuote(kTool) + " chart " + ShellQuote(document.string()) + " -o " +
                                   ShellQuote(picture.string()) + " --width 640",
                               dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.empty());
        EXPECT_FALSE(ReadFile(picture).empty());
    }
    EXPECT_EQ(PngSize(ReadFile(dir / "chart.png")).first, 640u);
    EXPECT_TRUE(ReadFile(dir / "chart.svg") == ReadFile(dir / "chart.SVG")) << "the same job gives other SVG bytes";
    EXPECT_EQ(CheckSvg(dir / "chart.svg", dir), "ok\n");
    const auto text = Shell("pdftotext -enc UTF-8 " + ShellQuote((dir / "chart.pdf").string()) + " -", dir);
    // The markup is expected letter for letter, with "&amp;" still in five characters: the PDF
    // must show the name itself, neither interpreted nor escaped again.
    EXPECT_NE(text.out.find("<b>&amp;</svg>"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("WWWWWWWW"), std::string::npos) << text.out;
    // The description gives no end time, so its absence has to survive the way through the
    // document.
    EXPECT_NE(text.out.find("Ended not set"), std::string::npos) << text.out;
}

TEST_F(PictureToolTest, RefusesWhatItCannotDraw) {
    const fs::path document = kBuiltExamples / "mpich-render-running.job";
    // Status 2 goes with command lines that are wrong in themselves, and status 1 with well-formed
    // ones that fail on a file or its name.
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"chart " + ShellQuote(document.string()) + " -o chart.gif", 1,
         "vesko-job: chart.gif: the picture's type is told by its name: give a .svg, .png or .pdf file\n"},
        {"chart " + ShellQuote(document.string()) + " -o chart.png --width 10", 2, "--width"},
        {"chart " + ShellQuote(document.string()), 2, "--output is required"},
        {"thumbnail -s 0 " + ShellQuote(document.string()) + " t.png", 2, "--size"},
        {"chart missing.job -o chart.png", 1, "vesko-job: missing.job: no such file\n"},
        {"chart " + ShellQuote(document.string()) + " -o no-folder/chart.png", 1,
         "vesko-job: no-folder/chart.png: cannot be written: No such file or directory\n"},
        {"timeline " + ShellQuote(document.string()) + " missing.job -o t.svg", 1,
         "vesko-job: missing.job: no such file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The tool runs inside the folder so that relative names stay short and appear in its
        // messages just as they were given.
        const auto run = vesko::test::RunCommand(
            "cd " + ShellQuote(dir.str()) + " && " + ShellQuote(kTool) + " " + c.arguments, dir / "out", dir / "err");
        EXPECT_EQ(run.status, c.status);
        // A message ending in a line break is the whole of what must be printed; any other is a
        // fragment, for errors where only the option named matters.
        if (c.message.back() == '\n') {
            EXPECT_EQ(run.err, c.message);
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "chart.gif"));
    // Two cases ask for this file, one with a bad width and one with a missing job, so neither may
    // leave even an empty picture behind.
    EXPECT_FALSE(fs::exists(dir / "chart.png"));
}

TEST_F(PictureToolTest, TimelineOfTheExamples) {
    std::string documents;
    // The documents go to the tool in whatever order the folder lists them; the checks below look
    // only for text being present and do not depend on it.
    for (const auto& entry : fs::directory_iterator(kBuiltExamples))
        if (entry.path().extension() == ".job" && entry.path().filename().string().rfind("._", 0) != 0)
            documents += " " + ShellQuote(entry.path().string());
    const auto run =
        Shell(ShellQuote(kTool) + " timeline" + documents + " -o " + ShellQuote((dir / "t.pdf").string()), dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto text = Shell("pdftotext -enc UTF-8 " + ShellQuote((dir / "t.pdf").string()) + " -", dir);
    for (const char* name : {"Harbour flythrough render", "Heat equation parameter sweep", "2005-"})
        EXPECT_NE(text.out.find(name), std::string::npos) << name << " not in " << text.out;
}

TEST_F(PictureToolTest, SummaryShowsTheJobInColumnsAndTimesInTheLocalesForm) {
    // The locale is fixed because the times follow it: in C the date reads "Tue Jun 14 09:58:12
    // 2005", and elsewhere it would not match.
    const auto run = vesko::test::RunCommand("LC_ALL=C " + ShellQuote(kTool) + " show --summary " +
                                                 ShellQuote((kBuiltExamples / "mpich-render-running.job").string()),
                                             dir / "out", dir / "err");
    ASSERT_EQ(run.status, 0) << run.err;
    // Labels are padded to eleven columns: "Job" takes eight spaces and "Submitted" two.
    EXPECT_NE(run.out.find("Job        Harbour flythrough render\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("State      running\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Submitted  Tue Jun 14 09:58:12 2005\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Ended      not set\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("1904"), std::string::npos) << run.out;
    // The node table: every column starts where its heading does.
    std::vector<std::string> lines;
    // The table is taken from its first heading to the end of the output, so anything printed
    // after it would add to the lines counted. If the heading is missing, substr throws and the
    // test fails here.
    std::istringstream in(run.out.substr(run.out.find("NAME")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line of headings and one for each of the job's four nodes.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    for (const char* heading : {"PROCESSOR", "CLOCK", "LOAD", "STATE", "LAST REPORT"}) {
        const size_t at = lines[0].find(heading);
        for (size_t i = 1; i < lines.size(); ++i) {
            // This guards the two reads below. A heading that is absent gives npos, which no line
            // is longer than, so it fails here too.
            ASSERT_GT(lines[i].size(), at);
            // A value starting exactly under its heading with a blank before it shows that the
            // column is aligned left and that the value to its left has not run into it.
            EXPECT_NE(lines[i][at], ' ') << heading << " in " << lines[i];
            EXPECT_EQ(lines[i][at - 1], ' ') << heading << " in " << lines[i];
        }
    }
    // JSON stays the default.
    const auto json =
        Shell(ShellQuote(kTool) + " show " + ShellQuote((kBuiltExamples / "mpich-render-running.job").string()), dir);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with a brace.
    EXPECT_EQ(json.out.rfind("{", 0), 0u);
}

}  // namespace
