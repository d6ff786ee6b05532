#include "fax/components/test_page.h"

#include <algorithm>

#include "fax/image/convert/fax_converter.h"
#include "fax/image/convert/fax_font.h"

namespace pellora::fax {

namespace {

constexpr int kWidth = 1728;
constexpr int kHeight = 2200;  // 11 inches at 196 lines per inch, near enough

void fill(MonoBitmap& b, int x0, int y0, int x1, int y1) {
    x0 = std::clamp(x0, 0, b.width());
    x1 = std::clamp(x1, 0, b.width());
    y0 = std::clamp(y0, 0, b.height());
    y1 = std::clamp(y1, 0, b.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) b.setPixel(x, y, true);
}

void frame(MonoBitmap& b, int x0, int y0, int x1, int y1, int t) {
    fill(b, x0, y0, x1, y0 + t);
    fill(b, x0, y1 - t, x1, y1);
    fill(b, x0, y0, x0 + t, y1);
    fill(b, x1 - t, y0, x1, y1);
}

// Text in the built-in standard fax font (20 x 16 cells, Windows-1252; anything beyond ASCII
// shows as '?'), each glyph pixel drawn as a `scale` x `scale` block. Returns the width drawn.
int text(MonoBitmap& b, const FaxFont& font, int x, int y, const std::string& s, int scale) {
    int left = x;
    for (unsigned char c : s) {
        if (c >= 0x80) c = '?';
        for (int r = 0; r < font.rows; ++r) {
            auto row = font.glyphRow(c, r);
            for (int col = 0; col < font.width; ++col)
                if (row[std::size_t(col / 8)] & (0x80 >> (col % 8)))
                    fill(b, x + col * scale, y + r * scale, x + (col + 1) * scale, y + (r + 1) * scale);
        }
        x += font.width * scale;
    }
    return x - left;
}

}  // namespace

MonoBitmap drawTestPage(const std::string& programName, const std::string& date) {
    MonoBitmap page(kWidth, kHeight);
    FaxFont font;
    const bool haveFont = loadFaxFont(ffStandard, false, &font) == 0;
    frame(page, 40, 40, kWidth - 40, kHeight - 40, 6);
    if (haveFont) {
        text(page, font, 120, 120, programName, 4);
        text(page, font, 120, 220, "Test fax", 3);
        text(page, font, 120, 300, date, 2);
        const char* lines[] = {
            "This page came from the simulated fax line's far fax machine.",
            "It crossed the line as a real fax does: the modem, T.30 and",
            "T.4 coding all ran, so what you see here is what a fax machine",
            "on a telephone line would have sent you.",
        };
        int y = 400;
        for (const char* l : lines) {
            text(page, font, 120, y, l, 1);
            y += 40;
        }
    }
    // The test pattern: bars of falling width, a chessboard, fine lines and slanted lines,
    // where a damaged line or a wrong resolution shows at once.
    int x = 120;
    for (int w = 32; w >= 1; w /= 2) {
        for (int i = 0; i < 4; ++i) {
            fill(page, x, 700, x + w, 1000);
            x += 2 * w;
        }
        x += 40;
    }
    for (int cy = 0; cy < 8; ++cy)
        for (int cx = 0; cx < 8; ++cx)
            if ((cx + cy) % 2 == 0) fill(page, 1000 + cx * 64, 700 + cy * 64, 1000 + (cx + 1) * 64, 700 + (cy + 1) * 64);
    for (int i = 0; i < 24; ++i) fill(page, 120, 1300 + i * 12, 1608, 1300 + i * 12 + 1 + i / 8);
    // A fan of slanted lines: each row crosses few of them, so the page stays quick to send.
    for (int k = 0; k < 12; ++k)
        for (int yy = 1660; yy < 1900; ++yy) {
            const int xx = 120 + k * 124 + (yy - 1660) * (k + 1) / 12;
            fill(page, xx, yy, xx + 3, yy + 1);
        }
    frame(page, 120, 1960, 1608, 2100, 3);
    if (haveFont) text(page, font, 150, 2010, "If all of this reads cleanly, receiving works.", 1);
    return page;
}

int writeTestPage(const std::string& plfPath, const std::string& programName, const std::string& date) {
    const MonoBitmap page = drawTestPage(programName, date);
    TFaxConverter converter;
    converter.Resolution = frHigh;
    converter.Width = fwNormal;
    converter.LeftMargin = 0;
    converter.TopMargin = 0;
    converter.StationID = programName.substr(0, 20);
    converter.OutFileName = plfPath;
    return converter.ConvertBitmap(&page);
}

}  // namespace pellora::fax
