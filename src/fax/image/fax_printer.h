// The fax printer: prints the pages of a PLF file on a PrintCanvas, one fax page per sheet,
// four per sheet (portrait) or two per sheet (landscape), with an optional caption line at
// the top and bottom of each page, a progress display with an Abort action and an optional
// text log.
//
// It reads pages through its own TFaxUnpacker. The caller supplies the canvas (the system's
// printer in the program, a recorder in tests), the progress display and the log.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "core_iface/print_canvas.h"
#include "fax/image/fax_errors.h"
#include "fax/image/unpacker.h"

namespace pellora::fax {

class MessagePump;
class TFaxPrinter;

enum TFaxPrintScale { psNone, psFitToPage };

// Progress codes, as the progress display and OnFaxPrintStatus see them.
enum TFaxPrintProgress : int {
    ppIdle = 0,
    ppComposing = 1,
    ppRendering = 2,
    ppSubmitting = 3,
    ppConverting = 4,
};
// "Idle", "Composing", "Rendering", "Submitting", "Converting"; empty for other codes.
const char* faxPrintStatusText(int code);

// What the print log records.
enum TFaxPLCode : int {
    lcPrintStart = 0,
    lcPrintFinish = 1,
    lcPrintAbort = 2,
    lcPrintFail = 3,
};

// The print service refused or lost the job. The text is the service's reason.
class EPrinterError : public EFaxException {
  public:
    explicit EPrinterError(const std::string& text) : EFaxException(ecDeviceWriteError, text) {}
};

// The caption line printed above (header) or below (footer) each fax page.
class TFaxPrinterMargin {
  public:
    TFaxPrinterMargin() = default;
    TFaxPrinterMargin(std::string caption, bool enabled)
        : Caption(std::move(caption)), Enabled(enabled) {}

    std::string Caption;
    bool Enabled = false;
    PrintFont Font;
    // Height of the text drawn last, in device units.
    int FontHeight = 0;
};

// The print log: one line when a print starts, and one when it finishes, is aborted or a
// page fails.
class TFaxPrinterLog {
  public:
    std::string LogFileName = "FAXPRINT.LOG";
    TFaxPrinter* FaxPrinter = nullptr;

    // Appends the line for `code` about `fileName` at `when`, creating the file when it does
    // not exist. Raises EInOutError when the file cannot be opened or written.
    void UpdateLog(int code, const std::string& fileName, std::time_t when) const;
};

// The progress display: shown when a print starts, refreshed on every status change, hidden
// when the print ends.
class TAbstractFaxPrinterStatus {
  public:
    virtual ~TAbstractFaxPrinterStatus() = default;

    const std::string& Caption() const { return caption_; }
    virtual void SetCaption(const std::string& caption) { caption_ = caption; }

    // first: link to the printer and show; last: hide and nothing else; otherwise (first
    // included) refresh the values from the printer.
    virtual void UpdateDisplay(bool first, bool last) = 0;
    // True when the display exists and is shown.
    virtual bool DisplayVisible() const = 0;

    TFaxPrinter* FaxPrinter = nullptr;

  private:
    std::string caption_ = "Print Status";
};

class TFaxPrinter {
  public:
    using TFaxPrnNextPageEvent = std::function<void(TFaxPrinter&, unsigned cp, unsigned tp)>;
    using TFaxPLEvent = std::function<void(TFaxPrinter&, int faxPLCode)>;
    using TFaxPrintStatusEvent = std::function<void(TFaxPrinter&, int statusCode)>;

    explicit TFaxPrinter(PrintCanvas* canvas = nullptr);
    virtual ~TFaxPrinter();
    TFaxPrinter(const TFaxPrinter&) = delete;
    TFaxPrinter& operator=(const TFaxPrinter&) = delete;

    // The print job title.
    std::string Caption = "Fax Printer";
    TFaxPrinterMargin FaxHeader{"FILE: $F", true};
    TFaxPrinterMargin FaxFooter{"PAGE: $P of $N", true};
    bool MultiPage = false;
    TFaxPrintScale PrintScale = psFitToPage;
    TFaxPrnNextPageEvent OnNextPage;
    TFaxPLEvent OnFaxPrintLog;
    TFaxPrintStatusEvent OnFaxPrintStatus;

    TFaxPrinterLog* FaxPrinterLog() const { return log_; }
    void SetFaxPrinterLog(TFaxPrinterLog* log);
    TAbstractFaxPrinterStatus* StatusDisplay() const { return display_; }
    void SetStatusDisplay(TAbstractFaxPrinterStatus* display);

    PrintCanvas* Canvas() const { return canvas_; }
    void SetCanvas(PrintCanvas* canvas) { canvas_ = canvas; }
    // Where pending messages run between steps (none: they do not).
    void SetMessagePump(MessagePump* pump);
    // The clock of the caption's $D and $T and of the log (tests fix it).
    std::function<std::time_t()> Clock;

    const std::string& FileName() const { return fileName_; }
    // A different name reads the page count and page 1's flags and selects every page; the
    // same name again counts the pages anew and keeps the chosen range within them. During a
    // print it prepares the next one; the running print keeps its file.
    void SetFileName(const std::string& name);

    unsigned TotalPages() const { return totalPages_; }
    unsigned CurrentPage() const { return currentPage_; }
    bool HighResolution() const { return highResolution_; }
    bool WideWidth() const { return wideWidth_; }
    int PrintProgress() const { return progress_; }
    uint16_t FirstPageToPrint = 0;
    uint16_t LastPageToPrint = 0;

    TFaxUnpacker& Unpacker() { return unpacker_; }

    // Prints FirstPageToPrint..LastPageToPrint of FileName. Raises the unpacker's errors and
    // EPrinterError when the print service refuses the job or a print is running already
    // (a call from a window message handled during a print); a failed job is dropped and
    // the progress display hidden.
    void PrintFile();
    // The Abort action: drops the running job; the print loop stops at its next check.
    void CancelPrinting();

    // `text` with every $-token replaced for page `page` (see the .cpp).
    std::string SubstituteCaption(const std::string& text, unsigned page) const;

  private:
    void SetProgress(int code);
    void Log(int code);
    void Pump();
    bool Running() const;
    void DrawHeader(PrintRect& r, unsigned page);
    void DrawFooter(PrintRect& r, unsigned page);
    void PrintPage(unsigned page);
    void EndFailed();
    std::time_t Now() const;

    PrintCanvas* canvas_ = nullptr;
    MessagePump* pump_ = nullptr;
    TFaxPrinterLog* log_ = nullptr;
    TAbstractFaxPrinterStatus* display_ = nullptr;
    TFaxUnpacker unpacker_;
    std::string fileName_;
    unsigned totalPages_ = 0;
    unsigned currentPage_ = 0;
    bool highResolution_ = false;
    bool wideWidth_ = false;
    int progress_ = ppIdle;
    bool aborted_ = false;
    // The running print's file, page count and first page.
    bool printing_ = false;
    std::string jobFile_;
    unsigned jobTotal_ = 0;
    unsigned jobFirst_ = 0;
};

}  // namespace pellora::fax
