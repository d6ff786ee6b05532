// The main window's maintenance commands: Fax Log Cleanup (the data manager, followed by the
// index rebuild when faxes were deleted), Rebuild Indexes and Configuration Information.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>

#include "settings/settings.h"

namespace pellora::store {
class FaxStore;
}

namespace pellora::maintenance {

class MaintenanceCommands : public QObject {
    Q_OBJECT
public:
    // What the commands need of the main window.
    struct Hooks {
        std::function<void(bool)> setGridsFollowing;  // the main lists stop (false) or resume
        std::function<void()> setButtons;             // the window's command states
    };

    MaintenanceCommands(store::FaxStore& store, const settings::Settings& settings,
                        std::filesystem::path programFolder, std::filesystem::path receiveFolder, Hooks hooks,
                        QObject* parent = nullptr);

public slots:
    void FaxLogCleanupClick();
    void RebuildIndexesClick();
    void ConfigurationInformationClick();

private:
    store::FaxStore& store_;
    const settings::Settings& settings_;
    std::filesystem::path folder_;
    std::filesystem::path receiveFolder_;
    Hooks hooks_;
};

}  // namespace pellora::maintenance
