// The View command of the main window: the current fax of the visible list in the fax viewer
// window (a received fax's file from the receive folder, an outgoing fax built for the
// purpose and deleted afterwards), and fax files opened from the desktop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>

#include "settings/settings.h"

namespace pellora::store {
class FaxStore;
}

namespace pellora::viewing {
class TFaxViewer;
}

namespace pellora::app {

class RecordCommands;
class Sending;

class ViewCommand : public QObject {
    Q_OBJECT
public:
    // What the command needs of the main window.
    struct Hooks {
        std::function<bool()> outgoingShown;             // the outgoing list is the visible one
        std::function<void(const QString&)> setStatusText;
        std::function<void(bool)> setButtonBarEnabled;
        std::function<void()> pump;                      // let pending window messages run
    };

    ViewCommand(store::FaxStore& store, std::filesystem::path programFolder,
                RecordCommands& records, Sending& sending, Hooks hooks, QObject* parent = nullptr);

    // Called with the viewer window just before it is shown; tests drive it from here.
    std::function<void(viewing::TFaxViewer&)> onViewer;

    // The description line the viewer prints as the page header.
    static QString receivedHeader(const QString& from, const QString& when, const QString& file);
    static QString outgoingHeader(const QString& recipient, const QString& subject,
                                  const QString& when);

public slots:
    // View on the current record of the visible list (the caller has checked it is not empty).
    void ViewButtonClick();
    // Shows a fax file given from outside (the command line, another copy of the program) in
    // a viewer window of its own; only an existing regular file is opened, read-only. False
    // (and the user told why) otherwise.
    bool openFile(const QString& path);

public:
    // The viewer windows opened by openFile that are still open.
    QList<viewing::TFaxViewer*> openViewers() const;

private:
    store::FaxStore& store_;
    std::filesystem::path folder_;
    RecordCommands& records_;
    Sending& sending_;
    Hooks hooks_;
    QList<QPointer<viewing::TFaxViewer>> viewers_;
};

}  // namespace pellora::app
