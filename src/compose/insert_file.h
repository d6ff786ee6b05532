// "Insert File...": the pages of a PDF, a TIFF or a picture go into a fax document as
// pictures, each page on a page of its own. The fax record keeps its form (rich text with
// embedded pictures); each picture is a one-bit PNG that the fax builder draws at 200 dpi
// pixel for pixel, filling the text area's width (or its height, for a page longer than the
// text area's shape).
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QToolButton;
class QWidget;

namespace pellora::compose {

class RichTextEditor;

// The text area of a fax page at 200 dpi (7.5 x 10 inches), less a little height so that a
// picture's line never runs past the page.
inline constexpr int kInsertWidthPixels = 1500;
inline constexpr int kInsertHeightPixels = 1960;

class TInsertFile : public QObject {
    Q_OBJECT
public:
    // Adds the "Insert File..." button to the editor's toolbar.
    explicit TInsertFile(RichTextEditor* editor, QWidget* dialogParent);

    QToolButton* button() const { return button_; }

    // Inserts the document's pages at the caret. Returns an empty string, or the message
    // that says why nothing was inserted. `progress` as documentPageImages() takes it.
    QString insertPages(const QString& fileName,
                        const std::function<bool(int page, int count)>& progress = {});

public slots:
    // Asks for the file, inserts its pages with a progress window (Cancel stops), and says
    // what went wrong in a message box.
    void InsertFileButtonClick();

private:
    RichTextEditor* editor_;
    QWidget* parent_;
    QToolButton* button_ = nullptr;
    int serial_ = 0;
};

}  // namespace pellora::compose
