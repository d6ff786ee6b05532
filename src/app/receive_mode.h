// Receive mode: the main window's fax answering. While it is on, the window's own serial port
// and receive-fax component keep the modem waiting for calls; each fax that arrives is written
// to FAX0001.PLF upwards in the receive folder, listed in the received-fax table, announced
// with the configured sound and, when the settings ask, printed. The status line follows the
// call; a failed call is reported and its file cleaned up.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/starting_fax_form.h"
#include "fax/components/abstract_fax.h"
#include "settings/settings.h"

class QSoundEffect;
class QTimer;

namespace pellora::fax {
class TComPort;
class TReceiveFax;
}  // namespace pellora::fax

namespace pellora::store {
class FaxStore;
class Table;
}  // namespace pellora::store

namespace pellora::ui {
class DesktopNotifier;
class QtFaxPrinter;
class QtMessagePump;
class QtNotifier;
}  // namespace pellora::ui

namespace pellora::app {

inline constexpr const char* kReceivePrintTitle = "Pellora Fax Printer";
// NOTES of a fax that was kept although its call failed.
inline constexpr const char* kIncompleteNote = "Arrived incomplete: ";

// The status line for what the receive component reports (UpdateValues without the
// component): `status` is the status code's text, `remoteId` the caller's station ID.
QString receiveStatusText(const std::string& status, const std::string& remoteId, int currentPage,
                          long bytesTransferred);

// One received-fax record as it is appended.
struct ReceivedFaxRecord {
    QDateTime when;
    QString from;      // the caller's station ID (at most 20 characters are kept)
    int pages = 0;
    QString fileName;  // without folder
    QString notes;     // at most 60 characters are kept
};
// Appends and posts the record. Throws when it cannot be written (nothing is left half made).
void appendReceivedFax(store::Table& received, const ReceivedFaxRecord& record);

class ReceiveMode : public QObject {
    Q_OBJECT
public:
    // What receive mode needs of the main window.
    struct Hooks {
        std::function<void(const QString&)> setStatusText;
        std::function<void(bool)> setReceiveMode;   // flag, Receive button caption and hint
        std::function<void(bool)> setFaxInProgress;
        std::function<void()> setButtons;           // the window's command states
        std::function<void()> showIncoming;         // the incoming list, as a tab click shows it
        std::function<void()> recTableCloseAndOpen; // the incoming list shows the new record
        std::function<void()> pump;                 // let pending window messages run
    };

    ReceiveMode(store::FaxStore& store, settings::Settings& settings, std::filesystem::path programFolder,
                std::filesystem::path receiveFolder, Hooks hooks, QObject* parent = nullptr);
    ~ReceiveMode() override;

    bool active() const { return active_; }
    bool faxInProgress() const { return faxInProgress_; }
    int lastFaxError() const { return lastFaxError_; }
    int currentPage() const { return currentPage_; }

    TStartingFaxForm* noticeWindow() const { return notice_; }
    fax::TReceiveFax& receiveFax() { return *receiveFax_; }
    fax::TComPort& comPort() { return *port_; }

    // Prints on receipt into this PDF file instead of the current printer (tests, and a
    // desktop without printers). Empty: the printer.
    void setPrintOutputFile(const QString& pdf) { printOutputFile_ = pdf; }
    // Plays the sound instead of the audio device (tests); null: QSoundEffect.
    std::function<void(const QString& wavFile)> playSoundHook;
    // How often the line is checked for a modem that went away (milliseconds).
    void setLineCheckInterval(int ms);
    // The notice on the desktop for each fax stored, when the settings ask for one.
    ui::DesktopNotifier& desktopNotifier() { return *desktopNotifier_; }

public slots:
    // The Receive button: starts receive mode when it is off, stops it when it is on.
    void ReceiveButtonClick();
    void startReceiveMode();
    void stopReceiveMode();
    // Stops receive mode as the program ends: what the user would be told afterwards (a fax
    // the exit cut short) is not shown any more, the window being gone.
    void stopForExit();
    // The status line from the component's state.
    void UpdateValues();

signals:
    // A fax was stored and listed (`file` with its folder).
    void faxStored(const QString& file);
    // A call failed; `message` is what the user was told.
    void faxFailed(const QString& message);
    // Receive mode ended by itself (the modem went away or stopped answering).
    void receiveModeEnded(const QString& message);
    // A fax was printed on receipt (`ok`), or could not be (`message` says why).
    void printed(bool ok, const QString& message);
    // The user chose Open on the desktop notice of a received fax (`file` with its folder).
    void openFaxRequested(const QString& file);

private:
    // Events of the receive component.
    void ReceiveFax1FaxAccept(fax::TCustomAbstractFax& cp, bool& accept);
    void ReceiveFax1FaxError(fax::TCustomAbstractFax& cp, int errorCode);
    void ReceiveFax1FaxStatus(fax::TCustomAbstractFax& cp, bool first, bool last);
    void ReceiveFax1FaxLog(fax::TCustomAbstractFax& cp, fax::TFaxLogCode logCode);
    void ReceiveFax1FaxFinish(fax::TCustomAbstractFax& cp, int errorCode);

    void faxStoredStep(const std::string& file);
    void faxFailedStep(const std::string& file, int completePages);
    void playSound();
    void printReceived(const QString& file);
    void checkLine();
    void endReceiveMode(const QString& message);
    void setFaxInProgress(bool on);
    // Shows an information box once the current event has returned, so that the engine is
    // never kept waiting on a box the user has not seen yet.
    void tellLater(const QString& text);

    store::FaxStore& store_;
    settings::Settings& settings_;
    std::filesystem::path folder_;
    std::filesystem::path receiveFolder_;
    Hooks hooks_;

    // The port outlives the component (declared first, destroyed last).
    std::unique_ptr<fax::TComPort> port_;
    std::unique_ptr<ui::QtNotifier> notifier_;
    std::unique_ptr<ui::QtMessagePump> pump_;
    std::unique_ptr<fax::TReceiveFax> receiveFax_;
    // Owned by the main window (it is its tool window) or, without one, by this object.
    QPointer<TStartingFaxForm> notice_;
    std::unique_ptr<ui::QtFaxPrinter> printer_;
    QSoundEffect* sound_ = nullptr;
    ui::DesktopNotifier* desktopNotifier_ = nullptr;
    QTimer* lineCheck_ = nullptr;

    bool active_ = false;
    bool starting_ = false;
    bool stopping_ = false;
    bool exiting_ = false;
    bool faxInProgress_ = false;
    int lastFaxError_ = 0;
    int currentPage_ = 0;
    QString receivedFile_;
    QString printOutputFile_;
    // The device the port was opened on, as it was then: a device that disappears, or whose
    // path now leads elsewhere, has been unplugged.
    std::string device_;
    std::string deviceOpened_;  // the device it led to then (empty: not known)
    int portNumber_ = 0;
};

}  // namespace pellora::app
