#include "fax/image/fax_printer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core_iface/message_pump.h"

namespace pellora::fax {

const char* faxPrintStatusText(int code) {
    switch (code) {
        case ppIdle: return "Idle";
        case ppComposing: return "Composing";
        case ppRendering: return "Rendering";
        case ppSubmitting: return "Submitting";
        case ppConverting: return "Converting";
        default: return "";
    }
}

namespace {

// The user's short date and long time, as the locale in force writes them.
std::string formatTime(std::time_t when, const char* format) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}
std::string dateText(std::time_t when) { return formatTime(when, "%x"); }
std::string timeText(std::time_t when) { return formatTime(when, "%X"); }
std::string dateTimeText(std::time_t when) { return dateText(when) + " " + timeText(when); }

// a * b / c rounded to the nearest whole number, without overflow for page sizes.
int mulDiv(int a, int b, int c) {
    if (c == 0) return 0;
    return int(std::llround(double(int64_t(a) * b) / double(c)));
}

// The page as the unpacker gave it, widened back to its full line width: the unpacker trims
// every page at its rightmost black byte, and a page must print at the same scale whether or
// not its text reaches the right edge.
MonoBitmap widenToLine(MonoBitmap bm, int lineWidth) {
    if (bm.empty() || bm.width() >= lineWidth) return bm;
    MonoBitmap out(lineWidth, bm.height());
    const std::size_t n = std::min(bm.stride(), out.stride());
    for (int y = 0; y < bm.height(); ++y) {
        auto src = bm.row(y);
        auto dst = out.row(y);
        std::copy(src.begin(), src.begin() + std::ptrdiff_t(n), dst.begin());
    }
    // Bits of a trimmed row beyond its width are padding; clear them to white.
    if (bm.width() % 8) {
        const std::size_t last = std::size_t(bm.width() / 8);
        const uint8_t keep = uint8_t(0xFF00u >> (bm.width() % 8));
        for (int y = 0; y < out.height(); ++y) out.row(y)[last] &= keep;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void TFaxPrinterLog::UpdateLog(int code, const std::string& fileName, std::time_t when) const {
    const char* what = nullptr;
    switch (code) {
        case lcPrintStart: what = " started at "; break;
        case lcPrintFinish: what = " finished at "; break;
        case lcPrintAbort: what = " aborted at "; break;
        case lcPrintFail: what = " failed at "; break;
        default: return;
    }
    // Lines end in CR LF like the program's other logs; the end of a print is followed by a
    // blank line so that the runs stand apart.
    std::string line = "Printing " + fileName + what + dateTimeText(when) + "\r\n";
    if (code != lcPrintStart) line += "\r\n";
    FILE* f = std::fopen(LogFileName.c_str(), "ab");
    if (!f) raiseFaxError(ioErrorCode(errno, true));
    const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    const int writeErr = errno;
    if (std::fclose(f) != 0 || !ok) raiseFaxError(ioErrorCode(ok ? errno : writeErr, true));
}

// ---------------------------------------------------------------------------------------

TFaxPrinter::TFaxPrinter(PrintCanvas* canvas) : canvas_(canvas) {}

TFaxPrinter::~TFaxPrinter() {
    if (display_ && display_->FaxPrinter == this) display_->FaxPrinter = nullptr;
    if (log_ && log_->FaxPrinter == this) log_->FaxPrinter = nullptr;
}

void TFaxPrinter::SetFaxPrinterLog(TFaxPrinterLog* log) {
    log_ = log;
    if (log_) log_->FaxPrinter = this;
}

void TFaxPrinter::SetStatusDisplay(TAbstractFaxPrinterStatus* display) {
    display_ = display;
    if (display_) display_->FaxPrinter = this;
}

void TFaxPrinter::SetMessagePump(MessagePump* pump) {
    pump_ = pump;
    unpacker_.SetMessagePump(pump);
}

std::time_t TFaxPrinter::Now() const { return Clock ? Clock() : std::time(nullptr); }

void TFaxPrinter::SetFileName(const std::string& name) {
    const bool same = name == fileName_;
    fileName_ = name;
    // Read through an unpacker of its own: this may be called while a print is running (from
    // a window message handled between its steps), and the print's unpacker must not change
    // under it.
    TFaxUnpacker probe;
    probe.SetInFileName(name);
    totalPages_ = probe.GetPageCount();
    highResolution_ = false;
    wideWidth_ = false;
    if (totalPages_ > 0) {
        // A file whose page count reads but whose first page does not is still selected;
        // printing it reports the page's error.
        try {
            highResolution_ = probe.IsHighResolution();
            wideWidth_ = probe.IsWide();
        } catch (const EFaxException&) {
        }
    }
    // The page numbers are 16-bit; a count beyond that selects what can be named.
    const unsigned last = std::min(totalPages_, 65535u);
    if (same && last > 0 && FirstPageToPrint > 0) {
        // The same name again keeps the chosen pages (a window proposes them for its next
        // print), but the file may have been replaced since: its pages are counted anew and
        // the range kept within them.
        LastPageToPrint = uint16_t(std::min<unsigned>(LastPageToPrint, last));
        FirstPageToPrint = uint16_t(std::min<unsigned>(FirstPageToPrint, LastPageToPrint));
        return;
    }
    FirstPageToPrint = uint16_t(last ? 1 : 0);
    LastPageToPrint = uint16_t(last);
}

std::string TFaxPrinter::SubstituteCaption(const std::string& text, unsigned page) const {
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t i = 0;
    const std::time_t now = Now();
    while (i < text.size()) {
        if (text[i] != '$') {
            out += text[i++];
            continue;
        }
        // The token runs from the dollar sign to the next blank or the end; all of it goes.
        std::size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        const char kind = i + 1 < end ? text[i + 1] : '\0';
        switch (kind) {
            case 'D': case 'd': out += dateText(now); break;
            case 'F': case 'f': out += printing_ ? jobFile_ : fileName_; break;
            case 'N': case 'n': out += std::to_string(printing_ ? jobTotal_ : totalPages_); break;
            case 'P': case 'p': out += std::to_string(page); break;
            case 'T': case 't': out += timeText(now); break;
            default: break;
        }
        i = end;
    }
    return out;
}

void TFaxPrinter::Pump() {
    if (pump_) pump_->processPending();
}

bool TFaxPrinter::Running() const { return canvas_ && canvas_->isPrinting() && !aborted_; }

void TFaxPrinter::SetProgress(int code) {
    if (code != progress_) {
        progress_ = code;
        if (OnFaxPrintStatus) OnFaxPrintStatus(*this, code);
        if (display_ && display_->DisplayVisible()) {
            try {
                display_->UpdateDisplay(false, false);
            } catch (...) {
                // A display that cannot refresh must not stop the print.
            }
        }
    }
    Pump();
}

void TFaxPrinter::Log(int code) {
    if (OnFaxPrintLog) OnFaxPrintLog(*this, code);
    if (log_) log_->UpdateLog(code, printing_ ? jobFile_ : fileName_, Now());
}

void TFaxPrinter::DrawHeader(PrintRect& r, unsigned page) {
    const std::string text = SubstituteCaption(FaxHeader.Caption, page);
    PrintFont font = FaxHeader.Font;
    if (MultiPage) font.pointSize /= 2;
    canvas_->setFont(font);
    const int h = canvas_->textHeight(text);
    FaxHeader.FontHeight = h;
    canvas_->drawText({r.left, r.top, r.right, r.top + h}, r.left, r.top, text);
    r.top += h + 2;
    canvas_->drawLine(r.left, r.top, r.right, r.top);
    r.top += 1;
}

void TFaxPrinter::DrawFooter(PrintRect& r, unsigned page) {
    const std::string text = SubstituteCaption(FaxFooter.Caption, page);
    PrintFont font = FaxFooter.Font;
    if (MultiPage) font.pointSize /= 2;
    canvas_->setFont(font);
    const int h = canvas_->textHeight(text);
    FaxFooter.FontHeight = h;
    canvas_->drawText({r.left, r.bottom - h, r.right, r.bottom}, r.left, r.bottom - h, text);
    r.bottom -= h + 2;
    canvas_->drawLine(r.left, r.bottom, r.right, r.bottom);
    r.bottom -= 1;
}

void TFaxPrinter::PrintPage(unsigned p) {
    SetProgress(ppConverting);
    MonoBitmap bm = unpacker_.PageToBitmap(p);
    Pump();
    if (!Running()) return;
    SetProgress(ppComposing);

    if (bm.empty()) {
        // Nothing came out of the page: say so in the log, and leave its place blank.
        Log(lcPrintFail);
        return;
    }
    {
        UnpackEngine probe;
        PlfPageHeader ph;
        const int lineWidth =
            probe.locatePage(jobFile_, p, &ph) == 0 ? ph.lineWidth() : (wideWidth_ ? 2048 : 1728);
        bm = widenToLine(std::move(bm), lineWidth);
    }

    PrintRect r{0, 0, canvas_->pageWidth(), canvas_->pageHeight()};
    if (MultiPage) {
        const bool portrait = !canvas_->landscape();
        r.right /= 2;
        if (portrait) r.bottom /= 2;
        const unsigned q = (p - jobFirst_) % 4;
        if (q == 1 || q == 3) {
            r.left = r.right;
            r.right = 2 * r.right;
        }
        if (portrait && (q == 2 || q == 3)) {
            r.top = r.bottom;
            r.bottom = 2 * r.bottom;
        }
        r.left += 2;
        r.top += 2;
        r.right -= 2;
        r.bottom -= 2;
    }

    Pump();
    if (Running()) {
        if (FaxHeader.Enabled) DrawHeader(r, p);
        if (FaxFooter.Enabled) DrawFooter(r, p);
    }

    int width, height;
    if (PrintScale == psFitToPage) {
        width = int(std::lround((r.right - r.left) * 0.93));
        // A page wider than 1728 pixels keeps the full height: the rule's width factor would
        // otherwise run past the sheet's bottom.
        const int b = std::min(bm.width(), 1728);
        height = mulDiv(r.bottom - r.top, b, 1728);
    } else {
        width = mulDiv(bm.width(), canvas_->pixelsPerInchX(), 200);
        height = mulDiv(bm.height(), canvas_->pixelsPerInchY(), 200);
        height = std::min(height, r.bottom - r.top);
    }

    SetProgress(ppRendering);
    if (Running() && width > 0 && height > 0)
        canvas_->stretchBitmap(bm, {r.left, r.top, r.left + width, r.top + height});
    SetProgress(ppSubmitting);
}

void TFaxPrinter::EndFailed() {
    // Whatever went wrong, the job must not stay open and the progress display must not
    // stay on screen.
    if (canvas_ && canvas_->isPrinting()) canvas_->abort();
    currentPage_ = 0;
    progress_ = ppIdle;
    if (display_) {
        try {
            display_->UpdateDisplay(false, true);
        } catch (...) {
        }
    }
}

void TFaxPrinter::PrintFile() {
    if (totalPages_ == 0) return;
    if (!canvas_) throw EPrinterError("No printer is available.");
    if (printing_) throw EPrinterError("Another fax is being printed. Print this one when it has finished.");

    // The print works on the file and range as they are now; setting another file while it
    // runs prepares the next print.
    struct PrintingFlag {
        bool& flag;
        explicit PrintingFlag(bool& f) : flag(f) { flag = true; }
        ~PrintingFlag() { flag = false; }
    } printingFlag(printing_);
    jobFile_ = fileName_;
    jobTotal_ = totalPages_;
    jobFirst_ = FirstPageToPrint;
    const unsigned jobLast = LastPageToPrint;
    unpacker_.SetInFileName(jobFile_);

    // An Abort of an earlier print must not stop this one.
    unpacker_.SetOptions(unpacker_.Options() & ~unsigned(uoAbort));
    aborted_ = false;
    // The job ended under the loop: by Abort (handled there), or lost by the print service.
    auto stopped = [this] {
        if (aborted_) return;
        const std::string why = canvas_->error();
        throw EPrinterError(why.empty() ? "The print job was stopped by the printer." : why);
    };

    progress_ = ppIdle;
    if (display_) display_->UpdateDisplay(true, false);
    if (OnFaxPrintStatus) OnFaxPrintStatus(*this, ppIdle);
    try {
        Log(lcPrintStart);
        if (!canvas_->beginJob(Caption)) {
            const std::string why = canvas_->error();
            throw EPrinterError(why.empty() ? "The printer refused the print job." : why);
        }
        bool first = true;
        for (unsigned p = jobFirst_; p <= jobLast && p != 0; ++p) {
            currentPage_ = p;
            Pump();
            if (!first) {
                const unsigned perSheet = canvas_->landscape() ? 2 : 4;
                if (!MultiPage || (p - jobFirst_) % perSheet == 0) canvas_->newPage();
            }
            first = false;
            Pump();
            if (!Running()) return stopped();
            if (OnNextPage) OnNextPage(*this, p, jobTotal_);
            PrintPage(p);
            if (!Running()) return stopped();
        }
        Pump();
        if (Running() && !canvas_->endJob()) {
            const std::string why = canvas_->error();
            throw EPrinterError(why.empty() ? "The print job could not be completed." : why);
        }
        if (aborted_) return;
        Log(lcPrintFinish);
    } catch (const EUnpackAbort&) {
        // The Abort button stopped a page being unpacked: the abort has been handled.
        if (aborted_) return;
        EndFailed();
        throw;
    } catch (...) {
        const bool wasAborted = aborted_;
        EndFailed();
        if (!wasAborted) {
            try {
                if (OnFaxPrintLog) OnFaxPrintLog(*this, lcPrintFail);
                if (log_) log_->UpdateLog(lcPrintFail, jobFile_, Now());
            } catch (...) {
            }
        }
        throw;
    }
    progress_ = ppIdle;
    if (display_) display_->UpdateDisplay(false, true);
    currentPage_ = 0;
}

void TFaxPrinter::CancelPrinting() {
    progress_ = ppIdle;
    if (canvas_ && canvas_->isPrinting() && !aborted_) {
        aborted_ = true;
        unpacker_.SetOptions(unpacker_.Options() | uoAbort);
        canvas_->abort();
        currentPage_ = 0;
        Log(lcPrintAbort);
        if (display_) display_->UpdateDisplay(false, true);
    }
    Pump();
}

}  // namespace pellora::fax
