/*
 * Routes three main-window commands to their windows. Fax Log Cleanup and Rebuild Indexes run
 * between setGridsFollowing(false) and setGridsFollowing(true), so the main lists stop following
 * the store while its tables change. setButtons then refreshes the window's command states. Either
 * hook may be left empty and is then skipped.
 */
#include "maintenance/maintenance_commands.h"

#include "maintenance/configuration_info.h"
#include "maintenance/data_manager.h"
#include "maintenance/rebuild_indexes.h"
#include "store/fax_store.h"
#include "ui/windows.h"

namespace pellora::maintenance {

MaintenanceCommands::MaintenanceCommands(store::FaxStore& store, const settings::Settings& settings,
                                         std::filesystem::path programFolder, std::filesystem::path receiveFolder,
                                         Hooks hooks, QObject* parent)
    : QObject(parent), store_(store), settings_(settings), folder_(std::move(programFolder)),
      receiveFolder_(std::move(receiveFolder)), hooks_(std::move(hooks)) {}

void MaintenanceCommands::FaxLogCleanupClick() {
    // The main lists look away while the data manager changes their tables.
    if (hooks_.setGridsFollowing) hooks_.setGridsFollowing(false);
    // The form lives in its own block, so it is destroyed before the rebuild starts; its answer is
    // copied out first.
    bool deleted = false;
    {
        TDMForm form(store_, receiveFolder_, ui::mainWindow());
        form.exec();
        deleted = form.faxesDeleted();
    }
    // The index rebuild runs only when the data manager reports deleted faxes.
    if (deleted) runRebuildIndexes(store_, ui::mainWindow());
    if (hooks_.setGridsFollowing) hooks_.setGridsFollowing(true);
    if (hooks_.setButtons) hooks_.setButtons();
}

void MaintenanceCommands::RebuildIndexesClick() {
    if (hooks_.setGridsFollowing) hooks_.setGridsFollowing(false);
    runRebuildIndexes(store_, ui::mainWindow());
    if (hooks_.setGridsFollowing) hooks_.setGridsFollowing(true);
    if (hooks_.setButtons) hooks_.setButtons();
}

void MaintenanceCommands::ConfigurationInformationClick() {
    showConfigurationInformation(settings_, folder_, ui::mainWindow());
}

}  // namespace pellora::maintenance
