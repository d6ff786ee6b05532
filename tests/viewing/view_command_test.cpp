// The View command of the main window and fax files opened from outside: which file the
// viewer gets, the header it prints, and what it refuses.
#include "app/view_command.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/main_screen.h"
#include "app/single_instance.h"
#include "store/fax_store.h"
#include "support/seed_record.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"
#include "viewing/fax_viewer.h"
#include "viewing/fax_viewer_control.h"
#include "viewing_test_util.h"

namespace {

namespace fs = std::filesystem;
using pellora::app::SingleInstance;
using pellora::app::TMainScreen;
using pellora::app::ViewCommand;
using pellora::test::BoxAnswerer;
using pellora::viewing::TFaxViewer;
using pellora::viewing::test::knownPages;

class ViewCommandTest : public ::testing::Test {
  protected:
    // Wraps seedRecord in an assertion so that a record that could not be written fails the test
    // here, not later at the View click.
    void seed(bool outgoing, const std::map<std::string, std::string>& values) {
        ASSERT_TRUE(pellora::test::seedRecord(dir.path(), outgoing, values));
    }
    void start() {
        // The settings file goes into dir before TMainScreen is constructed over that same folder,
        // so it is already there when the screen starts.
        pellora::test::writeFile(dir / "PLX.INI", "[Modem]\nComPort=0\n");
        screen = std::make_unique<TMainScreen>(dir.path());
        // FormActivate shows the screen, and the wait holds until it is visible, because the tests
        // click its buttons right after start() returns.
        screen->FormActivate();
        ASSERT_TRUE(pellora::test::waitFor([&] { return screen->isVisible(); }));
    }
    void TearDown() override {
        // Closes a screen still on display before the unique_ptr destroys it, so a test that
        // failed midway does not leave a live window behind.
        if (screen && screen->isVisible()) screen->close();
        screen.reset();
    }
    // Runs View; the viewer is loaded, looked at and closed.
    void view(bool incoming) {
        // Only the incoming case switches tabs; the outgoing case uses the page the screen shows
        // after start().
        if (incoming) screen->TabSetClick(TMainScreen::IncomingPage);
        // The hook runs with the viewer already loaded. It copies the file name, header, page
        // total and whether the file exists into the fixture fields while the viewer is open. An
        // outgoing fax's file is gone once the viewer closes, so existence can only be sampled
        // here. The reject is queued with a zero timer, so the dialog closes from its own event
        // loop after the hook returns, and then click() can return.
        screen->viewing()->onViewer = [&](TFaxViewer& v) {
            v.FormActivate();
            seenFile = v.FaxFile;
            seenHeader = v.HeaderText;
            seenPages = v.FaxViewer->PageTotal();
            seenExisted = fs::exists(v.FaxFile.toStdString());
            QTimer::singleShot(0, &v, &QDialog::reject);
        };
        screen->findChild<QToolButton*>("ViewButton")->click();
    }

    // Each test gets a fresh folder, which holds the seeded records, PLX.INI and the receive
    // folder.
    pellora::test::TempDir dir;
    std::unique_ptr<TMainScreen> screen;
    QString seenFile, seenHeader;
    unsigned seenPages = 0;
    bool seenExisted = false;
};

TEST_F(ViewCommandTest, AReceivedFaxIsShownFromTheReceiveFolderAndStaysThere) {
    // The padded FROM value must appear trimmed, as "ACME Ltd", at the start of the header.
    seed(false, {{"FROM", "  ACME Ltd  "}, {"DATEREC", "20240401"}, {"TIMEREC", "09:30"},
                 {"FAXFILE", "FAX0001.PLF"}});
    fs::create_directories(dir / "receive");
    const std::string file = (dir / "receive" / "FAX0001.PLF").string();
    ASSERT_EQ(pellora::fax::test::writePlf(file, knownPages(2, 300)), 0);
    start();
    view(true);
    EXPECT_EQ(seenFile.toStdString(), file);
    EXPECT_EQ(seenPages, 2u);
    // Only the two ends of the header are checked, because the received date and time between them
    // depend on formatting.
    EXPECT_TRUE(seenHeader.startsWith("From: ACME Ltd             Received: ")) << seenHeader.toStdString();
    EXPECT_TRUE(seenHeader.endsWith("             Fax File: " + QString::fromStdString(file)))
        << seenHeader.toStdString();
    // Viewing a received fax leaves its file in place, unlike the outgoing case below.
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(ViewCommandTest, AReceivedFaxWithoutItsFileOrWithAPathIsMissing) {
    // One record names a file that was never written. The other names a relative path that would
    // reach PLX.INI once start() writes it, so refusing that one depends on the path, not on the
    // file being absent.
    for (const char* name : {"FAX0009.PLF", "../PLX.INI"}) {
        seed(false, {{"FROM", "ACME"}, {"DATEREC", "20240401"}, {"FAXFILE", name}});
    }
    start();
    BoxAnswerer boxes;
    bool opened = false;
    screen->TabSetClick(TMainScreen::IncomingPage);
    screen->viewing()->onViewer = [&](TFaxViewer&) { opened = true; };
    screen->findChild<QToolButton*>("ViewButton")->click();
    // One click gives exactly one message box, with the missing-file text, and the viewer hook
    // never runs.
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, "Fax file is missing");
    EXPECT_FALSE(opened);
}

TEST_F(ViewCommandTest, AnOutgoingFaxIsBuiltForViewingAndRemovedAfterwards) {
    seed(true, {{"RECIPIENT", "Ann"}, {"SUBJECT", "Prices"}, {"PHONE", "555-0100"},
                {"RTFDOC", "The prices for May."}});
    start();
    view(false);
    // The built file existed while the viewer was open, holds at least one page made from RTFDOC,
    // and is deleted after the viewer closes.
    EXPECT_TRUE(seenExisted);
    EXPECT_GE(seenPages, 1u);
    EXPECT_TRUE(seenHeader.startsWith("To: Ann             Subject: Prices             Sent: "))
        << seenHeader.toStdString();
    EXPECT_FALSE(fs::exists(seenFile.toStdString()));
}

TEST_F(ViewCommandTest, AFileFromOutsideOpensInAWindowOfItsOwnOnlyWhenItIsAFile) {
    start();
    const std::string file = (dir / "some fax.PLF").string();
    ASSERT_EQ(pellora::fax::test::writePlf(file, knownPages(1, 200)), 0);
    BoxAnswerer boxes;
    // openFile refuses a directory and a path that does not exist. Each refusal shows one box, for
    // two in all, and neither adds a viewer.
    EXPECT_FALSE(screen->viewing()->openFile(QString::fromStdString(dir.path().string())));
    EXPECT_FALSE(screen->viewing()->openFile(QString::fromStdString((dir / "none.PLF").string())));
    EXPECT_EQ(boxes.seen().size(), 2u);
    EXPECT_TRUE(screen->viewing()->openViewers().isEmpty());

    // openFaxFile opens a non-modal viewer that stays listed in openViewers while it is open. The
    // name with a space checks that such a path passes through whole.
    screen->openFaxFile(QString::fromStdString(file));
    ASSERT_EQ(screen->viewing()->openViewers().size(), 1);
    TFaxViewer* v = screen->viewing()->openViewers().first();
    // The first page is loaded only after the event loop runs, hence the wait.
    ASSERT_TRUE(pellora::test::waitFor([&] { return v->FaxViewer->CurrentPage() == 1; }));
    EXPECT_FALSE(v->isModal());
    EXPECT_EQ(v->FaxFile.toStdString(), file);
    v->close();
    // The closed viewer leaves the list only once events are processed, so the test waits for the
    // list to empty.
    ASSERT_TRUE(pellora::test::waitFor([&] { return screen->viewing()->openViewers().isEmpty(); }));
}

TEST(SingleInstanceFiles, ASecondCopyHandsItsFilesToTheRunningOne) {
    // The key carries the process id, so separate test runs never share an instance key.
    const QString key = QStringLiteral("pellora-viewfiles-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(key);
    ASSERT_TRUE(first.isPrimary());
    QSignalSpy files(&first, &SingleInstance::openFileRequested);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    // A second object with the same key while the first exists is not primary, and can only
    // forward to the first.
    SingleInstance second(key);
    ASSERT_FALSE(second.isPrimary());
    // Any character a path may hold arrives as it was sent.
    const QStringList sent = {QStringLiteral("/tmp/a fax/FAX0001.PLF"),
                              QStringLiteral("/tmp/odd\nname %41 #1.PLF"),
                              QStringLiteral("/tmp/Fax für Jürgen.plf")};
    // The three paths sent together give three openFileRequested signals in the order sent, plus
    // one activationRequested.
    EXPECT_TRUE(second.forwardToPrimary(2000, sent));
    ASSERT_TRUE(pellora::test::waitFor([&] { return files.count() == 3; }));
    EXPECT_EQ(activations.count(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(files.at(i).at(0).toString(), sent[i]);
}

}  // namespace
