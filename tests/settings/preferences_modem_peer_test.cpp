// The wizard's Find Modem Port and Check Fax Class buttons with the real modem checks, against
// a simulated Class 2 modem (SpanDSP behind modemsim) on a pseudo-terminal that [Ports] puts
// behind Com2.
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <csignal>

#include <gtest/gtest.h>

#include "compose/modal.h"
#include "fax/engine/peer_programs.h"
#include "maintenance/modem_check_forms.h"
#include "settings/preferences_wizard.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"

namespace fs = std::filesystem;
using pellora::settings::Settings;
using pellora::settings::TPreferences;
using pellora::test::BoxAnswerer;
using pellora::test::acceptWhenDone;
using pellora::test::whenModal;

namespace {

// Fixture that runs the simulator as its own process, with its pseudo-terminal and files in a
// temporary folder, and stops it after each test.
class PreferencesModemPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails where the simulator binary named by PELLORA_MODEMSIM was not
        // built.
        if (!fs::exists(PELLORA_MODEMSIM)) GTEST_SKIP() << "modemsim not built";
        modem_ = (dir / "modem").string();
        // The simulator answers as a Class 2 modem, writes a fax it receives into out.tif, is
        // given a 120 timeout, and logs to modemsim.log in the same folder.
        sim_ = pellora::fax::test::spawn({PELLORA_MODEMSIM, "--pty", modem_, "--class", "2", "--far-receive",
                                          (dir / "out.tif").string(), "--timeout", "120"},
                                         (dir / "modemsim.log").string());
        ASSERT_GT(sim_, 0);
        // The device path exists only once the simulator has opened its pseudo-terminal, so no
        // check may open the port before this wait succeeds.
        ASSERT_TRUE(pellora::fax::test::waitForPath(modem_));
    }
    void TearDown() override {
        // sim_ is still -1 when SetUp skipped before spawning, so no signal goes out then.
        if (sim_ > 0) {
            ::kill(sim_, SIGTERM);
            pellora::fax::test::waitFor(sim_, 10);
        }
    }

    pellora::test::TempDir dir;
    std::string modem_;
    // -1 until a process has been started.
    pid_t sim_ = -1;
};

TEST_F(PreferencesModemPeerTest, FindModemAndCheckFaxClassTakeOverWhatTheModemSays) {
    Settings s;
    // Com1 and receive class 1 are chosen so that both the search and the class check have
    // something to change.
    s.ComPort = 0;
    s.FaxClassReceive = 1;
    // Com2 is the modem; the other ports name devices that are not there.
    for (int i = 0; i < pellora::settings::kPortCount; ++i)
        s.Ports[std::size_t(i)] = (dir / ("absent" + std::to_string(i))).string();
    // Index 1 is Com2, matching "Com Port 2" in the form and button id 1 afterwards.
    s.Ports[1] = modem_;
    TPreferences d(dir.path(), false);
    d.loadSettings(s);
    d.show();

    // Answers Yes to every message box shown while it lives and records each, so seen() counts the
    // boxes of both checks together.
    BoxAnswerer yes(QMessageBox::Yes);
    d.setPage(1);
    QString found;
    // Set up before the click: once the search form is done, the callback copies its result label
    // and accepts it.
    acceptWhenDone<pellora::maintenance::TFindModemForm>(
        [&](pellora::maintenance::TFindModemForm* f) { found = f->Label7->text(); });
    d.findChild<QPushButton*>("FindModemButton")->click();
    EXPECT_TRUE(found.contains("Com Port 2")) << found.toStdString();
    ASSERT_EQ(yes.seen().size(), 1u);
    EXPECT_EQ(yes.seen()[0].text, "Set Com Port to Com 2");
    EXPECT_EQ(d.ComPort->checkedId(), 1);

    // Check Fax Class sits on page 2, next to the sending class, yet what it finds goes into the
    // receiving class.
    d.setPage(2);
    QString classes;
    acceptWhenDone<pellora::maintenance::TCheckFaxClassForm>([&](pellora::maintenance::TCheckFaxClassForm* f) {
        classes = f->Label1->text() + "|" + f->Label2->text();
    });
    d.findChild<QPushButton*>("CheckFaxClassButton")->click();
    EXPECT_TRUE(classes.contains("Class 2   : Supported")) << classes.toStdString();
    ASSERT_EQ(yes.seen().size(), 2u);
    EXPECT_EQ(yes.seen()[1].text, "Set fax class as Class 2 ?");
    EXPECT_EQ(d.FaxClassReceive->checkedId(), 2);
    EXPECT_EQ(d.FaxClass->checkedId(), 1);  // sending keeps its class

    // Starts from the loaded record, so storeSettings only has to write what the dialog holds.
    Settings stored = s;
    d.storeSettings(stored);
    EXPECT_EQ(stored.ComPort, 1);
    EXPECT_EQ(stored.FaxClassReceive, 2);
}

}  // namespace
