#include "ui/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace pellora::ui {

namespace {

// A station ID is at most 20 characters on the line; the list of received faxes keeps as many.
constexpr int kRemoteIdLength = 20;
// Notices the service never reports closed would otherwise pile up over a long run.
constexpr int kMaxRemembered = 256;

QString cleanRemoteId(const QString& remoteId) {
    QString clean;
    clean.reserve(remoteId.size());
    for (const QChar c : remoteId) {
        // Control characters (a line feed would make a second line of the summary) and
        // format characters such as a right-to-left override, which could make the notice
        // read as something else, are dropped.
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Other_Surrogate ||
            cat == QChar::Other_NotAssigned)
            continue;
        clean.append(c);
    }
    return clean.trimmed().left(kRemoteIdLength).trimmed();
}

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent), useSessionBus_(true) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

DesktopNotifier::~DesktopNotifier() {
    // A notice left behind would offer an Open that nobody answers any more: the notices
    // still up go with the program. Sent without waiting for the service's answers.
    if (!bus_ || !bus_->isConnected()) return;
    for (auto it = files_.constBegin(); it != files_.constEnd(); ++it) {
        QDBusMessage close = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                            QString::fromLatin1(kInterface),
                                                            QStringLiteral("CloseNotification"));
        close << it.key();
        close.setAutoStartService(false);
        bus_->send(close);
    }
}

QString DesktopNotifier::receivedText(const QString& remoteId, int pages) {
    const QString from = cleanRemoteId(remoteId);
    QString text = from.isEmpty() ? QStringLiteral("Fax received") : QStringLiteral("Fax received from ") + from;
    if (pages == 1)
        text += QStringLiteral(", 1 page");
    else if (pages > 1)
        text += QStringLiteral(", %1 pages").arg(pages);
    return text;
}

bool DesktopNotifier::ensureConnected() {
    if (!bus_) {
        if (!useSessionBus_) return false;
        // Connects now, the first time a notice is wanted; a missing bus gives a connection
        // that is simply not connected.
        bus_ = QDBusConnection::sessionBus();
    }
    if (!bus_->isConnected()) return false;
    if (!subscribed_) {
        // Only the notification service's own signals count: another program on the bus
        // cannot make this one open files by sending look-alike signals.
        const QString service = QString::fromLatin1(kService);
        const QString path = QString::fromLatin1(kPath);
        const QString iface = QString::fromLatin1(kInterface);
        subscribed_ = bus_->connect(service, path, iface, QStringLiteral("ActionInvoked"), this,
                                    SLOT(onActionInvoked(uint, QString)));
        bus_->connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
    }
    return true;
}

void DesktopNotifier::giveUp(const QString& reason) { emit notDelivered(reason); }

void DesktopNotifier::notifyFaxReceived(const QString& remoteId, int pages, const QString& filePath) {
    if (!ensureConnected()) {
        giveUp(QStringLiteral("no session bus"));
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pellora"));
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));  // normal
    const QStringList actions{QString::fromLatin1(kDefaultAction), QStringLiteral("Open"),
                              QString::fromLatin1(kOpenAction), QStringLiteral("Open")};
    call << QString::fromLatin1(kAppName)                  // app_name
         << uint(0)                                        // replaces_id: a new notice
         << QStringLiteral("pellora")                      // app_icon
         << receivedText(remoteId, pages)                  // summary
         << QFileInfo(filePath).fileName()                 // body
         << actions << hints
         << int(-1);                                       // expire_timeout: the desktop's own

    // Asynchronous: a service that is slow to start, or stuck, never holds up the caller.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, filePath](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            giveUp(reply.error().message());
            return;
        }
        const uint id = reply.value();
        if (files_.size() >= kMaxRemembered) files_.clear();
        files_.insert(id, filePath);
        emit delivered(id);
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != QLatin1String(kDefaultAction) && actionKey != QLatin1String(kOpenAction)) return;
    const auto it = files_.constFind(id);
    // Another program's notice, or one of ours already closed.
    if (it == files_.constEnd()) return;
    // A copy: opening the fax lets events run, and the notice may be closed meanwhile.
    const QString file = it.value();
    emit openRequested(file);
}

void DesktopNotifier::onNotificationClosed(uint id, uint) { files_.remove(id); }

}  // namespace pellora::ui
