// TSendFaxForm: the send window. It holds its own serial port, send-fax component, fax
// history and status window, dials and sends the fax file it was given as often as the user
// asks, and keeps the outcome of the last attempt for the caller, which updates the record
// when the window has closed.
#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "settings/settings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace pellora::fax {
class TComPort;
class TFaxLog;
class TSendFax;
}  // namespace pellora::fax

namespace pellora::ui {
class QtMessagePump;
class QtNotifier;
}  // namespace pellora::ui

namespace pellora::app {

class TStandardFaxDisplay;

inline constexpr int kHelpSendFax = 1016;
inline constexpr int kHelpSendTroubleshooting = 1026;
inline constexpr const char* kFaxHistoryFile = "FAXHIST.HIS";

class TSendFaxForm : public QDialog {
    Q_OBJECT
public:
    // `settings` gives the devices behind Com1..Com6 and the modem's reset strings; the fax
    // history goes into `programFolder`.
    TSendFaxForm(const settings::Settings& settings, std::filesystem::path programFolder,
                 QWidget* parent = nullptr);
    ~TSendFaxForm() override;

    // Set by the caller before the window is shown.
    void setFaxFile(const std::filesystem::path& file) { faxFile_ = file; }
    const std::filesystem::path& faxFile() const { return faxFile_; }
    void setPhoneNumber(const QString& number) { phoneNumber_ = number; }
    // The program's settings record, which the Preferences button edits and writes; the
    // window then takes its values over. Without one the button works on the window's copy.
    void setSettingsRecord(settings::Settings* record) { record_ = record; }

    // The sending settings <-> the window's controls.
    void loadSettings(const settings::Settings& settings);
    // Copies the controls back; a dial attempts, retry or time-out field that is not a whole
    // number leaves its setting as it was. The modem's reset strings go back in the form they
    // were sent in ("AT" in front).
    void storeSettings(settings::Settings& settings) const;

    // Outcome of the last attempt ("Cancelled" when none was made), and the number as the user
    // left it.
    const QString& result() const { return result_; }
    QString phoneNumberText() const;
    bool sending() const { return sending_; }

    // The parts a test or a caller may need to reach.
    fax::TSendFax& sendFax() { return *sendFax_; }
    fax::TComPort& comPort() { return *port_; }
    TStandardFaxDisplay& statusWindow() { return *display_; }
    QPushButton* sendButton() const { return sendButton_; }
    QPushButton* closeButton() const { return closeButton_; }

    QString BuildHeader() const;

public slots:
    void SendFaxButtonClick();
    void SendFax1FaxFinish(int errorCode);
    void CloseButtonClick();
    void HelpButtonClick();
    void TroubleshootingButtonClick();
    void FindModemButtonClick();
    void CheckFaxClassButtonClick();
    void PreferencesButtonClick();

signals:
    // An attempt has finished; `result` is "Sent" or the error text.
    void attemptFinished(const QString& result);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Escape: as Close
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void FormActivate();
    void notAvailable(const QString& feature);

    settings::Settings settings_;  // devices and reset strings; the controls hold the rest
    settings::Settings* record_ = nullptr;
    std::filesystem::path folder_;
    std::filesystem::path faxFile_;
    QString phoneNumber_;
    QString result_ = QStringLiteral("Cancelled");
    bool sending_ = false;
    bool firstActivation_ = true;

    // The port outlives the component (declared first, destroyed last).
    std::unique_ptr<fax::TComPort> port_;
    std::unique_ptr<ui::QtNotifier> notifier_;
    std::unique_ptr<ui::QtMessagePump> pump_;
    std::unique_ptr<TStandardFaxDisplay> display_;
    std::unique_ptr<fax::TFaxLog> log_;
    std::unique_ptr<fax::TSendFax> sendFax_;

    // Controls, named as the window names them.
    QButtonGroup* ComPort = nullptr;
    QRadioButton* portButtons_[settings::kPortCount] = {};
    QRadioButton* simulatedButton_ = nullptr;
    QButtonGroup* sfFaxClass = nullptr;
    QButtonGroup* sfToneOrPulse = nullptr;
    QCheckBox* CheckBlindDial = nullptr;
    QCheckBox* CheckIgnoreBusy = nullptr;
    QCheckBox* UseECM = nullptr;
    QLineEdit* sfusername = nullptr;
    QLineEdit* sfStationID = nullptr;
    QLineEdit* sfModemInit = nullptr;
    QComboBox* TransferRate = nullptr;
    QLineEdit* sfDialAttempts = nullptr;
    QLineEdit* sfRetryWait = nullptr;
    QLineEdit* sfTimeOut = nullptr;
    QLineEdit* sfDialPrefix = nullptr;
    QCheckBox* DisablePrefix = nullptr;
    QLineEdit* sfDialsuffix = nullptr;
    QCheckBox* DisableSuffix = nullptr;
    QLineEdit* sfPhoneNumber = nullptr;
    QPushButton* sendButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

}  // namespace pellora::app
