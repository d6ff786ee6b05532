/*
 * Builds the print-options dialog: a From/To page range in two spin boxes limited to 1..1000,
 * three check boxes and Ok/Cancel buttons, all owned by the dialog as its children. Cancel rejects
 * at once, while Ok goes through BitBtn1Click, which accepts only a range that does not run
 * backwards.
 */
#include "viewing/pre_print_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace pellora::viewing {

TPrePrintForm::TPrePrintForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PrePrintForm"));
    setWindowTitle(QStringLiteral("Print"));

    // Each spin box gets the dialog as parent, which owns and deletes it; the 1..1000 range means
    // a value is never 0.
    auto spin = [this](const char* name, const QString& hint) {
        auto* s = new QSpinBox(this);
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(1, 1000);
        s->setToolTip(hint);
        return s;
    };
    FromPage = spin("FromPage", QStringLiteral("Starting page to print from"));
    ToPage = spin("ToPage", QStringLiteral("Ending page to print from"));
    auto* range = new QFormLayout;
    auto* fromLabel = new QLabel(QStringLiteral("&From Page:"), this);
    // The buddy lets the "&F" and "&T" mnemonics move focus to the matching spin box.
    fromLabel->setBuddy(FromPage);
    auto* toLabel = new QLabel(QStringLiteral("&To Page:"), this);
    toLabel->setBuddy(ToPage);
    range->addRow(fromLabel, FromPage);
    range->addRow(toLabel, ToPage);

    PrintMultiPage = new QCheckBox(QStringLiteral("Print 4 faxes to a page"), this);
    PrintMultiPage->setObjectName(QStringLiteral("PrintMultiPage"));
    PrintHeader = new QCheckBox(QStringLiteral("Print Header"), this);
    PrintHeader->setObjectName(QStringLiteral("PrintHeader"));
    PrintHeader->setToolTip(QStringLiteral("Print a header giving identifying info about the fax"));
    PrintFooter = new QCheckBox(QStringLiteral("Print Footer"), this);
    PrintFooter->setObjectName(QStringLiteral("PrintFooter"));
    PrintFooter->setToolTip(QStringLiteral("Prints page numbers in the footer"));

    BitBtn1 = new QPushButton(QStringLiteral("Ok"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    // With autoDefault off, Enter still goes to Ok even while Cancel has focus.
    BitBtn2->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, &TPrePrintForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(range);
    outer->addWidget(PrintMultiPage);
    outer->addWidget(PrintHeader);
    outer->addWidget(PrintFooter);
    outer->addLayout(buttons);
    // The dialog is held at its layout's size and cannot be resized.
    outer->setSizeConstraint(QLayout::SetFixedSize);
}

void TPrePrintForm::BitBtn1Click() {
    // The range is checked only while ToPage is enabled; From 5 and To 3 beeps and leaves the
    // dialog open.
    if (ToPage->isEnabled() && ToPage->value() < FromPage->value()) {
        QApplication::beep();
        return;
    }
    accept();
}

}  // namespace pellora::viewing
