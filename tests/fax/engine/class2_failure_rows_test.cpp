// How Class 2 and 2.0 sessions end when the modem reports trouble, against a scripted modem in
// simulated time: page status interrupts and unexpected page-end answers, a refused end of
// page, ERROR or a hang-up report in the middle of a call, a data or voice call while waiting
// for a ring, refused receive set-up commands, rings with NO CARRIER between them, XON/XOFF
// flow and the idle port rate, a received file that runs out of disk, and a start that finds
// no free trigger slots. Each ends with the code the component is told and the log it writes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fax/engine/com_port.h"
#include "fax/engine/session_core.h"
#include "fax/image/plf.h"
#include "fax/image/t4.h"
#include "fax_pages.h"
#include "scripted_modem.h"
#include "session_rig_fixture.h"

namespace pellora::fax {
namespace {

using test::Rows;
using test::ScriptedModem;
using test::ScriptOptions;
using Lines = ScriptOptions::Lines;
using Session = test::ScriptedSession<ScriptedModem>;

std::unique_ptr<Session> scripted(bool transmitter, ScriptOptions o, Session::WrapDevice wrap = {}) {
    const bool class20 = o.class20;
    return std::make_unique<Session>(
        transmitter, class20 ? fcClass2_0 : fcClass2,
        [o = std::move(o)](SimClock& clock, std::shared_ptr<modemsim::SimSerialLine> line) {
            return std::make_unique<ScriptedModem>(clock, std::move(line), o);
        },
        std::move(wrap));
}

bool sent(Session& f, const std::string& command) {
    auto c = f.modem->commands();
    return std::find(c.begin(), c.end(), command) != c.end();
}

// The modem answers `command` (by prefix) with `lines` instead of its usual answer.
std::function<Lines(const std::string&, int)> on(std::string command, std::vector<std::string> lines) {
    return [command = std::move(command), lines = std::move(lines)](const std::string& c, int) -> Lines {
        if (c.rfind(command, 0) == 0) return lines;
        return std::nullopt;
    };
}

// --- transmit ----------------------------------------------------------------------------------

struct TxRow {
    const char* name;
    bool class20;
    std::function<void(ScriptOptions&)> script;
    int code;
    std::size_t pagesSent;
    int hangupCode;  // -1: not looked at
};

class Class2TransmitFailureRows : public ::testing::TestWithParam<TxRow> {};

TEST_P(Class2TransmitFailureRows, EndTheFaxWithTheirCode) {
    const TxRow& row = GetParam();
    ScriptOptions o;
    o.class20 = row.class20;
    row.script(o);
    auto f = scripted(true, o);
    f->faxes = {{"5551234", f->dir + "/fax.plf", ""}};
    ASSERT_EQ(test::writePatternFax(f->dir + "/fax.plf", {{30, false}}).size(), 1u);
    auto code = f->run();
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, row.code);
    EXPECT_EQ(f->notifier.payloads(kNotifyError), (std::vector<std::int64_t>{row.code}));
    EXPECT_EQ(f->logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
    EXPECT_EQ(f->modem->pages().size(), row.pagesSent);
    if (row.hangupCode >= 0) {
        EXPECT_EQ(f->session->HangupCode(), row.hangupCode);
    }
    EXPECT_EQ(f->session->state(), txFinished);
    // The fax file is closed and the modem back in command mode.
    EXPECT_EQ(test::writePatternFax(f->dir + "/fax.plf", {{10, false}}).size(), 1u);
    EXPECT_TRUE(sent(*f, "ATH0"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Class2TransmitFailureRows,
    ::testing::Values(
        // Page status 4 and 5 are procedure interrupts: the remote broke the fax off.
        TxRow{"PageStatus4", false, [](auto& o) { o.answer = on("AT+FET=", {"+FPTS:4", "OK"}); }, ecCancelRequested, 1, -1},
        TxRow{"PageStatus5", false, [](auto& o) { o.answer = on("AT+FET=", {"+FPTS:5", "OK"}); }, ecCancelRequested, 1, -1},
        // A Class 2.0 modem answers the page end with OK, ERROR or a hang-up report; a page
        // status line in their place is an unexpected answer.
        TxRow{"PageStatus4Class20", true, [](auto& o) { o.pageEnd = [](int) -> Lines { return {{"+FPS:4", "OK"}}; }; },
              ecFaxPageError, 1, -1},
        TxRow{"PageStatus5Class20", true, [](auto& o) { o.pageEnd = [](int) -> Lines { return {{"+FPS:5", "OK"}}; }; },
              ecFaxPageError, 1, -1},
        TxRow{"UnknownPageStatus", false, [](auto& o) { o.answer = on("AT+FET=", {"+FPTS:0", "OK"}); }, ecFaxPageError, 1, -1},
        TxRow{"OtherLineAfterFet", false, [](auto& o) { o.answer = on("AT+FET=", {"+FPTS:1", "NO CARRIER"}); },
              ecFaxPageError, 1, -1},
        TxRow{"OtherLineAtPageEndClass20", true, [](auto& o) { o.pageEnd = [](int) -> Lines { return {{"NO CARRIER"}}; }; },
              ecFaxPageError, 1, -1},
        // The end of the page data is not taken: AT+FET never goes out.
        TxRow{"PageEndRefused", false, [](auto& o) { o.pageEnd = [](int) -> Lines { return {{"NO CARRIER"}}; }; },
              ecFaxSessionError, 1, -1},
        // ERROR and a hang-up report out of turn are bad modem responses.
        TxRow{"ErrorAtPageEnd", false, [](auto& o) { o.pageEnd = [](int) -> Lines { return {{"ERROR"}}; }; },
              ecFaxBadModemResult, 1, -1},
        TxRow{"ErrorAfterFet", false, [](auto& o) { o.answer = on("AT+FET=", {"ERROR"}); }, ecFaxBadModemResult, 1, -1},
        TxRow{"ErrorAfterConnect", false, [](auto& o) { o.answer = on("ATD", {"+FCON", "ERROR"}); },
              ecFaxBadModemResult, 0, -1},
        TxRow{"HangupWhileNegotiating", false, [](auto& o) { o.answer = on("AT+FDT", {"+FHNG:50"}); },
              ecFaxBadModemResult, 0, 50},
        TxRow{"HangupWhileNegotiatingClass20", true, [](auto& o) { o.answer = on("AT+FDT", {"+FHS:50"}); },
              ecFaxBadModemResult, 0, 50}),
    [](const auto& p) { return std::string(p.param.name); });

// Without ExitOnError a failed fax does not end the run: the next one goes through, and the
// run still reports the failure.
TEST(Class2FailureRows, AFailedFaxIsFollowedByTheNextAndTheRunKeepsItsError) {
    ScriptOptions o;
    o.answer = [](const std::string& c, int call) -> Lines {
        if (call == 0 && c.rfind("ATD", 0) == 0) return {{"NO DIALTONE"}};
        return std::nullopt;
    };
    auto f = scripted(true, o);
    ASSERT_EQ(test::writePatternFax(f->dir + "/fax.plf", {{30, false}}).size(), 1u);
    f->faxes = {{"5551234", f->dir + "/fax.plf", ""}, {"5554321", f->dir + "/fax.plf", ""}};
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, ecFaxNoDialTone);
    EXPECT_EQ(f->notifier.payloads(kNotifyError), (std::vector<std::int64_t>{ecFaxNoDialTone}));
    EXPECT_EQ(f->logs, (std::vector<int>{lcTransmitStart, lcTransmitFail, lcTransmitStart, lcTransmitOk}));
    EXPECT_EQ(f->modem->pages().size(), 1u);
    EXPECT_TRUE(sent(*f, "ATDT5554321"));
}

// --- receive -----------------------------------------------------------------------------------

struct RxRow {
    const char* name;
    bool class20;
    std::function<void(ScriptOptions&)> script;
    int code;
    std::vector<int> logs;
    bool answered;
    int hangupCode;  // -1: not looked at
};

class Class2ReceiveFailureRows : public ::testing::TestWithParam<RxRow> {};

TEST_P(Class2ReceiveFailureRows, EndTheCallWithTheirCode) {
    const RxRow& row = GetParam();
    ScriptOptions o;
    o.class20 = row.class20;
    o.pages = {test::codedPage(test::patternPage(0, 40))};
    row.script(o);
    auto f = scripted(false, o);
    f->session->options = afExitOnError;
    auto code = f->run();
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, row.code);
    EXPECT_EQ(f->notifier.payloads(kNotifyError), (std::vector<std::int64_t>{row.code}));
    EXPECT_EQ(f->logs, row.logs);
    EXPECT_EQ(sent(*f, "ATA"), row.answered);
    if (row.hangupCode >= 0) {
        EXPECT_EQ(f->session->HangupCode(), row.hangupCode);
    }
    EXPECT_EQ(f->session->state(), rxFinished);
    // A file that was begun stays a readable fax file.
    for (const auto& name : f->received) {
        PlfReader file;
        EXPECT_EQ(file.open(name), 0) << name;
    }
}

const std::vector<int> kBegunThenFailed = {lcReceiveStart, lcReceiveFail};

INSTANTIATE_TEST_SUITE_P(
    Rows, Class2ReceiveFailureRows,
    ::testing::Values(
        // A hang-up report while the call runs: the caller's fax broke off.
        RxRow{"HangupMidCall", false, [](auto& o) { o.answer = on("AT+FDR", {"+FHNG:70"}); }, ecFaxSessionError,
              kBegunThenFailed, true, 70},
        RxRow{"HangupMidCallClass20", true, [](auto& o) { o.answer = on("AT+FDR", {"+FHS:70"}); }, ecFaxSessionError,
              kBegunThenFailed, true, 70},
        RxRow{"ErrorMidCall", false, [](auto& o) { o.answer = on("AT+FDR", {"ERROR"}); }, ecFaxBadModemResult,
              kBegunThenFailed, true, -1},
        // While waiting for a ring: a data modem or a person on the line.
        RxRow{"DataCallWhileWaiting", false, [](auto& o) { o.ringLines = {"CONNECT 2400"}; }, ecFaxDataCall, {}, false, -1},
        RxRow{"VoiceWhileWaiting", false, [](auto& o) { o.ringLines = {"VOICE"}; }, ecFaxVoiceCall, {}, false, -1},
        RxRow{"VoiceWhileWaitingClass20", true, [](auto& o) { o.ringLines = {"VCON"}; }, ecFaxVoiceCall, {}, false, -1},
        // A set-up command of the receive machine refused.
        RxRow{"ClassRefused", false, [](auto& o) { o.errorOn = "AT+FCLASS=2"; }, ecFaxInitError, {}, false, -1},
        RxRow{"CapabilitiesRefused", false, [](auto& o) { o.errorOn = "AT+FDCC="; }, ecFaxInitError, {}, false, -1},
        RxRow{"CapabilitiesRefusedClass20", true, [](auto& o) { o.errorOn = "AT+FCC="; }, ecFaxInitError, {}, false, -1},
        RxRow{"FlowControlRefusedClass20", true, [](auto& o) { o.errorOn = "AT+FLO="; }, ecFaxInitError, {}, false, -1},
        RxRow{"ReportingRefusedClass20", true, [](auto& o) { o.errorOn = "AT+FNR="; }, ecFaxInitError, {}, false, -1}),
    [](const auto& p) { return std::string(p.param.name); });

// Without ExitOnError a call that is not a fax leaves the machine waiting for the next one,
// and the run keeps the error.
struct NotAFaxCase {
    const char* name;
    const char* line;
    int code;
};

class Class2NotAFaxCall : public ::testing::TestWithParam<NotAFaxCase> {};

TEST_P(Class2NotAFaxCall, TheNextCallIsStillAnswered) {
    ScriptOptions o;
    o.pages = {test::codedPage(test::patternPage(0, 40))};
    o.ringLines = {GetParam().line, "", "", "RING"};  // the fax call comes 9 s later
    auto f = scripted(false, o);
    f->session->OneFax = true;
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, GetParam().code);
    EXPECT_EQ(f->notifier.payloads(kNotifyError), (std::vector<std::int64_t>{GetParam().code}));
    EXPECT_EQ(f->logs, (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    ASSERT_EQ(f->received.size(), 1u);
    EXPECT_EQ(test::readPlfPages(f->received[0]).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Calls, Class2NotAFaxCall,
                         ::testing::Values(NotAFaxCase{"DataCall", "CONNECT 2400", ecFaxDataCall},
                                           NotAFaxCase{"VoiceCall", "VOICE", ecFaxVoiceCall}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Class2FailureRows, NoCarrierBetweenRingsOnlyChangesTheStatus) {
    ScriptOptions o;
    o.pages = {test::codedPage(test::patternPage(0, 40))};
    o.ringLines = {"RING", "NO CARRIER", "RING"};
    auto f = scripted(false, o);
    f->session->AnswerOnRing = 2;
    f->session->OneFax = true;
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(f->notifier.payloads(kNotifyError).empty());
    EXPECT_EQ(f->logs, (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    // "No connect on this call" shows, then the second ring is answered.
    auto noConnect = std::find(f->statuses.begin(), f->statuses.end(), scNoConnect);
    ASSERT_NE(noConnect, f->statuses.end());
    EXPECT_NE(std::find(noConnect, f->statuses.end(), scAnswering), f->statuses.end());
    auto c = f->modem->commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "ATA"), 1);
    ASSERT_EQ(f->received.size(), 1u);
    EXPECT_EQ(test::readPlfPages(f->received[0]).size(), 1u);
}

TEST(Class2FailureRows, ACallerWhoStopsRingingBeforeTheAnswerRingTimesOut) {
    ScriptOptions o;
    o.rings = 1;
    auto f = scripted(false, o);
    f->session->AnswerOnRing = 2;
    f->session->options = afExitOnError;
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, ecFatalTimeout);
    EXPECT_FALSE(sent(*f, "ATA"));
    EXPECT_TRUE(f->logs.empty());
}

// --- XON/XOFF and the idle port rate -------------------------------------------------------------

class Class2SoftwareFlow : public ::testing::TestWithParam<bool> {};  // SoftwareFlow?

TEST_P(Class2SoftwareFlow, PageDataStopsAtXoffOnlyWithSoftwareFlow) {
    const bool flow = GetParam();
    ScriptOptions o;
    o.xoffAfter = 200;
    o.xoffMs = 3000;
    auto f = scripted(true, o);
    f->faxes = {{"5551234", f->dir + "/fax.plf", ""}};
    auto rows = test::writePatternFax(f->dir + "/fax.plf", {{2000, false}});
    ASSERT_EQ(rows.size(), 1u);
    if (flow) f->session->options |= afSoftwareFlow;
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    auto t = f->modem->flowTimes();
    ASSERT_GE(t.xoff, 0);
    ASSERT_GE(t.pageEnd, 0);
    const ClockMs xonDue = t.xoff + o.xoffMs;
    if (flow)
        EXPECT_GE(t.pageEnd, xonDue) << "the page went on while the modem had said XOFF";
    else
        EXPECT_LT(t.pageEnd, xonDue) << "without SoftwareFlow XOFF is not obeyed";
    auto pages = f->modem->pages();
    ASSERT_EQ(pages.size(), 1u);
    T4Decoder dec;
    dec.startPage();
    Rows got;
    dec.decode(pages[0].data, [&](std::span<const std::uint8_t> l) {
        got.emplace_back(l.begin(), l.end());
        return true;
    });
    ASSERT_GE(got.size(), rows[0].size());
    EXPECT_TRUE(std::equal(rows[0].begin(), rows[0].end(), got.end() - std::ptrdiff_t(rows[0].size())))
        << "the page arrived whole";
}

INSTANTIATE_TEST_SUITE_P(Flow, Class2SoftwareFlow, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "SoftwareFlow" : "NoFlowControl"); });

TEST(Class2FailureRows, ReceivedXonXoffBytesAreKeptWithSoftwareFlow) {
    // Class 2.0 stores the bytes as they come; pages full of 0x11 and 0x13 must not lose one.
    Rows rows = test::patternPage(1, 300);
    auto bytes = test::codedPage(rows);
    ASSERT_GT(std::count(bytes.begin(), bytes.end(), 0x11) + std::count(bytes.begin(), bytes.end(), 0x13), 0);
    ScriptOptions o;
    o.class20 = true;
    o.pages = {bytes};
    auto f = scripted(false, o);
    f->session->options = afSoftwareFlow;
    f->session->OneFax = true;
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    ASSERT_EQ(f->received.size(), 1u);
    auto got = test::readPlfPages(f->received[0]);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], rows);
}

// Remembers the rate the port runs at and the rate each command went out at.
class RateRecorder : public PortDevice {
public:
    struct Log {
        std::mutex mutex;
        std::vector<long> rates;
        std::vector<std::pair<std::string, long>> commands;
        std::string pending;
        long rate = 19200;
        long commandRate(const std::string& command) {
            std::lock_guard lock(mutex);
            for (const auto& [c, r] : commands)
                if (c == command) return r;
            return 0;
        }
        long lastRate() {
            std::lock_guard lock(mutex);
            return rate;
        }
    };
    RateRecorder(std::unique_ptr<PortDevice> inner, std::shared_ptr<Log> log) : inner_(std::move(inner)), log_(std::move(log)) {}
    int read(std::uint8_t* b, int max) override { return inner_->read(b, max); }
    int write(const std::uint8_t* data, int length) override {
        int n = inner_->write(data, length);
        std::lock_guard lock(log_->mutex);
        for (int i = 0; i < n; ++i) {
            if (data[i] == '\r') {
                log_->commands.emplace_back(log_->pending, log_->rate);
                log_->pending.clear();
            } else if (data[i] >= ' ' && data[i] < 0x7F && log_->pending.size() < 64) {
                log_->pending.push_back(char(data[i]));
            }
        }
        return n;
    }
    int pendingOutput() override { return inner_->pendingOutput(); }
    void setLines(bool dtr, bool rts) override { inner_->setLines(dtr, rts); }
    ModemLines lines() override { return inner_->lines(); }
    int setBaud(long bps) override {
        std::lock_guard lock(log_->mutex);
        log_->rates.push_back(bps);
        log_->rate = bps;
        return inner_->setBaud(bps);
    }
    bool setHardwareFlow(bool on) override { return inner_->setHardwareFlow(on); }
    void discardInput() override { inner_->discardInput(); }
    void discardOutput() override { inner_->discardOutput(); }
    void wait(Clock& clock, ClockMs deadline, bool wantWrite) override { inner_->wait(clock, deadline, wantWrite); }
    void wake() override { inner_->wake(); }

private:
    std::unique_ptr<PortDevice> inner_;
    std::shared_ptr<Log> log_;
};

struct BaudCase {
    const char* name;
    bool transmitter;
};

class Class2InitBaud : public ::testing::TestWithParam<BaudCase> {};

TEST_P(Class2InitBaud, TheCallRunsAtNormalBaudAndTheIdleModemAtInitBaud) {
    const bool tx = GetParam().transmitter;
    auto log = std::make_shared<RateRecorder::Log>();
    ScriptOptions o;
    o.pages = {test::codedPage(test::patternPage(0, 40))};
    auto f = scripted(tx, o, [log](std::unique_ptr<PortDevice> d) { return std::make_unique<RateRecorder>(std::move(d), log); });
    f->session->setInitBaud(9600, 38400);
    EXPECT_EQ(log->lastRate(), 9600) << "the idle port goes to InitBaud at once";
    EXPECT_EQ(f->session->NormalBaud, 38400);
    if (tx) {
        f->faxes = {{"5551234", f->dir + "/fax.plf", ""}};
        ASSERT_EQ(test::writePatternFax(f->dir + "/fax.plf", {{30, false}}).size(), 1u);
    } else {
        f->session->OneFax = true;
    }
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    if (tx) {
        EXPECT_EQ(log->commandRate("ATDT5551234"), 38400);
        EXPECT_EQ(log->commandRate("AT+FDT"), 38400);
    } else {
        EXPECT_EQ(log->commandRate(kDefaultInitString), 9600) << "the modem is prepared at InitBaud";
        EXPECT_EQ(log->commandRate("ATA"), 38400);
        EXPECT_EQ(log->commandRate("AT+FDR"), 38400);
    }
    EXPECT_EQ(log->lastRate(), 9600) << "after the fax the port is back at InitBaud";
}

INSTANTIATE_TEST_SUITE_P(Directions, Class2InitBaud,
                         ::testing::Values(BaudCase{"Transmit", true}, BaudCase{"Receive", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- the received file and the start ---------------------------------------------------------

// A folder on a file system of two pages (8 KiB), so that a received page runs out of room
// in the middle. Needs the right to mount; the test is skipped without it.
struct SmallFolder {
    std::string path;
    bool mounted = false;
    explicit SmallFolder(std::string p) : path(std::move(p)) {
        std::filesystem::create_directory(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k") == 0;
    }
    ~SmallFolder() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(Class2FailureRows, AReceivedPageThatRunsOutOfRoomEndsTheCallWithAShortWrite) {
    ScriptOptions o;
    o.class20 = true;
    Rows rows = test::patternPage(2, 3000);
    o.pages = {test::codedPage(rows)};
    ASSERT_GT(o.pages[0].size(), 3u * 4096u);
    auto f = scripted(false, o);
    std::string home = f->dir;
    SmallFolder small(home + "/small");
    if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here (errno " << errno << ")";
    f->dir = small.path;  // received files go there
    f->session->options = afExitOnError;
    auto code = f->run();
    f->dir = home;
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, ecDeviceWriteError);
    EXPECT_EQ(f->notifier.payloads(kNotifyError), (std::vector<std::int64_t>{ecDeviceWriteError}));
    EXPECT_EQ(f->logs, (std::vector<int>{lcReceiveStart, lcReceiveFail}));
    ASSERT_EQ(f->received.size(), 1u);
    PlfReader file;
    EXPECT_EQ(file.open(f->received[0]), 0) << "the file header is still readable";
    // Every page the file counts must read back to its end: the page cut short by the full
    // disk may not claim bytes that never reached the file.
    for (unsigned p = 1; p <= file.header().pageCount; ++p) {
        ASSERT_EQ(file.locatePage(p), 0) << "page " << p;
        std::span<const std::uint8_t> chunk;
        int rc;
        while ((rc = file.readChunk(chunk)) > 0) {
        }
        EXPECT_EQ(rc, 0) << "page " << p << " ends before its ImageLength";
    }
}

TEST(Class2FailureRows, AStartWithoutFreeTriggerSlotsFailsAndLeavesNoTriggerBehind) {
    ScriptOptions o;
    auto f = scripted(true, o);
    // Take every slot but three: the session needs five.
    std::vector<int> taken;
    for (int h; (h = f->port.addTimerTrigger()) > 0;) taken.push_back(h);
    ASSERT_GE(taken.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        f->port.removeTrigger(taken.back());
        taken.pop_back();
    }
    EXPECT_EQ(f->session->start(), ecNoMoreTriggers);
    ASSERT_TRUE(f->notifier.waitFinish(1000));
    EXPECT_EQ(f->notifier.finishCode(), ecNoMoreTriggers);
    EXPECT_EQ(f->notifier.payloads(kNotifyError), (std::vector<std::int64_t>{ecNoMoreTriggers}));
    EXPECT_TRUE(f->modem->commands().empty()) << "nothing reached the modem";
    // The two slots it did get are free again.
    std::vector<int> again;
    for (int h; (h = f->port.addTimerTrigger()) > 0;) again.push_back(h);
    EXPECT_EQ(again.size(), 3u);
    for (int h : again) f->port.removeTrigger(h);
    for (int h : taken) f->port.removeTrigger(h);

    // With the slots back a run starts on the port again (one with no fax ends at once).
    test::RecordingNotifier second(f->clock);
    FaxSession s(true, second);
    s.setPort(&f->port);
    s.FaxClass = fcClass2;
    ASSERT_EQ(s.start(), 0);
    ASSERT_TRUE(second.waitFinish(60000));
    EXPECT_EQ(second.finishCode(), 0);
}

}  // namespace
}  // namespace pellora::fax
