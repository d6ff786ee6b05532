// TEditReceiveNotes, "Received Fax Notes": the note on one received fax. The caller sets the
// description line and the note, shows it with exec() and stores Notes on Accepted.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pellora::app {

// NOTES holds 60 characters.
inline constexpr int kNotesLength = 60;

class TEditReceiveNotes : public QDialog {
    Q_OBJECT
public:
    explicit TEditReceiveNotes(QWidget* parent = nullptr);

    QLabel* Descript = nullptr;
    QLineEdit* Notes = nullptr;
    QPushButton* AcceptButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

}  // namespace pellora::app
