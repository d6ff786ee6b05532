// The viewer's page logic: pages and their bitmaps, rotation, scale, damaged files.
#include "viewing/viewer_engine.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "fax/image/fax_errors.h"
#include "fax/image/test_util.h"

namespace fs = std::filesystem;
using pellora::fax::MonoBitmap;
using pellora::fax::test::TempDir;
using pellora::fax::test::readFile;
using pellora::fax::test::textLikePage;
using pellora::fax::test::writeFile;
using pellora::fax::test::writePlf;
using pellora::viewing::rotateBitmap;
using pellora::viewing::TViewer;

namespace {

// The quarter turns written out pixel by pixel.
MonoBitmap naiveTurn(const MonoBitmap& src, int q) {
    // The reference result for rotateBitmap. A quarter turn swaps width and height and sizes each
    // row in whole 16-bit words, so h=13 gives 2 bytes a row. A half turn keeps the size and the
    // stride.
    const int w = src.width(), h = src.height();
    MonoBitmap dst;
    if (q == 2) dst = MonoBitmap(w, h, src.stride());
    else dst = MonoBitmap(h, w, std::size_t((h + 15) / 16) * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!src.pixel(x, y)) continue;
            // Quarter turn: pixel (x,y) moves to (h-1-y, x). For a 37×13 source, (0,0) lands at
            // (12,0), the top-right corner of the 13×37 result. The third turn, below, sends (0,0)
            // to (0,36) instead.
            if (q == 1) dst.setPixel(h - 1 - y, x, true);
            if (q == 2) dst.setPixel(w - 1 - x, h - 1 - y, true);
            if (q == 3) dst.setPixel(y, w - 1 - x, true);
        }
    return dst;
}

// About one pixel in three is set, and a fixed seed makes every run draw the same pattern.
MonoBitmap randomBitmap(int w, int h, unsigned seed) {
    MonoBitmap bm(w, h, std::size_t((w + 15) / 16) * 2);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rng() % 3 == 0) bm.setPixel(x, y, true);
    return bm;
}

// Compares only size and pixel values, so bitmaps whose strides or padding bits differ still count
// as equal.
bool samePixels(const MonoBitmap& a, const MonoBitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// Rows [from, to) of the page a viewer shows equal the source's.
void expectRows(const MonoBitmap& shown, const MonoBitmap& source, int from, int to) {
    // ASSERT_EQ returns from this helper at the first wrong pixel, so one failure is reported
    // rather than thousands.
    for (int y = from; y < to; ++y)
        for (int x = 0; x < source.width(); ++x)
            ASSERT_EQ(shown.pixel(x, y), source.pixel(x, y)) << "pixel " << x << "," << y;
}

// Writes a fax of count text-like pages, 1728 pixels wide, into its own temp folder, which lives
// as long as the Fax. Each page uses its own seed, i+1, so pages differ and a wrong page shows up.
// The kept bitmaps serve as the expected pixels.
struct Fax {
    TempDir dir;
    std::string file;
    std::vector<MonoBitmap> pages;
    explicit Fax(int count, bool fine = true, int height = 2200) {
        file = dir.file("FAX0001.PLF");
        for (int i = 0; i < count; ++i) pages.push_back(textLikePage(1728, height, unsigned(i + 1)));
        EXPECT_EQ(writePlf(file, pages, fine), 0);
    }
};

TEST(ViewerRotation, QuarterAndHalfTurnsMoveEveryPixelWhereItBelongs) {
    struct Case { int w, h; };
    // The widths include ones that are not a multiple of 16 (37, 100, 8), one that is exactly 16,
    // and the full fax width, so partial words at row ends are covered. Each case and turn gets
    // its own seed.
    for (Case c : {Case{37, 13}, Case{16, 16}, Case{100, 9}, Case{8, 31}, Case{1728, 40}})
        for (int q = 1; q <= 3; ++q) {
            const MonoBitmap src = randomBitmap(c.w, c.h, unsigned(c.w * 7 + c.h + q));
            EXPECT_TRUE(samePixels(rotateBitmap(src, q), naiveTurn(src, q)))
                << c.w << "x" << c.h << " turned " << q;
        }
}

TEST(ViewerRotation, AFullPageTurnedAQuarterIsAsWideAsItWasHigh) {
    Fax fax(1);
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    ASSERT_EQ(v.SetRotation(1), 0);
    // A 1728×2200 page turned a quarter reports 2200 wide and 1728 high.
    EXPECT_EQ(v.PageWidth(), 2200);
    EXPECT_EQ(v.PageHeight(), 1728);
    EXPECT_TRUE(samePixels(*v.CurrentBitmap(), naiveTurn(fax.pages[0], 1)));
}

TEST(ViewerRotation, RotationsAreAbsolute) {
    Fax fax(1, true, 300);
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    ASSERT_EQ(v.SetRotation(1), 0);
    // Setting 1 and then 3 gives a three-quarter turn of the original, not four quarters; 0
    // restores the page as stored, and 4 is refused with ecBadArgument.
    ASSERT_EQ(v.SetRotation(3), 0);
    EXPECT_TRUE(samePixels(*v.CurrentBitmap(), naiveTurn(fax.pages[0], 3)));
    ASSERT_EQ(v.SetRotation(0), 0);
    EXPECT_TRUE(samePixels(*v.CurrentBitmap(), fax.pages[0]));
    EXPECT_EQ(v.SetRotation(4), pellora::fax::ecBadArgument);
}

TEST(ViewerRotation, PagesReadLaterAreTurnedToo) {
    Fax fax(2, true, 300);
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    // The rotation is set while page 1 is shown, yet page 2, decoded afterwards, also comes out
    // turned.
    ASSERT_EQ(v.SetRotation(2), 0);
    ASSERT_EQ(v.GotoPage(2), 0);
    EXPECT_TRUE(samePixels(*v.CurrentBitmap(), naiveTurn(fax.pages[1], 2)));
}

TEST(ViewerFile, OpensOnPageOneAtFullSizeAndPagesThrough) {
    Fax fax(3);
    TViewer v;
    unsigned prepared = 0;
    // The callback keeps the last page number it was given, so it shows which page was prepared
    // most recently. SetFile already reports page 1.
    v.onPagePrepared = [&](unsigned page) { prepared = page; };
    ASSERT_EQ(v.SetFile(fax.file), 0);
    EXPECT_EQ(v.PageCount(), 3u);
    EXPECT_EQ(v.CurrentPage(), 1u);
    EXPECT_EQ(prepared, 1u);
    EXPECT_EQ(v.PageWidth(), 1728);
    EXPECT_EQ(v.PageHeight(), 2200);
    expectRows(*v.CurrentBitmap(), fax.pages[0], 0, 2200);
    ASSERT_EQ(v.GotoPage(3), 0);
    EXPECT_EQ(prepared, 3u);
    expectRows(*v.CurrentBitmap(), fax.pages[2], 0, 2200);
    // An intact file records no damage at all.
    EXPECT_FALSE(v.damage().any());
}

TEST(ViewerFile, NormalResolutionPagesKeepTheirShapeWithRowsDoubled) {
    Fax fax(1, /*fine=*/false, 1100);
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    ASSERT_EQ(v.PageHeight(), 2200);
    const MonoBitmap& shown = *v.CurrentBitmap();
    // A normal-resolution page of 1100 rows is shown as 2200, each stored row drawn twice. Every
    // 37th row is checked, on both of its copies.
    for (int y = 0; y < 1100; y += 37)
        for (int x = 0; x < 1728; ++x) {
            ASSERT_EQ(shown.pixel(x, 2 * y), fax.pages[0].pixel(x, y));
            ASSERT_EQ(shown.pixel(x, 2 * y + 1), fax.pages[0].pixel(x, y));
        }
    // The other correction halves the width instead; none shows the file's rows as they are.
    v.SetAutoScale(pellora::viewing::vaHalfWidth);
    // Halving the width gives 1728/2 = 864 columns over the 1100 stored rows.
    EXPECT_EQ(v.PageWidth(), 864);
    EXPECT_EQ(v.PageHeight(), 1100);
    v.SetAutoScale(pellora::viewing::vaNone);
    EXPECT_EQ(v.PageHeight(), 1100);
}

TEST(ViewerFile, BadPageNumbersAndBlankLineLimitsAreRefused) {
    Fax fax(2, true, 200);
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    // On a two-page fax, pages 0 and 3 are refused with ecBadArgument, and page 1 stays current.
    for (unsigned bad : {0u, 3u}) {
        EXPECT_EQ(v.GotoPage(bad), pellora::fax::ecBadArgument);
        EXPECT_EQ(v.CurrentPage(), 1u);
    }
    struct Limits { unsigned from, to; int result; };
    // Both limit pairs with from below to return -1002. A pair with from above to, and a pair of
    // two zeros, are accepted with 0.
    for (Limits l : {Limits{2, 5, -1002}, Limits{0, 3, -1002}, Limits{10, 2, 0}, Limits{0, 0, 0}}) {
        EXPECT_EQ(v.SetWhitespace(l.from, l.to), l.result) << l.from << "," << l.to;
    }
}

TEST(ViewerFile, EqualMultiplierAndDivisorMeanFullSize) {
    Fax fax(1, true, 200);
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    // Horizontal 3/3 is reduced to 1/1 and keeps the full 1728 columns, while vertical 1/2 halves
    // the 200 rows to 100.
    v.SetScale(3, 3, 1, 2);
    EXPECT_EQ(v.HorizMult(), 1u);
    EXPECT_EQ(v.HorizDiv(), 1u);
    EXPECT_EQ(v.DisplayedWidth(), 1728);
    EXPECT_EQ(v.DisplayedHeight(), 100);
}

TEST(ViewerFile, PageCommandsFromInsideThePageNotificationAreIgnored) {
    Fax fax(3, true, 100);
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    int calls = 0;
    // The callback tries to jump to page 3 while page 2 is being prepared. That nested call is
    // dropped: the callback runs once and page 2 stays current.
    v.onPagePrepared = [&](unsigned) {
        ++calls;
        v.GotoPage(3);
    };
    ASSERT_EQ(v.GotoPage(2), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(v.CurrentPage(), 2u);
}

TEST(ViewerFile, PagingThroughHoldsOnePageUnlessTheWholeFaxIsWanted) {
    Fax fax(12, true, 200);
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    // Paging one page at a time never keeps more than one decoded bitmap.
    for (unsigned p = 1; p <= 12; ++p) {
        ASSERT_EQ(v.GotoPage(p), 0);
        EXPECT_LE(v.bitmapsHeld(), 1u);
    }
    // Asking for the whole fax decodes all 12 pages. Turning it off drops back to one bitmap and
    // keeps page 12 current.
    ASSERT_EQ(v.SetLoadWholeFax(true), 0);
    EXPECT_EQ(v.bitmapsHeld(), 12u);
    ASSERT_EQ(v.SetLoadWholeFax(false), 0);
    EXPECT_EQ(v.bitmapsHeld(), 1u);
    EXPECT_EQ(v.CurrentPage(), 12u);
}

TEST(ViewerFile, MissingOrForeignFilesLeaveThePreviousFaxShown) {
    Fax fax(1, true, 100);
    TempDir other;
    writeFile(other.file("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    // The empty file is then overwritten by a PlfWriter that writes only a header, so nopages.PLF
    // ends up a valid file with no pages.
    writeFile(other.file("nopages.PLF"), {});
    {
        // A header and nothing else: a fax without pages.
        pellora::fax::PlfWriter w;
        ASSERT_EQ(w.create(other.file("nopages.PLF")), 0);
        ASSERT_EQ(w.close(), 0);
    }
    TViewer v;
    ASSERT_EQ(v.SetFile(fax.file), 0);
    struct Case { std::string file; int result; };
    // A missing file returns -2; a text file and a fax without pages both return -8001. In each
    // case the earlier fax stays loaded, still on page 1.
    for (const Case& c : {Case{other.file("missing.PLF"), -2}, Case{other.file("notes.txt"), -8001},
                          Case{other.file("nopages.PLF"), -8001}}) {
        EXPECT_EQ(v.SetFile(c.file), c.result) << c.file;
        EXPECT_EQ(v.FileName(), fax.file);
        EXPECT_EQ(v.CurrentPage(), 1u);
    }
    // An empty name returns 0 and unloads the fax: page 0 and no bitmap.
    EXPECT_EQ(v.SetFile(""), 0);
    EXPECT_EQ(v.CurrentPage(), 0u);
    EXPECT_EQ(v.CurrentBitmap(), nullptr);
}

// --- damaged files -----------------------------------------------------------------------

class DamagedFax : public ::testing::Test {
  protected:
    // Three 400-row pages with seeds 10 to 12 are written, and the intact bytes are kept so that
    // each test can damage its own copy and write it back.
    void SetUp() override {
        file = dir.file("DAMAGED.PLF");
        for (int i = 0; i < 3; ++i) pages.push_back(textLikePage(1728, 400, unsigned(10 + i)));
        ASSERT_EQ(writePlf(file, pages), 0);
        bytes = readFile(file);
    }
    // Offset of page k's header (1-based) in the intact file.
    std::size_t pageAt(unsigned k) const {
        // pageAt(1) is 64. Each later page adds 16 bytes plus the 32-bit length stored at the
        // start of the page before it, so pageAt(3) = 64 + 16 + len1 + 16 + len2.
        std::size_t pos = 64;
        for (unsigned i = 1; i < k; ++i) pos += 16 + pellora::fax::test::get32(bytes, pos);
        return pos;
    }
    // Opens the damaged file and checks that it was never written to.
    void open(TViewer& v) {
        const auto before = readFile(file);
        const auto stamp = fs::last_write_time(file);
        ASSERT_EQ(v.SetFile(file), 0);
        // Every page is visited and then page 1 again, so the whole file is decoded before the
        // bytes and the modification time are compared.
        for (unsigned p = 1; p <= v.PageCount(); ++p) v.GotoPage(p);
        v.GotoPage(1);
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(fs::last_write_time(file), stamp);
    }

    TempDir dir;
    std::string file;
    std::vector<MonoBitmap> pages;
    std::vector<uint8_t> bytes;
};

TEST_F(DamagedFax, AHeaderThatPromisesMorePagesShowsThePagesThere) {
    bytes[32] = 5;  // PageCount
    writeFile(file, bytes);
    TViewer v;
    open(v);
    // PageCount gives the 3 pages that can be read, while damage() keeps the 5 the header claims
    // and describes the gap.
    EXPECT_EQ(v.PageCount(), 3u);
    EXPECT_EQ(v.damage().declaredPages, 5u);
    EXPECT_EQ(v.damage().readablePages, 3u);
    EXPECT_NE(v.damage().describe().find("should hold 5 pages, but only 3"), std::string::npos)
        << v.damage().describe();
}

TEST_F(DamagedFax, AFileCutShortShowsTheLinesBeforeTheCut) {
    // Cut in the middle of page 2's data: page 3's header is gone with it.
    const std::size_t cut = pageAt(2) + 16 + (pageAt(3) - pageAt(2)) / 2;
    bytes.resize(cut);
    writeFile(file, bytes);
    TViewer v;
    open(v);
    ASSERT_EQ(v.PageCount(), 2u);
    expectRows(*v.CurrentBitmap(), pages[0], 0, 400);
    ASSERT_EQ(v.GotoPage(2), 0);
    const MonoBitmap& partial = *v.CurrentBitmap();
    // Page 2 shows more than 50 but fewer than 400 rows, and every row it shows matches the
    // source.
    EXPECT_GT(partial.height(), 50);
    EXPECT_LT(partial.height(), 400);
    expectRows(partial, pages[1], 0, partial.height());
    EXPECT_EQ(v.damage().cutPages, std::vector<unsigned>{2});
    const std::string text = v.damage().describe();
    EXPECT_NE(text.find("only 2 can be read"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 2 ends early"), std::string::npos) << text;
}

TEST_F(DamagedFax, BadCodesCostOnlyTheLinesTheyHit) {
    // Garble a stretch of page 1's coded lines.
    const std::size_t at = pageAt(1) + 16 + 3000;
    // Forty 0xFF bytes are written 3000 bytes into page 1's data.
    for (std::size_t i = 0; i < 40; ++i) bytes[at + i] = 0xFF;
    writeFile(file, bytes);
    TViewer v;
    open(v);
    EXPECT_EQ(v.PageCount(), 3u);
    // Only page 1 is listed with bad codes. Its height stays above 300 rows, so most lines are
    // still decoded, and page 3 is whole.
    EXPECT_EQ(v.damage().badCodePages, std::vector<unsigned>{1});
    EXPECT_GT(v.PageHeight(), 300);
    // The top of the page, before the damage, is whole.
    expectRows(*v.CurrentBitmap(), pages[0], 0, 20);
    ASSERT_EQ(v.GotoPage(3), 0);
    expectRows(*v.CurrentBitmap(), pages[2], 0, 400);
}

TEST_F(DamagedFax, APageChainThatLoopsOrRunsAwayEnds) {
    // Page 1's length points far past the end of the file.
    bytes[pageAt(1)] = 0xFF;
    bytes[pageAt(1) + 1] = 0xFF;
    bytes[pageAt(1) + 2] = 0xFF;
    bytes[pageAt(1) + 3] = 0x7F;
    writeFile(file, bytes);
    TViewer v;
    open(v);
    // With page 1's length unusable, the viewer counts only that page and reports damage instead
    // of following the chain.
    EXPECT_EQ(v.PageCount(), 1u);
    EXPECT_TRUE(v.damage().any());
}

}  // namespace
