// "Insert File..." in the fax editor: a PDF's pages and a picture go into the document as
// pictures, one to a page; the record's RTF holds them, and the fax built from it has those
// pages with the same black pixels.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "compose/fax_editor.h"
#include "compose/insert_file.h"
#include "compose/modal.h"
#include "compose/rich_text_editor.h"
#include "fax/image/fax_export.h"
#include "fax/image/plf.h"
#include "fax/image/qt/document_pages.h"
#include "richtext/fax_document_builder.h"
#include "settings/settings.h"
#include "store/fax_store.h"
#include "support/temp_dir.h"

namespace pellora::compose {
namespace {

// A two-page letter PDF with a heading and a black box on each page.
void writePdf(const QString& name) {
    QPdfWriter pdf(name);
    pdf.setPageSize(QPageSize(QPageSize::Letter));
    pdf.setResolution(300);
    QPainter p(&pdf);
    for (int page = 0; page < 2; ++page) {
        if (page) pdf.newPage();
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(60);
        p.setFont(f);
        p.drawText(100, 200, QStringLiteral("Page %1 of the annex").arg(page + 1));
        p.fillRect(300 + 200 * page, 600, 600, 400, Qt::black);
    }
}

long blackPixels(const QImage& img) {
    const QImage mono = img.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    long n = 0;
    for (int y = 0; y < mono.height(); ++y)
        for (int x = 0; x < mono.width(); ++x) n += qGray(mono.pixel(x, y)) < 128;
    return n;
}

long blackPixels(const fax::FaxPageImage& p) {
    long n = 0;
    for (int y = 0; y < p.bits.height(); ++y)
        for (int x = 0; x < p.bits.width(); ++x) n += p.bits.pixel(x, y);
    return n;
}

class InsertFileTest : public ::testing::Test {
protected:
    InsertFileTest() : store(dir.path()), editor(store, settings, dir.path()) {}
    test::TempDir dir;
    store::FaxStore store;
    settings::Settings settings;
    TFaxEditor editor;
};

TEST_F(InsertFileTest, PdfPagesBecomePicturesOnPagesOfTheirOwn) {
    const QString pdf = QString::fromStdString((dir.path() / "annex.pdf").string());
    writePdf(pdf);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // The button is on the document's toolbar.
    auto* button = editor.findChild<QToolButton*>(QStringLiteral("InsertFileButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Insert File..."));

    // Text first, then the two pages behind it.
    QTest::keyClicks(editor.WPDoc->textEdit(), QStringLiteral("Please find the annex below."));
    ASSERT_EQ(editor.InsertFile->insertPages(pdf), QString());
    EXPECT_EQ(editor.WPDoc->pageCount(), 3);

    const QByteArray rtf = editor.WPDoc->saveRtf();
    EXPECT_EQ(rtf.count("{\\pict\\pngblip"), 2);
    EXPECT_EQ(rtf.count("\\picwgoal10800"), 2);  // 7.5 inches: the text area's width
    EXPECT_GE(rtf.count("\\pagebb"), 2);

    // The fax built from the record's RTF: the text page and the two picture pages.
    const auto built = richtext::buildFaxFile(QByteArray(), rtf, dir.path());
    ASSERT_EQ(built.error, 0) << built.message;
    ASSERT_EQ(built.pages, 3);
    // Each picture page carries the picture's black pixels (drawn at 200 dpi, pixel for
    // pixel, then put on the fax line).
    std::vector<QImage> pictures;
    ASSERT_EQ(fax::documentPageImages(pdf, kInsertWidthPixels, kInsertHeightPixels, &pictures), 0);
    ASSERT_EQ(pictures.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        fax::FaxPageImage page;
        ASSERT_EQ(fax::readFaxPage(built.file, unsigned(k + 2), &page), 0);
        const long want = blackPixels(pictures[std::size_t(k)]);
        const long got = blackPixels(page);
        // the box alone is 2 x 1.33 inches: 353 x 235 pixels once the page fills 1500 pixels
        EXPECT_GT(want, 80000);
        EXPECT_NEAR(double(got), double(want), double(want) * 0.02) << "page " << k + 2;
    }

    // A look at the editor with the pages in it: the first inserted page in view.
    editor.DocumentButtonClick();
    editor.resize(1000, 900);
    editor.SetZoom(70);
    QTextCursor at(editor.WPDoc->document()->findBlockByNumber(1));
    editor.WPDoc->textEdit()->setTextCursor(at);
    editor.WPDoc->textEdit()->ensureCursorVisible();
    QApplication::processEvents();
    editor.grab().save(QString::fromStdString((dir.path() / "insert-file.png").string()));
    if (const char* shots = std::getenv("PELLORA_SCREENSHOTS"))
        editor.grab().save(QString::fromLatin1(shots) + QStringLiteral("/fax-editor-insert-file.png"));
}

TEST_F(InsertFileTest, PictureFillsTheWidthAndBadFilesSaySo) {
    QImage photo(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) photo.setPixel(x, y, qRgb(x * 255 / 800, 128, y * 255 / 600));
    const QString png = QString::fromStdString((dir.path() / "photo.png").string());
    ASSERT_TRUE(photo.save(png));
    ASSERT_EQ(editor.InsertFile->insertPages(png), QString());
    const QByteArray rtf = editor.WPDoc->saveRtf();
    EXPECT_EQ(rtf.count("{\\pict\\pngblip"), 1);
    EXPECT_EQ(rtf.count("\\picwgoal10800"), 1);
    EXPECT_EQ(editor.WPDoc->pageCount(), 1);  // an empty document: no blank page in front

    const QString junk = QString::fromStdString((dir.path() / "junk.pdf").string());
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a document");
    f.close();
    const QString before = QString::fromUtf8(editor.WPDoc->saveRtf());
    EXPECT_TRUE(editor.InsertFile->insertPages(junk).contains(QStringLiteral("junk.pdf is not a PDF")));
    EXPECT_TRUE(editor.InsertFile->insertPages(QStringLiteral("/no/such/file.pdf"))
                    .contains(QStringLiteral("File not found")));
    EXPECT_EQ(QString::fromUtf8(editor.WPDoc->saveRtf()), before);  // nothing inserted
}

}  // namespace
}  // namespace pellora::compose
