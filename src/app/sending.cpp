/*
 * Holds the modem routines shared by the send window and other modem users, plus the Send command.
 * The routines measure waits in ticks of the port's clock, multiplied by fax::kTickMs, and send AT
 * commands that they judge by whether "OK" arrives in time. SendButtonClick remembers the current
 * outgoing record and builds its fax file from the cover and document memos through CreateFaxFile.
 * It then runs a TSendFaxForm modally, writes the settings back, deletes the fax file and stores
 * the outcome in that same record.
 */
#include "app/sending.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "app/send_fax_form.h"
#include "core_iface/message_pump.h"
#include "fax/components/line_factory.h"
#include "fax/components/send_record.h"
#include "fax/engine/com_port.h"
#include "fax/image/fax_errors.h"
#include "richtext/fax_document_builder.h"
#include "store/fax_store.h"
#include "ui/text_codec.h"
#include "ui/windows.h"

namespace pellora::app {

namespace fs = std::filesystem;

namespace {

// Counts in ticks, not milliseconds; waitTicks and waitForModemText multiply them by fax::kTickMs.
constexpr int kWakeDelayTicks = 12;
constexpr int kWakeAnswerTicks = 18;
constexpr int kCommandAnswerTicks = 36;

std::string upper(std::string s) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

void letMessagesRun(fax::MessagePump* pump) {
    if (pump) pump->processPending();
}

// Waits `ticks`, letting messages run.
void waitTicks(fax::TComPort& port, int ticks, fax::MessagePump* pump) {
    fax::Clock& clock = port.clock();
    // The loop sleeps at most 10 ms at a time, so pending messages get a turn at least that often
    // until the deadline passes.
    const fax::ClockMs until = clock.now() + ticks * fax::kTickMs;
    while (clock.now() < until) {
        letMessagesRun(pump);
        clock.sleepFor(std::min<fax::ClockMs>(10, until - clock.now()));
    }
}

// Sends `text` and CR, then waits for "OK".
bool command(fax::TComPort& port, const std::string& text, int ticks, fax::MessagePump* pump) {
    // Input is dropped first so an "OK" left over from an earlier exchange cannot answer this
    // command.
    port.discardInput();
    // A failed write returns false at once, without waiting out the ticks.
    if (port.write(text + "\r") < 0) return false;
    return waitForModemText(port, "OK", ticks, pump);
}

// A plain box with the program's title, as the fax builder's "no contents" note is shown.
void plainBox(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, ui::applicationTitle(), text, QMessageBox::Ok, ui::mainWindow());
    box.exec();
}

// Deletes the fax file when the command ends, however it ends.
struct FileRemover {
    fs::path file;
    // Uses the error_code overload so the destructor cannot throw. An empty path is skipped, which
    // lets SendButtonClick delete the file itself and then clear it.
    ~FileRemover() {
        std::error_code ec;
        if (!file.empty()) fs::remove(file, ec);
    }
};

}  // namespace

// --- modem routines ----------------------------------------------------------------------------

QString openPortMessage(int code, int n, const std::string& errorText) {
    const QString number = QString::number(n);
    // Both "already open" and hardware errors are reported as a port in use. A bad id gets the
    // short message, and anything else gets the detailed one.
    if (code == fax::ecAlreadyOpen || code == fax::ecHardware)
        return QStringLiteral("The communications port is in use ( Com %1 )\r\rPlease make sure that all "
                              "communication programs (internet, AOL, etc) are closed, and then try again.")
            .arg(number);
    if (code == fax::ecBadId)
        return QStringLiteral("Unable to open the specified communications port ( Com%1 )").arg(number);
    // The port's own wording comes first, then the library's text for the code, then "Unknown
    // error" when both are empty.
    const QString text = errorText.empty() ? QString::fromStdString(fax::faxErrorText(code))
                                           : QString::fromStdString(errorText);
    return QStringLiteral("Unable to open the specified communications port ( Com%1 )\rError message: %2")
        .arg(number, text.isEmpty() ? QStringLiteral("Unknown error") : text);
}

bool openModemPort(fax::TComPort& port, const fax::FaxLine& line, QString& message) {
    int rc = 0;
    std::string text;
    try {
        rc = fax::openLine(port, line);
        // The port's error text is read straight after the open, while it still describes this
        // attempt.
        text = port.lastErrorText();
    } catch (const std::exception& e) {
        // Not an error of the port itself: its own message, as the user should see it.
        message = QStringLiteral("Unable to open the specified communications port( Com%1 )\rError message: %2")
                      .arg(line.portNumber)
                      .arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
    // Any non-negative code counts as opened.
    if (rc >= 0) return true;
    message = openPortMessage(rc, line.portNumber, text);
    return false;
}

bool waitForModemText(fax::TComPort& port, const std::string& text, int ticks, fax::MessagePump* pump) {
    fax::Clock& clock = port.clock();
    const fax::ClockMs until = clock.now() + ticks * fax::kTickMs;
    std::string seen;
    for (;;) {
        port.poll();
        std::uint8_t buf[256];
        int n;
        while ((n = port.read(buf, int(sizeof buf))) > 0) seen.append(reinterpret_cast<char*>(buf), std::size_t(n));
        // The text is checked before the deadline, so bytes from the final poll still count. A
        // closed port also ends the wait early.
        if (seen.find(text) != std::string::npos) return true;
        if (!port.isOpen() || clock.now() >= until) return false;
        letMessagesRun(pump);
        // The sleep is held between 1 and 10 ms, which keeps it from ever being zero and spinning.
        clock.sleepFor(std::min<fax::ClockMs>(10, std::max<fax::ClockMs>(1, until - clock.now())));
    }
}

bool wakeModem(fax::TComPort& port, fax::MessagePump* pump) {
    waitTicks(port, kWakeDelayTicks, pump);
    return command(port, "AT", kWakeAnswerTicks, pump);
}

std::string modemCommandForm(const std::string& text) {
    // Any "AT" anywhere in the text, in any case, leaves it untouched. For example, "atz" stays as
    // it is, while "&F" becomes "AT&F".
    if (upper(text).find("AT") != std::string::npos) return text;
    return "AT" + text;
}

bool sendModemCommand(fax::TComPort& port, std::string& text, fax::MessagePump* pump) {
    text = modemCommandForm(text);
    return command(port, text, kCommandAnswerTicks, pump);
}

bool resetModem(fax::TComPort& port, fax::MessagePump* pump) {
    return command(port, "AT&F", kCommandAnswerTicks, pump);
}

// --- the record --------------------------------------------------------------------------------

void recordSendResult(store::Table& outgoing, int pages, const QString& result, const QString& phone,
                      const QDateTime& now) {
    // The date is stored as yyyyMMdd and the time as hh:mm, and both strings are converted to
    // Windows-1252 for the table.
    fax::recordSendResult(outgoing, pages, ui::toWindows1252(result), ui::toWindows1252(phone),
                          now.date().toString(QStringLiteral("yyyyMMdd")).toStdString(),
                          now.time().toString(QStringLiteral("hh:mm")).toStdString());
}

// --- the command -------------------------------------------------------------------------------

Sending::Sending(store::FaxStore& store, settings::Settings& settings, fs::path programFolder,
                 Hooks hooks, QObject* parent)
    : QObject(parent), store_(store), settings_(settings), folder_(std::move(programFolder)),
      hooks_(std::move(hooks)) {}

fs::path Sending::CreateFaxFile() {
    store::Table& table = store_.faxTable();
    // The wait cursor and disabled button bar last only while the build runs. Both are restored
    // before any message box, so a box is never shown under a busy cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    hooks_.setButtonBarEnabled(false);
    hooks_.setStatusText(QStringLiteral("Creating fax file"));
    hooks_.pump();
    const QByteArray cover = QByteArray::fromStdString(table.getMemo(table.fieldIndex("RTFCOVER")));
    const QByteArray document = QByteArray::fromStdString(table.getMemo(table.fieldIndex("RTFDOC")));
    hooks_.setStatusText(QStringLiteral("Creating fax file...."));
    hooks_.pump();
    // Each page lets the window breathe; the builder gives its status as the pages go by.
    const richtext::FaxBuildResult built = richtext::buildFaxFile(cover, document, folder_, [this](int page) {
        hooks_.setStatusText(QStringLiteral("Creating fax file.... page %1").arg(page));
        hooks_.pump();
        return true;
    });
    hooks_.setStatusText(QStringLiteral("Creating fax file........"));
    hooks_.pump();
    builtPages_ = built.pages;
    QApplication::restoreOverrideCursor();
    hooks_.setButtonBarEnabled(true);
    hooks_.setStatusText(QString());
    // With no file, the page count is reset to 0. An error of 0 means there was simply nothing to
    // fax, so a plain note is shown; any other code gets an error box.
    if (built.file.empty()) {
        builtPages_ = 0;
        const QString message = QString::fromStdString(built.message);
        if (built.error == 0)
            plainBox(message.isEmpty() ? QString::fromLatin1(richtext::kNoFaxContents) : message);
        else
            ui::errorBox(message.isEmpty() ? QString::fromStdString(fax::faxErrorText(built.error)) : message);
        return {};
    }
    return fs::path(built.file);
}

void Sending::SendButtonClick() {
    store::Table& table = store_.faxTable();
    // With no current record or an empty list, there is nothing to send.
    if (table.eof() || table.queryCount() == 0) {
        QApplication::beep();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    hooks_.setStatusText(QStringLiteral("Preparing files for viewing..."));
    hooks_.pump();
    // Runs on every way out of the command and undoes the override cursor set just above.
    // CreateFaxFile pushes and pops its own override, so the two stay paired.
    struct Restore {
        Hooks& hooks;
        ~Restore() {
            QApplication::restoreOverrideCursor();
            hooks.setStatusText(QString());
            hooks.setButtonBarEnabled(true);
            hooks.setButtons();
        }
    } restore{hooks_};

    // Saved so the result lands on this record even if the list moves while the window is open.
    const std::uint32_t recno = table.recNo();
    // Makes sure the file is deleted on every exit, including the early return just below and any
    // exception.
    FileRemover faxFile{CreateFaxFile()};
    if (faxFile.file.empty()) {
        ui::informationBox(QStringLiteral("Error creating fax file"));
        return;
    }
    const int pages = builtPages_;

    QString result;
    QString phone;
    {
        // The window lives in its own scope and is gone, along with its port and send component,
        // before the fax file is removed and the record is updated.
        TSendFaxForm form(settings_, folder_, ui::mainWindow());
        form.setFaxFile(faxFile.file);
        form.setPhoneNumber(ui::fromWindows1252(table.getString(table.fieldIndex("PHONE"))));
        form.setWindowTitle(QStringLiteral("Send Fax: [%1 - %2]")
                                .arg(ui::fromWindows1252(table.getString(table.fieldIndex("RECIPIENT"))),
                                     ui::fromWindows1252(table.getString(table.fieldIndex("SUBJECT")))));
        form.loadSettings(settings_);
        // Lets the Preferences button edit settings_ directly, instead of the window's copy.
        form.setSettingsRecord(&settings_);
        ui::centreWindow(&form);
        hooks_.setStatusText(QString());
        hooks_.pump();
        if (onSendWindow) onSendWindow(form);
        form.exec();

        result = form.result();
        hooks_.setButtonBarEnabled(true);
        phone = form.phoneNumberText();
        form.storeSettings(settings_);
    }
    try {
        // A write failure is shown but does not stop the record update.
        settings_.write(settings::settingsFilePath(folder_));
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromLocal8Bit(e.what()));
    }
    // The fax file goes with the window, before the record changes.
    std::error_code removed;
    // The file is removed by hand and the path then cleared, so FileRemover does not try to remove
    // it again.
    fs::remove(faxFile.file, removed);
    faxFile.file.clear();

    // The list may have been re-read meanwhile: the record is the one the command started on.
    try {
        // Moves only when the cursor has moved, going back to the record the command started on.
        if (table.recNo() != recno) table.go(recno);
        recordSendResult(table, pages, result, phone, QDateTime::currentDateTime());
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromLocal8Bit(e.what()));
    }
    if (hooks_.refresh) hooks_.refresh();
}

}  // namespace pellora::app
