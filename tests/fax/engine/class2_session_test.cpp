// The Class 2 and 2.0 machines at the command level, against a scripted modem in simulated
// time: the set-up commands, page data and its terminators, +FET and resolution changes, page
// rejection and its retry limit, a remote without fine resolution, a refused set-up command;
// on receive the bit order of Class 2, documents split by +FET, and a refused call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fax/engine/com_port.h"
#include "fax/engine/session_core.h"
#include "fax_pages.h"
#include "scripted_modem.h"
#include "session_rig_fixture.h"

namespace pellora::fax {
namespace {

using test::PageSpec;
using test::Rows;
using test::ScriptedModem;
using test::ScriptOptions;

// A Class 2 or 2.0 session wired to a ScriptedModem over one simulated serial line, run in
// simulated time; dir, faxes, logs, received, accept and install come from test::ComponentStandIn.
struct Class2Rig : test::ComponentStandIn {
    // Declared first because members are built in declaration order, and me, line, port and
    // notifier all take the clock, so it must exist before them.
    SimClock clock;
    ClockThreadScope me{clock};
    // Shared because the scripted modem and the port device made from it in the constructor both
    // hold the same line.
    std::shared_ptr<modemsim::SimSerialLine> line = std::make_shared<modemsim::SimSerialLine>(clock);
    std::unique_ptr<ScriptedModem> modem;
    TComPort port{clock};
    test::RecordingNotifier notifier{clock};
    std::unique_ptr<FaxSession> session;

    Class2Rig(bool transmitter, ScriptOptions o) {
        char tmpl[] = "/tmp/pellora-class2-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place and returns it, so dir holds the created
        // directory's path; the destructor removes that directory.
        dir = ::mkdtemp(tmpl);
        // Read before o is moved into the modem, which leaves o in a moved-from state.
        bool class20 = o.class20;
        modem = std::make_unique<ScriptedModem>(clock, line, std::move(o));
        EXPECT_EQ(port.open(modemsim::makeSimPortDevice(line)), 0);
        session = std::make_unique<FaxSession>(transmitter, notifier);
        session->setPort(&port);
        // The session's class follows the script, so the session and the modem speak the same
        // class.
        session->FaxClass = class20 ? fcClass2_0 : fcClass2;
        session->StationID = "pellora";
        install(notifier, *session);
    }
    // The one fax of a transmit test.
    void setFax(const std::string& file) { faxes = {{"5551234", file, ""}}; }
    // Teardown order: the session goes first because it holds a raw pointer to port, the port is
    // closed before the modem on the other end of the line goes, and the directory is removed
    // last.
    ~Class2Rig() {
        session.reset();
        port.close();
        modem.reset();
        std::filesystem::remove_all(dir);
    }
    // Returns start's code at once when it fails. Otherwise it rings for a receive test, after
    // start so that the session is already waiting, then waits for the notifier's finish; nullopt
    // means no finish arrived within 10 * 60 * 1000, so a stuck session fails the test instead of
    // hanging it.
    std::optional<std::int64_t> run(bool ring = false) {
        int rc = session->start();
        if (rc != 0) return rc;
        if (ring) modem->ring();
        if (!notifier.waitFinish(10 * 60 * 1000)) return std::nullopt;
        return notifier.finishCode();
    }
    // True when any command the modem recorded equals command exactly; a longer command that only
    // begins with it does not count, which is how AT+FDIS=1 and AT+FDIS=0,3,... are told apart.
    bool sent(const std::string& command) const {
        auto c = modem->commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
};

// Decodes one page of T.4 data into raster rows; the callback returns true to keep decoding.
Rows decodeRows(const std::vector<std::uint8_t>& data) {
    Rows rows;
    T4Decoder dec;
    dec.startPage();
    dec.decode(data, [&](std::span<const std::uint8_t> l) {
        rows.emplace_back(l.begin(), l.end());
        return true;
    });
    return rows;
}

// True when the last sent.size() rows of got equal sent, so rows the session puts above the page
// do not fail the check: with 78 rows got and 70 sent, got[8] to got[77] are compared.
bool endsWith(const Rows& got, const Rows& sent) {
    return got.size() >= sent.size() && std::equal(sent.begin(), sent.end(), got.end() - std::ptrdiff_t(sent.size()));
}

// The parameter is true for Class 2.0 and false for Class 2.
class Class2Transmit : public ::testing::TestWithParam<bool> {};  // Class 2.0?

// Three pages of 60 normal, 70 fine and 40 fine lines. The resolution changes between pages 1 and
// 2 and stays the same between pages 2 and 3, and page 3 is the last, so each page needs a
// different terminator.
TEST_P(Class2Transmit, SendsEveryPageWithItsTerminatorAndResolutionChange) {
    const bool class20 = GetParam();
    ScriptOptions o;
    o.class20 = class20;
    Class2Rig f(true, o);
    f.setFax(f.dir + "/fax.plf");
    auto pages = test::writePatternFax(f.dir + "/fax.plf", {{60, false}, {70, true}, {40, true}});
    ASSERT_EQ(pages.size(), 3u);
    auto code = f.run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(f.logs, (std::vector<int>{lcTransmitStart, lcTransmitOk}));
    EXPECT_EQ(f.session->RemoteID(), "REMOTE 1");
    const std::string fcls = class20 ? "AT+FCLASS=2.0" : "AT+FCLASS=2";
    const std::string dis = class20 ? "AT+FIS=" : "AT+FDIS=";
    EXPECT_TRUE(f.sent(fcls));
    EXPECT_TRUE(f.sent(std::string(class20 ? "AT+FLI" : "AT+FLID") + "=\"PELLORA\""));
    EXPECT_TRUE(f.sent(dis + "0,3,0,2,0,0,0,0")) << "the first page's resolution, 9600, 1728";
    EXPECT_TRUE(f.sent(dis + "1")) << "the resolution changes before page 2";
    // EXPECT_EQ against class20: AT+FLO=2 and AT+FNR=1,1,1,0 must go out in Class 2.0 and must not
    // go out in Class 2.
    EXPECT_EQ(f.sent("AT+FLO=2"), class20);
    EXPECT_EQ(f.sent("AT+FNR=1,1,1,0"), class20);
    auto sentPages = f.modem->pages();
    ASSERT_EQ(sentPages.size(), 3u);
    // In Class 2.0 the modem records a terminator with each page. In Class 2 the terminators go
    // out as +FET commands, which are checked only for presence, not for order.
    if (class20) {
        EXPECT_EQ(sentPages[0].terminator, ';');
        EXPECT_EQ(sentPages[1].terminator, ',');
        EXPECT_EQ(sentPages[2].terminator, '.');
    } else {
        EXPECT_TRUE(f.sent("AT+FET=1"));
        EXPECT_TRUE(f.sent("AT+FET=0"));
        EXPECT_TRUE(f.sent("AT+FET=2"));
    }
    // Each decoded page must end with the rows written for it; the streamed p names the failing
    // page.
    for (std::size_t p = 0; p < 3; ++p) EXPECT_TRUE(endsWith(decodeRows(sentPages[p].data), pages[p])) << p;
}

// Names the instances Class2 and Class20 instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Classes, Class2Transmit, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Class20" : "Class2"); });

// One failing or borderline send. finePage makes the single page fine, code is the expected finish
// code, pagesSent is the number of page transfers the modem saw, and dialled says whether
// ATDT5551234 went out.
struct FailCase {
    const char* name;
    bool class20;
    ScriptOptions script;
    bool finePage;
    std::int64_t code;
    int pagesSent;
    bool dialled;
};

// Builds the modem script. By default no command is refused, no page is rejected, the remote has
// fine resolution, and the hang-up code after the last page is "0".
ScriptOptions script(bool class20, std::string errorOn = "", int reject = 0, bool fine = true,
                     std::string hangup = "0") {
    ScriptOptions o;
    o.lastHangup = std::move(hangup);
    o.class20 = class20;
    o.errorOn = std::move(errorOn);
    o.rejectPages = reject;
    o.remoteFine = fine;
    return o;
}

class Class2TransmitFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(Class2TransmitFails, EndsAsTheModemSays) {
    const FailCase& c = GetParam();
    Class2Rig f(true, c.script);
    f.setFax(f.dir + "/fax.plf");
    // One page of 30 lines, fine only where the case says.
    ASSERT_EQ(test::writePatternFax(f.dir + "/fax.plf", {{30, c.finePage}}).size(), 1u);
    auto code = f.run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(int(f.modem->pages().size()), c.pagesSent);
    EXPECT_EQ(f.sent("ATDT5551234"), c.dialled);
    // A non-zero finish code must end the log with a failed transmit, and a zero one with a
    // successful transmit.
    EXPECT_EQ(f.logs.back(), c.code ? lcTransmitFail : lcTransmitOk);
}

// A refused +FDIS or +FIS fails set-up before dialling, with no page sent. Two rejections followed
// by a third transfer succeed, while three rejections end the call after three transfers. A fine
// page sent to a remote without fine resolution ends as ecFaxBadMachine after dialling, before any
// page goes out.
INSTANTIATE_TEST_SUITE_P(
    Cases, Class2TransmitFails,
    ::testing::Values(
        FailCase{"ParametersRefused", false, script(false, "AT+FDIS="), false, ecFaxInitError, 0, false},
        FailCase{"ParametersRefused20", true, script(true, "AT+FIS="), false, ecFaxInitError, 0, false},
        FailCase{"RejectedTwiceThenTaken", false, script(false, "", 2), false, 0, 3, true},
        FailCase{"RejectedThreeTimes", false, script(false, "", 3), false, ecFaxSessionError, 3, true},
        FailCase{"RejectedTwiceThenTaken20", true, script(true, "", 2), false, 0, 3, true},
        FailCase{"RejectedThreeTimes20", true, script(true, "", 3), false, ecFaxSessionError, 3, true},
        FailCase{"RemoteWithoutFine", false, script(false, "", 0, false), true, ecFaxBadMachine, 0, true},
        FailCase{"RemoteWithoutFine20", true, script(true, "", 0, false), true, ecFaxBadMachine, 0, true},
        // A hang-up code other than 0 after the last page: the call broke down.
        FailCase{"HangupCodeAfterLastPage", false, script(false, "", 0, true, "50"), false, ecFaxSessionError, 1, true},
        FailCase{"HangupCodeAfterLastPage20", true, script(true, "", 0, true, "50"), false, ecFaxSessionError, 1, true}),
    [](const auto& p) { return std::string(p.param.name); });

// One receive: fet holds the +FET code the caller gives after each page, one code per page, and
// files is the number of files the pages must land in.
struct ReceiveCase {
    const char* name;
    bool class20;
    std::vector<char> fet;
    std::size_t files;
};

class Class2Receive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(Class2Receive, StoresPagesAsSentAndSplitsDocuments) {
    const ReceiveCase& c = GetParam();
    // The coded pages as the caller sends them.
    std::vector<Rows> rows;
    ScriptOptions o;
    o.class20 = c.class20;
    o.fetCodes = c.fet;
    o.remoteId = "CALLER 7";
    // Page p gets 50 + 10p pattern lines (50, 60, ...), coded line by line at 1728 pixels and
    // closed with the end-of-page sequence; the result is what the scripted caller sends.
    for (std::size_t p = 0; p < c.fet.size(); ++p) {
        rows.push_back(test::patternPage(int(p), 50 + int(p) * 10));
        T4Encoder enc(1728, 0);
        std::vector<std::uint8_t> coded;
        for (auto& r : rows.back()) {
            auto l = enc.encodeLine(r);
            coded.insert(coded.end(), l.begin(), l.end());
        }
        auto eop = T4Encoder::endOfPage();
        coded.insert(coded.end(), eop.begin(), eop.end());
        o.pages.push_back(coded);
    }
    Class2Rig f(false, o);
    f.session->OneFax = true;
    auto code = f.run(true);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    // A code '1' after page 1 starts a new document and so a second file; a '0' keeps both pages
    // in one file.
    ASSERT_EQ(f.received.size(), c.files);
    std::vector<Rows> got;
    // Pages are gathered across the files in the order received, so a split must keep the pages in
    // sequence.
    for (auto& name : f.received)
        for (auto& page : test::readPlfPages(name)) got.push_back(page);
    ASSERT_EQ(got.size(), rows.size());
    for (std::size_t p = 0; p < rows.size(); ++p) EXPECT_EQ(got[p], rows[p]) << "page " << p + 1;
    EXPECT_EQ(f.session->RemoteID(), "CALLER 7");
    // The receive capabilities command, with the same values in both classes: AT+FCC in Class 2.0
    // and AT+FDCC in Class 2.
    EXPECT_TRUE(f.sent(c.class20 ? "AT+FCC=1,3,0,2,0,0,0,0" : "AT+FDCC=1,3,0,2,0,0,0,0"));
    EXPECT_EQ(f.logs.front(), lcReceiveStart);
    EXPECT_EQ(f.logs.back(), lcReceiveOk);
}

INSTANTIATE_TEST_SUITE_P(Cases, Class2Receive,
                         ::testing::Values(ReceiveCase{"Class2TwoPages", false, {'0', '2'}, 1},
                                           ReceiveCase{"Class20TwoPages", true, {'0', '2'}, 1},
                                           ReceiveCase{"Class2NewDocument", false, {'1', '2'}, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// Each side of a call in each class.
struct SideCase {
    const char* name;
    bool transmitter, class20;
};
// All four combinations of side and class.
const auto kSides = ::testing::Values(SideCase{"Send2", true, false}, SideCase{"Send20", true, true},
                                      SideCase{"Receive2", false, false}, SideCase{"Receive20", false, true});
std::string sideName(const ::testing::TestParamInfo<SideCase>& p) { return p.param.name; }
// Lets gtest print a case by its name.
void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

// Station IDs in both directions. The remote's is the far machine's text: one that reads like
// a result code or a hang-up report must not end the call. The own ID goes out inside a quoted
// command: a quote would end the string early, control characters and over-long IDs make
// modems refuse the command (and the call).
class Class2StationIds : public ::testing::TestWithParam<SideCase> {};

TEST_P(Class2StationIds, TheRemoteIdIsReadAsItIsAndTheOwnIsCleaned) {
    const SideCase& c = GetParam();
    ScriptOptions o;
    o.class20 = c.class20;
    // Text that looks like an ERROR result and +FHNG and +FHS reports; the session must store it
    // as the remote ID rather than act on it.
    o.remoteId = "ERROR +FHNG:5 +FHS:1";
    // A receive needs one page from the caller, and a two-byte page is enough.
    if (!c.transmitter) o.pages = {{0x00, 0x80}};
    Class2Rig f(c.transmitter, o);
    // Expected to go out as FAX NO 1 +49 30 1234: upper-cased, with the quotes and the bell
    // character removed, and cut to its first 20 characters.
    f.session->StationID = "fax \"no\" 1\a +49 30 1234567890123";
    if (c.transmitter) {
        f.setFax(f.dir + "/fax.plf");
        ASSERT_EQ(test::writePatternFax(f.dir + "/fax.plf", {{30, false}}).size(), 1u);
    } else {
        f.session->OneFax = true;
    }
    auto code = f.run(!c.transmitter);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(f.session->RemoteID(), "ERROR +FHNG:5 +FHS:1");
    EXPECT_EQ(f.logs.back(), c.transmitter ? lcTransmitOk : lcReceiveOk);
    EXPECT_TRUE(f.sent(std::string(c.class20 ? "AT+FLI" : "AT+FLID") + "=\"FAX NO 1 +49 30 1234\""));
}

INSTANTIATE_TEST_SUITE_P(Sides, Class2StationIds, kSides, sideName);

// ...while a real hang-up report still ends the call in any state.
class Class2HangupReport : public ::testing::TestWithParam<bool> {};  // Class 2.0?

// The modem reports hang-up code 70 right after answering. The session must then finish with
// ecFaxSessionError, keep 70 as its hang-up code, and never send AT+FDR to start receiving.
TEST_P(Class2HangupReport, AfterTheAnswerEndsTheCall) {
    ScriptOptions o;
    o.class20 = GetParam();
    o.answerHangup = "70";
    Class2Rig f(false, o);
    f.session->options = afExitOnError;
    auto code = f.run(true);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, ecFaxSessionError);
    EXPECT_EQ(f.session->HangupCode(), 70);
    EXPECT_FALSE(f.sent("AT+FDR"));
}

INSTANTIATE_TEST_SUITE_P(Classes, Class2HangupReport, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Class20" : "Class2"); });

// With accept false the call is refused. AT+FKS ends it before any AT+FDR, the finish code is
// ecFileRejected, the log holds only a skipped receive, and no file is kept.
TEST(Class2ReceiveRefused, ARefusedCallIsEndedWithFksAndLoggedAsSkipped) {
    ScriptOptions o;
    o.pages = {{0x00, 0x80}};
    Class2Rig f(false, o);
    f.accept = false;
    f.session->options = afExitOnError;
    auto code = f.run(true);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, ecFileRejected);
    EXPECT_TRUE(f.sent("AT+FKS"));
    EXPECT_FALSE(f.sent("AT+FDR"));
    EXPECT_EQ(f.logs, (std::vector<int>{lcReceiveSkip}));
    EXPECT_TRUE(f.received.empty());
}

}  // namespace
}  // namespace pellora::fax
