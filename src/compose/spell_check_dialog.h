// TSpellCheckDialog, "Spell Check": walks the words of a rich-text editor from the start,
// stops at each word the dictionaries do not know (selected in the editor), offers up to ten
// suggestions and lets the user replace it, skip it or add it to the user dictionary. At the
// end of the text it tells "Spell check complete" and closes.
#pragma once

#include <QDialog>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace pellora::compose {

class RichTextEditor;
class SpellChecker;

class TSpellCheckDialog : public QDialog {
    Q_OBJECT
public:
    TSpellCheckDialog(RichTextEditor* editor, SpellChecker& checker, QWidget* parent = nullptr);
    ~TSpellCheckDialog() override;

    QLineEdit* Word = nullptr;
    QLineEdit* ReplaceAs = nullptr;
    QListWidget* WordList = nullptr;
    QPushButton* Replace = nullptr;
    QPushButton* GetNextWordButton = nullptr;
    QPushButton* Addbutton = nullptr;
    QPushButton* Cancelbutton = nullptr;

    // Whether the end of the text was reached (the dialog then closes by itself).
    bool finished() const { return finished_; }

public slots:
    // Selects the next unknown word, or ends the check at the end of the text.
    void CheckNextWord();
    void ReplaceClick();
    void GetNextWordButtonClick();
    void AddbuttonClick();
    void WordListClick(QListWidgetItem* item);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    RichTextEditor* editor_;
    SpellChecker& checker_;
    int scanPosition_ = 0;  // document position the next word is looked for from
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace pellora::compose
