// TStandardFaxDisplay: the "Fax Status" window of a running fax. It shows what
// FaxStatusModel makes of the component's run information (status, pages, bytes with a progress
// bar, rate, remote ID, elapsed time, dial attempt) and offers Cancel.
//
// The window is only a view: the engine runs on its port's dispatcher thread and reaches this
// window through the component's notifications, so the window never waits for the line. Cancel
// asks the component to abort; the session hangs up and the run finishes through the usual
// finish event.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include "fax/components/abstract_fax.h"
#include "fax/components/fax_status_model.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pellora::app {

class TStandardFaxDisplay : public QDialog, public fax::TAbstractFaxStatus {
    Q_OBJECT
public:
    explicit TStandardFaxDisplay(QWidget* parent = nullptr);
    ~TStandardFaxDisplay() override;

    void UpdateDisplay(bool first, bool last) override;

    // The labels as shown now (for the tests and for anyone who logs them).
    const fax::FaxStatusFields& shown() const { return fields_; }
    QLabel* valueLabel(const char* caption) const;
    QProgressBar* meter() const { return meter_; }
    QPushButton* cancelButton() const { return cancel_; }

public slots:
    // Takes the component's run information and fills the fields. Only on a status event: the
    // engine is waiting for the event then, so the run information holds still while it is read.
    void UpdateValues();
    void CancelClick();

protected:
    // The window closes only through the component (it would otherwise hide a running fax).
    void reject() override;

private:
    // Fills the fields from the run information last taken, at the current time.
    void showValues();

    fax::FaxRunInfo info_;
    bool haveInfo_ = false;
    fax::FaxStatusModel model_;
    fax::FaxStatusFields fields_;
    QElapsedTimer clock_;
    // Elapsed time and the redial countdown move on between the component's status events
    // (from the information of the last event; the session itself is not read between them).
    QTimer tick_;
    std::vector<std::pair<const char*, QLabel*>> labels_;
    QLabel* meterCaption_ = nullptr;
    QProgressBar* meter_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace pellora::app
