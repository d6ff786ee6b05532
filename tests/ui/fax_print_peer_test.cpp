// The fax printer against a real print service: a private CUPS daemon with a cups-pdf queue
// (through CUPS_SERVER), and straight PDF output. Independent tools read the result:
// pdftoppm renders the sheets, pdftotext reads the captions, pdfimages lists the images.
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>

#include "fax/image/test_util.h"
#include "support/private_cups.h"
#include "support/temp_dir.h"
#include "ui/fax_print.h"
#include "ui/print_status_window.h"

namespace pellora::ui {
namespace {

namespace fs = std::filesystem;
using test::PrivateCups;

bool havePoppler() {
    return test::run("command -v pdftoppm && command -v pdftotext && command -v pdfimages && "
                     "command -v pdfinfo") == 0;
}

// One daemon for the whole run: the CUPS client library reads CUPS_SERVER only once.
PrivateCups* cups() {
    static PrivateCups instance;
    static const bool used = [] {
        if (instance.ok()) instance.useInThisProcess();
        return true;
    }();
    (void)used;
    return &instance;
}

#define REQUIRE_CUPS()                                                        \
    do {                                                                      \
        if (!havePoppler()) GTEST_SKIP() << "poppler-utils are not installed"; \
        if (!cups()->ok()) GTEST_SKIP() << cups()->whyNot();                   \
    } while (0)

// A rendered sheet, grey levels 0 (black) .. 255.
struct Sheet {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    bool dark(int x, int y) const { return grey[std::size_t(y) * std::size_t(width) + std::size_t(x)] < 128; }
};

Sheet quarterTurnClockwise(const Sheet& p) {
    Sheet l;
    l.width = p.height;
    l.height = p.width;
    l.grey.resize(p.grey.size());
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x)
            l.grey[std::size_t(y) * std::size_t(l.width) + std::size_t(x)] =
                p.grey[std::size_t(p.height - 1 - x) * std::size_t(p.width) + std::size_t(y)];
    return l;
}

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
    bool empty() const { return right < left; }
};

std::vector<Sheet> renderPdf(const fs::path& pdf, int dpi, const fs::path& work) {
    std::vector<Sheet> sheets;
    const fs::path prefix = work / "sheet";
    if (test::run("pdftoppm -gray -r " + std::to_string(dpi) + " '" + pdf.string() + "' '" +
                  prefix.string() + "'") != 0)
        return sheets;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(work))
        if (e.path().extension() == ".pgm") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string magic;
        int maxval = 0;
        Sheet s;
        in >> magic >> s.width >> s.height >> maxval;
        in.get();
        s.grey.resize(std::size_t(s.width) * std::size_t(s.height));
        in.read(reinterpret_cast<char*>(s.grey.data()), std::streamsize(s.grey.size()));
        sheets.push_back(std::move(s));
        fs::remove(f);
    }
    return sheets;
}

// The dark pixels' bounding box within a region, ignoring strays (a row or column counts
// when it holds at least `minRun` dark pixels).
Box darkBox(const Sheet& s, int x0, int y0, int x1, int y1, int minRun = 8) {
    Box b{x1, y1, x0 - 1, y0 - 1};
    for (int y = y0; y < y1; ++y) {
        int n = 0, first = -1, last = -1;
        for (int x = x0; x < x1; ++x)
            if (s.dark(x, y)) {
                ++n;
                if (first < 0) first = x;
                last = x;
            }
        if (n >= minRun) {
            b.top = std::min(b.top, y);
            b.bottom = std::max(b.bottom, y);
            b.left = std::min(b.left, first);
            b.right = std::max(b.right, last);
        }
    }
    return b;
}

// A fax page with one solid block over the middle half of each side.
constexpr int kBlockL = 432, kBlockR = 1296;  // of 1728 columns
fax::MonoBitmap blockPage(int lines) {
    fax::MonoBitmap bm(1728, lines);
    for (int y = lines / 4; y < lines * 3 / 4; ++y)
        for (int x = kBlockL; x < kBlockR; ++x) bm.setPixel(x, y, true);
    return bm;
}

std::string makeFax(const fs::path& dir, const std::string& name, int pages, bool fine) {
    std::vector<fax::MonoBitmap> bms(std::size_t(pages), blockPage(fine ? 2200 : 1100));
    const std::string file = (dir / name).string();
    EXPECT_EQ(fax::test::writePlf(file, bms, fine), 0);
    return file;
}

// Where the block of a page drawn into device rectangle `t` must appear on a sheet rendered
// at `dpi`, given the printer's paint rectangle origin and resolution.
Box expectedBlock(const QRect& t, const QPoint& origin, int res, int dpi) {
    auto px = [&](double deviceUnits) { return int(std::lround(deviceUnits * dpi / res)); };
    const double x0 = origin.x() + t.left() + double(kBlockL) / 1728 * t.width();
    const double x1 = origin.x() + t.left() + double(kBlockR) / 1728 * t.width();
    const double y0 = origin.y() + t.top() + 0.25 * t.height();
    const double y1 = origin.y() + t.top() + 0.75 * t.height();
    return {px(x0), px(y0), px(x1) - 1, px(y1) - 1};
}

void expectNear(const Box& got, const Box& want, int slack) {
    ASSERT_FALSE(got.empty()) << "no fax page on the sheet";
    EXPECT_NEAR(got.left, want.left, slack);
    EXPECT_NEAR(got.top, want.top, slack);
    EXPECT_NEAR(got.right, want.right, slack);
    EXPECT_NEAR(got.bottom, want.bottom, slack);
}

// A fine fax page of typed text, as a letter arrives: 1728 x 2200 pixels, about 60 lines.
fax::MonoBitmap letterPage(int seed) {
    QImage img(1728, 2200, QImage::Format_Grayscale8);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(26);
        p.setFont(font);
        p.setPen(Qt::black);
        const QString words = QStringLiteral(
            "the quick brown fox jumps over the lazy dog invoice payment received order "
            "number shipment delivery address account balance thank you regards ");
        for (int line = 0; line < 62; ++line) {
            const int at = (line * 37 + seed * 11) % int(words.size() / 2);
            p.drawText(100, 120 + line * 33, words.mid(at) + words.left(at));
        }
    }
    fax::MonoBitmap bm(1728, 2200);
    for (int y = 0; y < 2200; ++y) {
        const uchar* row = img.constScanLine(y);
        for (int x = 0; x < 1728; ++x)
            if (row[x] < 128) bm.setPixel(x, y, true);
    }
    return bm;
}

int pdfPages(const fs::path& pdf) {
    std::string out;
    test::run("pdfinfo '" + pdf.string() + "'", &out);
    const auto at = out.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

std::string pdfText(const fs::path& pdf) {
    std::string out;
    test::run("pdftotext -layout '" + pdf.string() + "' -", &out);
    return out;
}

class FaxPrintCupsTest : public ::testing::Test {
protected:
    // A queue of its own for each test, so its PDFs are its own.
    std::string addQueue(const std::string& name, bool makeDefault = false) {
        std::string error;
        EXPECT_TRUE(cups()->addPdfQueue(name, makeDefault, &error)) << error;
        return name;
    }
    std::vector<fs::path> printed(const std::string& queue, std::size_t count) {
        auto pdfs = cups()->waitForPdfs(queue, count);
        EXPECT_EQ(pdfs.size(), count) << cups()->errorLog();
        return pdfs;
    }
    // The sheets of a printed PDF at 100 dots per inch.
    std::vector<Sheet> renderSheets(const fs::path& pdf) {
        const fs::path work = dir / "render";
        fs::create_directories(work);
        return renderPdf(pdf, 100, work);
    }
    // The block's expected box on a one-page-per-sheet print without captions.
    Box wholeSheetBlock(QPrinter& p, int dpi) {
        const QRect t(0, 0, int(std::lround(p.width() * 0.93)), p.height());
        const QRect paint = p.pageLayout().paintRectPixels(p.resolution());
        return expectedBlock(t, paint.topLeft(), p.resolution(), dpi);
    }

    test::TempDir dir;
};

TEST_F(FaxPrintCupsTest, PrintOnReceiptLandsOnTheDefaultPrinterAtPageScale) {
    REQUIRE_CUPS();
    const std::string queue = addQueue("pellora_default", true);
    QtFaxPrinter fp;
    ASSERT_TRUE(fp.selectPrinter(QString::fromLatin1(kDefaultPrinterName)));
    EXPECT_EQ(fp.qprinter().printerName(), QString::fromStdString(queue));
    // As the main window sets it up for printing on receipt.
    fp.printer().Caption = "Pellora Fax Printer";
    fp.printer().FaxHeader = {"FILE: $F", false};
    fp.printer().FaxFooter = {"Page: $P of $N", false};
    fp.printer().SetFileName(makeFax(dir.path(), "FAX0001.PLF", 2, true));
    QString message;
    ASSERT_TRUE(fp.PrintFile(&message)) << message.toStdString();
    EXPECT_TRUE(message.isEmpty());
    EXPECT_FALSE(fp.statusWindow().isVisible());

    const auto pdfs = printed(queue, 1);
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(pdfPages(pdfs[0]), 2);
    const auto sheets = renderSheets(pdfs[0]);
    ASSERT_EQ(sheets.size(), 2u);
    const Box want = wholeSheetBlock(fp.qprinter(), 100);
    for (const Sheet& s : sheets) expectNear(darkBox(s, 0, 0, s.width, s.height), want, 3);
}

TEST_F(FaxPrintCupsTest, NormalResolutionPrintsAtTrueAspect) {
    REQUIRE_CUPS();
    const std::string queue = addQueue("pellora_normal");
    QtFaxPrinter fp;
    ASSERT_TRUE(fp.selectPrinter(QString::fromStdString(queue)));
    fp.printer().FaxHeader.Enabled = fp.printer().FaxFooter.Enabled = false;
    fp.printer().PrintScale = fax::psNone;
    fp.printer().SetFileName(makeFax(dir.path(), "NORMAL.PLF", 1, false));
    QString message;
    ASSERT_TRUE(fp.PrintFile(&message)) << message.toStdString();
    const auto pdfs = printed(queue, 1);
    ASSERT_EQ(pdfs.size(), 1u);
    const auto sheets = renderSheets(pdfs[0]);
    ASSERT_EQ(sheets.size(), 1u);
    // At 200 dots per inch the block is 864 x 1100 fax pixels (550 normal rows, doubled):
    // 4.32 x 5.5 inches.
    const Box b = darkBox(sheets[0], 0, 0, sheets[0].width, sheets[0].height);
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR(b.right - b.left + 1, 432, 3);
    EXPECT_NEAR(b.bottom - b.top + 1, 550, 3);
}

TEST_F(FaxPrintCupsTest, HeaderAndFooterTextWhenEnabled) {
    REQUIRE_CUPS();
    const std::string queue = addQueue("pellora_captions");
    QtFaxPrinter fp;
    ASSERT_TRUE(fp.selectPrinter(QString::fromStdString(queue)));
    const std::string file = makeFax(dir.path(), "CAPTION.PLF", 2, true);
    fp.printer().FaxHeader = {"FILE: $F", true};
    fp.printer().FaxFooter = {"Page: $P of $N", true};
    fp.printer().SetFileName(file);
    QString message;
    ASSERT_TRUE(fp.PrintFile(&message)) << message.toStdString();
    const auto pdfs = printed(queue, 1);
    ASSERT_EQ(pdfs.size(), 1u);
    // The text as the print service received it (see jobDocuments()).
    const auto documents = cups()->jobDocuments();
    ASSERT_FALSE(documents.empty());
    const std::string text = pdfText(documents.back());
    EXPECT_NE(text.find("FILE: " + file), std::string::npos) << text;
    EXPECT_NE(text.find("Page: 1 of 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Page: 2 of 2"), std::string::npos) << text;
    // The page sits between the captions: its block starts lower than without them.
    const auto sheets = renderSheets(pdfs[0]);
    ASSERT_EQ(sheets.size(), 2u);
    const Box bare = wholeSheetBlock(fp.qprinter(), 100);
    const Box got = darkBox(sheets[0], 0, bare.top - 50, sheets[0].width, bare.bottom + 50);
    EXPECT_GT(got.top, bare.top);
    EXPECT_LT(got.bottom, bare.bottom + 3);
    // The captions are on the printed sheet too: ink above the page and below it.
    const Sheet& s0 = sheets[0];
    EXPECT_FALSE(darkBox(s0, 0, 0, s0.width, got.top - 10, 2).empty());
    EXPECT_FALSE(darkBox(s0, 0, got.bottom + 10, s0.width, s0.height, 2).empty());
    // A picture of the printed sheet for a person to look at (PELLORA_SCREENSHOTS=folder).
    if (const char* folder = std::getenv("PELLORA_SCREENSHOTS"))
        test::run("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + pdfs[0].string() + "' '" +
                  folder + "/printed-sheet'");
}

struct Arrangement {
    const char* name;
    QPageLayout::Orientation orientation;
    int pages;
    int sheets;
    std::vector<std::vector<int>> quarters;  // per sheet: which quarters hold a page (0..3)
};

class FaxPrintArrangement : public FaxPrintCupsTest,
                            public ::testing::WithParamInterface<Arrangement> {};

TEST_P(FaxPrintArrangement, PagesShareSheets) {
    REQUIRE_CUPS();
    const Arrangement& a = GetParam();
    const std::string queue = addQueue(std::string("pellora_") + a.name);
    QtFaxPrinter fp;
    ASSERT_TRUE(fp.selectPrinter(QString::fromStdString(queue)));
    fp.qprinter().setPageOrientation(a.orientation);
    fp.printer().FaxHeader.Enabled = fp.printer().FaxFooter.Enabled = false;
    fp.printer().MultiPage = true;
    fp.printer().SetFileName(makeFax(dir.path(), "MULTI.PLF", a.pages, true));
    QString message;
    ASSERT_TRUE(fp.PrintFile(&message)) << message.toStdString();
    const auto pdfs = printed(queue, 1);
    ASSERT_EQ(pdfs.size(), 1u);
    auto sheets = renderSheets(pdfs[0]);
    ASSERT_EQ(int(sheets.size()), a.sheets);
    // The print service turns a landscape job onto the portrait sheet (content a quarter
    // turn anticlockwise); turn it back to compare with the layout.
    if (a.orientation == QPageLayout::Landscape)
        for (auto& sh : sheets)
            if (sh.height > sh.width) sh = quarterTurnClockwise(sh);

    QPrinter& p = fp.qprinter();
    const bool portrait = a.orientation == QPageLayout::Portrait;
    const int hw = p.width() / 2, hh = portrait ? p.height() / 2 : p.height();
    const QPoint origin = p.pageLayout().paintRectPixels(p.resolution()).topLeft();
    for (int s = 0; s < a.sheets; ++s) {
        const Sheet& sheet = sheets[std::size_t(s)];
        for (int q = 0; q < (portrait ? 4 : 2); ++q) {
            SCOPED_TRACE("sheet " + std::to_string(s + 1) + " place " + std::to_string(q));
            const int left = (q % 2) * hw, top = portrait ? (q / 2) * hh : 0;
            const QRect cell(left + 2, top + 2, hw - 4, hh - 4);
            const QRect t(cell.left(), cell.top(), int(std::lround(cell.width() * 0.93)),
                          cell.height());
            // Look only inside this cell of the rendered sheet.
            auto px = [&](int u, int o) { return int(std::lround(double(u + o) * 100 / p.resolution())); };
            const Box got = darkBox(sheet, px(cell.left(), origin.x()), px(cell.top(), origin.y()),
                                    px(cell.right(), origin.x()), px(cell.bottom(), origin.y()));
            const auto& used = a.quarters[std::size_t(s)];
            if (std::find(used.begin(), used.end(), q) == used.end()) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            expectNear(got, expectedBlock(t, origin, p.resolution(), 100), 3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, FaxPrintArrangement,
    ::testing::Values(Arrangement{"four_portrait", QPageLayout::Portrait, 6, 2,
                                  {{0, 1, 2, 3}, {0, 1}}},
                      Arrangement{"two_landscape", QPageLayout::Landscape, 3, 2, {{0, 1}, {0}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FaxPrintCupsTest, AStoppedOrRefusingPrinterFailsWithAMessage) {
    REQUIRE_CUPS();
    const std::string queue = addQueue("pellora_stopped");
    ASSERT_EQ(cups()->tool("cupsdisable " + queue), 0);
    QtFaxPrinter fp;
    ASSERT_TRUE(fp.selectPrinter(QString::fromStdString(queue)));
    fp.printer().SetFileName(makeFax(dir.path(), "STOP.PLF", 1, true));
    QString message;
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(message.contains(QString::fromStdString(queue))) << message.toStdString();
    EXPECT_FALSE(fp.statusWindow().isVisible());

    const std::string refusing = addQueue("pellora_refusing");
    ASSERT_EQ(cups()->tool("cupsreject " + refusing), 0);
    ASSERT_TRUE(fp.selectPrinter(QString::fromStdString(refusing)));
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(message.contains(QString::fromStdString(refusing))) << message.toStdString();
}

TEST_F(FaxPrintCupsTest, AnUnknownPrinterNameLeavesTheCurrentPrinter) {
    REQUIRE_CUPS();
    const std::string queue = addQueue("pellora_current");
    EXPECT_TRUE(systemHasPrinter());
    EXPECT_TRUE(systemPrinterNames().contains(QString::fromStdString(queue)));
    QtFaxPrinter fp;
    ASSERT_TRUE(fp.selectPrinter(QString::fromStdString(queue)));
    EXPECT_FALSE(fp.selectPrinter(QStringLiteral("No Such Printer")));
    EXPECT_EQ(fp.qprinter().printerName(), QString::fromStdString(queue));
}

TEST_F(FaxPrintCupsTest, APrinterRemovedSinceItWasChosenFailsWithAMessage) {
    REQUIRE_CUPS();
    const std::string queue = addQueue("pellora_removed");
    QtFaxPrinter fp;
    ASSERT_TRUE(fp.selectPrinter(QString::fromStdString(queue)));
    ASSERT_EQ(cups()->tool("lpadmin -x " + queue), 0);
    fp.printer().SetFileName(makeFax(dir.path(), "GONE.PLF", 1, true));
    QString message;
    EXPECT_FALSE(fp.PrintFile(&message));
    EXPECT_TRUE(message.contains(QString::fromStdString(queue))) << message.toStdString();
}

// Straight to a PDF file: the fax page must stay a one-bit image (kilobytes), not become a
// colour JPEG (megabytes).
TEST(FaxPrintPdfTest, PagesAreOneBitImagesInThePdf) {
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils are not installed";
    test::TempDir dir;
    QtFaxPrinter fp;
    const fs::path pdf = dir / "out.pdf";
    fp.qprinter().setOutputFormat(QPrinter::PdfFormat);
    fp.qprinter().setOutputFileName(QString::fromStdString(pdf.string()));
    std::vector<fax::MonoBitmap> pages{letterPage(1), letterPage(2)};
    const std::string file = (dir / "TEXT.PLF").string();
    ASSERT_EQ(fax::test::writePlf(file, pages, true), 0);
    fp.printer().SetFileName(file);
    QString message;
    ASSERT_TRUE(fp.PrintFile(&message)) << message.toStdString();
    if (const char* folder = std::getenv("PELLORA_SCREENSHOTS"))
        test::run("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + pdf.string() + "' '" +
                  folder + "/printed-pdf'; cp '" + pdf.string() + "' '" + folder + "/printed.pdf'");
    std::string list;
    ASSERT_EQ(test::run("pdfimages -list '" + pdf.string() + "'", &list), 0);
    // page num type width height color comp bpc enc ...
    int images = 0;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string page, num, type, width, height, color, comp, bpc, enc;
        if (!(f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc)) continue;
        if (type != "image" && type != "smask" && type != "stencil") continue;
        ++images;
        EXPECT_EQ(width, "1728") << line;
        EXPECT_EQ(height, "2200") << line;
        EXPECT_EQ(bpc, "1") << line;
        EXPECT_NE(enc, "jpeg") << line;
    }
    EXPECT_EQ(images, 2) << list;
    // Kept one bit deep and compressed: well under the pages' raw bits (a JPEG of one such
    // page alone runs to megabytes).
    EXPECT_LT(fs::file_size(pdf), 2u * 1728 * 2200 / 8 / 3);
}

}  // namespace
}  // namespace pellora::ui
