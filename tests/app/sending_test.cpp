// The Send command as a user runs it: a fax written in the fax editor is built, sent from the
// send window over the simulated modem to SpanDSP's fax machine, and the record and the fax
// history show the outcome. Failing calls leave the record unsent with the reason, after the
// redials the window was set to make.
#include "app/sending.h"

#include <QAction>
#include <QButtonGroup>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <set>

#include <gtest/gtest.h>

#include "app/fax_status_window.h"
#include "app/main_screen.h"
#include "app/send_fax_form.h"
#include "compose/fax_editor.h"
#include "compose/modal.h"
#include "compose/rich_text_editor.h"
#include "fax/components/line_factory.h"
#include "fax/components/send_fax.h"
#include "fax/components/send_record.h"
#include "fax/engine/com_port.h"
#include "fax/engine/fax_pages.h"
#include "fax/engine/peer_programs.h"
#include "fax/image/fax_errors.h"
#include "maintenance/modem_check_forms.h"
#include "settings/settings.h"
#include "store/fax_store.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"
#include "ui/help_window.h"
#include "ui/table_model.h"

namespace pellora::app {
namespace {

namespace fs = std::filesystem;
using compose::TFaxEditor;
using test::BoxAnswerer;
using test::acceptWhenDone;
using test::whenModal;

// --- the send window's own rules -------------------------------------------------------------

TEST(SendHeader, NameAndStationIdShapeTheHeaderLine) {
    struct Case {
        const char* name;
        const char* station;
        const char* expected;
    } cases[] = {
        {"", "", "Sent           1/2/26    9:05              Page $P of $N"},
        {"Ann", "", "Sent by: Ann               1/2/26    9:05              Page $P of $N"},
        {"", "+1 555", "Sent by         $I                     1/2/26    9:05              Page $P of $N"},
        {"Ann", "+1 555",
         "Sent by: Ann             $I                     1/2/26    9:05              Page $P of $N"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fax::buildSendHeader(c.name, c.station, "1/2/26", "9:05"), c.expected) << c.name;
}

TEST(ModemRoutines, CommandsGetAtInFrontOnlyWhenTheyHaveNone) {
    EXPECT_EQ(modemCommandForm("&F&C1"), "AT&F&C1");
    EXPECT_EQ(modemCommandForm("atz"), "atz");
    EXPECT_EQ(modemCommandForm("X3 CAT"), "X3 CAT");
    EXPECT_EQ(modemCommandForm(""), "AT");
}

TEST(ModemRoutines, PortMessagesNameThePortAndTheReason) {
    const QString inUse = openPortMessage(fax::ecHardware, 2, "locked by 123");
    EXPECT_TRUE(inUse.startsWith("The communications port is in use ( Com 2 )\r\r")) << inUse.toStdString();
    EXPECT_EQ(openPortMessage(fax::ecAlreadyOpen, 2, ""), inUse);
    EXPECT_EQ(openPortMessage(fax::ecBadId, 3, "no such file").toStdString(),
              "Unable to open the specified communications port ( Com3 )");
    EXPECT_EQ(openPortMessage(-2002, 1, "permission denied").toStdString(),
              "Unable to open the specified communications port ( Com1 )\rError message: permission denied");
}

TEST(LineFactory, PortsMapThroughTheSettings) {
    settings::Settings s;
    s.Ports[4] = "/dev/ttyUSB0";
    const fax::FaxLine com5 = fax::lineForPort(s, 4);
    EXPECT_EQ(com5.name, "Com5");
    EXPECT_EQ(com5.device, "/dev/ttyUSB0");
    EXPECT_EQ(com5.portNumber, 5);
    fax::TComPort port;
    // Past Com6 comes the simulated line; past that, nothing.
    EXPECT_TRUE(fax::lineForPort(s, settings::kSimulatedPort).simulated);
    EXPECT_EQ(fax::openLine(port, fax::lineForPort(s, settings::kSimulatedPort + 1)), fax::ecBadId);
    EXPECT_EQ(fax::lineForDevice("/tmp/x").device, "/tmp/x");
}

// --- sending through the simulated modem ------------------------------------------------------

class SendingTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (screen && screen->isVisible()) screen->close();
        screen.reset();
        if (sim_ > 0) {
            ::kill(sim_, SIGTERM);
            fax::test::waitFor(sim_, 10);
        }
    }

    // PLX.INI with Com2 on the simulated modem's pty.
    void writeSettings(int attempts, int retryWait, int faxClass = 1,
                       const std::function<void(settings::Settings&)>& more = {}) {
        settings::Settings s;
        s.ComPort = 1;
        s.Ports[1] = pty();
        s.Name = "Pellora Test";
        s.Fax = "+1 555 0199";
        s.DialAttempts = attempts;
        s.RetryWait = retryWait;
        s.Timeout = 30;
        s.FaxClass = faxClass;
        s.MaximumBPS = 14400;
        if (more) more(s);
        s.write(settings::settingsFilePath(dir.path()));
    }
    std::string pty() const { return (dir.path() / "modem").string(); }

    void startModem(std::vector<std::string> extra) {
        std::vector<std::string> args = {PELLORA_MODEMSIM, "--pty", pty(), "--speed", "3", "--timeout", "180",
                                         "--far-receive", (dir.path() / "out.tif").string(), "--log"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = fax::test::spawn(args, (dir.path() / "modemsim.log").string());
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(pty()); }, 5000));
    }
    int modemResult() {
        const int rc = fax::test::waitFor(sim_, 30);
        sim_ = -1;
        return rc;
    }

    // A new fax typed in the fax editor, stored through its OK button.
    void writeFax(const QString& text) {
        screen = std::make_unique<TMainScreen>(dir.path());
        screen->FormActivate();
        ASSERT_TRUE(test::waitFor([&] { return screen->isVisible(); }));
        whenModal<TFaxEditor>([text](TFaxEditor* editor) {
            QTest::keyClicks(editor->Recipient, "Ann Smith");
            QTest::keyClicks(editor->Subject, "Prices");
            QTest::keyClicks(editor->FaxNumber, "5550100");
            QTextEdit* doc = editor->WPDoc->textEdit();
            doc->moveCursor(QTextCursor::End);
            QTest::keyClicks(doc, text);
            editor->findChild<QPushButton*>("OKButton")->click();
        });
        screen->findChild<QToolButton*>("NewButton")->click();
        ASSERT_EQ(screen->outgoingModel()->rowCount(), 1);
    }

    struct Attempt {
        QString caption;
        QString result;          // what the window keeps for the record
        int dialAttemptsSeen = 0;  // highest dial attempt the status window showed
        std::set<std::string> statuses;  // status texts the status window showed
        fax::test::Rows built;   // the page the builder made
    };

    // Presses Send, sends once from the send window (with `prepare` setting it up first) and
    // closes it.
    Attempt sendOnce(const std::function<void(TSendFaxForm&)>& prepare = {}) {
        Attempt a;
        screen->sending()->onSendWindow = [&](TSendFaxForm& form) {
            a.caption = form.windowTitle();
            const auto pages = fax::test::readPlfPages(form.faxFile().string());
            if (!pages.empty()) a.built = pages.front();
        };
        whenModal<TSendFaxForm>([&](TSendFaxForm* form) {
            if (prepare) prepare(*form);
            QObject::connect(form, &TSendFaxForm::attemptFinished, form, [&](const QString& r) { a.result = r; });
            form->sendButton()->click();
            test::waitFor(
                [&] {
                    // The attempt as the status window shows it to the user.
                    a.dialAttemptsSeen = std::max(a.dialAttemptsSeen,
                                                  QString::fromStdString(form->statusWindow().shown().dialAttempt).toInt());
                    a.statuses.insert(form->statusWindow().shown().status);
                    return !form->sending();
                },
                240000);
            form->closeButton()->click();
        });
        screen->findChild<QToolButton*>("SendButton")->click();
        screen->sending()->onSendWindow = nullptr;
        return a;
    }

    std::string field(const char* name) {
        store::Table& t = screen->store().faxTable();
        const int f = t.fieldIndex(name);
        if (t.fields()[std::size_t(f)].type == 'L') return t.getLogical(f) ? "T" : "F";
        std::string value = t.getString(f);
        value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));  // numbers are right aligned
        return value;
    }
    bool noWorkFilesLeft() const {
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if (n.starts_with("PLX_") || n.starts_with("PLXAX") || n == "_TMP.BMP") return false;
        }
        return true;
    }
    std::string history() const { return fax::test::slurp((dir.path() / kFaxHistoryFile).string()); }

    pellora::test::TempDir dir;
    std::unique_ptr<TMainScreen> screen;
    pid_t sim_ = -1;
};

// The page SpanDSP received is the builder's page below the header line the sender puts on top.
void expectSamePage(const fax::test::Rows& got, const fax::test::Rows& built) {
    ASSERT_FALSE(built.empty());
    ASSERT_GE(got.size(), built.size());
    const std::size_t offset = got.size() - built.size();
    int wrongRows = 0;
    for (std::size_t y = 0; y < built.size(); ++y) wrongRows += got[offset + y] != built[y];
    EXPECT_EQ(wrongRows, 0);
}

TEST_F(SendingTest, ARecordGoesToTheFarFaxMachineAndIsMarkedSent) {
    struct Case {
        const char* modemClass;
        int faxClass;  // setting: 0 auto detect, 1 class 1, 2 class 2
    } cases[] = {{"1", 1}, {"2", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modemClass);
        TearDown();
        fs::remove(dir.path() / "out.tif");
        fs::remove(dir.path() / kFaxHistoryFile);
        for (const char* f : {"PLX.DBF", "PLX.CDX", "PLX.FPT"}) fs::remove(dir.path() / f);
        // Reset strings without "AT" are sent, and kept, with it.
        writeSettings(1, 1, c.faxClass, [](settings::Settings& s) {
            s.ResetString = "&F";
            s.ResetAfterString = "Z";
        });
        ASSERT_NO_FATAL_FAILURE(startModem({"--class", c.modemClass}));
        ASSERT_NO_FATAL_FAILURE(writeFax("Prices for March are attached."));
        BoxAnswerer boxes;
        const Attempt a = sendOnce();
        EXPECT_EQ(a.caption, "Send Fax: [Ann Smith - Prices]");
        EXPECT_EQ(a.result, "Sent");
        ASSERT_FALSE(boxes.seen().empty());
        EXPECT_EQ(boxes.seen().back().text, "Fax sent successfully");
        EXPECT_EQ(modemResult(), 0) << fax::test::slurp((dir.path() / "modemsim.log").string());
        const auto got = fax::test::readTiffPages((dir.path() / "out.tif").string());
        ASSERT_EQ(got.size(), 1u);
        expectSamePage(got[0], a.built);

        EXPECT_EQ(field("SENT"), "T");
        EXPECT_EQ(field("LASTRESULT"), "Sent");
        EXPECT_EQ(field("PAGES"), "1");
        EXPECT_EQ(field("DATESENT"), QDate::currentDate().toString("yyyyMMdd").toStdString());
        EXPECT_EQ(field("TIMESENT").size(), 5u);
        EXPECT_EQ(field("PHONE"), "5550100");
        EXPECT_TRUE(noWorkFilesLeft());
        const std::string h = history();
        EXPECT_NE(h.find(" to 5550100 started at "), std::string::npos) << h;
        EXPECT_NE(h.find(" finished OK at "), std::string::npos) << h;
        settings::Settings stored;
        stored.read(settings::settingsFilePath(dir.path()));
        EXPECT_EQ(stored.ResetString, "AT&F");
        EXPECT_EQ(stored.ResetAfterString, "ATZ");
    }
}

// Busy lines and unanswered calls, against the dial attempts set in the window: the record
// keeps the last attempt's outcome, and only a call that went through marks it sent.
TEST_F(SendingTest, RedialsAsSetAndAFailedCallLeavesTheRecordUnsentWithTheReason) {
    struct Case {
        const char* fault;
        int attempts;
        bool sent;
        int dialAttempts;  // the attempts the status window showed
    } cases[] = {
        {"busy:1", 2, true, 2},   // busy once, the redial goes through
        {"busy:2", 2, false, 2},  // busy on both attempts
        {"no-answer", 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TearDown();
        for (const char* f : {"PLX.DBF", "PLX.CDX", "PLX.FPT", "FAXHIST.HIS"}) fs::remove(dir.path() / f);
        // The prefix is disabled, the suffix is not: the number is dialled with the suffix only.
        writeSettings(c.attempts, 4, 1, [](settings::Settings& s) {
            s.DialPrefix = "9,";
            s.PrefixDisable = true;
            s.DialSuffix = "#";
        });
        ASSERT_NO_FATAL_FAILURE(startModem({"--fault", c.fault}));
        ASSERT_NO_FATAL_FAILURE(writeFax("Nobody will read this."));
        BoxAnswerer boxes;
        const Attempt a = sendOnce();
        EXPECT_EQ(a.dialAttemptsSeen, c.dialAttempts);
        const std::string line = fax::test::slurp((dir.path() / "modemsim.log").string());
        EXPECT_NE(line.find("ATDT5550100#"), std::string::npos) << line.substr(0, 2000);
        EXPECT_EQ(line.find("ATDT9,"), std::string::npos);
        // Between attempts the status counts the retry wait down: more than one value shows.
        const auto countdown = std::count_if(a.statuses.begin(), a.statuses.end(), [](const std::string& t) {
            return t.starts_with("Busy, waiting until redial... 00:0");
        });
        EXPECT_EQ(countdown > 1, c.dialAttempts > 1) << [&] {
            std::string all;
            for (const auto& t : a.statuses) all += "[" + t + "]";
            return all;
        }();
        ASSERT_FALSE(boxes.seen().empty());
        if (c.sent) {
            EXPECT_EQ(a.result, "Sent");
            EXPECT_EQ(field("SENT"), "T");
            EXPECT_TRUE(noWorkFilesLeft());
            continue;
        }
        EXPECT_NE(a.result, "Sent");
        EXPECT_FALSE(a.result.isEmpty());
        EXPECT_TRUE(boxes.seen().back().text.startsWith("Fax was not sent.\rError message: " + a.result))
            << boxes.seen().back().text.toStdString();
        EXPECT_EQ(field("SENT"), "F");
        EXPECT_EQ(field("LASTRESULT"), a.result.toStdString());
        EXPECT_EQ(field("DATESENT"), "");
        EXPECT_TRUE(noWorkFilesLeft());
        EXPECT_NE(history().find("Transmit failed at "), std::string::npos) << history();
    }
}

TEST_F(SendingTest, ClosingAtOnceStoresCancelledAndTheSettingsTheUserChanged) {
    writeSettings(3, 60);
    ASSERT_NO_FATAL_FAILURE(writeFax("Short note."));
    BoxAnswerer boxes;
    screen->sending()->onSendWindow = nullptr;
    whenModal<TSendFaxForm>([](TSendFaxForm* form) {
        auto* attempts = form->findChild<QLineEdit*>("sfDialAttempts");
        attempts->setText("5");
        form->findChild<QLineEdit*>("sfRetryWait")->setText("soon");  // not a number: kept
        form->findChild<QLineEdit*>("sfPhoneNumber")->setText("5550111");
        // Every label with a mnemonic leads to its edit (an '&' would otherwise show as is).
        for (QLabel* label : form->findChildren<QLabel*>()) {
            if (label->text().contains('&')) {
                EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
            }
        }
        // Com2's device is shown beside its name.
        EXPECT_TRUE(form->findChild<QRadioButton*>("Com2")->text().contains(QString::fromStdString(
            (fs::path(form->faxFile()).parent_path() / "modem").string())));
        form->closeButton()->click();
    });
    screen->findChild<QToolButton*>("SendButton")->click();
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(field("LASTRESULT"), "Cancelled");
    EXPECT_EQ(field("SENT"), "F");
    EXPECT_EQ(field("PAGES"), "1");
    EXPECT_EQ(field("PHONE"), "5550111");
    EXPECT_TRUE(noWorkFilesLeft());
    settings::Settings s;
    s.read(settings::settingsFilePath(dir.path()));
    EXPECT_EQ(s.DialAttempts, 5);
    EXPECT_EQ(s.RetryWait, 60);
}

// The helper buttons open the modem checks and help.
TEST_F(SendingTest, TheHelperButtonsOpenTheModemChecksAndHelp) {
    writeSettings(1, 1);
    ASSERT_NO_FATAL_FAILURE(writeFax("Short note."));
    BoxAnswerer boxes;
    bool helpShown = false;
    QStringList checks;
    whenModal<TSendFaxForm>([&](TSendFaxForm* form) {
        acceptWhenDone<maintenance::TFindModemForm>([&](maintenance::TFindModemForm* f) {
            checks << f->windowTitle();
        });
        form->findChild<QPushButton*>("FindModemButton")->click();
        acceptWhenDone<maintenance::TCheckFaxClassForm>([&](maintenance::TCheckFaxClassForm* f) {
            checks << f->windowTitle() << f->Status->text().section(QLatin1Char('\n'), 0, 0);
        });
        form->findChild<QPushButton*>("CheckFaxClassButton")->click();
        form->findChild<QPushButton*>("TroubleshootingButton")->click();
        QTextBrowser* help = ui::helpWindow();
        helpShown = help && help->isVisible() && help->toPlainText().contains("Pellora");
        form->closeButton()->click();
    });
    screen->findChild<QToolButton*>("SendButton")->click();
    // No modem on the selected Com2: the check says so for that port.
    EXPECT_EQ(checks, QStringList({"Find Modem", "Check Fax Class",
                                   "Unable to open the specified communications port( Com2 )"}));
    for (const auto& box : boxes.seen()) EXPECT_FALSE(box.text.contains("not available yet"));
    EXPECT_TRUE(helpShown);
    if (QTextBrowser* help = ui::helpWindow()) help->close();
}

// A fax with neither cover sheet nor document is not sent: the user is told, no send window
// opens and the record stays as it was.
TEST_F(SendingTest, ABlankFaxIsExplainedAndTheRecordStaysAsItWas) {
    writeSettings(1, 1);
    {
        store::FaxStore store(dir.path());
        ASSERT_TRUE(store.OpenFaxDBF());
        store::Table& t = store.faxTable();
        t.appendBlank();
        t.setField(t.fieldIndex("PHONE"), "5550100");
        t.setMemo(t.fieldIndex("RTFDOC"), "{\\rtf1\\ansi   \\par \\par}");
        t.post();
        t.close();
    }
    screen = std::make_unique<TMainScreen>(dir.path());
    screen->FormActivate();
    ASSERT_TRUE(test::waitFor([&] { return screen->isVisible(); }));
    bool windowOpened = false;
    screen->sending()->onSendWindow = [&](TSendFaxForm&) { windowOpened = true; };
    BoxAnswerer boxes;
    screen->findChild<QToolButton*>("SendButton")->click();
    EXPECT_FALSE(windowOpened);
    ASSERT_EQ(boxes.seen().size(), 2u);
    EXPECT_EQ(boxes.seen()[0].text, "Fax has no contents or cover sheet");
    EXPECT_EQ(boxes.seen()[1].text, "Error creating fax file");
    EXPECT_EQ(field("LASTRESULT"), "");
    EXPECT_EQ(field("PAGES"), "");
    EXPECT_TRUE(noWorkFilesLeft());
    EXPECT_TRUE(screen->findChild<QToolButton*>("SendButton")->isEnabled());
}

// A window without a number to dial does not start: an empty number would end the run at once
// with no error, and the fax would be recorded as sent.
TEST_F(SendingTest, WithoutANumberNothingStartsAndTheFaxStaysUnsent) {
    writeSettings(1, 1);
    ASSERT_NO_FATAL_FAILURE(writeFax("Short note."));
    BoxAnswerer boxes;
    const Attempt a = sendOnce([](TSendFaxForm& form) { form.findChild<QLineEdit*>("sfPhoneNumber")->setText("  "); });
    EXPECT_TRUE(a.result.isEmpty());
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text.toStdString(), "Please enter the fax number to dial.");
    EXPECT_EQ(field("SENT"), "F");
    EXPECT_EQ(field("LASTRESULT"), "Cancelled");
}

TEST_F(SendingTest, APortThatCannotBeOpenedIsExplainedAndNothingIsDialled) {
    writeSettings(1, 1);  // no modem on the pty
    ASSERT_NO_FATAL_FAILURE(writeFax("Short note."));
    BoxAnswerer boxes;
    const Attempt a = sendOnce();
    EXPECT_TRUE(a.result.isEmpty());
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text.toStdString(), "Unable to open the specified communications port ( Com2 )");
    EXPECT_EQ(field("LASTRESULT"), "Cancelled");
    EXPECT_TRUE(noWorkFilesLeft());
}

// The status window follows the run while the user watches, and its Cancel ends the call: the
// record then keeps the cancellation and the fax stays unsent.
TEST_F(SendingTest, TheStatusWindowShowsTheRunAndItsCancelEndsTheCall) {
    writeSettings(1, 1);
    ASSERT_NO_FATAL_FAILURE(startModem({}));
    ASSERT_NO_FATAL_FAILURE(writeFax("A page that will not arrive."));
    BoxAnswerer boxes;
    fax::FaxStatusFields seen;
    bool cancelled = false;
    QString result;
    whenModal<TSendFaxForm>([&](TSendFaxForm* form) {
        TStandardFaxDisplay& status = form->statusWindow();
        form->sendButton()->click();
        // Page data on the line: the window shows where the page is.
        ASSERT_TRUE(test::waitFor([&] { return status.isVisible() && status.meter()->value() > 0; }, 120000));
        seen = status.shown();
        // Pictures for a person to look at (PELLORA_SCREENSHOTS=folder).
        if (const char* folder = std::getenv("PELLORA_SCREENSHOTS")) {
            form->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/send-window.png"));
            status.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/fax-status.png"));
        }
        EXPECT_EQ(status.valueLabel(fax::FaxStatusCaptions::phoneNumber)->text(), "5550100");
        // The window stays while the fax is on the line.
        form->closeButton()->click();
        EXPECT_TRUE(form->isVisible());
        QTest::mouseClick(status.cancelButton(), Qt::LeftButton);
        // The engine hangs up at once; a generous bound only catches a cancel that is ignored.
        cancelled = test::waitFor([&] { return !form->sending(); }, 5000);
        result = form->result();
        EXPECT_FALSE(status.isVisible());
        form->closeButton()->click();
    });
    screen->findChild<QToolButton*>("SendButton")->click();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(seen.totalPages, "1");
    EXPECT_EQ(seen.currentPage, "1");
    EXPECT_NE(seen.connectBPS, "0");
    EXPECT_EQ(seen.dialAttempt, "1");
    EXPECT_GT(std::stol(seen.bytesTransferred), 0);
    EXPECT_EQ(result.toStdString(), fax::faxErrorText(fax::ecCancelRequested));
    EXPECT_EQ(field("SENT"), "F");
    EXPECT_EQ(field("LASTRESULT"), result.toStdString());
    EXPECT_TRUE(noWorkFilesLeft());
}

// plxfax fax send: the same build, send and record update from the command line.
TEST_F(SendingTest, TheCommandLineSendsARecordAndRecordsItAsTheWindowDoes) {
    writeSettings(1, 1);
    {
        store::FaxStore store(dir.path());
        ASSERT_TRUE(store.OpenFaxDBF());
        store::Table& t = store.faxTable();
        for (const char* phone : {"5550100", "5550101"}) {
            t.appendBlank();
            t.setField(t.fieldIndex("RECIPIENT"), "Ann Smith");
            t.setField(t.fieldIndex("PHONE"), phone);
            t.setMemo(t.fieldIndex("RTFDOC"), "{\\rtf1\\ansi Prices for March.\\par}");
            t.post();
        }
        t.go(2);
        t.deleteRecord();
        t.close();
    }
    const auto plxfax = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {PELLORA_PLXFAX, "fax", "send", dir.path().string()});
        const std::string out = (dir.path() / "plxfax.out").string(), err = (dir.path() / "plxfax.err").string();
        const int rc = fax::test::waitFor(fax::test::spawnTo(args, out, err, {"QT_QPA_PLATFORM=offscreen"}), 180);
        return std::pair{rc, fax::test::slurp(err)};
    };
    struct Failure {
        std::vector<std::string> args;
        const char* message;
    } failures[] = {
        {{"3", "--device", pty()}, "does not exist"},
        {{"2", "--device", pty()}, "is deleted"},
        {{"1", "--device", (dir.path() / "no-such-tty").string()}, "comport doesn't exist"},
    };
    for (const Failure& f : failures) {
        const auto [rc, err] = plxfax(f.args);
        EXPECT_EQ(rc, 1) << err;
        EXPECT_NE(err.find(f.message), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(noWorkFilesLeft());
    }

    ASSERT_NO_FATAL_FAILURE(startModem({}));
    const auto [rc, err] = plxfax({"1", "--device", pty()});
    EXPECT_EQ(rc, 0) << err;
    EXPECT_EQ(modemResult(), 0) << fax::test::slurp((dir.path() / "modemsim.log").string());
    EXPECT_EQ(fax::test::readTiffPages((dir.path() / "out.tif").string()).size(), 1u);
    EXPECT_TRUE(noWorkFilesLeft());
    store::FaxStore store(dir.path());
    ASSERT_TRUE(store.OpenFaxDBF());
    store::Table& t = store.faxTable();
    ASSERT_TRUE(t.go(1));
    EXPECT_TRUE(t.getLogical(t.fieldIndex("SENT")));
    EXPECT_EQ(t.getString(t.fieldIndex("LASTRESULT")), "Sent");
    EXPECT_EQ(t.getDate(t.fieldIndex("DATESENT")), QDate::currentDate().toString("yyyyMMdd").toStdString());
    EXPECT_NE(history().find(" finished OK at "), std::string::npos) << history();
}

// What the far fax machine received is read back by an independent OCR engine: the words of a
// two-page fax (12 pt sans-serif, then serif) sent from a stored record over the simulated line.
TEST_F(SendingTest, TheFarFaxMachineReceivesPagesWhoseWordsCanBeRead) {
    if (test::run("command -v tesseract >/dev/null") != 0) GTEST_SKIP() << "tesseract is not installed";
    const char* pages[] = {
        "The quick brown fox jumps over the lazy dog near the riverbank. "
        "Invoice number 4721 was mailed on Tuesday.",
        "Please confirm delivery of the enclosed contract by Friday. "
        "Sincerely, Margaret Holloway",
    };
    writeSettings(1, 1);
    {
        store::FaxStore store(dir.path());
        ASSERT_TRUE(store.OpenFaxDBF());
        store::Table& t = store.faxTable();
        t.appendBlank();
        t.setField(t.fieldIndex("RECIPIENT"), "Margaret Holloway");
        t.setField(t.fieldIndex("PHONE"), "5550100");
        t.setMemo(t.fieldIndex("RTFDOC"),
                  std::string("{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Liberation Sans;}"
                              "{\\f1\\froman Liberation Serif;}}\\f0\\fs24 ") +
                      pages[0] + "\\page\\f1 " + pages[1] + "\\par}");
        t.post();
        t.close();
    }
    ASSERT_NO_FATAL_FAILURE(startModem({}));
    const std::string out = (dir.path() / "plxfax.out").string(), err = (dir.path() / "plxfax.err").string();
    const int rc = fax::test::waitFor(
        fax::test::spawnTo({PELLORA_PLXFAX, "fax", "send", dir.path().string(), "1", "--device", pty()},
                           out, err, {"QT_QPA_PLATFORM=offscreen"}),
        180);
    ASSERT_EQ(rc, 0) << fax::test::slurp(err);
    ASSERT_EQ(modemResult(), 0) << fax::test::slurp((dir.path() / "modemsim.log").string());

    const std::string tif = (dir.path() / "out.tif").string();
    ASSERT_EQ(fax::test::readTiffPages(tif).size(), 2u);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        const std::string base = (dir.path() / ("ocr" + std::to_string(page))).string();
        // tesseract reads one page of a multi-page TIFF when given the page's own file.
        const std::string one = base + ".tif";
        ASSERT_EQ(test::run("tiffcp " + tif + "," + std::to_string(page) + " " + one), 0);
        ASSERT_EQ(test::run("tesseract " + one + " " + base + " >/dev/null 2>&1"), 0);
        const QString read = QString::fromStdString(test::readFile(base + ".txt")).simplified();
        for (const QString& word : QString::fromLatin1(pages[page]).split(u' ', Qt::SkipEmptyParts))
            EXPECT_TRUE(read.contains(word)) << word.toStdString() << " not in: " << read.toStdString();
    }
}

}  // namespace
}  // namespace pellora::app
