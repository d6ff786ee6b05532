// The pellora-fax CUPS backend run as CUPS runs it: arguments job-id user title copies
// options [file], the queue's device URI in DEVICE_URI. It must put each PDF, whole, into the
// job user's own folder and nowhere else, and tell CUPS to hold a job it cannot place.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using pellora::test::readFile;
using pellora::test::run;
using pellora::test::TempDir;
using pellora::test::writeFile;

namespace {

constexpr int kOk = 0, kFailed = 1, kHold = 3;
const std::string kPdf = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The job user: someone other than us when we are root (so that the hand-over shows),
// otherwise ourselves.
struct JobUser {
    std::string name;
    uid_t uid;
};
JobUser jobUser() {
    if (geteuid() == 0)
        if (const passwd* pw = getpwnam("nobody")) return {pw->pw_name, pw->pw_uid};
    const passwd* me = getpwuid(geteuid());
    return {me ? me->pw_name : "root", geteuid()};
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    return out;
}

class CupsBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms(0755));
        fs::create_directories(spool);
        fs::permissions(spool, fs::perms(0755));
        writeFile(document, kPdf);
        fs::permissions(document, fs::perms(0644));
    }
    int backend(const std::string& args, std::string* out = nullptr, const std::string& input = {}) {
        std::string cmd = "DEVICE_URI=" + quoted("pellora-fax:" + spool.string()) + " " +
                          PELLORA_FAX_BACKEND + " " + args;
        if (!input.empty()) cmd = "printf %s " + quoted(input) + " | " + cmd;
        return run(cmd, out);
    }
    std::string job(const std::string& file = {}) {
        return "42 " + user.name + " letter 1 ''" + (file.empty() ? "" : " " + quoted(file));
    }
    fs::path userFolder() const { return spool / std::to_string(user.uid); }

    TempDir dir;
    fs::path spool = dir / "spool";
    fs::path document = dir / "doc.pdf";
    JobUser user = jobUser();
};

TEST_F(CupsBackendTest, WithoutArgumentsItNamesItsDevice) {
    std::string out;
    EXPECT_EQ(run(std::string(PELLORA_FAX_BACKEND), &out), kOk);
    EXPECT_EQ(out, "direct pellora-fax:/ \"Pellora Fax\" \"Pellora fax queue\"\n");
    EXPECT_EQ(backend("1 2 3", &out), kFailed);
}

TEST_F(CupsBackendTest, APdfLandsWholeInTheUsersOwnFolder) {
    for (bool fromStdin : {false, true}) {
        std::string out;
        ASSERT_EQ(backend(job(fromStdin ? "" : document.string()), &out,
                          fromStdin ? kPdf : std::string()),
                  kOk)
            << out;
    }
    struct stat st {};
    ASSERT_EQ(::stat(userFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto names = namesIn(userFolder());
    ASSERT_EQ(names.size(), 2u) << "a second job never replaces the first";
    for (const std::string& n : names) {
        EXPECT_EQ(n.rfind("job-", 0), 0u) << n;
        EXPECT_EQ(readFile(userFolder() / n), kPdf);
        ASSERT_EQ(::stat((userFolder() / n).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user.uid);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// The title travels with the job as the subject to start with: control characters blanked,
// cut to the subject's 50 bytes without splitting a character.
TEST_F(CupsBackendTest, TheTitleTravelsWithTheJob) {
    const std::string umlauts(24, 'x');
    const struct {
        std::string title, kept;
    } cases[] = {
        {"Invoice 42", "Invoice 42"},
        {"Line\tbreak\nhere", "Line break here"},
        {umlauts + "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4z",
         umlauts + "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
        {std::string(60, 'y') + "\xE2\x82\xAC", std::string(50, 'y')},
        {umlauts + std::string(25, 'q') + "\xE2\x82\xAC", umlauts + std::string(25, 'q')},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(userFolder(), ec);
        std::string out;
        ASSERT_EQ(backend("42 " + user.name + " " + quoted(c.title) + " 1 '' " +
                              quoted(document.string()),
                          &out),
                  kOk)
            << out;
        const auto names = namesIn(userFolder());
        ASSERT_EQ(names.size(), 1u);
        char buf[256];
        const ssize_t n = getxattr((userFolder() / names[0]).c_str(), "user.pellora.title", buf,
                                   sizeof buf);
        if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no extended attributes here";
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(buf, std::size_t(n)), c.kept);
    }
}

// Jobs that cannot be placed: CUPS holds them (nothing is lost) and nothing is written.
TEST_F(CupsBackendTest, AJobItCannotPlaceIsHeldAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string input;
        int expected;
    };
    const fs::path elsewhere = dir / "elsewhere";
    const std::vector<Case> cases = {
        {"not a PDF", [] {}, "%!PS-Adobe-3.0\nshowpage\n", kHold},
        {"an empty job", [] {}, "", kFailed},
        {"the user's folder is a link",
         [&] {
             fs::create_directories(elsewhere);
             fs::create_directory_symlink(elsewhere, userFolder());
         },
         kPdf, kHold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(userFolder(), ec);
        fs::remove(userFolder(), ec);
        fs::remove_all(elsewhere, ec);
        c.arrange();
        writeFile(document, c.input);
        std::string out;
        EXPECT_EQ(backend(job(document.string()), &out), c.expected) << out;
        EXPECT_NE(out.find("ERROR:"), std::string::npos) << out;
        if (fs::is_directory(userFolder()) && !fs::is_symlink(userFolder())) {
            EXPECT_TRUE(namesIn(userFolder()).empty());
        }
        EXPECT_TRUE(namesIn(elsewhere).empty());
    }
}

// CUPS stops a cancelled job with SIGTERM: the half-copied document goes with it.
TEST_F(CupsBackendTest, AJobCancelledWhileCopiedLeavesNothing) {
    const std::string folder = userFolder().string();
    // The document never ends: the backend is still copying when it is stopped.
    // The document never ends (the writing end of a pipe stays open): the backend is still
    // copying when it is stopped.
    const std::string fifo = quoted((dir / "job.fifo").string());
    writeFile(dir / "cancel.sh",
              "mkfifo " + fifo + "\nDEVICE_URI=" + quoted("pellora-fax:" + spool.string()) + " " +
                  PELLORA_FAX_BACKEND + " " + job() + " < " + fifo +
                  " &\npid=$!\nexec 3>" + fifo + "\nprintf '%PDF-1.4\\n' >&3\n"
                  "for i in $(seq 200); do ls " + quoted(folder) +
                  "/.job-* >/dev/null 2>&1 && break; sleep 0.05; done\n"
                  "ls -A " + quoted(folder) + "\nkill -TERM $pid\nwait $pid\necho rc=$?\nexec 3>&-\n");
    std::string out;
    run("bash " + quoted((dir / "cancel.sh").string()), &out);
    EXPECT_NE(out.find(".part"), std::string::npos) << "the copy had begun: " << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
    EXPECT_TRUE(namesIn(userFolder()).empty());
}

TEST_F(CupsBackendTest, AFolderSomeoneElseOwnsIsNotUsed) {
    if (geteuid() != 0 || user.uid == 0) GTEST_SKIP() << "needs root and a second user";
    fs::create_directories(userFolder());
    fs::permissions(userFolder(), fs::perms(0777));
    std::string out;
    EXPECT_EQ(backend(job(document.string()), &out), kHold) << out;
    EXPECT_TRUE(namesIn(userFolder()).empty());
}

TEST_F(CupsBackendTest, AnUnknownUserIsHeld) {
    std::string out;
    EXPECT_EQ(backend("42 no-such-user-pellora letter 1 '' " + quoted(document.string()), &out), kHold)
        << out;
    EXPECT_FALSE(fs::exists(spool / "0") && !namesIn(spool / "0").empty());
}

}  // namespace
