/*
 * Opens faxes in the viewer window, either for the visible list's current record or for a file
 * path given from outside. For a received fax, ViewButtonClick takes the file name from the record
 * and looks for it in the receive folder. For an outgoing fax, it has Sending build a temporary
 * file and removes it after the modal viewer closes. openFile opens a non-modal viewer that
 * deletes itself on close. These viewers are tracked with guarded pointers, so openViewers lists
 * only those still open. BusyScope ties the wait cursor and status text to the command's lifetime.
 */
#include "app/view_command.h"

#include <QApplication>
#include <QFileInfo>
#include <system_error>

#include "app/record_commands.h"
#include "app/sending.h"
#include "compose/record_list.h"
#include "store/fax_store.h"
#include "ui/windows.h"
#include "viewing/fax_viewer.h"

namespace pellora::app {

namespace fs = std::filesystem;
using compose::fieldText;

namespace {

// Each joining text begins with thirteen blanks, as the printed header has always had.
const QString kGap = QStringLiteral("             ");

// The hourglass and the status line last as long as the command, whatever way it ends.
class BusyScope {
public:
    // Each override pushes a cursor on Qt's stack, so exactly one restore must follow. cursor_
    // records whether that restore is still owed.
    explicit BusyScope(const ViewCommand::Hooks& hooks) : hooks_(hooks) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyScope() {
        if (cursor_) QApplication::restoreOverrideCursor();
        if (hooks_.setStatusText) hooks_.setStatusText(QString());
    }
    // The viewer sets the cursor back itself once its file is loaded.
    void release() {
        // Clearing cursor_ stops the destructor from restoring a second time. A second restore
        // would pop a cursor this scope did not set.
        if (cursor_) QApplication::restoreOverrideCursor();
        cursor_ = false;
    }

private:
    const ViewCommand::Hooks& hooks_;
    bool cursor_ = true;
};

}  // namespace

ViewCommand::ViewCommand(store::FaxStore& store, fs::path programFolder, RecordCommands& records,
                         Sending& sending, Hooks hooks, QObject* parent)
    : QObject(parent),
      store_(store),
      folder_(std::move(programFolder)),
      records_(records),
      sending_(sending),
      hooks_(std::move(hooks)) {}

// The sender's name is trimmed, but the date and file are used as given. For example, "  Office "
// gives "From: Office" followed by the 13-blank gap, then "Received: …".
QString ViewCommand::receivedHeader(const QString& from, const QString& when, const QString& file) {
    return QStringLiteral("From: ") + from.trimmed() + kGap + QStringLiteral("Received: ") + when +
           kGap + QStringLiteral("Fax File: ") + file;
}

QString ViewCommand::outgoingHeader(const QString& recipient, const QString& subject,
                                    const QString& when) {
    return QStringLiteral("To: ") + recipient + kGap + QStringLiteral("Subject: ") + subject +
           kGap + QStringLiteral("Sent: ") + when;
}

void ViewCommand::ViewButtonClick() {
    BusyScope busy(hooks_);
    hooks_.setStatusText(QStringLiteral("Preparing files for viewing..."));
    // Lets the status text paint before the slower work that follows.
    hooks_.pump();

    const bool outgoing = hooks_.outgoingShown();
    fs::path file;
    QString header;
    if (!outgoing) {
        const store::Table& rec = store_.recTable();
        const QString when = records_.GetDatetimeAsString(false);
        const QString name = fieldText(rec, "FAXFILE").trimmed();
        // The record names a file in the receive folder, never a path elsewhere.
        std::error_code ec;
        // A path is built only if the name passes isPlainFileName, so for example "a.plf" becomes
        // <program folder>/receive/a.plf. A rejected name leaves file empty and is reported as
        // missing.
        if (isPlainFileName(name)) file = folder_ / "receive" / name.toStdString();
        if (file.empty() || !fs::is_regular_file(file, ec)) {
            // The cursor is restored before the message box, so the box is not shown under the
            // hourglass.
            busy.release();
            ui::informationBox(QStringLiteral("Fax file is missing"));
            return;
        }
        header = receivedHeader(fieldText(rec, "FROM"), when, QString::fromStdString(file.string()));
    } else {
        const store::Table& fax = store_.faxTable();
        const QString when = records_.GetDatetimeAsString(true);
        header = outgoingHeader(fieldText(fax, "RECIPIENT"), fieldText(fax, "SUBJECT"), when);
        file = sending_.CreateFaxFile();
        if (file.empty()) {
            busy.release();
            ui::informationBox(QStringLiteral("Error creating fax file"));
            hooks_.setButtonBarEnabled(true);
            return;
        }
    }

    hooks_.setStatusText(QStringLiteral("Loading viewer..."));
    hooks_.pump();
    {
        viewing::TFaxViewer viewer(folder_, ui::mainWindow());
        viewer.FaxFile = QString::fromStdString(file.string());
        viewer.HeaderText = header;
        hooks_.setStatusText(QString());
        if (onViewer) onViewer(viewer);
        viewer.exec();
    }
    hooks_.setButtonBarEnabled(true);
    // The outgoing fax's file was built for viewing only; a received fax's file stays.
    if (outgoing) {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

bool ViewCommand::openFile(const QString& path) {
    const QFileInfo info(path);
    // Only a file that is there and is a plain file: no folders, devices or pipes.
    if (path.isEmpty() || !info.exists() || !info.isFile()) {
        ui::informationBox(QStringLiteral("Fax file is missing") +
                           (path.isEmpty() ? QString() : QStringLiteral(":\n") + path));
        return false;
    }
    // With no parent, the viewer is a separate top-level window. WA_DeleteOnClose frees it when
    // the user closes it, which nulls its QPointer in viewers_.
    auto* viewer = new viewing::TFaxViewer(folder_, nullptr);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setModal(false);
    viewer->FaxFile = info.absoluteFilePath();
    viewer->HeaderText = QStringLiteral("Fax File: ") + info.absoluteFilePath();
    viewers_.append(viewer);
    if (onViewer) onViewer(*viewer);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return true;
}

// Viewers that were closed and deleted show up as null pointers and are left out.
QList<viewing::TFaxViewer*> ViewCommand::openViewers() const {
    QList<viewing::TFaxViewer*> open;
    for (const auto& v : viewers_)
        if (v) open.append(v.data());
    return open;
}

}  // namespace pellora::app
