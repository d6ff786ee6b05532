/*
 * Builds and runs a modal preferences wizard: eight pages in a stack, each asking numbered
 * questions about the modem, sending and receiving faxes. Back, Next and the title drop-down all
 * move through setPage, which keeps the stack, title, drop-down and buttons in step. loadSettings
 * copies a Settings record into the controls and keeps it, and storeSettings writes the controls
 * back over a record, so fields the wizard has no control for survive. The modem checks run
 * through the checks_ callbacks on the settings as they stand on the page. runPreferences loads
 * the caller's settings, shows the dialog and, on Finish, stores them and writes the settings
 * file.
 */
#include "settings/preferences_wizard.h"

#include <QApplication>
#include <QAudioDevice>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSoundEffect>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <string>

#include "fax/components/line_factory.h"
#include "fax/engine/serial_devices.h"
#include "maintenance/modem_probe.h"
#include "settings/fax_class.h"
#include "settings/transfer_rate.h"
#include "ui/fax_print.h"
#include "ui/help_window.h"
#include "ui/windows.h"

namespace pellora::settings {

namespace {

// Titles are in the order in which the constructor adds the pages; setPage shows the title at the
// current index, and helpTopicForPage relies on the same order.
const char* const kPageTitles[kPreferencesPageCount] = {
    "Wizard Information",      "Modem and Communications Port", "Sending Faxes - Part 1",
    "Sending Faxes - Part 2",  "Sending Faxes - Part 3",        "Receiving Faxes - Part 1",
    "Receiving Faxes - Part 2", "Receiving Faxes - Part 3"};

// A caption's position is its button id, and the id is what the fax class settings store: 0 for
// auto detect, 1 to 3 for the classes.
const char* const kClassCaptions[] = {"auto detect", "class 1", "class 2", "class 2.0"};

// Settings hold std::string; these conversions go through UTF-8, as QString's std::string
// functions do.
QString fromStd(const std::string& s) { return QString::fromStdString(s); }
std::string toStd(const QString& s) { return s.toStdString(); }

// A whole, non-negative number typed into a field, or nothing: counts and seconds below zero
// mean nothing to the dialler.
std::optional<int> wholeNumber(const QLineEdit* edit) {
    bool ok = false;
    // Blanks around the number are ignored, so " 12 " gives 12, while "", "abc" or "-3" give
    // nothing, in which case storeSettings keeps the value the record already had.
    const int n = edit->text().trimmed().toInt(&ok);
    if (!ok || n < 0) return std::nullopt;
    return n;
}

// Plain text keeps a caption's characters from being read as markup; word wrap lets long questions
// fit the page width.
QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A numbered question: its number, then the text wrapped beside it.
QWidget* question(const char* number, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 0);
    auto* n = new QLabel(QString::fromLatin1(number), row);
    QFont bold = n->font();
    bold.setBold(true);
    n->setFont(bold);
    n->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The number column is wide enough for "00.", so one- and two-digit question numbers line
    // their text up.
    n->setMinimumWidth(n->fontMetrics().horizontalAdvance(QStringLiteral("00.")) + 4);
    h->addWidget(n);
    h->addWidget(wrapped(text, row), 1);
    return row;
}

// Indents the controls that answer a question under its text.
QHBoxLayout* indented(QLayout* inner) {
    auto* h = new QHBoxLayout;
    // The fixed 28-pixel gap sets the answering controls in from the question's number.
    h->addSpacing(28);
    h->addLayout(inner, 1);
    return h;
}

// Fills the grid column by column: rows is the caption count divided by columns, rounded up, and
// button i goes to row i % rows, column i / rows. Five captions in two columns give three rows,
// with caption 3 at row 0, column 1. Each button's id and name suffix are its caption's position,
// so checkedId() gives the chosen position.
QButtonGroup* radioGroup(QWidget* owner, QGridLayout* grid, const QStringList& captions, int columns,
                         const QString& namePrefix) {
    auto* group = new QButtonGroup(owner);
    const int rows = int((captions.size() + columns - 1) / columns);
    for (int i = 0; i < captions.size(); ++i) {
        auto* b = new QRadioButton(captions[i], owner);
        b->setObjectName(namePrefix + QString::number(i));
        group->addButton(b, i);
        grid->addWidget(b, i % rows, i / rows);
    }
    return group;
}

// Lists every rate of kTransferRates in order; a list position and a rate are converted by
// rateToIndex and indexToRate.
QComboBox* rateList(QWidget* owner, const char* name) {
    auto* combo = new QComboBox(owner);
    combo->setObjectName(QString::fromLatin1(name));
    for (int rate : kTransferRates) combo->addItem(QString::number(rate));
    return combo;
}

// An id with no button, such as -1 from an empty group, leaves the group as it is.
void check(QButtonGroup* group, int id) {
    if (QAbstractButton* b = group->button(id)) b->setChecked(true);
}

}  // namespace

// The title row, pages and buttons are built before the device lists, printers and values are
// filled in, because those steps write into the pages' widgets. A default Settings record is shown
// until runPreferences loads the real one; the dialog opens on the first page and is at least 640
// by 540.
TPreferences::TPreferences(std::filesystem::path programFolder, bool firstRun, QWidget* parent)
    : QDialog(parent), folder_(std::move(programFolder)), firstRun_(firstRun) {
    setObjectName(QStringLiteral("Preferences"));
    setWindowTitle(QStringLiteral("Preferences Wizard"));

    // The title of the page on the left, the drop-down of every page's title on the right.
    PageTitle = new QLabel(this);
    PageTitle->setObjectName(QStringLiteral("PageTitle"));
    QFont titleFont = PageTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    PageTitle->setFont(titleFont);
    PageSelector = new QComboBox(this);
    PageSelector->setObjectName(QStringLiteral("PageSelector"));
    for (const char* t : kPageTitles) PageSelector->addItem(QString::fromLatin1(t));
    PageSelector->setToolTip(QStringLiteral("Go straight to a page of the wizard"));
    auto* top = new QHBoxLayout;
    top->addWidget(PageTitle, 1);
    top->addWidget(PageSelector);

    // Pages go in the order of kPageTitles, so a stack index is a page number everywhere else.
    Pages = new QStackedWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    Pages->addWidget(buildInformationPage());
    Pages->addWidget(buildModemPage());
    Pages->addWidget(buildSendingPage1());
    Pages->addWidget(buildSendingPage2());
    Pages->addWidget(buildSendingPage3());
    Pages->addWidget(buildReceivingPage1());
    Pages->addWidget(buildReceivingPage2());
    Pages->addWidget(buildReceivingPage3());

    auto* buttons = new QHBoxLayout;
    HelpButton = button("HelpButton", QStringLiteral("&Help"));
    BackButton = button("BackButton", QStringLiteral("< Back"));
    NextButton = button("NextButton", QStringLiteral("Next >"));
    FinishButton = button("FinishButton", QStringLiteral("&Finish"));
    CancelButton = button("CancelButton", QStringLiteral("Cance&l"));
    // Next is the default button at first; updateButtons hands the default to Finish on the last
    // page.
    NextButton->setDefault(true);
    buttons->addWidget(HelpButton);
    buttons->addStretch(1);
    buttons->addWidget(BackButton);
    buttons->addWidget(NextButton);
    buttons->addSpacing(12);
    buttons->addWidget(FinishButton);
    buttons->addWidget(CancelButton);
    connect(HelpButton, &QPushButton::clicked, this, &TPreferences::HelpButtonClick);
    connect(BackButton, &QPushButton::clicked, this, &TPreferences::BackButtonClick);
    connect(NextButton, &QPushButton::clicked, this, &TPreferences::NextButtonClick);
    connect(FinishButton, &QPushButton::clicked, this, &TPreferences::FinishButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TPreferences::CancelButtonClick);
    // activated is emitted only for the user's choice; setPage moves the selector itself with its
    // signals blocked.
    connect(PageSelector, &QComboBox::activated, this, &TPreferences::PageSelectorChange);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Pages, 1);
    layout->addWidget(line);
    layout->addLayout(buttons);

    // Device lists and printers are filled before loadSettings, so its printer lookup can find the
    // stored printer's entry.
    fillDeviceLists();
    setPrinters(QPrinterInfo::availablePrinterNames());
    loadSettings(Settings{});
    setPage(0);
    resize(sizeHint().expandedTo(QSize(640, 540)));
}

TPreferences::~TPreferences() = default;

// Buttons are never auto-default, so Enter goes to whichever of Next and Finish is the default,
// not to the button that has focus.
QPushButton* TPreferences::button(const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

// ---- pages ----

QWidget* TPreferences::buildInformationPage() {
    // The first-run notice is built hidden; showEvent shows it only when the dialog was made for a
    // first run.
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("InformationPage"));
    auto* v = new QVBoxLayout(page);
    v->addWidget(wrapped(QStringLiteral("This Fax Preferences wizard will help you to quickly and easily set up this "
                                        "program to send and/or receive faxes."),
                         page));
    v->addWidget(wrapped(QStringLiteral("Please take the time to answer each question. A few minutes spent here could "
                                        "save much time later on"),
                         page));
    v->addWidget(wrapped(QStringLiteral("If you experience difficulty or need to change one or more settings, you can "
                                        "always return to this screen by clicking on File -> Preferences from the "
                                        "main menu."),
                         page));
    FirstRunNotice = wrapped(QStringLiteral("While the default settings will work for most people, be sure to verify "
                                            "that the COMMUNICATIONS PORT and FAX CLASS settings are correct before "
                                            "continuing to use the program."),
                             page);
    FirstRunNotice->setObjectName(QStringLiteral("FirstRunNotice"));
    FirstRunNotice->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    FirstRunNotice->setVisible(false);
    v->addWidget(FirstRunNotice);
    v->addWidget(wrapped(QStringLiteral("To begin, click the Next button."), page));
    v->addStretch(1);
    // Each label is pinned to the top of its cell, so the spacing stays even above the stretch.
    for (int i = 0; i < v->count(); ++i)
        if (auto* w = v->itemAt(i)->widget()) v->setAlignment(w, Qt::AlignTop);
    v->setSpacing(14);
    return page;
}

QWidget* TPreferences::buildModemPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("ModemPage"));
    auto* v = new QVBoxLayout(page);

    v->addWidget(question("1.",
                          QStringLiteral("Which communications port is your modem on? It is usually COM1 or COM2. "
                                         "(Click on the Find Modem Port button for assistance.)"),
                          page));
    // Com1..Com6 stay the names the program knows its ports by; beside each, the device of
    // this machine it stands for, typed or picked from the serial devices present.
    auto* ports = new QGridLayout;
    // The Com buttons have ids 0 to kPortCount - 1, the number stored as ComPort. The simulated
    // line joins the same group with id kSimulatedPort, so choosing it unchecks any Com port.
    ComPort = new QButtonGroup(this);
    for (int i = 0; i < kPortCount; ++i) {
        auto* b = new QRadioButton(QStringLiteral("Com%1").arg(i + 1), page);
        b->setObjectName(QStringLiteral("Com%1").arg(i + 1));
        ComPort->addButton(b, i);
        auto* device = new QComboBox(page);
        device->setObjectName(QStringLiteral("Com%1Device").arg(i + 1));
        // Editable, so any path can be typed; NoInsert keeps typed text out of the list, which
        // holds only the devices fillDeviceLists found.
        device->setEditable(true);
        device->setInsertPolicy(QComboBox::NoInsert);
        device->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        device->setMinimumContentsLength(24);
        device->setToolTip(QStringLiteral("The device Com%1 stands for: type its path or pick one of the "
                                          "serial devices of this computer")
                               .arg(i + 1));
        // A device picked from the list goes into the field as the path to open, not as the
        // name it is listed under.
        connect(device, &QComboBox::activated, device, [device](int index) {
            // An item without a path leaves the edit text as the combo box set it.
            const QString path = device->itemData(index).toString();
            if (!path.isEmpty()) device->setEditText(path);
        });
        // PortDevices[i] belongs to the Com button with id i; loadSettings, storeSettings and the
        // modem search index it the same way.
        PortDevices[std::size_t(i)] = device;
        ports->addWidget(b, i, 0);
        ports->addWidget(device, i, 1);
    }
    // No modem at hand: the simulated line lets everything be tried out.
    auto* simulated = new QRadioButton(QString::fromLatin1(fax::kSimulatedLineCaption), page);
    simulated->setObjectName(QStringLiteral("Simulated"));
    simulated->setToolTip(QStringLiteral("No modem needed: a simulated fax machine answers any number and files "
                                         "what it receives in the simulated-line folder"));
    ComPort->addButton(simulated, kSimulatedPort);
    // The simulated line spans both columns of the row below the last port.
    ports->addWidget(simulated, kPortCount, 0, 1, 2);
    ports->setColumnStretch(1, 1);
    auto* find = button("FindModemButton", QStringLiteral("Find Modem Port"));
    find->setToolTip(QStringLiteral("Try every port for a modem that answers"));
    connect(find, &QPushButton::clicked, this, &TPreferences::FindModemButtonClick);
    auto* findColumn = new QVBoxLayout;
    findColumn->addWidget(find);
    findColumn->addStretch(1);
    auto* portRow = new QHBoxLayout;
    portRow->addLayout(ports, 1);
    portRow->addSpacing(12);
    portRow->addLayout(findColumn);
    v->addLayout(indented(portRow));

    v->addWidget(question("2.", QStringLiteral("Is your telephone Tone or Pulse? Most telephones are Tone."), page));
    auto* toneGrid = new QGridLayout;
    // Id 0 is Tone and 1 is Pulse, the values loadSettings and storeSettings use for ToneOrPulse.
    ToneOrPulse = radioGroup(this, toneGrid, {QStringLiteral("Tone"), QStringLiteral("Pulse")}, 2,
                             QStringLiteral("ToneOrPulse"));
    toneGrid->setColumnStretch(2, 1);
    v->addLayout(indented(toneGrid));

    v->addWidget(question("3.",
                          QStringLiteral("Enter the modem RESET strings to send to the modem before and/or after "
                                         "each fax session. IN MOST CASES THESE FIELDS SHOULD BE LEFT BLANK."),
                          page));
    ResetString = new QLineEdit(page);
    ResetString->setObjectName(QStringLiteral("ResetString"));
    ResetAfterString = new QLineEdit(page);
    ResetAfterString->setObjectName(QStringLiteral("ResetAfterString"));
    auto* reset = new QGridLayout;
    reset->addWidget(new QLabel(QStringLiteral("Use this reset string BEFORE  fax sessions:"), page), 0, 0);
    reset->addWidget(ResetString, 0, 1);
    reset->addWidget(new QLabel(QStringLiteral("(Usually AT&F or blank)"), page), 0, 2);
    reset->addWidget(new QLabel(QStringLiteral("Use this reset string AFTER fax sessions"), page), 1, 0);
    reset->addWidget(ResetAfterString, 1, 1);
    reset->addWidget(new QLabel(QStringLiteral("(Usually ATZ or blank)"), page), 1, 2);
    v->addLayout(indented(reset));
    v->addStretch(1);
    return page;
}

// The suffix keeps the buttons' object names apart between the sending and receiving pages. Each
// offer is bound to `target`, so a button fills only its own page's field, and only after the user
// answers Yes.
void TPreferences::addInitButtons(QLayout* row, QLineEdit* target, const char* suffix) {
    auto* generic = button((std::string("GenericInitButton") + suffix).c_str(), QStringLiteral("Generic init string"));
    connect(generic, &QPushButton::clicked, this, [this, target] {
        offerInitString(QStringLiteral("Generic init String"),
                        QStringLiteral("We have found the init string\r   %1\rto work well with many non-US "
                                       "Robotics modems.\rWould you like to use it?")
                            .arg(QLatin1String(kGenericInitString)),
                        kGenericInitString, target);
    });
    auto* robotics =
        button((std::string("RoboticsInitButton") + suffix).c_str(), QStringLiteral("US Robotics init string"));
    connect(robotics, &QPushButton::clicked, this, [this, target] {
        offerInitString(QStringLiteral("US Robotics init String"),
                        QStringLiteral("We have found the init string\r   %1\rto work well with many US Robotics "
                                       "modems.\rWould you like to use it?")
                            .arg(QLatin1String(kRoboticsInitString)),
                        kRoboticsInitString, target);
    });
    auto* trouble =
        button((std::string("TroubleshootingButton") + suffix).c_str(), QStringLiteral("Troubleshooting"));
    connect(trouble, &QPushButton::clicked, this, &TPreferences::TroubleshootingButtonClick);
    row->addWidget(generic);
    row->addWidget(robotics);
    row->addWidget(trouble);
}

void TPreferences::offerInitString(const QString& caption, const QString& text, const char* initString,
                                   QLineEdit* target) {
    // The field changes only on Yes; on No it keeps its text.
    if (ui::questionYes(text, caption)) target->setText(QString::fromLatin1(initString));
}

// The questions the sending and receiving pages both ask: fax class, transfer rate, init
// string and error control, for `direction` ("SENDING" or "RECEIVING"). The controls' names end in `suffix`
// ("" or "Receive"). On the receiving page `sameAsSend` makes the button that copies the
// sending answer; it closes the row. Each control is made where it always was, so the tab
// order stays the same.
QButtonGroup* TPreferences::addClassQuestion(QVBoxLayout* v, QWidget* page, const char* number,
                                             const char* direction, const char* suffix,
                                             const std::function<QPushButton*()>& sameAsSend) {
    v->addWidget(question(number,
                          QStringLiteral("What fax class is best for your modem when %1 faxes? We recommend "
                                         "Class 1, but if you have problems you can try any of the fax classes which "
                                         "your modem supports. (Click the Check Fax Class button for assistance.)")
                              .arg(QLatin1String(direction)),
                          page));
    auto* classGrid = new QGridLayout;
    QStringList classes;
    for (const char* c : kClassCaptions) classes << QString::fromLatin1(c);
    // Four columns give the four classes one row, with ids 0 to 3 as in kClassCaptions.
    QButtonGroup* group = radioGroup(this, classGrid, classes, 4, QStringLiteral("FaxClass") + QLatin1String(suffix));
    auto* checkButton =
        button((std::string("CheckFaxClassButton") + suffix).c_str(), QStringLiteral("Check Fax Class"));
    checkButton->setToolTip(QStringLiteral("Ask the modem which fax classes it supports"));
    connect(checkButton, &QPushButton::clicked, this, &TPreferences::CheckFaxClassButtonClick);
    // Column 4 stretches, so the check button and any Same as SEND button sit at the right of the
    // row.
    classGrid->setColumnStretch(4, 1);
    classGrid->addWidget(checkButton, 0, 5);
    // The factory is called here, after the check button is made, so the copy button follows it in
    // the tab order.
    if (sameAsSend) classGrid->addWidget(sameAsSend(), 0, 6);
    v->addLayout(indented(classGrid));
    return group;
}

QComboBox* TPreferences::addRateQuestion(QVBoxLayout* v, QWidget* page, const char* number, const char* direction,
                                         const char* suffix, const std::function<QPushButton*()>& sameAsSend) {
    v->addWidget(question(number,
                          QStringLiteral("What is the maximum Transfer Rate (BPS) for %1 faxes? (Although many "
                                         "modems support higher rates (12000 - 14400), we recommend 9600 for more "
                                         "reliable fax sessions and higher quality faxes. The slightly lower baud rate "
                                         "makes line errors less likely)")
                              .arg(QLatin1String(direction)),
                          page));
    // The suffix makes the name TransferRate or TransferRateReceive.
    QComboBox* rate = rateList(page, (std::string("TransferRate") + suffix).c_str());
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(rate);
    rateRow->addStretch(1);
    if (sameAsSend) rateRow->addWidget(sameAsSend());
    v->addLayout(indented(rateRow));
    return rate;
}

QLineEdit* TPreferences::addInitQuestion(QVBoxLayout* v, QWidget* page, const char* number, const char* direction,
                                         const char* suffix, const std::function<QPushButton*()>& sameAsSend) {
    v->addWidget(question(number,
                          QStringLiteral("Enter an additional modem initialization string for %1 faxes. Click "
                                         "one of the buttons below for additional help with initialization strings.")
                              .arg(QLatin1String(direction)),
                          page));
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QStringLiteral("InitString") + QLatin1String(suffix));
    auto* init = new QVBoxLayout;
    // With a copy button, the field and the button share a row; in both cases the init-string
    // buttons follow on a row of their own.
    if (sameAsSend) {
        auto* initRow = new QHBoxLayout;
        initRow->addWidget(edit, 1);
        initRow->addWidget(sameAsSend());
        init->addLayout(initRow);
    } else {
        init->addWidget(edit);
    }
    auto* initButtons = new QHBoxLayout;
    addInitButtons(initButtons, edit, suffix);
    initButtons->addStretch(1);
    init->addLayout(initButtons);
    v->addLayout(indented(init));
    return edit;
}

QCheckBox* TPreferences::addEcmQuestion(QVBoxLayout* v, QWidget* page, const char* number, const char* direction,
                                        const char* suffix) {
    v->addWidget(question(number,
                          QStringLiteral("Some modems (VERY FEW) can use error control to detect and correct fax "
                                         "transmission errors. Would you like to try using Fax Error Control when "
                                         "%1 faxes?")
                              .arg(QLatin1String(direction)),
                          page));
    auto* box = new QCheckBox(QStringLiteral("Use Fax Error Control when %1").arg(QLatin1String(direction)), page);
    box->setObjectName(QStringLiteral("ECM") + QLatin1String(suffix));
    auto* ecm = new QHBoxLayout;
    ecm->addWidget(box);
    v->addLayout(indented(ecm));
    return box;
}

QWidget* TPreferences::buildSendingPage1() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("SendingPage1"));
    auto* v = new QVBoxLayout(page);
    // Question numbers continue from the modem page: 4 to 6 here.
    FaxClass = addClassQuestion(v, page, "4.", "SENDING", "");
    TransferRate = addRateQuestion(v, page, "5.", "SENDING", "");
    InitString = addInitQuestion(v, page, "6.", "SENDING", "");
    v->addStretch(1);
    return page;
}

QWidget* TPreferences::buildSendingPage2() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("SendingPage2"));
    auto* v = new QVBoxLayout(page);

    v->addWidget(question("7.", QStringLiteral("Enter your name and fax number for identifying your sent faxes"), page));
    UserName = new QLineEdit(page);
    UserName->setObjectName(QStringLiteral("UserName"));
    // The caps hold for loadSettings too, since QLineEdit::setText cuts text to maxLength.
    UserName->setMaxLength(35);
    UserFax = new QLineEdit(page);
    UserFax->setObjectName(QStringLiteral("UserFax"));
    UserFax->setMaxLength(20);
    auto* user = new QFormLayout;
    user->addRow(QStringLiteral("Your &name"), UserName);
    user->addRow(QStringLiteral("Your &fax number (Station ID#)"), UserFax);
    v->addLayout(indented(user));

    ECM = addEcmQuestion(v, page, "8.", "SENDING", "");

    v->addWidget(question("9.",
                          QStringLiteral("Enter the dial prefix (i.e. a calling card number), and/or a dial suffix "
                                         "(i.e. access  code) here.  Do not include 'ATD', 'T' or 'P'.  "),
                          page));
    DialPrefix = new QLineEdit(page);
    DialPrefix->setObjectName(QStringLiteral("DialPrefix"));
    DialSuffix = new QLineEdit(page);
    DialSuffix->setObjectName(QStringLiteral("DialSuffix"));
    auto* dial = new QGridLayout;
    auto* prefixLabel = new QLabel(QStringLiteral("&Dial prefix or Calling Card Number:"), page);
    // The buddy links let each label's & shortcut move focus to its field.
    prefixLabel->setBuddy(DialPrefix);
    auto* suffixLabel = new QLabel(QStringLiteral("&Dial suffix or access code:"), page);
    suffixLabel->setBuddy(DialSuffix);
    dial->addWidget(prefixLabel, 0, 0);
    dial->addWidget(DialPrefix, 0, 1);
    dial->addWidget(new QLabel(QStringLiteral("(number to dial BEFORE the fax number)"), page), 0, 2);
    dial->addWidget(suffixLabel, 1, 0);
    dial->addWidget(DialSuffix, 1, 1);
    dial->addWidget(new QLabel(QStringLiteral("(number to dial AFTER the fax number)"), page), 1, 2);
    dial->addWidget(new QLabel(QStringLiteral("(HINT: Insert a comma in the prefix or suffix for a 2 second  pause. )"),
                               page),
                    2, 0, 1, 3);
    v->addLayout(indented(dial));
    v->addStretch(1);
    return page;
}

QWidget* TPreferences::buildSendingPage3() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("SendingPage3"));
    auto* v = new QVBoxLayout(page);
    // Fields take digits from 0 to 99999 and are about seven digits wide. A field left empty
    // passes the validator, and wholeNumber then makes storeSettings keep the stored value.
    const auto numberField = [page](const char* name) {
        auto* e = new QLineEdit(page);
        e->setObjectName(QString::fromLatin1(name));
        e->setValidator(new QIntValidator(0, 99999, e));
        e->setMaximumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
        return e;
    };
    // Puts a field, and a unit label when one is given, at the left of an indented row.
    const auto fieldRow = [](QWidget* field, const QString& unit = {}) {
        auto* h = new QHBoxLayout;
        h->addWidget(field);
        if (!unit.isEmpty()) h->addWidget(new QLabel(unit));
        h->addStretch(1);
        return indented(h);
    };

    DialAttempts = numberField("DialAttempts");
    RetryWait = numberField("RetryWait");
    Timeout = numberField("Timeout");
    v->addWidget(question("10.", QStringLiteral("Enter the number of dial attempts that should be made when sending "
                                                "faxes"),
                          page));
    v->addLayout(fieldRow(DialAttempts));
    v->addWidget(question("11.", QStringLiteral("Enter the number of seconds between dial attempts when sending faxes"),
                          page));
    v->addLayout(fieldRow(RetryWait, QStringLiteral("seconds")));
    v->addWidget(question("12.", QStringLiteral("Enter the number of seconds to wait for a connection after dialing "
                                                "the number"),
                          page));
    v->addLayout(fieldRow(Timeout, QStringLiteral("seconds")));

    v->addWidget(question("13.",
                          QStringLiteral("If the modem is not connected to a phone line which supplies a dial tone, "
                                         "check  Blind Dial.(This is the same as sending the ATX3 modem command)"),
                          page));
    BlindDial = new QCheckBox(QStringLiteral("Blind Dial"), page);
    BlindDial->setObjectName(QStringLiteral("BlindDial"));
    v->addLayout(fieldRow(BlindDial));
    v->addWidget(question("14.",
                          QStringLiteral("Check this box to ignore busy signals. In certain countries, some modems "
                                         "falsely interpret the phone ringing as a busy signal. ONLY CHECK THIS BOX IF "
                                         "THIS SITUATION APPLIES TO YOU! (This is the same as sending the ATX2 modem "
                                         "command)"),
                          page));
    IgnoreBusy = new QCheckBox(QStringLiteral("Ignore Busy Signal"), page);
    IgnoreBusy->setObjectName(QStringLiteral("IgnoreBusy"));
    v->addLayout(fieldRow(IgnoreBusy));
    v->addStretch(1);
    return page;
}

QWidget* TPreferences::buildReceivingPage1() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("ReceivingPage1"));
    auto* v = new QVBoxLayout(page);
    // Returns a factory rather than a button, so each add...Question function decides when the
    // button is made. The copy lambda runs on every click and reads the sending control's state at
    // that moment.
    const auto sameAsSend = [this](const char* name, std::function<void()> copy) {
        return [this, name, copy = std::move(copy)] {
            auto* b = button(name, QStringLiteral("Same as SEND"));
            b->setToolTip(QStringLiteral("Use the setting chosen for sending faxes"));
            connect(b, &QPushButton::clicked, this, copy);
            return b;
        };
    };

    FaxClassReceive = addClassQuestion(
        v, page, "15.", "RECEIVING", "Receive",
        sameAsSend("SameClassButton", [this] { check(FaxClassReceive, FaxClass->checkedId()); }));
    TransferRateReceive = addRateQuestion(v, page, "16.", "RECEIVING", "Receive", sameAsSend("SameRateButton", [this] {
                                              TransferRateReceive->setCurrentIndex(TransferRate->currentIndex());
                                          }));
    InitStringReceive =
        addInitQuestion(v, page, "17.", "RECEIVING", "Receive",
                        sameAsSend("SameInitButton", [this] { InitStringReceive->setText(InitString->text()); }));
    v->addStretch(1);
    return page;
}

QWidget* TPreferences::buildReceivingPage2() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("ReceivingPage2"));
    auto* v = new QVBoxLayout(page);

    v->addWidget(question("18.", QStringLiteral("Select which ring the program should answer on, when in receive mode"),
                          page));
    auto* rings = new QGridLayout;
    QStringList captions;
    for (int i = 1; i <= 8; ++i) captions << QString::number(i);
    // Rings 1 to 8 get ids 0 to 7; the settings store the ring number, the id plus one.
    AnswerOnRing = radioGroup(this, rings, captions, 8, QStringLiteral("AnswerOnRing"));
    rings->setColumnStretch(8, 1);
    v->addLayout(indented(rings));

    v->addWidget(question("19.", QStringLiteral("Check this box to start receiving faxes as soon as the program starts "
                                                "up"),
                          page));
    AtStartup = new QCheckBox(QStringLiteral("Start Receiving at program startup"), page);
    AtStartup->setObjectName(QStringLiteral("AtStartup"));
    auto* startup = new QHBoxLayout;
    startup->addWidget(AtStartup);
    v->addLayout(indented(startup));

    ECMReceive = addEcmQuestion(v, page, "20.", "RECEIVING", "Receive");
    v->addStretch(1);
    return page;
}

QWidget* TPreferences::buildReceivingPage3() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("ReceivingPage3"));
    auto* v = new QVBoxLayout(page);

    v->addWidget(question("21.", QStringLiteral("If you would like an audible alert when receiving a fax, fill in the "
                                                "details below"),
                          page));
    Wav = new QLineEdit(page);
    Wav->setObjectName(QStringLiteral("Wav"));
    auto* wavLabel = new QLabel(QStringLiteral("Select &WAV File to play when receiving a fax:"), page);
    wavLabel->setBuddy(Wav);
    auto* choose = button("ChooseButton", QStringLiteral("&Choose"));
    auto* play = button("PlayNowButton", QStringLiteral("Play &Now"));
    auto* none = button("NoneButton", QStringLiteral("None"));
    choose->setToolTip(QStringLiteral("Pick a sound file"));
    play->setToolTip(QStringLiteral("Listen to the sound file"));
    none->setToolTip(QStringLiteral("Play no sound when a fax arrives"));
    connect(choose, &QPushButton::clicked, this, &TPreferences::ChooseWavButtonClick);
    connect(play, &QPushButton::clicked, this, &TPreferences::PlayNowButtonClick);
    connect(none, &QPushButton::clicked, this, &TPreferences::NoneButtonClick);
    auto* wav = new QVBoxLayout;
    wav->addWidget(wavLabel);
    auto* wavRow = new QHBoxLayout;
    wavRow->addWidget(Wav, 1);
    wavRow->addWidget(choose);
    wavRow->addWidget(play);
    wavRow->addWidget(none);
    wav->addLayout(wavRow);
    // The other way of hearing about a fax: a notice on the desktop, which also opens it.
    Notify = new QCheckBox(QStringLiteral("Show a desktop &notice when a fax arrives"), page);
    Notify->setObjectName(QStringLiteral("Notify"));
    Notify->setToolTip(QStringLiteral("A notice from the desktop for each fax received, with a button that "
                                      "opens the fax"));
    wav->addWidget(Notify);
    v->addLayout(indented(wav));

    v->addWidget(question("22.",
                          QStringLiteral("If you would like to print each fax as it is received, please check below, "
                                         "and then select the printer to send faxes to. (we recommend leaving it as the "
                                         "Default Windows Printer)"),
                          page));
    PrintOnReceipt =
        new QCheckBox(QStringLiteral("Print each fax as it is received, on the following printer:"), page);
    PrintOnReceipt->setObjectName(QStringLiteral("PrintOnReceipt"));
    // Items hold printer names as data, which can differ from the shown text; setPrinters fills
    // the list.
    Printer = new QComboBox(page);
    Printer->setObjectName(QStringLiteral("Printer"));
    auto* print = new QVBoxLayout;
    print->addWidget(PrintOnReceipt);
    print->addWidget(Printer);
    v->addLayout(indented(print));
    v->addStretch(1);
    return page;
}

// ---- the record ----

void TPreferences::fillDeviceLists() {
    // Refills every port's list from the serial devices present while keeping the text each field
    // showed. Item text is a label for the user and item data is the path to open.
    const std::vector<fax::SerialDevice> devices = fax::listSerialDevices();
    for (QComboBox* combo : PortDevices) {
        const QString text = combo->currentText();
        combo->clear();
        for (const fax::SerialDevice& d : devices) {
            const QString path = fromStd(d.path);
            const QString label = fromStd(d.label);
            // A by-id link is listed by the modem's maker and model, a plain device by its path.
            const bool plain = label.isEmpty() || label == path || path.endsWith(QLatin1Char('/') + label);
            combo->addItem(plain ? path : QStringLiteral("%1  (%2)").arg(label, path), path);
        }
        // Index -1 selects no item, so the field shows the restored text rather than the first
        // device.
        combo->setCurrentIndex(-1);
        combo->setEditText(text);
    }
}

void TPreferences::setPrinters(const QStringList& printers) {
    // The selection is read as data before clearing, so it can be found again among the new
    // entries.
    const QString current = Printer->currentData().toString();
    Printer->clear();
    // The default printer entry always comes first, shown through ui::printerDisplayName with
    // kDefaultPrinterName as its data; a listed printer with that same name isn't added a second
    // time.
    Printer->addItem(ui::printerDisplayName(QLatin1String(kDefaultPrinterName)), QLatin1String(kDefaultPrinterName));
    for (const QString& name : printers)
        if (name != QLatin1String(kDefaultPrinterName)) Printer->addItem(name, name);
    Printer->setCurrentIndex(std::max(0, Printer->findData(current)));
}

// Returns item data, the names storeSettings would store, rather than the shown text; the first is
// always the default printer's name.
QStringList TPreferences::printerEntries() const {
    QStringList entries;
    for (int i = 0; i < Printer->count(); ++i) entries << Printer->itemData(i).toString();
    return entries;
}

void TPreferences::loadSettings(const Settings& s) {
    // The whole record is kept, so controlSettings can return the fields the wizard shows no
    // control for.
    loaded_ = s;
    Timeout->setText(QString::number(s.Timeout));
    TransferRate->setCurrentIndex(rateToIndex(s.MaximumBPS));
    Wav->setText(fromStd(s.Wav));
    Notify->setChecked(s.Notify);
    UserFax->setText(fromStd(s.Fax));
    UserName->setText(fromStd(s.Name));
    DialPrefix->setText(fromStd(s.DialPrefix));
    DialSuffix->setText(fromStd(s.DialSuffix));
    InitString->setText(fromStd(s.InitString));
    DialAttempts->setText(QString::number(s.DialAttempts));
    RetryWait->setText(QString::number(s.RetryWait));
    // Any number other than the simulated port is clamped into the Com range: a value past the
    // last port checks the last port, and a negative one checks Com1.
    check(ComPort, s.ComPort == kSimulatedPort ? kSimulatedPort : std::clamp(s.ComPort, 0, kPortCount - 1));
    for (int i = 0; i < kPortCount; ++i) PortDevices[std::size_t(i)]->setEditText(fromStd(s.deviceForPort(i)));
    // A class code no version wrote shows (and is stored) as auto detect.
    check(FaxClass, settingFromFaxClass(faxClassFromSetting(s.FaxClass)));
    // A stored ring of 0 shows as ring 1 and one of 12 as ring 8; the button id is the ring less
    // one.
    check(AnswerOnRing, std::clamp(s.AnswerOnRing, 1, 8) - 1);
    AtStartup->setChecked(s.AtStartup);
    BlindDial->setChecked(s.BlindDial);
    IgnoreBusy->setChecked(s.IgnoreBusy);
    // Only 1 means pulse; any other stored value shows as tone.
    check(ToneOrPulse, s.ToneOrPulse == 1 ? 1 : 0);
    ResetString->setText(fromStd(s.ResetString));
    ResetAfterString->setText(fromStd(s.ResetAfterString));
    ECM->setChecked(s.ECM);
    ECMReceive->setChecked(s.ECMReceive);
    InitStringReceive->setText(fromStd(s.InitStringReceive));
    check(FaxClassReceive, settingFromFaxClass(faxClassFromSetting(s.FaxClassReceive)));
    TransferRateReceive->setCurrentIndex(rateToIndex(s.MaximumBPSReceive));
    PrintOnReceipt->setChecked(s.PrintOnReceipt);
    // A printer that is no longer installed falls back to the default printer.
    Printer->setCurrentIndex(std::max(0, Printer->findData(fromStd(s.PrintOnReceiptPrinter))));
}

// Writes every control into s. A number field without a whole, non-negative number leaves s's
// value alone, and a group with nothing checked stores 0 through std::max.
void TPreferences::storeSettings(Settings& s) const {
    if (auto n = wholeNumber(Timeout)) s.Timeout = *n;
    s.MaximumBPS = indexToRate(TransferRate->currentIndex());
    s.Wav = toStd(Wav->text());
    s.Notify = Notify->isChecked();
    s.Fax = toStd(UserFax->text());
    s.Name = toStd(UserName->text());
    s.DialPrefix = toStd(DialPrefix->text());
    s.DialSuffix = toStd(DialSuffix->text());
    s.InitString = toStd(InitString->text());
    if (auto n = wholeNumber(DialAttempts)) s.DialAttempts = *n;
    if (auto n = wholeNumber(RetryWait)) s.RetryWait = *n;
    s.ComPort = std::max(0, ComPort->checkedId());
    const Settings defaults;
    for (std::size_t i = 0; i < s.Ports.size(); ++i) {
        // An emptied field goes back to the device the port has by default, as reading the
        // file would do anyway.
        const std::string device = toStd(PortDevices[i]->currentText().trimmed());
        s.Ports[i] = device.empty() ? defaults.Ports[i] : device;
    }
    s.FaxClass = std::max(0, FaxClass->checkedId());
    // Ids 0 to 7 are stored as rings 1 to 8; with no ring checked, ring 1 is stored.
    s.AnswerOnRing = std::max(0, AnswerOnRing->checkedId()) + 1;
    s.AtStartup = AtStartup->isChecked();
    s.BlindDial = BlindDial->isChecked();
    s.IgnoreBusy = IgnoreBusy->isChecked();
    s.ToneOrPulse = std::max(0, ToneOrPulse->checkedId());
    s.ResetString = toStd(ResetString->text());
    s.ResetAfterString = toStd(ResetAfterString->text());
    s.ECM = ECM->isChecked();
    s.ECMReceive = ECMReceive->isChecked();
    s.InitStringReceive = toStd(InitStringReceive->text());
    s.FaxClassReceive = std::max(0, FaxClassReceive->checkedId());
    s.MaximumBPSReceive = indexToRate(TransferRateReceive->currentIndex());
    s.PrintOnReceipt = PrintOnReceipt->isChecked();
    // The entry's data is stored, not its text; an empty name becomes the default printer's name.
    s.PrintOnReceiptPrinter = toStd(Printer->currentData().toString());
    if (s.PrintOnReceiptPrinter.empty()) s.PrintOnReceiptPrinter = kDefaultPrinterName;
}

// Lays the controls over a copy of the loaded record, so the modem checks can use unsaved edits
// while Cancel still discards them.
Settings TPreferences::controlSettings() const {
    Settings s = loaded_;
    storeSettings(s);
    return s;
}

// ---- navigation ----

int TPreferences::currentPage() const { return Pages->currentIndex(); }

// Every page change passes through here. Numbers out of range clamp to the first or last page, and
// the selector is moved with its signals blocked so the change isn't reported back to
// PageSelectorChange.
void TPreferences::setPage(int page) {
    page = std::clamp(page, 0, kPreferencesPageCount - 1);
    Pages->setCurrentIndex(page);
    PageTitle->setText(QString::fromLatin1(kPageTitles[page]));
    const QSignalBlocker block(PageSelector);
    PageSelector->setCurrentIndex(page);
    updateButtons();
}

void TPreferences::updateButtons() {
    const int page = currentPage();
    const bool last = page == kPreferencesPageCount - 1;
    BackButton->setEnabled(page > 0);
    NextButton->setEnabled(!last);
    // On the first run every page is seen before the settings can be saved.
    FinishButton->setEnabled(last || !firstRun_);
    NextButton->setDefault(!last);
    FinishButton->setDefault(last);
}

void TPreferences::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The notice follows the first-run flag given at construction, set again on every showing.
    FirstRunNotice->setVisible(firstRun_);
}

// The bound makes Back do nothing on the first page, as Next does on the last.
void TPreferences::BackButtonClick() {
    if (currentPage() > 0) setPage(currentPage() - 1);
}

void TPreferences::NextButtonClick() {
    if (currentPage() < kPreferencesPageCount - 1) setPage(currentPage() + 1);
}

// A selector index is a page number, since its items follow kPageTitles.
void TPreferences::PageSelectorChange(int page) { setPage(page); }

void TPreferences::FinishButtonClick() {
    // Nothing happens while Finish is disabled; otherwise the dialog is accepted only once the
    // user confirms saving.
    if (!FinishButton->isEnabled()) return;
    if (ui::questionYes(QStringLiteral("Save changes?"), QStringLiteral("Save Preferences"))) accept();
}

void TPreferences::CancelButtonClick() { reject(); }

// Page 0 maps to the information topic, 1 to the modem topic, 2 to 4 to sending and 5 onward to
// receiving; page 3, for instance, opens the sending topic, and negative numbers count as the
// first page.
int TPreferences::helpTopicForPage(int page) {
    return page <= 0   ? kHelpWizardInformation
           : page == 1 ? kHelpWizardModem
           : page <= 4 ? kHelpWizardSending
                       : kHelpWizardReceiving;
}

void TPreferences::HelpButtonClick() {
    ui::showHelpTopic(ui::helpFileLocation(folder_), helpTopicForPage(currentPage()));
}

void TPreferences::TroubleshootingButtonClick() {
    ui::showHelpTopic(ui::helpFileLocation(folder_), kHelpWizardTroubleshooting);
}

// ---- modem checks ----

void TPreferences::FindModemButtonClick() {
    // Without a findModem callback the button does nothing. The result's portNumber is one-based:
    // 3 names Com3, the button with id 2.
    if (!checks_.findModem) return;
    // The search tries the devices as they stand on the page, typed changes included.
    const maintenance::FoundModem found = checks_.findModem(controlSettings(), this);
    const int selected = std::max(0, ComPort->checkedId());
    // A modem on a Com port other than the checked one is offered as the new choice; on the
    // checked port nothing is asked.
    if (found.portNumber > 0 && found.portNumber <= kPortCount) {
        if (found.portNumber != selected + 1 &&
            ui::questionYes(QStringLiteral("Set Com Port to Com %1").arg(found.portNumber), QStringLiteral("Com Port")))
            check(ComPort, found.portNumber - 1);
    } else if (found.portNumber == 0 && !found.device.empty()) {
        // A modem on a device none of Com1..Com6 stands for: the selected port can be made to.
        const QString device = fromStd(found.device);
        if (ui::questionYes(QStringLiteral("A modem was found on %1.\nSet Com Port Com%2 to %1 ?")
                                .arg(device)
                                .arg(selected + 1),
                            QStringLiteral("Com Port")))
            PortDevices[std::size_t(selected)]->setEditText(device);
    }
}

void TPreferences::CheckFaxClassButtonClick() {
    if (!checks_.checkFaxClass) return;
    // The fax class is checked on the line for the checked port, built from the page's current
    // settings.
    const int portIndex = std::max(0, ComPort->checkedId());
    const maintenance::FaxClassFound found =
        checks_.checkFaxClass(fax::lineForPort(controlSettings(), portIndex), this);
    // Only indexes 0 to 2 name a class; any other result changes nothing. Index 1 offers id 2, the
    // second class after auto detect.
    if (found.index < 0 || found.index > 2) return;
    // Both buttons offer the class for receiving: sending keeps what the user chose.
    const int id = found.index + 1;  // after "auto detect"
    if (id != FaxClassReceive->checkedId() &&
        ui::questionYes(QStringLiteral("Set fax class as %1 ?").arg(found.name), QStringLiteral("Fax Class")))
        check(FaxClassReceive, id);
}

// ---- sound ----

void TPreferences::ChooseWavButtonClick() {
    // Qt's own file dialog opens in the program folder and accepts only an existing file.
    QFileDialog dialog(this, QStringLiteral("Select WAV File"), QString::fromStdString(folder_.string()),
                       QStringLiteral("WAVE files (*.wav *.WAV)"));
    dialog.setObjectName(QStringLiteral("WavDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QFileInfo current(Wav->text());
    // When the field already names an existing file, the dialog opens in that file's folder with
    // the file selected.
    if (!Wav->text().isEmpty() && current.isFile()) {
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.absoluteFilePath());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString chosen = dialog.selectedFiles().first();
    // Only a name containing ".WAV", in any case, is taken; any other choice leaves the field as
    // it was.
    if (chosen.toUpper().contains(QLatin1String(".WAV"))) Wav->setText(chosen);
}

void TPreferences::PlayNowButtonClick() {
    const QString file = Wav->text();
    // An empty field or a path that isn't an existing file plays nothing.
    if (file.isEmpty() || !QFileInfo(file).isFile()) return;
    // Without a sound device the alert is silent; that is not worth a message.
    if (QMediaDevices::audioOutputs().isEmpty()) return;
    // One QSoundEffect, owned by the dialog, is made at the first play and reused; stopping it
    // first cuts off a sound that is still playing.
    if (!sound_) sound_ = new QSoundEffect(this);
    sound_->stop();
    sound_->setSource(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
    sound_->play();
}

void TPreferences::NoneButtonClick() { Wav->clear(); }

// ---- running ----

namespace {

// Starts empty and is replaced by setModemPresenceCheck; while set, anyModemAnswers returns its
// answer instead of probing devices.
std::function<bool()>& modemPresenceCheck() {
    static std::function<bool()> check;
    return check;
}

// Whether a modem answers on any serial device of this machine.
bool anyModemAnswers() {
    // Probes the serial devices one at a time under a wait cursor and stops at the first that
    // answers as a modem; the pump processes events during each probe so the window keeps
    // repainting.
    if (modemPresenceCheck()) return modemPresenceCheck()();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool found = false;
    for (const fax::SerialDevice& d : fax::listSerialDevices()) {
        maintenance::ProbeOptions options;
        options.pump = [] {
            QCoreApplication::processEvents();
            return true;
        };
        if (maintenance::probeModem(d.path, options).outcome == maintenance::ProbeOutcome::Modem) {
            found = true;
            break;
        }
    }
    // Reached both when a modem was found and when the list ran out, so the wait cursor is always
    // restored.
    QApplication::restoreOverrideCursor();
    return found;
}

}  // namespace

// Setting an empty function brings back the device probing.
void setModemPresenceCheck(std::function<bool()> check) { modemPresenceCheck() = std::move(check); }

bool runPreferences(Settings& settings, const std::filesystem::path& programFolder, QWidget* parent) {
    // The first-run flag is cleared on the caller's record before the dialog runs, so it is false
    // in memory whether the user finishes or cancels, and false in the file written on Finish.
    const bool firstRun = settings.FirstRun;
    settings.FirstRun = false;
    // A dialog given no parent is placed over the main window.
    TPreferences dialog(programFolder, firstRun, parent ? parent : ui::mainWindow());
    // The dialog shows a copy; proposing the simulated line changes only that copy, and the change
    // reaches settings only through storeSettings on Finish.
    Settings shown = settings;
    // The first start on a machine where no modem answers proposes the simulated line, so
    // that the program can be tried at once.
    if (firstRun && !anyModemAnswers()) shown.ComPort = kSimulatedPort;
    dialog.loadSettings(shown);
    ui::centreOnShow(&dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    // storeSettings writes over the caller's record itself, not the copy, so fields the wizard
    // doesn't show keep their values from settings.
    dialog.storeSettings(settings);
    // A failure to write the file is shown in a message box, yet true is still returned, since the
    // record in memory has changed.
    try {
        settings.write(settingsFilePath(programFolder));
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromLocal8Bit(e.what()));
    }
    return true;
}

}  // namespace pellora::settings
