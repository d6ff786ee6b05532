// TFindModemForm and TCheckFaxClassForm: the two small windows of the modem checks. Each starts
// its check once, when it is first shown, lets the window breathe while it waits for the modem,
// and shows its Ok button when done. Closing the window during a check stops it.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

#include "maintenance/modem_checks.h"
#include "maintenance/modem_probe.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pellora::ui {
class QtMessagePump;
}

namespace pellora::maintenance {

class TFindModemForm : public QDialog {
    Q_OBJECT
public:
    // Tries `candidates` in order (findModemCandidates gives the usual list).
    TFindModemForm(std::vector<ModemCandidate> candidates, ProbeOptions options = {}, QWidget* parent = nullptr);
    ~TFindModemForm() override;

    const FoundModem& result() const { return result_; }
    bool finished() const { return finished_; }
    // The line of each candidate, in order.
    const std::vector<QLabel*>& portLabels() const { return labels_; }
    QLabel* Label7 = nullptr;  // status
    QLabel* Label8 = nullptr;  // "Communications Ports:"
    QPushButton* OkButton = nullptr;

public slots:
    void FormActivate();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    std::vector<ModemCandidate> candidates_;
    ProbeOptions options_;
    std::vector<QLabel*> labels_;
    std::unique_ptr<ui::QtMessagePump> pump_;
    FoundModem result_;
    bool started_ = false, running_ = false, finished_ = false, cancelled_ = false;
};

class TCheckFaxClassForm : public QDialog {
    Q_OBJECT
public:
    TCheckFaxClassForm(fax::FaxLine line, QWidget* parent = nullptr, std::string lockDirectory = "/var/lock");
    ~TCheckFaxClassForm() override;

    const FaxClassFound& result() const { return result_; }
    bool finished() const { return finished_; }
    QLabel* Label1 = nullptr;  // Class 1
    QLabel* Label2 = nullptr;  // Class 2
    QLabel* Label3 = nullptr;  // Class 2.0
    QLabel* Status = nullptr;
    QLabel* Label8 = nullptr;  // "Fax Classes:"
    QPushButton* OkButton = nullptr;

public slots:
    void FormActivate();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    QString portName() const;

    fax::FaxLine line_;
    std::string lockDirectory_;
    std::unique_ptr<ui::QtMessagePump> pump_;
    FaxClassFound result_;
    bool started_ = false, running_ = false, finished_ = false, cancelled_ = false;
};

}  // namespace pellora::maintenance
