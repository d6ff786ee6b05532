#include "fax/components/line_factory.h"

namespace pellora::fax {

FaxLine lineForPort(const settings::Settings& settings, int portIndex) {
    FaxLine line;
    if (portIndex < 0 || portIndex >= settings::kPortCount) return line;
    line.portNumber = portIndex + 1;
    line.name = "Com" + std::to_string(line.portNumber);
    line.device = settings.deviceForPort(portIndex);
    return line;
}

FaxLine lineForDevice(const std::string& device) {
    FaxLine line;
    line.name = device;
    line.device = device;
    return line;
}

int openLine(TComPort& port, const FaxLine& line) {
    if (line.device.empty()) return ecBadId;
    port.setDeviceName(line.device);
    return port.open();
}

}  // namespace pellora::fax
