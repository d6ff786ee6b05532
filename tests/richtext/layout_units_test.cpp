// Lengths read from RTF land where they belong on a 200 dpi page, the fax resolution. Qt 6.4
// does not scale everything alike when a document is laid out on a 200 dpi device (tab stops
// grow by 200/96, paragraph margins and indents stay in device pixels), so a page is laid out
// in the document's own 96-dpi units and drawn with the painter scaled by 200/96.
#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "richtext/rtf_reader.h"

namespace {

constexpr int kDpi = 200;

// Left-most black column of a document drawn at 200 dpi, 7.5 inches wide.
int firstInkColumn(const QByteArray& rtf) {
    QImage page(1500, 400, QImage::Format_RGB32);
    page.setDotsPerMeterX(qRound(kDpi / 0.0254));
    page.setDotsPerMeterY(qRound(kDpi / 0.0254));
    page.fill(Qt::white);
    QTextDocument doc;
    EXPECT_TRUE(pellora::richtext::readRtf(rtf, doc).ok());
    constexpr double scale = kDpi / 96.0;
    // Laid out for a 96 dpi device whatever the screen: the document's units are pixels.
    QImage layoutDevice(1, 1, QImage::Format_RGB32);
    layoutDevice.setDotsPerMeterX(qRound(96 / 0.0254));
    layoutDevice.setDotsPerMeterY(qRound(96 / 0.0254));
    doc.documentLayout()->setPaintDevice(&layoutDevice);
    doc.setDocumentMargin(0);
    doc.setPageSize(QSizeF(page.width() / scale, page.height() / scale));
    QPainter painter(&page);
    painter.scale(scale, scale);
    doc.drawContents(&painter);
    painter.end();
    for (int x = 0; x < page.width(); ++x)
        for (int y = 0; y < page.height(); ++y)
            if (qGray(page.pixel(x, y)) < 128) return x;
    return -1;
}

TEST(LayoutUnits, IndentsAndTabStopsAt200Dpi) {
    const QByteArray head = "{\\rtf1{\\fonttbl{\\f0 Liberation Sans;}}\\f0\\fs24 ";
    const int bare = firstInkColumn(head + "\\pard I}");
    ASSERT_GE(bare, 0);
    EXPECT_LT(bare, 10);
    // 1440 twips are one inch: 200 dots.
    EXPECT_NEAR(firstInkColumn(head + "\\pard\\li1440 I}") - bare, kDpi, 2);
    EXPECT_NEAR(firstInkColumn(head + "\\pard\\li2880\\fi-720 I}") - bare, kDpi * 3 / 2, 2);
    EXPECT_NEAR(firstInkColumn(head + "\\pard\\tx2160\\tab I}") - bare, kDpi * 3 / 2, 2);
}

}  // namespace
