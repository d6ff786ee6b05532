// The fax printer's layout, captions, log and control flow, drawn on a recording canvas.
#include "fax/image/fax_printer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "fax/image/test_util.h"

namespace pellora::fax {
namespace {

using test::TempDir;

// Records what the printer draws. Text is textHeight units high whatever it says.
class RecordingCanvas : public PrintCanvas {
  public:
    // One drawText call: the clip rectangle, the pen position, the string, and the font that was
    // set when it was drawn.
    struct Text {
        PrintRect clip;
        int x, y;
        std::string text;
        PrintFont font;
    };
    // One stretchBitmap call: the sheet it landed on, the target rectangle and the bitmap's size
    // in pixels.
    struct Image {
        int sheet;
        PrintRect target;
        int width, height;
        // Column of the first black pixel found scanning left to right, or -1 when the bitmap has
        // no ink; it shows whether a page was moved sideways.
        int blackLeftmostX = -1;
    };

    // A sheet of 4800 by 6600 units at 600 per inch, that is 8 by 11 inches; every caption line is
    // lineHeight high, so the layout numbers in the tests follow from these four values.
    int width = 4800, height = 6600, dpi = 600, lineHeight = 100;
    // When set, beginJob fails and error() gives the message the printer is expected to raise.
    bool refuseJob = false;
    // Runs after each sheet change, so a test can act between sheets.
    std::function<void()> onNewPage;

    // Sheet in use: 1 once a job begins, then raised by each newPage; images record it when drawn.
    int sheets = 0;
    bool began = false, ended = false, aborted = false, running = false;
    std::vector<Text> texts;
    std::vector<PrintRect> lines;
    std::vector<Image> images;

    // The title is stored before the refusal check, so a refused job still shows which title was
    // asked for.
    bool beginJob(const std::string& t) override {
        title = t;
        if (refuseJob) return false;
        began = running = true;
        sheets = 1;
        return true;
    }
    bool endJob() override {
        ended = true;
        running = false;
        return true;
    }
    void abort() override {
        aborted = true;
        running = false;
    }
    bool isPrinting() const override { return running; }
    void newPage() override {
        ++sheets;
        if (onNewPage) onNewPage();
    }
    // The message is empty unless the job was refused.
    std::string error() const override { return refuseJob ? "printer on fire" : ""; }
    int pageWidth() const override { return width; }
    int pageHeight() const override { return height; }
    int pixelsPerInchX() const override { return dpi; }
    int pixelsPerInchY() const override { return dpi; }
    void setFont(const PrintFont& f) override { font = f; }
    // The height ignores the string, so caption positions depend on lineHeight alone.
    int textHeight(const std::string&) override { return lineHeight; }
    void drawText(const PrintRect& clip, int x, int y, const std::string& text) override {
        texts.push_back({clip, x, y, text, font});
    }
    void drawLine(int x1, int y1, int x2, int y2) override { lines.push_back({x1, y1, x2, y2}); }
    void stretchBitmap(const MonoBitmap& bm, const PrintRect& target) override {
        // Takes the sheet count current at drawing time, so each page's sheet is known without
        // tracking newPage calls separately.
        Image im{sheets, target, bm.width(), bm.height()};
        // The outer condition ends the column scan once a black pixel is found; the break only
        // leaves the row loop.
        for (int x = 0; x < bm.width() && im.blackLeftmostX < 0; ++x)
            for (int y = 0; y < bm.height(); ++y)
                if (bm.pixel(x, y)) {
                    im.blackLeftmostX = x;
                    break;
                }
        images.push_back(im);
    }

    std::string title;
    PrintFont font;
};

// Records each UpdateDisplay call as a (first, last) pair and counts the display as shown from a
// first call until a last call.
class RecordingDisplay : public TAbstractFaxPrinterStatus {
  public:
    std::vector<std::pair<bool, bool>> calls;
    bool visible = false;
    void UpdateDisplay(bool first, bool last) override {
        calls.emplace_back(first, last);
        if (first) visible = true;
        if (last) visible = false;
    }
    bool DisplayVisible() const override { return visible; }
};

// A fine page with a black bar at the left edge so the drawn image can be identified.
MonoBitmap markedPage(int lines, int width = 1728) {
    MonoBitmap bm(width, lines);
    // Columns 0 to 15 are black on every row, so such a page's blackLeftmostX is 0.
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < 16; ++x) bm.setPixel(x, y, true);
    return bm;
}

constexpr std::time_t kClock = 1797163200;  // a fixed moment for $D, $T and the log

class FaxPrinterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fixed clock makes the date and time in captions and in the log the same on every run.
        printer.Clock = [] { return kClock; };
        printer.SetStatusDisplay(&display);
    }
    // Writes identical marked pages to a file named after the page count, so two calls with the
    // same count write the same file; by default each page has 200 fine rows.
    std::string makeFile(int pages, bool highRes = true, int lines = 200) {
        std::vector<MonoBitmap> bms;
        for (int i = 0; i < pages; ++i) bms.push_back(markedPage(lines));
        const std::string name = dir.file("F" + std::to_string(pages) + ".PLF");
        EXPECT_EQ(test::writePlf(name, bms, highRes), 0);
        return name;
    }

    // Members are destroyed in reverse order, so the printer, declared last, is gone before the
    // canvas and display it points to.
    TempDir dir;
    RecordingCanvas canvas;
    RecordingDisplay display;
    // The printer keeps the canvas's address; tests that reset the canvas assign to this same
    // object instead of making a new one.
    TFaxPrinter printer{&canvas};
};

TEST_F(FaxPrinterTest, FileNameSelectsEveryPage) {
    printer.SetFileName(makeFile(3));
    EXPECT_EQ(printer.TotalPages(), 3u);
    EXPECT_EQ(printer.FirstPageToPrint, 1);
    EXPECT_EQ(printer.LastPageToPrint, 3);
    // Pages from makeFile are 1728 wide and fine, so the file is high resolution and not wide.
    EXPECT_TRUE(printer.HighResolution());
    EXPECT_FALSE(printer.WideWidth());

    // A file that cannot be read gives no pages and a range of 0 to 0.
    printer.SetFileName(dir.file("MISSING.PLF"));
    EXPECT_EQ(printer.TotalPages(), 0u);
    EXPECT_EQ(printer.FirstPageToPrint, 0);
    EXPECT_EQ(printer.LastPageToPrint, 0);
}

TEST_F(FaxPrinterTest, TheSameNameAgainKeepsTheRangeAndCountsAReplacedFileAnew) {
    const std::string name = makeFile(5);
    printer.SetFileName(name);
    printer.FirstPageToPrint = 2;
    printer.LastPageToPrint = 4;
    // Setting the name already in use keeps the range chosen above.
    printer.SetFileName(name);
    EXPECT_EQ(printer.FirstPageToPrint, 2);
    EXPECT_EQ(printer.LastPageToPrint, 4);

    // Received faxes are numbered anew after old ones were deleted: the same name can be a
    // different file, and its pages must not be taken from the old one.
    ASSERT_EQ(test::writePlf(name, {markedPage(20), markedPage(20), markedPage(20)}, false), 0);
    // The pages are counted again: the last page, 4, is brought down to the new count of 3, while
    // the first page, 2, stays.
    printer.SetFileName(name);
    EXPECT_EQ(printer.TotalPages(), 3u);
    EXPECT_FALSE(printer.HighResolution());
    EXPECT_EQ(printer.FirstPageToPrint, 2);
    EXPECT_EQ(printer.LastPageToPrint, 3);
}

TEST_F(FaxPrinterTest, OnePagePerSheetWithHeaderAndFooter) {
    printer.SetFileName(makeFile(2));
    printer.PrintFile();
    ASSERT_TRUE(canvas.ended);
    EXPECT_EQ(canvas.title, "Fax Printer");
    // Two pages on two sheets: the job starts on sheet 1 and one newPage follows.
    EXPECT_EQ(canvas.sheets, 2);
    // Each page draws a header and then a footer, so texts[2] and texts[3] belong to page 2.
    ASSERT_EQ(canvas.texts.size(), 4u);
    // Header: text in the top line, rule 2 units under it; footer mirrored at the bottom.
    EXPECT_EQ(canvas.texts[0].clip, (PrintRect{0, 0, 4800, 100}));
    EXPECT_EQ(canvas.texts[0].text, "FILE: " + printer.FileName());
    // The footer line starts at 6600 - 100 = 6500.
    EXPECT_EQ(canvas.texts[1].clip, (PrintRect{0, 6500, 4800, 6600}));
    EXPECT_EQ(canvas.texts[1].y, 6500);
    EXPECT_EQ(canvas.texts[1].text, "PAGE: 1 of 2");
    EXPECT_EQ(canvas.texts[3].text, "PAGE: 2 of 2");
    EXPECT_EQ(canvas.texts[0].font.pointSize, 10);
    ASSERT_EQ(canvas.lines.size(), 4u);
    // The header rule is at 100 + 2 = 102 and the footer rule at 6500 - 2 = 6498; lines are stored
    // as x1, y1, x2, y2.
    EXPECT_EQ(canvas.lines[0], (PrintRect{0, 102, 4800, 102}));
    EXPECT_EQ(canvas.lines[1], (PrintRect{0, 6498, 4800, 6498}));
    // Fit to page: 93 % of the width, the whole height left between the rules.
    ASSERT_EQ(canvas.images.size(), 2u);
    // Width 4800 × 0.93 = 4464; top 103 and bottom 6497 lie one unit inside the two rules.
    EXPECT_EQ(canvas.images[0].target, (PrintRect{0, 103, 4464, 6497}));
    EXPECT_EQ(canvas.images[1].sheet, 2);
}

TEST_F(FaxPrinterTest, WithoutCaptionsThePageFillsTheSheetHeight) {
    printer.FaxHeader.Enabled = false;
    printer.FaxFooter.Enabled = false;
    printer.SetFileName(makeFile(1));
    printer.PrintFile();
    EXPECT_TRUE(canvas.texts.empty());
    EXPECT_TRUE(canvas.lines.empty());
    ASSERT_EQ(canvas.images.size(), 1u);
    // With no captions the full height from 0 to 6600 is used, and the width is still 4464.
    EXPECT_EQ(canvas.images[0].target, (PrintRect{0, 0, 4464, 6600}));
}

// A sheet size for multi-page mode, the page count, the sheets expected, and where each page
// lands.
struct MultiCase {
    const char* name;
    int width, height;
    int pages;
    int sheets;
    std::vector<std::pair<int, PrintRect>> placed;  // sheet and quarter of each page
};

class MultiPageLayout : public FaxPrinterTest, public ::testing::WithParamInterface<MultiCase> {};

TEST_P(MultiPageLayout, PagesShareSheets) {
    const MultiCase& c = GetParam();
    canvas.width = c.width;
    canvas.height = c.height;
    // Captions are off, so each page fills its whole quarter or half.
    printer.FaxHeader.Enabled = printer.FaxFooter.Enabled = false;
    printer.MultiPage = true;
    printer.SetFileName(makeFile(c.pages));
    printer.PrintFile();
    EXPECT_EQ(canvas.sheets, c.sheets);
    ASSERT_EQ(canvas.images.size(), c.placed.size());
    for (std::size_t i = 0; i < c.placed.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const PrintRect& q = c.placed[i].second;
        EXPECT_EQ(canvas.images[i].sheet, c.placed[i].first);
        EXPECT_EQ(canvas.images[i].target.left, q.left);
        EXPECT_EQ(canvas.images[i].target.top, q.top);
        // Only the width is scaled: a quarter 2396 wide gives lround(2228.28) = 2228, while left,
        // top and bottom match the area.
        EXPECT_EQ(canvas.images[i].target.width(), int(std::lround(q.width() * 0.93)));
        EXPECT_EQ(canvas.images[i].target.bottom, q.bottom);
    }
}

// Portrait quarters are 2400 by 3300 with a 2 unit inset on each side; the top left one runs from
// 2 to 2398 across and from 2 to 3298 down.
const PrintRect kTL{2, 2, 2398, 3298}, kTR{2402, 2, 4798, 3298}, kBL{2, 3302, 2398, 6598},
    kBR{2402, 3302, 4798, 6598};
// A landscape sheet of 6600 by 4800 is split into left and right halves of 3300, inset by 2, so it
// holds two pages.
const PrintRect kL{2, 2, 3298, 4798}, kR{3302, 2, 6598, 4798};

// Six portrait pages fill all four quarters of sheet 1 and two of sheet 2; five landscape pages
// take the halves of three sheets, the last with only its left half.
INSTANTIATE_TEST_SUITE_P(
    Sheets, MultiPageLayout,
    ::testing::Values(
        MultiCase{"PortraitSixPages", 4800, 6600, 6, 2,
                  {{1, kTL}, {1, kTR}, {1, kBL}, {1, kBR}, {2, kTL}, {2, kTR}}},
        MultiCase{"LandscapeFivePages", 6600, 4800, 5, 3,
                  {{1, kL}, {1, kR}, {2, kL}, {2, kR}, {3, kL}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FaxPrinterTest, MultiPageHalvesTheCaptionFontAndStartsAtTheFirstChosenPage) {
    printer.MultiPage = true;
    printer.SetFileName(makeFile(5));
    // The range starts at page 2, so the first quarter gets page 2.
    printer.FirstPageToPrint = 2;
    printer.LastPageToPrint = 5;
    printer.PrintFile();
    EXPECT_EQ(canvas.sheets, 1);  // pages 2..5 fill the four quarters of one sheet
    ASSERT_EQ(canvas.texts.size(), 8u);
    // The 10 point caption font is halved to 5 in multi-page mode.
    EXPECT_EQ(canvas.texts[0].font.pointSize, 5);
    // texts[1] is the first quarter's footer; it names the file's page 2, not the page's place on
    // the sheet.
    EXPECT_EQ(canvas.texts[1].text, "PAGE: 2 of 5");
    // The header clip sits inside the top left quarter: top 2 plus one line of 100 gives 102.
    EXPECT_EQ(canvas.texts[0].clip, (PrintRect{2, 2, 2398, 102}));
}

TEST_F(FaxPrinterTest, NoScalePrintsAtTwoHundredDotsPerInch) {
    printer.PrintScale = psNone;
    printer.FaxHeader.Enabled = printer.FaxFooter.Enabled = false;
    printer.SetFileName(makeFile(1, true, 1000));
    printer.PrintFile();
    ASSERT_EQ(canvas.images.size(), 1u);
    // At 200 dots per inch on a 600 per inch canvas each pixel takes 3 units: 1728 × 3 = 5184,
    // wider than the 4800 sheet, and 1000 fine rows × 3 = 3000.
    EXPECT_EQ(canvas.images[0].target.width(), 5184);
    EXPECT_EQ(canvas.images[0].target.height(), 3000);
}

TEST_F(FaxPrinterTest, NormalResolutionRowsAreDoubledNotHalfHeight) {
    printer.PrintScale = psNone;
    printer.FaxHeader.Enabled = printer.FaxFooter.Enabled = false;
    printer.SetFileName(makeFile(1, false, 500));
    printer.PrintFile();
    ASSERT_EQ(canvas.images.size(), 1u);
    // 500 normal rows reach the canvas as a bitmap of 1000 rows, which then prints 3000 units
    // high, like a fine page of 1000 rows.
    EXPECT_EQ(canvas.images[0].height, 1000);
    EXPECT_EQ(canvas.images[0].target.height(), 3000);
}

TEST_F(FaxPrinterTest, NoScaleKeepsALongPageOnTheSheet) {
    printer.PrintScale = psNone;
    printer.FaxHeader.Enabled = printer.FaxFooter.Enabled = false;
    printer.SetFileName(makeFile(1, true, 3000));
    printer.PrintFile();
    ASSERT_EQ(canvas.images.size(), 1u);
    // 3000 rows × 3 = 9000 units would run past the sheet, so the target is cut at the sheet
    // bottom of 6600.
    EXPECT_EQ(canvas.images[0].target.bottom, 6600);
}

TEST_F(FaxPrinterTest, APageWhoseInkStopsShortPrintsAtFullPageScale) {
    // The unpacker trims the page at its rightmost black byte; printed as is, a page with
    // a narrow column of text would be stretched across the sheet.
    const std::string name = dir.file("NARROW.PLF");
    MonoBitmap bm(1728, 100);
    // A single vertical line in column 100 of an otherwise white page.
    for (int y = 0; y < 100; ++y) bm.setPixel(100, y, true);
    ASSERT_EQ(test::writePlf(name, {bm}), 0);
    printer.SetFileName(name);
    printer.PrintFile();
    ASSERT_EQ(canvas.images.size(), 1u);
    // The bitmap reaches the canvas at the full 1728 width, and the ink stays in column 100
    // instead of moving to the left edge.
    EXPECT_EQ(canvas.images[0].width, 1728);
    EXPECT_EQ(canvas.images[0].blackLeftmostX, 100);
}

TEST_F(FaxPrinterTest, WidePageStaysOnTheSheet) {
    const std::string name = dir.file("WIDE.PLF");
    // A 2048 pixel wide page, wider than the 1728 used elsewhere.
    ASSERT_EQ(test::writePlf(name, {markedPage(300, 2048)}), 0);
    printer.SetFileName(name);
    EXPECT_TRUE(printer.WideWidth());
    printer.PrintFile();
    ASSERT_EQ(canvas.images.size(), 1u);
    EXPECT_EQ(canvas.images[0].width, 2048);
    // The wide page must end above the footer rule at 6498, so at 6497 or higher.
    EXPECT_LE(canvas.images[0].target.bottom, 6497);
}

// A caption template, the page number to substitute, and the expected text with <F>, <D> and <T>
// standing for file name, date and time.
struct CaptionCase {
    const char* text;
    unsigned page;
    std::string expected;
};

class CaptionTokens : public FaxPrinterTest, public ::testing::WithParamInterface<CaptionCase> {};

// Formats the fixed clock in local time; strftime returns the count of characters written, which
// sets the string length.
std::string clockText(const char* fmt) {
    std::time_t t = kClock;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, fmt, &tm));
}

TEST_P(CaptionTokens, Substitute) {
    const std::string name = makeFile(5);
    printer.SetFileName(name);
    std::string expected = GetParam().expected;
    // Replaces every placeholder in the expected text with the file name or the clock's date (%x)
    // or time (%X); the first pair fixes the element type as a pair of strings.
    for (auto [token, value] : {std::pair{std::string("<F>"), name},
                                {"<D>", clockText("%x")},
                                {"<T>", clockText("%X")}})
        for (std::size_t at; (at = expected.find(token)) != std::string::npos;)
            expected.replace(at, token.size(), value);
    EXPECT_EQ(printer.SubstituteCaption(GetParam().text, GetParam().page), expected);
}

// Tokens match in either case; an unknown token and $$ give nothing, a lone $ at the end is
// dropped, and a token followed by other letters or signs is cut at the next blank, so "$Page]"
// gives 4 and "$N." gives 5.
INSTANTIATE_TEST_SUITE_P(
    Captions, CaptionTokens,
    ::testing::Values(CaptionCase{"FILE: $F", 1, "FILE: <F>"},
                      CaptionCase{"PAGE: $P of $N", 2, "PAGE: 2 of 5"},
                      CaptionCase{"Page: $p of $n", 3, "Page: 3 of 5"},
                      CaptionCase{"$D $T", 1, "<D> <T>"},
                      CaptionCase{"$d at $t", 1, "<D> at <T>"},
                      CaptionCase{"a $X b", 1, "a  b"},
                      CaptionCase{"a $$ b", 1, "a  b"},
                      CaptionCase{"[$Page] of $N.", 4, "[4 of 5"},  // a token runs to the next blank
                      CaptionCase{"$Pages", 4, "4"},
                      CaptionCase{"end $", 1, "end "},
                      CaptionCase{"no tokens", 1, "no tokens"},
                      CaptionCase{"", 1, ""}));

TEST_F(FaxPrinterTest, InsertedTextIsNotExaminedAgain) {
    // The file name itself contains $P$N.
    const std::string name = dir.file("$P$N.PLF");
    ASSERT_EQ(test::writePlf(name, {markedPage(10)}), 0);
    printer.SetFileName(name);
    // $F inserts the name as it is, so its $P$N survives; only the $P written in the template
    // becomes 1.
    EXPECT_EQ(printer.SubstituteCaption("$F $P", 1), name + " 1");
}

TEST_F(FaxPrinterTest, LogRecordsStartAndFinish) {
    TFaxPrinterLog log;
    log.LogFileName = dir.file("FAXPRINT.LOG");
    // Linking the log also points the log back at the printer.
    printer.SetFaxPrinterLog(&log);
    EXPECT_EQ(log.FaxPrinter, &printer);
    std::vector<int> codes;
    // Log codes seen here are 0 when a print starts and 1 when it finishes.
    printer.OnFaxPrintLog = [&](TFaxPrinter&, int code) { codes.push_back(code); };
    const std::string name = makeFile(2);
    printer.SetFileName(name);
    printer.PrintFile();
    printer.PrintFile();
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 0, 1}));
    const std::string when = clockText("%x") + " " + clockText("%X");
    // Each run writes a started line and a finished line, each ended by CRLF, then an empty line;
    // the second run appends to the first instead of replacing it.
    const std::string run = "Printing " + name + " started at " + when + "\r\n" + "Printing " +
                            name + " finished at " + when + "\r\n\r\n";
    const auto bytes = test::readFile(log.LogFileName);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), run + run);
}

TEST_F(FaxPrinterTest, ZeroPagesPrintNothingAndLogNothing) {
    TFaxPrinterLog log;
    log.LogFileName = dir.file("FAXPRINT.LOG");
    printer.SetFaxPrinterLog(&log);
    const std::string name = dir.file("EMPTY.PLF");
    // A valid file with no pages.
    ASSERT_EQ(test::writePlf(name, {}), 0);
    printer.SetFileName(name);
    EXPECT_EQ(printer.TotalPages(), 0u);
    printer.PrintFile();
    // With no pages the job never begins, the display is never called and no log file is created.
    EXPECT_FALSE(canvas.began);
    EXPECT_TRUE(display.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(log.LogFileName));
}

TEST_F(FaxPrinterTest, LogThatCannotBeOpenedRaises) {
    TFaxPrinterLog log;
    // The folder does not exist, so the log cannot be opened.
    log.LogFileName = dir.file("no-such-folder/FAXPRINT.LOG");
    printer.SetFaxPrinterLog(&log);
    printer.SetFileName(makeFile(1));
    // The error comes out of PrintFile, and the display and canvas are still left closed and not
    // running.
    EXPECT_THROW(printer.PrintFile(), EInOutError);
    EXPECT_FALSE(display.visible);
    EXPECT_FALSE(canvas.running);
}

TEST_F(FaxPrinterTest, StatusCyclesPerPageAndTheDisplayOpensAndCloses) {
    std::vector<int> codes;
    printer.OnFaxPrintStatus = [&](TFaxPrinter&, int code) { codes.push_back(code); };
    std::vector<std::pair<unsigned, unsigned>> next;
    // OnNextPage receives the page about to print and the total, and CurrentPage already equals
    // the first argument inside the callback.
    printer.OnNextPage = [&](TFaxPrinter& p, unsigned cp, unsigned tp) {
        next.emplace_back(cp, tp);
        EXPECT_EQ(p.CurrentPage(), cp);
    };
    printer.SetFileName(makeFile(2));
    printer.PrintFile();
    // Status 0 (Idle) comes once, then each page gives 4, 1, 2, 3: Converting, Composing,
    // Rendering and Submitting, as the status texts test names them.
    EXPECT_EQ(codes, (std::vector<int>{0, 4, 1, 2, 3, 4, 1, 2, 3}));
    EXPECT_EQ(next, (std::vector<std::pair<unsigned, unsigned>>{{1, 2}, {2, 2}}));
    ASSERT_GE(display.calls.size(), 2u);
    // The display is opened by a call with first set and closed by one with last set.
    EXPECT_EQ(display.calls.front(), std::make_pair(true, false));
    EXPECT_EQ(display.calls.back(), std::make_pair(false, true));
    // After the print the page counter is back at 0 and progress is idle.
    EXPECT_EQ(printer.CurrentPage(), 0u);
    EXPECT_EQ(printer.PrintProgress(), ppIdle);
}

TEST_F(FaxPrinterTest, StatusTexts) {
    EXPECT_STREQ(faxPrintStatusText(0), "Idle");
    EXPECT_STREQ(faxPrintStatusText(1), "Composing");
    EXPECT_STREQ(faxPrintStatusText(2), "Rendering");
    EXPECT_STREQ(faxPrintStatusText(3), "Submitting");
    EXPECT_STREQ(faxPrintStatusText(4), "Converting");
}

TEST_F(FaxPrinterTest, AbortStopsTheJobAndTheNextPrintRunsWhole) {
    TFaxPrinterLog log;
    log.LogFileName = dir.file("FAXPRINT.LOG");
    printer.SetFaxPrinterLog(&log);
    std::vector<int> codes;
    printer.OnFaxPrintLog = [&](TFaxPrinter&, int code) { codes.push_back(code); };
    printer.OnNextPage = [&](TFaxPrinter& p, unsigned cp, unsigned) {
        // Cancelling as page 2 begins means only page 1 reaches the canvas.
        if (cp == 2) p.CancelPrinting();
    };
    printer.SetFileName(makeFile(4));
    printer.PrintFile();
    EXPECT_TRUE(canvas.aborted);
    EXPECT_FALSE(canvas.ended);
    EXPECT_EQ(canvas.images.size(), 1u);
    // After a cancelled print, log code 2 is written in place of the finish code 1.
    EXPECT_EQ(codes, (std::vector<int>{0, 2}));
    EXPECT_EQ(printer.CurrentPage(), 0u);
    EXPECT_FALSE(display.visible);

    // An abort must not carry over into the next print (the unpacker's abort flag).
    printer.OnNextPage = nullptr;
    // Assignment resets the recorder in place and keeps the address the printer holds.
    canvas = RecordingCanvas();
    codes.clear();
    // The same file printed again gives all four pages and a normal finish, so the cancel did not
    // persist.
    printer.PrintFile();
    EXPECT_TRUE(canvas.ended);
    EXPECT_EQ(canvas.images.size(), 4u);
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));
}

TEST_F(FaxPrinterTest, AbortBetweenSheetsStopsBeforeTheNextPage) {
    printer.SetFileName(makeFile(3));
    // The cancel comes from newPage, after page 1 is drawn and before page 2, so one image is
    // recorded.
    canvas.onNewPage = [&] { printer.CancelPrinting(); };
    printer.PrintFile();
    EXPECT_EQ(canvas.images.size(), 1u);
    EXPECT_TRUE(canvas.aborted);
}

TEST_F(FaxPrinterTest, RefusedJobRaisesAndClosesTheDisplay) {
    canvas.refuseJob = true;
    printer.SetFileName(makeFile(1));
    try {
        printer.PrintFile();
        FAIL() << "no exception";
    } catch (const EPrinterError& e) {
        // The exception carries the canvas's error() text.
        EXPECT_STREQ(e.what(), "printer on fire");
    }
    EXPECT_FALSE(display.visible);
    // Even after the throw the display is closed and the page counter is 0.
    EXPECT_EQ(printer.CurrentPage(), 0u);
}

TEST_F(FaxPrinterTest, DamagedPageRaisesAndDropsTheJob) {
    const std::string name = makeFile(2);
    printer.SetFileName(name);
    // Cut the file in the middle of the second page's data.
    auto bytes = test::readFile(name);
    // Removing the last 40 bytes leaves page 1 whole and page 2 short.
    bytes.resize(bytes.size() - 40);
    test::writeFile(name, bytes);
    // A damaged page ends the job through abort, not endJob.
    EXPECT_THROW(printer.PrintFile(), EFaxException);
    EXPECT_TRUE(canvas.aborted);
    EXPECT_FALSE(canvas.ended);
    EXPECT_FALSE(display.visible);
}

TEST_F(FaxPrinterTest, APageWithoutLinesIsLoggedAsFailedAndTheRestPrints) {
    const std::string name = dir.file("HOLE.PLF");
    // The middle page has zero rows.
    ASSERT_EQ(test::writePlf(name, {markedPage(50), MonoBitmap(1728, 0), markedPage(50)}), 0);
    std::vector<int> codes;
    printer.OnFaxPrintLog = [&](TFaxPrinter&, int code) { codes.push_back(code); };
    printer.SetFileName(name);
    printer.PrintFile();
    // Code 3 is logged for the empty page, and the print goes on to a normal finish with code 1.
    EXPECT_EQ(codes, (std::vector<int>{0, 3, 1}));
    EXPECT_EQ(canvas.images.size(), 2u);
    // The empty page still takes its own sheet: three sheets hold two images.
    EXPECT_EQ(canvas.sheets, 3);
}

// A window message handled between the steps of a print (a second fax arriving) may set
// another file and ask for a print: the running print goes on with its own file.
TEST_F(FaxPrinterTest, AFileSetDuringAPrintWaitsForTheNextPrint) {
    const std::string first = makeFile(3);
    const std::string second = makeFile(1);
    printer.SetFileName(first);
    bool refused = false;
    // While page 2 is being started, a new file is set and a second print is asked for before the
    // first one ends.
    printer.OnNextPage = [&](TFaxPrinter& p, unsigned cp, unsigned) {
        if (cp != 2) return;
        p.SetFileName(second);
        try {
            // A print started while another is running throws EPrinterError.
            p.PrintFile();
        } catch (const EPrinterError&) {
            refused = true;
        }
    };
    printer.PrintFile();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(canvas.ended);
    ASSERT_EQ(canvas.images.size(), 3u);
    ASSERT_EQ(canvas.texts.size(), 6u);
    // texts[4] and texts[5] are page 3's header and footer, so the running print kept its own file
    // name and page count.
    EXPECT_EQ(canvas.texts[4].text, "FILE: " + first);
    EXPECT_EQ(canvas.texts[5].text, "PAGE: 3 of 3");
    // The next print is the file set in between.
    EXPECT_EQ(printer.FileName(), second);
    EXPECT_EQ(printer.TotalPages(), 1u);
    printer.OnNextPage = nullptr;
    canvas = RecordingCanvas();
    printer.PrintFile();
    EXPECT_EQ(canvas.images.size(), 1u);
    EXPECT_EQ(canvas.texts[0].text, "FILE: " + second);
}

TEST_F(FaxPrinterTest, LastBelowFirstPrintsNoPage) {
    printer.SetFileName(makeFile(3));
    // A range whose last page is below its first.
    printer.FirstPageToPrint = 3;
    printer.LastPageToPrint = 2;
    printer.PrintFile();
    // The job still begins and ends normally, with no page drawn.
    EXPECT_TRUE(canvas.ended);
    EXPECT_TRUE(canvas.images.empty());
}

}  // namespace
}  // namespace pellora::fax
