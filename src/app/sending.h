// The Send command: building the fax file of the current outgoing record, the send window
// around it and the record's update afterwards; and the modem routines the send window, receive
// mode and the modem checks share.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/settings.h"

namespace pellora::fax {
class MessagePump;
class TComPort;
struct FaxLine;
}  // namespace pellora::fax

namespace pellora::store {
class FaxStore;
class Table;
}  // namespace pellora::store

namespace pellora::app {

class TSendFaxForm;

// --- modem routines ------------------------------------------------------------------------
// Each waits in 55 ms ticks of the port's clock and lets window messages run through `pump`
// meanwhile (none when it is null). They talk to the modem only while no fax session holds the
// port.

// Opens `port` on `line`. False with the message for the user when it cannot be opened.
bool openModemPort(fax::TComPort& port, const fax::FaxLine& line, QString& message);
// The message for a port that could not be opened: `code` is the port's error code, `n` the
// port number (1 for Com1), `errorText` what the port said in words (may be empty).
QString openPortMessage(int code, int n, const std::string& errorText);
// Waits 12 ticks, sends "AT" and waits up to 18 ticks for "OK".
bool wakeModem(fax::TComPort& port, fax::MessagePump* pump);
// "AT" in front of a command that has none anywhere (in any case); others unchanged.
std::string modemCommandForm(const std::string& command);
// Puts `command` in its modem command form (the variable keeps that form), sends it with CR and
// waits up to 36 ticks for "OK".
bool sendModemCommand(fax::TComPort& port, std::string& command, fax::MessagePump* pump);
// "AT&F" and up to 36 ticks for "OK".
bool resetModem(fax::TComPort& port, fax::MessagePump* pump);
// Waits up to `ticks` for `text` to arrive; true when it came.
bool waitForModemText(fax::TComPort& port, const std::string& text, int ticks, fax::MessagePump* pump);

// --- the outgoing record ---------------------------------------------------------------------

// The outcome of the send window stored in the current outgoing record at time `now` (see
// fax::recordSendResult); `result` and `phone` as the user saw them.
void recordSendResult(store::Table& outgoing, int pages, const QString& result, const QString& phone,
                      const QDateTime& now);

// The send command family of the main window.
class Sending : public QObject {
    Q_OBJECT
public:
    // What the command needs of the main window.
    struct Hooks {
        std::function<void(const QString&)> setStatusText;
        std::function<void(bool)> setButtonBarEnabled;
        std::function<void()> setButtons;   // the window's command states
        std::function<void()> refresh;      // the outgoing list shows the record's new values
        std::function<void()> pump;         // let pending window messages run
    };

    Sending(store::FaxStore& store, settings::Settings& settings,
            std::filesystem::path programFolder, Hooks hooks, QObject* parent = nullptr);

    // Builds the fax file of the current outgoing record in the program folder; its path, or
    // an empty path when nothing could be built (the user has been told why).
    std::filesystem::path CreateFaxFile();
    // Pages of the fax file the last CreateFaxFile built.
    int builtPages() const { return builtPages_; }

    // Called with the send window just before it is shown (modally); tests drive it from here.
    std::function<void(TSendFaxForm&)> onSendWindow;

public slots:
    // The Send command on the current outgoing record.
    void SendButtonClick();

private:
    store::FaxStore& store_;
    settings::Settings& settings_;
    std::filesystem::path folder_;
    Hooks hooks_;
    int builtPages_ = 0;
};

}  // namespace pellora::app
