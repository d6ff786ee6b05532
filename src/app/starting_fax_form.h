// TStartingFaxForm: the notice that receive mode is starting, and then that it is on. Created
// once, shown without blocking while the program answers calls; it stays on top and has no
// system buttons, only "Ok", which hides it.
#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace pellora::app {

class TStartingFaxForm : public QWidget {
    Q_OBJECT
public:
    explicit TStartingFaxForm(QWidget* parent = nullptr);

    // "Please wait..." while the modem is being prepared; "Ok" hidden.
    void showStarting();
    // Receive mode is on: the ready panel and "Ok".
    void showReady();

    QFrame* startingPanel() const { return StartingPanel; }
    QFrame* readyPanel() const { return ReadyPanel; }
    QPushButton* okButton() const { return OkButton; }

public slots:
    void OkButtonClick();

private:
    QFrame* StartingPanel = nullptr;
    QFrame* ReadyPanel = nullptr;
    QPushButton* OkButton = nullptr;
};

}  // namespace pellora::app
