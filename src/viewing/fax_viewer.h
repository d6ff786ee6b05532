// TFaxViewer ("Fax Viewer "): the window in which the user looks at one fax, pages through
// it, zooms (fixed steps, fit to width, fit to page, Ctrl + wheel) and rotates it, copies a
// marked part, prints all or some pages or the page on screen, and exports the page on screen
// as a BMP, PCX or DCX file.
//
// The caller sets FaxFile and HeaderText, shows the window and frees it. The window needs
// only the program folder (PLX.INI for the print preferences and the window's place, the
// help file).
#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace pellora::ui {
class QtFaxPrinter;
}

namespace pellora::viewing {

class TFaxViewerControl;
class TPrePrintForm;

inline constexpr const char* kFaxViewerPlacementClass = "TFaxViewer";
inline constexpr int kFaxViewerHelpTopic = 1021;

class TFaxViewer : public QDialog {
    Q_OBJECT
public:
    // Zoom steps in percent; fit to width and fit to page follow the window's size.
    static constexpr int kZooms[] = {25, 50, 75, 100, 150, 200};
    static constexpr int kFitWidth = -1;
    static constexpr int kFitPage = -2;

    explicit TFaxViewer(std::filesystem::path programFolder, QWidget* parent = nullptr);
    ~TFaxViewer() override;

    // Set by the caller before showing.
    QString FaxFile;
    QString HeaderText;

    // Chooses the file an export writes (format "BMP", "PCX", "DCX", "PNG", "TIF" or "PDF");
    // empty cancels. The save dialog by default; tests answer it here.
    std::function<QString(const QString& format)> exportFileChooser;
    // Whether the system has a printer (tests that print to a PDF file say yes).
    std::function<bool()> printerAvailable;
    // Called with the print options dialog before it is shown (tests answer it here).
    std::function<void(TPrePrintForm&)> onPrePrint;

    TFaxViewerControl* FaxViewer = nullptr;
    ui::QtFaxPrinter& FaxPrinter();

    QToolButton* FirstButton = nullptr;
    QToolButton* PrevButton = nullptr;
    QToolButton* NextButton = nullptr;
    QToolButton* LastButton = nullptr;
    QSpinBox* PageSpin = nullptr;
    QToolButton* ZoomInButton = nullptr;
    QToolButton* ZoomOutButton = nullptr;
    QToolButton* FitWidthButton = nullptr;
    QToolButton* FitPageButton = nullptr;
    QToolButton* PrinterSetupButton = nullptr;
    QToolButton* Printbutton = nullptr;
    QToolButton* ExplorerButton1 = nullptr;  // "Print current page"
    QToolButton* Helpbutton = nullptr;
    QPushButton* CloseButton = nullptr;
    QLabel* StatusPanel = nullptr;
    QLabel* DamagePanel = nullptr;

    QAction* zoomItem(int zoom) const;  // N25PercentItem ... N200PercentItem, fit items
    QAction* rotationItem(int quarterTurns) const;
    QAction* ExportPageasBMP1 = nullptr;
    QAction* ExportPageasPCX1 = nullptr;
    QAction* ExportPageasDCX1 = nullptr;
    QAction* ExportPageasPNG1 = nullptr;
    QAction* ExportFaxasTIFF1 = nullptr;
    QAction* ExportFaxasPDF1 = nullptr;
    QAction* CopyItem = nullptr;
    QAction* SmoothItem = nullptr;

    int zoom() const { return zoom_; }
    // Loads the file on the first activation (later calls do nothing).
    void FormActivate();
    // Sets a zoom step (or kFitWidth / kFitPage).
    void SetZoom(int zoom);

public slots:
    void ZoomInButtonClick();
    void ZoomOutButtonClick();
    void PrintButtonClick();
    void ExplorerButton1Click();
    void PrinterSetupButtonClick();
    void ExportPage(const QString& format);
    // PNG (the page on screen), TIFF Class F or PDF (the whole fax) through the fax exports.
    void ExportFax(const QString& format, const std::string& outName);
    void HelpbuttonClick();
    void FaxViewerPageChange();
    void FaxViewerViewerError(int code);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

private:
    void SetFaxFile();
    void UncheckZoomChoices();
    void UncheckRotationChoices();
    void applyFit();
    void showDamage();
    bool fileLoaded() const;
    void prepareRange();
    QString iniFile() const;

    std::filesystem::path folder_;
    int zoom_ = 100;
    bool firstActivation_ = true;
    bool printRangePrepared_ = false;
    std::unique_ptr<ui::QtFaxPrinter> printer_;
    QMenuBar* menu_ = nullptr;
    std::vector<std::pair<int, QAction*>> zoomItems_;
    QAction* rotationItems_[4] = {};
    std::vector<QAction*> pageActions_;  // the page buttons on the tool bar
};

}  // namespace pellora::viewing
