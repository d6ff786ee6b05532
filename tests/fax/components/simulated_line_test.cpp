// The simulated fax line end to end: pellora-simline's far fax machine (SpanDSP's) receives
// what `plxfax send --device simulated` sends through each modem class and files it as a TIFF
// that libtiff reads back pixel for pixel; it serves call after call, calls in with the test
// page, plays the faults; the helper keeps its modem to its user and ends with its parent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fax/components/line_factory.h"
#include "fax/components/simulated_line.h"
#include "fax/components/test_page.h"
#include "fax/engine/fax_pages.h"
#include "fax/engine/peer_programs.h"
#include "fax/image/test_util.h"
#include "support/temp_dir.h"

namespace pellora::fax {
namespace {

namespace fs = std::filesystem;
using pellora::test::readFile;
using pellora::test::TempDir;

constexpr int kWidth = 1728;
constexpr int kRowBytes = kWidth / 8;

using test::readPlfPages;
using test::readTiffPages;
using test::Rows;

Rows bitmapRows(const MonoBitmap& b) {
    Rows rows;
    for (int y = 0; y < b.height(); ++y) {
        auto r = b.row(y);
        rows.emplace_back(r.begin(), r.begin() + kRowBytes);
    }
    return rows;
}

// Rows of `sent` that differ from the bottom rows of `got` (which carries the engine's blank
// lines above the page); -1 when `got` is shorter.
int wrongRowsAtBottom(const Rows& got, const Rows& sent) {
    if (got.size() < sent.size()) return -1;
    const std::size_t offset = got.size() - sent.size();
    int wrong = 0;
    for (std::size_t y = 0; y < sent.size(); ++y) wrong += got[offset + y] != sent[y];
    return wrong;
}

std::vector<fs::path> filesEnding(const fs::path& dir, const std::string& suffix) {
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class SimulatedLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SimulatedLine::findHelper().empty()) GTEST_SKIP() << "pellora-simline is not built";
        fs::create_directory(dir_ / "tmp");
        pages_ = {test::textLikePage(kWidth, 300, 11u), test::textLikePage(kWidth, 200, 12u)};
        ASSERT_EQ(test::writePlf(path("pages.PLF"), pages_, false), 0);
    }
    void TearDown() override { SimulatedLine::instance().stop(); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs plxfax in the test folder; its output in out_.
    int plxfax(std::vector<std::string> args, int limitSeconds = 150) {
        args.insert(args.begin(), PELLORA_PLXFAX);
        const pid_t pid = test::spawnTo(args, path("out.txt"), path("out.txt"), {"TMPDIR=" + path("tmp")});
        // plxfax takes its folder from where it runs: start it there.
        const int rc = test::waitFor(pid, limitSeconds);
        out_ = readFile(dir_ / "out.txt");
        return rc;
    }

    TempDir dir_;
    std::vector<MonoBitmap> pages_;
    std::string out_;
};

// The far copy of each class's run is the fax as built, bit for bit below the blank lines
// the engine puts above every page.
struct ClassCase {
    const char* name;
    const char* faxClass;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class SimulatedLineClasses : public SimulatedLineTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(SimulatedLineClasses, SendArrivesBitForBitInTheFarFolder) {
    const fs::path far = dir_ / "far";
    ASSERT_EQ(plxfax({"send", "--device", "simulated", "--class", GetParam().faxClass, "--line-speed", "3",
                      "--far-dir", far.string(), "5550100", path("pages.PLF")}),
              0)
        << out_;
    const auto tiffs = filesEnding(far, ".tif");
    ASSERT_EQ(tiffs.size(), 1u) << out_;
    const auto got = readTiffPages(tiffs[0].string());
    const auto sent = readPlfPages(path("pages.PLF"));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(sent[i], bitmapRows(pages_[i]));
        EXPECT_EQ(wrongRowsAtBottom(got[i], sent[i]), 0);
    }
    // A picture of each page beside it, for a person to look at: netpbm reads the first with
    // the TIFF page's pixels, each normal-resolution row twice.
    EXPECT_EQ(filesEnding(far, ".png").size(), 2u);
    fs::path png = tiffs[0];
    png.replace_extension();
    std::string fromPng, fromTiff;
    if (pellora::test::haveProgram("pngtopnm") && pellora::test::haveProgram("tifftopnm")) {
        // (In a subshell, so that their messages stay out of the files.)
        ASSERT_EQ(pellora::test::run("(pngtopnm '" + png.string() + "-page1.png' > '" + path("png.pbm") + "')"), 0);
        ASSERT_EQ(pellora::test::run("(tifftopnm '" + tiffs[0].string() + "' > '" + path("tiff.pbm") + "')"), 0);
        fromPng = readFile(path("png.pbm"));
        fromTiff = readFile(path("tiff.pbm"));
        const auto rows = [](const std::string& pbm) {
            std::istringstream in(pbm);
            std::string magic;
            int w = 0, h = 0;
            in >> magic >> w >> h;
            in.get();
            std::vector<std::string> r(std::size_t(std::max(h, 0)), std::string(std::size_t(w + 7) / 8, '\0'));
            for (auto& row : r) in.read(row.data(), std::streamsize(row.size()));
            return magic == "P4" ? r : std::vector<std::string>{};
        };
        const auto p = rows(fromPng), t = rows(fromTiff);
        ASSERT_FALSE(t.empty());
        ASSERT_EQ(p.size(), 2 * t.size());
        for (std::size_t y = 0; y < t.size(); ++y) {
            ASSERT_EQ(p[2 * y], t[y]) << "row " << y;
            ASSERT_EQ(p[2 * y + 1], t[y]) << "row " << y;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

INSTANTIATE_TEST_SUITE_P(Classes, SimulatedLineClasses,
                         ::testing::Values(ClassCase{"Class1", "1"}, ClassCase{"Class2", "2"},
                                           ClassCase{"Class20", "2.0"}),
                         [](const auto& p) { return std::string(p.param.name); });

// One helper, several calls: each fax is filed under a name of its own.
TEST_F(SimulatedLineTest, ServesCallAfterCall) {
    SimulatedLineConfig config;
    config.farFolder = path("far");
    config.speed = 3;
    SimulatedLine& line = SimulatedLine::instance();
    line.configure(config);
    std::string error;
    ASSERT_EQ(line.start(error), 0) << error;
    for (int call = 0; call < 2; ++call)
        ASSERT_EQ(plxfax({"send", "--device", line.device(), "5550100", path("pages.PLF")}), 0)
            << "call " << call << ": " << out_;
    line.stop();  // files what it took last
    const auto tiffs = filesEnding(dir_ / "far", ".tif");
    ASSERT_EQ(tiffs.size(), 2u);
    for (const auto& t : tiffs) EXPECT_EQ(readTiffPages(t.string()).size(), 2u) << t;
}

TEST_F(SimulatedLineTest, BusyFaultIsRedialledThenReported) {
    EXPECT_EQ(plxfax({"send", "--device", "simulated", "--fault", "busy:5", "--attempts", "2", "--retry-wait",
                      "1", "--line-speed", "3", "--far-dir", path("far"), "5550100", path("pages.PLF")}),
              1)
        << out_;
    EXPECT_NE(out_.find("Busy, waiting until redial..."), std::string::npos) << out_;
    EXPECT_NE(out_.find("plxfax send: Called fax number was busy"), std::string::npos) << out_;
    EXPECT_TRUE(filesEnding(dir_ / "far", ".tif").empty());
}

TEST_F(SimulatedLineTest, ModemCheckFindsEachClassTheLineIsStartedWith) {
    EXPECT_EQ(plxfax({"modem-check", "--device", "simulated", "--far-dir", path("far")}), 0) << out_;
    EXPECT_EQ(out_, "simulated: fax classes 1\n");
    EXPECT_EQ(plxfax({"modem-check", "--device", "simulated", "--class", "2.0", "--far-dir", path("far")}), 0)
        << out_;
    EXPECT_EQ(out_, "simulated: fax classes 2.0\n");
}

// The far machine calls in with the program's own test page, which arrives as drawn.
TEST_F(SimulatedLineTest, TestCallDeliversTheTestPage) {
    fs::create_directory(dir_ / "inbox");
    ASSERT_EQ(plxfax({"receive", "--device", "simulated", "--test-call", "--line-speed", "3", "--dir",
                      path("inbox"), "--far-dir", path("far")}),
              0)
        << out_;
    const auto got = readPlfPages(path("inbox/FAX0001.PLF"));
    ASSERT_EQ(got.size(), 1u) << out_;
    // The page as the program draws it (the date aside: drawn again here with the same one
    // would need the same minute, so only the rows below the title block are compared).
    const Rows drawn = bitmapRows(drawTestPage("Pellora", "x"));
    ASSERT_EQ(got[0].size(), drawn.size());
    int wrong = 0;
    for (std::size_t y = 600; y < drawn.size(); ++y) wrong += got[0][y] != drawn[y];
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the test page's work file is removed";
}

TEST_F(SimulatedLineTest, TestCallNeedsTheSimulatedLine) {
    EXPECT_EQ(plxfax({"receive", "--device", "/dev/ttyS0", "--test-call"}), 2);
    EXPECT_NE(out_.find("--test-call needs --device simulated"), std::string::npos) << out_;
}

// The modem is the user's alone: a private folder, a pseudo-terminal nobody else may open.
TEST_F(SimulatedLineTest, ModemIsPrivate) {
    SimulatedLineConfig config;
    config.farFolder = path("far");
    SimulatedLine& line = SimulatedLine::instance();
    line.configure(config);
    std::string error;
    ASSERT_EQ(line.start(error), 0) << error;
    struct stat st {};
    ASSERT_EQ(::stat(fs::path(line.device()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(line.device().c_str(), &st), 0);  // the pseudo-terminal itself
    EXPECT_EQ(st.st_mode & 077, 0u);
    const std::string privateDir = fs::path(line.device()).parent_path().string();
    line.stop();
    EXPECT_FALSE(fs::exists(privateDir)) << "the private folder goes with the line";
}

TEST_F(SimulatedLineTest, HelperRefusesAFolderOthersCanEnter) {
    fs::create_directory(dir_ / "open");
    ::chmod(path("open").c_str(), 0755);
    const pid_t pid = test::spawnTo({SimulatedLine::findHelper(), "--dir", path("open"), "--far-dir", path("far")},
                                    path("helper.txt"), path("helper.txt"));
    EXPECT_EQ(test::waitFor(pid, 20), 1);
    EXPECT_NE(readFile(dir_ / "helper.txt").find("must be mode 0700"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "open" / "modem"));
}

// No orphan: the helper goes when the process that started it is killed outright.
TEST_F(SimulatedLineTest, HelperEndsWithItsParent) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        SimulatedLineConfig config;
        config.farFolder = path("far");
        SimulatedLine& line = SimulatedLine::instance();
        line.configure(config);
        std::string error;
        pid_t helper = line.start(error) == 0 ? line.helperPid() : -1;
        [[maybe_unused]] ssize_t w = ::write(report[1], &helper, sizeof helper);
        for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t helper = -1;
    ASSERT_EQ(::read(report[0], &helper, sizeof helper), ssize_t(sizeof helper));
    ::close(report[0]);
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(helper, 0), 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        // Gone, or a zombie waiting for whoever adopted it.
        gone = ::kill(helper, 0) != 0 ||
               readFile("/proc/" + std::to_string(helper) + "/stat").find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone);
}

TEST_F(SimulatedLineTest, MissingHelperIsReportedWhenTheLineOpens) {
    SimulatedLineConfig config;
    config.farFolder = path("far");
    config.helper = path("no-such-helper");
    SimulatedLine::instance().configure(config);
    TComPort port;
    EXPECT_EQ(openLine(port, lineForDevice(kSimulatedDeviceName)), ecGeneralFailure);
    EXPECT_NE(port.lastErrorText().find("no-such-helper"), std::string::npos) << port.lastErrorText();
    EXPECT_FALSE(port.isOpen());
    SimulatedLine::instance().configure({});
}

}  // namespace
}  // namespace pellora::fax
