// The one place that knows which line a fax goes out on and how to open it.
//
// Every window and command that dials or answers asks this factory for its line instead of
// opening a device itself, so that a new kind of line (the simulated line, a SIP account) is
// one more case here and one more entry in the choosers, not a change in every caller. A line
// is a modem on a serial device: Com1..Com6, each mapped to a device by the [Ports] section of
// the settings, or a device named directly on the command line; or the simulated fax line
// (SimulatedLine), chosen as the seventh port (ComPort=6), as a [Ports] value "simulated", or
// as the device name "simulated".
#pragma once

#include <string>

#include "fax/engine/com_port.h"
#include "settings/settings.h"

namespace pellora::fax {

// The device name that stands for the simulated line, in [Ports] and on the command line.
inline constexpr const char* kSimulatedDeviceName = "simulated";
// What the choosers call it.
inline constexpr const char* kSimulatedLineCaption = "Simulated fax line (no modem)";

struct FaxLine {
    std::string name;    // what the user picked: "Com1".."Com6", or the device itself
    std::string device;  // the device path opened for it (the simulated line's once it runs)
    int portNumber = 0;  // 1..7 for Com1..Com6 and the simulated line; 0 for a device named directly
    bool simulated = false;
};

// The line behind port index 0..5 (Com1..Com6) or settings::kSimulatedPort of the settings.
// An index outside that range gives a line without a device, which fails to open with
// "comport doesn't exist".
FaxLine lineForPort(const settings::Settings& settings, int portIndex);
// A device named directly (plxfax --device); "simulated" is the simulated line.
FaxLine lineForDevice(const std::string& device);

// Opens `port` on `line`: 0, or the port's negative error code (no such device -2001, in use
// elsewhere -2005, already open here -2008); port.lastErrorText() then says more in words.
// The simulated line is started first when it is not running yet.
int openLine(TComPort& port, const FaxLine& line);

}  // namespace pellora::fax
