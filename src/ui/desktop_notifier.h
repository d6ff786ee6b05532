// A notice on the desktop when a fax has arrived, through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). The notice offers to open the fax; when
// the user takes it up, openRequested() names the fax file.
//
// The notice is a courtesy: a desktop without a session bus or without a notification
// service gets none, and nothing is reported to the user. Every call on the bus is
// asynchronous, so a slow or stuck service never holds up the window or the fax line.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

class QDBusMessage;

namespace pellora::ui {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    static constexpr const char* kAppName = "Pellora";
    // The two action keys that open the fax: "default" is a click on the notice itself,
    // "open" its button.
    static constexpr const char* kDefaultAction = "default";
    static constexpr const char* kOpenAction = "open";
    // How long a notification call may take before it is given up.
    static constexpr int kCallTimeoutMs = 10000;

    // On the user's session bus, connected when the first notice goes out (a program
    // started without a desktop pays nothing for it).
    explicit DesktopNotifier(QObject* parent = nullptr);
    // On the given bus connection (tests run their own bus).
    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);
    // Takes down the notices still on the desktop, whose Open could no longer be answered.
    ~DesktopNotifier() override;

    // The notice's text: "Fax received from REMOTE-ID, N pages"; without a station ID
    // "Fax received, N pages". The remote ID comes off the telephone line, so it is cleaned
    // of control characters and the blanks it travels padded with.
    static QString receivedText(const QString& remoteId, int pages);

    // Sends the notice for a fax stored as `filePath`. Returns at once; without a bus it does
    // nothing.
    void notifyFaxReceived(const QString& remoteId, int pages, const QString& filePath);

    // Notices sent and not yet closed (their id on the service and the fax file).
    int pendingCount() const { return int(files_.size()); }

signals:
    // The user chose to open the fax of a notice.
    void openRequested(const QString& filePath);
    // The service took the notice (`id` is its number there).
    void delivered(uint id);
    // The notice could not be given (no bus, no service, an error from the service).
    void notDelivered(const QString& reason);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    bool ensureConnected();
    void giveUp(const QString& reason);

    std::optional<QDBusConnection> bus_;
    bool useSessionBus_ = false;
    bool subscribed_ = false;
    // Notice id on the service -> fax file.
    QHash<uint, QString> files_;
};

}  // namespace pellora::ui
