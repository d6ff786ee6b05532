// TPreferences, the "Preferences Wizard": eight pages that walk the user through the port and
// modem, sending, dialling and receiving settings. It edits a copy of the settings record in
// its controls; only Finish (confirmed) copies them back and writes PLX.INI, Cancel leaves
// the record as it was.
#pragma once

#include <QDialog>
#include <QStringList>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>

#include "maintenance/modem_checks.h"
#include "settings/settings.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSoundEffect;
class QStackedWidget;
class QVBoxLayout;

namespace pellora::settings {

inline constexpr int kPreferencesPageCount = 8;

// Help topics of the wizard.
inline constexpr int kHelpWizardInformation = 1022;  // page 0
inline constexpr int kHelpWizardModem = 3501;        // page 1
inline constexpr int kHelpWizardSending = 3502;      // pages 2 to 4
inline constexpr int kHelpWizardReceiving = 3503;    // pages 5 to 7
inline constexpr int kHelpWizardTroubleshooting = 1032;

inline constexpr const char* kGenericInitString = "AT&F&C1&D2&K3S7=55";
inline constexpr const char* kRoboticsInitString = "&H3&I2&R2S7=90";

class TPreferences : public QDialog {
    Q_OBJECT
public:
    // The two modem checks the buttons run; the real ones unless replaced (tests do).
    struct ModemChecks {
        std::function<maintenance::FoundModem(const Settings&, QWidget*)> findModem =
            maintenance::runFindModem;
        std::function<maintenance::FaxClassFound(const fax::FaxLine&, QWidget*)> checkFaxClass =
            maintenance::runCheckFaxClass;
    };

    // `programFolder` holds the help file and is where the sound file dialog starts. On a
    // first run Finish stays off until the last page, so that every page is seen once.
    TPreferences(std::filesystem::path programFolder, bool firstRun, QWidget* parent = nullptr);
    ~TPreferences() override;

    // Every control from the record, and back. storeSettings keeps what the dialog does not
    // edit, and a dial attempts, retry wait or time-out field that does not hold a whole
    // number leaves its setting as it was.
    void loadSettings(const Settings& settings);
    void storeSettings(Settings& settings) const;

    // The printer list: "Default Windows Printer" and then `printers`. Filled from the system
    // when the dialog is made; the selection falls back to the first entry.
    void setPrinters(const QStringList& printers);
    QStringList printerEntries() const;  // the stored names, in list order

    void setModemChecks(ModemChecks checks) { checks_ = std::move(checks); }
    // The help topic of a page: the introduction, the modem, sending, receiving.
    static int helpTopicForPage(int page);

    int currentPage() const;
    void setPage(int page);
    bool firstRun() const { return firstRun_; }

    // The controls, for the callers' and tests' sake. Button groups hold their choices as ids:
    // port 0..5, fax class 0..3, tone 0 / pulse 1, ring 0..7 for rings 1..8.
    QComboBox* PageSelector = nullptr;
    QLabel* PageTitle = nullptr;
    QStackedWidget* Pages = nullptr;
    QLabel* FirstRunNotice = nullptr;
    QButtonGroup* ComPort = nullptr;
    std::array<QComboBox*, kPortCount> PortDevices{};
    QButtonGroup* ToneOrPulse = nullptr;
    QLineEdit* ResetString = nullptr;
    QLineEdit* ResetAfterString = nullptr;
    QButtonGroup* FaxClass = nullptr;
    QComboBox* TransferRate = nullptr;
    QLineEdit* InitString = nullptr;
    QLineEdit* UserName = nullptr;
    QLineEdit* UserFax = nullptr;
    QCheckBox* ECM = nullptr;
    QLineEdit* DialPrefix = nullptr;
    QLineEdit* DialSuffix = nullptr;
    QLineEdit* DialAttempts = nullptr;
    QLineEdit* RetryWait = nullptr;
    QLineEdit* Timeout = nullptr;
    QCheckBox* BlindDial = nullptr;
    QCheckBox* IgnoreBusy = nullptr;
    QButtonGroup* FaxClassReceive = nullptr;
    QComboBox* TransferRateReceive = nullptr;
    QLineEdit* InitStringReceive = nullptr;
    QButtonGroup* AnswerOnRing = nullptr;
    QCheckBox* AtStartup = nullptr;
    QCheckBox* ECMReceive = nullptr;
    QLineEdit* Wav = nullptr;
    QCheckBox* Notify = nullptr;
    QCheckBox* PrintOnReceipt = nullptr;
    QComboBox* Printer = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* NextButton = nullptr;
    QPushButton* FinishButton = nullptr;
    QPushButton* CancelButton = nullptr;

public slots:
    void BackButtonClick();
    void NextButtonClick();
    void FinishButtonClick();
    void CancelButtonClick();
    void HelpButtonClick();
    void PageSelectorChange(int page);
    void FindModemButtonClick();
    void CheckFaxClassButtonClick();
    void TroubleshootingButtonClick();
    void ChooseWavButtonClick();
    void PlayNowButtonClick();
    void NoneButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildInformationPage();
    QWidget* buildModemPage();
    QWidget* buildSendingPage1();
    QWidget* buildSendingPage2();
    QWidget* buildSendingPage3();
    QWidget* buildReceivingPage1();
    QWidget* buildReceivingPage2();
    QWidget* buildReceivingPage3();
    QPushButton* button(const char* name, const QString& caption);
    // The rows both the sending and the receiving page ask for (see the .cpp).
    QButtonGroup* addClassQuestion(QVBoxLayout* v, QWidget* page, const char* number, const char* direction,
                                   const char* suffix, const std::function<QPushButton*()>& sameAsSend = {});
    QComboBox* addRateQuestion(QVBoxLayout* v, QWidget* page, const char* number, const char* direction,
                               const char* suffix, const std::function<QPushButton*()>& sameAsSend = {});
    QLineEdit* addInitQuestion(QVBoxLayout* v, QWidget* page, const char* number, const char* direction,
                               const char* suffix, const std::function<QPushButton*()>& sameAsSend = {});
    QCheckBox* addEcmQuestion(QVBoxLayout* v, QWidget* page, const char* number, const char* direction,
                              const char* suffix);
    // The init string helper buttons; their names end in `suffix`, like the field's.
    void addInitButtons(QLayout* row, QLineEdit* target, const char* suffix);
    void offerInitString(const QString& caption, const QString& text, const char* initString,
                         QLineEdit* target);
    void updateButtons();
    // The settings as the controls stand, over `base`: what the modem checks work with.
    Settings controlSettings() const;
    void fillDeviceLists();

    std::filesystem::path folder_;
    bool firstRun_;
    ModemChecks checks_;
    Settings loaded_;  // what loadSettings was given; what storeSettings keeps untouched
    QSoundEffect* sound_ = nullptr;
};

// Runs the Preferences dialog over `settings` (modal, centred over the main window). The
// record's first-run flag is passed on and cleared, so only the first opening counts as the
// first run. True when the user finished: the record then holds the new values and PLX.INI in
// `programFolder` has been written (a write error is shown to the user).
// The first run proposes the simulated fax line when no modem answers on any serial device;
// tests put their own answer here (empty: the devices are asked).
void setModemPresenceCheck(std::function<bool()> check);

bool runPreferences(Settings& settings, const std::filesystem::path& programFolder,
                    QWidget* parent = nullptr);

}  // namespace pellora::settings
