// Receive mode as the user meets it: the program, set to answer at start-up, takes faxes that
// SpanDSP's fax machine (through the simulated modem) and efax send; every page arrives as it
// was sent, the incoming list shows the fax at once, and the faults a real line and a real
// desk produce (a call cut off, a full disk, a missing printer, the modem unplugged) are
// reported without losing what arrived or leaving receive mode in a bad state.
#include "app/receive_mode.h"

#include <sys/resource.h>

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "app/main_screen.h"
#include "app/starting_fax_form.h"
#include "fax/engine/com_port.h"
#include "fax/engine/fax_pages.h"
#include "fax/engine/peer_programs.h"
#include "fax/engine/pty_pair.h"
#include "settings/settings.h"
#include "store/fax_store.h"
#include "support/private_cups.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"
#include "ui/table_model.h"

namespace pellora::app {
namespace {

namespace fs = std::filesystem;
using fax::test::Rows;
using test::BoxAnswerer;

// --- the status line --------------------------------------------------------------------------

TEST(ReceiveStatusLine, FollowsTheComponentsState) {
    struct Case {
        const char* status;
        const char* remote;
        int page;
        long bytes;
        const char* expected;
    } cases[] = {
        {"Waiting for incoming call", "", 0, 0, "Waiting for incoming call"},
        {"  Answering  ", "", 0, 0, "Answering"},
        // Page and byte counts go with a known sender only.
        {"Getting page data", "", 2, 5000, "Receiving fax"},
        {"Getting page data", "  +1 555 0100", 2, 5000, "Receiving fax from: +1 555 0100, page 2 (5000 bytes)"},
        {"Getting page data", "+1 555 0100", 0, 0, "Receiving fax from: +1 555 0100"},
        {"Call validated", "ACME", 3, 99, "Call validated from: ACME"},
        {"Got Class 2 FHNG code", "", 0, 0, "Hangup successful"},
        {"got class 2 fhng code", "ACME", 0, 0, "Hangup successful from: ACME"},
        // Any "abort" clears the line.
        {"Session aborted", "", 0, 0, ""},
        {"Getting page data", "ABORTIVE", 1, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(receiveStatusText(c.status, c.remote, c.page, c.bytes).toStdString(), c.expected) << c.status;
}

// --- the program in receive mode --------------------------------------------------------------

class ReceiveModeTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (screen && screen->isVisible()) screen->close();
        screen.reset();
        stopModem();
        for (pid_t pid : others_) {
            ::kill(pid, SIGTERM);
            fax::test::waitFor(pid, 5);
        }
    }

    std::string pty() const { return (dir.path() / "modem").string(); }
    fs::path receiveDir() const { return dir.path() / "receive"; }

    // PLX.INI with Com1 on `device` and receive mode on at start-up.
    void writeSettings(int faxClass, const std::string& device,
                       const std::function<void(settings::Settings&)>& more = {}) {
        settings::Settings s;
        s.ComPort = 0;
        s.Ports[0] = device;
        s.Fax = "+1 555 0199";
        s.FaxClassReceive = faxClass;
        s.MaximumBPSReceive = 14400;
        s.AtStartup = true;
        if (more) more(s);
        s.write(settings::settingsFilePath(dir.path()));
    }

    // Twice real time: the engine's Class 1 timing holds even on a loaded machine (at three
    // times a training check now and then went unanswered while other builds ran).
    void startModem(std::vector<std::string> extra, const char* speed = "2") {
        std::vector<std::string> args = {PELLORA_MODEMSIM, "--pty", pty(), "--speed", speed, "--timeout", "150", "--log"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = fax::test::spawn(args, (dir.path() / "modemsim.log").string());
        ASSERT_GT(sim_, 0);
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(pty()); }, 5000));
    }
    void stopModem() {
        if (sim_ <= 0) return;
        ::kill(sim_, SIGTERM);
        fax::test::waitFor(sim_, 10);
        sim_ = -1;
    }
    // The far sender's pages: two pages of moving runs, different on each page.
    std::vector<Rows> farPages(const char* file = "far.tif") {
        std::vector<Rows> pages = {fax::test::patternPage(0, 400), fax::test::patternPage(1, 300)};
        EXPECT_TRUE(fax::test::writeTiffPages((dir.path() / file).string(), pages));
        return pages;
    }

    // The program starts as it does for the user: the window, then its first activation,
    // which starts receive mode because the settings ask for it.
    void startProgram(const std::function<void(ReceiveMode&)>& prepare = {}) {
        screen = std::make_unique<TMainScreen>(dir.path());
        if (prepare) prepare(*screen->receiving());
        screen->FormActivate();
    }
    ReceiveMode& receiving() { return *screen->receiving(); }
    QToolButton* receiveButton() { return screen->findChild<QToolButton*>("ReceiveButton"); }

    store::Table& rec() { return screen->store().recTable(); }
    std::string field(const char* name) { return rec().getString(rec().fieldIndex(name)); }
    int pages() { return int(rec().getNumber(rec().fieldIndex("PAGES"))); }
    // Goes to the record of `file`; false when there is none.
    bool findRecord(const std::string& file) {
        store::Table& t = rec();
        for (bool ok = t.first(); ok; ok = t.next())
            if (field("FAXFILE") == file) return true;
        return false;
    }
    bool waitForStored(int count, int ms = 120000) {
        return test::waitFor([&] { return stored_.size() >= std::size_t(count); }, ms);
    }
    void watch() {
        QObject::connect(&receiving(), &ReceiveMode::faxStored, [this](const QString& f) { stored_.push_back(f); });
        QObject::connect(&receiving(), &ReceiveMode::faxFailed, [this](const QString& m) { failed_.push_back(m); });
        QObject::connect(&receiving(), &ReceiveMode::receiveModeEnded, [this](const QString& m) { ended_.push_back(m); });
    }
    // The program started in receive mode on class 1, the modem about to ring with a call
    // from the far machine sending far.tif.
    void startReceivingAFarCall() {
        writeSettings(1, pty());
        startModem({"--far-send", (dir.path() / "far.tif").string(), "--rings", "30"});
        startProgram();
        watch();
        ASSERT_TRUE(screen->receiveMode());
    }
    std::string logs() { return test::readFile(dir.path() / "modemsim.log"); }
    bool boxSeen(const BoxAnswerer& boxes, const QString& text) {
        for (const auto& b : boxes.seen())
            if (b.text.contains(text)) return true;
        return false;
    }

    void screenshot(QWidget* w, const char* name) {
        const char* out = std::getenv("PELLORA_SCREENSHOTS");
        if (out && *out) w->grab().save(QString::fromLocal8Bit(out) + "/" + name);
    }

    pellora::test::TempDir dir;
    std::unique_ptr<TMainScreen> screen;
    pid_t sim_ = -1;
    std::vector<pid_t> others_;
    std::vector<QString> stored_, failed_, ended_;
};

TEST_F(ReceiveModeTest, APortInUseIsReportedAndReceiveModeStaysOff) {
    fax::test::PtyPair modem;
    fax::TComPort other;
    other.setDeviceName(modem.path());
    ASSERT_EQ(other.open(), 0);
    writeSettings(1, modem.path(), [](settings::Settings& s) { s.AtStartup = false; });
    BoxAnswerer boxes;
    startProgram();
    receiveButton()->click();
    ASSERT_FALSE(boxes.seen().empty());
    EXPECT_TRUE(boxes.seen().front().text.startsWith("The communications port is in use ( Com 1 )"))
        << boxes.seen().front().text.toStdString();
    EXPECT_FALSE(screen->receiveMode());
    EXPECT_EQ(receiveButton()->text(), "Receive");
    EXPECT_EQ(receiveButton()->toolTip(), "Start receiving faxes");
    EXPECT_FALSE(receiving().noticeWindow()->isVisible());
    // The incoming list was brought forward as the start began.
    EXPECT_EQ(screen->visiblePage(), TMainScreen::IncomingPage);
    other.close();
}

// Class 1 at start-up: two pages from SpanDSP's fax machine, stored bit for bit, listed at once,
// announced with the sound; the modem leaving afterwards ends receive mode with a message.
TEST_F(ReceiveModeTest, AtStartupTakesATwoPageFaxFromSpanDsp) {
    const std::vector<Rows> sent = farPages();
    const fs::path wav = dir.path() / "ring.wav";
    test::writeFile(wav, "RIFF");
    writeSettings(1, pty(), [&](settings::Settings& s) { s.Wav = wav.string(); });
    startModem({"--far-send", (dir.path() / "far.tif").string(), "--rings", "30"});
    BoxAnswerer boxes;
    std::vector<QString> sounds;
    std::set<std::string> statuses;
    startProgram([&](ReceiveMode& r) {
        r.playSoundHook = [&](const QString& file) { sounds.push_back(file); };
        r.setLineCheckInterval(200);
    });
    watch();
    ASSERT_TRUE(screen->receiveMode());
    EXPECT_EQ(receiveButton()->text(), "STOP");
    EXPECT_EQ(receiveButton()->toolTip(), "Stop receiving faxes");
    EXPECT_EQ(screen->visiblePage(), TMainScreen::IncomingPage);
    TStartingFaxForm* notice = receiving().noticeWindow();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->readyPanel()->isVisible());
    EXPECT_FALSE(notice->startingPanel()->isVisible());
    EXPECT_TRUE(notice->okButton()->isVisible());
    screenshot(notice, "receive-notice.png");
    // In receive mode Send and the received fax's Edit and Delete are not offered.
    EXPECT_FALSE(screen->findChild<QToolButton*>("SendButton")->isEnabled());
    EXPECT_FALSE(screen->findChild<QToolButton*>("EditButton")->isEnabled());

    bool shot = false;
    ASSERT_TRUE(test::waitFor(
        [&] {
            statuses.insert(screen->statusText().toStdString());
            if (!shot && screen->statusText().startsWith("Receiving fax from")) {
                screenshot(screen.get(), "receive-mode.png");
                shot = true;
            }
            return !stored_.empty();
        },
        120000))
        << logs();
    bool pageShown = false;
    for (const auto& s : statuses) pageShown |= s.rfind("Receiving fax from: +1 555 0100, page ", 0) == 0;
    EXPECT_TRUE(pageShown);

    const fs::path file = receiveDir() / "FAX0001.PLF";
    EXPECT_EQ(stored_.front().toStdString(), file.string());
    const auto got = fax::test::readPlfPages(file.string());
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        ASSERT_EQ(got[p].size(), sent[p].size());
        for (std::size_t y = 0; y < sent[p].size(); ++y) ASSERT_EQ(got[p][y], sent[p][y]) << "row " << y;
    }
    // Listed at once, with the sender and the pages.
    EXPECT_EQ(screen->incomingModel()->rowCount(), 1);
    screenshot(screen.get(), "receive-mode-listed.png");
    ASSERT_TRUE(findRecord("FAX0001.PLF"));
    EXPECT_EQ(field("FROM"), "+1 555 0100");
    EXPECT_EQ(pages(), 2);
    EXPECT_EQ(field("NOTES"), "");
    EXPECT_EQ(rec().getDate(rec().fieldIndex("DATEREC")), QDate::currentDate().toString("yyyyMMdd").toStdString());
    ASSERT_TRUE(test::waitFor([&] { return !sounds.empty(); }));
    EXPECT_EQ(sounds.front().toStdString(), wav.string());
    EXPECT_TRUE(failed_.empty()) << failed_.front().toStdString();

    // The simulated modem goes when the call is over, as an unplugged one does.
    ASSERT_TRUE(test::waitFor([&] { return !ended_.empty(); }, 30000)) << logs();
    EXPECT_TRUE(ended_.front().contains("is no longer there")) << ended_.front().toStdString();
    EXPECT_FALSE(screen->receiveMode());
    EXPECT_EQ(receiveButton()->text(), "Receive");
    EXPECT_TRUE(test::waitFor([&] { return boxSeen(boxes, "is no longer there"); }));
}

// The program itself, started offscreen as a desktop starts it, with receive mode at start-up:
// it answers SpanDSP's call on its own and files the fax and its record.
TEST_F(ReceiveModeTest, TheProgramStartedWithReceiveAtStartupFilesAFax) {
    const std::vector<Rows> sent = farPages();
    // A copy of its own beside its data, under a name no other running copy has.
    const fs::path program = dir.path() / ("pellora-receive-" + std::to_string(::getpid()));
    fs::copy_file(PELLORA_APP_PATH, program);
    writeSettings(1, pty());
    startModem({"--far-send", (dir.path() / "far.tif").string(), "--rings", "30"});
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QString::fromStdString(program.string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    // The far machine reports a fax that went through once the call is over.
    const int far = fax::test::waitFor(sim_, 150);
    sim_ = -1;
    // The record was posted when the last page was confirmed, before the call ended; a posted
    // record survives the program being stopped.
    ::kill(pid_t(app.processId()), SIGTERM);
    app.waitForFinished(10000);
    ASSERT_EQ(far, 0) << logs() << app.readAll().toStdString();

    const auto got = fax::test::readPlfPages((receiveDir() / "FAX0001.PLF").string());
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) EXPECT_EQ(got[p], sent[p]) << "page " << p + 1;
    store::FaxStore tables(dir.path());
    ASSERT_TRUE(tables.OpenRecFaxDBF());
    store::Table& t = tables.recTable();
    ASSERT_EQ(t.recCount(), 1u);
    ASSERT_TRUE(t.go(1));
    EXPECT_EQ(t.getString(t.fieldIndex("FAXFILE")), "FAX0001.PLF");
    EXPECT_EQ(t.getString(t.fieldIndex("FROM")), "+1 555 0100");
    EXPECT_EQ(int(t.getNumber(t.fieldIndex("PAGES"))), 2);
}

// Class 2.0: the modem runs T.30; FAX0001.PLF is taken by another file, so the fax is FAX0002.PLF.
// Print on receipt with a printer name that no longer exists prints on the current printer.
TEST_F(ReceiveModeTest, Class20FaxTakesTheNextFreeNameAndIsPrinted) {
    const std::vector<Rows> sent = farPages();
    fs::create_directories(receiveDir());
    test::writeFile(receiveDir() / "FAX0001.PLF", "older fax");
    writeSettings(3, pty(), [&](settings::Settings& s) {
        s.PrintOnReceipt = true;
        s.PrintOnReceiptPrinter = "Printer That Was Removed";
    });
    startModem({"--class", "2.0", "--far-send", (dir.path() / "far.tif").string(), "--rings", "30"});
    BoxAnswerer boxes;
    const QString pdf = QString::fromStdString((dir.path() / "printed.pdf").string());
    std::vector<std::pair<bool, QString>> prints;
    startProgram([&](ReceiveMode& r) { r.setPrintOutputFile(pdf); });
    watch();
    QObject::connect(&receiving(), &ReceiveMode::printed, [&](bool ok, const QString& m) { prints.emplace_back(ok, m); });
    ASSERT_TRUE(screen->receiveMode());
    ASSERT_TRUE(waitForStored(1)) << logs();
    EXPECT_EQ(stored_.front().toStdString(), (receiveDir() / "FAX0002.PLF").string());
    EXPECT_EQ(test::readFile(receiveDir() / "FAX0001.PLF"), "older fax");
    const auto got = fax::test::readPlfPages((receiveDir() / "FAX0002.PLF").string());
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) EXPECT_EQ(got[p], sent[p]) << "page " << p + 1;
    ASSERT_TRUE(findRecord("FAX0002.PLF"));
    EXPECT_EQ(field("FROM"), "+1 555 0100");
    EXPECT_EQ(pages(), 2);

    ASSERT_TRUE(test::waitFor([&] { return !prints.empty(); }, 60000));
    EXPECT_TRUE(prints.front().first) << prints.front().second.toStdString();
    EXPECT_TRUE(fs::exists(pdf.toStdString()) && fs::file_size(pdf.toStdString()) > 0);
}

// A printer that cannot print never ends receive mode: the fax stays listed and the message
// says why it was not printed.
TEST_F(ReceiveModeTest, AFailedPrintoutIsExplainedAndReceivingGoesOn) {
    farPages();
    writeSettings(1, pty(), [&](settings::Settings& s) { s.PrintOnReceipt = true; });
    startModem({"--far-send", (dir.path() / "far.tif").string(), "--rings", "30"});
    BoxAnswerer boxes;
    std::vector<std::pair<bool, QString>> prints;
    startProgram([&](ReceiveMode& r) {
        // A printer that went offline: the job cannot be written anywhere.
        r.setPrintOutputFile(QString::fromStdString((dir.path() / "no-such-folder" / "out.pdf").string()));
    });
    watch();
    QObject::connect(&receiving(), &ReceiveMode::printed, [&](bool ok, const QString& m) { prints.emplace_back(ok, m); });
    ASSERT_TRUE(waitForStored(1)) << logs();
    ASSERT_TRUE(test::waitFor([&] { return !prints.empty(); }, 60000));
    EXPECT_FALSE(prints.front().first);
    EXPECT_TRUE(prints.front().second.contains("FAX0001.PLF was received and is in the list of incoming faxes, "
                                               "but it was not printed"))
        << prints.front().second.toStdString();
    EXPECT_TRUE(boxSeen(boxes, "it was not printed"));
    EXPECT_TRUE(findRecord("FAX0001.PLF"));
    EXPECT_TRUE(ended_.empty() || ended_.front().contains("no longer there"));
}

// efax calls through the other modem of a pair and sends two pages. FAX0001.PLF was deleted
// earlier (FAX0002.PLF is still there): the lowest free name is used again.
TEST_F(ReceiveModeTest, TakesAFaxThatEfaxSends) {
    if (std::system("command -v efax >/dev/null && command -v efix >/dev/null") != 0)
        GTEST_SKIP() << "efax or efix missing (scripts/install-deps.sh installs them)";
    const std::vector<fax::test::Bitmap> bitmaps = {fax::test::testPage(0), fax::test::testPage(1)};
    for (int i = 0; i < 2; ++i) {
        const std::string name = (dir.path() / ("page" + std::to_string(i + 1))).string();
        fax::test::writePbm(bitmaps[std::size_t(i)], name + ".pbm");
        ASSERT_EQ(std::system(("efix -ipbm -otiffg3 -n " + name + ".tif " + name + ".pbm >/dev/null 2>&1").c_str()), 0);
    }
    const std::string callerPty = (dir.path() / "caller").string();
    writeSettings(1, pty());
    fs::create_directories(receiveDir());
    test::writeFile(receiveDir() / "FAX0002.PLF", "second fax");
    sim_ = fax::test::spawn({PELLORA_MODEMSIM, "--pty", callerPty, "--pair", pty(), "--speed", "2", "--timeout", "150"},
                            (dir.path() / "modemsim.log").string());
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(pty()) && fs::exists(callerPty); }, 5000));
    BoxAnswerer boxes;
    startProgram();
    watch();
    ASSERT_TRUE(screen->receiveMode());
    const pid_t efax = fax::test::spawn({"efax", "-d", callerPty, "-o1", "-l", "+1 555 0177", "-t", "5550199",
                                         (dir.path() / "page1.tif").string(), (dir.path() / "page2.tif").string()},
                                        (dir.path() / "efax.log").string());
    others_.push_back(efax);
    ASSERT_TRUE(waitForStored(1)) << logs() << test::readFile(dir.path() / "efax.log");
    EXPECT_EQ(stored_.front().toStdString(), (receiveDir() / "FAX0001.PLF").string());
    EXPECT_EQ(test::readFile(receiveDir() / "FAX0002.PLF"), "second fax");
    const auto got = fax::test::readPlfPages((receiveDir() / "FAX0001.PLF").string());
    ASSERT_EQ(got.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        fax::test::Bitmap b{1728, int(got[std::size_t(i)].size()), {}};
        for (const auto& row : got[std::size_t(i)]) b.bits.insert(b.bits.end(), row.begin(), row.begin() + 216);
        // efax's header band sits above the page, its descenders drawn over the first rows.
        EXPECT_EQ(fax::test::wrongPixelsBelowHeader(b, bitmaps[std::size_t(i)]), 0);
    }
    ASSERT_TRUE(findRecord("FAX0001.PLF"));
    EXPECT_EQ(field("FROM"), "+1 555 0177");
    EXPECT_EQ(pages(), 2);
}

// The line drops in the middle of page 2: page 1 arrived whole and is kept, listed as an
// incomplete fax with one page; the user is told the call failed. Cut in page 1, nothing is
// kept. Receive mode carries on either way.
struct CutCase {
    const char* fault;
    int keptPages;  // 0: the file is deleted and nothing listed
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.fault; }

class ReceiveCutOff : public ReceiveModeTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ReceiveCutOff, KeepsOnlyFaxesWithACompletePage) {
    const CutCase c = GetParam();
    const std::vector<Rows> sent = farPages();
    writeSettings(1, pty());
    startModem({"--far-send", (dir.path() / "far.tif").string(), "--rings", "30", "--fault", c.fault});
    BoxAnswerer boxes;
    startProgram();
    watch();
    ASSERT_TRUE(test::waitFor([&] { return !failed_.empty(); }, 180000)) << logs();
    EXPECT_TRUE(failed_.front().startsWith("Failed to receive incoming fax:\r\r")) << failed_.front().toStdString();
    EXPECT_TRUE(test::waitFor([&] { return boxSeen(boxes, "Failed to receive incoming fax:"); }));
    EXPECT_FALSE(screen->faxInProgress());
    EXPECT_TRUE(stored_.empty());
    const fs::path file = receiveDir() / "FAX0001.PLF";
    if (c.keptPages == 0) {
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(rec().recCount(), 0u);
    } else {
        const auto got = fax::test::readPlfPages(file.string());
        ASSERT_GE(got.size(), std::size_t(c.keptPages));
        for (int p = 0; p < c.keptPages; ++p) EXPECT_EQ(got[std::size_t(p)], sent[std::size_t(p)]) << "page " << p + 1;
        ASSERT_TRUE(findRecord("FAX0001.PLF"));
        EXPECT_EQ(pages(), c.keptPages);
        EXPECT_EQ(field("FROM"), "+1 555 0100");
        EXPECT_EQ(field("NOTES").rfind(kIncompleteNote, 0), 0u) << field("NOTES");
        EXPECT_TRUE(failed_.front().contains("kept as FAX0001.PLF"));
        EXPECT_EQ(screen->incomingModel()->rowCount(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReceiveCutOff,
                         ::testing::Values(CutCase{"carrier-lost:2", 1}, CutCase{"carrier-lost:1", 0}),
                         [](const ::testing::TestParamInfo<CutCase>& c) {
                             return c.param.keptPages ? std::string("InPage2") : std::string("InPage1");
                         });

// The receive folder is removed while the program waits: the fax cannot be stored, and the
// user is told so instead of the call vanishing without a word.
TEST_F(ReceiveModeTest, AMissingReceiveFolderFailsTheFaxWithAMessage) {
    farPages();
    BoxAnswerer boxes;
    ASSERT_NO_FATAL_FAILURE(startReceivingAFarCall());
    fs::remove_all(receiveDir());
    ASSERT_TRUE(test::waitFor([&] { return !failed_.empty(); }, 120000)) << logs();
    EXPECT_TRUE(failed_.front().startsWith("Failed to receive incoming fax:\r\r")) << failed_.front().toStdString();
    EXPECT_FALSE(failed_.front().endsWith("Unknown error"));
    EXPECT_FALSE(screen->faxInProgress());
    EXPECT_TRUE(stored_.empty());
    EXPECT_EQ(rec().recCount(), 0u);
}

// The disk fills up while a fax arrives (here: the process may write no file beyond 1 KB): the
// call ends with a message, the fax that was already there is untouched, nothing half-written
// is listed, and receive mode goes on.
TEST_F(ReceiveModeTest, AFullDiskEndsTheCallAndLosesNoEarlierFax) {
    farPages();
    fs::create_directories(receiveDir());
    const std::string older(3000, 'x');
    test::writeFile(receiveDir() / "FAX0001.PLF", older);
    BoxAnswerer boxes;
    ASSERT_NO_FATAL_FAILURE(startReceivingAFarCall());
    // The tables are made; from here every file stops growing at 1 KB, as on a full disk, so
    // not even the first page fits.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool failed = test::waitFor([&] { return !failed_.empty(); }, 180000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(failed) << logs();
    EXPECT_TRUE(failed_.front().startsWith("Failed to receive incoming fax:\r\rDisk is full")) << failed_.front().toStdString();
    EXPECT_EQ(test::readFile(receiveDir() / "FAX0001.PLF"), older);
    EXPECT_FALSE(fs::exists(receiveDir() / "FAX0002.PLF"));
    EXPECT_EQ(rec().recCount(), 0u);
    EXPECT_TRUE(stored_.empty());
    EXPECT_TRUE(screen->receiveMode() || !ended_.empty());
}

// The modem is unplugged while receive mode waits: receive mode ends with a message naming
// the port, instead of waiting on a line that is not there.
TEST_F(ReceiveModeTest, AnUnpluggedModemEndsReceiveMode) {
    writeSettings(1, pty(), [](settings::Settings& s) { s.AtStartup = false; });
    startModem({"--far-receive", (dir.path() / "unused.tif").string()});
    BoxAnswerer boxes;
    startProgram([](ReceiveMode& r) { r.setLineCheckInterval(100); });
    watch();
    receiveButton()->click();
    ASSERT_TRUE(screen->receiveMode()) << logs();
    ASSERT_TRUE(test::waitFor([&] { return screen->statusText() == "Waiting for incoming call"; }, 20000)) << logs();
    ::kill(sim_, SIGKILL);
    fax::test::waitFor(sim_, 10);
    sim_ = -1;
    ASSERT_TRUE(test::waitFor([&] { return !ended_.empty(); }, 10000));
    EXPECT_TRUE(ended_.front().startsWith("The modem on Com1 (" + QString::fromStdString(pty()) + ") is no longer there"))
        << ended_.front().toStdString();
    EXPECT_FALSE(screen->receiveMode());
    EXPECT_FALSE(receiving().comPort().isOpen());
    EXPECT_EQ(receiveButton()->text(), "Receive");
    EXPECT_EQ(screen->statusText(), "");
    EXPECT_TRUE(test::waitFor([&] { return boxSeen(boxes, "is no longer there"); }));
}

// Closing the program while page 2 arrives asks first; on Yes receive mode ends, and the
// page that had arrived whole is kept and listed before the tables close.
TEST_F(ReceiveModeTest, ClosingWhileAFaxArrivesAsksAndKeepsTheWholePages) {
    const std::vector<Rows> sent = farPages();
    writeSettings(1, pty());
    startModem({"--far-send", (dir.path() / "far.tif").string(), "--rings", "30"}, "1");
    BoxAnswerer boxes(QMessageBox::Yes);
    startProgram();
    ASSERT_TRUE(test::waitFor([&] { return screen->statusText().contains(", page 2"); }, 120000)) << logs();
    EXPECT_TRUE(screen->faxInProgress());
    screen->close();
    ASSERT_FALSE(screen->isVisible());
    ASSERT_EQ(boxes.seen().size(), 1u) << boxes.seen().back().text.toStdString();
    EXPECT_EQ(boxes.seen().front().text, "You are receiving a fax. Exit the program?");
    EXPECT_EQ(boxes.seen().front().title, "Exit");
    EXPECT_FALSE(receiving().comPort().isOpen());
    screen.reset();
    test::waitFor([] { return false; }, 300);  // nothing is shown after the window has gone
    EXPECT_EQ(boxes.seen().size(), 1u) << boxes.seen().back().text.toStdString();

    const auto got = fax::test::readPlfPages((receiveDir() / "FAX0001.PLF").string());
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0], sent[0]);
    store::FaxStore tables(dir.path());
    ASSERT_TRUE(tables.OpenRecFaxDBF());
    store::Table& t = tables.recTable();
    ASSERT_EQ(t.recCount(), 1u);
    ASSERT_TRUE(t.go(1));
    EXPECT_EQ(int(t.getNumber(t.fieldIndex("PAGES"))), 1);
    EXPECT_EQ(t.getString(t.fieldIndex("NOTES")).rfind(kIncompleteNote, 0), 0u);
}

// A modem that never answers: receive mode cannot run, and says so instead of waiting on.
TEST_F(ReceiveModeTest, AModemThatNeverAnswersEndsReceiveModeWithAMessage) {
    fax::test::PtyPair silent;
    writeSettings(1, silent.path(), [](settings::Settings& s) {
        s.AtStartup = false;
        s.FaxClassReceive = 0;  // auto detect: the class is asked first
    });
    BoxAnswerer boxes;
    startProgram();
    watch();
    receiveButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return !ended_.empty(); }, 60000));
    EXPECT_TRUE(ended_.front().startsWith("Receive mode has ended: the modem stopped answering.")) << ended_.front().toStdString();
    EXPECT_FALSE(screen->receiveMode());
    EXPECT_FALSE(receiving().comPort().isOpen());
    EXPECT_EQ(receiveButton()->text(), "Receive");
    EXPECT_TRUE(test::waitFor([&] { return boxSeen(boxes, "the modem stopped answering"); }));
}

// STOP ends receive mode: the port is let go (another program may open it), the notice hides
// and the commands receive mode kept back are offered again.
TEST_F(ReceiveModeTest, StopLetsThePortGo) {
    writeSettings(1, pty(), [](settings::Settings& s) {
        s.AtStartup = false;
        s.ResetAfterString = "Z";
    });
    startModem({"--far-receive", (dir.path() / "unused.tif").string()});
    BoxAnswerer boxes;
    startProgram();
    receiveButton()->click();
    ASSERT_TRUE(screen->receiveMode()) << logs();
    ASSERT_TRUE(test::waitFor([&] { return screen->statusText() == "Waiting for incoming call"; }, 20000)) << logs();
    receiveButton()->click();
    EXPECT_FALSE(screen->receiveMode());
    EXPECT_FALSE(receiving().noticeWindow()->isVisible());
    EXPECT_EQ(receiveButton()->text(), "Receive");
    EXPECT_EQ(screen->statusText(), "");
    EXPECT_EQ(screen->settings().ResetAfterString, "ATZ");
    fax::TComPort other;
    other.setDeviceName(pty());
    EXPECT_EQ(other.open(), 0);
    EXPECT_TRUE(boxes.seen().empty()) << boxes.seen().front().text.toStdString();
}

// Print on receipt through a real print service: a private CUPS daemon with a cups-pdf queue,
// named in the settings as the printer. The fax lands there as a two-page PDF whose sheets
// carry the fax pages' ink.
TEST_F(ReceiveModeTest, PrintOnReceiptReachesTheNamedPrintQueue) {
    static test::PrivateCups cups;  // one daemon a process: the CUPS library reads CUPS_SERVER once
    if (!cups.ok()) GTEST_SKIP() << cups.whyNot();
    if (test::run("command -v pdfinfo && command -v pdftoppm") != 0) GTEST_SKIP() << "poppler-utils are needed";
    cups.useInThisProcess();
    const std::string queue = "pellora-receipt";
    std::string error;
    ASSERT_TRUE(cups.addPdfQueue(queue, false, &error)) << error;

    farPages();
    writeSettings(1, pty(), [&](settings::Settings& s) {
        s.PrintOnReceipt = true;
        s.PrintOnReceiptPrinter = queue;
    });
    startModem({"--far-send", (dir.path() / "far.tif").string(), "--rings", "30"});
    BoxAnswerer boxes;
    std::vector<std::pair<bool, QString>> prints;
    startProgram();
    watch();
    QObject::connect(&receiving(), &ReceiveMode::printed, [&](bool ok, const QString& m) { prints.emplace_back(ok, m); });
    ASSERT_TRUE(waitForStored(1)) << logs();
    ASSERT_TRUE(test::waitFor([&] { return !prints.empty(); }, 60000));
    EXPECT_TRUE(prints.front().first) << prints.front().second.toStdString();

    const auto pdfs = cups.waitForPdfs(queue, 1);
    ASSERT_EQ(pdfs.size(), 1u) << cups.errorLog();
    std::string info;
    ASSERT_EQ(test::run("pdfinfo '" + pdfs.front().string() + "'", &info), 0);
    const auto at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + at + 6), 2) << info;
    // Each sheet carries ink: the fax page, not an empty sheet.
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const fs::path png = dir.path() / ("sheet" + std::to_string(page));
        ASSERT_EQ(test::run("pdftoppm -gray -r 50 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                            " -singlefile '" + pdfs.front().string() + "' '" + png.string() + "'"),
                  0);
        const std::string pgm = test::readFile(png.string() + ".pgm");
        std::size_t dark = 0;
        for (std::size_t i = pgm.size() > 20 ? 20 : 0; i < pgm.size(); ++i)
            if (static_cast<unsigned char>(pgm[i]) < 128) ++dark;
        EXPECT_GT(dark, 200u);
    }
    EXPECT_TRUE(boxes.seen().empty()) << boxes.seen().front().text.toStdString();
}

}  // namespace
}  // namespace pellora::app
