/*
 * Builds the receive-mode notice as two panels in one window and switches between them. The
 * constructor leaves the starting panel showing. showReady later swaps in the ready panel and the
 * Ok button. The Ok button only hides the window, so the same form can be shown again by calling
 * showStarting first.
 */
#include "app/starting_fax_form.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora::app {

namespace {

// Plain-text format keeps any text from being read as rich text. strong sets the font to bold.
QLabel* panelLine(const QString& text, bool strong = false) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (strong) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QFrame* panel(const char* name) {
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

}  // namespace

TStartingFaxForm::TStartingFaxForm(QWidget* parent)
    // A tool window of the main window: it stays above it while the user works on, and has
    // no buttons of its own to close it (receive mode is ended with the STOP button).
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("StartingFaxForm"));
    setWindowTitle(QStringLiteral("Starting Receive mode..."));
    // Showing the form does not take focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto* layout = new QVBoxLayout(this);

    StartingPanel = panel("StartingPanel");
    auto* starting = new QVBoxLayout(StartingPanel);
    starting->addWidget(panelLine(QStringLiteral("Please wait while fax receive mode is started....."), true));
    layout->addWidget(StartingPanel);

    ReadyPanel = panel("ReadyPanel");
    auto* ready = new QVBoxLayout(ReadyPanel);
    ready->addWidget(panelLine(QStringLiteral("Pellora is in receive mode now"), true));
    ready->addWidget(panelLine(QStringLiteral("To end receive mode, press the STOP button")));
    ready->addWidget(panelLine(QStringLiteral("While in receive mode, sending faxes is not possible")));
    layout->addWidget(ReadyPanel);

    OkButton = new QPushButton(QStringLiteral("Ok"));
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &TStartingFaxForm::OkButtonClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    setMinimumWidth(360);
    // The form starts in the starting state, before it is first shown.
    showStarting();
}

void TStartingFaxForm::showStarting() {
    OkButton->hide();
    StartingPanel->show();
    ReadyPanel->hide();
    // The window is resized to the visible panel. Without this it would keep the size of the
    // larger panel.
    adjustSize();
}

void TStartingFaxForm::showReady() {
    OkButton->show();
    StartingPanel->hide();
    ReadyPanel->show();
    adjustSize();
}

// The form is hidden, not closed or deleted, so its owner can show it again.
void TStartingFaxForm::OkButtonClick() { hide(); }

}  // namespace pellora::app
