// TFaxViewerControl: a scrolling view of one PLF fax file, page by page. It unpacks a page
// into a bitmap, draws it at a chosen scale and quarter-turn rotation, scrolls it with scroll
// bars, keys and the wheel, lets the user mark a rectangle (copied to the clipboard as an
// image) and takes a fax file dropped on it from the desktop.
//
// The fax logic lives in TViewer (viewer_engine.h); this class draws and handles input. Its
// setters and operations keep the names and results of the classic viewer component:
// failures are raised as the fax exceptions of fax/image/fax_errors.h.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>

#include "fax/image/unpacker.h"
#include "viewing/viewer_engine.h"

class QMimeData;

namespace pellora::viewing {

using fax::TAutoScaleMode;

class TFaxViewerControl : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TFaxViewerControl(QWidget* parent = nullptr);
    ~TFaxViewerControl() override;

    // --- properties -----------------------------------------------------------------------
    // The file shown. Setting it stores the name first, then opens the file and raises on
    // error (-2 no such file, -8001 not a PLF file, or the unpacker's code); success shows
    // page 1 unturned at 1/1 and resets the four scale values (Scaling keeps its value).
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& name);

    QColor FGColor() const { return fg_; }
    void SetFGColor(const QColor& c);
    QColor BGColor() const { return bg_; }
    void SetBGColor(const QColor& c);

    bool Scaling() const { return scaling_; }
    void SetScaling(bool on);
    unsigned HorizMult() const { return hm_; }
    unsigned HorizDiv() const { return hd_; }
    unsigned VertMult() const { return vm_; }
    unsigned VertDiv() const { return vd_; }
    // 0 is ignored; a value is passed on only while Scaling is on.
    void SetHorizMult(unsigned v);
    void SetHorizDiv(unsigned v);
    void SetVertMult(unsigned v);
    void SetVertDiv(unsigned v);

    TAutoScaleMode AutoScaleMode() const { return autoScale_; }
    void SetAutoScaleMode(TAutoScaleMode mode);

    bool WhitespaceCompression() const { return wsOn_; }
    void SetWhitespaceCompression(bool on);
    unsigned WhitespaceFrom() const { return wsFrom_; }
    void SetWhitespaceFrom(unsigned v);
    unsigned WhitespaceTo() const { return wsTo_; }
    void SetWhitespaceTo(unsigned v);

    unsigned HorizScroll() const { return hStep_; }
    void SetHorizScroll(unsigned v);
    unsigned VertScroll() const { return vStep_; }
    void SetVertScroll(unsigned v);

    bool AcceptDragged() const { return acceptDragged_; }
    void SetAcceptDragged(bool on);
    bool LoadWholeFax() const { return loadWhole_; }
    void SetLoadWholeFax(bool on);
    Qt::CursorShape BusyCursor() const { return busyCursor_; }
    void SetBusyCursor(Qt::CursorShape shape) { busyCursor_ = shape; }
    QString ComponentVersion() const { return QStringLiteral("v1.00"); }

    // Zoomed-out pages drawn in shades of grey instead of the fax look (black wins).
    bool SmoothScaling() const { return smooth_; }
    void SetSmoothScaling(bool on);

    // --- operations -----------------------------------------------------------------------
    unsigned PageTotal() const { return viewer_.PageCount(); }
    unsigned CurrentPage() const { return viewer_.CurrentPage(); }
    // The current page's bitmap size after rotation, before scaling.
    int CurrentPageWidth() const { return viewer_.PageWidth(); }
    int CurrentPageHeight() const { return viewer_.PageHeight(); }
    // Raises -1002 for 0 or a number above the page count.
    void GotoPage(unsigned n);
    void GotoFirstPage();
    void GotoLastPage();
    void GotoNextPage();
    void GotoPrevPage();
    // Absolute quarter turns clockwise (0..3); raises -8 when memory for the turn is short.
    void SetPageRotation(int r);
    int PageRotation() const { return rotation_; }
    void HoldPageRefresh() { viewer_.HoldUpdates(); }
    void ReleasePageRefresh() { viewer_.ReleaseUpdates(); }

    // Where the view is on the displayed page, and how large that page is on screen.
    QPoint scrollPosition() const { return pos_; }
    QSize displayedSize() const { return {viewer_.DisplayedWidth(), viewer_.DisplayedHeight()}; }
    // Scrolls so that the displayed page's point `p` is at the top-left corner (clamped).
    void scrollTo(QPoint p);

    // The marked rectangle in displayed-page pixels (inclusive), if one is shown.
    bool hasMark() const { return markShown_; }
    QRect markRect() const { return markShown_ ? mark_ : QRect(); }
    void setMark(const QRect& rect);
    void clearMark();
    // The page's own pixels under the mark (at the page's resolution, turned as shown).
    QImage markedImage() const;
    // Puts the marked part on the clipboard as an image; false without a mark.
    bool CopyMarkToClipboard();

    // The current page as an image in the ink and paper colours (null without a file).
    QImage pageImage() const { return page_; }

    const TViewer& viewer() const { return viewer_; }

signals:
    void PageChange();             // a page was prepared (page turn, zoom, rotation)
    void ViewerError(int code);    // a page could not be prepared; the fax is closed
    void DropFile(const QString& fileName);
    void ZoomWheel(int steps);     // Ctrl + wheel: positive zooms in
    void DamageFound();            // viewer().damage() grew

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void pagePrepared();
    void clearPage();
    void sendScale();
    // Sets one of the four scale factors, and shows the page at the new scale when scaling is on.
    void setScaleFactor(unsigned& factor, unsigned v);
    void sendWhitespace();
    void setupBars();
    void scrollBy(int dx, int dy);
    void scrollToTop() { scrollBy(0, -pos_.y()); }
    void scrollToBottom();
    void scrollToLeft() { scrollBy(-pos_.x(), 0); }
    void scrollToRight();
    void autoscrollTick();
    void moveMarkTo(QPoint widgetPoint);
    QRect markOnScreen(const QRect& mark) const;
    void rebuildPageImage();
    const QImage& shrunkImage(qreal dpr);
    QString dropTarget(const QMimeData* mime) const;
    static void raise(int code);

    TViewer viewer_;
    QString fileName_;
    QColor fg_ = Qt::black;
    QColor bg_ = Qt::white;
    bool scaling_ = false;
    unsigned hm_ = 1, hd_ = 1, vm_ = 1, vd_ = 1;
    TAutoScaleMode autoScale_ = fax::asDoubleHeight;
    bool wsOn_ = false;
    unsigned wsFrom_ = 0, wsTo_ = 0;
    unsigned hStep_ = 8, vStep_ = 8;
    bool acceptDragged_ = true;
    bool loadWhole_ = false;
    Qt::CursorShape busyCursor_ = Qt::ArrowCursor;
    bool smooth_ = false;
    int rotation_ = 0;

    QPoint pos_;          // scroll position in displayed-page pixels
    bool settingBars_ = false;
    QImage page_;         // the current page, one bit a pixel, ink and paper colours
    QImage shrunk_;       // the page at its displayed size when zoomed out
    QSize shrunkFor_;
    bool shrunkSmooth_ = false;

    QRect mark_;
    bool markShown_ = false;
    bool dragging_ = false;
    QPoint anchor_;       // the corner of the mark that stays, in displayed-page pixels
    QPoint lastPointer_;  // widget coordinates
    QTimer autoscroll_;
    int wheelRest_ = 0;
};

}  // namespace pellora::viewing
