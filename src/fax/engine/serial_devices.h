// The serial devices of this machine that may have a modem behind them.
//
// A modem can sit on a real UART (/dev/ttyS*), on a USB adapter (/dev/ttyUSB*) or be a USB
// CDC-ACM device itself (/dev/ttyACM*). The kernel creates /dev/ttyS0..31 whether or not a
// UART is there, so those count only when the kernel found one behind them; USB devices also
// appear under /dev/serial/by-id with a name that carries the maker and model, which is what
// the user recognises.
#pragma once

#include <string>
#include <vector>

namespace pellora::fax {

struct SerialDevice {
    std::string path;   // what to open: /dev/serial/by-id/usb-..., /dev/ttyACM0, /dev/ttyS0
    std::string label;  // what to show: the maker and model for a by-id link, else the name
};

// By-id links first (each hiding the ttyACM/ttyUSB it points to), then the remaining
// /dev/ttyACM*, /dev/ttyUSB* and the /dev/ttyS* with a UART, each group in number order.
std::vector<SerialDevice> listSerialDevices();
// The same under other roots than /dev and /sys (tests build a fake tree).
std::vector<SerialDevice> listSerialDevices(const std::string& devRoot, const std::string& sysRoot);

// "usb-U.S._Robotics_USR5637_56K_Faxmodem_0001-if00" -> "U.S. Robotics USR5637 56K Faxmodem 0001"
std::string labelFromById(const std::string& linkName);

}  // namespace pellora::fax
