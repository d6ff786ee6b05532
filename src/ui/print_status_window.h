// The "Print Status" window: what is being printed, how far it is, and an Abort button.
// The fax printer's progress display; its Abort button cancels the print.
#pragma once

#include <QWidget>

#include "fax/image/fax_printer.h"

class QLabel;
class QPushButton;

namespace pellora::ui {

class TStandardFaxPrinterStatusDisplay : public QWidget, public fax::TAbstractFaxPrinterStatus {
    Q_OBJECT
public:
    explicit TStandardFaxPrinterStatusDisplay(QWidget* parent = nullptr);

    void SetCaption(const std::string& caption) override;
    void UpdateDisplay(bool first, bool last) override;
    bool DisplayVisible() const override;
    // Fills the values from the printer.
    void UpdateValues();

    QPushButton* abortButton() const { return abortButton_; }
    QString statusText() const;

signals:
    // The Abort button was pressed and the print was cancelled.
    void aborted();

private slots:
    void AbortButtonClick();

private:
    QLabel* fileName_;
    QLabel* totalPages_;
    QLabel* resolution_;
    QLabel* width_;
    QLabel* firstPage_;
    QLabel* lastPage_;
    QLabel* status_;
    QPushButton* abortButton_;
};

using PrintStatusWindow = TStandardFaxPrinterStatusDisplay;

}  // namespace pellora::ui
