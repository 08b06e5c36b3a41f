// vesko-index chart: the timeline of the jobs that a query finds in the
// index, drawn from their documents: only those found, each named once; a
// document that the index holds but that cannot be read any more is left out
// with one line naming it; nothing found, nothing readable and wrong usage
// end with their exit statuses and write no picture.
#include <fstream>

#include "tests/desktop_fixtures.h"
#include "tests/index_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::IndexFixture;
using vesko::test::NamedJob;
using vesko::test::ShellQuote;

class IndexChart : public IndexFixture {
protected:
    void SetUp() override {
        IndexFixture::SetUp();
        ASSERT_TRUE(vesko::test::ProgramsPresent({"python3", "pdftotext"}, "python3 and poppler-utils"));
        harbour_ = Document("harbour.job", NamedJob("Harbour Survey"));
        night_ = Document("sub/night.job", NamedJob("Harbour <b>Night</b> & Day"));
        Document("render.job", NamedJob("Render Farm"));
        auto r = Index({"update", docs_.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The text of a PDF picture, its lines joined by spaces.
    std::string PdfText(const fs::path& pdf) {
        auto r = vesko::test::RunCommand("pdftotext -enc UTF-8 " + ShellQuote(pdf.string()) + " -", dir_ / "pdf.out",
                                         dir_ / "pdf.err");
        EXPECT_EQ(r.status, 0) << r.err;
        for (char& c : r.out)
            if (c == '\n') c = ' ';
        return r.out;
    }

    // "ok" when the file is SVG that an XML parser reads, with an svg root.
    std::string SvgCheck(const fs::path& svg) {
        auto r = vesko::test::RunCommand(
            "python3 -c " +
                ShellQuote("import sys, xml.etree.ElementTree as E\n"
                           "root = E.parse(sys.argv[1]).getroot()\n"
                           "print('ok' if root.tag == '{http://www.w3.org/2000/svg}svg' else root.tag)") +
                " " + ShellQuote(svg.string()),
            dir_ / "svg.out", dir_ / "svg.err");
        return r.out + r.err;
    }

    fs::path harbour_, night_;
};

TEST_F(IndexChart, DrawsTheJobsThatTheQueryFindsAndOnlyThem) {
    const fs::path svg = dir_ / "harbour.svg", pdf = dir_ / "harbour.pdf";
    auto r = Index({"chart", "harbour", "-o", svg.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SvgCheck(svg), "ok\n");

    // The same query as an expression, the picture as PDF, whose text tells
    // the jobs drawn (the SVG holds its glyphs as outlines).
    r = Index({"chart", "kMDItemDisplayName == \"harbour*\"c", "-o", pdf.string(), "--width", "1200"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("Timeline of 2 jobs"), std::string::npos) << text;
    EXPECT_NE(text.find("Harbour Survey"), std::string::npos) << text;
    EXPECT_NE(text.find("Harbour <b>Night</b> & Day"), std::string::npos) << text;
    EXPECT_EQ(text.find("Render Farm"), std::string::npos) << text;
}

TEST_F(IndexChart, ADocumentThatCannotBeReadIsLeftOutAndNamed) {
    std::ofstream(night_, std::ios::trunc) << "damaged\n";
    const fs::path pdf = dir_ / "chart.pdf";
    auto r = Index({"chart", "harbour", "-o", pdf.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vesko-index: " + night_.string() + ": ", 0), 0u) << r.err;
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("Harbour Survey"), std::string::npos) << text;
    EXPECT_EQ(text.find("Night"), std::string::npos) << text;

    // When none of the documents found can be read, nothing is drawn.
    fs::remove(harbour_);
    const fs::path none = dir_ / "none.svg";
    r = Index({"chart", "harbour", "-o", none.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was drawn"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(none));
}

TEST_F(IndexChart, NothingFoundAndWrongUsageEndWithTheirStatus) {
    const fs::path out = dir_ / "chart.svg";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"chart", "lighthouse", "-o", out.string()}, 1, "vesko-index: no documents found for lighthouse\n"},
        {{"chart", "kMDItemDisplayName == \"lighthouse*\"", "-o", out.string()}, 1, "no documents found"},
        {{"chart", "harbour", "-o", (dir_ / "chart.gif").string()}, 1, "chart.gif: the picture's type"},
        {{"chart", "harbour", "-o", (dir_ / "no-folder/chart.svg").string()}, 1, "cannot be written"},
        {{"chart", "harbour"}, 2, "--output is required"},
        {{"chart", "-o", out.string()}, 2, "query is required"},
        {{"chart", "harbour", "-o", out.string(), "--width", "10"}, 2, "--width"},
        {{"chart", "kMDItemDisplayName ==", "-o", out.string()}, 2, "vesko-index: malformed query: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        auto r = Index(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
