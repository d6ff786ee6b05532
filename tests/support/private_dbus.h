// A private D-Bus session bus for tests, and a small desktop notification service on it.
//
// PrivateSessionBus runs its own dbus-daemon with a configuration of its own (no service
// activation, so no notification daemon installed on the machine can start on it), listening
// in a temporary folder. FakeNotificationService takes the name org.freedesktop.Notifications
// on such a bus and records every notice it is given; the test plays the desktop by sending
// ActionInvoked and NotificationClosed.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <vector>

namespace pellora::test {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            whyNot_ = QStringLiteral("dbus-daemon is not installed (package dbus)");
            return;
        }
        if (!dir_.isValid()) {
            whyNot_ = QStringLiteral("no temporary folder");
            return;
        }
        const QString config = dir_.filePath(QStringLiteral("session.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) {
            whyNot_ = QStringLiteral("cannot write ") + config;
            return;
        }
        f.write(QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n"
                    "  <type>session</type>\n"
                    "  <listen>unix:dir=%1</listen>\n"
                    "  <auth>EXTERNAL</auth>\n"
                    "  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n"
                    "    <allow own=\"*\"/>\n"
                    "  </policy>\n"
                    "</busconfig>\n")
                    .arg(dir_.path())
                    .toUtf8());
        f.close();
        process_.setProgram(daemon);
        process_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                               QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        process_.start();
        // The daemon prints its address once it listens. The limits only end a broken start.
        if (!process_.waitForStarted(30000)) {
            whyNot_ = QStringLiteral("dbus-daemon did not start: ") + process_.errorString();
            return;
        }
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(30000)) {
                whyNot_ = QStringLiteral("dbus-daemon printed no address: ") +
                          QString::fromLocal8Bit(process_.readAllStandardError());
                return;
            }
        }
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
        if (address_.isEmpty()) whyNot_ = QStringLiteral("dbus-daemon printed an empty address");
    }

    ~PrivateSessionBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) process_.kill();
            process_.waitForFinished(10000);
        }
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool ok() const { return !address_.isEmpty() && whyNot_.isEmpty(); }
    const QString& whyNot() const { return whyNot_; }
    const QString& address() const { return address_; }

    // A connection of this process to the bus, under a name unique to the test.
    QDBusConnection connect(const QString& name) {
        const QString unique = name + QStringLiteral("-") + QString::number(reinterpret_cast<quintptr>(this));
        names_ << unique;
        return QDBusConnection::connectToBus(address_, unique);
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
    QString whyNot_;
    QStringList names_;
};

// What a notification service was given in one Notify call.
struct ReceivedNotice {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    uint id = 0;
};

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotificationService(QDBusConnection bus) : bus_(std::move(bus)) {
        registered_ = bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                          QDBusConnection::ExportAllSlots) &&
                      bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotificationService() override {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    bool registered() const { return registered_; }
    const std::vector<ReceivedNotice>& notices() const { return notices_; }

    // The desktop's side: the user chose an action of a notice, or the notice went away.
    void invokeAction(uint id, const QString& key) {
        QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("ActionInvoked"));
        s << id << key;
        bus_.send(s);
    }
    void close(uint id, uint reason = 2 /* dismissed by the user */) {
        QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("NotificationClosed"));
        s << id << reason;
        bus_.send(s);
    }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        ReceivedNotice n{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, ++lastId_};
        notices_.push_back(n);
        return n.id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("Pellora tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }
    void CloseNotification(uint id) {
        closeCalls_.push_back(id);
        close(id, 3);
    }
    // The ids CloseNotification was called with.
    const std::vector<uint>& closeCalls() const { return closeCalls_; }

private:
    QDBusConnection bus_;
    bool registered_ = false;
    uint lastId_ = 100;
    std::vector<ReceivedNotice> notices_;
    std::vector<uint> closeCalls_;
};

}  // namespace pellora::test
