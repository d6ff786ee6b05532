/*
 * Shows one fax page at a time in a scroll area and lets the user scroll, page, mark and copy it.
 * Property setters pass their values to viewer_, and raise hands any negative result code to
 * fax::raiseFaxError. When viewer_ reports a prepared page, pagePrepared turns the page bitmap
 * into a one-bit QImage in the chosen colours, resets the scroll bars and repaints. pos_ is the
 * scroll offset in displayed-page pixels; the bars mirror it, and settingBars_ keeps changes made
 * by setupBars from feeding back into it. A left-button drag marks a rectangle in displayed-page
 * pixels, with autoscroll past the edges, and the mark can be copied in the page's own pixels;
 * dropped local files are loaded and reported through DropFile.
 */
#include "viewing/fax_viewer_control.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fax/image/fax_errors.h"

namespace pellora::viewing {

namespace {

// A zoomed-out page larger than this (in device pixels) is drawn straight from the page
// instead of from a shrunk copy; only absurd scales get there.
constexpr qint64 kMaxShrunkPixels = qint64(64) << 20;

// Encodes the name in the local file-name encoding and hands it to viewer_ as a std::string.
std::string localPath(const QString& name) { return QFile::encodeName(name).toStdString(); }

// Colour index 0 is bg and index 1 is fg, so set bits draw in the foreground colour. An empty
// bitmap or a failed allocation gives a null image, which callers treat as "nothing to show".
QImage toImage(const MonoBitmap& bm, const QColor& fg, const QColor& bg) {
    if (bm.empty()) return {};
    QImage img(bm.width(), bm.height(), QImage::Format_Mono);
    if (img.isNull()) return {};
    img.setColorTable({bg.rgb(), fg.rgb()});
    // The two buffers may pad their rows differently, so only the shorter row length is copied;
    // this keeps the copy inside both buffers.
    const std::size_t n = std::min<std::size_t>(bm.stride(), std::size_t(img.bytesPerLine()));
    for (int y = 0; y < bm.height(); ++y) std::memcpy(img.scanLine(y), bm.row(y).data(), n);
    return img;
}

// Any mode other than double height or half width is sent as vaNone.
int autoScaleCode(TAutoScaleMode mode) {
    switch (mode) {
        case fax::asDoubleHeight: return vaDoubleHeight;
        case fax::asHalfWidth: return vaHalfWidth;
        default: return vaNone;
    }
}

}  // namespace

TFaxViewerControl::TFaxViewerControl(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("FaxViewer"));
    setFrameShape(QFrame::StyledPanel);  // the thin border
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted
    viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
    // Starting size before any layout applies.
    resize(100, 50);

    // While a drag is outside the viewport, autoscrollTick runs every 50 ms.
    autoscroll_.setInterval(50);
    connect(&autoscroll_, &QTimer::timeout, this, &TFaxViewerControl::autoscrollTick);

    // The bars follow the view; moving a bar moves the view by the difference.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        // setupBars keeps a bar whose page already fits until the view is back at 0, so it is run
        // again when a slider is let go at the start.
        connect(bar, &QScrollBar::sliderReleased, this, [this] {
            if (pos_.x() == 0 || pos_.y() == 0) setupBars();
        });
    }

    // Every page change arrives through this callback. An error empties the view before
    // ViewerError is emitted.
    viewer_.onPagePrepared = [this](unsigned) { pagePrepared(); };
    viewer_.onError = [this](int code) {
        clearPage();
        emit ViewerError(code);
    };
    viewer_.onBusy = [this](bool busy) {
        // ArrowCursor turns the busy cursor off. Otherwise each busy state sets an override cursor
        // and each idle state restores it, so the calls stay paired.
        if (busyCursor_ == Qt::ArrowCursor) return;
        if (busy)
            QApplication::setOverrideCursor(QCursor(busyCursor_));
        else
            QApplication::restoreOverrideCursor();
    };
    viewer_.onDamage = [this] { emit DamageFound(); };
    // Sends the starting mode so that viewer_ agrees with autoScale_ from the start.
    viewer_.SetAutoScale(autoScaleCode(autoScale_));
}

TFaxViewerControl::~TFaxViewerControl() {
    // Stops the timer and clears every callback before viewer_ is destroyed, so that none of them
    // reaches this widget during teardown.
    autoscroll_.stop();
    viewer_.onPagePrepared = nullptr;
    viewer_.onError = nullptr;
    viewer_.onBusy = nullptr;
    viewer_.onDamage = nullptr;
}

// Nothing shown: after an error, or when the file name is cleared.
void TFaxViewerControl::clearPage() {
    page_ = QImage();
    shrunk_ = QImage();
    pos_ = QPoint();
    markShown_ = false;
    setupBars();
    viewport()->update();
}

void TFaxViewerControl::raise(int code) {
    // Zero and positive codes are not errors and pass through.
    if (code < 0) fax::raiseFaxError(code);
}

// --- properties ---------------------------------------------------------------------------

void TFaxViewerControl::SetFileName(const QString& name) {
    // The name is stored even when loading fails.
    fileName_ = name;
    raise(viewer_.SetFile(localPath(name)));
    // When a non-empty name does not load, rotation and scale are kept. Otherwise they go back to
    // none and 1:1, and an empty name also clears the view.
    if (!viewer_.loaded() && !name.isEmpty()) return;
    rotation_ = 0;
    hm_ = hd_ = vm_ = vd_ = 1;
    if (name.isEmpty()) clearPage();
}

void TFaxViewerControl::SetFGColor(const QColor& c) {
    if (c == fg_) return;
    fg_ = c;
    // The colours live in the image's colour table, so the page image is rebuilt and the cached
    // shrunk copy is dropped.
    rebuildPageImage();
    viewport()->update();
}

void TFaxViewerControl::SetBGColor(const QColor& c) {
    if (c == bg_) return;
    bg_ = c;
    rebuildPageImage();
    viewport()->update();
}

// With scaling off, 1:1 is sent but the stored factors are kept, so turning scaling back on
// restores them.
void TFaxViewerControl::sendScale() {
    if (scaling_)
        viewer_.SetScale(hm_, hd_, vm_, vd_);
    else
        viewer_.SetScale(1, 1, 1, 1);
}

void TFaxViewerControl::SetScaling(bool on) {
    if (on == scaling_) return;
    scaling_ = on;
    sendScale();
}

// A zero factor is ignored: it would scale the page to nothing.
void TFaxViewerControl::setScaleFactor(unsigned& factor, unsigned v) {
    if (!v || v == factor) return;
    factor = v;
    // While scaling is off the value is only stored, and sendScale uses it later.
    if (scaling_) sendScale();
}

// The horizontal scale is hm_/hd_ and the vertical one is vm_/vd_; for example, 1 and 2 halve the
// width.
void TFaxViewerControl::SetHorizMult(unsigned v) { setScaleFactor(hm_, v); }
void TFaxViewerControl::SetHorizDiv(unsigned v) { setScaleFactor(hd_, v); }
void TFaxViewerControl::SetVertMult(unsigned v) { setScaleFactor(vm_, v); }
void TFaxViewerControl::SetVertDiv(unsigned v) { setScaleFactor(vd_, v); }

void TFaxViewerControl::SetAutoScaleMode(TAutoScaleMode mode) {
    if (mode == autoScale_) return;
    autoScale_ = mode;
    viewer_.SetAutoScale(autoScaleCode(mode));
}

void TFaxViewerControl::sendWhitespace() {
    // Turning compression off sends 0, 0 instead of the stored range. The stored range is kept for
    // when compression is turned back on.
    if (wsOn_)
        raise(viewer_.SetWhitespace(wsFrom_, wsTo_));
    else
        raise(viewer_.SetWhitespace(0, 0));
}

void TFaxViewerControl::SetWhitespaceCompression(bool on) {
    if (on == wsOn_) return;
    wsOn_ = on;
    sendWhitespace();
}
void TFaxViewerControl::SetWhitespaceFrom(unsigned v) {
    if (v == wsFrom_) return;
    wsFrom_ = v;
    // Changes reach viewer_ only while compression is on.
    if (wsOn_) sendWhitespace();
}
void TFaxViewerControl::SetWhitespaceTo(unsigned v) {
    if (v == wsTo_) return;
    wsTo_ = v;
    if (wsOn_) sendWhitespace();
}

void TFaxViewerControl::SetHorizScroll(unsigned v) {
    // Zero is ignored. The step is used as the bar's single step, by the arrow keys (ten times
    // with Ctrl) and by autoscroll, so a zero step would stall them.
    if (v) hStep_ = v;
}
void TFaxViewerControl::SetVertScroll(unsigned v) {
    if (v) vStep_ = v;
}

void TFaxViewerControl::SetAcceptDragged(bool on) {
    acceptDragged_ = on;
    // Both the widget and its viewport must accept drops; dropTarget also checks acceptDragged_.
    viewport()->setAcceptDrops(on);
    setAcceptDrops(on);
}

void TFaxViewerControl::SetLoadWholeFax(bool on) {
    if (on == loadWhole_) return;
    loadWhole_ = on;
    // Stores the setting locally first, then asks viewer_ to apply it and raises any error it
    // returns.
    raise(viewer_.SetLoadWholeFax(on));
}

void TFaxViewerControl::SetSmoothScaling(bool on) {
    if (on == smooth_) return;
    smooth_ = on;
    // Only the shrunk copy depends on smoothing, so page_ is kept.
    shrunk_ = QImage();
    viewport()->update();
}

// --- operations ---------------------------------------------------------------------------

void TFaxViewerControl::GotoPage(unsigned n) {
    // Going to the current page, or having nothing loaded, does nothing. Pages count from 1, and 0
    // or a page past PageTotal goes to raise as ecBadArgument. The new page arrives later through
    // pagePrepared.
    if (n == CurrentPage() || !viewer_.loaded()) return;
    if (n == 0 || n > PageTotal()) raise(fax::ecBadArgument);
    raise(viewer_.GotoPage(n));
}

void TFaxViewerControl::GotoFirstPage() {
    if (viewer_.loaded()) GotoPage(1);
}
void TFaxViewerControl::GotoLastPage() {
    if (viewer_.loaded()) GotoPage(PageTotal());
}
void TFaxViewerControl::GotoNextPage() {
    // Stops at the last page rather than asking for a page past PageTotal.
    if (viewer_.loaded() && CurrentPage() < PageTotal()) GotoPage(CurrentPage() + 1);
}
void TFaxViewerControl::GotoPrevPage() {
    // Stops at page 1 rather than asking for page 0.
    if (viewer_.loaded() && CurrentPage() > 1) GotoPage(CurrentPage() - 1);
}

void TFaxViewerControl::SetPageRotation(int r) {
    if (r == rotation_) return;
    raise(viewer_.SetRotation(r));
    // rotation_ changes only after viewer_ has accepted the rotation.
    rotation_ = r;
}

// --- the page on screen -------------------------------------------------------------------

void TFaxViewerControl::rebuildPageImage() {
    const MonoBitmap* bm = viewer_.CurrentBitmap();
    // With no bitmap, page_ is null and paintEvent fills only the background.
    page_ = bm ? toImage(*bm, fg_, bg_) : QImage();
    shrunk_ = QImage();
}

void TFaxViewerControl::pagePrepared() {
    // A new page starts at its top-left corner with no mark, no drag and no autoscroll.
    pos_ = QPoint();
    markShown_ = false;
    dragging_ = false;
    autoscroll_.stop();
    rebuildPageImage();
    setupBars();
    viewport()->update();
    emit PageChange();
}

// The page at its displayed size, for zoomed-out views: black wins where pixels fall
// together (a fax's thin strokes stay), or shades of grey with smooth scaling.
const QImage& TFaxViewerControl::shrunkImage(qreal dpr) {
    // The size in device pixels is rounded up; for example, 864×1100 shown at a ratio of 1.5 gives
    // 1296×1650. The cache is reused only while that size and the smoothing flag are unchanged.
    const QSize want(int(std::ceil(viewer_.DisplayedWidth() * dpr)),
                     int(std::ceil(viewer_.DisplayedHeight() * dpr)));
    if (!shrunk_.isNull() && shrunkFor_ == want && shrunkSmooth_ == smooth_) return shrunk_;
    shrunk_ = QImage();
    shrunkFor_ = want;
    shrunkSmooth_ = smooth_;
    // Too large, empty, missing or out of memory all return a null image, and paintEvent then uses
    // its block-drawing path.
    if (want.isEmpty() || qint64(want.width()) * want.height() > kMaxShrunkPixels) return shrunk_;
    const MonoBitmap* bm = viewer_.CurrentBitmap();
    if (!bm || bm->empty()) return shrunk_;
    try {
        if (smooth_)
            shrunk_ = page_.convertToFormat(QImage::Format_RGB32)
                          .scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else
            shrunk_ = toImage(fax::scaleBitmap(*bm, want.width(), want.height()), fg_, bg_);
    } catch (const std::bad_alloc&) {
        shrunk_ = QImage();
    }
    // With the ratio set, the copy is sized in logical pixels when drawn.
    shrunk_.setDevicePixelRatio(dpr);
    return shrunk_;
}

void TFaxViewerControl::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const QRect r = event->rect();
    // The background is filled first, so the margins beyond the page are painted too; the viewport
    // is marked opaque.
    p.fillRect(r, bg_);
    if (page_.isNull()) return;
    const int dw = viewer_.DisplayedWidth(), dh = viewer_.DisplayedHeight();
    const QRect pageOnScreen(-pos_.x(), -pos_.y(), dw, dh);
    const QRect d = r & pageOnScreen;
    if (!d.isEmpty()) {
        const qreal dpr = viewport()->devicePixelRatioF();
        // The page counts as shrinking if either axis has a multiplier smaller than its divisor.
        const bool shrinking = viewer_.HorizMult() < viewer_.HorizDiv() ||
                               viewer_.VertMult() < viewer_.VertDiv();
        const QRect src = d.translated(pos_);  // in displayed-page pixels
        if (viewer_.unscaled()) {
            // One page pixel per screen pixel: copied as is from byte-aligned columns.
            const int x0 = src.left() & ~7;
            const QImage part = page_.copy(x0, src.top(), src.right() + 1 - x0, src.height());
            p.drawImage(QPoint(x0 - pos_.x(), d.top()), part);
        } else if (shrinking && !shrunkImage(dpr).isNull()) {
            const QImage& s = shrunk_;
            // The source is in the copy's device pixels; for example, src (100,200,50,40) at ratio
            // 2 reads (200,400,100,80).
            const QRectF from(src.left() * dpr, src.top() * dpr, src.width() * dpr,
                              src.height() * dpr);
            p.drawImage(QRectF(d), s, from);
        } else {
            // Zoomed in: each page pixel becomes a block of screen pixels, never blurred.
            const double sx = double(viewer_.HorizMult()) / viewer_.HorizDiv();
            const double sy = double(viewer_.VertMult()) / viewer_.VertDiv();
            int x0 = int(std::floor(src.left() / sx)) & ~7;
            int y0 = int(std::floor(src.top() / sy));
            // One extra column and row make sure partly visible page pixels at the right and
            // bottom edges are drawn. Both are clamped to the page.
            int x1 = std::min(page_.width(), int(std::ceil((src.right() + 1) / sx)) + 1);
            int y1 = std::min(page_.height(), int(std::ceil((src.bottom() + 1) / sy)) + 1);
            if (x1 > x0 && y1 > y0) {
                const QImage part = page_.copy(x0, y0, x1 - x0, y1 - y0);
                const QRectF target(x0 * sx - pos_.x(), y0 * sy - pos_.y(), (x1 - x0) * sx,
                                    (y1 - y0) * sy);
                // The clip keeps the extra columns and rows from painting outside the damaged
                // rectangle.
                p.setClipRect(d);
                p.drawImage(target, part);
            }
        }
    }
    if (markShown_) {
        const QRect m = markOnScreen(mark_) & r;
        if (!m.isEmpty()) {
            // The block path may have left a clip in place. XOR with white inverts the pixels
            // under the mark, clipped to the area being repainted.
            p.setClipping(false);
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(m, Qt::white);
        }
    }
}

// --- scrolling ----------------------------------------------------------------------------

void TFaxViewerControl::setupBars() {
    const QSize vp = viewport()->size();
    const int dw = viewer_.DisplayedWidth(), dh = viewer_.DisplayedHeight();
    // A bar whose page now fits stays until the view is back at its start.
    const int maxX = vp.width() < dw ? dw - vp.width() : pos_.x();
    const int maxY = vp.height() < dh ? dh - vp.height() : pos_.y();
    // setRange and setValue can call scrollContentsBy; this flag makes that call return without
    // touching pos_.
    settingBars_ = true;
    horizontalScrollBar()->setRange(0, maxX);
    // At least 1, so an empty viewport still gives a valid page step.
    horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
    horizontalScrollBar()->setSingleStep(int(hStep_));
    horizontalScrollBar()->setValue(pos_.x());
    verticalScrollBar()->setRange(0, maxY);
    verticalScrollBar()->setPageStep(std::max(1, vp.height()));
    verticalScrollBar()->setSingleStep(int(vStep_));
    verticalScrollBar()->setValue(pos_.y());
    settingBars_ = false;
}

void TFaxViewerControl::scrollContentsBy(int, int) {
    // Qt's own offsets are ignored; the offset is read back from the bars.
    if (settingBars_) return;
    const QPoint now(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // Moving from 100 to 140 gives a delta of -40, so the content moves up by 40 pixels.
    const QPoint delta = pos_ - now;
    if (delta.isNull()) return;
    pos_ = now;
    const QSize vp = viewport()->size();
    // A jump larger than the viewport repaints everything. A smaller move shifts the pixels
    // already drawn and repaints only the uncovered strip.
    if (std::abs(delta.x()) > vp.width() || std::abs(delta.y()) > vp.height())
        viewport()->update();
    else
        viewport()->scroll(delta.x(), delta.y());
    // Back at the start a bar that is no longer needed goes away.
    const bool tracking = horizontalScrollBar()->isSliderDown() || verticalScrollBar()->isSliderDown();
    // While a slider is held, the bars are left alone; the sliderReleased handler does the work
    // instead.
    if (!tracking && ((delta.x() && pos_.x() == 0) || (delta.y() && pos_.y() == 0))) setupBars();
}

void TFaxViewerControl::scrollBy(int dx, int dy) {
    // Both moves are clamped to the bar's range. Setting the value triggers scrollContentsBy,
    // which is what updates pos_.
    if (dx) horizontalScrollBar()->setValue(std::clamp(pos_.x() + dx, 0, horizontalScrollBar()->maximum()));
    if (dy) verticalScrollBar()->setValue(std::clamp(pos_.y() + dy, 0, verticalScrollBar()->maximum()));
}

void TFaxViewerControl::scrollTo(QPoint p) { scrollBy(p.x() - pos_.x(), p.y() - pos_.y()); }

void TFaxViewerControl::scrollToBottom() {
    // For example, a 2200-pixel page in a 600-pixel viewport goes to y 1600; a page that fits goes
    // to 0.
    const int target = viewer_.DisplayedHeight() > viewport()->height()
                           ? viewer_.DisplayedHeight() - viewport()->height()
                           : 0;
    scrollBy(0, target - pos_.y());
}

void TFaxViewerControl::scrollToRight() {
    const int target = viewer_.DisplayedWidth() > viewport()->width()
                           ? viewer_.DisplayedWidth() - viewport()->width()
                           : 0;
    scrollBy(target - pos_.x(), 0);
}

void TFaxViewerControl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The bar ranges and page steps depend on the viewport's size, so they are recalculated after
    // every resize.
    setupBars();
}

// --- keys and wheel -----------------------------------------------------------------------

void TFaxViewerControl::keyPressEvent(QKeyEvent* event) {
    // Keys are ignored during a drag so that the view does not change under the mark.
    if (dragging_) return;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int jumpX = int(hStep_) * 10, jumpY = int(vStep_) * 10;
    // Ctrl+Insert copies the mark as well as the platform's copy shortcut.
    if (event->matches(QKeySequence::Copy) ||
        (event->key() == Qt::Key_Insert && ctrl)) {
        CopyMarkToClipboard();
        return;
    }
    switch (event->key()) {
        case Qt::Key_PageUp:
            if (ctrl)
                scrollToTop();
            else
                GotoPrevPage();
            break;
        case Qt::Key_PageDown:
            if (ctrl)
                scrollToBottom();
            else
                GotoNextPage();
            break;
        case Qt::Key_Home:
            // Ctrl+Home on the first page returns to the top-left corner; on a later page it goes
            // to page 1, which also starts at the top-left.
            if (!ctrl)
                scrollToLeft();
            else if (CurrentPage() <= 1)
                scrollTo(QPoint(0, 0));
            else
                GotoFirstPage();
            break;
        case Qt::Key_End:
            if (!ctrl)
                scrollToRight();
            else if (CurrentPage() >= PageTotal())
                scrollTo(QPoint(0, 0));
            else
                GotoLastPage();
            break;
        // Ctrl moves ten steps at once; a step of 16 becomes 160.
        case Qt::Key_Left: scrollBy(ctrl ? -jumpX : -int(hStep_), 0); break;
        case Qt::Key_Right: scrollBy(ctrl ? jumpX : int(hStep_), 0); break;
        case Qt::Key_Up: scrollBy(0, ctrl ? -jumpY : -int(vStep_)); break;
        case Qt::Key_Down: scrollBy(0, ctrl ? jumpY : int(vStep_)); break;
        // Keys not handled here go to the base class and are not accepted here.
        default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void TFaxViewerControl::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // Deltas are collected until they make whole 120-unit notches. For example, 50, 50 and 50
        // give one step with 30 left over. Division truncates toward zero, so -130 gives -1 with
        // -10 left over.
        wheelRest_ += event->angleDelta().y();
        const int steps = wheelRest_ / 120;
        wheelRest_ -= steps * 120;
        if (steps) emit ZoomWheel(steps);
        event->accept();
        return;
    }
    // Without Ctrl, the wheel scrolls as usual.
    QAbstractScrollArea::wheelEvent(event);
}

// --- marking ------------------------------------------------------------------------------

QRect TFaxViewerControl::markOnScreen(const QRect& mark) const { return mark.translated(-pos_); }

void TFaxViewerControl::setMark(const QRect& rect) {
    const QRect page(0, 0, viewer_.DisplayedWidth(), viewer_.DisplayedHeight());
    const QRect old = markShown_ ? markOnScreen(mark_) : QRect();
    // The mark is clipped to the displayed page, and an empty result hides it. Repainting the old
    // and new areas together erases the old inversion.
    mark_ = rect.normalized() & page;
    markShown_ = !mark_.isEmpty();
    viewport()->update(old | (markShown_ ? markOnScreen(mark_) : QRect()));
}

void TFaxViewerControl::clearMark() {
    if (!markShown_) return;
    markShown_ = false;
    // Repaints only the area that the mark covered.
    viewport()->update(markOnScreen(mark_));
}

void TFaxViewerControl::moveMarkTo(QPoint widgetPoint) {
    const QPoint p = widgetPoint + pos_;
    // anchor_ stays where the drag began, and the rectangle runs from it to the pointer.
    setMark(QRect(anchor_, p).normalized());
    if (!markShown_) {
        // Clipped away entirely: keep the drag going with an empty mark.
        mark_ = QRect();
    }
}

void TFaxViewerControl::mousePressEvent(QMouseEvent* event) {
    // Other buttons, a second press during a drag and an empty viewer go to the base class.
    if (event->button() != Qt::LeftButton || dragging_ || !viewer_.loaded()) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    clearMark();
    anchor_ = event->position().toPoint() + pos_;
    lastPointer_ = event->position().toPoint();
    dragging_ = true;
    // A 1×1 mark appears at once. Focus is taken so that the copy keys reach this widget.
    setMark(QRect(anchor_, QSize(1, 1)));
    setFocus(Qt::MouseFocusReason);
}

void TFaxViewerControl::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    lastPointer_ = event->position().toPoint();
    // Inside the viewport, the mark follows the pointer. Outside, one tick runs at once and the
    // timer repeats it.
    if (viewport()->rect().contains(lastPointer_)) {
        autoscroll_.stop();
        moveMarkTo(lastPointer_);
    } else if (!autoscroll_.isActive()) {
        autoscrollTick();
        autoscroll_.start();
    }
}

void TFaxViewerControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    autoscroll_.stop();
    // A click without a drag leaves only the 1×1 mark, so the mark is removed.
    if (markShown_ && mark_.width() <= 1 && mark_.height() <= 1) clearMark();
}

void TFaxViewerControl::autoscrollTick() {
    if (!dragging_) {
        autoscroll_.stop();
        return;
    }
    const QRect client = viewport()->rect();
    const QPoint p = lastPointer_;
    int dx = 0, dy = 0;
    // One step per tick, or two when the pointer is more than 20 pixels past the edge. For
    // example, a step of 16 and a pointer 30 pixels below gives 32 pixels every 50 ms.
    if (p.x() < client.left()) dx = -int(hStep_) * (client.left() - p.x() > 20 ? 2 : 1);
    if (p.x() > client.right()) dx = int(hStep_) * (p.x() - client.right() > 20 ? 2 : 1);
    if (p.y() < client.top()) dy = -int(vStep_) * (client.top() - p.y() > 20 ? 2 : 1);
    if (p.y() > client.bottom()) dy = int(vStep_) * (p.y() - client.bottom() > 20 ? 2 : 1);
    scrollBy(dx, dy);
    // The pointer is clamped to the viewport edge, so the mark grows only as far as the view has
    // scrolled.
    moveMarkTo(QPoint(std::clamp(p.x(), client.left(), client.right()),
                      std::clamp(p.y(), client.top(), client.bottom())));
}

QImage TFaxViewerControl::markedImage() const {
    if (!markShown_ || page_.isNull()) return {};
    // Back from screen pixels to the page's own.
    const double sx = double(viewer_.HorizMult()) / viewer_.HorizDiv();
    const double sy = double(viewer_.VertMult()) / viewer_.VertDiv();
    const int x0 = int(std::floor(mark_.left() / sx)), y0 = int(std::floor(mark_.top() / sy));
    // The result is always at least one page pixel wide and high, then clipped to the page.
    const int x1 = std::max(x0 + 1, int(std::ceil((mark_.right() + 1) / sx)));
    const int y1 = std::max(y0 + 1, int(std::ceil((mark_.bottom() + 1) / sy)));
    const QRect r = QRect(x0, y0, x1 - x0, y1 - y0) & page_.rect();
    // Converted to 32-bit RGB before being handed to the clipboard.
    return page_.copy(r).convertToFormat(QImage::Format_RGB32);
}

bool TFaxViewerControl::CopyMarkToClipboard() {
    const QImage img = markedImage();
    // Returns false when there is no mark or no page.
    if (img.isNull()) return false;
    QApplication::clipboard()->setImage(img);
    return true;
}

// --- dropped files ------------------------------------------------------------------------

QString TFaxViewerControl::dropTarget(const QMimeData* mime) const {
    // Only the first URL is considered. An empty result means the drop is refused.
    if (!acceptDragged_ || !mime || !mime->hasUrls()) return {};
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return {};
    return urls.first().toLocalFile();
}

void TFaxViewerControl::dragEnterEvent(QDragEnterEvent* event) {
    // The drop is accepted only if dropTarget would return a file name.
    if (!dropTarget(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TFaxViewerControl::dragMoveEvent(QDragMoveEvent* event) {
    // Checked again on each move, with the same test as on entering.
    if (!dropTarget(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TFaxViewerControl::dropEvent(QDropEvent* event) {
    const QString name = dropTarget(event->mimeData());
    if (name.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // A file that cannot be shown leaves the fax shown as it was.
    if (viewer_.SetFile(localPath(name)) == 0) {
        rotation_ = 0;
        hm_ = hd_ = vm_ = vd_ = 1;
    }
    // The name comes back from viewer_, so it names whatever viewer_ holds after the attempt, or
    // is empty if nothing is loaded. DropFile is emitted in either case.
    fileName_ = viewer_.loaded() ? QFile::decodeName(QByteArray::fromStdString(viewer_.FileName()))
                                 : QString();
    emit DropFile(fileName_);
}

}  // namespace pellora::viewing
