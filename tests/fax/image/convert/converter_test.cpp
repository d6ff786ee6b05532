// The converter as a component: properties, output naming, text input with the built-in
// fonts and with a system font, page breaking, status, abort and failure codes.
#include <gtest/gtest.h>

#include <filesystem>

#include "fax/image/convert/convert_util.h"
#include "fax/image/convert/fax_converter.h"
#include "fax/image/convert/fax_font.h"
#include "fax/image/convert/text_input.h"
#include "core_iface/message_pump.h"

namespace pellora::fax::test {
namespace {

namespace fs = std::filesystem;

// Stores the string's bytes exactly as given, with no encoding or line-end conversion, so tests
// can feed CR, LF, form feeds, a DOS end mark and raw UTF-8 or Windows-1252 bytes to the
// converter.
void writeText(const std::string& name, const std::string& text) {
    writeFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Converts `text` as idText with the settings of `setup`, answering the code and the pages.
struct Run {
    // The value Convert returned; zero means a page file was written.
    int rc = 0;
    // Filled only when rc is zero; after a failure it stays empty, because those conversions leave
    // no output to read.
    std::vector<ConvertedPage> pages;
};

// Every call writes doc.txt in the same directory and converts it to doc.PLF, so successive calls
// in one TempDir overwrite both files. Setup runs after InputDocumentType and SetDocumentFile, so
// it may change any setting, including the output name that SetDocumentFile chose.
template <class Setup>
Run convertText(const TempDir& dir, const std::string& text, Setup setup) {
    const std::string in = dir.file("doc.txt");
    writeText(in, text);
    TFaxConverter c;
    c.InputDocumentType = idText;
    c.SetDocumentFile(in);
    setup(c);
    Run r;
    r.rc = c.Convert();
    // OutputName gives the file Convert wrote, named from the document unless setup changed
    // OutFileName.
    if (r.rc == 0) r.pages = readPages(c.OutputName());
    return r;
}

// Converts with the component's default settings, through a setup that changes nothing.
Run convertText(const TempDir& dir, const std::string& text) {
    return convertText(dir, text, [](TFaxConverter&) {});
}

// The rows a converted text page holds, for comparing pages made from different files.
std::vector<Line> rowsOf(const Run& r, std::size_t page) {
    // A page that was not produced gives an empty row list, so a comparison fails instead of
    // indexing past the end.
    return page < r.pages.size() ? r.pages[page].lines : std::vector<Line>{};
}

TEST(FaxConverter, DefaultsAreThoseOfANewComponent) {
    TFaxConverter c;
    EXPECT_EQ(c.InputDocumentType, idNone);
    // The numeric default and the three flags on the next line are checked together, so a change
    // to either shows.
    EXPECT_EQ(c.Options(), 13u);
    EXPECT_EQ(c.Options(), unsigned(coDoubleWidth | coCenterImage | coYield));
    EXPECT_EQ(c.Resolution, frNormal);
    EXPECT_EQ(c.Width, fwNormal);
    EXPECT_EQ(c.TopMargin, 0u);
    EXPECT_EQ(c.LeftMargin, 50u);
    EXPECT_EQ(c.LinesPerPage, 60u);
    EXPECT_EQ(c.TabStop, 4u);
    EXPECT_EQ(c.FontType, ffStandard);
    EXPECT_EQ(c.FontFile, "FAXFONT.FNT");
    EXPECT_EQ(c.DocumentFile(), "");
    EXPECT_EQ(c.OutFileName, "");
    EXPECT_EQ(c.DefUserExtension, "");
    EXPECT_EQ(c.StationID, "");
    EXPECT_EQ(c.EnhFont(), TFont{});
    EXPECT_EQ(c.ComponentVersion(), "v1.00");
    // The version cannot be set: SetComponentVersion leaves the reported value as it was.
    c.SetComponentVersion("v9");
    EXPECT_EQ(c.ComponentVersion(), "v1.00");
}

TEST(FaxConverter, YieldOftenBringsYield) {
    struct Case {
        unsigned set, expect;
    } cases[] = {
        {coYieldOften, coYieldOften | coYield},
        {coYieldOften | coYield, coYieldOften | coYield},
        {coHalfHeight, coHalfHeight},
        {0, 0},
    };
    // Setting coYieldOften alone also turns on coYield. Other flags are stored as given, and zero
    // stays zero.
    for (const auto& k : cases) {
        TFaxConverter c;
        c.SetOptions(k.set);
        // The streamed flag value names the failing case.
        EXPECT_EQ(c.Options(), k.expect) << k.set;
    }
}

TEST(FaxConverter, OutputAndInputNames) {
    struct Case {
        const char* doc;
        const char* out;
        const char* expect;
    } cases[] = {
        {"", "FAX", "FAX.PLF"},
        {"", "FAX.OUT", "FAX.OUT"},
        {"", "dir.v2/FAX", "dir.v2/FAX.PLF"},
        {"C:\\DOCS\\PAGE.BMP", "", "C:\\DOCS\\PAGE.PLF"},
        {"/docs/page.bmp", "", "/docs/page.PLF"},
        {"/docs/page", "", "/docs/page.PLF"},
    };
    // Without an extension the output name gets ".PLF", and an existing extension is kept. A dot
    // in a folder name such as "dir.v2" is not taken for an extension. With no OutFileName, the
    // document path has its extension replaced, or ".PLF" added, for both backslash and slash
    // paths.
    for (const auto& k : cases) {
        TFaxConverter c;
        c.SetDocumentFile(k.doc);
        c.OutFileName = k.out;
        EXPECT_EQ(c.OutputName(), k.expect) << k.doc << " " << k.out;
    }
    TFaxConverter c;
    c.SetDocumentFile("/a/letter.txt");
    EXPECT_EQ(c.OutFileName, "/a/letter.PLF");  // setting the document names the output

    TempDir dir;
    c.InputDocumentType = idTiff;
    c.SetDocumentFile(dir.file("scan"));
    // For idTiff, a document named without an extension is looked for with ".TIF" added.
    EXPECT_EQ(c.InputName(), dir.file("scan.TIF"));
    writeFile(dir.file("scan.tif"), {1});
    EXPECT_EQ(c.InputName(), dir.file("scan.tif"));  // only the lower-case spelling exists
    c.InputDocumentType = idUser;
    c.DefUserExtension = "XYZ";
    // For idUser the added extension is DefUserExtension.
    EXPECT_EQ(c.InputName(), dir.file("scan.XYZ"));
}

TEST(FaxConverter, RefusesNoInputKindAndBitmapWithBadArgument) {
    // Both kinds make ConvertToFile throw EBadArgument instead of returning a code, before any
    // output exists.
    for (auto kind : {idNone, idBitmap}) {
        TempDir dir;
        writeText(dir.file("a.txt"), "hello\r\n");
        TFaxConverter c;
        c.InputDocumentType = kind;
        c.SetDocumentFile(dir.file("a.txt"));
        try {
            c.ConvertToFile();
            ADD_FAILURE() << "no exception";
        } catch (const EBadArgument& e) {
            EXPECT_EQ(e.code(), -1002);
            EXPECT_STREQ(e.what(), "Bad argument passed to function");
        }
        // a.PLF is the name SetDocumentFile gave the output, so its absence shows nothing was
        // written.
        EXPECT_FALSE(fs::exists(dir.file("a.PLF")));
    }
}

TEST(FaxConverter, EmptyTextFileGivesOneBlankRowAndTheTopMargin) {
    TempDir dir;
    for (unsigned top : {0u, 3u}) {
        auto r = convertText(dir, "", [&](TFaxConverter& c) { c.TopMargin = top; });
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.pages.size(), 1u);
        const auto& p = r.pages[0];
        // top margin lines, one blank raster row, the end-of-page record
        ASSERT_EQ(p.records.size(), top + 2);
        for (unsigned k = 0; k < top; ++k)
            EXPECT_EQ(p.records[k], (std::vector<uint8_t>{0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}));
        const auto& eop = T4Encoder::endOfPage();
        EXPECT_EQ(p.records.back(), std::vector<uint8_t>(eop.begin(), eop.end()));
        // The end-of-page record holds no raster line, so there are top margin rows plus the
        // single blank text row. With top 3 that is 4 lines from 5 records.
        ASSERT_EQ(p.lines.size(), top + 1);
        for (const auto& l : p.lines) EXPECT_TRUE(blankLine(l));
        // With the default settings only the length flag is set: no high-resolution or wide flag.
        EXPECT_EQ(p.header.pageFlags, pfLengthWords);
    }
}

TEST(FaxConverter, BuiltInFontGlyphsAreDrawnFromTheResource) {
    TempDir dir;
    struct Case {
        TFaxFont font;
        bool high;
        int width, rows;
    } cases[] = {{ffStandard, false, 20, 16},
                 {ffStandard, true, 20, 32},
                 {ffSmall, false, 12, 8},
                 {ffSmall, true, 12, 16}};
    // The standard font is 20 pixels wide with 16 rows, doubled to 32 at high resolution; the
    // small font is 12 wide with 8 or 16 rows. With LeftMargin 0 the three glyphs lie side by side
    // from x 0. Every pixel is compared with the glyph rows that loadFaxFont gives for the same
    // font and resolution.
    for (const auto& k : cases) {
        auto r = convertText(dir, "AgZ", [&](TFaxConverter& c) {
            c.FontType = k.font;
            c.Resolution = k.high ? frHigh : frNormal;
            c.LeftMargin = 0;
        });
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.pages.size(), 1u);
        const auto& lines = r.pages[0].lines;
        ASSERT_EQ(int(lines.size()), k.rows);
        EXPECT_EQ(r.pages[0].header.highResolution(), k.high);
        FaxFont font;
        ASSERT_EQ(loadFaxFont(k.font, k.high, &font), 0);
        int inked = 0;
        for (int row = 0; row < k.rows; ++row)
            for (int ch = 0; ch < 3; ++ch) {
                const auto g = font.glyphRow(uint8_t("AgZ"[ch]), row);
                for (int x = 0; x < k.width; ++x) {
                    // Pixel x lies in byte x / 8, most significant bit first. For x 10 that is
                    // byte 1, shifted right by 7 - 2 = 5.
                    const bool want = (g[std::size_t(x / 8)] >> (7 - x % 8)) & 1;
                    inked += want;
                    ASSERT_EQ(black(lines[std::size_t(row)], ch * k.width + x), want)
                        << "row " << row << " char " << ch << " x " << x;
                }
                // Everything to the right of the three glyphs, up to the 1728-pixel line end,
                // stays white.
                for (int x = 3 * k.width; x < 1728; ++x)
                    ASSERT_FALSE(black(lines[std::size_t(row)], x));
            }
        EXPECT_GT(inked, 3 * k.rows);  // the glyphs are not empty
        if (k.high) {                  // every glyph row twice
            for (int row = 0; row < k.rows; row += 2) EXPECT_EQ(lines[row], lines[row + 1]);
        }
    }
}

TEST(FaxConverter, FontResourceChecks) {
    // The built-in resource must have exactly the size loadFaxFont expects.
    EXPECT_EQ(faxFontResource().size(), kFaxFontResourceSize);
    FaxFont f;
    // An empty resource and a 16383-byte one are both refused with -8052 rather than read.
    EXPECT_EQ(loadFaxFont(ffStandard, false, &f, {}), -8052);
    std::vector<uint8_t> shortRes(16383, 0);
    EXPECT_EQ(loadFaxFont(ffSmall, false, &f, shortRes), -8052);

    // Every printable character of both fonts has ink; control codes have none.
    for (auto type : {ffSmall, ffStandard}) {
        ASSERT_EQ(loadFaxFont(type, false, &f), 0);
        // All 256 codes are checked. Control codes and space must be blank. Every other code must
        // have ink, except DEL, the codes Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90,
        // 0x9D), no-break space and soft hyphen, which are left unchecked.
        for (int ch = 0; ch < 256; ++ch) {
            int ink = 0;
            for (int r = 0; r < f.rows; ++r)
                for (uint8_t b : f.glyphRow(uint8_t(ch), r)) ink += __builtin_popcount(b);
            const bool printable = ch > 32 && ch != 127 && ch != 0x81 && ch != 0x8D && ch != 0x8F &&
                                   ch != 0x90 && ch != 0x9D && ch != 0xA0 && ch != 0xAD;
            if (ch < 32 || ch == ' ') {
                EXPECT_EQ(ink, 0) << ch;
            }
            if (printable) {
                EXPECT_GT(ink, 0) << "glyph " << ch << " font " << type;
            }
        }
    }

    // A damaged resource fails the conversion with -8052 and leaves no file.
    TempDir dir;
    writeText(dir.file("a.txt"), "hello\r\n");
    TFaxConverter c;
    c.InputDocumentType = idText;
    c.SetDocumentFile(dir.file("a.txt"));
    // The short resource is handed to the converter, so a text conversion meets the same failure.
    // ConvertToFile reports it by throwing EFaxException.
    c.SetFontResource(shortRes);
    try {
        c.ConvertToFile();
        ADD_FAILURE();
    } catch (const EFaxException& e) {
        EXPECT_EQ(e.code(), -8052);
        EXPECT_STREQ(e.what(), "FAXFONT.FNT not found, or resource bad");
    }
    EXPECT_FALSE(fs::exists(dir.file("a.PLF")));
}

std::string numberedLines(int n, bool endLast) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        s += "Line " + std::to_string(i);
        if (i < n || endLast) s += "\r\n";
    }
    return s;
}

TEST(FaxConverter, PageBreaking) {
    TempDir dir;
    // The page of a single text line, to compare the carried-over lines with.
    auto single = [&](const std::string& t) { return rowsOf(convertText(dir, t), 0); };

    auto r = convertText(dir, numberedLines(61, false));
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(r.pages[0].lines.size(), 60u * 16);
    EXPECT_EQ(r.pages[1].lines, single("Line 61"));

    // Ending the last line adds nothing to page two.
    r = convertText(dir, numberedLines(61, true));
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(r.pages[1].lines, single("Line 61"));

    // When the text ends exactly at a page boundary, no empty trailing page is written.
    r = convertText(dir, numberedLines(60, true));
    ASSERT_EQ(r.pages.size(), 1u);  // no empty second page

    // LinesPerPage 0 means no limit: 130 lines stay on one page of 130 × 16 = 2080 rows.
    r = convertText(dir, numberedLines(130, true), [](TFaxConverter& c) { c.LinesPerPage = 0; });
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].lines.size(), 130u * 16);

    // Three lines a page split 7 lines as 3, 3 and 1.
    r = convertText(dir, numberedLines(7, true), [](TFaxConverter& c) { c.LinesPerPage = 3; });
    ASSERT_EQ(r.pages.size(), 3u);
    EXPECT_EQ(r.pages[2].lines, single("Line 7"));

    // Form feeds alone break the pages, with no line ends around them.
    r = convertText(dir, "A\fB\fC");
    ASSERT_EQ(r.pages.size(), 3u);
    EXPECT_EQ(r.pages[0].lines, single("A"));
    EXPECT_EQ(r.pages[1].lines, single("B"));
    EXPECT_EQ(r.pages[2].lines, single("C"));

    // A form feed first: an empty text line here, the word on the next page.
    r = convertText(dir, "\fword\r\n");
    ASSERT_EQ(r.pages.size(), 2u);
    ASSERT_EQ(r.pages[0].lines.size(), 16u);
    for (const auto& l : r.pages[0].lines) EXPECT_TRUE(blankLine(l));
    EXPECT_EQ(r.pages[1].lines, single("word"));

    // A form feed last: the page ends after the word, no empty line follows.
    r = convertText(dir, "word\f\r\n");
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].lines, single("word"));
    // After a form feed that ends the text line, the CR LF right behind it opens no empty line,
    // and the following text starts page two.
    r = convertText(dir, "word\f\r\nnext\r\n");
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(r.pages[1].lines, single("next"));
}

TEST(FaxConverter, LineEndsTabsAndLongLines) {
    TempDir dir;
    auto rows = [&](const std::string& t, unsigned tab = 4) {
        return convertText(dir, t, [&](TFaxConverter& c) { c.TabStop = tab; });
    };
    // Two text lines of the standard font at normal resolution give 2 × 16 = 32 rows.
    const auto crlf = rows("ab\r\ncd\r\n");
    ASSERT_EQ(crlf.pages.size(), 1u);
    EXPECT_EQ(crlf.pages[0].lines.size(), 32u);
    // A bare LF and a bare CR each end a line just as CR LF does.
    EXPECT_EQ(rows("ab\ncd\n").pages[0].lines, crlf.pages[0].lines);
    EXPECT_EQ(rows("ab\rcd\r").pages[0].lines, crlf.pages[0].lines);
    EXPECT_EQ(rows("ab\r\ncd\r\n\x1a").pages[0].lines, crlf.pages[0].lines);  // DOS end mark
    // Two line ends in a row make an empty text line. The unended "cd" is still drawn, so there
    // are 3 × 16 rows.
    EXPECT_EQ(rows("ab\r\n\r\ncd").pages[0].lines.size(), 48u);               // an empty line

    // A CR LF pair split by the 4096-byte block boundary is still one line end.
    std::string big(4095, 'x');
    big += "\r\nend\r\n";
    EXPECT_EQ(rows(big).pages[0].lines.size(), 32u);

    struct Case {
        const char* tabbed;
        const char* spaced;
        unsigned stop;
    } cases[] = {{"\tX", "    X", 4}, {"abc\tX", "abc X", 4},   {"abcd\tX", "abcd    X", 4},
                 {"\tX", "    X", 0}, {"a\tX", "a       X", 8}, {"\t\tX", "  X", 1}};
    // A tab moves to the next multiple of the stop: "abc" at column 3 moves to 4, and "abcd" at
    // column 4 moves to 8. Stop 0 acts as 4, and stop 1 moves one column a tab. Each pair is
    // compared as pages, not as text.
    for (const auto& k : cases)
        EXPECT_EQ(rows(k.tabbed, k.stop).pages[0].lines, rows(k.spaced, k.stop).pages[0].lines)
            << k.tabbed;

    // The built-in font cuts a line at 1728 div 20 - 50 div 20 = 84 characters.
    const auto cut = rows(std::string(84, 'M') + "WWWW");
    // The four W's beyond the cut are dropped, so the page equals that of the 84 M's alone.
    EXPECT_EQ(cut.pages[0].lines, rows(std::string(84, 'M')).pages[0].lines);
    // A line far longer than the line buffer is cut without harm.
    const auto huge = rows(std::string(100000, 'Q') + "\r\nnext\r\n");
    ASSERT_EQ(huge.rc, 0);
    EXPECT_EQ(huge.pages[0].lines.size(), 32u);
}

TEST(FaxConverter, TextEncodings) {
    TempDir dir;
    // Each conversion must succeed; the first page's rows are returned for comparison.
    auto page = [&](const std::string& text, TFaxTextEncoding encoding = teAuto) {
        const auto r = convertText(dir, text, [&](TFaxConverter& c) { c.TextEncoding = encoding; });
        EXPECT_EQ(r.rc, 0) << text;
        return rowsOf(r, 0);
    };
    // Many lines before the first accented letter, so it lies far beyond the first block.
    std::string lead;
    // 1500 lines of 4 bytes put 6000 bytes before the accented letter, beyond the 4096-byte block.
    for (int i = 0; i < 1500; ++i) lead += "ab\r\n";
    struct Case {
        const char* name;
        std::string text;
        TFaxTextEncoding encoding;
        std::string drawnAs;  // Windows-1252
    } cases[] = {
        {"UTF-8 found", "Caf\xC3\xA9 \xE2\x82\xAC 5", teAuto, "Caf\xE9 \x80 5"},
        {"byte-order mark dropped", std::string("\xEF\xBB\xBF") + "Caf\xC3\xA9", teAuto, "Caf\xE9"},
        {"no Cyrillic in the fax font", "\xD0\xB6\xD0\xB0 \xE2\x86\x92", teAuto, "?? ?"},
        {"Windows-1252 stays", "Caf\xE9 \x80", teAuto, "Caf\xE9 \x80"},
        {"UTF-8 asked for, not UTF-8", "Caf\xE9", teUtf8, "Caf?"},
    };
    // Each text is compared with the page drawn from its expected Windows-1252 bytes. Auto
    // detection maps é and the euro sign into Windows-1252, drops a UTF-8 byte-order mark, and
    // draws '?' for each character the font lacks. Bytes that are not valid UTF-8 are read as
    // Windows-1252. Forcing UTF-8 on such a byte also gives '?'.
    for (const auto& k : cases)
        EXPECT_EQ(page(k.text, k.encoding), page(k.drawnAs, teWindows1252)) << k.name;
    // Asked for Windows-1252, UTF-8 text is read byte by byte ("CafÃ©").
    EXPECT_NE(page("Caf\xC3\xA9"), page("Caf\xC3\xA9", teWindows1252));

    // Detection must look beyond the first block: the late UTF-8 letter draws like its
    // Windows-1252 byte. The last pages are compared because that is where the accented line lies.
    const auto late = convertText(dir, lead + "Caf\xC3\xA9\r\n");
    const auto asCp1252 = convertText(dir, lead + "Caf\xE9\r\n");
    ASSERT_EQ(late.pages.size(), asCp1252.pages.size());
    EXPECT_EQ(late.pages.back().lines, asCp1252.pages.back().lines);

    // A huge UTF-8 line is cut like any other.
    std::string huge;
    // 200000 two-byte letters make one 400000-byte line. It is cut, and the second line still
    // follows, for 32 rows.
    for (int i = 0; i < 200000; ++i) huge += "\xC3\xA9";
    const auto cut = convertText(dir, huge + "\r\nnext\r\n");
    ASSERT_EQ(cut.rc, 0);
    EXPECT_EQ(cut.pages[0].lines.size(), 32u);
}

TEST(FaxConverter, Utf8TextWithASystemFont) {
    // Unicode is drawn whole: letters that Windows-1252 lacks included.
    TempDir dir;
    writeText(dir.file("u.txt"), "Caf\xC3\xA9 \xD0\xB6\xD0\xB0\r\n");
    TFaxConverter c;
    // idTextEx draws with the system font from SetEnhFont instead of the built-in fonts.
    c.InputDocumentType = idTextEx;
    c.SetDocumentFile(dir.file("u.txt"));
    c.SetEnhFont(TFont{"DejaVu Sans", 12, 0});
    c.Resolution = frHigh;
    c.LeftMargin = 0;
    c.ConvertToFile();
    const auto pages = readPages(dir.file("u.PLF"));
    ASSERT_EQ(pages.size(), 1u);
    TextRasterizer t;
    // At high resolution the converter draws at twice the point size, so a rasterizer opened at 24
    // gives the expected rows. One text line fills exactly R rows.
    ASSERT_EQ(t.open(TFont{"DejaVu Sans", 24, 0}), 0);
    const int R = t.textHeight();
    ASSERT_EQ(int(pages[0].lines.size()), R);
    MonoBitmap surface(1728, R);
    t.draw(surface, 0, 0, U"Caf\u00E9 \u0436\u0430");
    int inked = 0;
    // Every pixel across the full 1728 width must match, including the Cyrillic letters that
    // Windows-1252 cannot hold.
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < 1728; ++x) {
            ASSERT_EQ(black(pages[0].lines[std::size_t(y)], x), surface.pixel(x, y))
                << x << "," << y;
            inked += surface.pixel(x, y);
        }
    EXPECT_GT(inked, 0);
}

TEST(FaxConverter, HalfHeightCodesOddLinesOnly) {
    TempDir dir;
    const std::string text = "Half\r\nheight\r\n";
    const auto full = convertText(dir, text);
    ASSERT_EQ(full.pages.size(), 1u);
    const auto half = convertText(dir, text, [](TFaxConverter& c) { c.SetOptions(coHalfHeight); });
    ASSERT_EQ(half.pages.size(), 1u);
    // Half height keeps every other row, starting with the first, so the 32 rows of two text lines
    // become 16.
    ASSERT_EQ(half.pages[0].lines.size(), full.pages[0].lines.size() / 2);
    for (std::size_t k = 0; k < half.pages[0].lines.size(); ++k)
        EXPECT_EQ(half.pages[0].lines[k], full.pages[0].lines[2 * k]);  // lines 1, 3, 5 ...
    // At high resolution half height is off.
    const auto fine = convertText(dir, text, [](TFaxConverter& c) {
        c.SetOptions(coHalfHeight);
        c.Resolution = frHigh;
    });
    // Two text lines at 32 high-resolution rows each give 64; none are dropped.
    EXPECT_EQ(fine.pages[0].lines.size(), 2u * 32);
}

TEST(FaxConverter, StationWideAndFlags) {
    TempDir dir;
    auto r = convertText(dir, "x", [](TFaxConverter& c) {
        c.StationID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        c.Width = fwWide;
        c.Resolution = frHigh;
    });
    ASSERT_EQ(r.rc, 0);
    PlfReader rd;
    ASSERT_EQ(rd.open(dir.file("doc.PLF")), 0);
    // A 26-letter station ID is cut to its first 20 characters in the file header.
    EXPECT_EQ(rd.header().stationId, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(rd.header().pageCount, 1u);
    EXPECT_EQ(r.pages[0].header.pageFlags, pfLengthWords | pfHighResolution | pfWideWidth);
    // A wide page has 2048 pixels, so each raster line is 2048 / 8 = 256 bytes.
    for (const auto& l : r.pages[0].lines) EXPECT_EQ(l.size(), 256u);
    // the blank line of a 2048-pixel page
    r = convertText(dir, "", [](TFaxConverter& c) {
        c.Width = fwWide;
        c.TopMargin = 1;
    });
    // The record for a blank wide row differs from the six bytes of a 1728-pixel blank row.
    EXPECT_EQ(r.pages[0].records[0], (std::vector<uint8_t>{0x00, 0x80, 0x80, 0xCC, 0x0A, 0x00}));
}

TEST(FaxConverter, LeftMarginMovesTheText) {
    TempDir dir;
    const auto m0 = convertText(dir, "H", [](TFaxConverter& c) { c.LeftMargin = 0; });
    const auto m50 = convertText(dir, "H");
    ASSERT_EQ(m0.pages[0].lines.size(), m50.pages[0].lines.size());
    // The standard glyph is 20 pixels wide; each of its pixels moves exactly 50 to the right.
    for (std::size_t y = 0; y < m0.pages[0].lines.size(); ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(black(m0.pages[0].lines[y], x), black(m50.pages[0].lines[y], 50 + x));
}

TEST(FaxConverter, StatusReportsStartLinesAndEnd) {
    TempDir dir;
    // 70 lines make two pages: 60 and 10.
    const std::string text = numberedLines(70, true);
    writeText(dir.file("s.txt"), text);
    TFaxConverter c;
    c.InputDocumentType = idText;
    c.SetDocumentFile(dir.file("s.txt"));
    struct Call {
        bool starting, ending;
        unsigned pages, lines;
        uint64_t done, all;
    };
    std::vector<Call> calls;
    // Each call is recorded; clearing abort lets the conversion run on.
    c.OnStatus = [&](TCustomFaxConverter&, bool s, bool e, unsigned p, unsigned l, uint64_t d,
                     uint64_t a, bool& abort) {
        calls.push_back({s, e, p, l, d, a});
        abort = false;
    };
    c.ConvertToFile();
    ASSERT_GT(calls.size(), 3u);
    EXPECT_TRUE(calls.front().starting);
    EXPECT_TRUE(calls.back().ending);
    EXPECT_EQ(calls.back().pages, 2u);
    // The final call reports the whole file as read, in bytes.
    EXPECT_EQ(calls.back().done, text.size());
    EXPECT_EQ(calls.back().all, text.size());
    unsigned maxLines = 0;
    // The calls between the first and the last are neither starting nor ending, and never report
    // more done than all.
    for (std::size_t k = 1; k + 1 < calls.size(); ++k) {
        EXPECT_FALSE(calls[k].starting || calls[k].ending);
        EXPECT_LE(calls[k].done, calls[k].all);
        if (calls[k].pages == 1) maxLines = std::max(maxLines, calls[k].lines);
    }
    EXPECT_EQ(maxLines, 60u * 16 + 1);  // every row, and the call that ends the page
}

TEST(FaxConverter, AbortAndQuitEndTheConversionWithoutOutput) {
    struct QuitPump : MessagePump {
        int calls = 0;
        // Returns true for the first two calls and false from the third on. The quit case expects
        // EGotQuitMsg.
        bool processPending() override { return ++calls < 3; }
    };
    struct Case {
        const char* what;
        int abortAt;  // status call that aborts; -1 none
        bool quit;
        int code;
    } cases[] = {{"abort at start", 0, false, -8003},
                 {"abort mid-way", 200, false, -8003},
                 {"quit while yielding", -1, true, -1003}};
    // The output is checked afterwards: every case must leave no q.PLF.
    for (const auto& k : cases) {
        TempDir dir;
        writeText(dir.file("q.txt"), numberedLines(200, true));
        TFaxConverter c;
        c.InputDocumentType = idText;
        c.SetDocumentFile(dir.file("q.txt"));
        QuitPump pump;
        if (k.quit) {
            // The pump is used only in the quit case, where both yield flags make the converter
            // call it during conversion.
            c.SetMessagePump(&pump);
            c.SetOptions(coYield | coYieldOften);
        }
        int n = 0;
        bool endSeen = false;
        c.OnStatus = [&](TCustomFaxConverter&, bool, bool ending, unsigned, unsigned, uint64_t,
                         uint64_t, bool& abort) {
            if (ending) endSeen = true;
            // Aborts on exactly the status call numbered abortAt; -1 never matches, so only the
            // pump can stop the quit case.
            abort = n++ == k.abortAt;
        };
        try {
            c.ConvertToFile();
            ADD_FAILURE() << k.what;
        } catch (const EConvertAbort& e) {
            EXPECT_EQ(e.code(), k.code) << k.what;
            EXPECT_STREQ(e.what(), "User aborted fax conversion");
        } catch (const EGotQuitMsg& e) {
            EXPECT_EQ(e.code(), k.code) << k.what;
            EXPECT_STREQ(e.what(), "Got quit message");
        }
        EXPECT_FALSE(fs::exists(dir.file("q.PLF"))) << k.what;
        // Except when aborted at the very first call, an ending status call is still made before
        // the exception.
        if (k.abortAt != 0) {
            EXPECT_TRUE(endSeen) << k.what;
        }
    }
}

TEST(FaxConverter, MissingInputAndUnwritableOutput) {
    TempDir dir;
    TFaxConverter c;
    c.InputDocumentType = idText;
    c.SetDocumentFile(dir.file("absent.txt"));
    // A missing input makes ConvertToFile throw EInOutError, and no output file is created.
    try {
        c.ConvertToFile();
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.code(), -2);
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_FALSE(fs::exists(dir.file("absent.PLF")));

    writeText(dir.file("b.txt"), "b");
    c.SetDocumentFile(dir.file("b.txt"));
    c.OutFileName = dir.file("no/such/folder/b.PLF");
    const int rc = c.Convert();  // the writer's code for a missing folder
    EXPECT_TRUE(rc == -2 || rc == -3) << rc;
    // Besides the code, FailedStage names the step that failed.
    EXPECT_EQ(c.FailedStage(), TFaxConvertStage::CreateOutput);
    fs::create_symlink("/dev/full", dir.file("full.PLF"));  // opens, but every write fails
    c.OutFileName = dir.file("full.PLF");
    EXPECT_LT(c.Convert(), 0);
    EXPECT_EQ(c.FailedStage(), TFaxConvertStage::WriteOutput);
    // A successful run resets FailedStage to None.
    c.OutFileName = dir.file("b.PLF");
    EXPECT_EQ(c.Convert(), 0);
    EXPECT_EQ(c.FailedStage(), TFaxConvertStage::None);
    c.SetDocumentFile(dir.file("absent.txt"));
    c.OutFileName = dir.file("absent.PLF");
    // Convert returns the same -2 that ConvertToFile throws, and FailedStage reports ReadInput.
    EXPECT_EQ(c.Convert(), -2);
    EXPECT_EQ(c.FailedStage(), TFaxConvertStage::ReadInput);

    // A top margin beyond any page is refused before anything is written.
    c.SetDocumentFile(dir.file("b.txt"));
    c.OutFileName = dir.file("top.PLF");
    // One row beyond kMaxTopMargin is refused with -1002 before the file is created.
    c.TopMargin = TFaxConverter::kMaxTopMargin + 1;
    EXPECT_EQ(c.Convert(), -1002);
    EXPECT_FALSE(fs::exists(dir.file("top.PLF")));
    c.TopMargin = TFaxConverter::kMaxTopMargin;
    EXPECT_EQ(c.Convert(), 0);
    // At the limit the page holds the margin rows plus the 16 rows of the single text line "b".
    EXPECT_EQ(readPages(dir.file("top.PLF"))[0].lines.size(), TFaxConverter::kMaxTopMargin + 16);
    // Reset so the later check runs with no top margin.
    c.TopMargin = 0;

    // The output would overwrite the input.
    c.InputDocumentType = idBmp;
    writeText(dir.file("c.PLF"), "not a bitmap");
    // The document c.PLF names the output c.PLF as well. The conversion is refused with -1002, and
    // the 12-byte text in the file is left as it was.
    c.SetDocumentFile(dir.file("c.PLF"));
    EXPECT_EQ(c.Convert(), -1002);
    EXPECT_EQ(readFile(dir.file("c.PLF")).size(), 12u);
}

TEST(FaxConverter, UserLines) {
    TempDir dir;
    TFaxConverter c;
    c.InputDocumentType = idUser;
    c.DefUserExtension = "USR";
    c.SetDocumentFile(dir.file("lines"));
    c.LeftMargin = 0;
    std::string opened;
    int closed = 0, served = 0;
    c.OnOpenUserFile = [&](TCustomFaxConverter&, const std::string& n) { opened = n; };
    c.OnCloseUserFile = [&](TCustomFaxConverter&) { ++closed; };
    // Each call receives a 216-byte line, 1728 / 8. Calls 0 to 4 give lines with byte k inked.
    // Call 5 ends page one and asks for more. Calls 6 to 8 fill page two, and call 9 ends it
    // without more, which ends the conversion.
    c.OnReadUserLine = [&](TCustomFaxConverter&, std::span<uint8_t> data, unsigned& len, bool& eop,
                           bool& more) {
        EXPECT_EQ(data.size(), 216u);
        const int k = served++;
        eop = k == 5 || k == 9;
        more = k == 5;
        // Calls that end a page add no raster line.
        if (!eop) data[std::size_t(k)] = 0xFF;
        len = 216;
    };
    c.ConvertToFile();
    // The file handed to OnOpenUserFile is the document name with DefUserExtension added, and it
    // is closed once.
    EXPECT_EQ(opened, dir.file("lines.USR"));
    EXPECT_EQ(closed, 1);
    const auto pages = readPages(dir.file("lines.PLF"));
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].lines.size(), 5u);
    ASSERT_EQ(pages[1].lines.size(), 3u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(pages[0].lines[std::size_t(k)][std::size_t(k)], 0xFF);
    // Page two's first line comes from call 6, so byte 6 is inked.
    EXPECT_EQ(pages[1].lines[0][6], 0xFF);

    // Without a line handler a user conversion is one empty page.
    TFaxConverter e;
    e.InputDocumentType = idUser;
    e.SetDocumentFile(dir.file("none"));
    e.ConvertToFile();
    const auto empty = readPages(dir.file("none.PLF"));
    ASSERT_EQ(empty.size(), 1u);
    // The end-of-page record is the only record on the page.
    EXPECT_EQ(empty[0].records.size(), 1u);  // just the end of page
}

// ------------------------------------------------------------------- system font text

TEST(TextRasterizer, ResolvesWindowsFamilies) {
    TextRasterizer t;
    // Arial resolves to Liberation Sans on this system.
    ASSERT_EQ(t.open(TFont{"Arial", 10, 0}), 0);
    EXPECT_EQ(t.familyName(), "Liberation Sans");
    ASSERT_EQ(t.open(TFont{"MS Sans Serif", 8, 0}), 0);
    EXPECT_FALSE(t.familyName().empty());
    EXPECT_NE(t.familyName(), "Liberation Mono");
    // Size 0 and size 100000 are both refused with -1002.
    EXPECT_EQ(t.open(TFont{"Arial", 0, 0}), -1002);
    EXPECT_EQ(t.open(TFont{"Arial", 100000, 0}), -1002);
}

TEST(TextRasterizer, SizesAndDrawing) {
    TextRasterizer t;
    ASSERT_EQ(t.open(TFont{"Arial", 12, 0}), 0);
    // 12 × 96 / 72 = 16 pixels per em.
    EXPECT_EQ(t.pixelsPerEm(), 16);  // 12 pt at 96 dpi
    // Arial's Windows line height at 16 pixels per em: 15 + 4 (Liberation has the same metrics)
    EXPECT_EQ(t.textHeight(), 19);
    const auto w1 = t.textWidth(U"W"), w2 = t.textWidth(U"WW");
    EXPECT_GT(w1, 8);
    // The widths add up exactly: two W's are twice one.
    EXPECT_EQ(w2, 2 * w1);

    MonoBitmap bm(200, t.textHeight());
    t.draw(bm, 0, 0, U"l");
    // "l" is a vertical stroke: ink in a narrow band, most rows above the baseline
    int minX = 200, maxX = -1, rows = 0;
    for (int y = 0; y < bm.height(); ++y) {
        bool any = false;
        for (int x = 0; x < 200; ++x)
            if (bm.pixel(x, y)) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                any = true;
            }
        rows += any;
    }
    // The stroke spans at most 4 columns and at least 10 rows.
    EXPECT_LE(maxX - minX, 3);
    EXPECT_GE(rows, 10);

    TextRasterizer bold;
    ASSERT_EQ(bold.open(TFont{"Arial", 12, fsBold | fsUnderline}), 0);
    MonoBitmap a(200, t.textHeight()), b(200, bold.textHeight());
    t.draw(a, 0, 0, U"Hello");
    bold.draw(b, 0, 0, U"Hello");
    auto ink = [](const MonoBitmap& m) {
        int n = 0;
        for (uint8_t v : m.bits()) n += __builtin_popcount(v);
        return n;
    };
    // Bold with underline inks more than 30 pixels beyond the plain drawing of the same word.
    EXPECT_GT(ink(b), ink(a) + 30);
    // 0x80 maps to the euro sign and 0xE9 to é, while ASCII stays unchanged.
    EXPECT_EQ(cp1252ToUnicode("\x80\xE9\x41"), U"\u20AC\u00E9A");
}

TEST(FaxConverter, TextWithASystemFont) {
    TempDir dir;
    writeText(dir.file("e.txt"), "Wy\r\nsecond\r\n");
    struct Case {
        bool high;
    } cases[] = {{false}, {true}};
    // Two text lines make two blocks of R rows. Only the first line is compared pixel by pixel,
    // over the first 400 columns.
    for (const auto& k : cases) {
        TFaxConverter c;
        c.InputDocumentType = idTextEx;
        c.SetDocumentFile(dir.file("e.txt"));
        c.SetEnhFont(TFont{"Arial", 12, 0});
        c.Resolution = k.high ? frHigh : frNormal;
        c.LeftMargin = 0;
        c.ConvertToFile();
        const auto pages = readPages(dir.file("e.PLF"));
        ASSERT_EQ(pages.size(), 1u);
        // R rows a text line: the height of the font, doubled in size at high resolution
        TextRasterizer t;
        // The expected size is doubled at high resolution, so R is the line height the converter
        // uses.
        ASSERT_EQ(t.open(TFont{"Arial", k.high ? 24 : 12, 0}), 0);
        const int R = t.textHeight();
        ASSERT_EQ(int(pages[0].lines.size()), 2 * R);
        MonoBitmap surface(1728, R);
        t.draw(surface, 0, 0, U"Wy");
        for (int y = 0; y < R; ++y)
            for (int x = 0; x < 400; ++x) {
                // normal resolution: drawn at half width, every pixel doubled
                const bool want = k.high ? surface.pixel(x, y) : surface.pixel(x / 2, y);
                ASSERT_EQ(black(pages[0].lines[std::size_t(y)], x), want)
                    << "high " << k.high << " x " << x << " y " << y;
            }
    }
}

TEST(FaxConverter, SystemFontSurfaceLimit) {
    TempDir dir;
    writeText(dir.file("big.txt"), "big\r\n");
    struct Case {
        int size;
        bool high;
        int code;
    } cases[] = {{12, false, 0}, {200, false, 0}, {300, false, -8055}, {200, true, -8055}};
    for (const auto& k : cases) {
        TFaxConverter c;
        c.InputDocumentType = idTextEx;
        c.SetDocumentFile(dir.file("big.txt"));
        c.SetEnhFont(TFont{"Arial", k.size, 0});
        c.Resolution = k.high ? frHigh : frNormal;
        // 210 bytes a row: at most 312 rows
        EXPECT_EQ(c.Convert(), k.code) << k.size;
        // Output exists only after success; removing it gives the next case a clean start.
        EXPECT_EQ(fs::exists(dir.file("big.PLF")), k.code == 0);
        fs::remove(dir.file("big.PLF"));
    }
    TFaxConverter c;
    c.InputDocumentType = idTextEx;
    c.SetDocumentFile(dir.file("big.txt"));
    // Size 400 makes ConvertToFile throw EFaxException with the same code and its message.
    c.SetEnhFont(TFont{"Arial", 400, 0});
    try {
        c.ConvertToFile();
        ADD_FAILURE();
    } catch (const EFaxException& e) {
        EXPECT_EQ(e.code(), -8055);
        EXPECT_STREQ(e.what(), "Font selected for enhanced text converter too large");
    }
}

}  // namespace
}  // namespace pellora::fax::test
