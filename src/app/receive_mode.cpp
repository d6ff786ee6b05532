#include "app/receive_mode.h"

#include <QApplication>
#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QPrinter>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <system_error>

#include "app/sending.h"
#include "app/starting_fax_form.h"
#include "fax/components/line_factory.h"
#include "fax/components/receive_fax.h"
#include "fax/engine/com_port.h"
#include "fax/engine/session_defs.h"
#include "fax/image/fax_errors.h"
#include "settings/fax_class.h"
#include "store/fax_store.h"
#include "ui/desktop_notifier.h"
#include "ui/fax_print.h"
#include "ui/qt_message_pump.h"
#include "ui/qt_notifier.h"
#include "ui/text_codec.h"
#include "ui/windows.h"

namespace pellora::app {

namespace fs = std::filesystem;

namespace {

constexpr int kFromLength = 20;
constexpr int kNotesLength = 60;
constexpr int kLineCheckMs = 1000;
// Less room than this for the receive folder counts as a full disk (a page is some 20-100 KB).
constexpr std::uintmax_t kLowDiskSpace = 256 * 1024;

// The device behind a port path as it is now (a symbolic link, such as a simulated modem's,
// followed); empty when there is none.
std::string resolvedDevice(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? std::string() : real.string();
}

}  // namespace

QString receiveStatusText(const std::string& status, const std::string& remoteId, int currentPage,
                          long bytesTransferred) {
    QString text = QString::fromStdString(status).trimmed();
    if (text.toUpper() == QLatin1String("GOT CLASS 2 FHNG CODE")) text = QStringLiteral("Hangup successful");
    QString bytePart, pagePart;
    if (text == QLatin1String("Getting page data")) {
        text = QStringLiteral("Receiving fax");
        if (bytesTransferred > 0) bytePart = QStringLiteral(" (%1 bytes)").arg(bytesTransferred);
        if (currentPage != 0) pagePart = QStringLiteral(", page %1").arg(currentPage);
    }
    // The page and byte counts go with the sender's name: without one the bare text shows.
    const QString from = ui::fromWindows1252(remoteId).trimmed();
    if (!from.isEmpty()) text += QStringLiteral(" from: ") + from + pagePart + bytePart;
    if (text.toUpper().contains(QLatin1String("ABORT"))) text.clear();
    return text;
}

void appendReceivedFax(store::Table& received, const ReceivedFaxRecord& r) {
    received.appendBlank();
    try {
        received.setField(received.fieldIndex("DATEREC"), r.when.date().toString(QStringLiteral("yyyyMMdd")).toStdString());
        received.setField(received.fieldIndex("TIMEREC"), r.when.time().toString(QStringLiteral("hh:mm")).toStdString());
        received.setField(received.fieldIndex("FROM"), ui::toWindows1252(r.from.left(kFromLength)));
        received.setField(received.fieldIndex("PAGES"), store::pagesFieldValue(r.pages));
        received.setField(received.fieldIndex("FAXFILE"), ui::toWindows1252(r.fileName));
        received.setField(received.fieldIndex("NOTES"), ui::toWindows1252(r.notes.left(kNotesLength)));
    } catch (...) {
        received.cancel();
        throw;
    }
    received.post();
}

ReceiveMode::ReceiveMode(store::FaxStore& store, settings::Settings& settings, fs::path programFolder,
                         fs::path receiveFolder, Hooks hooks, QObject* parent)
    : QObject(parent), store_(store), settings_(settings), folder_(std::move(programFolder)),
      receiveFolder_(std::move(receiveFolder)), hooks_(std::move(hooks)) {
    port_ = std::make_unique<fax::TComPort>();
    notifier_ = std::make_unique<ui::QtNotifier>();
    pump_ = std::make_unique<ui::QtMessagePump>();
    receiveFax_ = std::make_unique<fax::TReceiveFax>(*notifier_, pump_.get());

    // The component as the window keeps it between runs.
    fax::TReceiveFax& rf = *receiveFax_;
    rf.setStationID("RcvFax");
    rf.FaxFileExt = "PLF";
    rf.ConstantStatus = true;
    rf.OneFax = false;
    rf.DestinationDir = receiveFolder_.string();
    rf.FaxNameMode = 1;
    rf.setComPort(port_.get());
    rf.OnFaxAccept = [this](fax::TCustomAbstractFax& cp, bool& accept) { ReceiveFax1FaxAccept(cp, accept); };
    rf.OnFaxError = [this](fax::TCustomAbstractFax& cp, int code) { ReceiveFax1FaxError(cp, code); };
    rf.OnFaxStatus = [this](fax::TCustomAbstractFax& cp, bool first, bool last) {
        ReceiveFax1FaxStatus(cp, first, last);
    };
    rf.OnFaxLog = [this](fax::TCustomAbstractFax& cp, fax::TFaxLogCode code) { ReceiveFax1FaxLog(cp, code); };
    rf.OnFaxFinish = [this](fax::TCustomAbstractFax& cp, int code) { ReceiveFax1FaxFinish(cp, code); };

    // The notice window is made once and shown whenever receive mode starts.
    notice_ = new TStartingFaxForm(ui::mainWindow());

    desktopNotifier_ = new ui::DesktopNotifier(this);
    connect(desktopNotifier_, &ui::DesktopNotifier::openRequested, this, &ReceiveMode::openFaxRequested);

    lineCheck_ = new QTimer(this);
    lineCheck_->setInterval(kLineCheckMs);
    connect(lineCheck_, &QTimer::timeout, this, &ReceiveMode::checkLine);
}

ReceiveMode::~ReceiveMode() {
    // Nothing may reach this object once it goes: a run still going is stopped with nobody
    // listening, then the port is closed under it.
    lineCheck_->stop();
    receiveFax_->OnFaxAccept = nullptr;
    receiveFax_->OnFaxError = nullptr;
    receiveFax_->OnFaxStatus = nullptr;
    receiveFax_->OnFaxLog = nullptr;
    receiveFax_->OnFaxFinish = nullptr;
    try {
        receiveFax_->AbortSession();
    } catch (...) {
    }
    receiveFax_.reset();
    if (port_->isOpen()) port_->close();
    delete notice_.data();
}

void ReceiveMode::setLineCheckInterval(int ms) { lineCheck_->setInterval(std::max(10, ms)); }

void ReceiveMode::setFaxInProgress(bool on) {
    faxInProgress_ = on;
    if (hooks_.setFaxInProgress) hooks_.setFaxInProgress(on);
}

void ReceiveMode::tellLater(const QString& text) {
    if (exiting_) return;
    QTimer::singleShot(0, this, [this, text] {
        if (!exiting_) ui::informationBox(text);
    });
}

// ---- start and stop ----

void ReceiveMode::ReceiveButtonClick() {
    // While the modem is being prepared the command waits for it to finish.
    if (starting_ || stopping_) {
        QApplication::beep();
        return;
    }
    if (active_)
        stopReceiveMode();
    else
        startReceiveMode();
}

void ReceiveMode::startReceiveMode() {
    if (active_ || starting_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lastFaxError_ = 0;
    hooks_.showIncoming();

    ui::centreWindow(notice_);
    notice_->showStarting();
    notice_->show();
    hooks_.pump();

    starting_ = true;
    active_ = true;
    hooks_.setReceiveMode(true);
    bool started = false;
    try {
        hooks_.setButtons();
        hooks_.pump();
        hooks_.setStatusText(QStringLiteral("Starting receive mode..."));

        const fax::FaxLine line = fax::lineForPort(settings_, settings_.ComPort);
        // The folder may have been removed since the program started.
        std::error_code made;
        fs::create_directories(receiveFolder_, made);
        fax::TReceiveFax& rf = *receiveFax_;
        rf.setFaxClass(settings::faxClassFromSetting(settings_.FaxClassReceive));
        rf.setStationID(settings_.Fax);
        rf.AnswerOnRing = unsigned(std::max(1, settings_.AnswerOnRing));
        rf.DesiredBPS = unsigned(std::max(0, settings_.MaximumBPSReceive));
        rf.DesiredECM = settings_.ECMReceive;
        rf.setModemInit(settings_.InitStringReceive.empty() ? std::string()
                                                            : modemCommandForm(settings_.InitStringReceive));
        rf.DestinationDir = receiveFolder_.string();

        QString message;
        if (!openModemPort(*port_, line, message)) {
            ui::informationBox(message);
            throw std::runtime_error("port");
        }
        portNumber_ = line.portNumber;
        // The device the port opened: a line started on demand (the simulated line) has
        // its device only once it runs.
        device_ = port_->deviceName();
        deviceOpened_ = resolvedDevice(device_);

        wakeModem(*port_, pump_.get());
        if (!settings_.ResetString.empty()) {
            hooks_.setStatusText(QStringLiteral("Sending reset string..."));
            hooks_.pump();
            // The setting keeps the form it was sent in ("AT" in front), as the send window's.
            sendModemCommand(*port_, settings_.ResetString, pump_.get());
        }
        rf.BeginReceive();
        started = true;
    } catch (const std::exception&) {
        // The port's own message has been shown; any other failure returns without one.
    }
    starting_ = false;

    if (started && active_) {
        notice_->showReady();
        ui::centreWindow(notice_);
        lineCheck_->start();
    } else {
        if (notice_) notice_->hide();
        if (port_->isOpen()) port_->close();
        active_ = false;
        hooks_.setReceiveMode(false);
    }
    hooks_.setButtons();
    QApplication::restoreOverrideCursor();
}

void ReceiveMode::stopForExit() {
    exiting_ = true;
    stopReceiveMode();
}

void ReceiveMode::stopReceiveMode() {
    if (!active_ || stopping_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lastFaxError_ = 0;
    if (notice_) notice_->hide();
    lineCheck_->stop();
    stopping_ = true;
    try {
        receiveFax_->AbortSession();
        hooks_.pump();
        if (!settings_.ResetAfterString.empty() && port_->isOpen()) {
            hooks_.setStatusText(QStringLiteral("Sending AFTER reset string..."));
            hooks_.pump();
            sendModemCommand(*port_, settings_.ResetAfterString, pump_.get());
        }
        if (port_->isOpen()) port_->close();
        hooks_.pump();
    } catch (...) {
        // Receive mode ends whatever the modem did.
    }
    stopping_ = false;
    active_ = false;
    setFaxInProgress(false);
    hooks_.setReceiveMode(false);
    hooks_.setStatusText(QString());
    hooks_.setButtons();
    QApplication::restoreOverrideCursor();
}

// Receive mode ends without the user asking: the modem went away or gave up. The user is told
// why, and the window returns to its idle state as after STOP.
void ReceiveMode::endReceiveMode(const QString& message) {
    if (!active_ || stopping_) return;
    const bool wasInProgress = faxInProgress_;
    stopReceiveMode();
    QString text = message;
    if (wasInProgress) text += QStringLiteral("\r\rThe fax that was arriving could not be completed.");
    tellLater(text);
    emit receiveModeEnded(text);
}

void ReceiveMode::checkLine() {
    if (!active_ || starting_ || stopping_) return;
    const std::string now = resolvedDevice(device_);
    const bool gone = now.empty() || (!deviceOpened_.empty() && now != deviceOpened_);
    if (!gone) return;
    const QString port = portNumber_ > 0 ? QStringLiteral("Com%1 (%2)").arg(portNumber_).arg(QString::fromStdString(device_))
                                         : QString::fromStdString(device_);
    endReceiveMode(QStringLiteral("The modem on %1 is no longer there, so receive mode has ended.\r\r"
                                  "Connect the modem again and press Receive.")
                       .arg(port));
}

// ---- events of the receive component ----

void ReceiveMode::ReceiveFax1FaxAccept(fax::TCustomAbstractFax&, bool& accept) {
    setFaxInProgress(true);
    lastFaxError_ = 0;
    accept = true;
}

void ReceiveMode::ReceiveFax1FaxError(fax::TCustomAbstractFax&, int errorCode) { lastFaxError_ = errorCode; }

void ReceiveMode::ReceiveFax1FaxStatus(fax::TCustomAbstractFax& cp, bool first, bool last) {
    UpdateValues();
    if (first) currentPage_ = 0;
    if (last) setFaxInProgress(false);
    // A call that failed before its file was made (the receive folder gone, the caller
    // giving up during the set-up) leaves no log entry behind: the modem waiting for the next
    // call again is what ends it, and the user hears why as for any failed fax.
    if (faxInProgress_ && cp.StatusCode() == fax::scWaitingForCall) {
        setFaxInProgress(false);
        if (lastFaxError_ != 0 && lastFaxError_ != fax::ecCancelRequested) faxFailedStep(std::string(), 0);
    }
}

void ReceiveMode::ReceiveFax1FaxLog(fax::TCustomAbstractFax& cp, fax::TFaxLogCode logCode) {
    switch (logCode) {
        case fax::lcReceiveStart:
            receivedFile_ = QString::fromStdString(cp.FaxFile());
            break;
        case fax::lcReceiveOk:
            faxStoredStep(cp.FaxFile());
            break;
        case fax::lcReceiveFail:
            faxFailedStep(cp.FaxFile(), cp.session().completePages());
            break;
        default:
            break;
    }
}

void ReceiveMode::ReceiveFax1FaxFinish(fax::TCustomAbstractFax&, int errorCode) {
    // The run ends on its own only when the modem could not be prepared (or the line broke
    // down): receive mode cannot go on without it.
    if (!active_ || starting_ || stopping_ || errorCode == fax::ecCancelRequested) return;
    const QString reason = errorCode ? QString::fromStdString(fax::faxErrorText(errorCode))
                                     : QStringLiteral("Unknown error");
    endReceiveMode(QStringLiteral("Receive mode has ended: the modem stopped answering.\r\rError message: %1")
                       .arg(reason));
}

void ReceiveMode::UpdateValues() {
    const fax::TReceiveFax& rf = *receiveFax_;
    currentPage_ = rf.CurrentPage();
    hooks_.setStatusText(receiveStatusText(rf.StatusText(), rf.RemoteID(), currentPage_, rf.BytesTransferred()));
}

// ---- a fax stored ----

void ReceiveMode::faxStoredStep(const std::string& fileName) {
    setFaxInProgress(false);
    const QString file = QString::fromStdString(fileName);
    ReceivedFaxRecord record;
    record.when = QDateTime::currentDateTime();
    record.from = ui::fromWindows1252(receiveFax_->RemoteID()).trimmed();
    record.pages = receiveFax_->CurrentPage();
    record.fileName = QFileInfo(file).fileName();
    try {
        appendReceivedFax(store_.recTable(), record);
    } catch (const std::exception& e) {
        // The fax itself is safe in its file; only the list lacks it.
        tellLater(QStringLiteral("The fax from %1 was received as %2, but it could not be added to the "
                                 "list of received faxes:\r%3")
                      .arg(record.from.isEmpty() ? QStringLiteral("an unknown sender") : record.from, file,
                           QString::fromLocal8Bit(e.what())));
    }
    hooks_.pump();
    hooks_.recTableCloseAndOpen();
    hooks_.pump();

    // The sound starts once this event has returned.
    QMetaObject::invokeMethod(this, &ReceiveMode::playSound, Qt::QueuedConnection);
    // The desktop's notice, with Open; without a desktop to show it nothing happens.
    if (settings_.Notify) desktopNotifier_->notifyFaxReceived(record.from, record.pages, file);
    hooks_.setButtons();
    // Printing takes a while; the engine is not kept waiting for it.
    if (settings_.PrintOnReceipt)
        QTimer::singleShot(0, this, [this, file] {
            if (!exiting_) printReceived(file);
        });
    emit faxStored(file);
}

void ReceiveMode::playSound() {
    const QString wav = QString::fromStdString(settings_.Wav);
    if (wav.isEmpty() || !QFileInfo(wav).isFile()) return;
    if (playSoundHook) {
        playSoundHook(wav);
        return;
    }
    // Without an audio device the sound is left out: receiving is no reason for an error box.
    if (QMediaDevices::audioOutputs().isEmpty()) return;
    if (!sound_) sound_ = new QSoundEffect(this);
    sound_->setSource(QUrl::fromLocalFile(QFileInfo(wav).absoluteFilePath()));
    sound_->play();
}

void ReceiveMode::printReceived(const QString& file) {
    if (!printer_) {
        // One printer for the run: a printer chosen for receipts stays the current one.
        printer_ = std::make_unique<ui::QtFaxPrinter>(ui::mainWindow());
        fax::TFaxPrinter& p = printer_->printer();
        p.Caption = kReceivePrintTitle;
        p.FaxHeader.Caption = "FILE: $F";
        p.FaxHeader.Enabled = false;
        p.FaxFooter.Caption = "Page: $P of $N";
        p.FaxFooter.Enabled = false;
        p.MultiPage = false;
    }
    const QString stored = QString::fromStdString(settings_.PrintOnReceiptPrinter);
    if (stored != QLatin1String(settings::kDefaultPrinterName)) printer_->selectPrinter(stored);
    if (!printOutputFile_.isEmpty()) {
        printer_->qprinter().setOutputFormat(QPrinter::PdfFormat);
        printer_->qprinter().setOutputFileName(printOutputFile_);
    }
    QString message;
    bool ok = false;
    try {
        printer_->printer().SetFileName(file.toStdString());
        ok = printer_->PrintFile(&message);
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    }
    if (!ok) {
        // Receive mode goes on; the fax is listed and can be printed from the viewer.
        const QString text = QStringLiteral("The fax %1 was received and is in the list of incoming faxes, "
                                            "but it was not printed:\r%2")
                                 .arg(QFileInfo(file).fileName(),
                                      message.isEmpty() ? QStringLiteral("Unknown error") : message);
        ui::informationBox(text);
        emit printed(false, text);
        return;
    }
    emit printed(true, QString());
}

// ---- a fax failed ----

void ReceiveMode::faxFailedStep(const std::string& fileName, int completePages) {
    setFaxInProgress(false);
    const QString error = lastFaxError_ != 0 ? QString::fromStdString(fax::faxErrorText(lastFaxError_))
                                             : QStringLiteral("Unknown error");
    QString message = QStringLiteral("Failed to receive incoming fax:\r\r") + error;
    lastFaxError_ = 0;

    const fs::path file(fileName);
    std::error_code ec;
    const bool exists = !fileName.empty() && fs::is_regular_file(file, ec);
    if (exists && completePages > 0) {
        // The pages that arrived whole are kept and listed, marked as an incomplete fax: the
        // caller may not send them again.
        ReceivedFaxRecord record;
        record.when = QDateTime::currentDateTime();
        record.from = ui::fromWindows1252(receiveFax_->RemoteID()).trimmed();
        record.pages = completePages;
        record.fileName = QString::fromStdString(file.filename().string());
        record.notes = QString::fromLatin1(kIncompleteNote) + error;
        try {
            appendReceivedFax(store_.recTable(), record);
            message += QStringLiteral("\r\rThe %1 complete page(s) that arrived were kept as %2.")
                           .arg(completePages)
                           .arg(record.fileName);
        } catch (const std::exception& e) {
            message += QStringLiteral("\r\rThe %1 complete page(s) that arrived are in %2, but the fax could "
                                      "not be added to the list:\r%3")
                           .arg(completePages)
                           .arg(QString::fromStdString(fileName), QString::fromLocal8Bit(e.what()));
        }
        hooks_.pump();
        hooks_.recTableCloseAndOpen();
        hooks_.setButtons();
    } else if (exists) {
        fs::remove(file, ec);
    }
    // A write error is most often a full disk: say so, since no fax can be stored until
    // there is room again.
    const fs::space_info space = fs::space(receiveFolder_, ec);
    if (!ec && space.available < kLowDiskSpace)
        message += QStringLiteral("\r\rThe disk that holds %1 is full. Make room on it so that faxes can be "
                                  "stored.")
                       .arg(QString::fromStdString(receiveFolder_.string()));
    tellLater(message);
    emit faxFailed(message);
}

}  // namespace pellora::app
