/*
 * Builds and runs the Find Modem and Check Fax Class windows. Each form builds its label column in
 * the constructor. Its first showEvent queues FormActivate on a zero-delay timer, and that slot
 * runs the whole check. Meanwhile a QtMessagePump keeps the window repainting and gives the probe
 * code a callback that turns false once the user has asked to close. While a check runs, reject
 * only sets cancelled_; FormActivate closes the window itself after the check stops. runFindModem
 * and runCheckFaxClass show a form modally and return its result.
 */
#include "maintenance/modem_checks.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "fax/engine/serial_devices.h"
#include "maintenance/modem_check_forms.h"
#include "ui/qt_message_pump.h"
#include "ui/windows.h"

namespace pellora::maintenance {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Com slots show by number ("Com 3"); any other device shows by its device-list label.
QString candidateName(const ModemCandidate& c) {
    if (c.portNumber > 0) return QStringLiteral("Com %1").arg(c.portNumber);
    return q(c.label);
}

// The window is as wide as its longest line needs; the status text wraps.
// The foot both check windows share: the status line (named `statusName`) and the Ok button,
// hidden until the check has ended.
QLabel* addStatusAndOk(QDialog* dialog, QVBoxLayout* layout, const QString& text, const char* statusName,
                       QPushButton*& ok) {
    layout->addSpacing(8);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Sets a floor on the window's width so the wrapping status text keeps a readable line length.
    label->setMinimumWidth(360);
    label->setObjectName(QString::fromLatin1(statusName));
    layout->addWidget(label);
    ok = new QPushButton(QStringLiteral("Ok"));
    ok->setObjectName(QStringLiteral("OkButton"));
    // Hidden until FormActivate finishes. Ok accepts the dialog, while Escape or the title bar's
    // close goes through the overridden reject.
    ok->hide();
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    ui::centreOnShow(dialog);
    return label;
}

}  // namespace

// ---- TFindModemForm ----

TFindModemForm::TFindModemForm(std::vector<ModemCandidate> candidates, ProbeOptions options, QWidget* parent)
    : QDialog(parent), candidates_(std::move(candidates)), options_(std::move(options)) {
    setObjectName(QStringLiteral("FindModemForm"));
    setWindowTitle(QStringLiteral("Finding Modem...Please wait"));
    auto* layout = new QVBoxLayout(this);
    // Outcomes and hints can be long: the window grows to show them whole.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    Label8 = new QLabel(QStringLiteral("Communications Ports:"));
    QFont bold = Label8->font();
    bold.setBold(true);
    Label8->setFont(bold);
    layout->addWidget(Label8);
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        const ModemCandidate& c = candidates_[i];
        auto* label = new QLabel(candidateName(c) + QStringLiteral(":"));
        // Object names Label1, Label2, ... follow candidate order, the same order as portLabels().
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        label->setWordWrap(true);
        // The tooltip gives the real device path only where the line text hides it: a Com slot, or
        // a device whose label differs from its path.
        if (c.portNumber > 0 || c.label != c.device)
            label->setToolTip(q(c.device));
        labels_.push_back(label);
        layout->addWidget(label);
    }
    Label7 = addStatusAndOk(this, layout, QStringLiteral("Testing Communications ports...please wait."), "Label7",
                            OkButton);
}

TFindModemForm::~TFindModemForm() = default;

void TFindModemForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The check runs once, after the window has painted.
    if (!started_) {
        started_ = true;
        // Queued rather than called here, so showEvent returns before the long blocking loop
        // starts.
        QTimer::singleShot(0, this, &TFindModemForm::FormActivate);
    }
}

void TFindModemForm::reject() {
    if (running_) {
        cancelled_ = true;  // the scan stops at its next wait and the window then closes
        return;
    }
    QDialog::reject();
}

void TFindModemForm::FormActivate() {
    // Guards against a second run, whether the slot is called again during the loop's event
    // pumping or after it has ended.
    if (running_ || finished_) return;
    running_ = true;
    pump_ = std::make_unique<ui::QtMessagePump>();
    ProbeOptions options = options_;
    // Every wait inside probeModem calls this. It handles pending events and returns false when
    // the pump reports false or reject has set cancelled_, which stops that probe.
    options.pump = [this] { return pump_->processPending() && !cancelled_; };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Records whether any candidate was held by another program; it picks the longer no-modem
    // advice below.
    bool busy = false;
    for (std::size_t i = 0; i < candidates_.size() && !cancelled_; ++i) {
        const ModemCandidate& c = candidates_[i];
        const QString name = candidateName(c);
        labels_[i]->setText(name + QStringLiteral(": TESTING"));
        // Lets the TESTING text paint before the probe blocks.
        pump_->processPending();
        ProbeResult r;
        // A Com slot with no device mapped in [Ports] is reported as missing without opening
        // anything.
        if (c.device.empty()) {
            r.outcome = ProbeOutcome::NoDevice;
        } else {
            r = probeModem(c.device, options);
        }
        if (r.outcome == ProbeOutcome::InUse) busy = true;
        // Only the first answering candidate is kept, because portNumber stops being -1 once set;
        // later modems still show MODEM on their own lines. Example: if Com 2 and a USB device
        // both answer, the result stays Com 2 (portNumber 2).
        if (r.outcome == ProbeOutcome::Modem && result_.portNumber < 0) {
            result_.portNumber = c.portNumber;
            result_.device = c.device;
        }
        labels_[i]->setText(name + QStringLiteral(": ") + q(findModemOutcomeText(r)));
        // The window grows as outcome texts lengthen.
        adjustSize();
    }
    QApplication::restoreOverrideCursor();
    running_ = false;
    finished_ = true;
    // After a cancel the loop ended early. The window closes through the base reject, because the
    // overridden one would only set cancelled_ again.
    if (cancelled_) {
        QDialog::reject();
        return;
    }
    // The three branches follow portNumber: -1 means none answered, above 0 means a Com slot, and
    // 0 means another device.
    if (result_.portNumber < 0) {
        Label7->setText(busy ? QStringLiteral("No modem found. Please make sure that all communication programs "
                                              "(internet, AOL, etc) are closed, and then try again. If you know "
                                              "which Com port your modem uses, you can also just set the Port to "
                                              "that setting")
                             : QStringLiteral("No modem found. If you know which Com port your modem uses, you can "
                                              "also just set the Port to that setting"));
    } else if (result_.portNumber > 0) {
        Label7->setText(QStringLiteral("A modem was found on Com Port %1. We suggest setting the Port as Com %1.")
                            .arg(result_.portNumber));
    } else {
        // A device none of Com1..Com6 leads to: the user maps a port to it.
        Label7->setText(QStringLiteral("A modem was found on %1. We suggest setting the Port to that device.")
                            .arg(q(result_.device)));
    }
    OkButton->show();
    OkButton->setDefault(true);
    OkButton->setFocus();
    adjustSize();
    setWindowTitle(QStringLiteral("Find Modem"));
    QApplication::beep();
}

// Candidates are the [Ports] Com slots plus every listed serial device; with no parent given, the
// main window is used.
FoundModem runFindModem(const settings::Settings& settings, QWidget* parent) {
    TFindModemForm form(findModemCandidates(settings, fax::listSerialDevices()), {},
                        parent ? parent : ui::mainWindow());
    form.exec();
    return form.result();
}

// ---- TCheckFaxClassForm ----

TCheckFaxClassForm::TCheckFaxClassForm(fax::FaxLine line, QWidget* parent, std::string lockDirectory)
    : QDialog(parent), line_(std::move(line)), lockDirectory_(std::move(lockDirectory)) {
    setObjectName(QStringLiteral("CheckFaxClassForm"));
    setWindowTitle(QStringLiteral("Finding Fax Class...Please wait"));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    Label8 = new QLabel(QStringLiteral("Fax Classes:"));
    QFont bold = Label8->font();
    bold.setBold(true);
    Label8->setFont(bold);
    layout->addWidget(Label8);
    Label1 = new QLabel(QStringLiteral("Class 1 :"));
    Label2 = new QLabel(QStringLiteral("Class 2 :"));
    Label3 = new QLabel(QStringLiteral("Class 2.0 :"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3->setObjectName(QStringLiteral("Label3"));
    for (QLabel* l : {Label1, Label2, Label3}) layout->addWidget(l);
    Status = addStatusAndOk(this, layout, QStringLiteral("Testing Fax Classes...please wait."), "Status", OkButton);
}

TCheckFaxClassForm::~TCheckFaxClassForm() = default;

QString TCheckFaxClassForm::portName() const {
    // Gives Com slots by number and other lines by device path; the value fills the Com slot of
    // the status messages.
    if (line_.portNumber > 0) return QString::number(line_.portNumber);
    return q(line_.device);
}

void TCheckFaxClassForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        QTimer::singleShot(0, this, &TCheckFaxClassForm::FormActivate);
    }
}

void TCheckFaxClassForm::reject() {
    if (running_) {
        cancelled_ = true;
        return;
    }
    QDialog::reject();
}

void TCheckFaxClassForm::FormActivate() {
    if (running_ || finished_) return;
    running_ = true;
    pump_ = std::make_unique<ui::QtMessagePump>();
    // Clears any earlier result, so a failure or a cancel leaves index -1 and an empty name.
    result_ = {};
    Status->setText(QStringLiteral("Opening Com Port...please wait"));
    // Paints the opening text before openLine blocks.
    pump_->processPending();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Shared by both failure branches, so each class line ends as "unknown" rather than keeping
    // its bare label.
    const auto unknown = [this] {
        Label1->setText(QStringLiteral("Class 1   : unknown"));
        Label2->setText(QStringLiteral("Class 2   : unknown"));
        Label3->setText(QStringLiteral("Class 2.0 : unknown"));
    };
    // The last argument runs once the reset is done and switches the status line before the class
    // question is asked. The pump callback ends each wait early once cancelled_ is set.
    const FaxClassCheck check = checkFaxClasses(
        line_, [this] { return pump_->processPending() && !cancelled_; }, lockDirectory_,
        [this] {
            Status->setText(QStringLiteral("Querying modem Fax Class support..."));
            pump_->processPending();
        });
    QApplication::restoreOverrideCursor();
    if (!check.opened) {
        Status->setText(QStringLiteral("Unable to open the specified communications port( Com%1 )\nError message: %2")
                            .arg(portName(), q(check.openError)));
        unknown();
    } else if (!check.answered) {
        Status->setText(QStringLiteral("Unable to determine Fax Class support from modem on Com %1").arg(portName()));
        unknown();
    } else {
        const auto text = [](const char* name, bool supported) {
            return QString::fromLatin1(name) +
                   (supported ? QStringLiteral("Supported") : QStringLiteral("Not Supported"));
        };
        Label1->setText(text("Class 1   : ", check.class1));
        Label2->setText(text("Class 2   : ", check.class2));
        Label3->setText(text("Class 2.0 : ", check.class2_0));
        // recommended() picks the first supported class in the order Class 1, Class 2, Class 2.0,
        // and its value indexes names.
        result_.index = check.recommended();
        static const char* const names[] = {"Class 1", "Class 2", "Class 2.0"};
        result_.name = QString::fromLatin1(names[result_.index]);
        // Class 1 and Class 2 are marked with text; a Class 2.0 recommendation is shown in bold
        // instead.
        if (result_.index == 0) Label1->setText(Label1->text() + QStringLiteral(" (recommended)"));
        else if (result_.index == 1) Label2->setText(Label2->text() + QStringLiteral(" (recommended)"));
        else {
            QFont bold = Label3->font();
            bold.setBold(true);
            Label3->setFont(bold);
        }
        Status->setText(QStringLiteral("Try using the recommended Fax Class (%1) or auto detect. "
                                       "If you experience problems, try another supported class.\n\n"
                                       "(note: US Robotics users should read the help section on troubleshooting)")
                            .arg(result_.name));
    }
    running_ = false;
    finished_ = true;
    QApplication::beep();
    // Pumps once more so the final texts paint and a close request made late in the check is seen
    // before the cancel test.
    pump_->processPending();
    if (cancelled_) {
        QDialog::reject();
        return;
    }
    OkButton->show();
    OkButton->setDefault(true);
    OkButton->setFocus();
    adjustSize();
    setWindowTitle(QStringLiteral("Check Fax Class"));
}

// The line is copied into the form; the main window is used when no parent is given.
FaxClassFound runCheckFaxClass(const fax::FaxLine& line, QWidget* parent) {
    TCheckFaxClassForm form(line, parent ? parent : ui::mainWindow());
    form.exec();
    return form.result();
}

}  // namespace pellora::maintenance
