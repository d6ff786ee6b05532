/*
 * Runs the index rebuild inside a modal dialog that starts the work itself and reports what it is
 * doing. The first showEvent schedules FormActivate through a zero-delay timer, so the window is
 * drawn before the long call begins. FormActivate calls rebuildIndexes with a callback that puts
 * each caption in WhatAmIDoing and pumps pending events so the label repaints, while running_
 * makes reject refuse to close the window. Any exception becomes error_, the dialog then accepts
 * itself, and runRebuildIndexes shows that error only after exec has returned.
 */
#include "maintenance/rebuild_indexes.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "maintenance/index_rebuild.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "ui/qt_message_pump.h"
#include "ui/windows.h"

namespace pellora::maintenance {

TRebuildInd::TRebuildInd(store::FaxStore& store, QWidget* parent) : QDialog(parent), store_(store) {
    setObjectName(QStringLiteral("RebuildInd"));
    setWindowTitle(QStringLiteral("Rebuild Indexes"));
    auto* layout = new QVBoxLayout(this);
    auto* wait = new QLabel(QStringLiteral("Please wait..."));
    QFont bold = wait->font();
    bold.setBold(true);
    wait->setFont(bold);
    layout->addWidget(wait);
    WhatAmIDoing = new QLabel;
    WhatAmIDoing->setObjectName(QStringLiteral("WhatAmIDoing"));
    // Wide enough for the kRemovingReceivedRecords caption plus 24 pixels, so the label does not
    // have to grow when that text appears.
    WhatAmIDoing->setMinimumWidth(QFontMetrics(WhatAmIDoing->font())
                                      .horizontalAdvance(QString::fromLatin1(kRemovingReceivedRecords)) + 24);
    WhatAmIDoing->hide();
    layout->addWidget(WhatAmIDoing);
    ui::centreOnShow(this);
}

void TRebuildInd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without started_, showing the dialog again would start a second rebuild.
    if (!started_) {
        started_ = true;
        QTimer::singleShot(0, this, &TRebuildInd::FormActivate);
    }
}

void TRebuildInd::reject() {
    // The tables are half done while it works: it cannot be left in the middle.
    if (!running_) QDialog::reject();
}

void TRebuildInd::FormActivate() {
    running_ = true;
    ui::QtMessagePump pump;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    store::Table phoneBook, coverSheets;
    try {
        rebuildIndexes(store_, phoneBook, coverSheets, [this, &pump](const std::string& caption) {
            WhatAmIDoing->setText(QString::fromStdString(caption));
            WhatAmIDoing->show();
            pump.processPending();
        });
    } catch (const std::exception& e) {
        error_ = QString::fromLocal8Bit(e.what());
    }
    QApplication::restoreOverrideCursor();
    running_ = false;
    // Closes itself once the work is done, whatever happened.
    QTimer::singleShot(0, this, &QDialog::accept);
}

void runRebuildIndexes(store::FaxStore& store, QWidget* parent) {
    TRebuildInd window(store, parent ? parent : ui::mainWindow());
    window.exec();
    if (!window.error().isEmpty()) ui::errorBox(window.error());
}

}  // namespace pellora::maintenance
