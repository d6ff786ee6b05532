// Page inputs: TIFFs through libtiff (fax-coded, LZW, grey, several pages, other resolutions),
// PDF pages through poppler, and the step that makes a grey page one bit (thresholded text,
// dithered pictures) at fax resolution.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fax/image/convert/convert_util.h"
#include "fax/image/convert/fax_converter.h"
#include "fax/image/convert/page_image.h"

namespace pellora::fax::test {
namespace {

namespace fs = std::filesystem;

struct TiffPage {
    MonoBitmap bm;
    int compression = COMPRESSION_NONE;
    int bits = 1;  // 1, or 8 for grey (black 0, white 255), or 24 for colour
    float xres = 204, yres = 196;
    uint32_t group3Options = 0;
    int fillOrder = FILLORDER_MSB2LSB;
};

// Writes the pages with libtiff (the writer under test is the reader's own library, so these
// check our use of it; the peer tests write with tiffcp and ImageMagick).
void writeTiff(const std::string& name, const std::vector<TiffPage>& pages) {
    TIFF* t = TIFFOpen(name.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (const auto& p : pages) {
        const int w = p.bm.width(), h = p.bm.height();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(p.bits == 24 ? 8 : p.bits));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p.bits == 24 ? 3 : 1));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     p.bits == 1 ? PHOTOMETRIC_MINISWHITE
                                 : p.bits == 8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(p.compression));
        if (p.compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, p.group3Options);
        TIFFSetField(t, TIFFTAG_FILLORDER, uint16_t(p.fillOrder));
        TIFFSetField(t, TIFFTAG_XRESOLUTION, p.xres);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, p.yres);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.compression == COMPRESSION_NONE ? 16 : h));
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<uint8_t> row;
        for (int y = 0; y < h; ++y) {
            if (p.bits == 1) {
                const auto r = p.bm.row(y);
                row.assign(r.begin(), r.end());
            } else {
                const int n = p.bits / 8;
                row.assign(std::size_t(w * n), 0);
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < n; ++c)
                        row[std::size_t(x * n + c)] = p.bm.pixel(x, y) ? 0 : 255;
            }
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

struct Converted {
    int rc = 0;
    std::vector<ConvertedPage> pages;
    bool outputLeft = false;
};

Converted convertFile(const std::string& in, TFaxInputDocumentType kind, bool fine = true,
                      unsigned options = 0, unsigned margin = 0) {
    TFaxConverter c;
    c.InputDocumentType = kind;
    c.SetDocumentFile(in);
    c.LeftMargin = margin;
    c.SetOptions(options);
    c.Resolution = fine ? frHigh : frNormal;
    Converted r;
    r.rc = c.Convert();
    r.outputLeft = fs::exists(c.OutputName());
    if (r.rc == 0) r.pages = readPages(c.OutputName());
    return r;
}

void expectSame(const ConvertedPage& page, const MonoBitmap& bm, const std::string& what) {
    ASSERT_EQ(int(page.lines.size()), bm.height()) << what;
    for (int y = 0; y < bm.height(); ++y)
        ASSERT_EQ(page.lines[std::size_t(y)], placedRow(bm, y, 0, 1728, 1728))
            << what << ", row " << y;
}

TEST(TiffPages, FaxCodedCompressedGreyAndColourKeepEveryPixel) {
    const MonoBitmap a = textLikePage(1728, 300, 7), b = textLikePage(1728, 120, 8);
    struct Case {
        const char* what;
        TiffPage p;
    } cases[] = {
        {"G3 1-D", {a, COMPRESSION_CCITTFAX3}},
        {"G3 2-D", {a, COMPRESSION_CCITTFAX3, 1, 204, 196, GROUP3OPT_2DENCODING}},
        {"G3 1-D, least significant bit first",
         {a, COMPRESSION_CCITTFAX3, 1, 204, 196, 0, FILLORDER_LSB2MSB}},
        {"G4", {a, COMPRESSION_CCITTFAX4}},
        {"LZW", {a, COMPRESSION_LZW}},
        {"Deflate", {a, COMPRESSION_ADOBE_DEFLATE}},
        {"grey", {a, COMPRESSION_LZW, 8}},
        {"colour", {a, COMPRESSION_NONE, 24}},
    };
    for (const auto& k : cases) {
        TempDir dir;
        writeTiff(dir.file("in.tif"), {k.p});
        const auto r = convertFile(dir.file("in.tif"), idTiff);
        ASSERT_EQ(r.rc, 0) << k.what;
        ASSERT_EQ(r.pages.size(), 1u) << k.what;
        EXPECT_TRUE(r.pages[0].header.highResolution());
        expectSame(r.pages[0], a, k.what);
    }
    // Several pages: each a page, in order.
    TempDir dir;
    writeTiff(dir.file("two.tif"), {{a, COMPRESSION_CCITTFAX4}, {b, COMPRESSION_CCITTFAX4}});
    const auto r = convertFile(dir.file("two.tif"), idTiff);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.pages.size(), 2u);
    expectSame(r.pages[0], a, "page 1");
    expectSame(r.pages[1], b, "page 2");
}

// The rows and columns, first and last, that the black pixels of a fax page's lines span;
// top and bottom -1 when there are none.
struct InkBox {
    int top = -1, bottom = -1, left = 1728, right = -1;
};

InkBox inkBox(const std::vector<Line>& lines) {
    InkBox box;
    for (int y = 0; y < int(lines.size()); ++y)
        for (int x = 0; x < 1728; ++x)
            if (black(lines[std::size_t(y)], x)) {
                if (box.top < 0) box.top = y;
                box.bottom = y;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
            }
    return box;
}

TEST(TiffPages, ScaledToFaxResolution) {
    // A 400 dpi square scan of 2 x 1 inches; and a fine fax converted at normal resolution.
    MonoBitmap scan(800, 400);
    for (int y = 100; y < 300; ++y)
        for (int x = 200; x < 600; ++x) scan.setPixel(x, y, true);
    struct Case {
        const char* what;
        TiffPage p;
        bool fine;
        int width, height;  // of the black box on the fax page
        int lines;
    } cases[] = {
        {"400 dpi at fine", {scan, COMPRESSION_CCITTFAX4, 1, 400, 400}, true, 204, 98, 196},
        {"400 dpi at normal", {scan, COMPRESSION_CCITTFAX4, 1, 400, 400}, false, 204, 49, 98},
        {"fine fax at normal", {scan, COMPRESSION_CCITTFAX4, 1, 204, 196}, false, 400, 100, 200},
        // wider than the line: shrunk to it, shape kept
        {"too wide", {scan, COMPRESSION_CCITTFAX4, 1, 51, 196}, true, 864, 108, 216},
    };
    for (const auto& k : cases) {
        TempDir dir;
        writeTiff(dir.file("in.tif"), {k.p});
        const auto r = convertFile(dir.file("in.tif"), idTiff, k.fine);
        ASSERT_EQ(r.rc, 0) << k.what;
        ASSERT_EQ(r.pages.size(), 1u);
        const auto& lines = r.pages[0].lines;
        EXPECT_NEAR(int(lines.size()), k.lines, 1) << k.what;
        const auto [top, bottom, left, right] = inkBox(lines);
        EXPECT_NEAR(right - left + 1, k.width, 2) << k.what;
        EXPECT_NEAR(bottom - top + 1, k.height, 2) << k.what;
    }
}

TEST(TiffPages, OwnReaderKeepsItsFiles) {
    // A one-page uncompressed bilevel TIFF still goes through the own reader: no scaling by
    // resolution, placed by the converter's rules (double width at normal resolution).
    const MonoBitmap bm = textLikePage(400, 20, 3);
    TempDir dir;
    writeFile(dir.file("own.tif"), makeTiff(bm, {}));
    TFaxConverter c;
    c.InputDocumentType = idTiff;
    c.SetDocumentFile(dir.file("own.tif"));
    c.LeftMargin = 0;
    ASSERT_EQ(c.Convert(), 0);
    const auto pages = readPages(c.OutputName());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].lines.size(), 20u);  // rows as they are
}

TEST(TiffPages, DamagedAndForeignFiles) {
    TempDir dir;
    const MonoBitmap bm = textLikePage(1728, 100, 4);
    writeTiff(dir.file("g4.tif"), {{bm, COMPRESSION_CCITTFAX4}});
    auto bytes = readFile(dir.file("g4.tif"));
    auto cut = bytes;
    cut.resize(bytes.size() / 3);  // the directory (at the end) is gone
    auto garbled = bytes;
    for (std::size_t i = 8; i < bytes.size() / 2; i += 3) garbled[i] = uint8_t(garbled[i] * 7 + 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {{"cut", cut}, {"garbled data", garbled}, {"text", {'h', 'e', 'l', 'l', 'o'}}};
    for (const auto& k : cases) {
        writeFile(dir.file("bad.tif"), k.bytes);
        const auto r = convertFile(dir.file("bad.tif"), idTiff);
        // Either an error with nothing left behind, or pages (a damaged G4 strip decodes to
        // something); never a crash or a half-written file.
        if (r.rc) {
            EXPECT_FALSE(r.outputLeft) << k.what;
            EXPECT_TRUE(r.rc == -8002 || r.rc == -161 || r.rc == -8001) << k.what << " " << r.rc;
        }
    }
    EXPECT_EQ(convertFile(dir.file("missing.tif"), idTiff).rc, -2);
}

// A PDF of `pages` pages, each drawing `content` (PDF operators) on w x h points; F1 is
// Helvetica; `pageExtra` goes into each page's dictionary.
std::string pdfFile(const std::string& content, int w = 612, int h = 792, int pages = 1,
                    const std::string& pageExtra = "") {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offs;
    auto obj = [&](const std::string& body) {
        offs.push_back(out.size());
        out += std::to_string(offs.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    std::string kids;
    for (int k = 0; k < pages; ++k) kids += std::to_string(3 + 2 * k) + " 0 R ";
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int k = 0; k < pages; ++k) {
        obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " +
            std::to_string(h) + "] /Contents " + std::to_string(4 + 2 * k) +
            " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica"
            " >> >> >>" + pageExtra + " >>");
        obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
            "\nendstream");
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offs.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (auto o : offs) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offs.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

TEST(PdfPages, PageFitsTheLineAndShapesStayInPlace) {
    TempDir dir;
    // A black box from (72, 72) to (144, 144) points from the top-left on a letter page.
    const std::string box = "0 g 72 648 72 72 re f";
    std::ofstream(dir.file("box.pdf"), std::ios::binary) << pdfFile(box, 612, 792, 2);
    for (bool fine : {true, false}) {
        const auto r = convertFile(dir.file("box.pdf"), idPdf, fine, 0, 50);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.pages.size(), 2u);
        const double scale = 1678.0 / 612;  // pixels per point across (the margin's 50 off)
        const double down = scale * (fine ? 196.0 : 98.0) / 204;
        const auto& lines = r.pages[0].lines;
        EXPECT_NEAR(double(lines.size()), 792 * down, 2);
        const auto [top, bottom, left, right] = inkBox(lines);
        EXPECT_NEAR(left, 50 + 72 * scale, 2);
        EXPECT_NEAR(right + 1, 50 + 144 * scale, 2);
        EXPECT_NEAR(top, 72 * down, 2);
        EXPECT_NEAR(bottom + 1, 144 * down, 2);
        EXPECT_EQ(r.pages[0].lines, r.pages[1].lines);
    }
}

TEST(PdfPages, BlackAndWhitePagesComeOutAsTheirGreyRenderingThresholded) {
    // Pages of black text and shapes are rendered one bit deep, pages with any shade grey.
    // The one-bit rendering must give the pixels the grey one gives thresholded: the same
    // drawing is rendered both ways (on the second page a light grey paper, which thresholds
    // to white, sends it the grey way) and compared, at target widths that are and are not
    // whole bytes and multiples of 32 pixels, on a page turned a quarter, and on a page so tall
    // that it is shrunk narrower than the line. (Strokes are left out: the two renderings may
    // end a stroke a pixel apart.)
    const std::string ink =
        "0 g 72 648 72 72 re f 300 60 0.4 660 re f "
        "BT /F1 22 Tf 90 560 Td (Fax it today, 0123456789) Tj ET ";
    struct Case {
        int width;
        int pageH;
        int rotate;
    } cases[] = {{1728, 792, 0}, {1678, 792, 0}, {1001, 792, 0}, {1678, 792, 90}, {1728, 14400, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE("width " + std::to_string(k.width) + ", page " + std::to_string(k.pageH) +
                     ", turned " + std::to_string(k.rotate));
        TempDir dir;
        const std::string extra = k.rotate ? " /Rotate " + std::to_string(k.rotate) : "";
        const std::string paper = "0.95 g 0 0 612 " + std::to_string(k.pageH) + " re f ";
        std::ofstream(dir.file("bw.pdf"), std::ios::binary) << pdfFile(ink, 612, k.pageH, 1, extra);
        std::ofstream(dir.file("shaded.pdf"), std::ios::binary)
            << pdfFile(paper + ink, 612, k.pageH, 1, extra);
        PageTarget t;
        t.width = k.width;
        t.dpiY = 196;
        PageImage img[2];
        MonoBitmap bm[2];
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<PageImageSource> src;
            ASSERT_EQ(openPdfPages(dir.file(i ? "shaded.pdf" : "bw.pdf"), &src), 0);
            ASSERT_EQ(src->page(0, t, &img[i]), 0);
            bm[i] = faxPage(img[i], t);
        }
        EXPECT_TRUE(img[0].isMono);
        EXPECT_FALSE(img[1].isMono);
        if (k.pageH == 792) EXPECT_EQ(bm[0].width(), k.width);
        else EXPECT_LT(bm[0].width(), k.width / 2);
        const double across = k.rotate ? 792 : 612, down = k.rotate ? 612 : k.pageH;
        // The page keeps its shape, within a pixel of its width.
        const double linesPerColumn = down / across * 196 / 204;
        EXPECT_NEAR(bm[0].height(), bm[0].width() * linesPerColumn, linesPerColumn + 1);
        int ink0 = 0;
        for (int y = 0; y < bm[0].height(); ++y)
            for (int x = 0; x < bm[0].width(); ++x) ink0 += bm[0].pixel(x, y);
        EXPECT_GT(ink0, 1000);
        EXPECT_TRUE(bm[0] == bm[1]);
    }
}

TEST(PdfPages, HairlinesSurviveOneBitRendering) {
    // A line drawn at the thinnest width a PDF can ask for: one pixel wide, unbroken, from
    // one end to the other, at the finest and at a shrunk resolution.
    TempDir dir;
    std::ofstream(dir.file("hair.pdf"), std::ios::binary) << pdfFile("0 w 100 100 m 500 700 l S");
    for (int width : {1728, 600}) {
        std::unique_ptr<PageImageSource> src;
        ASSERT_EQ(openPdfPages(dir.file("hair.pdf"), &src), 0);
        PageTarget t;
        t.width = width;
        PageImage img;
        ASSERT_EQ(src->page(0, t, &img), 0);
        ASSERT_TRUE(img.isMono);
        const MonoBitmap bm = faxPage(img, t);
        const double down = width / 612.0 * 98 / 204;  // pixels per point down the page
        for (int y = int((792 - 700) * down) + 1; y < int((792 - 100) * down) - 1; ++y) {
            int inRow = 0;
            for (int x = 0; x < bm.width(); ++x) inRow += bm.pixel(x, y);
            ASSERT_GE(inRow, 1) << "width " << width << ", row " << y;
            ASSERT_LE(inRow, 3) << "width " << width << ", row " << y;
        }
    }
}

TEST(PdfPages, AnyShadeSendsThePageTheGreyWay) {
    struct Case {
        const char* what;
        std::string content;
        bool mono;
    } cases[] = {
        {"black on white", "0 g 100 100 200 200 re f", true},
        {"white shapes on black", "0 g 0 0 612 792 re f 1 g 100 100 50 50 re f", true},
        {"a grey tint", "0.8 g 100 100 200 200 re f", false},
        {"red text", "1 0 0 rg BT /F1 40 Tf 90 560 Td (Overdue) Tj ET 1 0 0 rg 90 540 300 4 re f",
         false},
        {"a picture", "q 200 0 0 100 100 300 cm BI /W 4 /H 2 /CS /G /BPC 8 ID \x10\x50\x90\xd0"
                      "\x30\x70\xb0\xf0 EI Q",
         false},
    };
    for (const auto& k : cases) {
        TempDir dir;
        std::ofstream(dir.file("p.pdf"), std::ios::binary) << pdfFile(k.content);
        std::unique_ptr<PageImageSource> src;
        ASSERT_EQ(openPdfPages(dir.file("p.pdf"), &src), 0) << k.what;
        PageTarget t;
        t.width = 1728;
        PageImage img;
        ASSERT_EQ(src->page(0, t, &img), 0) << k.what;
        EXPECT_EQ(img.isMono, k.mono) << k.what;
        PageStats stats;
        const MonoBitmap bm = faxPage(img, t, &stats);
        EXPECT_EQ(bm.width(), 1728) << k.what;
        if (k.mono) EXPECT_EQ(stats.pictureTiles, 0) << k.what;
        else EXPECT_GT(stats.pictureTiles, 0) << k.what;
    }
}

TEST(PdfPages, NotAPdf) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        int rc;
    } cases[] = {
        {"text", "just some text, not a document", -8002},
        {"header only", "%PDF-1.4\n%%EOF\n", -8002},
        {"no pages", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF",
         -8002},
    };
    for (const auto& k : cases) {
        std::ofstream(dir.file("bad.pdf"), std::ios::binary) << k.bytes;
        const auto r = convertFile(dir.file("bad.pdf"), idPdf);
        EXPECT_EQ(r.rc, k.rc) << k.what;
        EXPECT_FALSE(r.outputLeft) << k.what;
    }
    EXPECT_EQ(convertFile(dir.file("missing.pdf"), idPdf).rc, -2);
}

PageImage greyPage(int w, int h, const std::function<uint8_t(int, int)>& f) {
    PageImage p;
    p.width = w;
    p.height = h;
    p.rendered = true;
    p.grey.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.grey[std::size_t(y) * std::size_t(w) + std::size_t(x)] = f(x, y);
    return p;
}

TEST(FaxPage, TextIsThresholdedPicturesAreDiffused) {
    PageTarget t;
    t.width = 256;
    // Left half: "text" (black and white with a few anti-aliased edge pixels); right half: a
    // grey ramp in the mid-tones (a photograph; its darkest and lightest ends would pass for
    // text and line art, and be thresholded).
    const PageImage p = greyPage(256, 128, [](int x, int y) -> uint8_t {
        if (x < 128) {
            if ((x / 4 + y / 8) % 5 == 0) return 0;
            return (x % 16 == 15) ? 128 : 255;  // an edge pixel now and then
        }
        return uint8_t(64 + (x - 128));
    });
    PageStats stats;
    const MonoBitmap bm = faxPage(p, t, &stats);
    ASSERT_EQ(bm.width(), 256);
    ASSERT_EQ(bm.height(), 128);
    EXPECT_EQ(stats.pictureTiles, 8 * 8);
    EXPECT_EQ(stats.textTiles, 8 * 8);
    // Text half: exactly the threshold.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(bm.pixel(x, y), p.grey[std::size_t(y) * 256 + std::size_t(x)] < 128)
                << x << "," << y;
    // Picture half: the share of black follows the grey level, column band by band.
    for (int band = 0; band < 8; ++band) {
        int blackCount = 0, all = 0, grey = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 128 + band * 16; x < 128 + band * 16 + 16; ++x) {
                blackCount += bm.pixel(x, y);
                grey += p.grey[std::size_t(y) * 256 + std::size_t(x)];
                ++all;
            }
        const double expectBlack = 1.0 - grey / (255.0 * all);
        EXPECT_NEAR(double(blackCount) / all, expectBlack, 0.06) << "band " << band;
    }
}

TEST(FaxPage, APhotographIsDitheredUpToItsEdges) {
    // A full ramp from black to white beside a block of black-and-white text: the ramp's dark
    // and light bands have few mid-tones but join the picture they touch (only its first and
    // last tiles, mostly within 8 levels of black and white, are thresholded); the text next
    // to it stays thresholded.
    PageTarget t;
    t.width = 320;
    const PageImage p = greyPage(320, 64, [](int x, int y) -> uint8_t {
        if (x < 256) return uint8_t(x);
        return (x / 3 + y / 5) % 4 == 0 ? 0 : 255;
    });
    PageStats stats;
    const MonoBitmap bm = faxPage(p, t, &stats);
    EXPECT_EQ(stats.pictureTiles, 14 * 4);
    EXPECT_EQ(stats.textTiles, 6 * 4);
    // The darkest band is not solid black, the lightest not blank.
    int darkWhite = 0, lightBlack = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 16; x < 32; ++x) darkWhite += !bm.pixel(x, y);
        for (int x = 224; x < 240; ++x) lightBlack += bm.pixel(x, y);
    }
    EXPECT_GT(darkWhite, 0);
    EXPECT_GT(lightBlack, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 256; x < 320; ++x)
            ASSERT_EQ(bm.pixel(x, y), p.grey[std::size_t(y) * 320 + std::size_t(x)] < 128);
}

TEST(FaxPage, OneBitSourcesScaleWithoutLosingThinLines) {
    // A 300 dpi page with one-pixel lines every 10 pixels, scaled to 204 x 196.
    PageImage p;
    p.width = 600;
    p.height = 600;
    p.dpiX = p.dpiY = 300;
    p.isMono = true;
    p.mono = MonoBitmap(600, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; x += 10) p.mono.setPixel(x, y, true);
    PageTarget t;
    t.width = 1728;
    t.dpiY = 196;
    const MonoBitmap bm = faxPage(p, t);
    EXPECT_EQ(bm.width(), 408);
    EXPECT_EQ(bm.height(), 392);
    // Every vertical line survives: 60 separate runs of black on a row.
    int runs = 0;
    for (int x = 0; x < bm.width(); ++x) runs += bm.pixel(x, 100) && (x == 0 || !bm.pixel(x - 1, 100));
    EXPECT_EQ(runs, 60);
}

TEST(FaxPage, LongPagesAreShrunkToTheLimit) {
    PageImage p = greyPage(100, 20000, [](int, int y) -> uint8_t { return y % 2 ? 0 : 255; });
    p.rendered = false;
    p.dpiX = p.dpiY = 204;
    PageTarget t;
    t.dpiY = 196;
    const MonoBitmap bm = faxPage(p, t);
    EXPECT_LE(bm.height(), kMaxPageLines);
    EXPECT_GT(bm.height(), kMaxPageLines - 5);
}

}  // namespace
}  // namespace pellora::fax::test
