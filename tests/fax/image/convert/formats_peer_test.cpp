// Documents in and out against independent programs: LibreOffice writes a PDF that tesseract
// must read back from our fax pages; tiffcp and ImageMagick write the TIFFs (fax-coded, LZW,
// grey, colour, several pages) whose pixels our pages must keep; efax's efix, libtiff's
// tiffinfo and tiff2pdf and ImageMagick read our TIFF Class F; pdftoppm reads our PDF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "fax/image/convert/convert_util.h"
#include "fax/image/fax_export.h"

using pellora::test::haveProgram;

namespace pellora::fax::test {
namespace {

namespace fs = std::filesystem;

// Full path rather than a name on PATH, so it is checked with fs::exists instead of haveProgram,
// and each test that needs it skips when the file is absent.
const char* kImageMagick = "/usr/bin/convert-im6.q16";

// Runs a command quietly (a command that writes its output to a file redirects it itself).
int run(const std::string& cmd) {
    // A command that already sends its output to a file, such as the efix call below with " >
    // efix.pbm", gets only its error output silenced; any other command gets both streams
    // silenced.
    const bool redirects = cmd.find(" > ") != std::string::npos;
    return std::system((cmd + (redirects ? " 2>/dev/null" : " >/dev/null 2>&1")).c_str());
}

std::string output(const std::string& cmd) {
    std::string out;
    // Only the standard output comes back through the pipe; if popen fails, the result is an empty
    // string, which makes the later find checks fail.
    if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// PELLORA_PLXFAX names the program under test; the result is the system() status, so 0 means it
// succeeded.
int plxfax(const std::string& args) {
    return run(std::string(PELLORA_PLXFAX) + " " + args);
}

// Writes a raw PBM: each row is packed to (width + 7) / 8 bytes (1728 pixels gives 216), and any
// longer row storage in the bitmap is not written.
void writePbm(const std::string& name, const MonoBitmap& bm) {
    std::ofstream f(name, std::ios::binary);
    f << "P4\n" << bm.width() << " " << bm.height() << "\n";
    for (int y = 0; y < bm.height(); ++y) {
        const auto r = bm.row(y);
        f.write(reinterpret_cast<const char*>(r.data()), std::streamsize((bm.width() + 7) / 8));
    }
}

// Every image of a P4 file (efix writes the pages one after the other).
std::vector<MonoBitmap> readPbms(const std::string& name) {
    std::vector<MonoBitmap> out;
    const auto bytes = readFile(name);
    std::size_t pos = 0;
    auto token = [&] { return pnmToken(bytes, pos); };
    // Stops at the first token that is not P4, returning the images read so far.
    while (pos < bytes.size()) {
        if (token() != "P4") break;
        const int w = std::stoi(token()), h = std::stoi(token());
        ++pos;  // the one white space after the height
        MonoBitmap bm(w, h);
        const std::size_t rb = std::size_t(w + 7) / 8;
        // A pixel block that would run past the end of the file ends the list instead of reading
        // beyond the bytes.
        if (pos + rb * std::size_t(h) > bytes.size()) break;
        for (int y = 0; y < h; ++y)
            std::copy_n(bytes.begin() + std::ptrdiff_t(pos + rb * std::size_t(y)), rb,
                        bm.row(y).begin());
        pos += rb * std::size_t(h);
        out.push_back(std::move(bm));
        while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    }
    return out;
}

MonoBitmap pageBitmap(const ConvertedPage& p) {
    // Every fax line is read as 1728 pixels, the first 216 bytes, so each line must hold at least
    // that many bytes.
    MonoBitmap bm(1728, int(p.lines.size()));
    for (int y = 0; y < bm.height(); ++y)
        std::copy_n(p.lines[std::size_t(y)].begin(), 216, bm.row(y).begin());
    return bm;
}

// Counts pixels that differ (the sizes must agree).
long differing(const MonoBitmap& a, const MonoBitmap& b) {
    // Gives -1 when the sizes differ, so an EXPECT_EQ against 0 fails on a size mismatch as well
    // as on any differing pixel.
    if (a.width() != b.width() || a.height() != b.height()) return -1;
    long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

TEST(FormatsPeer, LibreOfficePdfReadsBackAsItsText) {
    if (!haveProgram("soffice") || !haveProgram("tesseract")) GTEST_SKIP() << "soffice or tesseract missing";
    TempDir dir;
    {
        std::ofstream f(dir.file("letter.txt"));
        // The form feed is meant to start a second page, which the two-page check below requires.
        f << "Quarterly report for the harbour office\n"
             "Shipments arrived on time in October\n\f"
             "Second page with the closing remarks\n"
             "Kind regards from the harbour office\n";
    }
    // HOME points into the temporary directory so that soffice keeps its user profile there.
    ASSERT_EQ(run("cd " + dir.path().string() + " && HOME=" + dir.path().string() +
                  " soffice --headless --convert-to pdf letter.txt"),
              0);
    ASSERT_TRUE(fs::exists(dir.file("letter.pdf")));
    ASSERT_EQ(plxfax("convert " + dir.file("letter.pdf") + " --fine -o " + dir.file("letter.PLF")), 0);
    const auto pages = readPages(dir.file("letter.PLF"));
    ASSERT_EQ(pages.size(), 2u);
    const char* expect[2][2] = {{"Quarterly report for the harbour office", "Shipments arrived on time in October"},
                                {"Second page with the closing remarks", "Kind regards from the harbour office"}};
    for (int k = 0; k < 2; ++k) {
        const std::string png = dir.file("p" + std::to_string(k + 1) + ".png");
        ASSERT_EQ(plxfax("export " + dir.file("letter.PLF") + " --page " + std::to_string(k + 1) +
                         " --format png -o " + png),
                  0);
        // With "-" as the output base, tesseract prints the recognised text to standard output.
        const std::string text = output("tesseract " + png + " -");
        for (const char* line : expect[k]) EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    // The same pages out as PDF: a text page stays small.
    ASSERT_EQ(plxfax("export " + dir.file("letter.PLF") + " --format pdf -o " + dir.file("out.pdf")), 0);
    // The limit is 2 * 60 * 1024 = 122880 bytes for the two pages.
    EXPECT_LT(fs::file_size(dir.file("out.pdf")), 2u * 60 * 1024);
}

TEST(FormatsPeer, TiffsFromTiffcpAndImageMagickKeepTheirPixels) {
    if (!haveProgram("tiffcp") || !fs::exists(kImageMagick)) GTEST_SKIP() << "tiffcp or ImageMagick missing";
    TempDir dir;
    // Different seeds and heights make the two pages distinct, so a swapped or repeated page would
    // show up as differing pixels.
    const MonoBitmap a = textLikePage(1728, 500, 11), b = textLikePage(1728, 300, 12);
    writePbm(dir.file("a.pbm"), a);
    writePbm(dir.file("b.pbm"), b);
    // 204 x 196 dots per inch matches the fine fax resolution requested with --fine below.
    const std::string density = " -density 204x196 -units PixelsPerInch ";
    const std::string im = kImageMagick;
    // An uncompressed TIFF that the tiffcp cases recode into each of their compressions.
    ASSERT_EQ(run(im + " " + dir.file("a.pbm") + density + "-compress none " + dir.file("a.tif")), 0);
    struct Case {
        const char* what;
        std::string make;
        std::vector<const MonoBitmap*> pages;
    } cases[] = {
        {"tiffcp g3:2d", "tiffcp -c g3:2d " + dir.file("a.tif") + " OUT", {&a}},
        {"tiffcp g3:1d", "tiffcp -c g3:1d " + dir.file("a.tif") + " OUT", {&a}},
        {"tiffcp g4", "tiffcp -c g4 " + dir.file("a.tif") + " OUT", {&a}},
        {"tiffcp lzw", "tiffcp -c lzw " + dir.file("a.tif") + " OUT", {&a}},
        {"ImageMagick grey", im + " " + dir.file("a.pbm") + density + "-type Grayscale -depth 8 OUT", {&a}},
        {"ImageMagick colour", im + " " + dir.file("a.pbm") + density + "-type TrueColor OUT", {&a}},
        {"ImageMagick two pages, G4",
         im + " " + dir.file("a.pbm") + " " + dir.file("b.pbm") + density + "-compress Group4 OUT",
         {&a, &b}},
    };
    for (const auto& k : cases) {
        const std::string tif = dir.file("case.tif"), plf = dir.file("case.PLF");
        // Removing the previous case's file means that a generator which writes nothing cannot
        // pass on old output.
        fs::remove(tif);
        std::string make = k.make;
        // The placeholder OUT in each command becomes the case's TIFF path.
        make.replace(make.find("OUT"), 3, tif);
        ASSERT_EQ(run(make), 0) << k.what;
        // With a zero margin, the 1728-pixel source lines up with the page from column 0, so
        // pageBitmap can be compared pixel for pixel.
        ASSERT_EQ(plxfax("convert " + tif + " --fine --left-margin 0 -o " + plf), 0) << k.what;
        const auto pages = readPages(plf);
        ASSERT_EQ(pages.size(), k.pages.size()) << k.what;
        for (std::size_t p = 0; p < pages.size(); ++p)
            EXPECT_EQ(differing(pageBitmap(pages[p]), *k.pages[p]), 0) << k.what << " page " << p + 1;
    }
}

TEST(FormatsPeer, OurTiffClassFAndPdfReadByOthers) {
    if (!haveProgram("efix") || !haveProgram("tiffinfo") || !haveProgram("tiff2pdf") || !haveProgram("pdftoppm") ||
        !fs::exists(kImageMagick))
        GTEST_SKIP() << "efix, libtiff tools, pdftoppm or ImageMagick missing";
    TempDir dir;
    const MonoBitmap a = textLikePage(1728, 700, 21), b = textLikePage(1728, 400, 22);
    ASSERT_EQ(writePlf(dir.file("fax.PLF"), {a, b}, true), 0);
    ASSERT_EQ(plxfax("export " + dir.file("fax.PLF") + " --format tiff -o " + dir.file("fax.tif")), 0);

    // libtiff: two pages, no complaint.
    const std::string info = output("tiffinfo " + dir.file("fax.tif") + " 2>&1");
    // "rror" matches both "Error" and "error".
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    EXPECT_NE(info.find("CCITT Group 3"), std::string::npos) << info;
    // tiff2pdf must succeed and produce a PDF of more than 1000 bytes.
    EXPECT_EQ(run("tiff2pdf -o " + dir.file("t2p.pdf") + " " + dir.file("fax.tif")), 0);
    EXPECT_GT(fs::file_size(dir.file("t2p.pdf")), 1000u);

    // efax's efix: the pages' pixels.
    ASSERT_EQ(run("efix -i tiffg3 -o pbm " + dir.file("fax.tif") + " > " + dir.file("efix.pbm")), 0);
    const auto efixPages = readPbms(dir.file("efix.pbm"));
    ASSERT_EQ(efixPages.size(), 2u);
    EXPECT_EQ(differing(efixPages[0], a), 0);
    EXPECT_EQ(differing(efixPages[1], b), 0);

    // ImageMagick: the second page's pixels.
    ASSERT_EQ(run(std::string(kImageMagick) + " '" + dir.file("fax.tif") + "[1]' " + dir.file("im.pbm")), 0);
    const auto im = readPbms(dir.file("im.pbm"));
    ASSERT_EQ(im.size(), 1u);
    EXPECT_EQ(differing(im[0], b), 0);

    // pdftoppm at the fax's resolution gives the same pixels back.
    ASSERT_EQ(plxfax("export " + dir.file("fax.PLF") + " --format pdf -o " + dir.file("fax.pdf")), 0);
    // Rendering at the fax's own horizontal and vertical resolution maps one PDF pixel to one fax
    // pixel; -mono writes one file per page, named with the prefix "pp-".
    ASSERT_EQ(run("pdftoppm -mono -rx 204 -ry 196 " + dir.file("fax.pdf") + " " + dir.file("pp")), 0);
    std::vector<std::string> ppm;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("pp-", 0) == 0) ppm.push_back(e.path().string());
    // The directory order is unspecified, so sorting puts the first page's file before the
    // second's.
    std::sort(ppm.begin(), ppm.end());
    ASSERT_EQ(ppm.size(), 2u);
    EXPECT_EQ(differing(readPbms(ppm[0]).at(0), a), 0);
    EXPECT_EQ(differing(readPbms(ppm[1]).at(0), b), 0);
}

}  // namespace
}  // namespace pellora::fax::test
