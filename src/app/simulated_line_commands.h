// The simulated fax line's commands: "Fax me a test page", "Open simulated-line folder" and
// the "Simulated line" settings (the faults a user can try: busy, no answer, a page refused,
// a line that drops).
//
// The simulated line itself is the core's (fax/components/simulated_line.h); this class
// points it at the program folder's "simulated-line" folder with the faults of PLX.INI's
// [SimulatedLine] section, and the main window only wires its actions in.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/settings.h"

class QAction;
class QMenu;
class QWidget;

namespace pellora::app {

// What PLX.INI's [SimulatedLine] Fault may hold, in the order the settings dialog lists them.
struct SimulatedFault {
    const char* key;      // stored in PLX.INI
    const char* caption;  // shown
    const char* fault;    // what the line plays ("" none)
};
extern const SimulatedFault kSimulatedFaults[5];

// The [SimulatedLine] Fault of the settings file; an unknown value reads as none ("").
std::string readSimulatedFault(const std::filesystem::path& settingsFile);
// Writes it, changing nothing else in the file; throws settings::WriteError.
void writeSimulatedFault(const std::filesystem::path& settingsFile, const std::string& key);
// The [SimulatedLine] Class of the simulated modem: 1, 2 or 20 (Class 2.0); anything else is 1.
int readSimulatedModemClass(const std::filesystem::path& settingsFile);
void writeSimulatedModemClass(const std::filesystem::path& settingsFile, int modemClass);

class SimulatedLineCommands : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> receiveModeOn;
        std::function<void()> startReceiveMode;  // as the Receive button does
        std::function<void(const QString&)> setStatusText;
        std::function<bool(const QString&)> openFolder;  // the desktop's file manager
    };

    SimulatedLineCommands(settings::Settings& settings, std::filesystem::path programFolder, Hooks hooks,
                          QWidget* window);

    // The far folder: the program folder's "simulated-line".
    std::filesystem::path farFolder() const;
    // Points the line at the far folder with the faults of the settings file.
    void applySettings();
    // Puts the three items into `menu` as a submenu before `before`.
    void addTo(QMenu* menu, QAction* before);

    QAction* testPageItem() const { return testPageItem_; }
    QAction* openFolderItem() const { return openFolderItem_; }
    QAction* settingsItem() const { return settingsItem_; }

public slots:
    void FaxMeTestPageClick();
    void OpenFolderClick();
    void SimulatedLineSettingsClick();

private:
    settings::Settings& settings_;
    std::filesystem::path folder_;
    Hooks hooks_;
    QWidget* window_;
    QAction* testPageItem_ = nullptr;
    QAction* openFolderItem_ = nullptr;
    QAction* settingsItem_ = nullptr;
};

}  // namespace pellora::app
