// TRebuildInd, "Rebuild Indexes": a small window that packs the four tables and builds their
// indexes anew as soon as it is shown, says what it is doing, and closes itself when done.
#pragma once

#include <QDialog>

class QLabel;

namespace pellora::store {
class FaxStore;
}

namespace pellora::maintenance {

class TRebuildInd : public QDialog {
    Q_OBJECT
public:
    explicit TRebuildInd(store::FaxStore& store, QWidget* parent = nullptr);

    QLabel* WhatAmIDoing = nullptr;
    // What went wrong, when the rebuild ended early (empty otherwise).
    const QString& error() const { return error_; }

public slots:
    void FormActivate();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    store::FaxStore& store_;
    bool started_ = false, running_ = false;
    QString error_;
};

// Runs the window modally over `parent` and reports an error in the standard error box.
void runRebuildIndexes(store::FaxStore& store, QWidget* parent);

}  // namespace pellora::maintenance
