// The simulated fax line as a newcomer without a modem meets it: the first start proposes
// it, a fax written in the editor and sent arrives in the simulated-line folder exactly as it
// was built, and "Fax Me a Test Page" puts a fax in the Incoming list.
#include <QAction>
#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/main_screen.h"
#include "app/send_fax_form.h"
#include "app/sending.h"
#include "app/simulated_line_commands.h"
#include "compose/fax_editor.h"
#include "compose/modal.h"
#include "compose/rich_text_editor.h"
#include "fax/components/simulated_line.h"
#include "fax/engine/fax_pages.h"
#include "fax/engine/serial_devices.h"
#include "settings/preferences_wizard.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"
#include "ui/table_model.h"

namespace pellora::app {
namespace {

namespace fs = std::filesystem;
using test::BoxAnswerer;
using test::whenModal;

// Screenshots land in the build folder for a person to look at.
void shoot(QWidget* w, const char* name) { w->grab().save(QString::fromLatin1(name) + QStringLiteral(".png")); }

// Fixture shared by every test here. Each test gets a fresh `TempDir` as the program's data
// folder. `screen` is declared after `dir`, so it is destroyed before the folder goes away.
class SimulatedLineGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in `SetUp` also skips the test body, but `TearDown` still runs, so it must cope
        // with `screen` never having been built.
        if (fax::SimulatedLine::findHelper().empty()) GTEST_SKIP() << "pellora-simline is not built";
    }
    // `SimulatedLine::instance()` is a process-wide singleton, so it is stopped here so that the
    // next test does not inherit a running line or its configuration state.
    void TearDown() override {
        if (screen && screen->isVisible()) screen->close();
        screen.reset();
        fax::SimulatedLine::instance().stop();
    }

    // Writing a settings file before `startProgram` makes the start a configured one; the
    // first-start tests leave it out on purpose. `DialAttempts` of 1 gives a single dial attempt
    // per send.
    void writeSettings() {
        settings::Settings s;
        s.ComPort = settings::kSimulatedPort;
        s.Name = "Pellora Test";
        s.Fax = "+1 555 0199";
        s.DialAttempts = 1;
        s.Timeout = 30;
        s.MaximumBPS = 14400;
        s.MaximumBPSReceive = 14400;
        s.write(settings::settingsFilePath(dir.path()));
    }

    // The program as started, its line three times real time so the test is quick.
    void startProgram() {
        // The speed is set after the screen exists and before `FormActivate`.
        screen = std::make_unique<TMainScreen>(dir.path());
        // The current config is copied, changed and handed back, so fields other than `speed`
        // (faults, modem class) keep the values already set.
        fax::SimulatedLineConfig c = fax::SimulatedLine::instance().config();
        c.speed = 3;
        fax::SimulatedLine::instance().configure(c);
        screen->FormActivate();
        // A failed `ASSERT` in a void helper only returns from the helper, which is why callers
        // wrap `startProgram` in `ASSERT_NO_FATAL_FAILURE`.
        ASSERT_TRUE(test::waitFor([&] { return screen->isVisible(); }));
    }

    // Lists the `.tif` files the far end has filed. The directory check matters because
    // `directory_iterator` throws on a missing folder, and this is polled before the line has
    // created it. Iteration order is unspecified.
    std::vector<fs::path> farFaxes() const {
        std::vector<fs::path> out;
        const fs::path far = dir.path() / "simulated-line";
        if (fs::is_directory(far))
            for (const auto& e : fs::directory_iterator(far))
                if (e.path().extension() == ".tif") out.push_back(e.path());
        return out;
    }

    pellora::test::TempDir dir;
    std::unique_ptr<TMainScreen> screen;
};

// No settings file is written, so the start is a first start. The handler is registered before
// `startProgram` because the wizard comes up modally during it.
TEST_F(SimulatedLineGuiTest, FirstStartWithoutAModemProposesTheSimulatedLine) {
    // Whatever serial devices this machine has, none answers here.
    settings::setModemPresenceCheck([] { return false; });
    bool proposed = false;
    whenModal<settings::TPreferences>([&](settings::TPreferences* d) {
        auto* simulated = d->findChild<QRadioButton*>(QStringLiteral("Simulated"));
        proposed = simulated && simulated->isChecked();
        // Page 1 is shown only for the screenshot; page 7 is where Finish is then pressed.
        d->setPage(1);
        shoot(d, "simulated-line-wizard");
        d->setPage(7);
        // `yes` answers Yes to any message box that Finish raises, for as long as this handler
        // runs.
        BoxAnswerer yes(QMessageBox::Yes);
        d->FinishButton->click();
    });
    startProgram();
    EXPECT_TRUE(proposed);
    settings::Settings stored;
    stored.read(settings::settingsFilePath(dir.path()));
    EXPECT_EQ(stored.ComPort, settings::kSimulatedPort);
    EXPECT_FALSE(stored.FirstRun);
    // Restores the default presence check so later tests see the real machine again.
    settings::setModemPresenceCheck({});
}

// Only the preselected port is checked, so the wizard is rejected rather than finished.
TEST_F(SimulatedLineGuiTest, FirstStartWithAModemKeepsComOne) {
    settings::setModemPresenceCheck([] { return true; });
    bool com1 = false;
    whenModal<settings::TPreferences>([&](settings::TPreferences* d) {
        auto* first = d->findChild<QRadioButton*>(QStringLiteral("Com1"));
        com1 = first && first->isChecked();
        d->reject();
    });
    startProgram();
    EXPECT_TRUE(com1);
    settings::setModemPresenceCheck({});
}

// Each modem class the line offers, with the send window left to detect it.
class SimulatedLineSend : public SimulatedLineGuiTest, public ::testing::WithParamInterface<int> {};

// The parameter is the modem class the simulated line offers: 1 or 20.
TEST_P(SimulatedLineSend, AFaxWrittenAndSentArrivesInTheFolderAsBuilt) {
    writeSettings();
    {
        settings::Settings s;
        s.read(settings::settingsFilePath(dir.path()));
        // 0 means auto detect, so the send window itself has to find the class set on the next
        // line.
        s.FaxClass = 0;  // auto detect
        s.write(settings::settingsFilePath(dir.path()));
        writeSimulatedModemClass(settings::settingsFilePath(dir.path()), GetParam());
    }
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // Registered before `NewButton` is clicked, since the editor opens modally from that click.
    whenModal<compose::TFaxEditor>([](compose::TFaxEditor* editor) {
        QTest::keyClicks(editor->Recipient, "Ann Smith");
        QTest::keyClicks(editor->Subject, "Trying it out");
        QTest::keyClicks(editor->FaxNumber, "5550100");
        QTextEdit* doc = editor->WPDoc->textEdit();
        doc->moveCursor(QTextCursor::End);
        QTest::keyClicks(doc, "Hello from a machine without a modem.");
        editor->findChild<QPushButton*>("OKButton")->click();
    });
    screen->findChild<QToolButton*>("NewButton")->click();
    ASSERT_EQ(screen->outgoingModel()->rowCount(), 1);

    fax::test::Rows built;
    QString result;
    bool simulatedChosen = false;
    // The hook reads the first page of the fax file the send window is given, which is the page as
    // built, for comparison with what arrives.
    screen->sending()->onSendWindow = [&](TSendFaxForm& form) {
        const auto pages = fax::test::readPlfPages(form.faxFile().string());
        if (!pages.empty()) built = pages.front();
    };
    // Answers any message boxes that come up while sending.
    BoxAnswerer boxes;
    whenModal<TSendFaxForm>([&](TSendFaxForm* form) {
        auto* simulated = form->findChild<QRadioButton*>(QStringLiteral("Simulated"));
        simulatedChosen = simulated && simulated->isChecked();
        if (GetParam() == 1) shoot(form, "simulated-line-send-window");
        // Passing `form` as the context ties the connection's lifetime to the form.
        QObject::connect(form, &TSendFaxForm::attemptFinished, form, [&](const QString& r) { result = r; });
        form->sendButton()->click();
        // Sending runs while this handler waits; the window is closed only once it has stopped.
        test::waitFor([&] { return !form->sending(); }, 240000);
        form->closeButton()->click();
    });
    screen->findChild<QToolButton*>("SendButton")->click();
    // Cleared because the hook captures locals of this test by reference.
    screen->sending()->onSendWindow = nullptr;
    EXPECT_TRUE(simulatedChosen);
    EXPECT_EQ(result, "Sent");
    ASSERT_FALSE(built.empty());

    // The far machine files the fax as the call ends.
    ASSERT_TRUE(test::waitFor([&] { return !farFaxes().empty(); }, 20000));
    const auto faxes = farFaxes();
    ASSERT_EQ(faxes.size(), 1u);
    const auto got = fax::test::readTiffPages(faxes[0].string());
    ASSERT_EQ(got.size(), 1u);
    // Below the header line the sender puts on top, the page is the one built.
    ASSERT_GE(got[0].size(), built.size());
    // The header makes the received page taller, so only its bottom rows are compared. For
    // example, with 1100 received rows and 1050 built, the offset is 50 and received rows 50 to
    // 1099 are matched against built rows 0 to 1049.
    const std::size_t offset = got[0].size() - built.size();
    int wrongRows = 0;
    for (std::size_t y = 0; y < built.size(); ++y) wrongRows += got[0][offset + y] != built[y];
    EXPECT_EQ(wrongRows, 0);
    fs::path png = faxes[0];
    // Drops `.tif`, so `x.tif` becomes `x` and the expected picture is `x-page1.png`.
    png.replace_extension();
    // The picture follows the TIFF a moment later.
    EXPECT_TRUE(test::waitFor([&] { return fs::exists(png.string() + "-page1.png"); }, 10000));
}

// Names the instances: 20 becomes `Class20` and every other value becomes `Class1`.
INSTANTIATE_TEST_SUITE_P(Classes, SimulatedLineSend, ::testing::Values(1, 20),
                         [](const auto& p) { return p.param == 20 ? std::string("Class20") : std::string("Class1"); });

TEST_F(SimulatedLineGuiTest, FaxMeATestPagePutsAFaxInTheIncomingList) {
    writeSettings();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    SimulatedLineCommands* line = screen->simulatedLine();
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(screen->incomingModel()->rowCount(), 0);
    // Receive mode is off: the item says so and offers to start it.
    BoxAnswerer yes(QMessageBox::Yes);
    line->testPageItem()->trigger();
    ASSERT_FALSE(yes.seen().empty());
    EXPECT_TRUE(yes.seen().front().text.contains("Receive mode is off")) << yes.seen().front().text.toStdString();
    EXPECT_TRUE(screen->receiveMode());
    EXPECT_TRUE(test::waitFor([&] { return screen->incomingModel()->rowCount() == 1; }, 240000));
    // Nothing else asked or went wrong on the way.
    for (std::size_t i = 1; i < yes.seen().size(); ++i) ADD_FAILURE() << "box: " << yes.seen()[i].text.toStdString();
    // The first fax received into an empty folder is expected as `FAX0001.PLF`.
    EXPECT_TRUE(fs::exists(dir.path() / "receive" / "FAX0001.PLF"));
    const auto pages = fax::test::readPlfPages((dir.path() / "receive" / "FAX0001.PLF").string());
    EXPECT_EQ(pages.size(), 1u);
    shoot(screen.get(), "simulated-line-incoming");
    screen->findChild<QToolButton*>("ReceiveButton")->click();  // STOP
}

TEST_F(SimulatedLineGuiTest, TheFaultChosenIsStoredAndPlayed) {
    writeSettings();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The settings dialog is matched as a plain `QDialog`; it opens modally when `settingsItem` is
    // triggered below.
    whenModal<QDialog>([](QDialog* d) {
        shoot(d, "simulated-line-settings");
        d->findChild<QRadioButton*>(QStringLiteral("Fault_busy"))->click();
        d->findChild<QRadioButton*>(QStringLiteral("Class_20"))->click();
        d->accept();
    });
    screen->simulatedLine()->settingsItem()->trigger();
    EXPECT_EQ(readSimulatedFault(settings::settingsFilePath(dir.path())), "busy");
    // The fault is stored in the file as `busy`, while the line's config holds it as `busy:2`.
    EXPECT_EQ(fax::SimulatedLine::instance().config().faults, std::vector<std::string>{"busy:2"});
    EXPECT_EQ(readSimulatedModemClass(settings::settingsFilePath(dir.path())), 20);
    EXPECT_EQ(fax::SimulatedLine::instance().config().modemClass, 20);
    // The record settings written afterwards keep it.
    screen->settings().write(settings::settingsFilePath(dir.path()));
    EXPECT_EQ(readSimulatedFault(settings::settingsFilePath(dir.path())), "busy");
}

}  // namespace
}  // namespace pellora::app
