/*
 * Runs an interactive spell check over a RichTextEditor's document. On first show it schedules
 * CheckNextWord, which scans blocks from scanPosition_ with wordsIn, selects in the editor the
 * first word the SpellChecker does not know, and fills the word, replacement and suggestion
 * fields. Replace, Skip and Add each do their action and then call CheckNextWord again, so
 * scanPosition_ is the only state carried between steps and points just past the last word
 * handled. When no unknown word remains, the dialog hides, shows the completion message and
 * accepts; done clears the editor's selection on every close.
 */
#include "compose/spell_check_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "compose/rich_text_editor.h"
#include "compose/spell_checker.h"
#include "ui/windows.h"

namespace pellora::compose {

TSpellCheckDialog::TSpellCheckDialog(RichTextEditor* editor, SpellChecker& checker, QWidget* parent)
    : QDialog(parent), editor_(editor), checker_(checker) {
    setWindowTitle(QStringLiteral("Spell Check"));
    setModal(true);
    auto* grid = new QGridLayout(this);
    Word = new QLineEdit(this);
    Word->setObjectName(QStringLiteral("Word"));
    ReplaceAs = new QLineEdit(this);
    ReplaceAs->setObjectName(QStringLiteral("ReplaceAs"));
    WordList = new QListWidget(this);
    WordList->setObjectName(QStringLiteral("WordList"));
    auto* wordLabel = new QLabel(QStringLiteral("Not in dictionary:"), this);
    wordLabel->setBuddy(Word);
    auto* replaceLabel = new QLabel(QStringLiteral("Replace &with:"), this);
    replaceLabel->setBuddy(ReplaceAs);
    auto* listLabel = new QLabel(QStringLiteral("S&uggestions:"), this);
    listLabel->setBuddy(WordList);
    grid->addWidget(wordLabel, 0, 0);
    grid->addWidget(Word, 1, 0);
    grid->addWidget(replaceLabel, 2, 0);
    grid->addWidget(ReplaceAs, 3, 0);
    grid->addWidget(listLabel, 4, 0);
    grid->addWidget(WordList, 5, 0);

    auto* buttons = new QVBoxLayout;
    Replace = new QPushButton(QStringLiteral("Replace "), this);
    GetNextWordButton = new QPushButton(QStringLiteral("&Skip Word"), this);
    Addbutton = new QPushButton(QStringLiteral("&Add Word"), this);
    Cancelbutton = new QPushButton(QStringLiteral("Cancel"), this);
    // Replace is the default button, so Enter in either line edit replaces the selected word with
    // the ReplaceAs text.
    Replace->setDefault(true);
    Replace->setAutoDefault(true);
    for (QPushButton* b : {Replace, GetNextWordButton, Addbutton, Cancelbutton}) buttons->addWidget(b);
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1, 5, 1);

    connect(Replace, &QPushButton::clicked, this, &TSpellCheckDialog::ReplaceClick);
    connect(GetNextWordButton, &QPushButton::clicked, this, &TSpellCheckDialog::GetNextWordButtonClick);
    connect(Addbutton, &QPushButton::clicked, this, &TSpellCheckDialog::AddbuttonClick);
    connect(Cancelbutton, &QPushButton::clicked, this, &QDialog::reject);
    connect(WordList, &QListWidget::itemClicked, this, &TSpellCheckDialog::WordListClick);
    connect(WordList, &QListWidget::itemDoubleClicked, this, &TSpellCheckDialog::WordListClick);

    // Add Word is offered only when the user dictionary could be opened or created; without that,
    // addWord would return false.
    Addbutton->setEnabled(checker_.canAddWords());
    ui::centreOnShow(this);
}

TSpellCheckDialog::~TSpellCheckDialog() = default;

void TSpellCheckDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent runs each time the dialog is shown; started_ keeps a later show from restarting
    // the scan at the top of the text.
    if (started_) return;
    started_ = true;
    scanPosition_ = 0;
    // After the dialog is up, so that "Spell check complete" can show over it.
    QTimer::singleShot(0, this, &TSpellCheckDialog::CheckNextWord);
}

void TSpellCheckDialog::CheckNextWord() {
    if (finished_ || !editor_) return;
    QTextDocument* doc = editor_->document();
    // Edits can shorten the document, so the resume point is clamped into it; characterCount
    // counts the final paragraph separator, so a document holding "ab" has characterCount 3 and
    // positions 0 to 2.
    scanPosition_ = std::clamp(scanPosition_, 0, std::max(0, doc->characterCount() - 1));
    // Only the block holding scanPosition_ needs filtering; every later block is scanned whole.
    for (QTextBlock block = doc->findBlock(scanPosition_); block.isValid(); block = block.next()) {
        const QString text = block.text();
        for (const WordSpan& w : wordsIn(text)) {
            const int start = block.position() + w.start;
            // Words of the first block that start before the resume point were handled already; a
            // word starting exactly at it is checked.
            if (start < scanPosition_) continue;
            const QStringView word = QStringView(text).mid(w.start, w.length);
            if (checker_.isKnown(word)) continue;
            // The word is selected through the editor's own cursor so that ReplaceClick can
            // replace it there.
            QTextCursor cursor(doc);
            cursor.setPosition(start);
            cursor.setPosition(start + w.length, QTextCursor::KeepAnchor);
            editor_->textEdit()->setTextCursor(cursor);
            editor_->textEdit()->ensureCursorVisible();
            // The next scan resumes just past this word, which is all that Skip Word needs.
            scanPosition_ = start + w.length;
            const QStringList suggestions = checker_.suggest(word);
            WordList->clear();
            WordList->addItems(suggestions);
            Word->setText(word.toString());
            // With no suggestion the replace field holds the word itself, so pressing Replace
            // unchanged leaves the text as it was.
            ReplaceAs->setText(suggestions.isEmpty() ? word.toString() : suggestions.first());
            return;
        }
    }
    // Once set, finished_ turns further CheckNextWord and ReplaceClick calls into no-ops.
    finished_ = true;
    hide();
    ui::informationBox(QStringLiteral("Spell check complete"));
    accept();
}

void TSpellCheckDialog::ReplaceClick() {
    if (finished_) return;
    QTextCursor cursor = editor_->textEdit()->textCursor();
    // Without a selection nothing is replaced and the scan just moves on.
    if (cursor.hasSelection()) {
        const int start = cursor.selectionStart();
        cursor.insertText(ReplaceAs->text());
        // The scan resumes after the inserted text, not the old word: replacing a three-letter
        // word at 10 with "the" gives 13, so the replacement is not checked again.
        scanPosition_ = start + static_cast<int>(ReplaceAs->text().size());
        editor_->textEdit()->setTextCursor(cursor);
    }
    CheckNextWord();
    editor_->textEdit()->viewport()->update();
}

void TSpellCheckDialog::GetNextWordButtonClick() { CheckNextWord(); }

void TSpellCheckDialog::AddbuttonClick() {
    // A blank Word field adds nothing, but the scan still moves on; once added, later copies of
    // the word count as known.
    if (!Word->text().trimmed().isEmpty()) checker_.addWord(Word->text());
    CheckNextWord();
}

void TSpellCheckDialog::WordListClick(QListWidgetItem* item) {
    // A click or double click only copies the suggestion into the replace field; the text changes
    // only on Replace.
    if (item) ReplaceAs->setText(item->text());
}

// Cancel, Escape and the accept at the end of the text all pass through here, so the selection is
// cleared on each of them.
void TSpellCheckDialog::done(int result) {
    // Leave the scan: no word stays marked in the editor.
    if (editor_) {
        QTextCursor cursor = editor_->textEdit()->textCursor();
        cursor.clearSelection();
        editor_->textEdit()->setTextCursor(cursor);
    }
    QDialog::done(result);
}

}  // namespace pellora::compose
