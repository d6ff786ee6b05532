// plxfax report / modem-find: the configuration report and Find Modem without the windows.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "commands.h"
#include "fax/engine/serial_devices.h"
#include "maintenance/config_report.h"
#include "maintenance/modem_probe.h"
#include "settings/settings.h"

#ifdef PLXFAX_RICHTEXT
#include <QGuiApplication>

#include "maintenance/report_facts_qt.h"
#endif

namespace plxfax {

namespace fs = std::filesystem;
using namespace pellora;

namespace {

// POSIX access needs both write and search permission. A missing path fails access, so it also
// counts as not writable.
bool folderWritable(const fs::path& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0 && fs::is_directory(folder);
}

// "Sunday, December 3, 2026": the long date of a build without Qt's locale.
std::string todayLongDate() {
    const std::time_t t = std::time(nullptr);
    const std::tm* tm = std::localtime(&t);
    char day[64], year[16], buf[96];
    std::strftime(day, sizeof day, "%A, %B", tm);
    std::strftime(year, sizeof year, "%Y", tm);
    // tm_mday is printed with %d, so the day has no leading zero.
    std::snprintf(buf, sizeof buf, "%s %d, %s", day, tm->tm_mday, year);
    return buf;
}

}  // namespace

int reportCommand(const Args& args) {
    // The current folder is used when no folder argument is given.
    fs::path dir = ".";
    bool probe = true;
    bool dirGiven = false;
    for (const auto& a : args) {
        // Besides --no-probe, any argument starting with '-' is refused, and only one folder may
        // be named.
        if (a == "--no-probe") probe = false;
        else if (!a.empty() && a[0] == '-') throw UsageError{"unknown argument " + a};
        else if (dirGiven) throw UsageError{"one folder only"};
        else dir = a, dirGiven = true;
    }
    if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + ": no such folder");
    maintenance::ReportInput in;
    // An absolute, normalised path is stored, so the report shows the full folder path rather than
    // ".".
    in.programFolder = fs::absolute(dir).lexically_normal();
    in.folderWritable = folderWritable(in.programFolder);
    // Settings are read from the file found in the chosen folder.
    in.settings.read(settings::settingsFilePath(in.programFolder));
    in.system = maintenance::gatherSystemFacts();
    in.today = todayLongDate();
#ifdef PLXFAX_RICHTEXT
    std::unique_ptr<QGuiApplication> app;
    // A real display, when there is one, tells its screens; otherwise no window system is
    // needed at all.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        ensureGuiApplication(app);
    else {
        // With no display variables set, the offscreen platform lets Qt start without a window
        // system.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ensureGuiApplication(app);
    }
    maintenance::addWindowSystemFacts(in.system);
    // In a Qt build this replaces the plain date computed above.
    in.today = maintenance::todayLongDate();
#endif
    // Passing probe as false (--no-probe) lists the devices without probing modems.
    in.devices = maintenance::gatherDevices(in.settings, probe);
    std::fputs(maintenance::joinLines(maintenance::configurationReport(in)).c_str(), stdout);
    return 0;
}

int modemFindCommand(const Args& args) {
    std::vector<fax::SerialDevice> devices;
    for (const auto& a : args) {
        if (!a.empty() && a[0] == '-') throw UsageError{"unknown argument " + a};
        // A device named on the command line serves as both its path and its label, so no label is
        // added in parentheses.
        devices.push_back({a, a});
    }
    // Only when no device is named are the system's serial devices listed.
    if (devices.empty()) devices = fax::listSerialDevices();
    if (devices.empty()) {
        std::printf("no serial devices found\n");
        return 1;
    }
    std::string winner;
    for (const auto& d : devices) {
        // Every device is probed, even after a modem has answered, so each one gets a line.
        const maintenance::ProbeResult r = maintenance::probeModem(d.path);
        std::string name = d.path;
        if (d.label != d.path) name += " (" + d.label + ")";
        std::printf("%s: %s\n", name.c_str(), maintenance::findModemOutcomeText(r).c_str());
        // Flushing after each line shows progress while the next probe is still running.
        std::fflush(stdout);
        // Only the first device that answers as a modem is kept. It is printed alone on the last
        // line.
        if (r.outcome == maintenance::ProbeOutcome::Modem && winner.empty()) winner = d.path;
    }
    if (winner.empty()) {
        std::printf("no modem answered\n");
        return 1;
    }
    std::printf("%s\n", winner.c_str());
    return 0;
}

}  // namespace plxfax
