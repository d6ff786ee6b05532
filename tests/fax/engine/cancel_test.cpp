// Cancel from the component's thread while the engine's handler runs on the port's thread,
// against a scripted Class 1 answering machine in simulated time. The component's thread is
// an event queue as the windows have it: notifications from the port's thread wait in it
// until it lets its messages run, and are dropped after the time-out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/engine/com_port.h"
#include "fax/engine/session_core.h"
#include "fax/engine/t30_frames.h"
#include "fax/image/plf.h"
#include "scripted_class1_modem.h"
#include "session_test_support.h"

namespace pellora::fax {
namespace {

using test::ScriptedClass1Modem;
using Frames = std::vector<std::vector<std::uint8_t>>;

// One transmit run of a one-page fax to the scripted answering machine.
struct CancelRun {
    SimClock clock;
    ClockThreadScope me{clock};
    std::string dir;
    std::shared_ptr<modemsim::SimSerialLine> line = std::make_shared<modemsim::SimSerialLine>(clock);
    std::unique_ptr<ScriptedClass1Modem> modem;
    TComPort port{clock};
    test::SimEventQueue queue{clock};
    std::unique_ptr<FaxSession> session;
    bool handedOver = false, finished = false;
    std::int64_t finishCode = 0;
    std::vector<int> logs, statuses;
    bool lastStatus = false;  // the run's last status notification arrived
    std::vector<std::int64_t> errors;
    ClockMs abortShownAt = -1;

    // `firstLine`: the page's first coded line as stored.
    CancelRun(ScriptedClass1Modem::FrameScript frames, const std::vector<std::uint8_t>& firstLine) {
        char tmpl[] = "/tmp/pellora-cancel-XXXXXX";
        dir = ::mkdtemp(tmpl);
        {
            PlfWriter w;
            EXPECT_EQ(w.create(dir + "/fax.plf"), 0);
            EXPECT_EQ(w.writeLine(firstLine), 0);
            const std::uint8_t eol[2] = {0x00, 0x80};
            for (int i = 0; i < 50; ++i) EXPECT_EQ(w.writeLine(eol), 0);
            EXPECT_EQ(w.endPage(), 0);
            EXPECT_EQ(w.close(), 0);
        }
        modem = std::make_unique<ScriptedClass1Modem>(clock, line, std::move(frames),
                                                      [](const std::string&, int) { return std::vector<std::uint8_t>{}; });
        EXPECT_EQ(port.open(modemsim::makeSimPortDevice(line)), 0);
        session = std::make_unique<FaxSession>(true, queue, &queue);
        session->setPort(&port);
        session->FaxClass = fcClass1;
        session->options = afExitOnError;
        queue.setHandler([this](const Notification& n) -> std::int64_t {
            switch (n.message) {
                case kNotifyNextFax:
                    if (handedOver) return 0;
                    handedOver = true;
                    session->setNextFax("5551234", dir + "/fax.plf", "");
                    return 1;
                case kNotifyLog:
                    logs.push_back(int(n.payload));
                    return 0;
                case kNotifyError:
                    errors.push_back(n.payload);
                    return 0;
                case kNotifyStatus:
                    statuses.push_back(session->StatusCode());
                    if (n.payload & kStatusLast) lastStatus = true;
                    if (session->StatusCode() == scUserAbort && abortShownAt < 0) abortShownAt = clock.now();
                    return 0;
                case kNotifyFinish:
                    finished = true;
                    finishCode = n.payload;
                    return 0;
                default:
                    return 0;
            }
        });
    }
    ~CancelRun() {
        session.reset();
        port.close();
        modem.reset();
        std::filesystem::remove_all(dir);
    }
    // Lets the component's messages run, for at most `ms` of simulated time or until `until`.
    void runFor(ClockMs ms, const std::function<bool()>& until = {}) {
        const ClockMs end = clock.now() + ms;
        while (clock.now() < end && !(until && until())) {
            queue.processPending();
            clock.sleepFor(10);
        }
        queue.processPending();
    }
};

// The answering machine: CSI and DIS after the dial, CFR after the training, then nothing.
Frames answeringMachine(int n) {
    static const auto csi = stationIdFif("REMOTE");
    static const auto dis = disFif(4);
    if (n == 0) return {frameBytes(fcfCSI, false, csi), frameBytes(fcfDIS, true, dis)};
    if (n == 1) return {frameBytes(fcfCFR, true)};
    return {};
}

// A header line far longer than the port's buffer: every row is one pixel black, one white.
struct DenseHeader : LineRenderer {
    int prepare(bool) override { return 0; }
    int rows() const override { return 100; }
    void drawRow(std::string_view, int, std::span<std::uint8_t> raster) override {
        std::fill(raster.begin(), raster.end(), std::uint8_t{0xAA});
    }
};

TEST(Cancel, HangsUpWithinASecondWhileTheModemTakesNoData) {
    // The modem takes no page data: the header line fills the serial line and the port, and
    // the handler waits for room on the port's thread when the cancel comes.
    CancelRun r(answeringMachine, {0x00, 0x80});
    DenseHeader header;
    r.session->setRenderer(&header);
    r.session->HeaderLine = "X";
    r.modem->stallPageData();
    ASSERT_EQ(r.session->start(), 0);
    r.runFor(60000, [&] { return r.session->state() == txSendHeader; });
    ASSERT_EQ(r.session->state(), txSendHeader);
    r.runFor(3000);
    const ClockMs cancelAt = r.clock.now();
    r.session->cancel();
    r.runFor(30000, [&] { return r.finished; });
    ASSERT_TRUE(r.finished);
    ASSERT_GE(r.abortShownAt, 0);
    EXPECT_LE(r.abortShownAt - cancelAt, 1000);
    EXPECT_EQ(r.finishCode, ecCancelRequested);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
    EXPECT_TRUE(r.lastStatus);
}

TEST(Cancel, NotificationsSentWhileItWaitsAreDelivered) {
    // The far machine disconnects after the training: the fax fails on the port's thread,
    // which logs it and hangs up (a second and more) before its last status. A cancel that
    // comes meanwhile waits for that pass; the last status must not be lost.
    CancelRun r(
        [](int n) -> Frames {
            if (n == 1) return {frameBytes(fcfDCN, true)};
            return answeringMachine(n);
        },
        std::vector<std::uint8_t>{0x00, 0x80});
    ASSERT_EQ(r.session->start(), 0);
    r.runFor(60000, [&] { return !r.logs.empty() && r.logs.back() == lcTransmitFail; });
    ASSERT_EQ(r.logs.back(), lcTransmitFail);
    r.session->cancel();  // the port's thread is in the hang-up now
    r.runFor(30000, [&] { return r.finished; });
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(r.lastStatus);
    EXPECT_EQ(r.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
}

}  // namespace
}  // namespace pellora::fax
