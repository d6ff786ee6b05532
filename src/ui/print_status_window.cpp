/*
 * Implements the Print Status window, a QWidget that is also a fax::TAbstractFaxPrinterStatus, so
 * the fax printer drives it while printing. UpdateDisplay shows and centres it at the start,
 * refreshes its labels from the attached FaxPrinter on each later call, and hides it at the end.
 * Its Abort button cancels the print on that printer and then emits aborted.
 */
#include "ui/print_status_window.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/windows.h"

namespace pellora::ui {

// Dialog flags give a title bar without the system buttons; the size constraint set at the end
// fixes the window's size to its contents.
TStandardFaxPrinterStatusDisplay::TStandardFaxPrinterStatusDisplay(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("TStandardFaxPrinterStatusDisplay"));
    setWindowTitle(QString::fromStdString(Caption()));

    auto* info = new QGroupBox(tr("Fax Information"), this);
    auto* form = new QFormLayout(info);
    // Each value label gets an object name so it can be found by name, and mouse-selectable text
    // so its value can be copied.
    auto value = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    fileName_ = value("FileNameValue");
    totalPages_ = value("TotalPagesValue");
    resolution_ = value("ResolutionValue");
    width_ = value("WidthValue");
    firstPage_ = value("FirstPageValue");
    lastPage_ = value("LastPageValue");
    form->addRow(tr("Filename"), fileName_);
    form->addRow(tr("Total Pages"), totalPages_);
    form->addRow(tr("Resolution"), resolution_);
    form->addRow(tr("Width"), width_);
    form->addRow(tr("First Page to Print"), firstPage_);
    form->addRow(tr("Last Page to Print"), lastPage_);

    auto* statusBox = new QGroupBox(tr("Status"), this);
    auto* statusLayout = new QVBoxLayout(statusBox);
    status_ = value("StatusValue");
    status_->setMinimumWidth(220);
    statusLayout->addWidget(status_);

    abortButton_ = new QPushButton(tr("Abort"), this);
    abortButton_->setObjectName(QStringLiteral("AbortButton"));
    connect(abortButton_, &QPushButton::clicked, this, &TStandardFaxPrinterStatusDisplay::AbortButtonClick);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addWidget(statusBox);
    layout->addWidget(abortButton_, 0, Qt::AlignHCenter);
    // With SetFixedSize the window takes its layout's size hint, so adjustSize in UpdateDisplay
    // fits it to the current texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TStandardFaxPrinterStatusDisplay::SetCaption(const std::string& caption) {
    TAbstractFaxPrinterStatus::SetCaption(caption);
    setWindowTitle(QString::fromStdString(caption));
}

bool TStandardFaxPrinterStatusDisplay::DisplayVisible() const { return isVisible(); }

// last takes precedence over first: the window is hidden without a final refresh. A call with
// neither flag set only refreshes the labels.
void TStandardFaxPrinterStatusDisplay::UpdateDisplay(bool first, bool last) {
    if (last) {
        hide();
        return;
    }
    if (first) {
        UpdateValues();
        adjustSize();
        show();
        // Centred on the screen: the window is about the print, not about any one window.
        const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
        if (screen.isValid()) move(screen.center() - rect().center());
        raise();
        return;
    }
    UpdateValues();
}

void TStandardFaxPrinterStatusDisplay::UpdateValues() {
    // With no printer attached, the labels keep their previous texts.
    if (!FaxPrinter) return;
    const fax::TFaxPrinter& p = *FaxPrinter;
    fileName_->setText(QFileInfo(QString::fromStdString(p.FileName())).fileName().toUpper());
    totalPages_->setText(QString::number(p.TotalPages()));
    resolution_->setText(p.HighResolution() ? QStringLiteral("high") : QStringLiteral("standard"));
    width_->setText(p.WideWidth() ? QStringLiteral("2048") : QStringLiteral("1728"));
    firstPage_->setText(QString::number(p.FirstPageToPrint));
    lastPage_->setText(QString::number(p.LastPageToPrint));
    // For example '<progress text> 3 of 5' while page 3 prints in a range ending at page 5; the
    // total shown is LastPageToPrint, not TotalPages.
    status_->setText(QString::asprintf("%s %d of %d", fax::faxPrintStatusText(p.PrintProgress()),
                                       int(p.CurrentPage()), int(p.LastPageToPrint)));
}

QString TStandardFaxPrinterStatusDisplay::statusText() const { return status_->text(); }

void TStandardFaxPrinterStatusDisplay::AbortButtonClick() {
    // aborted is emitted even when no printer is attached or the cancel's log could not be
    // written, so the owner always learns that Abort was pressed.
    if (FaxPrinter) {
        try {
            FaxPrinter->CancelPrinting();
        } catch (const std::exception& e) {
            // The print was cancelled; only its log line could not be written.
            errorBox(tr("The print log could not be written: %1").arg(QString::fromStdString(e.what())));
        }
    }
    emit aborted();
}

}  // namespace pellora::ui
