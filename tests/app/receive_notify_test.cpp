// The desktop notice of a received fax, with the whole program: receive mode takes a fax from
// SpanDSP's fax machine (through the simulated modem), a notification service on a private
// session bus shows the notice, and its Open action brings the fax up in the viewer. With the
// notice switched off in the settings, or without any bus, the fax is received all the same.
#include <QDBusConnection>
#include <QSignalSpy>

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/main_screen.h"
#include "app/receive_mode.h"
#include "app/view_command.h"
#include "fax/engine/fax_pages.h"
#include "fax/engine/peer_programs.h"
#include "settings/settings.h"
#include "support/private_dbus.h"
#include "support/temp_dir.h"
#include "ui/desktop_notifier.h"
#include "ui/gui_test_util.h"
#include "viewing/fax_viewer.h"

namespace pellora::app {
namespace {

namespace fs = std::filesystem;
using test::BoxAnswerer;

class ReceiveNotifyTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (screen) {
            for (auto* v : screen->viewing()->openViewers()) v->close();
            if (screen->isVisible()) screen->close();
        }
        screen.reset();
        if (sim_ > 0) {
            ::kill(sim_, SIGTERM);
            fax::test::waitFor(sim_, 10);
        }
    }

    std::string pty() const { return (dir.path() / "modem").string(); }
    std::string logs() { return test::readFile(dir.path() / "modemsim.log"); }

    // A two-page fax from +1 555 0100 waiting on the simulated line, and the program set to
    // answer it at start-up.
    void prepareCall(bool notify) {
        const std::vector<fax::test::Rows> pages = {fax::test::patternPage(0, 200), fax::test::patternPage(1, 150)};
        ASSERT_TRUE(fax::test::writeTiffPages((dir.path() / "far.tif").string(), pages));
        settings::Settings s;
        s.ComPort = 0;
        s.Ports[0] = pty();
        s.Fax = "+1 555 0199";
        s.FaxClassReceive = 1;
        s.MaximumBPSReceive = 14400;
        s.AtStartup = true;
        s.Notify = notify;
        s.write(settings::settingsFilePath(dir.path()));

        sim_ = fax::test::spawn({PELLORA_MODEMSIM, "--pty", pty(), "--speed", "3", "--timeout", "150", "--log",
                                 "--far-send", (dir.path() / "far.tif").string(), "--rings", "30"},
                                (dir.path() / "modemsim.log").string());
        ASSERT_GT(sim_, 0);
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(pty()); }, 5000));
    }

    // Starts the program as the desktop does and waits for the fax to be stored.
    QString receiveOneFax() {
        screen = std::make_unique<TMainScreen>(dir.path());
        ui::DesktopNotifier& notifier = screen->receiving()->desktopNotifier();
        delivered = std::make_unique<QSignalSpy>(&notifier, &ui::DesktopNotifier::delivered);
        notDelivered = std::make_unique<QSignalSpy>(&notifier, &ui::DesktopNotifier::notDelivered);
        QString stored;
        QObject::connect(screen->receiving(), &ReceiveMode::faxStored, [&stored](const QString& f) { stored = f; });
        screen->FormActivate();
        EXPECT_TRUE(screen->receiveMode());
        EXPECT_TRUE(test::waitFor([&] { return !stored.isEmpty(); }, 120000)) << logs();
        return stored;
    }

    pellora::test::TempDir dir;
    std::unique_ptr<TMainScreen> screen;
    std::unique_ptr<QSignalSpy> delivered, notDelivered;
    pid_t sim_ = -1;
};

TEST_F(ReceiveNotifyTest, ANoticeForTheFaxAndOpenShowsItInTheViewer) {
    pellora::test::PrivateSessionBus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.whyNot().toStdString();
    // The program finds its desktop's bus the usual way. (Each case runs in a process of its own,
    // so the session bus is first looked up with this address.)
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit().constData(), 1);
    pellora::test::FakeNotificationService service(bus.connect(QStringLiteral("desktop")));
    ASSERT_TRUE(service.registered());
    prepareCall(true);
    BoxAnswerer boxes;

    const QString stored = receiveOneFax();
    ASSERT_FALSE(stored.isEmpty());
    ASSERT_TRUE(test::waitFor([&] { return !service.notices().empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(service.notices().size(), 1u);
    const auto& n = service.notices().front();
    EXPECT_EQ(n.appName, QStringLiteral("Pellora"));
    EXPECT_EQ(n.summary, QStringLiteral("Fax received from +1 555 0100, 2 pages"));
    EXPECT_EQ(n.body, QStringLiteral("FAX0001.PLF"));
    EXPECT_TRUE(n.actions.contains(QStringLiteral("open")));

    // The user takes up the notice: the viewer shows the fax that arrived.
    ASSERT_TRUE(test::waitFor([&] { return screen->receiving()->desktopNotifier().pendingCount() == 1; }));
    service.invokeAction(n.id, QStringLiteral("open"));
    ASSERT_TRUE(test::waitFor([&] { return !screen->viewing()->openViewers().isEmpty(); })) << "no viewer opened";
    const viewing::TFaxViewer* viewer = screen->viewing()->openViewers().front();
    EXPECT_TRUE(fs::equivalent(fs::path(viewer->FaxFile.toStdString()), fs::path(stored.toStdString())));
    EXPECT_TRUE(viewer->isVisible());
    for (const auto& b : boxes.seen()) ADD_FAILURE() << "unexpected box: " << b.text.toStdString();
}

TEST_F(ReceiveNotifyTest, SwitchedOffInTheSettingsNoNotice) {
    pellora::test::PrivateSessionBus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.whyNot().toStdString();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit().constData(), 1);
    pellora::test::FakeNotificationService service(bus.connect(QStringLiteral("desktop")));
    ASSERT_TRUE(service.registered());
    prepareCall(false);

    const QString stored = receiveOneFax();
    ASSERT_FALSE(stored.isEmpty());
    // A notice sent now over the program's own connection arrives after any it sent before.
    ui::DesktopNotifier sentinel;
    sentinel.notifyFaxReceived(QStringLiteral("SENTINEL"), 1, QStringLiteral("/none"));
    ASSERT_TRUE(test::waitFor([&] { return !service.notices().empty(); }));
    EXPECT_EQ(service.notices().front().summary, QStringLiteral("Fax received from SENTINEL, 1 page"));
    EXPECT_EQ(service.notices().size(), 1u);
    EXPECT_EQ(delivered->count() + notDelivered->count(), 0);
}

TEST_F(ReceiveNotifyTest, WithoutABusTheFaxIsStoredAndNothingIsSaid) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pellora-test/session-bus", 1);
    prepareCall(true);
    BoxAnswerer boxes;
    const QString stored = receiveOneFax();
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_TRUE(fs::is_regular_file(stored.toStdString()));
    // The notice was tried, given up, and the user was not troubled with it.
    EXPECT_EQ(notDelivered->count(), 1);
    EXPECT_EQ(delivered->count(), 0);
    for (const auto& b : boxes.seen()) ADD_FAILURE() << "unexpected box: " << b.text.toStdString();
}

}  // namespace
}  // namespace pellora::app
