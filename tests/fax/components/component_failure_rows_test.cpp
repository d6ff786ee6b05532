// The send and receive components through a run in which one fax or call fails and the next
// goes through, on the same component and port, against a scripted Class 2 modem in simulated
// time: the events, the finish code (the failed fax's), the history lines, and a next run
// that still works.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/components/fax_log.h"
#include "fax/components/receive_fax.h"
#include "fax/components/send_fax.h"
#include "fax/engine/com_port.h"
#include "fax/engine/scripted_modem.h"
#include "fax/engine/session_defs.h"
#include "fax/engine/session_test_support.h"
#include "fax/image/plf.h"
#include "fax/image/t4.h"
#include "support/temp_dir.h"

namespace pellora::fax {
namespace {

using pellora::test::readFile;
using pellora::test::TempDir;
using test::ScriptOptions;
using Lines = ScriptOptions::Lines;

// A component's world: the scripted modem on a simulated line, the port, and a history file
// with a fixed clock. The component runs on `queue`, on this thread, in simulated time.
struct ComponentRig {
    SimClock& clock;
    TempDir dir;
    test::SimEventQueue& queue;
    TCustomAbstractFax& fax;
    std::shared_ptr<modemsim::SimSerialLine> line = std::make_shared<modemsim::SimSerialLine>(clock);
    std::unique_ptr<test::ScriptedModem> modem;
    TComPort port{clock};
    TFaxLog log;
    std::vector<int> logs, errors;
    bool finished = false;
    int finishCode = 1;

    ComponentRig(SimClock& c, test::SimEventQueue& q, TCustomAbstractFax& f, ScriptOptions o)
        : clock(c), queue(q), fax(f) {
        modem = std::make_unique<test::ScriptedModem>(clock, line, std::move(o));
        fax.setComPort(&port);
        EXPECT_EQ(port.open(modemsim::makeSimPortDevice(line)), 0);
        log.FaxHistoryName = (dir / "FAXHIST.HIS").string();
        log.setFax(&fax);
        log.Now = [] {
            std::tm when{};
            when.tm_year = 126, when.tm_mon = 11, when.tm_mday = 11, when.tm_hour = 9, when.tm_min = 30;
            return when;
        };
        fax.OnFaxLog = [this](TCustomAbstractFax&, TFaxLogCode code) { logs.push_back(code); };
        fax.OnFaxError = [this](TCustomAbstractFax&, int code) { errors.push_back(code); };
        fax.OnFaxFinish = [this](TCustomAbstractFax&, int code) {
            finished = true;
            finishCode = code;
        };
    }
    ~ComponentRig() {
        fax.setComPort(nullptr);
        port.close();
        modem.reset();
    }
    // Runs the component's events until its run has finished; simulated time runs meanwhile.
    bool waitFinish() {
        const ClockMs end = clock.now() + 20 * 60 * 1000;
        while (!finished && clock.now() < end) queue.waitAndProcess(1000);
        bool was = finished;
        finished = false;
        return was;
    }
    std::string history() { return readFile(dir / "FAXHIST.HIS"); }
    // Starts another run, which must go through with these log codes.
    void expectCleanRun(const std::function<void()>& begin, std::vector<int> expectedLogs) {
        logs.clear();
        errors.clear();
        begin();
        ASSERT_TRUE(waitFinish());
        EXPECT_EQ(finishCode, 0);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(logs, expectedLogs);
    }
};

const std::string kAt = "12/11/26 09:30:00";

// History lines as the file holds them.
std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

std::string writeFax(const std::filesystem::path& name) {
    PlfWriter w;
    EXPECT_EQ(w.create(name.string()), 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(w.writeLine(T4Encoder::blankLine(1728)), 0);
    EXPECT_EQ(w.endPage(), 0);
    EXPECT_EQ(w.close(), 0);
    return name.string();
}

// A page as a caller's modem plays it: a few blank lines and the end of page.
std::vector<std::uint8_t> blankPage() {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 10; ++i) {
        auto l = T4Encoder::blankLine(1728);
        out.insert(out.end(), l.begin(), l.end());
    }
    auto eop = T4Encoder::endOfPage();
    out.insert(out.end(), eop.begin(), eop.end());
    return out;
}

// The modem answers `command` (by prefix) with `lines` once, when `call` dials and answers
// have gone before it.
std::function<Lines(const std::string&, int)> onCall(int call, std::string command, std::vector<std::string> lines) {
    return [=](const std::string& c, int n) -> Lines {
        if (n == call && c.rfind(command, 0) == 0) return lines;
        return std::nullopt;
    };
}

// The component's thread: announced to the simulated clock, with the component's event queue.
struct ComponentFailureRows : ::testing::Test {
    SimClock clock;
    ClockThreadScope me{clock};
    test::SimEventQueue queue{clock};
};

TEST_F(ComponentFailureRows, ASendRunGoesOnAfterAFailedFaxAndFinishesWithItsError) {
    ScriptOptions o;
    o.answer = onCall(0, "ATD", {"NO DIALTONE"});  // the first number has no dial tone
    TSendFax send(queue, &queue);
    send.setFaxClass(fcClass2);
    ComponentRig r(clock, queue, send, o);
    const std::string fax = writeFax(r.dir / "LETTER.PLF");
    std::vector<std::string> numbers = {"5551111", "5552222", ""};
    std::size_t next = 0;
    send.OnFaxNext = [&](TCustomAbstractFax&, std::string& phone, std::string& file, std::string&) {
        phone = numbers[next++];
        if (!phone.empty()) file = fax;
    };
    send.BeginTransmit();
    ASSERT_TRUE(r.waitFinish());
    EXPECT_EQ(r.finishCode, ecFaxNoDialTone);
    EXPECT_EQ(r.errors, (std::vector<int>{ecFaxNoDialTone}));
    EXPECT_EQ(r.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail, lcTransmitStart, lcTransmitOk}));
    EXPECT_EQ(r.history(), crlf({"Transmit " + fax + " to 5551111 started at " + kAt,
                                 "Transmit failed at " + kAt,
                                 "  (No dial tone) 0",
                                 "",
                                 "Transmit " + fax + " to 5552222 started at " + kAt,
                                 "Transmit to REMOTE 1 finished OK at " + kAt + " 0",
                                 ""}));
    EXPECT_EQ(r.modem->pages().size(), 1u);

    // The same component on the same port sends again.
    numbers = {"5553333", ""};
    next = 0;
    r.expectCleanRun([&] { send.BeginTransmit(); }, {lcTransmitStart, lcTransmitOk});
    EXPECT_EQ(r.modem->pages().size(), 2u);
}

TEST_F(ComponentFailureRows, AReceiveRunTakesTheNextCallAfterAFailedOne) {
    ScriptOptions o;
    o.calls = 3;
    o.pages = {blankPage(), blankPage()};
    o.answer = onCall(1, "AT+FDR", {"+FHNG:70"});  // the first caller hangs up once set up
    TReceiveFax receive(queue, &queue);
    receive.setFaxClass(fcClass2);
    receive.OneFax = true;  // a failed call does not end the run: the next one does
    ComponentRig r(clock, queue, receive, o);
    receive.DestinationDir = r.dir.path().string();
    receive.BeginReceive();
    r.modem->ring();
    ASSERT_TRUE(r.waitFinish());
    EXPECT_EQ(r.finishCode, ecFaxSessionError) << "the run keeps the failed call's error";
    EXPECT_EQ(r.errors, (std::vector<int>{ecFaxSessionError}));
    EXPECT_EQ(r.logs, (std::vector<int>{lcReceiveStart, lcReceiveFail, lcReceiveStart, lcReceiveOk}));
    const std::string first = (r.dir / "FAX0001.PLF").string(), second = (r.dir / "FAX0002.PLF").string();
    EXPECT_EQ(r.history(), crlf({"Receive " + first + " from REMOTE 1 started at " + kAt,
                                 "Receive failed at " + kAt,
                                 "  (Fax failed in mid-session)",
                                 "",
                                 "Receive " + second + " from REMOTE 1 started at " + kAt,
                                 "Receive finished OK at " + kAt,
                                 ""}));
    EXPECT_EQ(receive.FaxFile(), "");
    PlfReader failed, good;
    ASSERT_EQ(failed.open(first), 0) << "the failed call's file stays readable";
    EXPECT_EQ(failed.header().pageCount, 0);
    ASSERT_EQ(good.open(second), 0);
    EXPECT_EQ(good.header().pageCount, 1);

    // The same component on the same port takes the next call.
    r.expectCleanRun([&] { receive.BeginReceive(); }, {lcReceiveStart, lcReceiveOk});
    PlfReader third;
    EXPECT_EQ(third.open((r.dir / "FAX0003.PLF").string()), 0);
}

}  // namespace
}  // namespace pellora::fax
