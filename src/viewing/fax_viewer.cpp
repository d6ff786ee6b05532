/*
 * Shows one fax file in a dialog built around a TFaxViewerControl, with page navigation, fixed
 * zoom steps and two fit modes, rotation, export to image and document files, and printing through
 * a QtFaxPrinter created on first use. Loading waits for the first show: showEvent queues
 * FormActivate, which loads FaxFile once through SetFaxFile and picks a starting zoom from the
 * view's width. zoom_ holds the chosen step or fit mode; when scaling, SetZoom and applyFit set
 * the same multiplier and divisor on both axes. The print commands share the printer's page range
 * through prepareRange and printRangePrepared_, and done saves the window's placement.
 */
#include "viewing/fax_viewer.h"

#include <QAction>
#include <QCheckBox>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "fax/image/fax_errors.h"
#include "fax/image/fax_export.h"
#include "fax/image/unpacker.h"
#include "settings/settings.h"
#include "ui/fax_print.h"
#include "ui/help_window.h"
#include "ui/window_placement.h"
#include "ui/windows.h"
#include "viewing/fax_viewer_control.h"
#include "viewing/pre_print_form.h"

namespace pellora::viewing {

namespace {

// Captions passed to the fax printer: the footer is used by both print commands, while this header
// is only the default that FaxPrinter sets and the print commands replace with HeaderText.
constexpr char kFooterCaption[] = "Page: $P of $N";
constexpr char kHeaderCaption[] = "FILE: $F";

// The fax library takes std::string paths, so Qt file names are converted with QFile::encodeName
// to the local file system's encoding.
std::string localPath(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace

// FaxFile has to be set before the window is first shown, since it is read only in the deferred
// first activation; the constructor builds the menus, tool bar and viewer control and restores the
// saved placement.
TFaxViewer::TFaxViewer(std::filesystem::path programFolder, QWidget* parent)
    : QDialog(parent), folder_(std::move(programFolder)) {
    setObjectName(QStringLiteral("FaxViewer"));
    setWindowTitle(QStringLiteral("Fax Viewer "));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    // Checked for being set before it is called in FormActivate, so it can be replaced before the
    // window is shown; the default asks Qt whether any printer is installed.
    printerAvailable = [] { return !QPrinterInfo::availablePrinterNames().isEmpty(); };

    // --- menus ------------------------------------------------------------------------------
    menu_ = new QMenuBar(this);
    QMenu* view = menu_->addMenu(QStringLiteral("&View"));
    // Every zoom step and both fit modes are recorded with their menu item in zoomItems_, which
    // zoomItem searches and UncheckZoomChoices clears.
    for (int z : kZooms) {
        QAction* a = view->addAction(QStringLiteral("%1%").arg(z));
        a->setObjectName(QStringLiteral("N%1PercentItem").arg(z));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, z] { SetZoom(z); });
        zoomItems_.emplace_back(z, a);
    }
    view->addSeparator();
    QAction* fitWidth = view->addAction(QStringLiteral("Fit &width"));
    fitWidth->setObjectName(QStringLiteral("FitWidthItem"));
    fitWidth->setCheckable(true);
    connect(fitWidth, &QAction::triggered, this, [this] { SetZoom(kFitWidth); });
    zoomItems_.emplace_back(kFitWidth, fitWidth);
    QAction* fitPage = view->addAction(QStringLiteral("Fit &page"));
    fitPage->setObjectName(QStringLiteral("FitPageItem"));
    fitPage->setCheckable(true);
    connect(fitPage, &QAction::triggered, this, [this] { SetZoom(kFitPage); });
    zoomItems_.emplace_back(kFitPage, fitPage);
    view->addSeparator();
    SmoothItem = view->addAction(QStringLiteral("&Smooth scaling when zoomed out"));
    SmoothItem->setObjectName(QStringLiteral("SmoothItem"));
    SmoothItem->setCheckable(true);
    view->addSeparator();
    CopyItem = view->addAction(QStringLiteral("&Copy marked area"));
    CopyItem->setObjectName(QStringLiteral("CopyItem"));
    CopyItem->setShortcut(QKeySequence::Copy);

    QMenu* rotation = menu_->addMenu(QStringLiteral("Rotation"));
    const char* rotationNames[4] = {"NoRotateItem", "Rotate90Item", "Rotate180Item", "Rotate270Item"};
    const QString rotationCaptions[4] = {QStringLiteral("No rotation"),
                                         QStringLiteral("Rotate 90 degrees"),
                                         QStringLiteral("Rotate 180 degrees"),
                                         QStringLiteral("Rotate 270 degrees")};
    for (int r = 0; r < 4; ++r) {
        QAction* a = rotation->addAction(rotationCaptions[r]);
        a->setObjectName(QString::fromLatin1(rotationNames[r]));
        a->setCheckable(true);
        // The check marks move only after SetPageRotation succeeds; on an error the previous
        // rotation stays checked.
        connect(a, &QAction::triggered, this, [this, r] {
            try {
                FaxViewer->SetPageRotation(r);
            } catch (const fax::EFaxException& e) {
                FaxViewerViewerError(e.code());
                return;
            }
            UncheckRotationChoices();
            rotationItems_[r]->setChecked(true);
        });
        rotationItems_[r] = a;
    }

    QMenu* exportMenu = menu_->addMenu(QStringLiteral("Export"));
    // Each export item hands its format code to ExportPage, which chooses between page and
    // whole-fax export by that code.
    auto addExport = [&](const char* name, const QString& caption, const char* format) {
        QAction* a = exportMenu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        const QString f = QString::fromLatin1(format);
        connect(a, &QAction::triggered, this, [this, f] { ExportPage(f); });
        return a;
    };
    ExportPageasBMP1 = addExport("ExportPageasBMP1", QStringLiteral("Export Page as BMP"), "BMP");
    ExportPageasPCX1 = addExport("ExportPageasPCX1", QStringLiteral("Export Page as PCX"), "PCX");
    ExportPageasDCX1 = addExport("ExportPageasDCX1", QStringLiteral("Export Page as DCX"), "DCX");
    ExportPageasPNG1 = addExport("ExportPageasPNG1", QStringLiteral("Export Page as PNG"), "PNG");
    exportMenu->addSeparator();
    // The formats other fax and document programs read take the whole fax.
    ExportFaxasTIFF1 = addExport("ExportFaxasTIFF1", QStringLiteral("Export Fax as TIFF"), "TIF");
    ExportFaxasPDF1 = addExport("ExportFaxasPDF1", QStringLiteral("Export Fax as PDF"), "PDF");

    // --- buttons ----------------------------------------------------------------------------
    auto button = [this](const char* name, const QString& text, QStyle::StandardPixmap icon = QStyle::SP_CustomBase) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(text);
        b->setAutoRaise(true);
        if (icon != QStyle::SP_CustomBase) {
            b->setIcon(style()->standardIcon(icon));
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        } else {
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        }
        return b;
    };
    FirstButton = button("FirstButton", QStringLiteral("First page"), QStyle::SP_MediaSkipBackward);
    PrevButton = button("PrevButton", QStringLiteral("Previous page"), QStyle::SP_MediaSeekBackward);
    NextButton = button("NextButton", QStringLiteral("Next page"), QStyle::SP_MediaSeekForward);
    LastButton = button("LastButton", QStringLiteral("Last page"), QStyle::SP_MediaSkipForward);
    PageSpin = new QSpinBox(this);
    PageSpin->setObjectName(QStringLiteral("PageSpin"));
    PageSpin->setToolTip(QStringLiteral("Go to page"));
    PageSpin->setRange(1, 1);
    // Without keyboard tracking, typing a page number navigates once the edit is finished, not at
    // each digit.
    PageSpin->setKeyboardTracking(false);
    ZoomOutButton = button("ZoomOutButton", QStringLiteral("Zoom out"));
    ZoomOutButton->setText(QStringLiteral("Zoom &out"));
    ZoomInButton = button("ZoomInButton", QStringLiteral("Zoom in"));
    ZoomInButton->setText(QStringLiteral("Zoom &in"));
    FitWidthButton = button("FitWidthButton", QStringLiteral("Fit width"));
    FitPageButton = button("FitPageButton", QStringLiteral("Fit page"));
    PrinterSetupButton = button("PrinterSetupButton", QStringLiteral("Printer setup"));
    Printbutton = button("Printbutton", QStringLiteral("Print"));
    Printbutton->setText(QStringLiteral("&Print"));
    ExplorerButton1 = button("ExplorerButton1", QStringLiteral("Print current page"));
    Helpbutton = button("Helpbutton", QStringLiteral("&Help"));
    Helpbutton->setToolTip(QStringLiteral("Help"));
    CloseButton = new QPushButton(QStringLiteral("C&lose"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);

    // The commands sit on a tool bar, which folds what does not fit behind its arrow.
    auto* tools = new QToolBar(this);
    tools->setObjectName(QStringLiteral("ButtonBar"));
    tools->setIconSize(QSize(16, 16));
    // The navigation widgets' tool-bar actions and their separator are kept so SetFaxFile can show
    // or hide them together.
    for (QWidget* w : std::initializer_list<QWidget*>{FirstButton, PrevButton, PageSpin, NextButton, LastButton})
        pageActions_.push_back(tools->addWidget(w));
    pageActions_.push_back(tools->addSeparator());
    for (QWidget* w : {ZoomOutButton, ZoomInButton, FitWidthButton, FitPageButton}) tools->addWidget(w);
    tools->addSeparator();
    for (QWidget* w : {PrinterSetupButton, Printbutton, ExplorerButton1}) tools->addWidget(w);
    auto* bar = new QHBoxLayout;
    bar->addWidget(tools, 1);
    bar->addWidget(Helpbutton);
    bar->addWidget(CloseButton);

    StatusPanel = new QLabel(QStringLiteral("Loading..."), this);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setAlignment(Qt::AlignCenter);
    StatusPanel->setStyleSheet(QStringLiteral("color: blue;"));

    DamagePanel = new QLabel(this);
    DamagePanel->setObjectName(QStringLiteral("DamagePanel"));
    DamagePanel->setWordWrap(true);
    DamagePanel->setStyleSheet(QStringLiteral(
        "QLabel { background: #fff4c2; color: #5a4500; border: 1px solid #d9b64a; padding: 4px; }"));
    DamagePanel->hide();

    FaxViewer = new TFaxViewerControl(this);
    FaxViewer->SetScaling(false);
    // Normal-resolution pages are shown at their true shape with their rows doubled, so
    // that pages of both resolutions come out the same size and no detail is lost.
    FaxViewer->SetAutoScaleMode(fax::asDoubleHeight);
    FaxViewer->SetBusyCursor(Qt::WaitCursor);
    // A file dropped here would be printed under the header of the fax this window was
    // opened for: this window shows that fax only.
    FaxViewer->SetAcceptDragged(false);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    font.setBold(true);
    FaxViewer->setFont(font);

    auto* outer = new QVBoxLayout(this);
    outer->setMenuBar(menu_);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->addLayout(bar);
    outer->addWidget(StatusPanel);
    outer->addWidget(DamagePanel);
    outer->addWidget(FaxViewer, 1);

    connect(FirstButton, &QToolButton::clicked, FaxViewer, &TFaxViewerControl::GotoFirstPage);
    connect(PrevButton, &QToolButton::clicked, FaxViewer, &TFaxViewerControl::GotoPrevPage);
    connect(NextButton, &QToolButton::clicked, FaxViewer, &TFaxViewerControl::GotoNextPage);
    connect(LastButton, &QToolButton::clicked, FaxViewer, &TFaxViewerControl::GotoLastPage);
    // Values that are out of range, or that arrive before a file is loaded, are ignored.
    connect(PageSpin, &QSpinBox::valueChanged, this, [this](int page) {
        if (fileLoaded() && page >= 1 && unsigned(page) <= FaxViewer->PageTotal())
            FaxViewer->GotoPage(unsigned(page));
    });
    connect(ZoomInButton, &QToolButton::clicked, this, &TFaxViewer::ZoomInButtonClick);
    connect(ZoomOutButton, &QToolButton::clicked, this, &TFaxViewer::ZoomOutButtonClick);
    connect(FitWidthButton, &QToolButton::clicked, this, [this] { SetZoom(kFitWidth); });
    connect(FitPageButton, &QToolButton::clicked, this, [this] { SetZoom(kFitPage); });
    connect(PrinterSetupButton, &QToolButton::clicked, this, &TFaxViewer::PrinterSetupButtonClick);
    connect(Printbutton, &QToolButton::clicked, this, &TFaxViewer::PrintButtonClick);
    connect(ExplorerButton1, &QToolButton::clicked, this, &TFaxViewer::ExplorerButton1Click);
    connect(Helpbutton, &QToolButton::clicked, this, &TFaxViewer::HelpbuttonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(SmoothItem, &QAction::toggled, FaxViewer, &TFaxViewerControl::SetSmoothScaling);
    connect(CopyItem, &QAction::triggered, FaxViewer, &TFaxViewerControl::CopyMarkToClipboard);
    connect(FaxViewer, &TFaxViewerControl::PageChange, this, &TFaxViewer::FaxViewerPageChange);
    connect(FaxViewer, &TFaxViewerControl::ViewerError, this, &TFaxViewer::FaxViewerViewerError);
    connect(FaxViewer, &TFaxViewerControl::DamageFound, this, &TFaxViewer::showDamage);
    // Each wheel step is one zoom step, in or out by its sign.
    connect(FaxViewer, &TFaxViewerControl::ZoomWheel, this, [this](int steps) {
        for (; steps > 0; --steps) ZoomInButtonClick();
        for (; steps < 0; ++steps) ZoomOutButtonClick();
    });

    // Hidden until a fax with more than one page is loaded.
    for (QAction* a : pageActions_) a->setVisible(false);

    // FormCreate
    UncheckZoomChoices();
    UncheckRotationChoices();
    resize(900, 900);
    setMinimumSize(420, 300);
    ui::restoreWindowPlacement(this, QString::fromLatin1(kFaxViewerPlacementClass),
                               folder_ / settings::kSettingsFileName, false);
    FaxViewer->setFocus();
}

TFaxViewer::~TFaxViewer() = default;

// Created on first use, not in the constructor; the header, footer and MultiPage set here are
// defaults that each print command overwrites before printing.
ui::QtFaxPrinter& TFaxViewer::FaxPrinter() {
    if (!printer_) {
        printer_ = std::make_unique<ui::QtFaxPrinter>(this);
        fax::TFaxPrinter& p = printer_->printer();
        p.FaxFooter = {kFooterCaption, true};
        p.FaxHeader = {kHeaderCaption, true};
        p.MultiPage = false;
    }
    return *printer_;
}

QString TFaxViewer::iniFile() const {
    return QString::fromStdString((folder_ / settings::kSettingsFileName).string());
}

// Linear search; returns null for a value that has no menu item.
QAction* TFaxViewer::zoomItem(int zoom) const {
    for (const auto& [z, a] : zoomItems_)
        if (z == zoom) return a;
    return nullptr;
}

QAction* TFaxViewer::rotationItem(int quarterTurns) const {
    // Returns null outside 0..3.
    return quarterTurns >= 0 && quarterTurns < 4 ? rotationItems_[quarterTurns] : nullptr;
}

void TFaxViewer::UncheckZoomChoices() {
    for (const auto& item : zoomItems_) item.second->setChecked(false);
}

void TFaxViewer::UncheckRotationChoices() {
    for (QAction* a : rotationItems_) a->setChecked(false);
}

bool TFaxViewer::fileLoaded() const { return FaxViewer->viewer().loaded(); }

void TFaxViewer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Loaded once the window has its size, so that the starting zoom fits it.
    if (firstActivation_) QTimer::singleShot(0, this, &TFaxViewer::FormActivate);
}

void TFaxViewer::FormActivate() {
    if (!firstActivation_) return;
    // Cleared first: the error box of a file that cannot be loaded runs events of its own.
    firstActivation_ = false;
    SetFaxFile();
    // The print buttons are enabled from a single check made after loading.
    const bool printer = printerAvailable && printerAvailable();
    Printbutton->setEnabled(printer);
    PrinterSetupButton->setEnabled(printer);
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void TFaxViewer::SetFaxFile() {
    // Scaling is reset to 1:1 inside one hold so the control refreshes once before the new file is
    // set.
    FaxViewer->HoldPageRefresh();
    FaxViewer->SetScaling(false);
    FaxViewer->SetHorizMult(1);
    FaxViewer->SetHorizDiv(1);
    FaxViewer->SetVertMult(1);
    FaxViewer->SetVertDiv(1);
    FaxViewer->ReleasePageRefresh();
    try {
        FaxViewer->SetFileName(FaxFile);
        // The starting zoom: the largest step at which the page about fits the width.
        const int pageWidth = FaxViewer->CurrentPageWidth();
        const int width = FaxViewer->width();
        int z = 100;
        // Example: a page 1728 pixels wide in an 800-pixel view gives b = trunc(800/1728*150) =
        // 69, which falls in the 75 band; a page no wider than the view stays at 100.
        if (pageWidth > width) {
            const int b = int(std::trunc(double(width) / pageWidth * 150));
            z = b <= 36 ? 25 : b <= 62 ? 50 : b <= 87 ? 75 : b <= 125 ? 100 : b <= 175 ? 150 : 200;
        }
        SetZoom(z);
        UncheckZoomChoices();
        zoomItem(z)->setChecked(true);
        rotationItems_[0]->setChecked(true);
        FaxViewerPageChange();
    } catch (const fax::EFaxException& e) {
        // The control is set to no file; an error from that is ignored so the error box below
        // still appears.
        try {
            FaxViewer->SetFileName(QString());
        } catch (const fax::EFaxException&) {
        }
        StatusPanel->setText(QStringLiteral("No file loaded"));
        ui::errorBox(QStringLiteral("Error opening fax file\n\n%1")
                         .arg(QString::fromStdString(e.what())));
    }
    // Runs after success or failure: a fax of one page or none hides the navigation, and the spin
    // range stays at least 1..1 when PageTotal is 0.
    const bool several = FaxViewer->PageTotal() > 1;
    for (QAction* a : pageActions_) a->setVisible(several);
    PageSpin->setRange(1, std::max(1u, FaxViewer->PageTotal()));
    showDamage();
}

// --- zoom -----------------------------------------------------------------------------------

void TFaxViewer::SetZoom(int z) {
    // Choosing the current fixed step again only refreshes the check marks; a value that is not
    // positive is applied again even when unchanged, so a fit is recomputed.
    if (z == zoom_ && z > 0) {
        UncheckZoomChoices();
        if (QAction* a = zoomItem(z)) a->setChecked(true);
        return;
    }
    zoom_ = z;
    // 100 turns scaling off; any other step scales both axes by z/100, so 75 gives 75/100.
    if (z == kFitWidth || z == kFitPage) {
        applyFit();
    } else if (z == 100) {
        FaxViewer->SetScaling(false);
    } else {
        FaxViewer->HoldPageRefresh();
        FaxViewer->SetScaling(true);
        FaxViewer->SetHorizMult(unsigned(z));
        FaxViewer->SetVertMult(unsigned(z));
        FaxViewer->SetHorizDiv(100);
        FaxViewer->SetVertDiv(100);
        FaxViewer->ReleasePageRefresh();
    }
    UncheckZoomChoices();
    if (QAction* a = zoomItem(z)) a->setChecked(true);
}

// The page's width (or whole page) fitted into the view, rows and columns alike.
void TFaxViewer::applyFit() {
    const int pw = FaxViewer->CurrentPageWidth(), ph = FaxViewer->CurrentPageHeight();
    // With a zero page size, as with no file, the scaling is left as it is.
    if (pw <= 0 || ph <= 0) return;
    const QSize vp = FaxViewer->viewport()->size();
    const int bar = FaxViewer->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FaxViewer);
    // Sizes without scroll bars: the page fitted decides which ones it needs.
    int w = vp.width() + (FaxViewer->verticalScrollBar()->isVisible() ? bar : 0);
    int h = vp.height() + (FaxViewer->horizontalScrollBar()->isVisible() ? bar : 0);
    unsigned mult, div;
    if (zoom_ == kFitWidth) {
        // Example: a 1728 by 2200 page in an 800 by 600 area scales to a height of 2200*800/1728 =
        // 1018, more than 600, so a vertical bar will show and the width loses its size.
        if (qint64(ph) * w / pw > h) w -= bar;  // the height then needs a vertical bar
        // max keeps the multiplier at 1 or more in a collapsed view.
        mult = unsigned(std::max(1, w));
        div = unsigned(pw);
    } else if (qint64(w) * ph <= qint64(h) * pw) {
        mult = unsigned(std::max(1, w));
        div = unsigned(pw);
    } else {
        mult = unsigned(std::max(1, h));
        div = unsigned(ph);
    }
    FaxViewer->HoldPageRefresh();
    FaxViewer->SetScaling(true);
    FaxViewer->SetHorizMult(mult);
    FaxViewer->SetVertMult(mult);
    FaxViewer->SetHorizDiv(div);
    FaxViewer->SetVertDiv(div);
    FaxViewer->ReleasePageRefresh();
}

void TFaxViewer::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Refitting waits for the event loop so the viewport has its new size, and the zoom is checked
    // again because it may have changed before the queued call runs.
    if ((zoom_ == kFitWidth || zoom_ == kFitPage) && fileLoaded())
        QTimer::singleShot(0, this, [this] {
            if (zoom_ == kFitWidth || zoom_ == kFitPage) applyFit();
        });
}

namespace {
// The zoom in percent the view shows now (a fitted view lies between the steps).
double effectiveZoom(const TFaxViewerControl& v, int zoom) {
    // Fixed steps are their own percentage; a fitted view gives its multiplier over divisor, so
    // 600/2200 is about 27.3, and an unscaled view or a zero divisor counts as 100.
    if (zoom > 0) return zoom;
    if (!v.Scaling() || v.HorizDiv() == 0) return 100;
    return 100.0 * v.HorizMult() / v.HorizDiv();
}
}  // namespace

void TFaxViewer::ZoomInButtonClick() {
    const double now = effectiveZoom(*FaxViewer, zoom_);
    // Takes the first step more than half a percent above the current zoom, so a fitted view at
    // 99.8 skips 100 instead of barely moving; past the largest step it beeps.
    for (int z : kZooms)
        if (z > now + 0.5) {
            SetZoom(z);
            return;
        }
    QApplication::beep();
}

void TFaxViewer::ZoomOutButtonClick() {
    const double now = effectiveZoom(*FaxViewer, zoom_);
    // Mirror of zoom in: searching from the largest step down, the first step more than half a
    // percent below the current zoom.
    for (auto it = std::rbegin(kZooms); it != std::rend(kZooms); ++it)
        if (*it < now - 0.5) {
            SetZoom(*it);
            return;
        }
    QApplication::beep();
}

// --- page changes and errors -------------------------------------------------------------------

void TFaxViewer::FaxViewerPageChange() {
    if (fileLoaded() && FaxViewer->CurrentPage() > 0) {
        StatusPanel->setText(QStringLiteral("Page %1 of %2")
                                 .arg(FaxViewer->CurrentPage())
                                 .arg(FaxViewer->PageTotal()));
        // Blocking the spin box's signals keeps this update from calling GotoPage back through
        // valueChanged.
        const QSignalBlocker block(PageSpin);
        PageSpin->setValue(int(FaxViewer->CurrentPage()));
    } else {
        StatusPanel->setText(QStringLiteral("No file loaded"));
    }
}

void TFaxViewer::FaxViewerViewerError(int code) {
    // Only the numeric code is shown.
    ui::errorBox(QStringLiteral("Viewer error %1").arg(code));
}

void TFaxViewer::showDamage() {
    // An empty description hides the panel, so it shows only for a file in which the viewer
    // reports damage.
    const std::string text = FaxViewer->viewer().damage().describe();
    DamagePanel->setText(QString::fromStdString(text));
    DamagePanel->setVisible(!text.empty());
}

// --- printing ---------------------------------------------------------------------------------

void TFaxViewer::prepareRange() {
    // The printer's file is reset to the loaded file on every call; the page range is set to the
    // whole fax only the first time, so a range chosen in Printer setup or in an earlier print is
    // kept.
    fax::TFaxPrinter& p = FaxPrinter().printer();
    try {
        p.SetFileName(fileLoaded() ? FaxViewer->viewer().FileName() : std::string());
    } catch (const fax::EFaxException&) {
        // An unreadable file leaves nothing to print; the commands below stop there.
    }
    if (!printRangePrepared_) {
        p.FirstPageToPrint = 1;
        p.LastPageToPrint = uint16_t(p.TotalPages());
        printRangePrepared_ = true;
    }
}

namespace {
void writeOptions(const std::filesystem::path& ini, const settings::PrintingOptions& options) {
    // A settings write error is shown, and the command carries on.
    try {
        settings::writePrintingOptions(ini, options);
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromStdString(e.what()));
    }
}

void printNow(ui::QtFaxPrinter& printer) {
    QString message;
    // An empty message shows no box, even when the print failed.
    if (!printer.PrintFile(&message) && !message.isEmpty()) ui::errorBox(message);
}
}  // namespace

void TFaxViewer::PrintButtonClick() {
    // Without a loaded file the command stops after refreshing the printer's file name.
    prepareRange();
    const auto ini = folder_ / settings::kSettingsFileName;
    settings::PrintingOptions options = settings::readPrintingOptions(ini);
    if (!fileLoaded()) return;
    fax::TFaxPrinter& p = FaxPrinter().printer();

    TPrePrintForm form(this);
    for (QWidget* w : std::initializer_list<QWidget*>{form.PrintMultiPage, form.PrintHeader,
                                                      form.PrintFooter, form.FromPage, form.ToPage})
        w->setEnabled(true);
    form.PrintMultiPage->setChecked(options.MultiPage);
    form.PrintHeader->setChecked(options.Header);
    form.PrintFooter->setChecked(options.Footer);
    // At least 1, so the spin boxes keep a usable maximum for a fax that reports no pages.
    const int total = int(std::max(1u, p.TotalPages()));
    form.FromPage->setMaximum(total);
    form.ToPage->setMaximum(total);
    form.FromPage->setValue(p.FirstPageToPrint);
    form.ToPage->setValue(p.LastPageToPrint);
    ui::centreWindow(&form);
    // onPrePrint, when set, sees the filled form just before it runs.
    if (onPrePrint) onPrePrint(form);
    const bool ok = form.exec() == QDialog::Accepted;

    // The check boxes are saved whether the form was accepted or cancelled; only the page range
    // and the printing itself wait for OK.
    options.MultiPage = form.PrintMultiPage->isChecked();
    options.Header = form.PrintHeader->isChecked();
    options.Footer = form.PrintFooter->isChecked();
    writeOptions(ini, options);
    if (!ok) return;

    p.FirstPageToPrint = uint16_t(form.FromPage->value());
    p.LastPageToPrint = uint16_t(form.ToPage->value());
    p.PrintScale = fax::psFitToPage;
    p.MultiPage = options.MultiPage;
    // The chosen range goes to the printer, and the header and footer texts are emptied when their
    // box is unchecked.
    p.FaxHeader = {options.Header ? HeaderText.toStdString() : std::string(), options.Header};
    p.FaxFooter = {options.Footer ? std::string(kFooterCaption) : std::string(), options.Footer};
    printNow(FaxPrinter());
}

// Prints only the page on screen: the range and multi-page controls are fixed, and only the header
// and footer choices come from the user.
void TFaxViewer::ExplorerButton1Click() {
    const auto ini = folder_ / settings::kSettingsFileName;
    settings::PrintingOptions options = settings::readPrintingOptions(ini);
    prepareRange();
    fax::TFaxPrinter& p = FaxPrinter().printer();
    if (fileLoaded()) {
        const int page = int(FaxViewer->CurrentPage());
        TPrePrintForm form(this);
        form.FromPage->setValue(page);
        form.ToPage->setValue(page);
        form.FromPage->setEnabled(false);
        form.ToPage->setEnabled(false);
        form.PrintMultiPage->setEnabled(false);
        form.PrintHeader->setChecked(options.Header);
        form.PrintFooter->setChecked(options.Footer);
        ui::centreWindow(&form);
        if (onPrePrint) onPrePrint(form);
        const bool ok = form.exec() == QDialog::Accepted;
        options.Header = form.PrintHeader->isChecked();
        options.Footer = form.PrintFooter->isChecked();
        writeOptions(ini, options);
        if (ok) {
            p.FirstPageToPrint = uint16_t(page);
            p.LastPageToPrint = uint16_t(page);
            p.PrintScale = fax::psFitToPage;
            p.MultiPage = false;
            p.FaxHeader = {options.Header ? HeaderText.toStdString() : std::string(), options.Header};
            p.FaxFooter = {options.Footer ? std::string(kFooterCaption) : std::string(),
                           options.Footer};
            printNow(FaxPrinter());
        }
    }
    // The next Print proposes the whole fax again.
    p.FirstPageToPrint = 1;
    p.LastPageToPrint = uint16_t(p.TotalPages());
}

void TFaxViewer::PrinterSetupButtonClick() {
    // Needs a loaded file. After the print dialog, the range flag is set so the next prepareRange
    // keeps whatever pages the dialog left, whether or not it was confirmed.
    if (!fileLoaded()) return;
    prepareRange();
    FaxPrinter().ChoosePages();
    printRangePrepared_ = true;
}

// --- export -----------------------------------------------------------------------------------

void TFaxViewer::ExportPage(const QString& format) {
    QString chosen;
    // exportFileChooser, when set, replaces the file dialog and gets the format code; an empty
    // name from either cancels the export.
    if (exportFileChooser) {
        chosen = exportFileChooser(format);
    } else {
        const bool wholeFax = format == QLatin1String("TIF") || format == QLatin1String("PDF");
        QFileDialog dialog(this, QString::fromLatin1(wholeFax ? "Export Fax as %1" : "Export Page as %1")
                                     .arg(format == QLatin1String("TIF") ? QStringLiteral("TIFF") : format));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("%1 File (*.%1)").arg(format));
        dialog.setDefaultSuffix(format);
        dialog.selectFile(QStringLiteral("*.") + format);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (chosen.isEmpty()) return;
    // PNG, TIFF and PDF go through ExportFax; the remaining codes are written by an unpacker
    // straight from the fax file.
    if (format == QLatin1String("PNG") || format == QLatin1String("TIF") ||
        format == QLatin1String("PDF")) {
        ExportFax(format, localPath(chosen));
        return;
    }
    fax::TFaxUnpacker unpacker;
    unpacker.AutoScaleMode = fax::asNone;  // the page as the file holds it
    unpacker.WhitespaceCompression = FaxViewer->WhitespaceCompression();
    unpacker.WhitespaceFrom = FaxViewer->WhitespaceFrom();
    unpacker.WhitespaceTo = FaxViewer->WhitespaceTo();
    // The unpacker reads the file the viewer has loaded, with the viewer's whitespace settings.
    unpacker.SetInFileName(FaxViewer->viewer().FileName());
    unpacker.OutFileName = localPath(chosen);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const unsigned page = FaxViewer->CurrentPage();
        // BMP and PCX by name; any other code reaching here writes DCX.
        if (format == QLatin1String("BMP"))
            unpacker.PageToBmpFile(page);
        else if (format == QLatin1String("PCX"))
            unpacker.PageToPcxFile(page);
        else
            unpacker.PageToDcxFile(page);
        // The wait cursor is popped on both paths before any error box appears.
        QApplication::restoreOverrideCursor();
    } catch (const fax::EFaxException& e) {
        QApplication::restoreOverrideCursor();
        ui::errorBox(QString::fromStdString(e.what()));
    }
}

void TFaxViewer::ExportFax(const QString& format, const std::string& outName) {
    // Any code other than PNG or TIF is treated as PDF.
    const auto kind = format == QLatin1String("PNG")   ? fax::TFaxExportFormat::Png
                      : format == QLatin1String("TIF") ? fax::TFaxExportFormat::Tiff
                                                       : fax::TFaxExportFormat::Pdf;
    // PNG holds the page on screen; TIFF and PDF every page of the fax.
    const unsigned first = kind == fax::TFaxExportFormat::Png ? FaxViewer->CurrentPage() : 1;
    // exportFaxFile returns 0 on success; otherwise failure.writing tells a write failure from a
    // read failure for the message.
    fax::FaxExportFailure failure;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int code = fax::exportFaxFile(FaxViewer->viewer().FileName(), outName, kind, first, 0, &failure);
    QApplication::restoreOverrideCursor();
    if (code == 0) return;
    const QString what = failure.writing ? QStringLiteral("Unable to write %1").arg(QString::fromStdString(outName))
                                         : QStringLiteral("Unable to read the fax");
    ui::errorBox(QStringLiteral("%1:\n%2").arg(what, QString::fromStdString(fax::faxErrorText(code))));
}

void TFaxViewer::HelpbuttonClick() {
    ui::showHelpTopic(ui::helpFileLocation(folder_), kFaxViewerHelpTopic);
}

void TFaxViewer::done(int result) {
    try {
        // Placement is saved however the dialog closes, since done runs for accept, reject and
        // close; a save error is ignored so the dialog still closes.
        ui::saveWindowPlacement(this, QString::fromLatin1(kFaxViewerPlacementClass),
                                folder_ / settings::kSettingsFileName);
    } catch (const std::exception&) {
        // The remembered place is lost, nothing else.
    }
    QDialog::done(result);
}

}  // namespace pellora::viewing
