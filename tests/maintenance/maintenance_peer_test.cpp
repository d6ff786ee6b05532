// The modem checks against simulated modems (modemsim: SpanDSP's Class 1 modem, and Class 2 and
// 2.0 modems) on pseudo-terminals named like real devices: Find Modem picks the one that
// answers among a dead port, a missing device and one the user may not open; Check Fax Class
// reports the classes each modem lists; `plxfax report` carries the modem's own answers.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "fax/engine/peer_programs.h"
#include "maintenance/modem_check_forms.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"

namespace pellora::maintenance {
namespace {

namespace fs = std::filesystem;
using pellora::test::TempDir;

void screenshot(QWidget* w, const char* name) {
    // The folder is relative to the working directory the test runs in; the result of save is
    // ignored, so a failed screenshot never fails a test.
    const QString dir = QDir::currentPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

class ModemPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ports are created under dev and locks under lock, both inside the test's temporary
        // folder.
        fs::create_directories(dev());
        fs::create_directories(lock());
        // The user the permission case runs as must reach the devices' folder.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        // Like a system lock folder, anyone may create files here, but the sticky bit keeps users
        // from removing each other's files.
        fs::permissions(lock(), fs::perms::all | fs::perms::sticky_bit);
    }
    void TearDown() override {
        // Each simulator is stopped and waited for before the dead ports' master ends are closed.
        for (pid_t pid : sims_) {
            ::kill(pid, SIGTERM);
            fax::test::waitFor(pid, 10);
        }
        for (int fd : masters_) ::close(fd);
    }
    fs::path dev() const { return dir / "dev"; }
    fs::path lock() const { return dir / "lock"; }
    // A simulated modem of `faxClass` on dev/NAME.
    std::string startModem(const std::string& name, const std::string& faxClass) {
        const std::string path = (dev() / name).string();
        // Each modem gets its own received-fax file and log named after the device, so several
        // simulators in one test do not collide.
        sims_.push_back(fax::test::spawn({PELLORA_MODEMSIM, "--pty", path, "--class", faxClass, "--far-receive",
                                          (dir / (name + ".tif")).string(), "--timeout", "120"},
                                         (dir / (name + ".log")).string()));
        // The pseudo-terminal link appears only once the simulator is ready, so the path is not
        // handed on before it exists.
        EXPECT_TRUE(fax::test::waitForPath(path));
        return path;
    }
    // A port that opens but where nothing answers, on dev/NAME.
    std::string deadPort(const std::string& name, mode_t mode = 0666, gid_t group = 0) {
        // Opens a pseudo-terminal master and keeps it until TearDown, so the slave stays present
        // and opens but no one answers on it.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        ::grantpt(master);
        ::unlockpt(master);
        masters_.push_back(master);
        const std::string pts = ::ptsname(master);
        // The slave gets owner root, the given group and the given mode. The default 0666 lets
        // anyone open it; a tighter mode lets the permission case shut out other users.
        EXPECT_EQ(::chown(pts.c_str(), 0, group), 0);
        EXPECT_EQ(::chmod(pts.c_str(), mode), 0);
        // A link under dev gives the port a device-like name, which is also what the form and
        // plxfax report.
        fs::create_symlink(pts, dev() / name);
        return (dev() / name).string();
    }

    TempDir dir;
    std::vector<pid_t> sims_;
    std::vector<int> masters_;
};

TEST_F(ModemPeerTest, FindModemPicksTheOneThatAnswers) {
    const std::string quiet = deadPort("ttyACM0");
    const std::string missing = (dev() / "ttyUSB9").string();
    const std::string modem = startModem("ttyUSB0", "1");
    settings::Settings s;
    // Ports[i] is labelled "Com i+1", so the modem at index 2 becomes Com 3. The empty entry at
    // index 4 is reported as a port that does not exist.
    s.Ports = {quiet, missing, modem, (dev() / "ttyS3").string(), "", ""};
    ProbeOptions options;
    options.lockDirectory = lock().string();
    TFindModemForm form(findModemCandidates(s, {}), options);
    form.show();
    ASSERT_TRUE(pellora::test::waitFor([&] { return form.finished(); }, 60000));
    screenshot(&form, "find-modem");
    EXPECT_EQ(form.portLabels()[0]->text(), QStringLiteral("Com 1: Unknown"));
    EXPECT_EQ(form.portLabels()[1]->text(), QStringLiteral("Com 2: Port does not exist"));
    // Only the port where the simulator answers is called a modem; the dead port stays "Unknown".
    EXPECT_EQ(form.portLabels()[2]->text(), QStringLiteral("Com 3: MODEM"));
    EXPECT_EQ(form.portLabels()[4]->text(), QStringLiteral("Com 5: Port does not exist"));
    EXPECT_EQ(form.Label7->text(),
              QStringLiteral("A modem was found on Com Port 3. We suggest setting the Port as Com 3."));
    EXPECT_EQ(form.result().portNumber, 3);
    // The chosen device is the link path that was configured, not the pseudo-terminal it points
    // to.
    EXPECT_EQ(form.result().device, modem);
}

// plxfax modem-find run by a user without access to one of the devices: that device is
// reported with the fix, the modem is still found.
TEST_F(ModemPeerTest, ModemFindAsAUserWithoutAccessNamesTheFix) {
    // Root is needed to give a port a root-owned group, and setpriv is needed to rerun plxfax as
    // an unprivileged user.
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv to change user";
    const struct group* dialout = ::getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no dialout group";
    const std::string quiet = deadPort("ttyACM0");
    // Readable only by root and the dialout group. The unprivileged user, with its groups cleared,
    // cannot open it.
    const std::string forbidden = deadPort("ttyUSB1", 0660, dialout->gr_gid);
    const std::string modem = startModem("ttyUSB0", "2");
    ::chmod(fs::canonical(modem).c_str(), 0666);
    const std::string missing = (dev() / "ttyUSB9").string();
    const std::string out = (dir / "out.txt").string();
    // plxfax runs with uid and gid 65534 and no supplementary groups, checking the devices in the
    // order given.
    const pid_t pid = fax::test::spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        PELLORA_PLXFAX, "modem-find", quiet, missing, forbidden, modem},
                                       out);
    ASSERT_EQ(fax::test::waitFor(pid, 60), 0) << fax::test::slurp(out);
    const std::string text = fax::test::slurp(out);
    // There is one line per device in argument order, then the chosen device alone on a last line.
    EXPECT_EQ(text, quiet + ": Unknown\n" + missing + ": Port does not exist\n" + forbidden +
                        ": No permission: add your user to the dialout group (sudo adduser nobody dialout), "
                        "then log in again\n" +
                        modem + ": MODEM\n" + modem + "\n");
}

TEST_F(ModemPeerTest, ModemFindWithoutAnAnswerEndsWithExitCodeOne) {
    const std::string quiet = deadPort("ttyACM0");
    const std::string out = (dir / "out.txt").string();
    const pid_t pid = fax::test::spawn({PELLORA_PLXFAX, "modem-find", quiet, (dev() / "ttyUSB4").string()}, out);
    // With no modem found, plxfax exits with 1 and ends its output with "no modem answered".
    EXPECT_EQ(fax::test::waitFor(pid, 60), 1);
    EXPECT_EQ(fax::test::slurp(out),
              quiet + ": Unknown\n" + (dev() / "ttyUSB4").string() + ": Port does not exist\nno modem answered\n");
}

// One expected outcome per simulated class. index is the result's expected class position (0 for
// Class 1, 1 for Class 2, 2 for Class 2.0), the labels are the three class lines, and bold20 is
// whether the Class 2.0 line is bold.
struct ClassCase {
    const char* modemClass;
    int index;
    const char* label1;
    const char* label2;
    const char* label3;
    bool bold20;
};

// Combines the modem fixture with the parameter, so each class gets its own temporary folder and
// simulator.
class CheckFaxClassPeer : public ModemPeerTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(CheckFaxClassPeer, ReportsTheClassesTheModemLists) {
    const ClassCase& c = GetParam();
    fax::FaxLine line;
    line.name = "Com2";
    line.portNumber = 2;
    line.device = startModem("ttyUSB0", c.modemClass);
    // Locks for the check go in the test's lock folder.
    TCheckFaxClassForm form(line, nullptr, lock().string());
    form.show();
    ASSERT_TRUE(pellora::test::waitFor([&] { return form.finished(); }, 60000));
    // Only the Class 2.0 run is saved as a screenshot.
    if (std::string(c.modemClass) == "2.0") screenshot(&form, "check-fax-class");
    EXPECT_EQ(form.Label1->text().toStdString(), c.label1);
    EXPECT_EQ(form.Label2->text().toStdString(), c.label2);
    EXPECT_EQ(form.Label3->text().toStdString(), c.label3);
    EXPECT_EQ(form.Label3->font().bold(), c.bold20);
    EXPECT_EQ(form.result().index, c.index);
    EXPECT_TRUE(form.Status->text().startsWith(QStringLiteral("Try using the recommended Fax Class (")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Check Fax Class"));
}

// A Class 2.0 modem is shown as "Supported" in bold rather than marked "(recommended)" as the
// other two classes are.
INSTANTIATE_TEST_SUITE_P(
    Classes, CheckFaxClassPeer,
    ::testing::Values(
        ClassCase{"1", 0, "Class 1   : Supported (recommended)", "Class 2   : Not Supported",
                  "Class 2.0 : Not Supported", false},
        ClassCase{"2", 1, "Class 1   : Not Supported", "Class 2   : Supported (recommended)",
                  "Class 2.0 : Not Supported", false},
        ClassCase{"2.0", 2, "Class 1   : Not Supported", "Class 2   : Not Supported", "Class 2.0 : Supported",
                  true}));

TEST_F(ModemPeerTest, ReportCarriesTheModemsAnswers) {
    const std::string modem = startModem("ttyUSB0", "2.0");
    fs::create_directories(dir / "prog");
    settings::Settings s;
    // The modem sits in settings slot 1 and the report calls it Com 2 and COM Port 2, so the
    // report counts ports from one.
    s.Ports[1] = modem;
    s.ComPort = 1;
    // The settings file goes where plxfax report looks for it in the given program folder.
    s.write(settings::settingsFilePath(dir / "prog"));
    const std::string out = (dir / "report.txt").string();
    // Output and errors go to separate files, so the report text is not mixed with error messages.
    const pid_t pid = fax::test::spawnTo({PELLORA_PLXFAX, "report", (dir / "prog").string()}, out,
                                         (dir / "err.txt").string());
    ASSERT_EQ(fax::test::waitFor(pid, 120), 0) << fax::test::slurp((dir / "err.txt").string());
    const std::string text = fax::test::slurp(out);
    EXPECT_NE(text.find("[Product]\nProgram:     \tPellora\n"), std::string::npos) << text;
    // (The simulator keeps its own end of the terminal open, which the lock line may say.)
    const std::size_t device = text.find("Device:               \tCom 2 = " + modem + "\nLock:                 \t");
    ASSERT_NE(device, std::string::npos) << text;
    // The first Probe line after this device's entry must be MODEM followed directly by the ATI
    // answer.
    EXPECT_EQ(text.find("Probe:                \tMODEM\nATI:                  \t", device),
              text.find("Probe:", device))
        << text;
    // The simulated Class 2.0 modem lists classes 0 and 2.0, and the report carries that list word
    // for word.
    EXPECT_NE(text.find("AT+FCLASS=?:          \t0,2.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nATI3:                 \t"), std::string::npos) << text;
    EXPECT_NE(text.find("COM Port:             \t2 (" + modem + ")\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace pellora::maintenance
