// Helpers of the viewer's GUI tests: fax files with known pages, and what a widget shows.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "fax/image/mono_bitmap.h"
#include "fax/image/test_util.h"

namespace pellora::viewing::test {

using fax::MonoBitmap;

inline QString qpath(const std::string& s) { return QString::fromStdString(s); }

// The page pixel at (x, y) as the viewer shows it unturned at 1/1 (black: true).
inline bool black(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// What a widget shows, one logical pixel a pixel.
inline QImage shown(QWidget* w) {
    return w->grab().toImage().scaled(w->size()).convertToFormat(QImage::Format_RGB32);
}

// Compares the shown image with `expected(x, y)` over `area`; the first mismatch, or "".
template <class F>
std::string firstMismatch(const QImage& img, const QRect& area, F expected) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (black(img, x, y) != expected(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + " shown " +
                       (black(img, x, y) ? "black" : "white");
    return {};
}

// Pages that differ everywhere: text-like blocks from different seeds.
inline std::vector<MonoBitmap> knownPages(int count, int height = 2200) {
    std::vector<MonoBitmap> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(fax::test::textLikePage(1728, height, unsigned(100 + i)));
    return pages;
}

}  // namespace pellora::viewing::test
