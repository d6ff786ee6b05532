#include "ui/fax_print.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLine>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWidget>
#include <cstring>
#include <vector>

#ifdef PELLORA_HAVE_CUPS
#include <cups/cups.h>
#endif

#include "ui/print_status_window.h"
#include "ui/qt_message_pump.h"

namespace pellora::ui {

QString printerDisplayName(const QString& storedName) {
    if (storedName.isEmpty() || storedName == QLatin1String(kDefaultPrinterName))
        return QObject::tr("Default printer");
    return storedName;
}

QStringList systemPrinterNames() { return QPrinterInfo::availablePrinterNames(); }

bool systemHasPrinter() { return !QPrinterInfo::availablePrinterNames().isEmpty(); }

// The fax printer's canvas on a QPrinter. Fax pages go down as one-bit images with a
// black and white palette, which the PDF and PostScript engines keep as one-bit images;
// anything else would be recompressed as a colour picture many times the size.
class QPrinterCanvas : public fax::PrintCanvas {
public:
    explicit QPrinterCanvas(QPrinter& printer) : printer_(printer) {}
    ~QPrinterCanvas() override {
        if (painter_.isActive()) painter_.end();
    }

    bool beginJob(const std::string& title) override {
        error_.clear();
        aborted_ = false;
        printer_.setDocName(QString::fromStdString(title));
        if (!painter_.begin(&printer_)) {
            // Leave the printer usable: a failed start can leave it marked active.
            printer_.abort();
            error_ = printer_.outputFormat() == QPrinter::PdfFormat
                         ? "The file " + printer_.outputFileName().toStdString() +
                               " could not be written."
                         : "The printer " + printerName() + " could not start the print job.";
            return false;
        }
        return true;
    }
    bool endJob() override {
        if (!painter_.isActive()) return !aborted_;
        drawRules();
        const bool ok = painter_.end() && printer_.printerState() != QPrinter::Error;
        if (!ok) error_ = "The printer " + printerName() + " did not accept the print job.";
        return ok;
    }
    void abort() override {
        if (!painter_.isActive()) return;
        aborted_ = true;
        rules_.clear();
        printer_.abort();
        painter_.end();
    }
    bool isPrinting() const override { return painter_.isActive() && !aborted_; }
    void newPage() override {
        drawRules();
        if (!printer_.newPage()) error_ = "The printer " + printerName() + " refused a new sheet.";
    }
    std::string error() const override { return error_; }

    int pageWidth() const override { return printer_.width(); }
    int pageHeight() const override { return printer_.height(); }
    int pixelsPerInchX() const override { return printer_.logicalDpiX(); }
    int pixelsPerInchY() const override { return printer_.logicalDpiY(); }

    void setFont(const fax::PrintFont& f) override {
        QFont font(QString::fromStdString(f.family), std::max(1, f.pointSize));
        font.setBold(f.bold);
        font.setItalic(f.italic);
        painter_.setFont(font);
    }
    int textHeight(const std::string&) override {
        return QFontMetrics(painter_.font(), &printer_).height();
    }
    void drawText(const fax::PrintRect& clip, int x, int y, const std::string& text) override {
        painter_.save();
        painter_.setClipRect(QRect(clip.left, clip.top, clip.width(), clip.height()));
        painter_.setPen(Qt::black);
        painter_.drawText(QRect(x, y, std::max(0, clip.right - x), std::max(0, clip.bottom - y)),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          QString::fromStdString(text));
        painter_.restore();
    }
    // The rules under the header and above the footer are drawn when the sheet is done:
    // the fax page below a rule is an opaque image that starts one device unit away, and a
    // rule thick enough to see on a fine printer would otherwise lie partly under it.
    void drawLine(int x1, int y1, int x2, int y2) override { rules_.push_back(QLine(x1, y1, x2, y2)); }
    void stretchBitmap(const fax::MonoBitmap& bm, const fax::PrintRect& target) override {
        if (bm.empty()) return;
        // Qt's PDF engine keeps an image one bit deep only when its palette is exactly black
        // then white; it then paints the black pixels in the pen's colour. Fax bits are set
        // for black, so they go in inverted.
        QImage img(bm.width(), bm.height(), QImage::Format_Mono);
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        const std::size_t n = std::min<std::size_t>(bm.stride(), std::size_t(img.bytesPerLine()));
        for (int y = 0; y < bm.height(); ++y) {
            uchar* dst = img.scanLine(y);
            const uint8_t* src = bm.row(y).data();
            for (std::size_t i = 0; i < n; ++i) dst[i] = uchar(~src[i]);
            std::memset(dst + n, 0xFF, std::size_t(img.bytesPerLine()) - n);
        }
        painter_.save();
        painter_.setPen(Qt::black);
        painter_.setRenderHint(QPainter::LosslessImageRendering);
        painter_.drawImage(QRect(target.left, target.top, target.width(), target.height()), img);
        painter_.restore();
    }

private:
    void drawRules() {
        if (rules_.empty()) return;
        // About a third of a point: thin, and still a visible line on a 1200 dpi printer.
        const int width = std::max(1, printer_.logicalDpiY() / 200);
        painter_.save();
        painter_.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::FlatCap));
        for (const QLine& l : rules_) painter_.drawLine(l);
        painter_.restore();
        rules_.clear();
    }

    std::string printerName() const {
        const QString n = printer_.printerName();
        return "\"" + (n.isEmpty() ? QObject::tr("(none)") : n).toStdString() + "\"";
    }

    QPrinter& printer_;
    QPainter painter_;
    std::string error_;
    bool aborted_ = false;
    std::vector<QLine> rules_;
};

namespace {

// Why the print service would not take a job for the queue now, or nothing. Qt hands the
// finished document to CUPS without looking at the answer, so a queue that rejects jobs
// would swallow the print silently.
QString queueRefusal(const QString& name) {
#ifdef PELLORA_HAVE_CUPS
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.toUtf8().constData(), nullptr);
    if (!dest) return QObject::tr("The printer \"%1\" is not available.").arg(name);
    auto option = [dest](const char* key) {
        const char* v = cupsGetOption(key, dest->num_options, dest->options);
        return QString::fromUtf8(v ? v : "");
    };
    QString why;
    if (option("printer-is-accepting-jobs").compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 ||
        option("printer-is-accepting-jobs") == QLatin1String("0"))
        why = QObject::tr("The printer \"%1\" is not accepting print jobs.").arg(name);
    else if (option("printer-state") == QLatin1String("5"))
        why = QObject::tr("The printer \"%1\" is stopped or offline.").arg(name);
    cupsFreeDests(1, dest);
    return why;
#else
    Q_UNUSED(name);
    return {};
#endif
}

}  // namespace

QtFaxPrinter::QtFaxPrinter(QWidget* dialogParent)
    : dialogParent_(dialogParent),
      qprinter_(std::make_unique<QPrinter>(QPrinter::HighResolution)),
      pump_(std::make_unique<QtMessagePump>()),
      canvas_(std::make_unique<QPrinterCanvas>(*qprinter_)),
      status_(std::make_unique<TStandardFaxPrinterStatusDisplay>()),
      printer_(std::make_unique<fax::TFaxPrinter>(canvas_.get())) {
    printer_->SetMessagePump(pump_.get());
    printer_->SetStatusDisplay(status_.get());
}

QtFaxPrinter::~QtFaxPrinter() {
    if (printer_) printer_->SetStatusDisplay(nullptr);
}

fax::TFaxPrinter& QtFaxPrinter::printer() { return *printer_; }
QPrinter& QtFaxPrinter::qprinter() { return *qprinter_; }
TStandardFaxPrinterStatusDisplay& QtFaxPrinter::statusWindow() { return *status_; }

bool QtFaxPrinter::selectPrinter(const QString& storedName) {
    QPrinterInfo info;
    if (storedName.isEmpty() || storedName == QLatin1String(kDefaultPrinterName))
        info = QPrinterInfo::defaultPrinter();
    else
        info = QPrinterInfo::printerInfo(storedName);
    if (info.isNull()) return false;
    qprinter_->setOutputFormat(QPrinter::NativeFormat);
    qprinter_->setPrinterName(info.printerName());
    return true;
}

bool QtFaxPrinter::ChoosePages() {
    fax::TFaxPrinter& p = *printer_;
    const int last = int(std::min(p.TotalPages(), 65535u));
    // Propose the range chosen before, or every page.
    const bool range =
        last && p.FirstPageToPrint > 0 && (p.FirstPageToPrint != 1 || p.LastPageToPrint != last);
    qprinter_->setPrintRange(range ? QPrinter::PageRange : QPrinter::AllPages);
    if (range)
        qprinter_->setFromTo(p.FirstPageToPrint, std::max(p.FirstPageToPrint, p.LastPageToPrint));
    else
        qprinter_->setFromTo(0, 0);
    QPrintDialog dialog(qprinter_.get(), dialogParent_);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, last > 0);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.setMinMax(last ? 1 : 0, last);
    if (range) {
        dialog.setPrintRange(QAbstractPrintDialog::PageRange);
        dialog.setFromTo(qprinter_->fromPage(), qprinter_->toPage());
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (!accepted) {
        qprinter_->setPrintRange(QPrinter::AllPages);
        qprinter_->setFromTo(0, 0);
        return false;
    }
    if (qprinter_->printRange() == QPrinter::PageRange && qprinter_->fromPage() > 0) {
        p.FirstPageToPrint = uint16_t(std::clamp(qprinter_->fromPage(), 1, last));
        p.LastPageToPrint = uint16_t(std::clamp(qprinter_->toPage(), int(p.FirstPageToPrint), last));
    } else {
        p.FirstPageToPrint = uint16_t(last ? 1 : 0);
        p.LastPageToPrint = uint16_t(last);
    }
    // The range is the fax printer's business; the QPrinter prints every sheet it is given.
    qprinter_->setPrintRange(QPrinter::AllPages);
    qprinter_->setFromTo(0, 0);
    return true;
}

bool QtFaxPrinter::PrintFile(QString* message) {
    auto fail = [message](const QString& why) {
        if (message) *message = why;
        return false;
    };
    if (message) message->clear();
    aborted_ = false;
    fax::TFaxPrinter& p = *printer_;
    const QString file = QString::fromStdString(p.FileName());
    if (p.TotalPages() == 0) {
        if (file.isEmpty()) return fail(tr("There is no fax file to print."));
        if (!QFileInfo(file).isFile())
            return fail(tr("The fax file %1 does not exist.").arg(file));
        return fail(tr("The fax file %1 could not be read, or holds no pages.").arg(file));
    }
    // Without any printer QPrinter falls back to PDF output with no file to write.
    const bool noPrinter =
        qprinter_->outputFormat() == QPrinter::NativeFormat
            ? qprinter_->printerName().isEmpty()
            : qprinter_->outputFileName().isEmpty();
    if (noPrinter)
        return fail(tr("No printer is installed. Add a printer in the system's printer "
                       "settings, then print the fax again."));
    if (qprinter_->outputFormat() == QPrinter::NativeFormat) {
        const QString name = qprinter_->printerName();
        if (name.isEmpty())
            return fail(tr("No printer is installed. Add a printer in the system's printer "
                           "settings, then print the fax again."));
        const QPrinterInfo info = QPrinterInfo::printerInfo(name);
        if (info.isNull())
            return fail(tr("The printer \"%1\" is not available.").arg(name));
        if (info.state() == QPrinter::Error)
            return fail(tr("The printer \"%1\" is stopped or offline.").arg(name));
        if (const QString why = queueRefusal(name); !why.isEmpty()) return fail(why);
    }
    bool aborted = false;
    auto connection = connect(status_.get(), &TStandardFaxPrinterStatusDisplay::aborted, this,
                              [&aborted] { aborted = true; });
    bool ok = true;
    QString why;
    try {
        p.PrintFile();
    } catch (const std::exception& e) {
        ok = false;
        why = tr("The fax %1 could not be printed: %2").arg(file, QString::fromStdString(e.what()));
    } catch (...) {
        ok = false;
        why = tr("The fax %1 could not be printed.").arg(file);
    }
    disconnect(connection);
    if (!ok) return fail(why);
    if (aborted) {
        aborted_ = true;
        return fail(tr("Printing of %1 was aborted.").arg(file));
    }
    return true;
}

}  // namespace pellora::ui
