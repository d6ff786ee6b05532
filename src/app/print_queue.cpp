#include "app/print_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "compose/fax_editor.h"
#include "compose/insert_file.h"
#include "ui/windows.h"

namespace pellora::app {

namespace {

// How long to wait before asking again when the window is busy.
constexpr int kRetryMs = 2000;

// The backend names a finished job "job-....pdf"; its temporary files start with a dot.
bool isJobName(const QString& name) {
    return name.startsWith(QLatin1String("job-")) && name.endsWith(QLatin1String(".pdf"));
}

// The home folder the system knows for this user: the backend, run by the print service,
// finds the folder through the same entry and never through $HOME.
QString homeFolder() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return QDir::homePath();
}

// The printed document's title, which the backend keeps with the job where the file system
// allows: the fax's subject to start with.
QString jobTitle(const QString& path) {
    char buf[256];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.pellora.title", buf,
                                 sizeof buf);
    if (n <= 0) return {};
    return QString::fromUtf8(buf, int(n)).simplified().left(compose::kSubjectLength);
}

}  // namespace

QString PrintQueue::defaultFolder() {
    const QString given = qEnvironmentVariable("PELLORA_PRINT_QUEUE");
    if (!given.isEmpty()) return QDir::cleanPath(QDir(given).absolutePath());
    return QDir(homeFolder()).filePath(QStringLiteral(".local/share/pellora/print-queue"));
}

PrintQueue::PrintQueue(QString folder, Hooks hooks, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), hooks_(std::move(hooks)) {
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, &PrintQueue::takeJobs);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PrintQueue::takeJobs);
}

bool PrintQueue::checkFolder() {
    const QByteArray path = QFile::encodeName(folder_);
    const QFileInfo info(folder_);
    if (!info.exists() && !info.isSymLink()) {
        // The folders above are ordinary ones; the queue itself is the user's alone.
        QDir().mkpath(info.absolutePath());
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            error_ = QStringLiteral("The print-to-fax folder %1 cannot be made: %2.")
                         .arg(folder_, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error_ = QStringLiteral("The print-to-fax folder %1 cannot be opened (it must be a "
                                "folder, not a link): %2.")
                     .arg(folder_, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid();
    // Print jobs are private: a folder of ours that others may enter is closed to them.
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!ok) {
        error_ = QStringLiteral("The print-to-fax folder %1 is not yours alone; documents "
                                "printed to fax are not taken from it.")
                     .arg(folder_);
        return false;
    }
    error_.clear();
    return true;
}

bool PrintQueue::start() {
    if (!checkFolder()) {
        if (hooks_.setStatusText) hooks_.setStatusText(error_);
        return false;
    }
    if (!watcher_.directories().contains(folder_)) watcher_.addPath(folder_);
    // After the window is up and whatever start-up shows first.
    QTimer::singleShot(0, this, &PrintQueue::takeJobs);
    return true;
}

QStringList PrintQueue::waitingJobs() const {
    QStringList jobs;
    const QFileInfoList entries =
        QDir(folder_).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& e : entries)
        if (isJobName(e.fileName())) jobs << e.absoluteFilePath();
    return jobs;
}

void PrintQueue::takeJobs() {
    // An editor of ours is open: the new job follows when it closes (the loop below looks
    // at the folder again).
    if (busy_) return;
    busy_ = true;
    for (;;) {
        const QStringList jobs = waitingJobs();
        if (jobs.isEmpty()) break;
        if (hooks_.canOpen && !hooks_.canOpen()) {
            retry_.start();
            break;
        }
        takeJob(jobs.first());
        // A job that is still there after its turn (a record that could not be written,
        // reading cancelled) waits for the next start rather than coming back at once.
        if (QFileInfo::exists(jobs.first())) break;
    }
    busy_ = false;
}

void PrintQueue::takeJob(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QString failure;
    bool cancelled = false;
    auto prepare = [&](compose::TFaxEditor& editor) {
        QProgressDialog progress(QStringLiteral("Reading the printed document..."),
                                 QStringLiteral("Cancel"), 0, 0, ui::mainWindow());
        progress.setWindowTitle(QStringLiteral("Print to Fax"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        failure = editor.InsertFile->insertPages(path, [&](int page, int count) {
            progress.setMaximum(count);
            progress.setValue(page);
            cancelled = progress.wasCanceled();
            return !cancelled;
        });
        if (!failure.isEmpty() || cancelled) return false;
        editor.Subject->setText(jobTitle(path));
        return true;
    };
    const Outcome outcome = hooks_.newFax(prepare);
    switch (outcome) {
    case Outcome::Posted:
    case Outcome::Cancelled:
        QFile::remove(path);
        emit jobFinished(path, outcome);
        return;
    case Outcome::NotStored:
        // The user was told why; the document waits for the next start.
        return;
    case Outcome::NotShown:
        break;
    }
    if (cancelled) return;  // reading stopped by the user: the job waits
    // Set aside, never deleted: the user may still want the document.
    QString kept = path + QStringLiteral(".failed");
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = path + QStringLiteral(".%1.failed").arg(n);
    const bool moved = QFile::rename(path, kept);
    QMessageBox::warning(ui::mainWindow(), QStringLiteral("Print to Fax"),
                         QStringLiteral("The printed document %1 cannot be made into a fax.\n%2\n\n"
                                        "It is kept as %3.")
                             .arg(name, failure, moved ? kept : path));
    emit jobFinished(path, outcome);
}

}  // namespace pellora::app
