// Class 2 and 2.0 sessions end to end: our engine drives the rig's Class 2 / 2.0 modem, whose
// T.30 is SpanDSP's, to SpanDSP's fax machine on the far end and back; pages arrive pixel
// for pixel both ways; pages of one document joined by MPS; a long page on a slow line, in
// each class. And a Class 1 remote that cannot take fine resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "fax_pages.h"
#include "session_rig_fixture.h"

namespace pellora::fax {
namespace {

using modemsim::Fault;
using modemsim::FaultKind;
using modemsim::FarEnd;
using modemsim::RigOptions;
using test::pageArrived;
using test::RigSession;
using test::Rows;

class ClassTwoRig : public ::testing::TestWithParam<int> {};  // 2 or 20

TEST_P(ClassTwoRig, SendsNormalAndFinePagesToTheFarMachine) {
    RigOptions o;
    o.modemClass = GetParam();
    RigSession f(true, o);
    auto sent = test::writePatternFax(f.dir + "/fax.plf", {{90, false}, {120, true}});
    f.faxes = {{"5551234", f.dir + "/fax.plf", ""}};
    f.session->StationID = "pellora";
    auto code = f.run();
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(f.notifier.payloads(kNotifyError).empty());
    EXPECT_TRUE(f.rig->faxOk()) << f.rig->farResult();
    auto got = test::readTiffPages(f.far());
    ASSERT_EQ(got.size(), sent.size()) << f.rig->farFrames();
    for (std::size_t p = 0; p < sent.size(); ++p) EXPECT_TRUE(pageArrived(got[p], sent[p])) << "page " << p + 1;
    EXPECT_EQ(f.logs, (std::vector<int>{lcTransmitStart, lcTransmitOk}));
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Pages of one document are joined by MPS on the line, as a real modem joins them; a change
// of resolution starts a new document (EOM), and EOP follows the last page.
TEST_P(ClassTwoRig, JoinsThePagesOfADocumentWithMps) {
    RigOptions o;
    o.modemClass = GetParam();
    RigSession f(true, o);
    auto sent = test::writePatternFax(f.dir + "/fax.plf", {{60, false}, {70, false}, {50, false}, {40, true}});
    f.faxes = {{"5551234", f.dir + "/fax.plf", ""}};
    auto code = f.run();
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, 0);
    const std::string frames = f.rig->farFrames();
    EXPECT_EQ(count(frames, ">MPS"), 2u) << frames;
    EXPECT_EQ(count(frames, ">EOM"), 1u) << frames;
    EXPECT_EQ(count(frames, ">EOP"), 1u) << frames;
    EXPECT_EQ(count(frames, ">DCS"), 2u) << frames;
    auto got = test::readTiffPages(f.far());
    ASSERT_EQ(got.size(), sent.size()) << frames;
    for (std::size_t p = 0; p < sent.size(); ++p) EXPECT_TRUE(pageArrived(got[p], sent[p])) << "page " << p + 1;
}

TEST_P(ClassTwoRig, ReceivesThePagesOfTheFarMachine) {
    RigOptions o;
    o.modemClass = GetParam();
    o.far = FarEnd::Send;
    char tmpl[] = "/tmp/pellora-class2-tiff-XXXXXX";
    std::string tiffDir = ::mkdtemp(tmpl);
    o.tiff = tiffDir + "/send.tif";
    std::vector<Rows> pages = {test::patternPage(0, 100), test::patternPage(1, 140)};
    ASSERT_TRUE(test::writeTiffPages(o.tiff, pages));
    RigSession f(false, o);
    f.session->OneFax = true;
    auto code = f.run();
    std::filesystem::remove_all(tiffDir);
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, 0);
    ASSERT_EQ(f.received.size(), 1u);
    auto got = test::readPlfPages(f.received[0]);
    ASSERT_EQ(got.size(), pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) EXPECT_EQ(got[p], pages[p]) << "page " << p + 1;
    EXPECT_EQ(f.logs, (std::vector<int>{lcReceiveStart, lcReceiveOk}));
}

TEST_P(ClassTwoRig, ARemoteWithoutFineFailsAFinePageBeforeAnyData) {
    RigOptions o;
    o.modemClass = GetParam();
    o.faults = {{FaultKind::NoFine, 1, ""}};
    RigSession f(true, o);
    test::writePatternFax(f.dir + "/fax.plf", {{40, true}});
    f.faxes = {{"5551234", f.dir + "/fax.plf", ""}};
    auto code = f.run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, ecFaxBadMachine);
    EXPECT_EQ(f.rig->farPages(), 0);
}

INSTANTIATE_TEST_SUITE_P(Classes, ClassTwoRig, ::testing::Values(2, 20),
                         [](const auto& p) { return std::string(p.param == 2 ? "Class2" : "Class20"); });

// A long page on a slow line behind a link that holds much more than the port can see (as a
// pseudo-terminal does): the page's end is awaited for as long as the line needs to send what
// is still on its way, and the status shows the page and bytes the line has sent.
class SlowLine : public ::testing::TestWithParam<int> {};  // 1, 2 or 20

TEST_P(SlowLine, ALongPageAt2400IsAwaitedAndShownAsSent) {
    RigOptions o;
    o.modemClass = GetParam();
    o.hiddenBuffer = 64 * 1024;
    RigSession f(true, o);
    f.session->DesiredBPS = 2400;
    const std::string file = f.dir + "/fax.plf";
    auto sent = test::writePatternFax(file, {{2600, false}, {20, false}});
    ASSERT_GE(std::filesystem::file_size(file), 32u * 1024u);
    f.faxes = {{"5551234", file, ""}};
    struct Sample {
        ClockMs at;
        int page;
        long bytes;
    };
    std::vector<Sample> samples;
    f.notifier.setHandler([&](const Notification& n) -> std::int64_t {
        if (n.message == kNotifyStatus) {
            auto st = f.session->status();
            samples.push_back({f.clock.now(), st.currentPage, st.bytesTransferred});
        }
        if (n.message == kNotifyNextFax) {
            if (f.fed >= f.faxes.size()) return 0;
            f.session->setNextFax(f.faxes[f.fed].phone, f.faxes[f.fed].file, f.faxes[f.fed].cover);
            ++f.fed;
            return 1;
        }
        return 0;
    });
    auto code = f.run(30 * 60 * 1000);
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(f.rig->farPages(), 2) << f.rig->farResult();
    // Page 1's coded rows are some 26 KB on the line: at 300 bytes a second it is there for
    // over 80 s. The status shows no more of it than that share of the time allows, and page
    // 2 only after it.
    auto first = std::find_if(samples.begin(), samples.end(), [](auto& s) { return s.page == 1 && s.bytes > 0; });
    ASSERT_NE(first, samples.end());
    long pageBytes = 0;
    for (auto& s : samples)
        if (s.page == 1) pageBytes = std::max(pageBytes, s.bytes);
    EXPECT_GE(pageBytes, 30L * 1024) << "page 1 is shown to its end";
    for (auto s = first; s != samples.end(); ++s) {
        if (s->page != 1) continue;
        EXPECT_LE(s->bytes, pageBytes * (s->at - first->at + 3000) / 80000) << "at " << s->at;
    }
    auto second = std::find_if(samples.begin(), samples.end(), [](auto& s) { return s.page == 2; });
    ASSERT_NE(second, samples.end());
    EXPECT_GE(second->at - first->at, 79000);
}

INSTANTIATE_TEST_SUITE_P(Classes, SlowLine, ::testing::Values(1, 2, 20), [](const auto& p) {
    return std::string(p.param == 1 ? "Class1" : p.param == 2 ? "Class2" : "Class20");
});

TEST(ClassOneRig, ARemoteWithoutFineFailsAFinePageBeforeTsi) {
    RigOptions o;
    o.faults = {{FaultKind::NoFine, 1, ""}};
    RigSession f(true, o);
    test::writePatternFax(f.dir + "/fax.plf", {{40, true}});
    f.faxes = {{"5551234", f.dir + "/fax.plf", ""}};
    auto code = f.run();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, ecFaxBadMachine);
    EXPECT_EQ(f.rig->farFrames().find(">TSI"), std::string::npos) << f.rig->farFrames();
}

}  // namespace
}  // namespace pellora::fax
