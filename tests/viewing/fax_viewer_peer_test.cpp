// The viewer window's output checked by independent programs: the page on screen exported as
// BMP, PCX, DCX and PNG and the fax as TIFF and PDF, read back by netpbm, libtiff, poppler and
// ImageMagick; pages printed to a PDF file and read back by poppler.
#include "viewing/fax_viewer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/fax_print.h"
#include "ui/gui_test_util.h"
#include "viewing/fax_viewer_control.h"
#include "viewing/pre_print_form.h"
#include "viewing_test_util.h"

using pellora::test::haveProgram;

namespace {

namespace fs = std::filesystem;
using pellora::fax::MonoBitmap;
using pellora::test::BoxAnswerer;
using pellora::test::run;
using pellora::viewing::TFaxViewer;
using pellora::viewing::TPrePrintForm;
using pellora::viewing::test::knownPages;

// A PBM (P4) or PPM (P6) file as black and white pixels; empty when it is neither.
struct Picture {
    int width = 0, height = 0;
    std::vector<bool> black;
    // Pixels are stored row-major at y * width + x, computed in size_t. There is no bounds check,
    // so x and y must lie inside width x height.
    bool at(int x, int y) const { return black[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// The header is read token by token: magic, width, height and, for P6 only, maxval. skip()
// discards whitespace and '#' comment lines before each token.
Picture readNetpbm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    in >> magic;
    Picture p;
    int maxval = 1;
    auto skip = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
    };
    skip();
    in >> p.width;
    skip();
    in >> p.height;
    if (magic == "P6") {
        skip();
        in >> maxval;
    }
    // Consumes the one whitespace byte that ends the header, since the binary pixel data starts
    // immediately after it.
    in.get();
    // Any other magic, or a width or height that is not positive, gives a 0 x 0 Picture.
    if (p.width <= 0 || p.height <= 0 || (magic != "P4" && magic != "P6")) return {};
    p.black.resize(std::size_t(p.width) * std::size_t(p.height));
    if (magic == "P4") {
        // P4 packs 8 pixels per byte, most significant bit first, and pads each row to whole
        // bytes. Width 1728 gives 216 bytes, width 10 gives 2. A set bit is black.
        const std::size_t rowBytes = std::size_t(p.width + 7) / 8;
        std::vector<unsigned char> row(rowBytes);
        for (int y = 0; y < p.height; ++y) {
            in.read(reinterpret_cast<char*>(row.data()), std::streamsize(rowBytes));
            for (int x = 0; x < p.width; ++x)
                p.black[std::size_t(y) * std::size_t(p.width) + std::size_t(x)] =
                    (row[std::size_t(x) / 8] >> (7 - x % 8)) & 1;
        }
    } else if (magic == "P6" && maxval < 256) {
        // P6 with maxval below 256 has one byte per sample, three per pixel. Only the first sample
        // is tested, and below 128 counts as black. Two-byte samples fall through to the empty
        // result.
        std::vector<unsigned char> row(std::size_t(p.width) * 3);
        for (int y = 0; y < p.height; ++y) {
            in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()));
            for (int x = 0; x < p.width; ++x)
                p.black[std::size_t(y) * std::size_t(p.width) + std::size_t(x)] =
                    row[std::size_t(x) * 3] < 128;
        }
    } else {
        return {};
    }
    // A short read turns the size into -1 x -1, so the caller's width assertion fails instead of
    // comparing a partly filled picture.
    if (!in) p.width = p.height = -1;  // cut short
    return p;
}

// The page count pdfinfo reports; -1 when it says none.
int pdfPages(const fs::path& pdf) {
    std::string out;
    if (run("pdfinfo '" + pdf.string() + "'", &out) != 0) return -1;
    // A failed pdfinfo gives -1. Otherwise atoi starts just past the six characters of "Pages:"
    // and skips the spaces before the number.
    const auto at = out.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

class ViewerOutput : public ::testing::Test {
  protected:
    // Each test gets a fresh 3-page fax of known pages and a shown, activated window.
    // printerAvailable is forced to true, so the print paths run on a machine without printers.
    void SetUp() override {
        pages = knownPages(3);
        file = (dir / "FAX0003.PLF").string();
        ASSERT_EQ(pellora::fax::test::writePlf(file, pages), 0);
        window = std::make_unique<TFaxViewer>(dir.path());
        window->FaxFile = QString::fromStdString(file);
        // This header is drawn on printed pages, and pdftotext finds "To: Smith" and "Subject:
        // Prices" in it later.
        window->HeaderText = QStringLiteral("To: Smith             Subject: Prices             Sent: today");
        window->printerAvailable = [] { return true; };
        window->show();
        window->FormActivate();
    }

    pellora::test::TempDir dir;
    std::string file;
    std::vector<MonoBitmap> pages;
    std::unique_ptr<TFaxViewer> window;
};

TEST_F(ViewerOutput, TheShownPageIsExportedAsTheFileHoldsItAndPeersReadItBack) {
    if (!haveProgram("bmptopnm") || !haveProgram("pcxtoppm") || !haveProgram("convert-im6.q16"))
        GTEST_SKIP() << "netpbm and ImageMagick are needed";
    // Page 2 is now shown, so every export below must match pages[1].
    window->NextButton->click();
    window->rotationItem(1)->trigger();  // turned on screen, not in the export
    // Zooming too must not change the exported pixels, which come from the file at 1728 x 2200.
    window->zoomItem(50)->trigger();
    // ImageMagick 6 reads one-bit PCX pictures with black and white the other way round from
    // netpbm (netpbm's own PCX files too), so through it a PCX or DCX page must match the
    // page or its negative throughout; netpbm decides the colours.
    struct Case { const char* format; std::string reader; bool eitherPolarity; };
    const std::vector<Case> cases = {
        {"BMP", "bmptopnm", false},
        {"PCX", "pcxtoppm", false},
        {"DCX", "pcxtoppm", false},  // the PCX picture the DCX directory points to
        {"BMP", "convert-im6.q16 bmp:- pbm:-", false},
        {"PCX", "convert-im6.q16 pcx:- pbm:-", true},
        {"DCX", "convert-im6.q16 dcx:- pbm:-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " read by " + c.reader);
        const fs::path out = dir / (std::string("page2.") + c.format);
        fs::remove(out);
        // Replaces the save dialog. It checks the format asked for and returns this case's path;
        // out and c are captured by reference for the current iteration.
        window->exportFileChooser = [&](const QString& format) {
            EXPECT_EQ(format.toStdString(), c.format);
            return QString::fromStdString(out.string());
        };
        // BoxAnswerer records message boxes; an export that shows any box fails the case.
        BoxAnswerer boxes;
        if (std::string(c.format) == "BMP") window->ExportPageasBMP1->trigger();
        if (std::string(c.format) == "PCX") window->ExportPageasPCX1->trigger();
        if (std::string(c.format) == "DCX") window->ExportPageasDCX1->trigger();
        ASSERT_TRUE(boxes.seen().empty()) << boxes.seen()[0].text.toStdString();
        ASSERT_TRUE(fs::exists(out));
        std::string input = "'" + out.string() + "'";
        // pcxtoppm reads a single PCX, so for DCX the first picture is cut out of the container.
        if (std::string(c.format) == "DCX" && c.reader == "pcxtoppm") {
            const std::string dcx = pellora::test::readFile(out);
            ASSERT_GE(dcx.size(), 8u);
            const auto b = [&](int i) { return uint32_t(uint8_t(dcx[std::size_t(i)])); };
            // The first little-endian 32-bit word must match the fixed signature. The second word
            // is the byte offset of the first PCX picture.
            ASSERT_EQ(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24, 987654321u);
            const uint32_t first = b(4) | b(5) << 8 | b(6) << 16 | b(7) << 24;
            // tail -c +N starts output at byte N counting from 1, so +first+1 skips exactly
            // `first` bytes: with first = 4100, output starts at offset 4100. The <( ) process
            // substitution is why the command runs under bash.
            input = "<(tail -c +" + std::to_string(first + 1) + " '" + out.string() + "')";
        }
        const fs::path pnm = dir / "read.pnm";
        // What the reader says goes to a file of its own, not into the picture.
        const fs::path said = dir / "said.txt";
        // The reader's stderr goes to said.txt, which is printed only if the width check fails.
        ASSERT_EQ(run("bash -c \"{ " + c.reader + " < " + input + " > '" + pnm.string() + "' 2> '" +
                      said.string() + "'; }\""),
                  0);
        const Picture pic = readNetpbm(pnm);
        ASSERT_EQ(pic.width, 1728) << pellora::test::readFile(said);
        ASSERT_EQ(pic.height, 2200);
        int wrong = 0;
        for (int y = 0; y < 2200; ++y)
            for (int x = 0; x < 1728; ++x)
                if (pic.at(x, y) != pages[1].pixel(x, y)) ++wrong;
        // A reader of the opposite polarity gets every pixel wrong: 1728 * 2200 = 3801600. Only
        // that exact count passes as a negative; any partial mismatch still fails.
        if (c.eitherPolarity && wrong == 1728 * 2200) wrong = 0;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(ViewerOutput, TheFaxIsExportedAsPngTiffAndPdfThatPeersReadBack) {
    if (!haveProgram("pngtopnm") || !haveProgram("tiffinfo") || !haveProgram("pdftoppm") || !haveProgram("convert-im6.q16"))
        GTEST_SKIP() << "netpbm, libtiff tools, poppler-utils and ImageMagick are needed";
    window->NextButton->click();  // PNG takes the page on screen; TIFF and PDF the whole fax
    struct Case {
        QAction* action;
        const char* format;
        const char* file;
        std::string reader;  // writes page 2 as a PBM or PPM to the file after "> "
    };
    const fs::path pnm = dir / "read.pnm";
    const std::string to = " > '" + pnm.string() + "'";
    // Each reader leaves page 2 in read.pnm. "[1]" picks the second TIFF directory, counting from
    // 0. pdftoppm renders only page 2 in mono at the resolution that yields the 1728 x 2200
    // asserted below, and -singlefile writes read.pbm, which is moved into place.
    const std::vector<Case> cases = {
        {window->ExportPageasPNG1, "PNG", "page2.png", "pngtopnm '" + (dir / "page2.png").string() + "'" + to},
        {window->ExportFaxasTIFF1, "TIF", "fax.tif",
         "convert-im6.q16 'tif:" + (dir / "fax.tif").string() + "[1]' pbm:-" + to},
        {window->ExportFaxasPDF1, "PDF", "fax.pdf",
         "pdftoppm -mono -rx 204 -ry 196 -f 2 -l 2 -singlefile '" + (dir / "fax.pdf").string() + "' '" +
             (dir / "read").string() + "' && mv '" + (dir / "read.pbm").string() + "'" + " '" + pnm.string() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path out = dir / c.file;
        window->exportFileChooser = [&](const QString& format) {
            EXPECT_EQ(format.toStdString(), c.format);
            return QString::fromStdString(out.string());
        };
        BoxAnswerer boxes;
        c.action->trigger();
        ASSERT_TRUE(boxes.seen().empty()) << boxes.seen()[0].text.toStdString();
        ASSERT_TRUE(fs::exists(out));
        // Removing the previous read.pnm makes a reader that writes nothing fail in readNetpbm,
        // instead of passing on the last case's picture.
        fs::remove(pnm);
        ASSERT_EQ(run("bash -c \"" + c.reader + "\""), 0);
        const Picture pic = readNetpbm(pnm);
        ASSERT_EQ(pic.width, 1728);
        ASSERT_EQ(pic.height, 2200);
        int wrong = 0;
        for (int y = 0; y < 2200; ++y)
            for (int x = 0; x < 1728; ++x)
                if (pic.at(x, y) != pages[1].pixel(x, y)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
    // Every page went into the TIFF and the PDF.
    std::string info;
    ASSERT_EQ(run("tiffinfo '" + (dir / "fax.tif").string() + "'", &info), 0);
    int directories = 0;
    // Counts "TIFF Directory" in tiffinfo's output. ++at moves past each match so the search
    // advances; one directory per page gives 3.
    for (std::size_t at = 0; (at = info.find("TIFF Directory", at)) != std::string::npos; ++at) ++directories;
    EXPECT_EQ(directories, 3);
    EXPECT_EQ(pdfPages(dir / "fax.pdf"), 3);
}

TEST_F(ViewerOutput, PagesPrintedToAPdfCarryTheHeaderAndFooter) {
    if (!haveProgram("pdftotext") || !haveProgram("pdfinfo")) GTEST_SKIP() << "poppler-utils are needed";
    const fs::path pdf = dir / "page.pdf";
    // The viewer's own QPrinter is pointed at page.pdf, so both print commands below write there.
    QPrinter& printer = window->FaxPrinter().qprinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    window->onPrePrint = [](TPrePrintForm& form) {
        // singleShot(0) queues the click until the form's modal loop is running, so BitBtn1
        // accepts the options rather than firing before the form is shown.
        QTimer::singleShot(0, &form, [&form] { form.BitBtn1->click(); });
    };
    BoxAnswerer boxes;

    // The page on screen: page 2, alone.
    window->NextButton->click();
    // Prints only the page on screen, so the PDF has one page and its footer carries the fax's
    // page number: 2 of 3.
    window->ExplorerButton1Click();
    ASSERT_TRUE(boxes.seen().empty()) << boxes.seen()[0].text.toStdString();
    EXPECT_EQ(pdfPages(pdf), 1);
    std::string out;
    ASSERT_EQ(run("pdftotext -layout '" + pdf.string() + "' -", &out), 0);
    EXPECT_NE(out.find("To: Smith"), std::string::npos) << out;
    EXPECT_NE(out.find("Page: 2 of 3"), std::string::npos) << out;

    // Print: the whole fax is proposed; without the footer the page numbers are gone.
    fs::remove(pdf);
    // The second handler checks that the full range 1..3 is proposed, turns the footer off, and
    // leaves the header on.
    window->onPrePrint = [](TPrePrintForm& form) {
        EXPECT_EQ(form.FromPage->value(), 1);
        EXPECT_EQ(form.ToPage->value(), 3);
        form.PrintFooter->setChecked(false);
        QTimer::singleShot(0, &form, [&form] { form.BitBtn1->click(); });
    };
    window->PrintButtonClick();
    ASSERT_TRUE(boxes.seen().empty()) << boxes.seen()[0].text.toStdString();
    EXPECT_EQ(pdfPages(pdf), 3);
    ASSERT_EQ(run("pdftotext -layout '" + pdf.string() + "' -", &out), 0);
    EXPECT_NE(out.find("Subject: Prices"), std::string::npos) << out;
    // No "Page: " anywhere shows that none of the three pages has a footer.
    EXPECT_EQ(out.find("Page: "), std::string::npos) << out;
}

}  // namespace
