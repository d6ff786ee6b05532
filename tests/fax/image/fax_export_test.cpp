// Fax files out as TIFF Class F, PDF and PNG: read back with libtiff and zlib (independent of
// our coder), the tags fax programs look for, and the failures.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "fax/image/fax_errors.h"
#include "fax/image/fax_export.h"
#include "fax/image/test_util.h"

namespace pellora::fax::test {
namespace {

namespace fs = std::filesystem;

// Copies each row's pixels into a bitmap `width` columns wide, stopping at whichever of the two
// widths is smaller; columns past the source are left as the new bitmap was constructed.
MonoBitmap fullWidth(const MonoBitmap& bm, int width) {
    MonoBitmap out(width, bm.height());
    for (int y = 0; y < bm.height(); ++y)
        for (int x = 0; x < bm.width() && x < width; ++x) out.setPixel(x, y, bm.pixel(x, y));
    return out;
}

// Writes two one-page fax files at different resolutions and widths and appends the second to the
// first. It exports the result as TIFF and walks the TIFF's directories with libtiff, checking
// each page's tags and every decoded row against the bitmap it came from.
TEST(FaxExport, TiffClassFReadsBackPageByPage) {
    TempDir dir;
    const MonoBitmap a = textLikePage(1728, 400, 1), b = randomPage(2048, 50, 2, 30);
    // Page 1 fine, page 2 normal and wide.
    ASSERT_EQ(writePlf(dir.file("a.PLF"), {a}, true), 0);
    ASSERT_EQ(writePlf(dir.file("b.PLF"), {b}, false), 0);
    // a.PLF gains b's page after its own, so the export's page order is a then b, matching the
    // `pages` table below.
    ASSERT_EQ(appendPlfFiles(dir.file("a.PLF"), {dir.file("b.PLF")}), 0);
    ASSERT_EQ(exportFaxFile(dir.file("a.PLF"), dir.file("out.tif"), TFaxExportFormat::Tiff), 0);

    TIFF* t = TIFFOpen(dir.file("out.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    // The expected vertical resolution is 196 dpi for the fine page and 98 for the normal one;
    // horizontal is 204 for both.
    struct Expect {
        const MonoBitmap* bm;
        float yres;
    } pages[] = {{&a, 196}, {&b, 98}};
    int k = 0;
    // TIFFOpen leaves the first directory current, so the loop body runs before TIFFReadDirectory
    // advances; the ASSERT stops a third directory from indexing past `pages`.
    do {
        ASSERT_LT(k, 2);
        const Expect& e = pages[k];
        // The starting values make an absent tag fail its check: 99 has the 2-D bit set, 9 is not
        // MINISWHITE, and 0 is no fill order.
        uint32_t w = 0, h = 0, rps = 0, t4 = 99;
        uint16_t comp = 0, fill = 0, photo = 9, unit = 0, pn = 0, pc = 0;
        float xres = 0, yres = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
        TIFFGetField(t, TIFFTAG_FILLORDER, &fill);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
        TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &t4);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        // PAGENUMBER holds two shorts: the page's number counted from 0, then the page count.
        TIFFGetField(t, TIFFTAG_PAGENUMBER, &pn, &pc);
        EXPECT_EQ(int(w), e.bm->width());
        EXPECT_EQ(int(h), e.bm->height());
        EXPECT_EQ(comp, COMPRESSION_CCITTFAX3);
        EXPECT_EQ(fill, FILLORDER_LSB2MSB);
        EXPECT_EQ(photo, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(rps, h);  // one strip a page
        EXPECT_EQ(TIFFNumberOfStrips(t), 1u);
        EXPECT_EQ(t4 & GROUP3OPT_2DENCODING, 0u);
        EXPECT_EQ(xres, 204);
        EXPECT_EQ(yres, e.yres);
        EXPECT_EQ(unit, RESUNIT_INCH);
        EXPECT_EQ(pn, k);
        EXPECT_EQ(pc, 2);
        // TIFFScanlineSize gives the packed row length, e.g. 216 bytes for 1728 pixels, so the
        // comparison covers the whole row of the bitmap.
        std::vector<uint8_t> row(std::size_t(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < h; ++y) {
            ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1) << "page " << k << " row " << y;
            const auto want = e.bm->row(int(y));
            ASSERT_TRUE(std::equal(want.begin(), want.end(), row.begin()))
                << "page " << k << " row " << y;
        }
        ++k;
    } while (TIFFReadDirectory(t));
    EXPECT_EQ(k, 2);
    TIFFClose(t);
}

// Inflates a zlib stream into a buffer of the expected size and trims it to what zlib wrote. Any
// zlib error, including output that would not fit, gives an empty vector, so the caller's size
// check fails.
std::vector<uint8_t> inflateAll(const uint8_t* data, std::size_t n, std::size_t expect) {
    std::vector<uint8_t> out(expect);
    uLongf size = uLongf(expect);
    if (uncompress(out.data(), &size, data, uLong(n)) != Z_OK) return {};
    out.resize(size);
    return out;
}

// PNG stores chunk lengths, widths and heights as big-endian 32-bit numbers.
uint32_t be32(const std::vector<uint8_t>& v, std::size_t at) {
    return uint32_t(v[at]) << 24 | uint32_t(v[at + 1]) << 16 | uint32_t(v[at + 2]) << 8 | v[at + 3];
}

// Exports page 2 of a two-page fax to PNG, once at fine and once at normal resolution. The header
// and every pixel are checked by reading the chunks and inflating the image data with zlib.
TEST(FaxExport, PngHoldsOnePageAtItsTrueShape) {
    TempDir dir;
    const MonoBitmap a = textLikePage(1728, 100, 3);
    const MonoBitmap b = textLikePage(1728, 60, 4);
    for (bool fine : {true, false}) {
        ASSERT_EQ(writePlf(dir.file("f.PLF"), {a, b}, fine), 0);
        ASSERT_EQ(exportFaxFile(dir.file("f.PLF"), dir.file("p.png"), TFaxExportFormat::Png, 2), 0);
        const auto png = readFile(dir.file("p.png"));
        // 33 bytes is the 8-byte signature plus the IHDR chunk (length 4, type 4, data 13, CRC 4);
        // width and height sit at offsets 16 and 20.
        ASSERT_GT(png.size(), 33u);
        ASSERT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        EXPECT_EQ(be32(png, 16), 1728u);
        const int repeat = fine ? 1 : 2;  // normal rows twice
        EXPECT_EQ(be32(png, 20), uint32_t(b.height() * repeat));
        // Gather the IDAT data and undo it.
        std::vector<uint8_t> z;
        // Each chunk is length, type, data and CRC, so the next one starts 12 + len bytes on; the
        // CRC covers type and data, hence len + 4 bytes from at + 4.
        for (std::size_t at = 8; at + 8 <= png.size();) {
            const uint32_t len = be32(png, at);
            if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
                z.insert(z.end(), png.begin() + std::ptrdiff_t(at + 8),
                         png.begin() + std::ptrdiff_t(at + 8 + len));
            // Every chunk's checksum holds.
            EXPECT_EQ(crc32(0, &png[at + 4], len + 4), be32(png, at + 8 + len));
            at += 12 + len;
        }
        // 1728 one-bit pixels pack into 216 bytes, and each PNG row is led by one filter-type
        // byte.
        const std::size_t rowBytes = 216 + 1;
        const auto raw = inflateAll(z.data(), z.size(), rowBytes * std::size_t(b.height() * repeat));
        ASSERT_EQ(raw.size(), rowBytes * std::size_t(b.height() * repeat));
        for (int y = 0; y < b.height() * repeat; ++y) {
            const uint8_t* r = &raw[std::size_t(y) * rowBytes];
            // Filter type 0 leaves the bytes unfiltered; in one-bit greyscale a 0 bit is black,
            // which is why a clear bit must match a black pixel.
            ASSERT_EQ(r[0], 0);
            for (int x = 0; x < 1728; ++x)
                ASSERT_EQ(((r[1 + x / 8] >> (7 - x % 8)) & 1) == 0, b.pixel(x, y / repeat))
                    << x << "," << y;
        }
    }
}

// Exports three 1728 x 2200 fine pages to PDF and checks the header, trailer, page count, page
// size and a one-bit image; a second export of pages 2 to 3 must hold two pages.
TEST(FaxExport, PdfHasOneImageAPageAtTheFaxSize) {
    TempDir dir;
    const MonoBitmap a = textLikePage(1728, 2200, 5);
    ASSERT_EQ(writePlf(dir.file("f.PLF"), {a, a, a}, true), 0);
    ASSERT_EQ(exportFaxFile(dir.file("f.PLF"), dir.file("f.pdf"), TFaxExportFormat::Pdf), 0);
    const auto pdf = readFile(dir.file("f.pdf"));
    const std::string s(pdf.begin(), pdf.end());
    EXPECT_EQ(s.rfind("%PDF-", 0), 0u);
    EXPECT_NE(s.find("%%EOF"), std::string::npos);
    EXPECT_NE(s.find("/Count 3"), std::string::npos);
    // 1728 x 2200 at 204 x 196 dpi: 609.88 x 808.16 points, cut to four decimals so that a
    // renderer at that resolution makes no extra pixel.
    EXPECT_NE(s.find("/MediaBox [0 0 609.8823 808.1632]"), std::string::npos);
    EXPECT_NE(s.find("/BitsPerComponent 1"), std::string::npos);
    // A range of pages.
    ASSERT_EQ(exportFaxFile(dir.file("f.PLF"), dir.file("two.pdf"), TFaxExportFormat::Pdf, 2, 3), 0);
    const auto two = readFile(dir.file("two.pdf"));
    EXPECT_NE(std::string(two.begin(), two.end()).find("/Count 2"), std::string::npos);
}

// Each case must return its code, report through `failure` whether the failure came while writing,
// and leave no output file.
TEST(FaxExport, Failures) {
    TempDir dir;
    ASSERT_EQ(writePlf(dir.file("f.PLF"), {textLikePage(1728, 50, 1)}, true), 0);
    writeFile(dir.file("x.PLF"), {'n', 'o', 't'});
    FaxExportFailure failure;
    struct Case {
        const char* what;
        std::string in, out;
        TFaxExportFormat format;
        unsigned first, last;
        int rc;
        bool writing;
    } cases[] = {
        {"missing fax", dir.file("none.PLF"), dir.file("o.tif"), TFaxExportFormat::Tiff, 1, 0, -2, false},
        {"not a fax", dir.file("x.PLF"), dir.file("o.tif"), TFaxExportFormat::Tiff, 1, 0, -8001, false},
        {"no such page", dir.file("f.PLF"), dir.file("o.pdf"), TFaxExportFormat::Pdf, 2, 0, -8001, false},
        {"range backwards", dir.file("f.PLF"), dir.file("o.pdf"), TFaxExportFormat::Pdf, 1, 5, -8001, false},
        {"unwritable", dir.file("f.PLF"), dir.file("no/such/o.png"), TFaxExportFormat::Png, 1, 0, -2, true},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(exportFaxFile(k.in, k.out, k.format, k.first, k.last, &failure), k.rc) << k.what;
        EXPECT_EQ(failure.writing, k.writing) << k.what;
        EXPECT_FALSE(fs::exists(k.out)) << k.what;
    }
}

}  // namespace
}  // namespace pellora::fax::test
