// The program's fax printer: the core fax printer drawing on a QPrinter (the system's print
// service, or a PDF file), with the "Print Status" window and the print dialog.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "fax/image/fax_printer.h"

class QPrinter;
class QWidget;

namespace pellora::ui {

class TStandardFaxPrinterStatusDisplay;
class QtMessagePump;
class QPrinterCanvas;

// The stored name of "the system's default printer" ([Receive] PrintOnReceiptPrinter).
inline constexpr const char* kDefaultPrinterName = "Default Windows Printer";

// How a stored printer name is shown to the user ("Default Windows Printer" -> "Default
// printer"; an empty name too).
QString printerDisplayName(const QString& storedName);

// The system's printers by name (for a printer list), and whether there is any.
QStringList systemPrinterNames();
bool systemHasPrinter();

class QtFaxPrinter : public QObject {
    Q_OBJECT
public:
    explicit QtFaxPrinter(QWidget* dialogParent = nullptr);
    ~QtFaxPrinter() override;

    // FileName, pages, MultiPage, PrintScale, FaxHeader...
    fax::TFaxPrinter& printer();
    // The current printer (tests set a PDF output file here).
    QPrinter& qprinter();
    // The "Print Status" window (its Abort button cancels the print).
    TStandardFaxPrinterStatusDisplay& statusWindow();

    // Makes the printer stored in the settings current: "Default Windows Printer" (or empty)
    // is the system's default; another name selects that printer when it exists and it stays
    // current; a name not found leaves the current printer unchanged and returns false.
    bool selectPrinter(const QString& storedName);
    // The print dialog over pages 1..TotalPages; true when confirmed (First/LastPageToPrint
    // set).
    bool ChoosePages();
    // Prints FirstPageToPrint..LastPageToPrint of FileName with the Print Status window.
    // Never throws: false with `message` saying why (no printer, printer offline/refused,
    // unreadable file, aborted) so a caller like receive mode can report it and carry on.
    bool PrintFile(QString* message = nullptr);
    // True when the last PrintFile ended because the user pressed Abort (the caller may
    // leave out its error box then).
    bool wasAborted() const { return aborted_; }

private:
    QWidget* dialogParent_;
    std::unique_ptr<QPrinter> qprinter_;
    std::unique_ptr<QtMessagePump> pump_;
    std::unique_ptr<QPrinterCanvas> canvas_;
    std::unique_ptr<TStandardFaxPrinterStatusDisplay> status_;
    std::unique_ptr<fax::TFaxPrinter> printer_;
    bool aborted_ = false;
};

}  // namespace pellora::ui
