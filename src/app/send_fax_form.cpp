/*
 * A dialog that sends one fax file over a modem. The constructor wires a TSendFax component to the
 * dialog's own port, status display, history log and finish handler, and then builds the window.
 * loadSettings fills the controls from a settings record and storeSettings writes them back.
 * SendFaxButtonClick opens the chosen port, wakes and resets the modem, copies the controls onto
 * the component and calls BeginTransmit. SendFax1FaxFinish then resets and closes the port, clears
 * sending_ and emits attemptFinished. While sending_ is set, Send, Close and the window's own
 * close all beep or are refused.
 */
#include "app/send_fax_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QVBoxLayout>

#include "app/fax_status_window.h"
#include "app/sending.h"
#include "fax/components/fax_log.h"
#include "fax/components/line_factory.h"
#include "fax/components/send_fax.h"
#include "fax/components/send_record.h"
#include "fax/engine/com_port.h"
#include "fax/image/fax_errors.h"
#include "maintenance/modem_checks.h"
#include "settings/fax_class.h"
#include "settings/preferences_wizard.h"
#include "settings/transfer_rate.h"
#include "ui/help_window.h"
#include "ui/qt_message_pump.h"
#include "ui/qt_notifier.h"
#include "ui/windows.h"

namespace pellora::app {

namespace {

// A whole number typed into a field, or nothing.
std::optional<int> wholeNumber(const QLineEdit* edit) {
    bool ok = false;
    // The text is trimmed, so " 3 " gives 3, while "3x" or an empty field gives nothing. Callers
    // then keep their previous value.
    const int n = edit->text().trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

QString fromStd(const std::string& s) { return QString::fromStdString(s); }
std::string toStd(const QString& s) { return s.toStdString(); }

// "Com1  (/dev/ttyS0)"; a port [Ports] points at the simulated line says so.
QString portCaption(const fax::FaxLine& line) {
    // A simulated line shows "simulated line" where a real port shows its device path.
    return QStringLiteral("%1  (%2)").arg(fromStd(line.name),
                                          line.simulated ? QStringLiteral("simulated line") : fromStd(line.device));
}

// The button's id in the group is `id`, so checkedId() returns it directly. An unchecked group
// returns -1, which callers raise to 0.
QRadioButton* radio(QButtonGroup* group, QGridLayout* grid, const QString& caption, int id, int row, int col) {
    auto* b = new QRadioButton(caption);
    group->addButton(b, id);
    grid->addWidget(b, row, col);
    return b;
}

}  // namespace

TSendFaxForm::TSendFaxForm(const settings::Settings& settings, std::filesystem::path programFolder,
                           QWidget* parent)
    : QDialog(parent), settings_(settings), folder_(std::move(programFolder)) {
    setObjectName(QStringLiteral("SendFaxForm"));
    // A dialog frame without system buttons: the window closes through Close only.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

    // The port, notifier, pump, display and log are made before the component, which is handed the
    // notifier and pump when it is built and the others just after.
    port_ = std::make_unique<fax::TComPort>();
    notifier_ = std::make_unique<ui::QtNotifier>();
    pump_ = std::make_unique<ui::QtMessagePump>();
    display_ = std::make_unique<TStandardFaxDisplay>(this);
    log_ = std::make_unique<fax::TFaxLog>();
    // The send history is kept in the program folder.
    log_->FaxHistoryName = (folder_ / kFaxHistoryFile).string();
    sendFax_ = std::make_unique<fax::TSendFax>(*notifier_, pump_.get());
    // The real class is set from the radio group when a fax is sent.
    sendFax_->setFaxClass(fax::fcUnknown);
    sendFax_->EnhTextEnabled = true;
    sendFax_->EnhHeaderFont.Name = "MS Sans Serif";
    sendFax_->EnhHeaderFont.Size = 10;  // 13 pixels on a 96 dpi screen
    sendFax_->setComPort(port_.get());
    sendFax_->setStatusDisplay(display_.get());
    sendFax_->setFaxLog(log_.get());
    // The finish handler ignores the component reference and passes on only the error code.
    sendFax_->OnFaxFinish = [this](fax::TCustomAbstractFax&, int code) { SendFax1FaxFinish(code); };

    buildWindow();
}

TSendFaxForm::~TSendFaxForm() {
    // A run still going (the window cannot close while sending, but the program may end) is
    // stopped before its port goes.
    if (sending_) sendFax_->AbortSession();
    // Detaches the display, log and port from the component, so it holds no pointer to them as the
    // members are destroyed.
    sendFax_->setStatusDisplay(nullptr);
    sendFax_->setFaxLog(nullptr);
    sendFax_->setComPort(nullptr);
    if (port_->isOpen()) port_->close();
}

void TSendFaxForm::buildWindow() {
    // Port: Com1..Com6 in two columns, each with the device [Ports] puts behind it, and the
    // simulated line below them.
    auto* portBox = new QGroupBox(QStringLiteral("Port"));
    auto* portGrid = new QGridLayout(portBox);
    ComPort = new QButtonGroup(this);
    // Port i goes to row i % 3, column i / 3, so index 4 lands in row 1, column 1. Each button's
    // id is its port index. The simulated line's id is kSimulatedPort, and it sits in row 3 across
    // both columns.
    for (int i = 0; i < settings::kPortCount; ++i) {
        const fax::FaxLine line = fax::lineForPort(settings_, i);
        portButtons_[i] = radio(ComPort, portGrid, portCaption(line), i, i % 3, i / 3);
        portButtons_[i]->setObjectName(fromStd(line.name));
    }
    simulatedButton_ = new QRadioButton(QString::fromLatin1(fax::kSimulatedLineCaption));
    simulatedButton_->setObjectName(QStringLiteral("Simulated"));
    simulatedButton_->setToolTip(QStringLiteral("No modem needed: a simulated fax machine answers any number "
                                                "and files what it receives in the simulated-line folder"));
    ComPort->addButton(simulatedButton_, settings::kSimulatedPort);
    portGrid->addWidget(simulatedButton_, 3, 0, 1, 2);

    auto* classBox = new QGroupBox(QStringLiteral("Fax &class"));
    classBox->setToolTip(QStringLiteral("We recommend Class 1, but if you have\nproblems with Class 1, try "
                                        "another supported\nfax class."));
    auto* classGrid = new QGridLayout(classBox);
    sfFaxClass = new QButtonGroup(this);
    const char* classes[] = {"auto detect", "class 1", "class 2", "class 2.0"};
    // Ids 0 to 3 are auto detect, class 1, class 2 and class 2.0. The send adds 1 to the id to get
    // the TFaxClass value.
    for (int i = 0; i < 4; ++i) radio(sfFaxClass, classGrid, QString::fromLatin1(classes[i]), i, i, 0);

    auto* toneBox = new QGroupBox(QStringLiteral("Tone or Pulse"));
    auto* toneGrid = new QGridLayout(toneBox);
    sfToneOrPulse = new QButtonGroup(this);
    // Tone is id 0 and Pulse is id 1. The send dials by tone unless Pulse is checked, so with
    // nothing checked it also dials tone.
    radio(sfToneOrPulse, toneGrid, QStringLiteral("Tone"), 0, 0, 0);
    radio(sfToneOrPulse, toneGrid, QStringLiteral("Pulse"), 1, 1, 0);

    CheckBlindDial = new QCheckBox(QStringLiteral("Blind Dial (ignore dialtone)"));
    CheckIgnoreBusy = new QCheckBox(QStringLiteral("Ignore Busy Signal"));
    UseECM = new QCheckBox(QStringLiteral("Use Fax Error Control "));

    // A maxLength of 0 leaves the field unlimited. The name and station ID are capped at 20
    // characters, the number to dial at 25.
    const auto edit = [this](const char* name, int maxLength = 0) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        if (maxLength > 0) e->setMaxLength(maxLength);
        return e;
    };
    sfusername = edit("sfusername", 20);
    sfStationID = edit("sfStationID", 20);
    sfModemInit = edit("sfModemInit");
    TransferRate = new QComboBox(this);
    TransferRate->setObjectName(QStringLiteral("TransferRate"));
    // The combo's index follows kTransferRates, and rateToIndex and indexToRate convert between
    // the index and the rate.
    for (int rate : settings::kTransferRates) TransferRate->addItem(QString::number(rate));
    sfDialAttempts = edit("sfDialAttempts");
    sfRetryWait = edit("sfRetryWait");
    sfTimeOut = edit("sfTimeOut");
    sfDialPrefix = edit("sfDialPrefix");
    sfDialsuffix = edit("sfDialsuffix");
    DisablePrefix = new QCheckBox(QStringLiteral("Disable Prefix"));
    DisableSuffix = new QCheckBox(QStringLiteral("Disable Suffix"));
    sfPhoneNumber = edit("sfPhoneNumber", 25);

    // A row holding a layout gets no buddy of its own: the label is given its edit, so that its
    // mnemonic works and the '&' does not show.
    const auto buddyLabel = [this](const QString& caption, QWidget* buddy) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(buddy);
        return label;
    };
    auto* user = new QFormLayout;
    user->addRow(QStringLiteral("Your Name (optional)"), sfusername);
    user->addRow(QStringLiteral("Your fax number (required)"), sfStationID);
    user->addRow(QStringLiteral("&Modem initialization string:"), sfModemInit);
    user->addRow(QStringLiteral("Transfer Rate (BPS)"), TransferRate);
    user->addRow(QStringLiteral("Dial Attempts"), sfDialAttempts);
    auto* retry = new QHBoxLayout;
    retry->addWidget(sfRetryWait);
    retry->addWidget(new QLabel(QStringLiteral("seconds")));
    user->addRow(buddyLabel(QStringLiteral("Retry after"), sfRetryWait), retry);
    auto* timeout = new QHBoxLayout;
    timeout->addWidget(sfTimeOut);
    timeout->addWidget(new QLabel(QStringLiteral("seconds")));
    user->addRow(buddyLabel(QStringLiteral("Timeout after"), sfTimeOut), timeout);
    auto* prefix = new QHBoxLayout;
    prefix->addWidget(sfDialPrefix);
    prefix->addWidget(DisablePrefix);
    user->addRow(buddyLabel(QStringLiteral("&Dial prefix (dial before the fax#):"), sfDialPrefix), prefix);
    auto* suffix = new QHBoxLayout;
    suffix->addWidget(sfDialsuffix);
    suffix->addWidget(DisableSuffix);
    user->addRow(buddyLabel(QStringLiteral("&Dial suffix (dial after the fax#):"), sfDialsuffix), suffix);

    auto* numberPanel = new QGroupBox;
    numberPanel->setObjectName(QStringLiteral("PhonePanel"));
    numberPanel->setStyleSheet(QStringLiteral("#PhonePanel { background: #ffff80; }"));
    auto* numberRow = new QFormLayout(numberPanel);
    numberRow->addRow(QStringLiteral("&Fax Number to dial:"), sfPhoneNumber);

    auto* buttons = new QVBoxLayout;
    // autoDefault is off on every button, so Enter presses only Send, the one default button, and
    // not whichever button has focus.
    const auto button = [&](const char* name, const QString& caption, void (TSendFaxForm::*slot)()) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    sendButton_ = button("SendFaxButton", QStringLiteral("&Send Fax Now"), &TSendFaxForm::SendFaxButtonClick);
    sendButton_->setDefault(true);
    closeButton_ = button("CloseButton", QStringLiteral("C&lose"), &TSendFaxForm::CloseButtonClick);
    button("HelpButton", QStringLiteral("&Help"), &TSendFaxForm::HelpButtonClick);
    button("TroubleshootingButton", QStringLiteral("Troubleshooting"), &TSendFaxForm::TroubleshootingButtonClick);
    button("FindModemButton", QStringLiteral("Find Modem"), &TSendFaxForm::FindModemButtonClick);
    button("CheckFaxClassButton", QStringLiteral("Check Fax Class"), &TSendFaxForm::CheckFaxClassButtonClick);
    button("PreferencesButton", QStringLiteral("Preferences"), &TSendFaxForm::PreferencesButtonClick);
    buttons->addStretch();

    auto* left = new QVBoxLayout;
    auto* groups = new QHBoxLayout;
    groups->addWidget(portBox);
    groups->addWidget(classBox);
    groups->addWidget(toneBox);
    left->addLayout(groups);
    left->addWidget(CheckBlindDial);
    left->addWidget(CheckIgnoreBusy);
    left->addWidget(UseECM);
    left->addLayout(user);
    left->addWidget(numberPanel);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);
}

void TSendFaxForm::loadSettings(const settings::Settings& s) {
    // Ports and the reset strings are copied into the dialog's own settings, so the port captions
    // and the send use them. The captions are rebuilt right after.
    settings_.Ports = s.Ports;
    settings_.ResetString = s.ResetString;
    settings_.ResetAfterString = s.ResetAfterString;
    for (int i = 0; i < settings::kPortCount; ++i) {
        portButtons_[i]->setText(portCaption(fax::lineForPort(settings_, i)));
    }
    // The simulated port passes through unchanged. Any other value is clamped into the real ports,
    // so a value past the last port selects the last one and a negative value selects the first.
    const int port = s.ComPort == settings::kSimulatedPort ? s.ComPort : std::clamp(s.ComPort, 0, settings::kPortCount - 1);
    if (QAbstractButton* b = ComPort->button(port)) b->setChecked(true);
    sfusername->setText(fromStd(s.Name));
    sfStationID->setText(fromStd(s.Fax));
    sfDialPrefix->setText(fromStd(s.DialPrefix));
    sfDialsuffix->setText(fromStd(s.DialSuffix));
    sfModemInit->setText(fromStd(s.InitString));
    sfDialAttempts->setText(QString::number(s.DialAttempts));
    sfRetryWait->setText(QString::number(s.RetryWait));
    // The stored class goes through faxClassFromSetting and back, so the value that picks the
    // button is always one the conversion produces.
    if (QAbstractButton* b = sfFaxClass->button(settings::settingFromFaxClass(settings::faxClassFromSetting(s.FaxClass))))
        b->setChecked(true);
    // A stored 1 selects Pulse; any other value selects Tone.
    if (QAbstractButton* b = sfToneOrPulse->button(s.ToneOrPulse == 1 ? 1 : 0)) b->setChecked(true);
    CheckBlindDial->setChecked(s.BlindDial);
    CheckIgnoreBusy->setChecked(s.IgnoreBusy);
    sfTimeOut->setText(QString::number(s.Timeout));
    TransferRate->setCurrentIndex(settings::rateToIndex(s.MaximumBPS));
    DisablePrefix->setChecked(s.PrefixDisable);
    DisableSuffix->setChecked(s.SuffixDisable);
    UseECM->setChecked(s.ECM);
}

void TSendFaxForm::storeSettings(settings::Settings& s) const {
    // An unchecked group gives -1, which is stored as 0.
    s.ComPort = std::max(0, ComPort->checkedId());
    s.Name = toStd(sfusername->text());
    s.Fax = toStd(sfStationID->text());
    s.DialPrefix = toStd(sfDialPrefix->text());
    s.DialSuffix = toStd(sfDialsuffix->text());
    s.InitString = toStd(sfModemInit->text());
    // A field that is not a whole number keeps the record's previous value.
    if (auto n = wholeNumber(sfDialAttempts)) s.DialAttempts = *n;
    if (auto n = wholeNumber(sfRetryWait)) s.RetryWait = *n;
    if (auto n = wholeNumber(sfTimeOut)) s.Timeout = *n;
    s.FaxClass = std::max(0, sfFaxClass->checkedId());
    s.ToneOrPulse = std::max(0, sfToneOrPulse->checkedId());
    s.BlindDial = CheckBlindDial->isChecked();
    s.IgnoreBusy = CheckIgnoreBusy->isChecked();
    s.MaximumBPS = settings::indexToRate(TransferRate->currentIndex());
    s.PrefixDisable = DisablePrefix->isChecked();
    s.SuffixDisable = DisableSuffix->isChecked();
    s.ECM = UseECM->isChecked();
    // The reset strings come from the dialog's copy, which Preferences may have changed while the
    // dialog was open.
    s.ResetString = settings_.ResetString;
    s.ResetAfterString = settings_.ResetAfterString;
}

QString TSendFaxForm::phoneNumberText() const { return sfPhoneNumber->text(); }

// The header uses the date and time at the moment of the call, in the locale's short formats, so
// it is built again for each send.
QString TSendFaxForm::BuildHeader() const {
    const QLocale locale;
    return QString::fromStdString(fax::buildSendHeader(
        toStd(sfusername->text()), toStd(sfStationID->text()),
        toStd(locale.toString(QDate::currentDate(), QLocale::ShortFormat)),
        toStd(locale.toString(QTime::currentTime(), QLocale::ShortFormat))));
}

void TSendFaxForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TSendFaxForm::FormActivate() {
    // Only the first showing fills in the number to dial. Every stacked override cursor is then
    // removed, so no wait cursor stays over the dialog.
    if (!firstActivation_) return;
    firstActivation_ = false;
    sfPhoneNumber->setText(phoneNumber_);
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void TSendFaxForm::SendFaxButtonClick() {
    if (sending_) {
        QApplication::beep();
        return;
    }
    // Without a number the run would end at once without a call, and that end reads as
    // success: the fax would be recorded as sent.
    if (sfPhoneNumber->text().trimmed().isEmpty()) {
        ui::informationBox(QStringLiteral("Please enter the fax number to dial."));
        sfPhoneNumber->setFocus();
        return;
    }
    // Set before the port is opened, so a second click during the attempt beeps instead of
    // starting another.
    sending_ = true;

    const int portIndex = std::max(0, ComPort->checkedId());
    QString message;
    // On failure, a port that was half opened is closed, the reason is shown and the dialog is
    // free again.
    if (!openModemPort(*port_, fax::lineForPort(settings_, portIndex), message)) {
        if (port_->isOpen()) port_->close();
        ui::informationBox(message);
        sending_ = false;
        return;
    }

    // The modem is woken, and reset when a reset string is set, before any component value is set.
    wakeModem(*port_, pump_.get());
    // The reset strings keep the form they were sent in ("&F" becomes "AT&F"), and are
    // stored so when the window closes.
    if (!settings_.ResetString.empty()) sendModemCommand(*port_, settings_.ResetString, pump_.get());

    try {
        fax::TSendFax& f = *sendFax_;
        f.DesiredBPS = unsigned(settings::indexToRate(TransferRate->currentIndex()));
        f.DesiredECM = UseECM->isChecked();
        f.BlindDial = CheckBlindDial->isChecked();
        f.DetectBusy = !CheckIgnoreBusy->isChecked();
        f.setFaxFile(faxFile_.string());
        f.CoverFile.clear();
        QString number = sfPhoneNumber->text();
        // The suffix is appended to the number itself unless it is disabled. The prefix goes to
        // the component separately.
        if (!DisableSuffix->isChecked()) number += sfDialsuffix->text();
        f.PhoneNumber = toStd(number);
        f.ToneDial = sfToneOrPulse->checkedId() != 1;
        // The group id plus 1 gives the class: auto detect (id 0) becomes 1, and class 2.0 (id 3)
        // becomes 4. No selection counts as auto detect.
        f.setFaxClass(static_cast<fax::TFaxClass>(std::max(0, sfFaxClass->checkedId()) + 1));
        // The first field that is not a whole number leaves it and the ones after it alone.
        if (auto a = wholeNumber(sfDialAttempts); a && *a >= 0) {
            f.DialAttempts = unsigned(*a);
            if (auto r = wholeNumber(sfRetryWait); r && *r >= 0) {
                f.DialRetryWait = unsigned(*r);
                if (auto t = wholeNumber(sfTimeOut); t && *t >= 0) f.DialWait = unsigned(*t);
            }
        }
        f.setStationID(toStd(sfStationID->text()));
        f.DialPrefix = DisablePrefix->isChecked() ? std::string() : toStd(sfDialPrefix->text());
        // An empty init field leaves the component's init string as it was.
        if (!sfModemInit->text().isEmpty()) f.setModemInit(modemCommandForm(toStd(sfModemInit->text())));
        f.HeaderLine = toStd(BuildHeader());
        f.BeginTransmit();
    } catch (const std::exception& e) {
        sending_ = false;
        if (port_->isOpen()) port_->close();
        ui::informationBox(QStringLiteral("Fax was not sent.\rError message: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void TSendFaxForm::SendFax1FaxFinish(int errorCode) {
    // The error text for the box and the result word for the signal both come from the same code.
    // Only the word "Sent" counts as success.
    const QString text = QString::fromStdString(fax::faxErrorText(errorCode));
    result_ = QString::fromStdString(fax::sendResultText(errorCode));
    // Pending messages run before the after-send reset string and again after the port is closed.
    pump_->processPending();
    if (!settings_.ResetAfterString.empty() && port_->isOpen())
        sendModemCommand(*port_, settings_.ResetAfterString, pump_.get());
    if (port_->isOpen()) port_->close();
    pump_->processPending();
    // Cleared before the signal and the box, so anything that reacts to the result finds the
    // dialog free to send or close.
    sending_ = false;
    emit attemptFinished(result_);
    if (result_ == QLatin1String("Sent"))
        ui::informationBox(QStringLiteral("Fax sent successfully"));
    else
        ui::informationBox(QStringLiteral("Fax was not sent.\rError message: %1\r\r(Please click the "
                                          "Troubleshooting button for\rtips on solving faxing problems)")
                               .arg(text));
}

void TSendFaxForm::CloseButtonClick() {
    if (sending_) {
        QApplication::beep();
        return;
    }
    // A wait cursor is shown while the port closes. The dialog then ends Accepted however it was
    // closed.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (port_->isOpen()) port_->close();
    QApplication::restoreOverrideCursor();
    accept();
}

// Escape and other rejects go through Close, so a running send cannot be dismissed and the port is
// always closed.
void TSendFaxForm::reject() { CloseButtonClick(); }

void TSendFaxForm::closeEvent(QCloseEvent* event) {
    // The title bar close is refused while sending, in the same way the Close button is.
    if (sending_) {
        QApplication::beep();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TSendFaxForm::HelpButtonClick() { ui::showHelpTopic(ui::helpFileLocation(folder_), kHelpSendFax); }

void TSendFaxForm::TroubleshootingButtonClick() {
    ui::showHelpTopic(ui::helpFileLocation(folder_), kHelpSendTroubleshooting);
}

void TSendFaxForm::notAvailable(const QString& feature) {
    ui::informationBox(QStringLiteral("\"%1\" is not available yet in this version of Pellora.").arg(feature));
}

// Closes the port first, because the search opens every device itself.
void TSendFaxForm::FindModemButtonClick() {
    // The search opens every device itself; this window's port must not hold one of them.
    if (port_->isOpen()) port_->close();
    const maintenance::FoundModem found = maintenance::runFindModem(settings_, this);
    // The search counts ports from 1 while the group ids count from 0. With id 0 checked, a modem
    // found on port 3 asks the question and then checks id 2. A portNumber of 0 asks nothing.
    const int selected = std::max(0, ComPort->checkedId()) + 1;
    if (found.portNumber > 0 && found.portNumber != selected &&
        ui::questionYes(QStringLiteral("Set Com Port to Com %1").arg(found.portNumber), QStringLiteral("Com Port")))
        if (QAbstractButton* b = ComPort->button(found.portNumber - 1)) b->setChecked(true);
}

void TSendFaxForm::CheckFaxClassButtonClick() {
    if (port_->isOpen()) port_->close();
    const maintenance::FaxClassFound found =
        maintenance::runCheckFaxClass(fax::lineForPort(settings_, std::max(0, ComPort->checkedId())), this);
    pump_->processPending();
    // The check's class index counts from Class 1; the window's group from auto detect.
    if (found.index >= 0 && found.index + 1 != sfFaxClass->checkedId() &&
        ui::questionYes(QStringLiteral("Set fax class as %1 ?").arg(found.name), QStringLiteral("Fax Class")))
        if (QAbstractButton* b = sfFaxClass->button(found.index + 1)) b->setChecked(true);
}
void TSendFaxForm::PreferencesButtonClick() {
    // Edits record_ when one is set, otherwise the dialog's own copy. After OK the controls, port
    // captions and reset strings are reloaded from it.
    settings::Settings& record = record_ ? *record_ : settings_;
    if (settings::runPreferences(record, folder_, this)) loadSettings(record);
}

}  // namespace pellora::app
