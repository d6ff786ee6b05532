// The fax viewer control and window, used as a person would: paging, zooming, rotating,
// marking and copying, damaged files, the print options.
#include "viewing/fax_viewer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>

#include <gtest/gtest.h>

#include "fax/image/fax_errors.h"
#include "settings/settings.h"
#include "ui/gui_test_util.h"
#include "viewing/fax_viewer_control.h"
#include "viewing/pre_print_form.h"
#include "viewing_test_util.h"

namespace fs = std::filesystem;
using namespace pellora::viewing;
using namespace pellora::viewing::test;
using pellora::fax::MonoBitmap;
using pellora::fax::test::TempDir;
using pellora::fax::test::readFile;
using pellora::fax::test::writeFile;
using pellora::fax::test::writePlf;
using pellora::test::BoxAnswerer;

namespace {

class ViewerControl : public ::testing::Test {
  protected:
    // Each test shows a 600 x 400 control over a 3-page known fax at full size.
    void SetUp() override {
        pages = knownPages(3);
        file = dir.file("FAX0001.PLF");
        ASSERT_EQ(writePlf(file, pages), 0);
        control.resize(600, 400);
        control.show();
        control.SetFileName(qpath(file));
    }
    QWidget* vp() { return control.viewport(); }
    // The same scale both ways, set in one refresh.
    void scaleBy(int mult, int div) {
        // Between HoldPageRefresh and ReleasePageRefresh the four setters change both scales, and
        // the page is refreshed once on release.
        control.HoldPageRefresh();
        control.SetHorizMult(mult);
        control.SetHorizDiv(div);
        control.SetVertMult(mult);
        control.SetVertDiv(div);
        control.ReleasePageRefresh();
    }

    TempDir dir;
    std::string file;
    std::vector<MonoBitmap> pages;
    TFaxViewerControl control;
};

TEST_F(ViewerControl, ShowsThePagesOwnPixelsAtFullSize) {
    // shown() captures the viewport. firstMismatch returns "" when every pixel in the rectangle
    // agrees with the predicate.
    const QImage img = shown(vp());
    const std::string miss = firstMismatch(img, vp()->rect(), [&](int x, int y) {
        return pages[0].pixel(x, y);
    });
    EXPECT_EQ(miss, "");
    // Scrolled, the page moves under the window.
    control.scrollTo(QPoint(300, 500));
    EXPECT_EQ(control.scrollPosition(), QPoint(300, 500));
    const QImage moved = shown(vp());
    EXPECT_EQ(firstMismatch(moved, vp()->rect(),
                            [&](int x, int y) { return pages[0].pixel(x + 300, y + 500); }),
              "");
}

TEST_F(ViewerControl, AQuarterTurnShowsThePageTurnedClockwise) {
    // Rotation 1 swaps the sizes: 1728 x 2200 becomes 2200 x 1728.
    control.SetPageRotation(1);
    EXPECT_EQ(control.CurrentPageWidth(), 2200);
    EXPECT_EQ(control.CurrentPageHeight(), 1728);
    const QImage img = shown(vp());
    // The page's bottom-left corner is now at the top-left.
    EXPECT_EQ(firstMismatch(img, vp()->rect(),
                            [&](int x, int y) { return pages[0].pixel(y, 2199 - x); }),
              "");
}

TEST_F(ViewerControl, ZoomedOutThinStrokesStayBlackZoomedInPixelsBecomeBlocks) {
    control.SetScaling(true);
    // At 1/2 the page shows as 864 x 1100. A shown pixel is black when any of its 2 x 2 source
    // pixels is, so one-pixel strokes do not vanish.
    scaleBy(1, 2);
    EXPECT_EQ(control.displayedSize(), QSize(864, 1100));
    QImage img = shown(vp());
    EXPECT_EQ(firstMismatch(img, vp()->rect(), [&](int x, int y) {
                  return pages[0].pixel(2 * x, 2 * y) || pages[0].pixel(2 * x + 1, 2 * y) ||
                         pages[0].pixel(2 * x, 2 * y + 1) || pages[0].pixel(2 * x + 1, 2 * y + 1);
              }),
              "");

    // At 2/1 every page pixel becomes a 2 x 2 block, so viewport (x, y) shows page (x / 2, y / 2).
    scaleBy(2, 1);
    img = shown(vp());
    EXPECT_EQ(firstMismatch(img, vp()->rect(),
                            [&](int x, int y) { return pages[0].pixel(x / 2, y / 2); }),
              "");
}

TEST_F(ViewerControl, KeysPageAndScrollAsTheyAlwaysHave) {
    QTest::keyClick(&control, Qt::Key_PageDown);
    EXPECT_EQ(control.CurrentPage(), 2u);
    // Down scrolls 8 pixels and Ctrl+Down 80, giving 0, 8 and then 0, 88.
    QTest::keyClick(&control, Qt::Key_Down);
    EXPECT_EQ(control.scrollPosition(), QPoint(0, 8));
    QTest::keyClick(&control, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(control.scrollPosition(), QPoint(0, 88));
    // The right end is the largest x scroll: page width minus viewport width.
    QTest::keyClick(&control, Qt::Key_End);  // right end
    EXPECT_EQ(control.scrollPosition().x(), 1728 - vp()->width());
    QTest::keyClick(&control, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(control.CurrentPage(), 3u);
    // Ctrl+PageDown goes to the bottom: 2200 minus viewport height.
    QTest::keyClick(&control, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(control.scrollPosition().y(), 2200 - vp()->height());
    // On the last page Ctrl+End returns to the top-left corner.
    QTest::keyClick(&control, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(control.CurrentPage(), 3u);
    EXPECT_EQ(control.scrollPosition(), QPoint(0, 0));
    // PageDown on the last page stays there.
    QTest::keyClick(&control, Qt::Key_PageDown);
    EXPECT_EQ(control.CurrentPage(), 3u);
    QTest::keyClick(&control, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(control.CurrentPage(), 1u);
}

TEST_F(ViewerControl, AMarkedAreaGoesToTheClipboardAsThePagesPixels) {
    // Scrolled to (40, 200), the drag from (10, 10) to (60, 40) marks page pixels (50, 210) to
    // (100, 240).
    control.scrollTo(QPoint(40, 200));
    QTest::mousePress(vp(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(vp(), QPoint(60, 40));
    QTest::mouseRelease(vp(), Qt::LeftButton, {}, QPoint(60, 40));
    ASSERT_TRUE(control.hasMark());
    EXPECT_EQ(control.markRect(), QRect(QPoint(50, 210), QPoint(100, 240)));
    // The mark is shown inverted.
    const QImage img = shown(vp());
    // Viewport (20, 20) is page (60, 220), inside the mark, so it shows the opposite of the page
    // pixel.
    EXPECT_EQ(black(img, 20, 20), !pages[0].pixel(60, 220));

    QApplication::clipboard()->clear();
    QTest::keyClick(&control, Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QApplication::clipboard()->image();
    // The corners are inclusive: 100 - 50 + 1 = 51 wide and 240 - 210 + 1 = 31 high.
    ASSERT_EQ(copied.size(), QSize(51, 31));
    EXPECT_EQ(firstMismatch(copied, copied.rect(),
                            [&](int x, int y) { return pages[0].pixel(50 + x, 210 + y); }),
              "");
}

TEST_F(ViewerControl, AClickWithoutDraggingLeavesNoMark) {
    QTest::mouseClick(vp(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_FALSE(control.hasMark());
}

TEST_F(ViewerControl, APageThatFitsHasNoScrollBarsAndIsSurroundedByPaper) {
    const std::string small = dir.file("SMALL.PLF");
    MonoBitmap page(1728, 100);
    for (int x = 0; x < 1728; ++x) page.setPixel(x, 50, true);
    ASSERT_EQ(writePlf(small, {page}), 0);
    control.SetFileName(qpath(small));
    control.SetScaling(true);
    // At 1/4 the 1728 x 100 page shows as 432 x 25, smaller than the view in both directions.
    scaleBy(1, 4);
    EXPECT_EQ(control.displayedSize(), QSize(432, 25));
    QApplication::processEvents();
    EXPECT_FALSE(control.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(control.verticalScrollBar()->isVisible());
    const QImage img = shown(vp());
    // The black line at page row 50 lands near row 12 at 1/4. Point (500, 12) lies right of the
    // 432-pixel page and (100, 200) below its 25 rows, so both must be paper.
    EXPECT_TRUE(black(img, 100, 12));
    EXPECT_FALSE(black(img, 500, 12));
    EXPECT_FALSE(black(img, 100, 200));
}

TEST_F(ViewerControl, ABarNoLongerNeededStaysUntilTheViewIsBackAtTheTop) {
    control.SetScaling(true);
    scaleBy(1, 4);  // 432 x 550 in a view about 600 x 400
    control.scrollTo(QPoint(0, 100));
    ASSERT_EQ(control.scrollPosition(), QPoint(0, 100));
    // The page now fits, but the view is still 100 pixels down. The bar stays with maximum 100
    // until Ctrl+PageUp returns to the top, and only then hides.
    control.resize(600, 800);  // now the page fits
    QApplication::processEvents();
    EXPECT_TRUE(control.verticalScrollBar()->isVisible());
    EXPECT_EQ(control.verticalScrollBar()->maximum(), 100);
    QTest::keyClick(&control, Qt::Key_PageUp, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(control.scrollPosition(), QPoint(0, 0));
    EXPECT_FALSE(control.verticalScrollBar()->isVisible());
}

TEST_F(ViewerControl, ADroppedFaxIsShownAForeignFileIsNot) {
    const std::string other = dir.file("OTHER.PLF");
    ASSERT_EQ(writePlf(other, knownPages(1, 300)), 0);
    writeFile(dir.file("notes.txt"), {'h', 'i'});
    control.GotoPage(2);
    QString dropped;
    QObject::connect(&control, &TFaxViewerControl::DropFile, [&](const QString& f) { dropped = f; });
    // Sends a drag-enter and then a drop carrying one local file URL to the viewport, as a file
    // manager would.
    auto drop = [&](const std::string& name) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(qpath(name))});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(vp(), &enter);
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(vp(), &event);
    };
    // The text file is refused: the same fax stays open on page 2.
    drop(dir.file("notes.txt"));
    EXPECT_EQ(control.FileName(), qpath(file));
    EXPECT_EQ(control.CurrentPage(), 2u);
    // A PLF is accepted: its path goes out through DropFile and the control opens it at page 1 of
    // 1.
    drop(other);
    EXPECT_EQ(dropped, qpath(other));
    EXPECT_EQ(control.CurrentPage(), 1u);
    EXPECT_EQ(control.PageTotal(), 1u);
}

TEST_F(ViewerControl, RaisesTheFaxErrorsForBadArguments) {
    // There are only 3 pages, so page 4 throws EBadArgument; a missing file throws EInOutError.
    EXPECT_THROW(control.GotoPage(4), pellora::fax::EBadArgument);
    EXPECT_THROW(control.SetFileName(qpath(dir.file("gone.PLF"))), pellora::fax::EInOutError);
    // The rejected name is kept, the fax shown stays.
    EXPECT_EQ(control.FileName(), qpath(dir.file("gone.PLF")));
    EXPECT_EQ(control.CurrentPage(), 1u);
}

// --- the window ---------------------------------------------------------------------------

class ViewerWindow : public ::testing::Test {
  protected:
    void open(const std::string& name, QSize size = QSize(900, 700)) {
        // Each call builds a new window that keeps its settings in dir, including PLX.INI.
        // printerAvailable is forced to true so the print commands run.
        window = std::make_unique<TFaxViewer>(dir.path());
        window->FaxFile = qpath(name);
        window->HeaderText = QStringLiteral("To: Smith             Subject: Test");
        window->printerAvailable = [] { return true; };
        window->resize(size);
        window->show();
        window->FormActivate();
        QApplication::processEvents();
    }
    std::string makeFax(int count, const char* name = "FAX0001.PLF", int height = 2200) {
        // Keeps the generated pages in `pages` for pixel comparisons.
        pages = knownPages(count, height);
        const std::string f = dir.file(name);
        EXPECT_EQ(writePlf(f, pages), 0);
        return f;
    }
    QString status() const { return window->StatusPanel->text(); }

    TempDir dir;
    std::vector<MonoBitmap> pages;
    std::unique_ptr<TFaxViewer> window;
};

TEST_F(ViewerWindow, PagesThroughAThreePageFax) {
    open(makeFax(3));
    EXPECT_EQ(status(), "Page 1 of 3");
    EXPECT_TRUE(window->NextButton->isVisible());
    window->NextButton->click();
    EXPECT_EQ(status(), "Page 2 of 3");
    EXPECT_EQ(window->PageSpin->value(), 2);
    window->LastButton->click();
    EXPECT_EQ(status(), "Page 3 of 3");
    // Next on the last page stays at 3.
    window->NextButton->click();
    EXPECT_EQ(status(), "Page 3 of 3");
    window->PrevButton->click();
    EXPECT_EQ(status(), "Page 2 of 3");
    window->FirstButton->click();
    EXPECT_EQ(status(), "Page 1 of 3");
    // Setting the spin box changes the page just as the buttons do.
    window->PageSpin->setValue(3);
    EXPECT_EQ(status(), "Page 3 of 3");
    // An intact fax keeps the damage panel hidden.
    EXPECT_FALSE(window->DamagePanel->isVisible());
}

TEST_F(ViewerWindow, AOnePageFaxHasNoPageButtons) {
    open(makeFax(1));
    EXPECT_EQ(status(), "Page 1 of 1");
    // With a single page, all four page buttons and the spin box are hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{window->FirstButton, window->PrevButton,
                                                      window->NextButton, window->LastButton,
                                                      window->PageSpin})
        EXPECT_FALSE(w->isVisible());
}

TEST_F(ViewerWindow, StartsAtTheZoomThatFitsTheWidth) {
    // 1728 pixels in a viewer of about 590: 50 %.
    open(makeFax(1), QSize(600, 600));
    // These bounds keep the 50 % expectation from depending on exact frame and scroll-bar widths.
    ASSERT_GT(window->FaxViewer->width(), 420);
    ASSERT_LT(window->FaxViewer->width(), 700);
    EXPECT_EQ(window->zoom(), 50);
    EXPECT_TRUE(window->zoomItem(50)->isChecked());
    EXPECT_FALSE(window->zoomItem(100)->isChecked());
}

TEST_F(ViewerWindow, AHalfWidthPageStartsAtFullSize) {
    // A page whose black ends at 864 pixels is trimmed there: 864 in about 800 gives 100 %.
    MonoBitmap page(1728, 400);
    for (int x = 0; x < 864; x += 3) page.setPixel(x, 100, true);
    page.setPixel(863, 200, true);
    const std::string f = dir.file("NARROW.PLF");
    ASSERT_EQ(writePlf(f, {page}), 0);
    open(f, QSize(600, 600));
    // The last black pixel is at x = 863, so the page is trimmed to 864 wide.
    EXPECT_EQ(window->FaxViewer->CurrentPageWidth(), 864);
    EXPECT_EQ(window->zoom(), 100);
}

TEST_F(ViewerWindow, ZoomStepsFitsAndTheWheel) {
    open(makeFax(1), QSize(600, 600));
    ASSERT_EQ(window->zoom(), 50);
    window->ZoomInButton->click();
    // The step above 50 is 75, and 75 % of 1728 x 2200 is 1296 x 1650.
    EXPECT_EQ(window->zoom(), 75);
    EXPECT_EQ(window->FaxViewer->displayedSize(), QSize(1296, 1650));
    window->zoomItem(200)->trigger();
    BoxAnswerer boxes;
    window->ZoomInButton->click();  // only a beep
    EXPECT_EQ(window->zoom(), 200);
    window->zoomItem(25)->trigger();
    window->ZoomOutButton->click();
    // 25 is the lowest step, so zooming out stays there, and 25 % gives 432 x 550.
    EXPECT_EQ(window->zoom(), 25);
    EXPECT_EQ(window->FaxViewer->displayedSize(), QSize(432, 550));

    window->FitWidthButton->click();
    QApplication::processEvents();
    const int vw = window->FaxViewer->viewport()->width();
    EXPECT_LE(window->FaxViewer->displayedSize().width(), vw);
    // Fit width leaves the page within 2 pixels of the viewport width, with no horizontal bar.
    EXPECT_GE(window->FaxViewer->displayedSize().width(), vw - 2);
    EXPECT_FALSE(window->FaxViewer->horizontalScrollBar()->isVisible());

    window->FitPageButton->click();
    QApplication::processEvents();
    const QSize vp = window->FaxViewer->viewport()->size();
    const QSize d = window->FaxViewer->displayedSize();
    EXPECT_LE(d.width(), vp.width());
    EXPECT_LE(d.height(), vp.height());
    // Fit page keeps both sides inside the viewport and fills at least one of them to within 2
    // pixels.
    EXPECT_TRUE(d.width() >= vp.width() - 2 || d.height() >= vp.height() - 2);

    // Ctrl + wheel: one notch in is the next step above the fitted page.
    const int before = window->zoom();
    // An angle delta of (0, 120) is one notch, and the Control modifier makes the wheel zoom
    // instead of scroll.
    QWheelEvent wheel(QPointF(50, 50), window->FaxViewer->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window->FaxViewer->viewport(), &wheel);
    EXPECT_NE(window->zoom(), before);
    EXPECT_GT(window->zoom(), 0);
}

TEST_F(ViewerWindow, RotationItemsTurnThePageAndOnlyTheChosenOneIsChecked) {
    open(makeFax(2));
    window->rotationItem(1)->trigger();
    EXPECT_EQ(window->FaxViewer->CurrentPageWidth(), 2200);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(window->rotationItem(r)->isChecked(), r == 1);
    window->rotationItem(2)->trigger();
    EXPECT_EQ(window->FaxViewer->CurrentPageWidth(), 1728);
    // The new page keeps the rotation, and only item 2 stays checked.
    window->NextButton->click();  // the next page comes turned as well
    EXPECT_EQ(window->FaxViewer->PageRotation(), 2);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(window->rotationItem(r)->isChecked(), r == 2);
}

TEST_F(ViewerWindow, AFileThatCannotBeOpenedSaysSoOnce) {
    writeFile(dir.file("NOPE.PLF"), {'P', 'L', 'F', '1', '0', 0x1B, 0, 0});
    BoxAnswerer boxes;
    open(dir.file("NOPE.PLF"));
    // The failure is reported by exactly one box, whose text starts with the context and includes
    // the reason.
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_TRUE(boxes.seen()[0].text.startsWith("Error opening fax file"));
    EXPECT_TRUE(boxes.seen()[0].text.contains("File is not a PLF file"));
    EXPECT_EQ(status(), "No file loaded");
    EXPECT_FALSE(window->NextButton->isVisible());
    // Printing has nothing to do.
    window->PrintButtonClick();
    // With no file loaded, Print must not show another box.
    ASSERT_EQ(boxes.seen().size(), 1u) << boxes.seen().back().text.toStdString();
}

TEST_F(ViewerWindow, ADamagedFaxShowsWhatCanBeReadAndOneMessage) {
    const std::string f = makeFax(3, "DAMAGED.PLF", 300);
    auto bytes = readFile(f);
    bytes[32] = 4;  // the header promises a page that is not there
    bytes.resize(bytes.size() - 500);  // and the last page is cut short
    writeFile(f, bytes);
    // This snapshot is compared at the end, so the damaged file must not be rewritten by viewing
    // it.
    const auto before = readFile(f);
    BoxAnswerer boxes;
    open(f);
    EXPECT_EQ(status(), "Page 1 of 3");
    window->LastButton->click();
    EXPECT_EQ(status(), "Page 3 of 3");
    EXPECT_GT(window->FaxViewer->CurrentPageHeight(), 0);
    // Damage is reported in the panel rather than in a box, and the readable part of page 3 is
    // still shown.
    EXPECT_TRUE(boxes.seen().empty());
    ASSERT_TRUE(window->DamagePanel->isVisible());
    const QString text = window->DamagePanel->text();
    EXPECT_TRUE(text.contains("should hold 4 pages, but only 3 can be read")) << text.toStdString();
    EXPECT_TRUE(text.contains("Page 3 ends early")) << text.toStdString();
    EXPECT_EQ(readFile(f), before);
}

TEST_F(ViewerWindow, AFileThatGoesAwayWhileShownGivesAViewerError) {
    const std::string f = makeFax(2);
    open(f);
    // The file goes away after opening, so reading the next page fails.
    fs::remove(f);
    BoxAnswerer boxes;
    window->NextButton->click();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, "Viewer error -2");
    // The failure shows once as "Viewer error -2", and CurrentPage drops to 0.
    EXPECT_EQ(window->FaxViewer->CurrentPage(), 0u);
    EXPECT_EQ(status(), "Page 1 of 2");  // the status line keeps its last text
    window->NextButton->click();        // and page commands do nothing
    EXPECT_EQ(boxes.seen().size(), 1u);
}

TEST_F(ViewerWindow, TheRangeOfPrintCurrentPageDoesNotStay) {
    open(makeFax(5, "FAX0001.PLF", 200));
    window->LastButton->click();
    window->PrevButton->click();
    window->PrevButton->click();  // page 3
    std::vector<std::pair<int, int>> proposed;
    std::vector<bool> rangeEnabled;
    // Records the range each print form proposes and whether it can be edited, then closes the
    // form with BitBtn2 without printing.
    window->onPrePrint = [&](TPrePrintForm& form) {
        proposed.emplace_back(form.FromPage->value(), form.ToPage->value());
        rangeEnabled.push_back(form.FromPage->isEnabled());
        QTimer::singleShot(0, &form, [&form] { form.BitBtn2->click(); });
    };
    window->ExplorerButton1Click();
    window->PrintButtonClick();
    ASSERT_EQ(proposed.size(), 2u);
    // Printing the current page proposes 3..3 with the range locked. The Print that follows
    // proposes the whole 1..5 and lets it be edited, so the single-page range was not kept.
    EXPECT_EQ(proposed[0], std::make_pair(3, 3));
    EXPECT_FALSE(rangeEnabled[0]);
    EXPECT_EQ(proposed[1], std::make_pair(1, 5));
    EXPECT_TRUE(rangeEnabled[1]);
}

TEST_F(ViewerWindow, CancelledPrintOptionsAreStillKept) {
    open(makeFax(1, "FAX0001.PLF", 200));
    window->onPrePrint = [&](TPrePrintForm& form) {
        EXPECT_FALSE(form.PrintMultiPage->isChecked());  // the defaults
        EXPECT_TRUE(form.PrintHeader->isChecked());
        form.PrintMultiPage->setChecked(true);
        form.PrintHeader->setChecked(false);
        QTimer::singleShot(0, &form, [&form] { form.BitBtn2->click(); });
    };
    window->PrintButtonClick();
    // Although BitBtn2 closed the form, the changed options were written to PLX.INI in the
    // window's folder. Footer was not touched and reads true.
    const auto options = pellora::settings::readPrintingOptions(dir.path() / "PLX.INI");
    EXPECT_TRUE(options.MultiPage);
    EXPECT_FALSE(options.Header);
    EXPECT_TRUE(options.Footer);
}

TEST(PrePrintForm, ARangeThatRunsBackwardsOnlyBeeps) {
    TPrePrintForm form;
    form.FromPage->setValue(4);
    form.ToPage->setValue(2);
    form.show();
    // From 4 to 2 runs backwards, so BitBtn1 leaves the form open with result 0. With 4 to 4, the
    // same button accepts.
    form.BitBtn1->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.result(), 0);
    form.ToPage->setValue(4);
    form.BitBtn1->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

}  // namespace

namespace {

// A fax page that looks like one: a letter drawn at 200 dpi.
MonoBitmap letterPage(const QStringList& lines) {
    // The letter is drawn in colour with Qt's painter and then thresholded: a grey value below 128
    // becomes a black fax pixel.
    QImage img(1728, 2200, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(64);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(120, 120, 1500, 100), Qt::AlignLeft, lines.value(0));
    p.fillRect(QRect(120, 240, 1488, 6), Qt::black);
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPixelSize(38);
    p.setFont(body);
    int y = 320;
    for (int i = 1; i < lines.size(); ++i, y += 56) p.drawText(QPoint(120, y), lines[i]);
    p.drawRect(QRect(1200, 1700, 400, 300));
    p.drawLine(1200, 1700, 1600, 2000);
    p.end();
    MonoBitmap bm(1728, 2200);
    for (int yy = 0; yy < 2200; ++yy)
        for (int x = 0; x < 1728; ++x)
            if (qGray(img.pixel(x, yy)) < 128) bm.setPixel(x, yy, true);
    return bm;
}

}  // namespace

// Writes the viewer to PNG files for a person to look at (PELLORA_SCREENSHOTS=folder).
TEST_F(ViewerWindow, Screenshots) {
    const char* folder = std::getenv("PELLORA_SCREENSHOTS");
    // Without the variable the test is skipped, so normal runs write no files.
    if (!folder) GTEST_SKIP() << "set PELLORA_SCREENSHOTS to a folder to get the pictures";
    const QString out = QString::fromLocal8Bit(folder);
    std::vector<MonoBitmap> letter = {
        letterPage({"Quarterly figures", "Dear Ms Smith,", "",
                    "please find the figures for the third quarter below.",
                    "Sales rose by 4 % over the second quarter, costs stayed",
                    "where they were. The details follow on page 2.", "",
                    "Kind regards,", "Jane Doe"}),
        letterPage({"Page two", "Region      Q2      Q3", "North       120     131",
                    "South       98      97", "West        143     160"})};
    const std::string f = dir.file("FAX0007.PLF");
    ASSERT_EQ(writePlf(f, letter), 0);
    open(f, QSize(900, 760));
    // The pictures follow one sequence: as opened, turned and fitted to the page, upright at 100 %
    // with a mark, and smooth and fitted.
    window->grab().save(out + "/fax-viewer.png");
    window->rotationItem(1)->trigger();
    window->FitPageButton->click();
    QApplication::processEvents();
    window->grab().save(out + "/fax-viewer-rotated.png");
    window->rotationItem(0)->trigger();
    window->zoomItem(100)->trigger();
    window->FaxViewer->setMark(QRect(110, 100, 700, 170));
    window->grab().save(out + "/fax-viewer-100-marked.png");
    window->SmoothItem->setChecked(true);
    window->FitPageButton->click();
    QApplication::processEvents();
    window->grab().save(out + "/fax-viewer-fit-smooth.png");
    window->onPrePrint = [&](TPrePrintForm& form) {
        // The grab happens inside the queued call, so the form is already on screen when captured;
        // then BitBtn2 closes it without printing.
        QTimer::singleShot(0, &form, [&form, out] {
            form.grab().save(out + "/fax-viewer-print-options.png");
            form.BitBtn2->click();
        });
    };
    window->PrintButtonClick();
}
