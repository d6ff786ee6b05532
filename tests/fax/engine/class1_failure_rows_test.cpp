// How Class 1 sessions end when the other fax machine or the modem lets them down, against a
// scripted Class 1 modem in simulated time: a remote that disconnects (DCN) at each step of a
// send, post-page messages that are never answered, receive set-up refused, a data or voice
// call while waiting for a ring; and a caller that sends EOM and a second document, whose
// pages go on into the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/engine/session_core.h"
#include "fax/engine/t30_frames.h"
#include "fax/image/t4.h"
#include "fax_pages.h"
#include "scripted_class1_modem.h"
#include "session_rig_fixture.h"

namespace pellora::fax {
namespace {

using test::Rows;
using test::ScriptedClass1Modem;
using Frames = std::vector<std::vector<std::uint8_t>>;
using Bytes = std::vector<std::uint8_t>;
using Session = test::ScriptedSession<ScriptedClass1Modem>;

std::unique_ptr<Session> scripted(bool transmitter, ScriptedClass1Modem::FrameScript frames,
                                  ScriptedClass1Modem::DataScript data = {}) {
    if (!data) data = [](const std::string&, int) { return Bytes{}; };
    return std::make_unique<Session>(
        transmitter, fcClass1, [&](SimClock& clock, std::shared_ptr<modemsim::SimSerialLine> line) {
            return std::make_unique<ScriptedClass1Modem>(clock, std::move(line), frames, data);
        });
}

Bytes final(std::uint8_t fcf) { return frameBytes(fcf, true, {}); }

std::size_t count(Session& f, std::uint8_t fcf) {
    auto s = f.modem->sentFrames();
    return std::size_t(std::count_if(s.begin(), s.end(), [&](std::uint8_t x) { return (x & 0xFE) == fcf; }));
}

// The answering machine's greeting: CSI and DIS (9600, fine resolution).
Frames greeting() {
    auto csi = stationIdFif("REMOTE");
    auto dis = disFif(4);
    return {frameBytes(fcfCSI, false, csi), frameBytes(fcfDIS, true, dis)};
}

// A caller's TSI and DCS at 9600, normal resolution.
Frames callerSetup() {
    auto tsi = stationIdFif("CALLER");
    auto dcs = dcsFif(4, false, false, 5);
    return {frameBytes(fcfTSI | 1, false, tsi), frameBytes(fcfDCS | 1, true, dcs)};
}

// --- transmit ----------------------------------------------------------------------------------

struct TxRow {
    const char* name;
    int pages;
    // The answering machine's message n (0: after the dial, 1: after the training, then one
    // per post-page message).
    std::function<Frames(int n)> remote;
    int code;
    std::uint8_t postPage;     // the post-page message the engine sends
    std::size_t postPageSent;  // how often
    std::size_t dcsSent;
};

class Class1TransmitFailureRows : public ::testing::TestWithParam<TxRow> {};

TEST_P(Class1TransmitFailureRows, EndTheFaxWithTheirCode) {
    const TxRow& row = GetParam();
    auto f = scripted(true, row.remote);
    std::vector<test::PageSpec> pages(std::size_t(row.pages), test::PageSpec{20, false});
    ASSERT_EQ(test::writePatternFax(f->dir + "/fax.plf", pages).size(), pages.size());
    f->faxes = {{"5551234", f->dir + "/fax.plf", ""}};
    auto code = f->run();
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, row.code);
    EXPECT_EQ(f->notifier.payloads(kNotifyError), (std::vector<std::int64_t>{row.code}));
    EXPECT_EQ(f->logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
    EXPECT_EQ(count(*f, row.postPage), row.postPageSent);
    EXPECT_EQ(count(*f, fcfDCS), row.dcsSent);
    EXPECT_EQ(f->session->state(), txFinished);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Class1TransmitFailureRows,
    ::testing::Values(
        // The remote hangs up (DCN) where it should have greeted, confirmed the training or
        // confirmed the page: the fax is broken off, not timed out.
        TxRow{"DcnInsteadOfDis", 1, [](int) { return Frames{final(fcfDCN | 1)}; }, ecCancelRequested, fcfEOP, 0, 0},
        TxRow{"DcnInsteadOfCfr", 1, [](int n) { return n == 0 ? greeting() : Frames{final(fcfDCN | 1)}; },
              ecCancelRequested, fcfEOP, 0, 1},
        TxRow{"DcnInsteadOfMcf", 1,
              [](int n) { return n == 0 ? greeting() : n == 1 ? Frames{final(fcfCFR)} : Frames{final(fcfDCN | 1)}; },
              ecCancelRequested, fcfEOP, 1, 1},
        // Nothing answers the post-page message: three tries, then a fatal time-out.
        TxRow{"EopNeverAnswered", 1, [](int n) { return n == 0 ? greeting() : n == 1 ? Frames{final(fcfCFR)} : Frames{}; },
              ecFatalTimeout, fcfEOP, 3, 1},
        TxRow{"MpsNeverAnswered", 2, [](int n) { return n == 0 ? greeting() : n == 1 ? Frames{final(fcfCFR)} : Frames{}; },
              ecFatalTimeout, fcfMPS, 3, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// XOFF from the modem stops the training check and the page data only with SoftwareFlow.
struct FlowCase {
    const char* name;
    int block;  // 0 the training check, 1 the page
    bool softwareFlow;
};

class Class1TransmitFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(Class1TransmitFlow, DataStopsAtXoffOnlyWithSoftwareFlow) {
    const FlowCase& c = GetParam();
    auto f = scripted(true, [](int n) { return n == 0 ? greeting() : Frames{final(n == 1 ? fcfCFR : fcfMCF)}; });
    const ClockMs hold = 3000;
    f->modem->xoffIn(c.block, 100, hold);
    ASSERT_EQ(test::writePatternFax(f->dir + "/fax.plf", {{2000, false}}).size(), 1u);
    f->faxes = {{"5551234", f->dir + "/fax.plf", ""}};
    if (c.softwareFlow) f->session->options = afSoftwareFlow;
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(f->logs, (std::vector<int>{lcTransmitStart, lcTransmitOk}));
    auto t = f->modem->flowTimes();
    ASSERT_GE(t.xoff, 0);
    ASSERT_GE(t.blockEnd, 0);
    if (c.softwareFlow)
        EXPECT_GE(t.blockEnd, t.xoff + hold) << "data went on while the modem had said XOFF";
    else
        EXPECT_LT(t.blockEnd, t.xoff + hold) << "without SoftwareFlow XOFF is not obeyed";
}

INSTANTIATE_TEST_SUITE_P(Flow, Class1TransmitFlow,
                         ::testing::Values(FlowCase{"TrainingCheck", 0, false}, FlowCase{"TrainingCheckSoftwareFlow", 0, true},
                                           FlowCase{"Page", 1, false}, FlowCase{"PageSoftwareFlow", 1, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- receive -----------------------------------------------------------------------------------

struct RxRow {
    const char* name;
    std::function<void(ScriptedClass1Modem&)> setUp;
    int code;
};

class Class1ReceiveFailureRows : public ::testing::TestWithParam<RxRow> {};

TEST_P(Class1ReceiveFailureRows, EndTheCallWithTheirCode) {
    const RxRow& row = GetParam();
    auto f = scripted(false, [](int) { return Frames{}; });
    row.setUp(*f->modem);
    f->session->options = afExitOnError;
    auto code = f->run();
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, row.code);
    EXPECT_EQ(f->notifier.payloads(kNotifyError), (std::vector<std::int64_t>{row.code}));
    EXPECT_TRUE(f->logs.empty());
    EXPECT_EQ(count(*f, fcfCSI), 0u) << "the call was not answered";
    EXPECT_EQ(f->session->state(), rxFinished);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Class1ReceiveFailureRows,
    ::testing::Values(RxRow{"ClassRefused", [](auto& m) { m.refuse("AT+FCLASS=1"); }, ecFaxInitError},
                      RxRow{"DataCallWhileWaiting", [](auto& m) { m.ringLines({"CONNECT"}); }, ecFaxDataCall},
                      RxRow{"VoiceWhileWaiting", [](auto& m) { m.ringLines({"VOICE"}); }, ecFaxVoiceCall}),
    [](const auto& p) { return std::string(p.param.name); });

// With SoftwareFlow the engine sends XOFF/XON toward the modem during pages; the bytes 0x11
// and 0x13 that the pages themselves carry must still be stored.
class Class1Eom : public ::testing::TestWithParam<bool> {};  // SoftwareFlow?

TEST_P(Class1Eom, TheSecondDocumentGoesOnIntoTheSameFile) {
    const Rows first = test::patternPage(0, 60), second = test::patternPage(1, 80);
    auto firstBytes = test::codedPage(first);
    ASSERT_GT(std::count(firstBytes.begin(), firstBytes.end(), 0x11) + std::count(firstBytes.begin(), firstBytes.end(), 0x13), 0);
    // Document one (a page, EOM), a new negotiation, document two (a page, EOP), then DCN.
    auto frames = [](int n) -> Frames {
        switch (n) {
            case 0:
            case 2: return callerSetup();
            case 1: return {final(fcfEOM | 1)};
            case 3: return {final(fcfEOP | 1)};
            default: return {final(fcfDCN | 1)};
        }
    };
    auto data = [&](const std::string&, int n) -> Bytes {
        if (n == 0 || n == 2) return Bytes(1000, 0);  // a clean training check
        if (n == 1) return firstBytes;
        if (n == 3) return test::codedPage(second);
        return {};
    };
    auto f = scripted(false, frames, data);
    f->session->OneFax = true;
    if (GetParam()) f->session->options = afSoftwareFlow;
    auto code = f->run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(f->notifier.payloads(kNotifyError).empty());
    EXPECT_EQ(f->accepts, 2) << "each document's training is followed by the accept request";
    ASSERT_EQ(f->received.size(), 1u) << "only the first creates a file";
    EXPECT_EQ(f->logs, (std::vector<int>{lcReceiveStart, lcReceiveOk}));
    EXPECT_EQ(count(*f, fcfCSI), 2u);
    EXPECT_EQ(count(*f, fcfDIS), 2u);
    EXPECT_EQ(count(*f, fcfCFR), 2u);
    EXPECT_EQ(count(*f, fcfMCF), 2u);
    auto got = test::readPlfPages(f->received[0]);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
}

INSTANTIATE_TEST_SUITE_P(Flow, Class1Eom, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "SoftwareFlow" : "NoFlowControl"); });

}  // namespace
}  // namespace pellora::fax
