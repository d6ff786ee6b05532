/*
 * Builds FaxLine values from a settings port index or a device name, and opens a TComPort on a
 * line. The simulated line takes its device from the SimulatedLine singleton, and openLine starts
 * that line before opening the port.
 */
#include "fax/components/line_factory.h"

#include "fax/components/simulated_line.h"

namespace pellora::fax {

namespace {

// device is whatever the singleton reports now, which stays empty until the helper runs. openLine
// reads it again after starting.
FaxLine simulatedLine(int portNumber) {
    FaxLine line;
    line.name = kSimulatedLineCaption;
    line.portNumber = portNumber;
    line.simulated = true;
    line.device = SimulatedLine::instance().device();
    return line;
}

}  // namespace

FaxLine lineForPort(const settings::Settings& settings, int portIndex) {
    if (portIndex == settings::kSimulatedPort) return simulatedLine(portIndex + 1);
    FaxLine line;
    // An out-of-range index gives a line with port 0 and no device, and openLine answers ecBadId
    // for it.
    if (portIndex < 0 || portIndex >= settings::kPortCount) return line;
    line.portNumber = portIndex + 1;
    line.name = "Com" + std::to_string(line.portNumber);
    line.device = settings.deviceForPort(portIndex);
    // A [Ports] entry naming the simulated device gives the simulated line but keeps the ComN name
    // the user chose.
    if (line.device == kSimulatedDeviceName) {
        line = simulatedLine(line.portNumber);
        line.name = "Com" + std::to_string(line.portNumber);
    }
    return line;
}

FaxLine lineForDevice(const std::string& device) {
    if (device == kSimulatedDeviceName) return simulatedLine(0);
    FaxLine line;
    line.name = device;
    line.device = device;
    return line;
}

int openLine(TComPort& port, const FaxLine& line) {
    if (line.simulated) {
        std::string error;
        SimulatedLine& sim = SimulatedLine::instance();
        if (int rc = sim.start(error)) {
            port.setLastErrorText(error);
            return rc;
        }
        // The device is read after start because the helper reports its modem path only once it is
        // running.
        port.setDeviceName(sim.device());
        return port.open();
    }
    if (line.device.empty()) return ecBadId;
    port.setDeviceName(line.device);
    return port.open();
}

}  // namespace pellora::fax
