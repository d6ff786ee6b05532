// The configuration report: a plain-text account of the program, this machine, its serial
// devices and modems, and the settings, for the user to send to technical support.
//
// The core gathers what Linux tells (/etc/os-release, uname, /proc/cpuinfo, /proc/meminfo, the
// serial devices and their locks, the modems' own answers); the window adds what only the
// window system knows (screens, locale formats, the Qt version) and plxfax prints the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fax/engine/serial_devices.h"
#include "maintenance/modem_probe.h"
#include "settings/settings.h"

namespace pellora::maintenance {

struct MemoryFacts {
    std::uint64_t total = 0, available = 0;          // physical, bytes
    std::uint64_t swapTotal = 0, swapFree = 0;       // the page file's equivalent
    std::uint64_t commitLimit = 0, committed = 0;    // virtual memory
    bool known = false;
};

struct ScreenFacts {
    std::string name;
    int width = 0, height = 0;
    int depth = 0;        // bits per pixel
    double dpi = 0;       // logical dots per inch
    double scale = 1;     // device pixels per logical pixel
};

struct SystemFacts {
    std::string osName;       // PRETTY_NAME of /etc/os-release
    std::string kernel;       // uname: system, release, version, machine
    std::string cpuModel;
    int cpuCount = 0;
    MemoryFacts memory;
    // Filled by the window system's side; empty when there is none.
    std::string qtVersion;
    std::vector<ScreenFacts> screens;
    std::string userLanguage, systemLanguage, userCountry, systemCountry;
    std::string shortDate, longDate, shortTime, longTime;
    std::string groupSeparator = ",";  // thousands separator of the user's locale
};

struct DeviceFacts {
    fax::SerialDevice device;
    std::string lockState;  // "free", "locked by PID 1234 (minicom)", ...
    bool probed = false;
    ProbeResult probe;
};

struct ReportInput {
    std::string today;  // in the user's long date format
    SystemFacts system;
    std::filesystem::path programFolder;
    bool folderWritable = false;
    std::vector<DeviceFacts> devices;
    settings::Settings settings;
};

// The report, one string a line, in the layout the program has always used.
std::vector<std::string> configurationReport(const ReportInput& input);
std::string joinLines(const std::vector<std::string>& lines);

// --- gathering ---------------------------------------------------------------------------

// PRETTY_NAME (else NAME VERSION) of an os-release file's text; empty when neither is there.
std::string osPrettyName(std::string_view osRelease);
MemoryFacts parseMemInfo(std::string_view meminfo);
// The first "model name" (or "Processor"/"cpu model") and how many processors are listed.
void parseCpuInfo(std::string_view cpuinfo, std::string& model, int& count);

// What the core can find out about this machine (everything but the window system's part).
SystemFacts gatherSystemFacts();

// The serial devices found and Com1..Com6 of the settings, each with its lock state, probed
// for a modem when `probe` is set (modems are asked ATI, ATI3 and AT+FCLASS=?).
std::vector<DeviceFacts> gatherDevices(const settings::Settings& settings, bool probe,
                                       const ProbeOptions& options = {});

// "1,234,567" with the given separator.
std::string groupedNumber(std::uint64_t value, const std::string& separator = ",");

}  // namespace pellora::maintenance
