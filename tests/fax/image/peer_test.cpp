// Checks against independent programs: netpbm's G3 coder and decoder, its PCX and BMP
// readers, and ImageMagick. netpbm reads and writes G3 first-bit-most-significant, so our
// least-significant-first data goes through -reversebits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "support/temp_dir.h"
#include "fax/image/unpacker.h"
#include "test_util.h"

using pellora::test::haveProgram;

namespace pellora::fax {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the fax code against outside programs in both directions. Pages coded by our T.4 coder
// must decode in netpbm's g3topbm to the pixels our own decoder gives. Pages coded by pbmtog3 must
// decode in ours as they do in netpbm. PCX, DCX and BMP exports from TFaxUnpacker must open in
// netpbm and ImageMagick with the pixels of the unpacker's own bitmap. The helpers run shell
// commands with stderr discarded, move bitmaps in and out of netpbm files, and bring bitmaps to
// one stride so they compare with ==; each loop pass reuses the same file names in the temporary
// directory.
int run(const std::string& cmd) {
    return std::system((cmd + " 2>/dev/null").c_str());
}

// Reads a PBM, PGM or PPM file (raw or plain) into a bitmap; dark pixels are black.
MonoBitmap readPnm(const std::string& name) {
    // The whole file is read at once; `at` is the single read position that both lambdas and the
    // raster loops move forward.
    Bytes f = test::readFile(name);
    std::size_t at = 0;
    // Comments run from '#' to the end of the line and may follow one another with whitespace
    // between, so the loop repeats until neither is next.
    auto skipSpace = [&] {
        for (;;) {
            while (at < f.size() && std::isspace(f[at])) ++at;
            if (at < f.size() && f[at] == '#')
                while (at < f.size() && f[at] != '\n') ++at;
            else
                break;
        }
    };
    // Reads an unsigned decimal; with no digit at `at` it returns 0 and moves nothing.
    auto number = [&] {
        skipSpace();
        int v = 0;
        while (at < f.size() && std::isdigit(f[at])) v = v * 10 + (f[at++] - '0');
        return v;
    };
    // Anything without the "P" magic gives an empty bitmap, which then compares unequal to any
    // expected page.
    if (f.size() < 2 || f[0] != 'P') return {};
    const char kind = char(f[1]);
    at = 2;
    const int w = number(), h = number();
    // P1 and P4 are bitmaps with no maxval field; the other kinds carry one after the height.
    const int maxval = (kind == '1' || kind == '4') ? 1 : number();
    ++at;  // the single whitespace before raster data
    MonoBitmap bm(w, h);
    if (kind == '4') {
        // Each P4 row is padded to whole bytes, with the first pixel in the top bit and a set bit
        // meaning black: width 1728 gives 216 bytes a row, width 10 gives 2.
        const std::size_t rb = std::size_t(w + 7) / 8;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (f.at(at + std::size_t(y) * rb + std::size_t(x / 8)) & (0x80 >> (x % 8)))
                    bm.setPixel(x, y, true);
    } else if (kind == '5' || kind == '6') {
        // A pixel is black when the mean of its samples is under half of maxval: with maxval 255,
        // gray 127 gives 254 < 255 and is black, while 128 gives 256 and is white.
        const int ch = kind == '6' ? 3 : 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int c = 0; c < ch; ++c) sum += f.at(at++);
                if (sum * 2 < maxval * ch) bm.setPixel(x, y, true);
            }
    } else if (kind == '1') {
        // In plain PBM every pixel is its own number, 1 for black, read with the same whitespace
        // and comment skipping as the header.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (number() == 1) bm.setPixel(x, y, true);
    }
    return bm;
}

// Row bytes are copied as they are, without any stride padding, so the bitmap's bit order must
// match P4's for the file to show its pixels; readPnm reads such a file back into the same pixels.
void writePbm(const std::string& name, const MonoBitmap& bm) {
    std::ostringstream head;
    head << "P4\n" << bm.width() << " " << bm.height() << "\n";
    const std::string h = head.str();
    Bytes out(h.begin(), h.end());
    for (int y = 0; y < bm.height(); ++y) {
        auto r = bm.row(y);
        out.insert(out.end(), r.begin(), r.begin() + (bm.width() + 7) / 8);
    }
    test::writeFile(name, out);
}

// `bm`'s pixels in a bitmap `width` wide with the plain stride, white beyond bm's width.
MonoBitmap widened(const MonoBitmap& bm, int width) {
    // Copying pixel by pixel gives the new bitmap the plain stride, so two bitmaps that differ
    // only in row padding still compare equal; columns past `width` are dropped.
    MonoBitmap out(width, bm.height());
    for (int y = 0; y < bm.height(); ++y)
        for (int x = 0; x < bm.width() && x < width; ++x) out.setPixel(x, y, bm.pixel(x, y));
    return out;
}

// Each decoded line is copied byte for byte into its row, so no line may be longer than the row's
// bytes.
MonoBitmap fromLines(const std::vector<Bytes>& lines, int width) {
    MonoBitmap bm(width, int(lines.size()));
    for (std::size_t y = 0; y < lines.size(); ++y)
        std::copy(lines[y].begin(), lines[y].end(), bm.row(int(y)).begin());
    return bm;
}

// Text-like and random pages at both the 1728 and the 2048 width, each from its own seed.
std::vector<MonoBitmap> testImages() {
    return {test::textLikePage(1728, 300, 11), test::randomPage(1728, 40, 12, 50),
            test::randomPage(1728, 40, 13, 4), test::textLikePage(2048, 120, 14),
            test::randomPage(2048, 30, 15, 90)};
}

TEST(PeerG3, OurCodedPagesDecodeInNetpbmToOurPixels) {
    if (!haveProgram("g3topbm")) FAIL() << "netpbm not installed (scripts/install-deps.sh installs it)";
    test::TempDir dir;
    for (const auto& page : testImages()) {
        // A margin of 50 moves every pixel right, so only the margin-0 pass can also be checked
        // against the source page; both passes compare netpbm's result with our decoder's.
        for (int margin : {0, 50}) {
            SCOPED_TRACE(testing::Message() << page.width() << " margin " << margin);
            Bytes stream = test::codedStream(page, margin);
            test::writeFile(dir.file("ours.g3"), stream);
            auto lines = test::decodeAll(stream);
            ASSERT_EQ(lines.size(), std::size_t(page.height()));
            ASSERT_EQ(
                run("g3topbm -reversebits " + dir.file("ours.g3") + " > " + dir.file("peer.pbm")),
                0);
            MonoBitmap peer = readPnm(dir.file("peer.pbm"));
            EXPECT_EQ(peer, fromLines(lines, page.width()));
            if (margin == 0) {
                EXPECT_EQ(peer, page);
            }
        }
    }
}

TEST(PeerG3, NetpbmCodedPagesDecodeInOursAsInNetpbm) {
    if (!haveProgram("pbmtog3") || !haveProgram("g3topbm")) FAIL() << "netpbm not installed (scripts/install-deps.sh installs it)";
    test::TempDir dir;
    for (const auto& page : testImages()) {
        SCOPED_TRACE(testing::Message() << page.width());
        writePbm(dir.file("in.pbm"), page);
        // Only the 1728-wide pages go without -nofixedwidth; the other widths get it so they are
        // coded at their own width, which the comparison with `page` below checks.
        const std::string opts = page.width() == 1728 ? "" : " -nofixedwidth";
        ASSERT_EQ(run("pbmtog3 -reversebits" + opts + " " + dir.file("in.pbm") + " > " +
                      dir.file("peer.g3")),
                  0);
        ASSERT_EQ(run("g3topbm -reversebits " + dir.file("peer.g3") + " > " + dir.file("peer.pbm")),
                  0);
        unsigned errors = 0;
        // A piece size of 1 << 30 hands the whole stream to the decoder in one piece; `errors`
        // counts the decoder's coding errors, and netpbm's output must cause none.
        auto lines = test::decodeAll(test::readFile(dir.file("peer.g3")), 1 << 30, &errors);
        EXPECT_EQ(errors, 0u);
        MonoBitmap ours = fromLines(lines, page.width());
        EXPECT_EQ(ours, readPnm(dir.file("peer.pbm")));
        EXPECT_EQ(ours, page);
    }
}

// Each case is written as a one-page PLF, rendered by TFaxUnpacker to a bitmap and exported to
// P.PCX, P.DCX and P.BMP beside it. The files are judged against that rendered bitmap, so the
// scaling and trimming the unpacker does apply to both sides.
TEST(PeerExports, PcxDcxAndBmpOpenWithTheSamePixels) {
    const bool netpbm = haveProgram("pcxtoppm") && haveProgram("bmptopnm") && haveProgram("ppmtopcx");
    // ImageMagick 6 is called through this fixed path; if it is absent, the test fails just as it
    // does when netpbm tools are missing.
    const char* im = "/usr/bin/convert-im6.q16";
    const bool magick = std::filesystem::exists(im);
    if (!netpbm || !magick) FAIL() << "netpbm or ImageMagick not installed (scripts/install-deps.sh installs them)";
    test::TempDir dir;
    MonoBitmap odd = test::randomPage(1728, 30, 23, 2);
    odd.setPixel(103, 4, true);  // trims to an odd number of bytes, padded to even
    // Trimmed to 154 bytes; halved that is 616 pixels, 77 bytes: the PCX row gets a pad byte.
    MonoBitmap halved(1728, 40);
    const MonoBitmap text = test::textLikePage(1232, 40, 24);
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x) halved.setPixel(x, y, text.pixel(x, y));
    // `halve` turns on the unpacker's scaling by 2 in both directions for that page.
    struct Case {
        MonoBitmap page;
        bool halve;
    };
    const Case cases[] = {{test::textLikePage(1728, 200, 21), false},
                          {test::randomPage(2048, 50, 22, 50), false},
                          {odd, false},
                          {halved, true}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i);
        ASSERT_EQ(test::writePlf(dir.file("P.PLF"), {cases[i].page}, true), 0);
        TFaxUnpacker u;
        u.SetInFileName(dir.file("P.PLF"));
        if (cases[i].halve) {
            u.Scaling = true;
            u.SetHorizDiv(2);
            u.SetVertDiv(2);
        }
        MonoBitmap bm = u.PageToBitmap(1);
        u.PageToPcxFile(1);
        u.PageToDcxFile(1);
        u.PageToBmpFile(1);

        const std::string pcx = dir.file("P.PCX"), dcx = dir.file("P.DCX"), bmp = dir.file("P.BMP"),
                          out = dir.file("out.pnm");
        // PCX rows are a whole number of 16-bit words: the bitmap with white columns added.
        const Bytes pcxBytes = test::readFile(pcx);
        ASSERT_GE(pcxBytes.size(), 128u);
        // Bytes per line is the little-endian 16-bit field at offset 66 of the 128-byte PCX
        // header; for a bitmap 616 wide it must be (616 + 15) / 16 * 2 = 78.
        const int bytesPerLine = pcxBytes[66] | pcxBytes[67] << 8;
        EXPECT_EQ(bytesPerLine % 2, 0);
        EXPECT_EQ(bytesPerLine, (bm.width() + 15) / 16 * 2);
        // pcxtoppm shows the whole stored row, pad included, so its image is `bm` widened to
        // bytesPerLine * 8 pixels, 624 for the halved page.
        const MonoBitmap padded = widened(bm, bytesPerLine * 8);
        ASSERT_EQ(run("pcxtoppm " + pcx + " > " + out), 0);
        EXPECT_EQ(readPnm(out), padded) << "pcxtoppm";
        ASSERT_EQ(run("bmptopnm " + bmp + " > " + out), 0);
        // BMP readers show only the image width, not the row padding in the file, so the reference
        // is `bm` at its own width with the plain stride.
        EXPECT_EQ(readPnm(out), widened(bm, bm.width())) << "bmptopnm";
        // Converting to 8-bit PGM lets readPnm threshold the gray at half of maxval.
        ASSERT_EQ(run(std::string(im) + " " + bmp + " -depth 8 pgm:" + out), 0);
        EXPECT_EQ(readPnm(out), widened(bm, bm.width())) << "ImageMagick BMP";
        // ImageMagick 6 reads every one-bit PCX inverted, netpbm's own too; so our PCX and
        // DCX must read in it exactly as netpbm's PCX of the same pixels does.
        writePbm(dir.file("bm.pbm"), padded);
        // -packed makes netpbm write a one-bit PCX like ours; ImageMagick's reading of that file,
        // whatever inversion it applies, is the reference.
        ASSERT_EQ(run("ppmtopcx -packed " + dir.file("bm.pbm") + " > " + dir.file("ref.pcx")), 0);
        ASSERT_EQ(run(std::string(im) + " " + dir.file("ref.pcx") +
                      " -depth 8 pgm:" + dir.file("ref.pgm")),
                  0);
        const MonoBitmap ref = readPnm(dir.file("ref.pgm"));
        ASSERT_EQ(ref.width(), padded.width());
        for (const std::string& f : {pcx, dcx}) {
            // "[0]" makes ImageMagick read only the first image, the one page a DCX holds here.
            ASSERT_EQ(run(std::string(im) + " " + f + "[0] -depth 8 pgm:" + out), 0) << f;
            EXPECT_EQ(readPnm(out), ref) << "ImageMagick " << f;
        }
    }
}

}  // namespace
}  // namespace pellora::fax
