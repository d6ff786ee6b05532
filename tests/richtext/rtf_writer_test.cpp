// The RTF writer: what it writes for each kind of format, and documents that come back from
// writer and reader the same.
#include "richtext/rtf_writer.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include "richtext/doc_probe.h"
#include "richtext/rtf_reader.h"
#include "richtext/sample_document.h"

using namespace pellora::richtext;
using pellora::test::blockAt;
using pellora::test::charAt;
using pellora::test::firstFamily;
using pellora::test::plain;

namespace {

// Builds a one-paragraph document in `format` and returns what writeRtf makes of it.
QByteArray rtfOf(const QString& text, const QTextCharFormat& format = {}) {
    QTextDocument doc;
    QTextCursor(&doc).insertText(text, format);
    return writeRtf(doc);
}

TEST(Writer, EscapesTextForTheCodePage) {
    const QByteArray rtf = rtfOf(QString::fromUtf8("a\\b{c}\té\xE2\x82\xAC\xD0\x96\xF0\x9F\x98\x80\xE2\x80\xA8z"));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252"));
    EXPECT_TRUE(rtf.contains("a\\\\b\\{c\\}\\tab \\'e9\\'80\\u1046\\'3f\\u-10179\\'3f\\u-8704\\'3f\\line z"))
        << rtf.constData();
    // Every byte of the output must be 7-bit ASCII; anything higher has to be escaped.
    for (char c : rtf) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// Each pixel length is multiplied by 15: 96 → \li1440, -24 → \fi-360, 16 → \sb240, tab 288 →
// \tx4320. 150% becomes \sl360\slmult1, that is 1.5 × 240.
TEST(Writer, WritesLengthsInTwips) {
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextBlockFormat b;
    b.setLeftMargin(96);
    b.setTextIndent(-24);
    b.setTopMargin(16);
    b.setAlignment(Qt::AlignRight);
    b.setTabPositions({QTextOption::Tab(288, QTextOption::RightTab)});
    b.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    b.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    c.setBlockFormat(b);
    c.insertText(QStringLiteral("x"));
    const QByteArray rtf = writeRtf(doc);
    // The control words are compared in this exact order, so changing the order the writer emits
    // them breaks this check.
    EXPECT_TRUE(rtf.contains("\\pard\\plain\\qr\\li1440\\fi-360\\sb240\\sl360\\slmult1\\tqr\\tx4320\\pagebb "))
        << rtf.constData();
    // The page is 8.5 × 1440 = 12240 by 11 × 1440 = 15840 twips, with 720-twip (half-inch)
    // margins, even though the document sets no page size.
    EXPECT_TRUE(rtf.contains("\\paperw12240\\paperh15840\\margl720\\margr720\\margt720\\margb720"));
}

// Everything the editor can set, read back from what the writer made.
TEST(Writer, RoundTripKeepsTextAndFormats) {
    QTextDocument doc;
    pellora::test::fillSampleDocument(doc);
    QTextDocument back;
    const RtfReadResult r = readRtf(writeRtf(doc), back);
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    // toRawText keeps paragraph and table separators, so block and table structure is compared
    // along with the text.
    EXPECT_EQ(back.toRawText(), doc.toRawText());
    EXPECT_EQ(back.blockCount(), doc.blockCount());
    pellora::test::expectSampleFormats(back);
    // Once more: the second writing is the first.
    EXPECT_EQ(writeRtf(back), writeRtf(doc));
}

TEST(Writer, EmptyParagraphsTablesAndDocuments) {
    // The cases are an empty document, a single break, a blank paragraph between text, and only
    // breaks; each must survive a write and a read unchanged.
    for (const char* text : {"", "\n", "a\n\nb\n", "\n\n\n"}) {
        QTextDocument doc;
        doc.setPlainText(QString::fromUtf8(text));
        QTextDocument back;
        EXPECT_TRUE(readRtf(writeRtf(doc), back).ok());
        EXPECT_EQ(back.toRawText(), doc.toRawText()) << '"' << text << '"';
    }
    // A table of empty cells right after text, and nothing after it.
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("text"));
    // The table is inserted last, after text, with no paragraph of its own written after it.
    c.insertTable(2, 3);
    QTextDocument back;
    EXPECT_TRUE(readRtf(writeRtf(doc), back).ok());
    EXPECT_EQ(back.toRawText(), doc.toRawText());
    EXPECT_EQ(pellora::test::firstTable(back), (pellora::test::Cells{{"", "", ""}, {"", "", ""}}));
}

TEST(Writer, PictureRoundTrip) {
    QImage image(8, 5, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QTextDocument doc;
    doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("mem:pic")), image);
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("before "));
    QTextImageFormat f;
    f.setName(QStringLiteral("mem:pic"));
    f.setWidth(80);
    f.setHeight(50);
    c.insertImage(f);
    c.insertText(QStringLiteral(" after"));
    const QByteArray rtf = writeRtf(doc);
    // picw and pich come from the image's pixel size, 8×5. The display size becomes twips: 80 × 15
    // = 1200 and 50 × 15 = 750.
    EXPECT_TRUE(rtf.contains("{\\pict\\pngblip\\picw8\\pich5\\picwgoal1200\\pichgoal750"));

    QTextDocument back;
    ASSERT_TRUE(readRtf(rtf, back).ok());
    QTextCursor bc(&back);
    // "before " is 7 characters, and charFormat reads the character before the cursor, so position
    // 8 lands on the picture.
    bc.setPosition(8);
    ASSERT_TRUE(bc.charFormat().isImageFormat());
    const QTextImageFormat bf = bc.charFormat().toImageFormat();
    EXPECT_EQ(bf.width(), 80.0);
    const QImage decoded = QImage::fromData(
        back.resource(QTextDocument::ImageResource, QUrl(bf.name())).toByteArray());
    EXPECT_EQ(decoded.size(), QSize(8, 5));
    EXPECT_EQ(decoded.pixelColor(3, 3), QColor(Qt::blue));
    // The picture's bytes are kept, not recoded.
    EXPECT_EQ(writeRtf(back), rtf);
}

// A JPEG stays a JPEG, byte for byte, whether it came as hex digits or as \bin data.
TEST(Writer, JpegPictureKeepsItsBytes) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    // The same JPEG goes in twice: once as hex digits, and once as raw bytes after a \bin count.
    const QByteArray hexRtf = "{\\rtf1 {\\pict\\jpegblip\\picwgoal600\\pichgoal400 " + jpeg.toHex() + "}}";
    const QByteArray binRtf = "{\\rtf1 {\\pict\\jpegblip\\picwgoal600\\pichgoal400\\bin" +
                              QByteArray::number(jpeg.size()) + " " + jpeg + "}}";
    for (const QByteArray& rtf : {hexRtf, binRtf}) {
        QTextDocument doc;
        ASSERT_TRUE(readRtf(rtf, doc).ok());
        const QByteArray written = writeRtf(doc);
        // The input had no picw or pich, so the written 6×4 comes from the decoded image, and a
        // line break follows the header.
        EXPECT_TRUE(written.contains("{\\pict\\jpegblip\\picw6\\pich4\\picwgoal600\\pichgoal400\n"));
        // The written hex is split across lines, so the line breaks are removed before looking for
        // the bytes.
        EXPECT_TRUE(QByteArray(written).replace('\n', "").contains(jpeg.toHex()));
    }
}

}  // namespace
