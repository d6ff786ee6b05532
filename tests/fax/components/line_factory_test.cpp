// Which line each port choice of the settings stands for: Com1..Com6 through [Ports], and the
// simulated line as the seventh choice, as a [Ports] value or as a device name.
#include <gtest/gtest.h>

#include "fax/components/line_factory.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace pellora::fax {
namespace {

struct PortCase {
    const char* ini;       // the [Modem] and [Ports] lines of PLX.INI
    bool firstRun;
    int portNumber;
    bool simulated;
    const char* device;    // for a serial line
};

class LineForPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(LineForPort, ReadsAsTheUserChose) {
    const PortCase& c = GetParam();
    const settings::IniFile ini = settings::IniFile::fromText(c.ini);
    settings::Settings s;
    s.read(ini);
    EXPECT_EQ(s.FirstRun, c.firstRun);
    const FaxLine line = lineForPort(s, s.ComPort);
    EXPECT_EQ(line.portNumber, c.portNumber);
    EXPECT_EQ(line.simulated, c.simulated);
    if (!c.simulated) EXPECT_EQ(line.device, c.device);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineForPort,
    ::testing::Values(
        // Files written before the simulated line read as they always did.
        PortCase{"[Modem]\nComPort=1\n", false, 2, false, "/dev/ttyS1"},
        PortCase{"[Modem]\nComPort=5\n[Ports]\nCom6=/dev/ttyACM0\n", false, 6, false, "/dev/ttyACM0"},
        PortCase{"", true, 1, false, "/dev/ttyS0"},
        // The seventh choice.
        PortCase{"[Modem]\nComPort=6\n", false, 7, true, ""},
        // Beyond it: not a port, so the program asks again.
        PortCase{"[Modem]\nComPort=7\n", true, 1, false, "/dev/ttyS0"},
        // A [Ports] entry can name the simulated line too.
        PortCase{"[Modem]\nComPort=2\n[Ports]\nCom3=simulated\n", false, 3, true, ""}));

TEST(LineForDevice, SimulatedIsTheSimulatedLine) {
    EXPECT_TRUE(lineForDevice("simulated").simulated);
    const FaxLine serial = lineForDevice("/dev/ttyUSB0");
    EXPECT_FALSE(serial.simulated);
    EXPECT_EQ(serial.device, "/dev/ttyUSB0");
}

TEST(LineForDevice, SimulatedLineKeepsItsSettingWhenWrittenBack) {
    const settings::IniFile ini = settings::IniFile::fromText("[Modem]\nComPort=6\n");
    settings::Settings s;
    s.read(ini);
    settings::IniFile out;
    s.write(out);
    EXPECT_EQ(out.readInteger("Modem", "ComPort", -1), settings::kSimulatedPort);
}

}  // namespace
}  // namespace pellora::fax
