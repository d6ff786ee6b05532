// Print to fax: documents printed to the "Pellora-Fax" queue from any program wait in the
// user's own print-queue folder (the CUPS backend pellora-fax writes them there, as the user).
// PrintQueue takes them from that folder: at start-up, and at once while the program runs (a
// watcher on the folder). Each job opens the fax editor for a new outgoing fax with the
// document's pages inserted, its title as the subject and the focus on the recipient.
//
// A job is never lost: its file is removed only once the fax record is posted or the user
// cancels the editor. A document that cannot be read is reported and kept beside the queue
// as NAME.failed; a record that cannot be written keeps the job for the next start.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace pellora::compose {
class TFaxEditor;
}

namespace pellora::app {

class PrintQueue : public QObject {
    Q_OBJECT
public:
    // How a job ended in the editor (RecordCommands::NewFaxResult's values).
    enum class Outcome { Posted, Cancelled, NotShown, NotStored };

    struct Hooks {
        // Opens the editor for a new outgoing fax after `prepare` filled it.
        std::function<Outcome(const std::function<bool(compose::TFaxEditor&)>& prepare)> newFax;
        // False while the window cannot open the editor now (another dialog is up, a fax
        // is being sent); the queue asks again a moment later.
        std::function<bool()> canOpen;
        // Tells the user something in the window's status line.
        std::function<void(const QString&)> setStatusText;
    };

    // The queue folder of this user: PELLORA_PRINT_QUEUE when set (the folder an
    // administrator's spool gives the user), else ~/.local/share/pellora/print-queue, where
    // the backend puts jobs by default.
    static QString defaultFolder();

    PrintQueue(QString folder, Hooks hooks, QObject* parent = nullptr);

    const QString& folder() const { return folder_; }

    // Makes the folder when missing (mode 0700) and checks that it is this user's alone and
    // no symbolic link; then watches it and takes the jobs waiting. False (with error())
    // when the folder cannot be used: print jobs then wait until it can.
    bool start();
    const QString& error() const { return error_; }

    // The jobs waiting, oldest first (complete files only; never the backend's temporary ones).
    QStringList waitingJobs() const;

public slots:
    // Opens the editor for each waiting job in turn.
    void takeJobs();

signals:
    // A job was done with: posted, cancelled or set aside as failed.
    void jobFinished(const QString& path, pellora::app::PrintQueue::Outcome outcome);

private:
    bool checkFolder();
    void takeJob(const QString& path);

    QString folder_;
    Hooks hooks_;
    QFileSystemWatcher watcher_;
    QTimer retry_;
    QString error_;
    bool busy_ = false;
};

}  // namespace pellora::app
