#include "app/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace pellora::app {

namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kOpen[] = "open ";
constexpr qint64 kMaxLine = 16384;

// On Unix the numeric user id, otherwise the USERNAME variable or, if it is empty, the home
// folder's name.
QString userId() {
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    QString name = qEnvironmentVariable("USERNAME");
    return name.isEmpty() ? QDir::home().dirName() : name;
#endif
}

QString lockFolder() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

}  // namespace

// Any character other than a letter, digit, '-', '_' or '.' becomes '_'. For example, "Fax
// View.exe" for uid 1000 gives "Fax_View.exe-1000".
QString SingleInstance::keyFor(const QString& executableName) {
    QString safe = executableName;
    for (QChar& c : safe)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') &&
            c != QLatin1Char('.'))
            c = QLatin1Char('_');
    return safe + QStringLiteral("-") + userId();
}

QString SingleInstance::applicationKey() {
    return keyFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), key_(key) {
    lock_ = std::make_unique<QLockFile>(QDir(lockFolder()).filePath(key_ + QStringLiteral(".lock")));
    // The lock lives as long as the program: it must never be taken for stale by its age,
    // only when its owner is gone.
    lock_->setStaleLockTime(0);
    // A timeout of 0 means one attempt with no waiting, so a second copy learns at once that it is
    // not the primary.
    primary_ = lock_->tryLock(0);
    if (!primary_) return;
    // A socket left behind by a copy that crashed would make listen() fail.
    QLocalServer::removeServer(key_);
    // UserAccessOption limits the socket to the current user.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(key_);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

SingleInstance::~SingleInstance() {
    server_.close();
    if (primary_) lock_->unlock();
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                // The trimmed line drops the newline, so "activate\n" compares equal to
                // "activate".
                const QByteArray line = socket->readLine(kMaxLine + 1).trimmed();
                if (line == QByteArrayLiteral("activate")) {
                    emit activationRequested();
                } else if (line.startsWith(kOpen)) {
                    // A file URL, so that any character of a path survives the one line.
                    const QUrl url = QUrl::fromEncoded(line.mid(int(sizeof kOpen) - 1), QUrl::StrictMode);
                    if (url.isValid() && url.isLocalFile()) emit openFileRequested(url.toLocalFile());
                }
            }
            // A line longer than any request is not one: drop the connection.
            if (socket->bytesAvailable() > kMaxLine) socket->abort();
        });
    }
}

// Each try waits up to 250 ms to connect and then 50 ms before the next try. Once timeoutMs has
// passed after a failed try, it gives up and returns false.
bool SingleInstance::forwardToPrimary(int timeoutMs, const QStringList& files) {
    QElapsedTimer timer;
    timer.start();
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(key_);
        if (socket.waitForConnected(250)) {
            // "activate" goes first, so the primary comes forward even when no files are given.
            socket.write(kActivate);
            for (const QString& file : files)
                socket.write(QByteArray(kOpen) + QUrl::fromLocalFile(file).toEncoded() + '\n');
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(500);
            return sent;
        }
        if (timer.elapsed() >= timeoutMs) return false;
        QThread::msleep(50);
    }
}

}  // namespace pellora::app
