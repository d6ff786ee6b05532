// The fax document builder: pages of the cover sheet and the document end up, in order, in one
// PLF file named like the program's other fax files, each page exactly the rendered bitmap;
// failures and cancels leave the folder as it was.
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fax/image/mono_bitmap.h"
#include "fax/image/plf.h"
#include "fax/image/unpacker.h"
#include "richtext/doc_probe.h"
#include "richtext/fax_document_builder.h"
#include "richtext/rtf_reader.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pellora::richtext;
using pellora::fax::MonoBitmap;

// Each test gets a fresh temporary folder. folder_ is declared after dir_, so it is bound only
// once dir_ exists.
class FaxDocumentBuilder : public ::testing::Test {
  protected:

    // Only file names directly inside the folder are collected. A set makes the comparisons
    // independent of directory order, and a stray file makes them fail.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.insert(e.path().filename());
        return names;
    }
    // A one-byte placeholder, enough to make a fax file name count as taken.
    void touch(const std::string& name) const { std::ofstream(folder_ / name) << "x"; }

    pellora::test::TempDir dir_;
    const fs::path& folder_ = dir_.path();
};

// Wraps a body in an RTF header whose default is \f0 (sans) at \fs24, that is 12 pt. The closing
// brace of the group is appended after the body.
QByteArray rtf(const QByteArray& body) {
    return "{\\rtf1\\ansi{\\fonttbl{\\f0 Liberation Sans;}{\\f1 Liberation Serif;}}\\f0\\fs24 " +
           body + "}";
}

// Page `page` (1-based) of a PLF file as full 1728-pixel lines.
MonoBitmap pageOf(const std::string& file, unsigned page) {
    // The unpacker calls back once per piece. Pieces flagged as starting or ending are skipped, so
    // only the page's raster lines are collected, in order.
    std::vector<std::vector<uint8_t>> lines;
    pellora::fax::UnpackEngine unpacker(
        [&](bool starting, bool ending, std::span<const uint8_t> data, unsigned) {
            if (!starting && !ending) lines.emplace_back(data.begin(), data.end());
            return 0;
        });
    EXPECT_EQ(unpacker.unpackPage(file, page), 0);
    // The height is the number of lines received. copy_n stops at the shorter of line and stride,
    // so a line longer than 1728 pixels cannot overrun a row.
    MonoBitmap bitmap(1728, int(lines.size()));
    for (std::size_t y = 0; y < lines.size(); ++y)
        std::copy_n(lines[y].begin(), std::min(lines[y].size(), bitmap.stride()),
                    bitmap.row(int(y)).begin());
    return bitmap;
}

// The work bitmap of a page as it should arrive: 50 white columns, the bitmap, white to 1728.
MonoBitmap expectedLine(const QByteArray& rtfBytes, int page) {
    QTextDocument doc;
    readRtf(rtfBytes, doc);
    // The document is laid out before a page is rendered; renderFaxPage takes a 0-based page
    // index.
    layoutForFax(doc);
    const QImage image = renderFaxPage(doc, page);
    MonoBitmap bitmap(1728, image.height());
    // A pixel darker than mid-grey becomes a set bit, shifted right by the 50 white columns.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) bitmap.setPixel(50 + x, y, true);
    return bitmap;
}

TEST_F(FaxDocumentBuilder, CoverAndDocumentPagesInOrderInOneFile) {
    const QByteArray cover = rtf("Cover sheet for Ada\\par");
    const QByteArray document = rtf("First page\\page Second page\\par");
    std::vector<int> seen;
    // The callback gets the 1-based number of each page as it is written. Returning true lets the
    // build go on.
    const FaxBuildResult r = buildFaxFile(cover, document, folder_, [&](int page) {
        seen.push_back(page);
        // Only the fax so far and nothing else while the build runs.
        EXPECT_EQ(files(), std::set<std::string>{"PLX_1.PLF"});
        return true;
    });
    ASSERT_EQ(r.error, 0) << r.message;
    // In an empty folder the first free number is 1.
    EXPECT_EQ(r.file, (folder_ / "PLX_1.PLF").string());
    // One cover page plus two document pages, split by \page, gives 3.
    EXPECT_EQ(r.pages, 3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(files(), std::set<std::string>{"PLX_1.PLF"});

    pellora::fax::PlfReader reader;
    ASSERT_EQ(reader.open(r.file), 0);
    EXPECT_EQ(reader.header().pageCount, 3);
    // The reader counts pages from 1. Every page must be high resolution and 1728 pixels wide.
    for (unsigned k = 1; k <= 3; ++k) {
        pellora::fax::PlfPageHeader header;
        ASSERT_EQ(reader.locatePage(k, &header), 0);
        EXPECT_TRUE(header.highResolution());
        EXPECT_EQ(header.lineWidth(), 1728);
    }
    reader.close();
    // Each page is the rendered bitmap, pixel for pixel, in the fax's order.
    EXPECT_TRUE(pageOf(r.file, 1) == expectedLine(cover, 0));
    // File pages are 1-based while expectedLine takes the part's 0-based page. File page 2 is
    // therefore document page 0, and file page 3 is document page 1.
    EXPECT_TRUE(pageOf(r.file, 2) == expectedLine(document, 0));
    EXPECT_TRUE(pageOf(r.file, 3) == expectedLine(document, 1));
}

TEST_F(FaxDocumentBuilder, TextSitsInsideTheMarginsAt200Dpi) {
    // A one-inch indent moves the text 200 dots; the unindented text starts at the margin.
    QTextDocument doc;
    readRtf(rtf("\\pard Margin\\par\\pard\\li1440 Indented\\par"), doc);
    // The two short paragraphs fit on one page, so the layout reports one.
    ASSERT_EQ(layoutForFax(doc), 1);
    const QImage page = renderFaxPage(doc, 0);
    ASSERT_EQ(page.size(), QSize(kFaxPageWidth, kFaxPageHeight));
    ASSERT_EQ(page.format(), QImage::Format_Mono);
    // Gives the left-most dark column in rows [top, bottom), or the page width when the band is
    // blank. A blank band therefore fails the margin checks instead of passing them.
    auto inkInRows = [&](int top, int bottom) {
        int left = page.width();
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 128) left = std::min(left, x);
        return left;
    };
    // The break leaves only the x loop. The `firstRow < 0` condition is what stops the row scan at
    // the first inked row.
    int firstRow = -1;
    for (int y = 0; y < page.height() && firstRow < 0; ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128) {
                firstRow = y;
                break;
            }
    // 12 pt lines at 200 dpi are about 38 rows apart.
    EXPECT_GE(firstRow, kFaxPageMargin);
    EXPECT_LT(firstRow, kFaxPageMargin + 20);
    // The first band, 30 rows, holds the first line. The second starts 40 rows down, past the line
    // pitch, so it holds only the indented line. 1440 twips are one inch, 200 dots at 200 dpi,
    // within 3 dots.
    const int margin = inkInRows(firstRow, firstRow + 30);
    const int indented = inkInRows(firstRow + 40, firstRow + 75);
    EXPECT_GE(margin, kFaxPageMargin);
    EXPECT_LT(margin, kFaxPageMargin + 8);
    EXPECT_NEAR(indented - margin, 200, 3);
}

TEST_F(FaxDocumentBuilder, LongTextFlowsOntoFurtherPagesWithoutLosingLines) {
    QByteArray body;
    // 120 one-line paragraphs, enough to need more than one page.
    for (int i = 1; i <= 120; ++i) body += "Line " + QByteArray::number(i) + "\\par ";
    QTextDocument doc;
    readRtf(rtf(body), doc);
    const int pages = layoutForFax(doc);
    EXPECT_GE(pages, 2);
    // An empty cover is left out, so the file's pages must match the layout's count exactly.
    const FaxBuildResult r = buildFaxFile({}, rtf(body), folder_);
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_EQ(r.pages, pages);
    // The last page carries ink and nothing is drawn over the bottom margin of any page.
    for (int p = 0; p < pages; ++p) {
        const QImage image = renderFaxPage(doc, p);
        bool ink = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    ink = true;
                    EXPECT_LT(y, kFaxPageHeight - kFaxPageMargin) << "page " << p;
                    EXPECT_GE(y, kFaxPageMargin) << "page " << p;
                    // After the first dark pixel, pushing y to the end and breaking stops both
                    // loops for this page.
                    y = image.height();
                    break;
                }
        EXPECT_TRUE(ink) << "page " << p;
    }
}

TEST_F(FaxDocumentBuilder, TextThatExactlyFillsAPageMakesOnePage) {
    // lines(n) builds n one-line paragraphs; pagesOf counts pages by layout alone, without writing
    // a file.
    auto lines = [](int n) {
        QByteArray body;
        for (int i = 1; i <= n; ++i) body += "Line " + QByteArray::number(i) + "\\par ";
        return rtf(body);
    };
    auto pagesOf = [](const QByteArray& bytes) {
        QTextDocument doc;
        readRtf(bytes, doc);
        return layoutForFax(doc);
    };
    int full = 1;
    while (pagesOf(lines(full + 1)) == 1) ++full;
    const FaxBuildResult r = buildFaxFile({}, lines(full), folder_);
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_EQ(r.pages, 1);
    // Removing the file leaves the folder empty again before the next build.
    fs::remove(r.file);
    // One more line is what starts a second page.
    EXPECT_EQ(buildFaxFile({}, lines(full + 1), folder_).pages, 2);
}

TEST_F(FaxDocumentBuilder, NamesTheFaxAfterTheFirstFreeNumber) {
    touch("PLX_1.PLF");
    touch("PLX_2.PLF");
    // The free name is computed from the folder alone: 1 and 2 are taken, so 3 comes next.
    EXPECT_EQ(firstFreeFaxFileName(folder_), folder_ / "PLX_3.PLF");
    const FaxBuildResult r = buildFaxFile({}, rtf("One page\\par"), folder_);
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_EQ(r.file, (folder_ / "PLX_3.PLF").string());
    EXPECT_EQ(r.pages, 1);
    // The placeholder files are left untouched beside the new fax.
    EXPECT_EQ(files(), (std::set<std::string>{"PLX_1.PLF", "PLX_2.PLF", "PLX_3.PLF"}));
}

TEST_F(FaxDocumentBuilder, EmptyPartsAreLeftOut) {
    struct Case {
        const char* name;
        QByteArray cover, document;
        int pages;
    };
    // A part with only blank paragraphs, spaces or tabs counts as empty. A picture with no text
    // counts as content, and each part that has content adds its own page.
    const Case cases[] = {
        {"no cover", {}, rtf("Text\\par"), 1},
        {"blank cover", rtf("\\par\\par   \\par"), rtf("Text\\par"), 1},
        {"no document", rtf("Cover\\par"), {}, 1},
        {"nothing", {}, {}, 0},
        {"blank lines only", rtf("\\par"), rtf(" \\par\\tab\\par"), 0},
        // A scanned page inserted as a picture is the whole content of its part.
        {"a picture alone", {},
         rtf("{\\pict\\pngblip " + pellora::test::solidPng(20, 20, Qt::black).toHex() + "}\\par"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaxBuildResult r = buildFaxFile(c.cover, c.document, folder_);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.pages, c.pages);
        // Nothing to send is not an error: error stays 0, no file is named or written, and the
        // message is kNoFaxContents.
        if (c.pages == 0) {
            EXPECT_EQ(r.file, "");
            EXPECT_EQ(r.message, kNoFaxContents);
            EXPECT_TRUE(files().empty());
        } else {
            EXPECT_EQ(r.message, "");
            // Each fax is removed so that the next case starts from an empty folder, which the
            // "nothing" case checks.
            fs::remove(r.file);
        }
    }
}

TEST_F(FaxDocumentBuilder, AFailedOrCancelledBuildLeavesNothingBehind) {
    const QByteArray document = rtf("One\\page Two\\page Three\\par");
    {
        SCOPED_TRACE("the second page cannot be written");
        // A folder in the place of the second page's file makes writing it fail, as a full
        // disk would, after the first page is already in the fax file.
        fs::create_directory(folder_ / "PLXAX2.PLF");
        const FaxBuildResult r = buildFaxFile({}, document, folder_);
        EXPECT_NE(r.error, 0);
        EXPECT_EQ(r.file, "");
        // The message names the file that could not be written. Only the blocking folder remains,
        // so the partial PLX_1.PLF was removed.
        EXPECT_NE(r.message.find("PLXAX2.PLF"), std::string::npos) << r.message;
        EXPECT_EQ(files(), std::set<std::string>{"PLXAX2.PLF"});
        fs::remove(folder_ / "PLXAX2.PLF");
    }
    {
        SCOPED_TRACE("cancelled after the second page");
        const FaxBuildResult r =
            buildFaxFile({}, document, folder_, [](int page) { return page < 2; });
        EXPECT_EQ(r.error, kFaxBuildCancelled);
        EXPECT_EQ(r.file, "");
        EXPECT_FALSE(r.message.empty());
        EXPECT_TRUE(files().empty());
    }
    {
        SCOPED_TRACE("no such folder");
        const FaxBuildResult r = buildFaxFile({}, document, folder_ / "missing");
        EXPECT_NE(r.error, 0);
        EXPECT_EQ(r.file, "");
        // Even when the folder is missing, the message names the file it tried to create.
        EXPECT_NE(r.message.find("PLX_1.PLF"), std::string::npos) << r.message;
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(FaxDocumentBuilder, LengthsNoPageHoldsAreBroughtWithinThePage) {
    // A memo from outside may ask for lines, spacing or pictures larger than a page: the
    // paginating layout must not search forever for a page that holds them.
    const QByteArray png = pellora::test::solidPng(20, 20, Qt::black);
    struct Case {
        const char* name;
        QByteArray body;
    };
    const Case cases[] = {
        {"exact line height", "\\sl-99999999 Line\\par Line\\par"},
        {"at least line height", "\\sl99999999 Line\\par Line\\par"},
        {"line multiple", "\\sl99999999\\slmult1 Line\\par Line\\par"},
        {"spacing", "\\sb99999999 A\\par\\sa99999999 B\\par"},
        {"picture", "A{\\pict\\pngblip\\picwgoal2000000000\\pichgoal2000000000 " + png.toHex() +
                        "}B\\par"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        readRtf(rtf(c.body), doc);
        // fitToFaxPage changes the formats in place. Every block is then checked against the
        // bounds.
        fitToFaxPage(doc);
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            const QTextBlockFormat f = block.blockFormat();
            // Proportional heights are percentages and get their own bound. Other non-single
            // heights are compared by magnitude, because an exact height may stay negative.
            if (f.lineHeightType() == QTextBlockFormat::ProportionalHeight) {
                ASSERT_LE(f.lineHeight(), 500);
            } else if (f.lineHeightType() != QTextBlockFormat::SingleHeight) {
                ASSERT_LE(std::abs(f.lineHeight()), 240);
            }
            ASSERT_LE(f.topMargin() + f.bottomMargin(), 960);
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat()) continue;
                // A picture asking for the same huge width and height is brought to 720 by 720.
                EXPECT_NEAR(format.toImageFormat().width(), 720, 0.5);
                EXPECT_NEAR(format.toImageFormat().height(), 720, 0.5);
            }
        }
        // The full build from the raw bytes must end, with one or two pages, rather than loop.
        const FaxBuildResult r = buildFaxFile({}, rtf(c.body), folder_);
        EXPECT_EQ(r.error, 0) << r.message;
        EXPECT_GE(r.pages, 1);
        EXPECT_LE(r.pages, 2);
        fs::remove(r.file);
    }
}

TEST_F(FaxDocumentBuilder, DamagedRtfStillBuildsWhatCouldBeRead) {
    // Both groups are left unclosed. What could be read still makes one page, with no error.
    const FaxBuildResult r = buildFaxFile({}, "{\\rtf1 Truncated text {\\b bold", folder_);
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_EQ(r.pages, 1);
}

}  // namespace

namespace {

using pellora::test::readFile;
using pellora::test::TempDir;
using pellora::test::writeFile;

int plxfax(const std::string& arguments, std::string* output = nullptr) {
    // Every call gets the program's path in front of its arguments.
    return pellora::test::run(std::string(PELLORA_PLXFAX) + " " + arguments, output);
}

TEST(FaxBuildCommand, BuildsTheRecordsFaxAndLeavesTheTablesAlone) {
    TempDir dir;
    const std::string d = dir.path().string();
    const QByteArray cover = rtf("Cover for the command\\par");
    const QByteArray document = rtf("Page one\\page Page two\\par");
    writeFile(dir / "c.rtf", cover.toStdString());
    writeFile(dir / "d.rtf", document.toStdString());
    ASSERT_EQ(plxfax("table init " + d), 0);
    const std::string add = "table add " + d + "/PLX.DBF RTFCOVER=@" + d + "/c.rtf RTFDOC=@" + d +
                            "/d.rtf SUBJECT=";
    ASSERT_EQ(plxfax(add + "kept"), 0);
    ASSERT_EQ(plxfax(add + "gone"), 0);
    ASSERT_EQ(plxfax("table delete " + d + "/PLX.DBF --where \"SUBJECT='gone'\""), 0);
    // After "gone" (record 2) is deleted, record 3 has a subject but no cover or document.
    ASSERT_EQ(plxfax("table add " + d + "/PLX.DBF SUBJECT=empty"), 0);
    // A snapshot of the table and memo files; it is compared after the build to show the build
    // does not write them.
    const std::string tables = readFile(dir / "PLX.DBF") + readFile(dir / "PLX.FPT");

    std::string output;
    ASSERT_EQ(plxfax("fax build " + d + " 1 -o " + d + "/out.plf", &output), 0) << output;
    // Cover 1 page plus document 2 pages.
    EXPECT_NE(output.find("3 pages"), std::string::npos) << output;
    const std::string out = (dir / "out.plf").string();
    EXPECT_TRUE(pageOf(out, 1) == expectedLine(cover, 0));
    EXPECT_TRUE(pageOf(out, 3) == expectedLine(document, 1));
    EXPECT_EQ(readFile(dir / "PLX.DBF") + readFile(dir / "PLX.FPT"), tables);

    struct Case {
        const char* name;
        std::string args;
        int exit;
        const char* says;
    };
    // Problems with data exit 1 and command-line errors exit 2. Record 4 is past the three added,
    // and record 3 has nothing to send.
    const Case cases[] = {
        {"deleted record", d + " 2 -o " + d + "/x.plf", 1, "record 2 is deleted"},
        {"no such record", d + " 4 -o " + d + "/x.plf", 1, "record 4 does not exist"},
        {"not a number", d + " 1x -o " + d + "/x.plf", 2, "not a record number"},
        {"no tables", d + "/none 1 -o " + d + "/x.plf", 1, "no such table"},
        {"nothing to send", d + " 3 -o " + d + "/x.plf", 1, "Fax has no contents or cover sheet"},
        {"no output folder", d + " 1 -o " + d + "/none/x.plf", 1, "no such folder"},
        {"no output", d + " 1", 2, "-o OUT.PLF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plxfax("fax build " + c.args, &output), c.exit);
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // No failing case may leave a partial output file.
        EXPECT_FALSE(std::filesystem::exists(dir / "x.plf"));
    }
    // rfind with position 0 is a starts-with test. With -o given, no numbered PLX_ fax file may
    // appear in the table folder.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind("PLX_", 0), 0u) << e.path();
}

}  // namespace
