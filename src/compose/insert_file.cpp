/*
 * Turns the pages of a chosen file into pictures and inserts them at the editor's caret, one page
 * per fax page. The button click asks for the file and runs insertPages() behind a progress window
 * whose Cancel is read through the progress callback. insertPages() converts the file with
 * documentPageImages() within the text-area size, stores each page as a PNG resource in the
 * editor's document under a fresh URL, and lays the pages out with page breaks. Errors come back
 * as message text, and only the click shows them.
 */
#include "compose/insert_file.h"

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QToolButton>
#include <QUrl>

#include "compose/rich_text_editor.h"
#include "fax/image/fax_errors.h"
#include "fax/image/qt/document_pages.h"
#include "ui/windows.h"

namespace pellora::compose {

namespace {

// Document pixels (200 dpi) in the editor's 96-dpi units.
constexpr double kUnitsPerPixel = 96.0 / 200.0;

}  // namespace

TInsertFile::TInsertFile(RichTextEditor* editor, QWidget* dialogParent)
    : QObject(editor), editor_(editor), parent_(dialogParent) {
    // The button and this object are both children of the editor, so they go away with it.
    button_ = new QToolButton(editor);
    button_->setObjectName(QStringLiteral("InsertFileButton"));
    button_->setText(QStringLiteral("Insert File..."));
    button_->setToolTip(QStringLiteral("Insert the pages of a PDF, TIFF or picture file"));
    editor->addToolButton(button_);
    connect(button_, &QToolButton::clicked, this, &TInsertFile::InsertFileButtonClick);
}

QString TInsertFile::insertPages(const QString& fileName,
                                 const std::function<bool(int, int)>& progress) {
    std::vector<QImage> pages;
    const int rc = fax::documentPageImages(fileName, kInsertWidthPixels, kInsertHeightPixels,
                                           &pages, progress);
    const QString name = QFileInfo(fileName).fileName();
    // A cancel from the progress callback is not an error: nothing is inserted and no message is
    // given.
    if (rc == fax::ecConvertAbort) return {};
    if (rc == fax::ecBadGraphicsFormat)
        return QStringLiteral("%1 is not a PDF, TIFF or picture file that can be read.").arg(name);
    if (rc) {
        return QStringLiteral("%1 could not be read: %2.")
            .arg(name, QString::fromStdString(fax::faxErrorText(rc)));
    }
    if (pages.empty()) return QStringLiteral("%1 has no pages.").arg(name);

    QTextDocument* doc = editor_->document();
    QTextCursor cursor = editor_->textEdit()->textCursor();
    // Everything happens in one edit block, so a single undo removes all the inserted pages.
    cursor.beginEditBlock();
    if (cursor.hasSelection()) cursor.removeSelectedText();
    // The first picture starts a page unless it goes into an empty document's start.
    const bool emptyStart = doc->isEmpty();
    // This is taken before inserting: if the caret stood before some text, that text is moved onto
    // its own page after the last picture.
    const bool textFollows = !cursor.atEnd();
    for (std::size_t k = 0; k < pages.size(); ++k) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pages[k].save(&buffer, "PNG");
        // The serial gives each page's resource a name that is unique for this inserter, so a
        // later insertion never replaces an earlier picture.
        const QUrl url(QStringLiteral("inserted-page:%1").arg(++serial_));
        doc->addResource(QTextDocument::ImageResource, url, png);

        QTextBlockFormat block;
        block.setAlignment(Qt::AlignLeft);
        block.setPageBreakPolicy(k == 0 && emptyStart ? QTextFormat::PageBreak_Auto
                                                      : QTextFormat::PageBreak_AlwaysBefore);
        if (k == 0 && emptyStart)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block, QTextCharFormat());
        QTextImageFormat image;
        image.setName(url.toString());
        // For example, a page 1500 pixels wide becomes 1500 x 0.48 = 720 units, which is 7.5
        // inches on the 96-dpi screen.
        image.setWidth(pages[k].width() * kUnitsPerPixel);
        image.setHeight(pages[k].height() * kUnitsPerPixel);
        cursor.insertImage(image);
    }
    if (textFollows) {
        // What stood after the caret goes on after the last page.
        QTextBlockFormat after;
        after.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        cursor.insertBlock(after);
    }
    cursor.endEditBlock();
    editor_->textEdit()->setTextCursor(cursor);
    editor_->reformat();
    return {};
}

void TInsertFile::InsertFileButtonClick() {
    const QString file = QFileDialog::getOpenFileName(
        parent_, QStringLiteral("Insert File"), QString(),
        QStringLiteral("Documents and pictures (*.pdf *.tif *.tiff *.png *.jpg *.jpeg *.gif "
                       "*.bmp);;PDF files (*.pdf);;TIFF files (*.tif *.tiff);;Pictures (*.png "
                       "*.jpg *.jpeg *.gif *.bmp);;All files (*)"));
    if (file.isEmpty()) return;
    QProgressDialog progress(QStringLiteral("Reading the pages..."), QStringLiteral("Cancel"), 0,
                             1, parent_);
    progress.setWindowTitle(QStringLiteral("Insert File"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The callback moves the bar to the page before the one being read and keeps the window live
    // with processEvents so Cancel can be clicked. It returns false once Cancel has been clicked.
    const QString error = insertPages(file, [&](int page, int count) {
        progress.setMaximum(count);
        progress.setValue(page - 1);
        progress.setLabelText(QStringLiteral("Reading page %1 of %2...").arg(page).arg(count));
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
    QApplication::restoreOverrideCursor();
    progress.reset();
    if (!error.isEmpty()) ui::errorBox(error);
}

}  // namespace pellora::compose
