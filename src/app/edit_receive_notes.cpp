/*
 * Builds the note dialog for one received fax: a plain-text description label, a one-line note box
 * limited to kNotesLength characters, and Accept and Cancel buttons tied to QDialog's accept and
 * reject. The caller fills Descript and Notes before exec() and reads Notes after an Accepted
 * result.
 */
#include "app/edit_receive_notes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/windows.h"

namespace pellora::app {

TEditReceiveNotes::TEditReceiveNotes(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EditReceiveNotes"));
    setWindowTitle(QStringLiteral("Received Fax Notes"));

    Descript = new QLabel(this);
    Descript->setObjectName(QStringLiteral("Descript"));
    // Plain text, so a description built from record fields is shown exactly as stored and never
    // read as markup.
    Descript->setTextFormat(Qt::PlainText);
    Notes = new QLineEdit(this);
    Notes->setObjectName(QStringLiteral("Notes"));
    Notes->setMaxLength(kNotesLength);
    // Sized to three quarters of 60 'n' glyphs: with a 7-pixel 'n' that is 420 * 3 / 4 = 315
    // pixels; a longer note scrolls inside the box.
    Notes->setMinimumWidth(Notes->fontMetrics().horizontalAdvance(QString(kNotesLength, u'n')) * 3 / 4);
    auto* notesLabel = new QLabel(QStringLiteral("&Notes"), this);
    // The buddy makes Alt+N move the focus into Notes.
    notesLabel->setBuddy(Notes);

    AcceptButton = new QPushButton(QStringLiteral("&Accept"), this);
    AcceptButton->setObjectName(QStringLiteral("AcceptButton"));
    AcceptButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cance&l"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Cancel does not become the default button when it takes focus, so Enter still goes to
    // Accept.
    CancelButton->setAutoDefault(false);
    connect(AcceptButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(AcceptButton);
    buttons->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Descript);
    layout->addWidget(notesLabel);
    layout->addWidget(Notes);
    layout->addLayout(buttons);
    ui::centreOnShow(this);
}

}  // namespace pellora::app
