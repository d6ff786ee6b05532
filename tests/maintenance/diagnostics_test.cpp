// The probing and reporting side of the maintenance code, without a modem: the serial device
// list, lock files and their owners, what a probe says about devices that are missing, dead,
// held or forbidden, and the report's layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fax/engine/serial_devices.h"
#include "maintenance/config_report.h"
#include "maintenance/lock_owner.h"
#include "maintenance/modem_probe.h"
#include "support/temp_dir.h"

namespace pellora::maintenance {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// A pseudo-terminal whose far end nobody reads: a port that opens but never answers.
class DeadPty {
public:
    DeadPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) path_ = ::ptsname(master_);
    }
    ~DeadPty() {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};

// Builds a fake dev and sys tree under a temp folder, so listSerialDevices sees only the names
// created here.
TEST(SerialDevices, ByIdFirstWithTheirNamesThenTheRestAndOnlyRealUarts) {
    TempDir root;
    const fs::path dev = root / "dev", sys = root / "sys";
    fs::create_directories(dev / "serial/by-id");
    // ttyUSB10 and ttyUSB2 are created out of numeric order to check that the list sorts by number
    // and not by text; tty0 and ttySX are names the expected list leaves out.
    for (const char* n : {"ttyACM0", "ttyACM1", "ttyUSB10", "ttyUSB2", "ttyS0", "ttyS1", "ttyS12", "tty0", "ttySX"})
        writeFile(dev / n, "");
    // The by-id link points at ttyACM1, so the expected list shows ttyACM1 only under its by-id
    // name and never again on its own.
    fs::create_symlink("../../ttyACM1", dev / "serial/by-id/usb-U.S._Robotics_USR5637_56K_Faxmodem_0001-if00");
    // The target of this link is never created, and the expected list has no entry for it.
    fs::create_symlink("../../ttyGONE", dev / "serial/by-id/usb-Gone_Modem-if00");  // unplugged
    // The kernel makes ttyS0..31 whether or not a UART is there; type 0 means none.
    for (auto [name, type] : {std::pair{"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS12", "4"}}) {
        // Only ttyS0, ttyS1 and ttyS12 get a type file; ttyS1's type of 0 is what keeps it out of
        // the expected list.
        fs::create_directories(sys / "class/tty" / name);
        writeFile(sys / "class/tty" / name / "type", std::string(type) + "\n");
    }
    std::vector<std::string> paths, labels;
    // Paths are made relative to the fake dev folder, so the comparison does not depend on where
    // the temp folder lives.
    for (const auto& d : fax::listSerialDevices(dev.string(), sys.string())) {
        paths.push_back(fs::path(d.path).lexically_relative(dev).string());
        labels.push_back(d.label);
    }
    // Expected order: by-id entries first, then ttyACM0, then ttyUSB2 before ttyUSB10, then only
    // the ttyS ports whose type is not 0.
    EXPECT_EQ(paths, (std::vector<std::string>{"serial/by-id/usb-U.S._Robotics_USR5637_56K_Faxmodem_0001-if00",
                                               "ttyACM0", "ttyUSB2", "ttyUSB10", "ttyS0", "ttyS12"}));
    // The label is the by-id name with the "usb-" prefix and "-if00" suffix dropped and
    // underscores turned into spaces, followed by the link target's name in parentheses.
    EXPECT_EQ(labels.front(), "U.S. Robotics USR5637 56K Faxmodem 0001 (ttyACM1)");
}

// A missing dev folder gives an empty list rather than an error.
TEST(SerialDevices, NoDevFolderIsNoDevices) {
    EXPECT_TRUE(fax::listSerialDevices("/nonexistent/dev", "/nonexistent/sys").empty());
}

// Lock files come either as ASCII digits with optional padding and newline, or as a raw 4-byte
// number; parseLockPid must return 0 for empty, non-numeric, overflowing or out-of-range input.
TEST(LockFiles, PidInEveryFormOtherProgramsWrite) {
    const struct {
        std::string bytes;
        long pid;
    } cases[] = {
        {"      1234\n", 1234},
        {"1234\n", 1234},
        {"  77", 77},
        {std::string("\xd2\x04\x00\x00", 4), 1234},  // binary (old UUCP)
        {"", 0},
        {"garbage", 0},
        {"99999999999999999999\n", 0},
        {std::string("\xff\xff\xff\xff", 4), 0},
        {std::string("\x05\x05\x2c\x4a", 4), 0},  // beyond any PID the kernel hands out
        {"99999999\n", 0},
    };
    // Streaming the bytes names the failing case in the message; the binary cases print as raw
    // bytes.
    for (const auto& c : cases) EXPECT_EQ(parseLockPid(c.bytes), c.pid) << c.bytes;
}

// Both the lock folder and the proc root are fakes, so the holder's program name comes from the
// comm file written here, with its newline stripped.
TEST(LockFiles, TheHolderIsNamedFromTheLockAndItsProcess) {
    TempDir root;
    const fs::path lock = root / "lock", proc = root / "proc";
    fs::create_directories(lock);
    fs::create_directories(proc / "4321");
    writeFile(proc / "4321/comm", "minicom\n");
    writeFile(root / "ttyUSB7", "");
    // The lock name is "LCK.." plus the device's base name, and the PID is written right-aligned
    // in ten columns with a newline.
    writeFile(lock / "LCK..ttyUSB7", "      4321\n");
    const DeviceHolder h = findDeviceHolder((root / "ttyUSB7").string(), lock.string(), proc.string());
    EXPECT_EQ(h.pid, 4321);
    EXPECT_EQ(h.program, "minicom");
    // The lock file is the only evidence here, so fromLock must be true.
    EXPECT_TRUE(h.fromLock);
    // describeHolder writes the PID and program name as "PID n (name)".
    EXPECT_EQ(describeHolder(h), "PID 4321 (minicom)");
    // A lock of a process that is gone names nobody.
    writeFile(lock / "LCK..ttyUSB7", "      4322\n");
    // PID 4322 has no folder under the fake proc root, so the stale lock yields pid 0.
    EXPECT_EQ(findDeviceHolder((root / "ttyUSB7").string(), lock.string(), proc.string()).pid, 0);
}

// One pseudo-terminal serves both the silent case and the held case; only the lock file written in
// between changes the outcome.
TEST(Probe, WhatHappenedToEachKindOfDevice) {
    TempDir root;
    DeadPty dead;
    // Without a pty the later probes would run on an empty path, so the test stops here.
    ASSERT_FALSE(dead.path().empty());
    ProbeOptions o;
    // Pointing the lock and proc roots at empty temp folders keeps real system locks and processes
    // from changing the outcome.
    o.lockDirectory = (root / "lock").string();
    o.procRoot = (root / "proc").string();
    fs::create_directories(root / "lock");
    fs::create_directories(root / "proc");

    // ttyUSB9 is never created in the temp folder.
    ProbeResult missing = probeModem((root / "ttyUSB9").string(), o);
    EXPECT_EQ(missing.outcome, ProbeOutcome::NoDevice);
    EXPECT_EQ(findModemOutcomeText(missing), "Port does not exist");

    // Nothing reads the master end, so the port opens but no reply comes: NoAnswer, shown as
    // "Unknown".
    ProbeResult quiet = probeModem(dead.path(), o);
    EXPECT_EQ(quiet.outcome, ProbeOutcome::NoAnswer);
    EXPECT_EQ(findModemOutcomeText(quiet), "Unknown");

    // Held by another program that left its lock.
    const std::string lockName = "LCK.." + dead.path().substr(5);  // /dev/pts/N -> pts_N
    // The lock name keeps the path after "/dev/" with slashes made underscores, so "/dev/pts/3"
    // gives "LCK..pts_3".
    std::string name = lockName;
    for (char& c : name)
        if (c == '/') c = '_';
    // The lock must name a live process for the port to count as taken: use our parent's.
    const long live = ::getppid();
    writeFile(root / "lock" / name, std::to_string(live) + "\n");
    fs::create_directories(root / "proc" / std::to_string(live));
    writeFile(root / "proc" / std::to_string(live) / "comm", "minicom\n");
    // The port still opens, yet the live lock makes the outcome InUse, and the text ends with the
    // holder as describeHolder writes it.
    ProbeResult held = probeModem(dead.path(), o);
    EXPECT_EQ(held.outcome, ProbeOutcome::InUse);
    EXPECT_EQ(findModemOutcomeText(held),
              "Port is already open (could be modem): in use by PID " + std::to_string(live) + " (minicom)");
}

// The symlink gives the silent pty an ACM name, because the hint is expected only for such
// devices.
TEST(Probe, AQuietAcmDeviceWhileModemManagerRunsGetsTheHint) {
    TempDir root;
    DeadPty dead;
    fs::create_symlink(dead.path(), root / "ttyACM0");
    fs::create_directories(root / "lock");
    ProbeOptions o;
    o.lockDirectory = (root / "lock").string();
    o.procRoot = (root / "proc").string();
    // The fake process list first holds only a shell, which must give no hint; a second process
    // whose comm is the name the hint looks for is added after.
    fs::create_directories(root / "proc/900");
    writeFile(root / "proc/900/comm", "bash\n");
    EXPECT_TRUE(probeModem((root / "ttyACM0").string(), o).hint.empty());
    fs::create_directories(root / "proc/901");
    writeFile(root / "proc/901/comm", "ModemManager\n");
    // The same silent port is probed again; only the added process changes the result.
    const ProbeResult r = probeModem((root / "ttyACM0").string(), o);
    EXPECT_EQ(r.outcome, ProbeOutcome::NoAnswer);
    // The hint is appended to the outcome text, so a search for its wording is enough.
    EXPECT_NE(findModemOutcomeText(r).find("ModemManager may be probing it"), std::string::npos);
}

// /dev/null exists on every Linux system, so it has a group to name; only the fixed wording is
// checked, not the group itself.
TEST(Probe, PermissionHintNamesTheDevicesGroup) {
    const std::string hint = permissionHint("/dev/null");
    EXPECT_NE(hint.find("add your user to the"), std::string::npos);
    EXPECT_NE(hint.find("then log in again"), std::string::npos);
}

// cleanModemAnswer drops the echoed command, blank lines and a final OK, joins what is left with "
// / ", turns control characters into '?', and cuts the result to 200 characters.
TEST(ModemAnswers, EchoBlankLinesAndOkGoControlCharactersAreShownSafely) {
    EXPECT_EQ(cleanModemAnswer("ATI\r\r\nU.S. Robotics 56K FAX EXT\r\n\r\nOK\r\n", "ATI"), "U.S. Robotics 56K FAX EXT");
    EXPECT_EQ(cleanModemAnswer("\r\n0,1,2,2.0\r\n\r\nOK\r\n", "AT+FCLASS=?"), "0,1,2,2.0");
    EXPECT_EQ(cleanModemAnswer("line1\r\nline2\r\nOK", "ATI3"), "line1 / line2");
    // ESC and BEL each become one '?', and the printable bytes between them are kept.
    EXPECT_EQ(cleanModemAnswer("a\x1b[2Jb\x07\r\n", "ATI"), "a?[2Jb?");
    EXPECT_EQ(cleanModemAnswer(std::string(1000, 'x'), "ATI").size(), 200u);
    // ERROR is not dropped the way OK is, so a failed command stays visible.
    EXPECT_EQ(cleanModemAnswer("\r\nERROR\r\n", "ATI3"), "ERROR");
}

// Com 2 points at ttyACM0 and the by-id link resolves to the same file, so that device is not
// listed a second time.
TEST(FindModem, ComPortsFirstThenEveryOtherDeviceOnce) {
    TempDir root;
    writeFile(root / "ttyUSB0", "");
    writeFile(root / "ttyACM0", "");
    fs::create_symlink(root / "ttyACM0", root / "by-id-modem");
    settings::Settings s;
    // Ports[1] is shown as Com 2, so the Ports index counts from zero.
    s.Ports[1] = (root / "ttyACM0").string();
    const auto list = findModemCandidates(
        s, {{(root / "by-id-modem").string(), "Maker Model"}, {(root / "ttyUSB0").string(), "ttyUSB0"}});
    // Six Com entries numbered 1 to 6 come first even though only one is set, then one entry for
    // each device not already among them.
    ASSERT_EQ(list.size(), 7u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list[std::size_t(i)].portNumber, i + 1);
        EXPECT_EQ(list[std::size_t(i)].label, "Com " + std::to_string(i + 1));
    }
    EXPECT_EQ(list[6].device, (root / "ttyUSB0").string());  // the by-id name is Com 2 already
    // Devices outside the Com list get portNumber 0.
    EXPECT_EQ(list[6].portNumber, 0);
}

// The parsers take file contents as strings, so no real system file is read.
TEST(Report, LinuxFactsFromTheirFiles) {
    EXPECT_EQ(osPrettyName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    // Without PRETTY_NAME, NAME and VERSION are joined with a space and both quote kinds are
    // removed.
    EXPECT_EQ(osPrettyName("NAME=Alpine\nVERSION='3.19'\n"), "Alpine 3.19");
    // Backslash escapes inside a quoted value are undone.
    EXPECT_EQ(osPrettyName("PRETTY_NAME=\"Say \\\"hi\\\"\"\n"), "Say \"hi\"");
    // Text with no key=value line yields an empty name.
    EXPECT_EQ(osPrettyName("garbage"), "");
    // The Bogus value is too big for 64 bits; parsing must still succeed and keep the known keys.
    const MemoryFacts m = parseMemInfo(
        "MemTotal:       16000000 kB\nMemFree: 1 kB\nMemAvailable:    8000000 kB\nSwapTotal: 2048 kB\n"
        "SwapFree: 1024 kB\nCommitLimit: 10000 kB\nCommitted_AS: 4000 kB\nBogus: 99999999999999999999999 kB\n");
    EXPECT_TRUE(m.known);
    // kB values are turned into bytes by multiplying by 1024.
    EXPECT_EQ(m.total, 16000000ull * 1024);
    EXPECT_EQ(m.available, 8000000ull * 1024);
    EXPECT_EQ(m.swapFree, 1024ull * 1024);
    EXPECT_EQ(m.committed, 4000ull * 1024);
    std::string model;
    int count = 0;
    // The model comes from the "model name" lines and the count from the "processor" lines: two
    // here.
    parseCpuInfo("processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5\nprocessor\t: 1\nmodel name\t: Intel(R) Core(TM) i5\n",
                 model, count);
    EXPECT_EQ(model, "Intel(R) Core(TM) i5");
    EXPECT_EQ(count, 2);
    // A separator goes every three digits from the right, a comma unless another is given; 999
    // gets none.
    EXPECT_EQ(groupedNumber(65536), "65,536");
    EXPECT_EQ(groupedNumber(16777216, "."), "16.777.216");
    EXPECT_EQ(groupedNumber(999), "999");
}

// Exact lines are compared, so the column padding and tabs are part of the layout the report must
// keep.
TEST(Report, KeepsItsLayoutAndShowsEverySetting) {
    ReportInput in;
    in.today = "Sunday, December 13, 2026";
    in.programFolder = "/home/u/pellora/";
    in.folderWritable = true;
    in.system.osName = "Debian GNU/Linux 12 (bookworm)";
    // 1920 and 1080 appear as the video size, 16 as 65,536 colors (2 to the 16th), and 96 as the
    // font's dpi.
    in.system.screens.push_back({"HDMI-1", 1920, 1080, 16, 96, 1});
    in.settings.FaxClass = 3;  // Class 2.0: a valid setting
    // 7 matches no class, so the report prints "unknown" rather than failing.
    in.settings.FaxClassReceive = 7;
    // 1 is shown as Pulse.
    in.settings.ToneOrPulse = 1;
    in.settings.ECM = true;
    DeviceFacts d;
    d.device = {"/dev/ttyACM0", "USRobotics 5637 (ttyACM0)"};
    d.lockState = "free";
    d.probed = true;
    d.probe.outcome = ProbeOutcome::Modem;
    // Each answer is a command and its cleaned reply, printed as one line with the command as its
    // label.
    d.probe.answers = {{"ATI", "5601"}, {"AT+FCLASS=?", "0,1,2,2.0"}};
    in.devices.push_back(d);
    const std::vector<std::string> r = configurationReport(in);
    auto has = [&r](const std::string& line) { return std::find(r.begin(), r.end(), line) != r.end(); };
    EXPECT_EQ(r[0], "Sunday, December 13, 2026");
    EXPECT_EQ(r[2], "[Product]");
    // The program name and version are fixed text, not taken from the input.
    EXPECT_EQ(r[3], "Program:     \tPellora");
    EXPECT_EQ(r[4], "Version:     \t2.8i");
    EXPECT_TRUE(has("Video:       \t1920 x 1080 x 65,536 colors (HDMI-1)"));
    EXPECT_TRUE(has("Font:        \tSmall Fonts in use (96 dpi)"));
    EXPECT_TRUE(has("Folder:      \t/home/u/pellora/ (writable)"));
    EXPECT_TRUE(has("Device:               \tUSRobotics 5637 (ttyACM0) = /dev/ttyACM0"));
    EXPECT_TRUE(has("Probe:                \tMODEM"));
    EXPECT_TRUE(has("AT+FCLASS=?:          \t0,1,2,2.0"));
    // The settings section is headed by the program folder, kept with its trailing slash, plus
    // PLX.INI.
    EXPECT_TRUE(has("[/home/u/pellora/PLX.INI]"));
    EXPECT_TRUE(has("Tone/Pulse:           \tPulse"));
    EXPECT_TRUE(has("Fax Class:            \tClass 2.0"));
    EXPECT_TRUE(has("Receive Fax Class:    \tunknown"));
    EXPECT_TRUE(has("ECM:                  \tYes"));
    // An unset reset string still gets its line, with nothing after the tab, so every setting
    // shows.
    EXPECT_TRUE(has("Reset String          \t"));
    // The report ends with the program path.
    EXPECT_EQ(r.back(), "Program Path          \t/home/u/pellora/");
}

}  // namespace
}  // namespace pellora::maintenance

namespace pellora::maintenance {
namespace {

// plxfax report over a program folder: the settings of its PLX.INI in the report's layout,
// without touching any device.
TEST(PlxfaxReport, PrintsTheFoldersSettingsWithoutOpeningADevice) {
    // Settings are written to a temp folder's PLX.INI, and the plxfax tool, whose path comes from
    // PELLORA_PLXFAX, is run with --no-probe so no device is opened.
    TempDir dir;
    settings::Settings s;
    s.FaxClass = 3;
    s.DialPrefix = "9,";
    // ComPort 2 and Ports[2] are both shown as Com 3, so both count from zero.
    s.ComPort = 2;
    s.Ports[2] = (dir / "ttyUSB0").string();
    s.write(settings::settingsFilePath(dir.path()));
    std::string out;
    // The tool's output goes into out and is printed if the exit code is not 0.
    ASSERT_EQ(test::run(std::string(PELLORA_PLXFAX) + " report " + dir.path().string() + " --no-probe", &out), 0)
        << out;
    const std::string folder = dir.path().string();
    EXPECT_NE(out.find("[Product]\nProgram:     \tPellora\nVersion:     \t2.8i\n"), std::string::npos) << out;
    // The configured device file does not exist, so the lock state reads "no such device".
    EXPECT_NE(out.find("Device:               \tCom 3 = " + folder + "/ttyUSB0\nLock:                 \tno such device\n"),
              std::string::npos)
        << out;
    // With --no-probe, no Probe line is written.
    EXPECT_EQ(out.find("Probe:"), std::string::npos) << out;
    EXPECT_NE(out.find("[" + folder + "/PLX.INI]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("COM Port:             \t3 (" + folder + "/ttyUSB0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Fax Class:            \tClass 2.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Dial Prefix:          \t9,\n"), std::string::npos) << out;
    // A folder with no settings file makes the tool exit with 1.
    EXPECT_EQ(test::run(std::string(PELLORA_PLXFAX) + " report " + folder + "/nothing-here", &out), 1);
}

}  // namespace
}  // namespace pellora::maintenance
