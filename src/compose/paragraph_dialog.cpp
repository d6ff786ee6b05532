/*
 * Builds the paragraph dialog, reads the caret paragraph's block format into six twip values, and
 * keeps those values as the source of truth. The edits only show the values in the chosen unit,
 * and every keystroke parses its edit back into twips. The displaying_ flag stops the dialog's own
 * writes to the combos from re-entering the change handlers. OK converts the twips back to editor
 * units and merges them into the paragraph's format, leaving its other properties as they were.
 */
#include "compose/paragraph_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <optional>

#include "compose/rich_text_editor.h"
#include "ui/windows.h"

namespace pellora::compose {

namespace {

constexpr double kTwipsPerInch = 1440.0;
// One centimetre is 1440 / 2.54 twips.
constexpr double kTwipsPerCm = 566.929;
// Lengths beyond a few metres are typing slips; they would also overflow an int of twips.
constexpr double kMaxTwips = 1.0e7;

// Converts editor units to twips, rounded to the nearest twip.
int twipsOf(double units) { return static_cast<int>(std::lround(units * kTwipsPerUnit)); }

// A decimal number as the user's locale writes it, or as C writes it; empty text is 0.
std::optional<double> parseNumber(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0.0;
    bool ok = false;
    double v = QLocale().toDouble(t, &ok);
    // Falls back to the C locale, so a point decimal is accepted where the user's locale uses a
    // comma.
    if (!ok) v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

TParagraphPropDlg::TParagraphPropDlg(QTextEdit* editor, QWidget* parent)
    : QDialog(parent), editor_(editor) {
    setWindowTitle(QStringLiteral("Paragraph Properties"));
    auto* outer = new QVBoxLayout(this);

    auto* indents = new QGroupBox(QStringLiteral("Indents"), this);
    auto* grid = new QGridLayout(indents);
    ComboBox1 = new QComboBox(this);
    ComboBox1->addItems({QStringLiteral("Inch"), QStringLiteral("Cm")});
    FirstIndentCombo = new QComboBox(this);
    FirstIndentCombo->addItems({QStringLiteral("Same as Left Indent"), QStringLiteral("Indented by")});
    // Each numeric edit reports every user keystroke to EditChange with itself, and EditChange
    // tells the fields apart by pointer.
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(12);
        e->setAlignment(Qt::AlignRight);
        connect(e, &QLineEdit::textEdited, this, [this, e] { EditChange(e); });
        return e;
    };
    LeftIndent = edit("LeftIndent");
    RightIndent = edit("RightIndent");
    FirstIndent = edit("FirstIndent");
    SpaceBeforePts = edit("SpaceBeforePts");
    SpaceAfterPts = edit("SpaceAfterPts");
    LineHeightPts = edit("LineHeightPts");
    // A row of the indents box: the label (its accelerator moves to `buddy`) and the control.
    auto row = [this, grid](int line, const char* text, QWidget* buddy) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setBuddy(buddy);
        grid->addWidget(label, line, 0);
        grid->addWidget(buddy, line, 1);
    };
    row(0, "&Units:", ComboBox1);
    row(1, "&Left:", LeftIndent);
    row(2, "&Right:", RightIndent);
    row(3, "&First line:", FirstIndentCombo);
    // The first-line edit sits under its combo, in the control column only.
    grid->addWidget(FirstIndent, 4, 1);
    outer->addWidget(indents);

    auto* spacing = new QGroupBox(QStringLiteral("Spacing (points)"), this);
    auto* form = new QFormLayout(spacing);
    form->addRow(QStringLiteral("&Before:"), SpaceBeforePts);
    form->addRow(QStringLiteral("&After:"), SpaceAfterPts);
    form->addRow(QStringLiteral("Line &height:"), LineHeightPts);
    outer->addWidget(spacing);

    auto* buttons = new QDialogButtonBox(this);
    Okbutton = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    Cancelbutton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    Okbutton->setDefault(true);
    outer->addWidget(buttons);
    connect(Okbutton, &QPushButton::clicked, this, &TParagraphPropDlg::OkbuttonClick);
    connect(Cancelbutton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TParagraphPropDlg::ComboBox1Change);
    connect(FirstIndentCombo, &QComboBox::currentIndexChanged, this,
            &TParagraphPropDlg::FirstIndentComboChange);

    // The paragraph is read only after all widgets exist, since reading it sets the combos and
    // edits.
    readParagraph();
    ui::centreOnShow(this);
}

double TParagraphPropDlg::twipsPerUnit() const {
    return ComboBox1->currentIndex() == Cm ? kTwipsPerCm : kTwipsPerInch;
}

QString TParagraphPropDlg::indentText(int twips) const {
    // Shows two decimals in the current unit: 720 twips shows as 0.50 inches or 1.27 centimetres.
    return QString::number(twips / twipsPerUnit(), 'f', 2);
}

void TParagraphPropDlg::readParagraph() {
    const QTextBlockFormat f = editor_ ? editor_->textCursor().blockFormat() : QTextBlockFormat();
    left_ = twipsOf(f.leftMargin());
    right_ = twipsOf(f.rightMargin());
    // The first-line indent is kept from the page margin, not from the left indent: a left indent
    // of 720 twips with a text indent of 360 gives 1080, which selects Indented by.
    first_ = left_ + twipsOf(f.textIndent());
    before_ = twipsOf(f.topMargin());
    after_ = twipsOf(f.bottomMargin());
    switch (f.lineHeightType()) {
        case QTextBlockFormat::MinimumHeight:
        case QTextBlockFormat::FixedHeight:
            lineHeight_ = twipsOf(f.lineHeight());
            break;
        default:
            lineHeight_ = 0;  // single or proportional spacing: no height of its own
            break;
    }
    // Setting the combos emits their change signals; the flag makes both handlers return at once.
    displaying_ = true;
    ComboBox1->setCurrentIndex(Inch);
    FirstIndentCombo->setCurrentIndex(first_ != left_ ? IndentedBy : SameAsLeft);
    displaying_ = false;
    // Done here because FirstIndentComboChange returned early while the flag was set.
    FirstIndent->setEnabled(FirstIndentCombo->currentIndex() == IndentedBy);
    display();
}

void TParagraphPropDlg::display() {
    displaying_ = true;
    FirstIndent->setText(indentText(first_));
    LeftIndent->setText(indentText(left_));
    RightIndent->setText(indentText(right_));
    // Twips to points: 240 twips / 1440 x 72 = 12 points.
    auto points = [](int twips) { return QString::number(std::lround(twips / 1440.0 * 72.0)); };
    SpaceBeforePts->setText(points(before_));
    SpaceAfterPts->setText(points(after_));
    LineHeightPts->setText(points(lineHeight_));
    displaying_ = false;
    SetHints();
}

void TParagraphPropDlg::SetHints() {
    const QString unit = ComboBox1->currentIndex() == Cm ? QStringLiteral("centimeters")
                                                         : QStringLiteral("inches");
    LeftIndent->setToolTip(QStringLiteral("Specify left indent for the paragraph in ") + unit);
    RightIndent->setToolTip(QStringLiteral("Specify right indent for the paragraph in ") + unit);
    FirstIndent->setToolTip(QStringLiteral("Specify first line indent for the paragraph in ") + unit);
}

void TParagraphPropDlg::ComboBox1Change() {
    // The twips stay as they are; switching units only redisplays them in the other unit.
    if (displaying_) return;
    display();
}

void TParagraphPropDlg::FirstIndentComboChange() {
    if (displaying_) return;
    const bool indented = FirstIndentCombo->currentIndex() == IndentedBy;
    FirstIndent->setEnabled(indented);
    if (!indented) {
        // Going back to Same as Left copies the left indent's text and parses it, so first_ equals
        // left_ again.
        FirstIndent->setText(LeftIndent->text());
        EditChange(FirstIndent);
    }
}

void TParagraphPropDlg::EditChange(QLineEdit* edit) {
    if (displaying_) return;
    const std::optional<double> value = parseNumber(edit->text());
    const bool indent = edit == FirstIndent || edit == LeftIndent || edit == RightIndent;
    // Indents use the current unit and spacing uses 20 twips per point: 1.5 inches is 2160 twips,
    // and 12 points is 240.
    const double twips = value ? *value * (indent ? twipsPerUnit() : 20.0) : 0.0;
    // A text that is not a number (or absurdly large) keeps the value it had; the edit shows
    // it is wrong rather than interrupting the typing with a message at every key.
    const bool valid = value && std::fabs(twips) <= kMaxTwips;
    edit->setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit { background: #ffd0d0; }"));
    if (valid) {
        const int t = static_cast<int>(std::lround(twips));
        if (edit == FirstIndent) first_ = t;
        else if (edit == LeftIndent) left_ = t;
        else if (edit == RightIndent) right_ = t;
        else if (edit == SpaceBeforePts) before_ = t;
        else if (edit == SpaceAfterPts) after_ = t;
        else if (edit == LineHeightPts) {
            lineHeight_ = t;
            // Remembered so that OK writes the line height even over proportional spacing.
            lineHeightChanged_ = true;
        }
    }
    // In Same as Left mode, the first-line indent follows every change of the left indent.
    if (edit == LeftIndent && FirstIndentCombo->currentIndex() == SameAsLeft) {
        FirstIndent->setText(LeftIndent->text());
        EditChange(FirstIndent);
    }
}

void TParagraphPropDlg::OkbuttonClick() {
    if (editor_) {
        QTextCursor cursor = editor_->textCursor();
        // A fresh format holds only the properties set below, so mergeBlockFormat leaves the
        // paragraph's other properties untouched.
        QTextBlockFormat f;
        f.setTopMargin(before_ / kTwipsPerUnit);
        // A paragraph with proportional spacing keeps it unless the line height edit was changed.
        // A positive height becomes a minimum height, and zero becomes single spacing.
        if (lineHeightChanged_ || cursor.blockFormat().lineHeightType() != QTextBlockFormat::ProportionalHeight) {
            if (lineHeight_ > 0)
                f.setLineHeight(lineHeight_ / kTwipsPerUnit, QTextBlockFormat::MinimumHeight);
            else
                f.setLineHeight(0, QTextBlockFormat::SingleHeight);
        }
        f.setBottomMargin(after_ / kTwipsPerUnit);
        // The text indent is the first-line indent relative to the left one: first 1080 and left
        // 720 give 360 twips.
        const int first = FirstIndentCombo->currentIndex() == SameAsLeft ? left_ : first_;
        f.setTextIndent((first - left_) / kTwipsPerUnit);
        f.setLeftMargin(left_ / kTwipsPerUnit);
        f.setRightMargin(right_ / kTwipsPerUnit);
        cursor.mergeBlockFormat(f);
    }
    accept();
}

}  // namespace pellora::compose
