// The desktop notice on receipt, without a notification service: its text, and a desktop
// without a session bus, where the notice is left out quietly and nothing waits for it.
#include <QSignalSpy>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/desktop_notifier.h"

using pellora::ui::DesktopNotifier;

namespace {

struct TextCase {
    const char* name;
    QString remoteId;
    int pages;
    QString expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReceivedTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReceivedTextTest, NamesSenderAndPages) {
    const TextCase& c = GetParam();
    EXPECT_EQ(DesktopNotifier::receivedText(c.remoteId, c.pages).toStdString(), c.expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedTextTest,
    ::testing::Values(
        TextCase{"Sender", QStringLiteral("+1 555 0100"), 3, QStringLiteral("Fax received from +1 555 0100, 3 pages")},
        TextCase{"OnePage", QStringLiteral("ACME"), 1, QStringLiteral("Fax received from ACME, 1 page")},
        // The station ID travels padded with blanks to 20 characters.
        TextCase{"Padded", QStringLiteral("      ACME SALES    "), 2,
                 QStringLiteral("Fax received from ACME SALES, 2 pages")},
        TextCase{"NoSender", QString(), 4, QStringLiteral("Fax received, 4 pages")},
        TextCase{"BlankSender", QStringLiteral("                    "), 1, QStringLiteral("Fax received, 1 page")},
        TextCase{"NoPageCount", QStringLiteral("ACME"), 0, QStringLiteral("Fax received from ACME")},
        // What the caller sends cannot make a second line or turn the text around.
        TextCase{"ControlCharacters", QStringLiteral("EVIL\nLINE\r\t\x1b[2J"), 2,
                 QStringLiteral("Fax received from EVILLINE[2J, 2 pages")},
        TextCase{"DirectionOverride", QStringLiteral("ACME") + QChar(0x202E) + QStringLiteral("FDP"), 1,
                 QStringLiteral("Fax received from ACMEFDP, 1 page")},
        TextCase{"OverLong", QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 2,
                 QStringLiteral("Fax received from ABCDEFGHIJKLMNOPQRST, 2 pages")},
        TextCase{"Accented", QStringLiteral("Müller & Söhne"), 2,
                 QStringLiteral("Fax received from Müller & Söhne, 2 pages")}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

// A connection to a bus that is not there: the notice is dropped at once and said so.
TEST(DesktopNotifierNoBus, UnreachableBusDropsTheNoticeQuietly) {
    const QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/pellora-test/bus"), QStringLiteral("pellora-nowhere"));
    ASSERT_FALSE(nowhere.isConnected());
    DesktopNotifier notifier(nowhere);
    QSignalSpy notDelivered(&notifier, &DesktopNotifier::notDelivered);
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    QSignalSpy opened(&notifier, &DesktopNotifier::openRequested);

    notifier.notifyFaxReceived(QStringLiteral("ACME"), 2, QStringLiteral("/tmp/receive/FAX0001.PLF"));
    notifier.notifyFaxReceived(QStringLiteral("ACME"), 1, QStringLiteral("/tmp/receive/FAX0002.PLF"));

    EXPECT_EQ(notDelivered.count(), 2);
    EXPECT_EQ(delivered.count(), 0);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(notifier.pendingCount(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("pellora-nowhere"));
}

// The program as it starts on a desktop whose session bus address leads nowhere. (ctest runs
// every case in a process of its own, so the session bus is first asked for here.)
TEST(DesktopNotifierNoBus, SessionBusAddressLeadingNowhere) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pellora-test/session-bus", 1);
    DesktopNotifier notifier;
    QSignalSpy notDelivered(&notifier, &DesktopNotifier::notDelivered);
    QSignalSpy opened(&notifier, &DesktopNotifier::openRequested);
    notifier.notifyFaxReceived(QStringLiteral("ACME"), 2, QStringLiteral("/tmp/receive/FAX0001.PLF"));
    EXPECT_EQ(notDelivered.count(), 1);
    EXPECT_EQ(opened.count(), 0);
}

}  // namespace
