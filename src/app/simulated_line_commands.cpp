/*
 * Puts the simulated fax line's three commands on the main window's menu and keeps the line's
 * setup in step with the [SimulatedLine] section of the settings file. The free read and write
 * functions turn that section's Fault and Class values into a key of kSimulatedFaults and a
 * modem-class code. applySettings copies both into the line's config. The settings dialog writes
 * the user's choice through the write functions and then calls applySettings, so the new fault and
 * class take effect on the next call. The test-page command needs the simulated port and receive
 * mode on before it asks the line to call in.
 */
#include "app/simulated_line_commands.h"

#include <QAction>
#include <QButtonGroup>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QRadioButton>
#include <QTime>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <unistd.h>

#include "fax/components/line_factory.h"
#include "fax/components/simulated_line.h"
#include "fax/components/test_page.h"
#include "fax/image/fax_errors.h"
#include "settings/ini_file.h"
#include "ui/windows.h"

namespace pellora::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "SimulatedLine";

}  // namespace

// The index of each entry is also its radio button's id in the settings dialog, so the order here
// is the order shown. The first entry's empty key stands for no fault.
const SimulatedFault kSimulatedFaults[5] = {
    {"", "No fault: every call goes through", ""},
    {"busy", "Busy: the number is busy twice, then answers", "busy:2"},
    {"no-answer", "No answer: nobody picks up", "no-answer"},
    {"rtn", "A page refused: the fax machine asks for the first page again", "rtn:1"},
    {"carrier-lost", "The line drops in the middle of the first page", "carrier-lost:1"},
};

// Returns the stored key only if it equals one of the table's keys. For example, "busy" comes back
// as "busy", while "busy:2" or a misspelt value comes back as "", the no-fault entry.
std::string readSimulatedFault(const fs::path& settingsFile) {
    settings::IniFile ini;
    ini.load(settingsFile);
    const std::string key = ini.readString(kSection, "Fault", "");
    for (const auto& f : kSimulatedFaults)
        if (key == f.key) return key;
    return {};
}

// loadForUpdate reads the existing file so that writing one key leaves the file's other sections
// in place.
void writeSimulatedFault(const fs::path& settingsFile, const std::string& key) {
    settings::IniFile ini = settings::loadForUpdate(settingsFile);
    ini.writeString(kSection, "Fault", key);
    ini.saveAs(settingsFile);
}

// "2" gives 2 and "2.0" gives 20. A missing key reads as "1", and any other text, such as "3",
// also gives 1.
int readSimulatedModemClass(const fs::path& settingsFile) {
    settings::IniFile ini;
    ini.load(settingsFile);
    const std::string c = ini.readString(kSection, "Class", "1");
    return c == "2" ? 2 : c == "2.0" ? 20 : 1;
}

// Maps the codes back to their stored text: 2 to "2", 20 to "2.0", and every other value to "1".
// This makes the write the inverse of readSimulatedModemClass.
void writeSimulatedModemClass(const fs::path& settingsFile, int modemClass) {
    settings::IniFile ini = settings::loadForUpdate(settingsFile);
    ini.writeString(kSection, "Class", modemClass == 2 ? "2" : modemClass == 20 ? "2.0" : "1");
    ini.saveAs(settingsFile);
}

// The three actions are children of this object, and this object is a child of the window, so Qt
// deletes them along with the window.
SimulatedLineCommands::SimulatedLineCommands(settings::Settings& settings, fs::path programFolder, Hooks hooks,
                                             QWidget* window)
    : QObject(window), settings_(settings), folder_(std::move(programFolder)), hooks_(std::move(hooks)),
      window_(window) {
    testPageItem_ = new QAction(QStringLiteral("Fax Me a &Test Page"), this);
    testPageItem_->setObjectName(QStringLiteral("FaxMeTestPageItem"));
    testPageItem_->setStatusTip(QStringLiteral("The simulated fax machine calls and sends a test page"));
    openFolderItem_ = new QAction(QStringLiteral("Open Simulated-Line &Folder"), this);
    openFolderItem_->setObjectName(QStringLiteral("OpenSimulatedLineFolderItem"));
    openFolderItem_->setStatusTip(QStringLiteral("See the faxes the simulated fax machine received"));
    settingsItem_ = new QAction(QStringLiteral("Simulated Line &Settings..."), this);
    settingsItem_->setObjectName(QStringLiteral("SimulatedLineSettingsItem"));
    settingsItem_->setStatusTip(QStringLiteral("Faults to try: busy, no answer, a page refused, a line that drops"));
    connect(testPageItem_, &QAction::triggered, this, &SimulatedLineCommands::FaxMeTestPageClick);
    connect(openFolderItem_, &QAction::triggered, this, &SimulatedLineCommands::OpenFolderClick);
    connect(settingsItem_, &QAction::triggered, this, &SimulatedLineCommands::SimulatedLineSettingsClick);
}

fs::path SimulatedLineCommands::farFolder() const { return folder_ / "simulated-line"; }

// Starts from the line's current config, so fields not set here keep their values. Faults are
// cleared first, so a fault chosen earlier does not stay on when the stored key is now none.
void SimulatedLineCommands::applySettings() {
    fax::SimulatedLineConfig config = fax::SimulatedLine::instance().config();
    config.farFolder = farFolder().string();
    config.modemClass = readSimulatedModemClass(settings::settingsFilePath(folder_));
    config.faults.clear();
    const std::string key = readSimulatedFault(settings::settingsFilePath(folder_));
    // At most one entry matches. Its fault text is added only if it is non-empty: "busy" adds
    // "busy:2", while the no-fault entry adds nothing.
    for (const auto& f : kSimulatedFaults)
        if (key == f.key && *f.fault) config.faults.push_back(f.fault);
    fax::SimulatedLine::instance().configure(config);
}

void SimulatedLineCommands::addTo(QMenu* menu, QAction* before) {
    auto* sub = new QMenu(QStringLiteral("Simulated &Line"), menu);
    menu->insertMenu(before, sub);
    sub->setObjectName(QStringLiteral("SimulatedLineMenu"));
    sub->addAction(testPageItem_);
    sub->addAction(openFolderItem_);
    sub->addAction(settingsItem_);
}

void SimulatedLineCommands::FaxMeTestPageClick() {
    // Either the configured port is the simulated one by name, or the line the factory builds for
    // that port says it is simulated.
    if (settings_.ComPort != settings::kSimulatedPort &&
        !fax::lineForPort(settings_, settings_.ComPort).simulated) {
        ui::informationBox(QStringLiteral("The test page comes over the simulated fax line.\r\rChoose \"%1\" as "
                                          "the port in the Preferences first.")
                               .arg(QString::fromLatin1(fax::kSimulatedLineCaption)));
        return;
    }
    if (!hooks_.receiveModeOn()) {
        if (!ui::questionYes(QStringLiteral("Receive mode is off, so nobody would answer the test call.\r\r"
                                            "Start receive mode now?"),
                             QStringLiteral("Fax Me a Test Page")))
            return;
        hooks_.startReceiveMode();
        // startReceiveMode can fail, so receive mode is checked again before any call is placed.
        if (!hooks_.receiveModeOn()) return;  // it said why
    }
    const QString date = QLocale().toString(QDate::currentDate(), QLocale::LongFormat) + QStringLiteral("  ") +
                         QLocale().toString(QTime::currentTime(), QLocale::ShortFormat);
    // The process id in the name keeps two running copies from writing the same temporary page.
    const fs::path page = fs::temp_directory_path() / ("pellora-test-page-" + std::to_string(::getpid()) + ".PLF");
    std::string error;
    int rc = fax::writeTestPage(page.string(), "Pellora", date.toStdString());
    // The line is asked to call in only if the page was written. Otherwise the writer's code
    // becomes the message text, so both failures end in the same box below.
    if (rc == 0) rc = fax::SimulatedLine::instance().callIn(page.string(), error);
    else error = fax::faxErrorText(rc);
    std::error_code ec;
    // The temporary page is removed whether the call-in succeeded or not.
    fs::remove(page, ec);  // the line has its own copy
    if (rc != 0) {
        ui::informationBox(QStringLiteral("The test page could not be sent:\r\r") + QString::fromStdString(error));
        return;
    }
    hooks_.setStatusText(QStringLiteral("The simulated fax machine is calling..."));
}

void SimulatedLineCommands::OpenFolderClick() {
    std::error_code ec;
    // The folder is created first so the file manager has something to open even before any fax
    // arrives. A failure is ignored here and shows up when the folder cannot be opened.
    fs::create_directories(farFolder(), ec);
    const QString folder = QString::fromStdString(farFolder().string());
    if (!hooks_.openFolder(folder))
        ui::informationBox(QStringLiteral("The folder could not be opened:\r\r") + folder);
}

void SimulatedLineCommands::SimulatedLineSettingsClick() {
    QDialog dialog(window_);
    dialog.setObjectName(QStringLiteral("SimulatedLineSettings"));
    dialog.setWindowTitle(QStringLiteral("Simulated Line"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* intro = new QLabel(QStringLiteral("The simulated fax line answers every number with a fax machine that "
                                            "files what it receives in:\n%1\n\nTo see how the program copes with "
                                            "a bad line, choose a fault for the calls from now on:")
                                 .arg(QString::fromStdString(farFolder().string())));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* box = new QGroupBox(QStringLiteral("Faults"));
    auto* boxLayout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(&dialog);
    const std::string current = readSimulatedFault(settings::settingsFilePath(folder_));
    // The button id is the table index, so checkedId later indexes kSimulatedFaults directly. If
    // the stored key is not in the table, no button starts checked.
    for (int i = 0; i < 5; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(kSimulatedFaults[i].caption));
        // The empty key has no usable text for an object name, so that button is named Fault_none.
        b->setObjectName(QStringLiteral("Fault_%1").arg(QString::fromLatin1(*kSimulatedFaults[i].key ? kSimulatedFaults[i].key : "none")));
        group->addButton(b, i);
        boxLayout->addWidget(b);
        if (current == kSimulatedFaults[i].key) b->setChecked(true);
    }
    layout->addWidget(box);
    // The modem's class: the engine drives each as it would a real modem of that class.
    auto* classBox = new QGroupBox(QStringLiteral("Modem class"));
    auto* classLayout = new QHBoxLayout(classBox);
    auto* classes = new QButtonGroup(&dialog);
    const int currentClass = readSimulatedModemClass(settings::settingsFilePath(folder_));
    const std::pair<int, const char*> classItems[] = {{1, "Class 1"}, {2, "Class 2"}, {20, "Class 2.0"}};
    // Here the id is the class code itself (1, 2 or 20), so checkedId gives the value to store
    // without a lookup.
    for (const auto& [code, caption] : classItems) {
        auto* b = new QRadioButton(QString::fromLatin1(caption));
        b->setObjectName(QStringLiteral("Class_%1").arg(code));
        classes->addButton(b, code);
        classLayout->addWidget(b);
        if (code == currentClass) b->setChecked(true);
    }
    layout->addWidget(classBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    ui::centreOnShow(&dialog);
    if (dialog.exec() != QDialog::Accepted) return;
    // checkedId is -1 when no button is checked. That falls back to index 0 (no fault), and for
    // the classes to 1.
    const int chosen = std::max(0, group->checkedId());
    // A throw from either write shows an error and skips applySettings. The line then keeps its
    // previous setup.
    try {
        writeSimulatedFault(settings::settingsFilePath(folder_), kSimulatedFaults[chosen].key);
        writeSimulatedModemClass(settings::settingsFilePath(folder_), std::max(1, classes->checkedId()));
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromLocal8Bit(e.what()));
        return;
    }
    applySettings();
}

}  // namespace pellora::app
