// Probing serial devices for a fax modem, shared by the Find Modem and Check Fax Class
// windows, the configuration report and plxfax.
//
// A probe never hangs: the device is opened without waiting for carrier, and every answer is
// waited for a fixed number of 55 ms ticks. What went wrong is said in words the user can act
// on: the group to join for a device they may not open, the program holding a busy port, and
// ModemManager for a USB modem that answers nothing while ModemManager runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fax/components/line_factory.h"
#include "fax/engine/serial_devices.h"
#include "settings/settings.h"

namespace pellora::maintenance {

enum class ProbeOutcome {
    Modem,         // answered "OK" to "AT"
    NoAnswer,      // opened, but nothing answered
    NoDevice,      // no such device (-2001)
    InUse,         // held by another program (-2005) or already open in this one (-2008)
    NoPermission,  // this user may not open it
    Error,         // anything else; `detail` says what
};

struct ProbeOptions {
    // Also ask "ATI", "ATI3" and "AT+FCLASS=?" of a modem that answered (the report).
    bool askIdentity = false;
    std::string lockDirectory = "/var/lock";
    std::string procRoot = "/proc";
    // Let pending window messages run during the waits; false from it stops the probe.
    std::function<bool()> pump;
};

struct ProbeResult {
    std::string device;
    ProbeOutcome outcome = ProbeOutcome::Error;
    int code = 0;         // the port's error code when it did not open
    std::string detail;   // what the port said in words (may be empty)
    std::string holder;   // InUse: "PID 1234 (minicom)" when it could be found
    std::string hint;     // what the user can do about it (may be empty)
    // askIdentity: each command with the modem's answer, cleaned (echo and final "OK" removed).
    std::vector<std::pair<std::string, std::string>> answers;
};

ProbeResult probeModem(const std::string& device, const ProbeOptions& options = {});

// The modem's answer to one command, made fit to show: the echoed command, blank lines and the
// final "OK" dropped, control characters replaced by '?', lines joined with " / ", at most
// 200 characters.
std::string cleanModemAnswer(std::string_view raw, std::string_view command);

// The hint for a device this user may not open: the group that owns it and how to join it.
std::string permissionHint(const std::string& device);

// --- Find Modem --------------------------------------------------------------------------

struct ModemCandidate {
    std::string device;
    std::string label;    // "Com 1", or what the device list calls it
    int portNumber = 0;   // 1..6 for [Ports]' Com1..Com6, 0 for another device
};

// The devices Find Modem tries: Com1..Com6 as [Ports] maps them, then every other serial
// device found (a device reached under two names is tried once, as its Com port).
std::vector<ModemCandidate> findModemCandidates(const settings::Settings& settings,
                                                const std::vector<fax::SerialDevice>& found);

// The short text a Find Modem line shows for a probe: "MODEM", "Unknown", "Port does not
// exist", "Port is already open (could be modem)" and so on, with the holder or the hint.
std::string findModemOutcomeText(const ProbeResult& result);

// --- Check Fax Class -----------------------------------------------------------------------

struct FaxClassCheck {
    bool opened = false;
    int code = 0;            // the port's error code when it did not open
    std::string openError;   // the error in words when it did not open
    bool answered = false;   // the modem listed at least one class
    bool class1 = false, class2 = false, class2_0 = false;
    // The first supported of Class 1, Class 2, Class 2.0: 0, 1, 2; -1 none.
    int recommended() const { return class1 ? 0 : class2 ? 1 : class2_0 ? 2 : -1; }
};

// Opens the line, waits 12 ticks, resets the modem ("AT&F"), asks for its classes and closes.
// `querying` is told when the reset is done and the question is about to be asked.
FaxClassCheck checkFaxClasses(const fax::FaxLine& line, const std::function<bool()>& pump = {},
                              const std::string& lockDirectory = "/var/lock",
                              const std::function<void()>& querying = {});

}  // namespace pellora::maintenance
