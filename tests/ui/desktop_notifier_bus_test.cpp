// The desktop notice on receipt against a notification service on a private session bus
// (dbus-daemon): what the service is given, the Open action coming back as the fax file, and
// a bus without a service.
//
// The service runs in this very thread, so a notifier that waited for its answer would never
// get one: every notice that arrives here also shows the call did not block.
#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/private_dbus.h"
#include "ui/desktop_notifier.h"
#include "ui/gui_test_util.h"

using pellora::test::FakeNotificationService;
using pellora::test::PrivateSessionBus;
using pellora::test::waitFor;
using pellora::ui::DesktopNotifier;

namespace {

const QString kFile = QStringLiteral("/home/user/.local/share/Pellora/receive/FAX0007.PLF");

class DesktopNotifierBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus_.ok()) GTEST_SKIP() << bus_.whyNot().toStdString();
    }

    PrivateSessionBus bus_;
};

TEST_F(DesktopNotifierBusTest, ReceiptSendsOneNoticeAndOpenBringsTheFileBack) {
    FakeNotificationService service(bus_.connect(QStringLiteral("service")));
    ASSERT_TRUE(service.registered());
    DesktopNotifier notifier(bus_.connect(QStringLiteral("program")));
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    QSignalSpy notDelivered(&notifier, &DesktopNotifier::notDelivered);
    QSignalSpy opened(&notifier, &DesktopNotifier::openRequested);

    notifier.notifyFaxReceived(QStringLiteral("  +1 555 0100        "), 3, kFile);
    ASSERT_TRUE(waitFor([&] { return delivered.count() + notDelivered.count() > 0; }))
        << "the service never answered";
    ASSERT_EQ(notDelivered.count(), 0) << notDelivered.first().first().toString().toStdString();

    ASSERT_EQ(service.notices().size(), 1u);
    const auto& n = service.notices().front();
    EXPECT_EQ(n.appName, QStringLiteral("Pellora"));
    EXPECT_EQ(n.summary, QStringLiteral("Fax received from +1 555 0100, 3 pages"));
    EXPECT_EQ(n.body, QStringLiteral("FAX0007.PLF"));
    EXPECT_EQ(n.replacesId, 0u);
    EXPECT_EQ(n.appIcon, QStringLiteral("pellora"));
    EXPECT_EQ(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("pellora"));
    // Action keys and their labels in pairs: a click on the notice and its Open button.
    EXPECT_EQ(n.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("open"),
                                      QStringLiteral("Open")}));
    EXPECT_EQ(delivered.first().first().toUInt(), n.id);

    service.invokeAction(n.id, QStringLiteral("open"));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened.first().first().toString(), kFile);

    // A click on the notice itself opens the fax as well.
    service.invokeAction(n.id, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 2; }));
    EXPECT_EQ(opened.last().first().toString(), kFile);
}

TEST_F(DesktopNotifierBusTest, EachFaxOpensItsOwnFile) {
    FakeNotificationService service(bus_.connect(QStringLiteral("service")));
    ASSERT_TRUE(service.registered());
    DesktopNotifier notifier(bus_.connect(QStringLiteral("program")));
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    QSignalSpy opened(&notifier, &DesktopNotifier::openRequested);

    notifier.notifyFaxReceived(QString(), 1, QStringLiteral("/r/FAX0001.PLF"));
    notifier.notifyFaxReceived(QStringLiteral("ACME"), 2, QStringLiteral("/r/FAX0002.PLF"));
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 2; }));
    ASSERT_EQ(service.notices().size(), 2u);
    EXPECT_EQ(service.notices()[0].summary, QStringLiteral("Fax received, 1 page"));
    EXPECT_EQ(service.notices()[1].summary, QStringLiteral("Fax received from ACME, 2 pages"));

    service.invokeAction(service.notices()[1].id, QStringLiteral("open"));
    service.invokeAction(service.notices()[0].id, QStringLiteral("open"));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 2; }));
    EXPECT_EQ(opened[0].first().toString(), QStringLiteral("/r/FAX0002.PLF"));
    EXPECT_EQ(opened[1].first().toString(), QStringLiteral("/r/FAX0001.PLF"));
}

// Signals that are not a chosen Open of one of this program's open notices open nothing: another
// action key, an id the service gave someone else, a closed notice, or a look-alike signal sent by
// another program on the bus.
TEST_F(DesktopNotifierBusTest, OnlyOpenOfOwnOpenNoticeOpens) {
    FakeNotificationService service(bus_.connect(QStringLiteral("service")));
    ASSERT_TRUE(service.registered());
    DesktopNotifier notifier(bus_.connect(QStringLiteral("program")));
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    QSignalSpy opened(&notifier, &DesktopNotifier::openRequested);

    notifier.notifyFaxReceived(QStringLiteral("ACME"), 2, QStringLiteral("/r/FAX0001.PLF"));
    notifier.notifyFaxReceived(QStringLiteral("BETA"), 1, QStringLiteral("/r/FAX0002.PLF"));
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 2; }));
    const uint first = service.notices()[0].id;
    const uint second = service.notices()[1].id;

    QDBusConnection impostor = bus_.connect(QStringLiteral("impostor"));
    QDBusMessage fake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                   QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("ActionInvoked"));
    fake << first << QStringLiteral("open");
    ASSERT_TRUE(impostor.send(fake));
    service.invokeAction(first, QStringLiteral("reply"));
    service.invokeAction(second + 1000, QStringLiteral("open"));
    service.close(first);
    service.invokeAction(first, QStringLiteral("open"));
    // The last signal is one that opens: once it has come, every one before it has been seen.
    service.invokeAction(second, QStringLiteral("open"));
    ASSERT_TRUE(waitFor([&] { return opened.count() >= 1; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.first().first().toString(), QStringLiteral("/r/FAX0002.PLF"));
    EXPECT_EQ(notifier.pendingCount(), 1);
}

// The program going takes its notices that are still up with it; the ones the user closed
// are left alone.
TEST_F(DesktopNotifierBusTest, NoticesStillUpGoWithTheProgram) {
    FakeNotificationService service(bus_.connect(QStringLiteral("service")));
    ASSERT_TRUE(service.registered());
    {
        DesktopNotifier notifier(bus_.connect(QStringLiteral("program")));
        QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
        notifier.notifyFaxReceived(QStringLiteral("ACME"), 2, QStringLiteral("/r/FAX0001.PLF"));
        notifier.notifyFaxReceived(QStringLiteral("BETA"), 1, QStringLiteral("/r/FAX0002.PLF"));
        notifier.notifyFaxReceived(QStringLiteral("GAMMA"), 3, QStringLiteral("/r/FAX0003.PLF"));
        ASSERT_TRUE(waitFor([&] { return delivered.count() == 3; }));
        service.close(service.notices()[1].id);
        ASSERT_TRUE(waitFor([&] { return notifier.pendingCount() == 2; }));
    }
    ASSERT_TRUE(waitFor([&] { return service.closeCalls().size() >= 2; }));
    std::vector<uint> closed = service.closeCalls();
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<uint>{service.notices()[0].id, service.notices()[2].id}));
}

// The bus is there but no desktop answers on it (a session without a notification daemon):
// the notice is given up without a word to the user, and the program goes on.
TEST_F(DesktopNotifierBusTest, NoServiceOnTheBus) {
    DesktopNotifier notifier(bus_.connect(QStringLiteral("program")));
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    QSignalSpy notDelivered(&notifier, &DesktopNotifier::notDelivered);
    notifier.notifyFaxReceived(QStringLiteral("ACME"), 2, kFile);
    ASSERT_TRUE(waitFor([&] { return notDelivered.count() == 1; }));
    EXPECT_EQ(delivered.count(), 0);
    EXPECT_EQ(notifier.pendingCount(), 0);

    // A service that starts later is used for the next fax.
    FakeNotificationService service(bus_.connect(QStringLiteral("service")));
    ASSERT_TRUE(service.registered());
    QSignalSpy opened(&notifier, &DesktopNotifier::openRequested);
    notifier.notifyFaxReceived(QStringLiteral("ACME"), 1, kFile);
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 1; }));
    service.invokeAction(service.notices().front().id, QStringLiteral("open"));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened.first().first().toString(), kFile);
}

}  // namespace
