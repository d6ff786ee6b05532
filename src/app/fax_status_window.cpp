/*
 * Builds and refreshes the non-modal Fax Status window of a running fax. The constructor makes one
 * selectable value label per caption and keeps the caption and label pairs in labels_.
 * UpdateDisplay opens, refreshes and hides the window as the component reports, UpdateValues
 * copies the component's run information into info_, and showValues feeds that copy and clock_'s
 * elapsed time through model_ into the labels and the meter. Between status events the half-second
 * tick_ calls showValues again on the same copy. Cancel, Escape and the close button all lead to
 * the component's AbortSession.
 */
#include "app/fax_status_window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/windows.h"

namespace pellora::app {

using Captions = fax::FaxStatusCaptions;

TStandardFaxDisplay::TStandardFaxDisplay(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FaxStatus"));
    setWindowTitle(QString::fromLatin1(Captions::window));
    // CustomizeWindowHint with only WindowTitleHint asks for a title bar without minimize,
    // maximize or close buttons.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::CustomizeWindowHint);
    setModal(false);

    auto* form = new QFormLayout;
    // The order of this list is the order of the form's rows.
    for (const char* caption :
         {Captions::phoneNumber, Captions::faxFileName, Captions::coverFileName, Captions::totalPages,
          Captions::dialAttempt, Captions::remoteID, Captions::connectBPS, Captions::resolution,
          Captions::width, Captions::errorControl, Captions::currentPage, Captions::pageLength,
          Captions::bytesTransferred, Captions::elapsedTime, Captions::status}) {
        auto* value = new QLabel(this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setMinimumWidth(260);
        form->addRow(QString::fromLatin1(caption), value);
        // The caption pointer is kept so valueLabel can find this label again by its text.
        labels_.emplace_back(caption, value);
    }
    meterCaption_ = new QLabel(QString::fromLatin1(Captions::meter), this);
    meter_ = new QProgressBar(this);
    meter_->setRange(0, 100);
    meter_->setMinimumSize(406, 20);
    cancel_ = new QPushButton(QString::fromLatin1(Captions::cancel), this);
    cancel_->setObjectName(QStringLiteral("fsCancel"));
    connect(cancel_, &QPushButton::clicked, this, &TStandardFaxDisplay::CancelClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(meterCaption_);
    layout->addWidget(meter_);
    layout->addLayout(buttons);

    // clock_ starts when the window is built; every showValues passes its elapsed milliseconds to
    // the model.
    clock_.start();
    // Set up here but started only by UpdateDisplay on a first call and stopped on a last one.
    tick_.setInterval(500);
    connect(&tick_, &QTimer::timeout, this, &TStandardFaxDisplay::showValues);
    ui::centreOnShow(this);
}

// Detaches the window from its component through setFax(nullptr) before the members are destroyed.
TStandardFaxDisplay::~TStandardFaxDisplay() { setFax(nullptr); }

QLabel* TStandardFaxDisplay::valueLabel(const char* caption) const {
    // Matches by text, not by pointer, so an equal caption from another string still finds its
    // label; a caption with no row gives nullptr.
    for (const auto& [c, label] : labels_)
        if (QString::fromLatin1(c) == QString::fromLatin1(caption)) return label;
    return nullptr;
}

void TStandardFaxDisplay::UpdateDisplay(bool first, bool last) {
    // last wins over first: the tick stops and the window hides without reading the run
    // information again.
    if (last) {
        tick_.stop();
        hide();
        return;
    }
    if (first) {
        // A new run starts from a reset model, and haveInfo_ is cleared so a tick before the first
        // read shows nothing stale.
        model_.reset();
        haveInfo_ = false;
        show();
        raise();
        tick_.start();
    }
    UpdateValues();
}

void TStandardFaxDisplay::UpdateValues() {
    // Without a component the last copy of the run information stays as it is.
    if (!Fax()) return;
    info_ = Fax()->runInfo();
    haveInfo_ = true;
    showValues();
}

void TStandardFaxDisplay::showValues() {
    // The tick can fire before any run information was taken; there is nothing to show until then.
    if (!haveInfo_) return;
    fields_ = model_.update(info_, clock_.elapsed());
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    const std::pair<const char*, const std::string*> values[] = {
        {Captions::phoneNumber, &fields_.phoneNumber},
        {Captions::faxFileName, &fields_.faxFileName},
        {Captions::coverFileName, &fields_.coverFileName},
        {Captions::totalPages, &fields_.totalPages},
        {Captions::dialAttempt, &fields_.dialAttempt},
        {Captions::remoteID, &fields_.remoteID},
        {Captions::connectBPS, &fields_.connectBPS},
        {Captions::resolution, &fields_.resolution},
        {Captions::width, &fields_.width},
        {Captions::errorControl, &fields_.errorControl},
        {Captions::currentPage, &fields_.currentPage},
        {Captions::pageLength, &fields_.pageLength},
        {Captions::bytesTransferred, &fields_.bytesTransferred},
        {Captions::elapsedTime, &fields_.elapsedTime},
        {Captions::status, &fields_.status},
    };
    // A caption with no label is skipped rather than dereferenced.
    for (const auto& [caption, value] : values)
        if (QLabel* label = valueLabel(caption)) label->setText(text(*value));
    meter_->setVisible(fields_.meterVisible);
    meter_->setValue(fields_.meterPosition);
    meterCaption_->setText(text(fields_.meterCaption));
}

void TStandardFaxDisplay::CancelClick() {
    // Only asks for the abort; the window stays up until UpdateDisplay is called with last set.
    if (Fax()) Fax()->AbortSession();
}

// QDialog::reject is not called, so the dialog is neither hidden nor ended here.
void TStandardFaxDisplay::reject() {
    // Escape or the window manager's close button: the same as Cancel, the window goes away
    // when the run has wound down.
    CancelClick();
}

}  // namespace pellora::app
