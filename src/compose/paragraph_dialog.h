// TParagraphPropDlg, "Paragraph Properties": the indents (in inches or centimetres) and the
// spacing (in points) of the current paragraph of a rich-text editor. Values are held in twips
// as the user types; OK applies them to the paragraph, Cancel changes nothing.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace pellora::compose {

class TParagraphPropDlg : public QDialog {
    Q_OBJECT
public:
    explicit TParagraphPropDlg(QTextEdit* editor, QWidget* parent = nullptr);

    enum Units { Inch = 0, Cm = 1 };
    enum FirstIndentMode { SameAsLeft = 0, IndentedBy = 1 };

    QComboBox* ComboBox1 = nullptr;         // units
    QComboBox* FirstIndentCombo = nullptr;  // "Same as Left Indent", "Indented by"
    QLineEdit* FirstIndent = nullptr;
    QLineEdit* LeftIndent = nullptr;
    QLineEdit* RightIndent = nullptr;
    QLineEdit* SpaceBeforePts = nullptr;
    QLineEdit* SpaceAfterPts = nullptr;
    QLineEdit* LineHeightPts = nullptr;
    QPushButton* Okbutton = nullptr;
    QPushButton* Cancelbutton = nullptr;

    // The values as they stand, in twips (first-line indent measured like the left indent,
    // from the page margin).
    int firstIndentTwips() const { return first_; }
    int leftIndentTwips() const { return left_; }
    int rightIndentTwips() const { return right_; }
    int spaceBeforeTwips() const { return before_; }
    int spaceAfterTwips() const { return after_; }
    int lineHeightTwips() const { return lineHeight_; }

public slots:
    void OkbuttonClick();
    void ComboBox1Change();
    void FirstIndentComboChange();
    void SetHints();

private:
    void readParagraph();
    void display();
    void EditChange(QLineEdit* edit);
    QString indentText(int twips) const;
    double twipsPerUnit() const;

    QTextEdit* editor_;
    int first_ = 0, left_ = 0, right_ = 0, before_ = 0, after_ = 0, lineHeight_ = 0;
    bool lineHeightChanged_ = false;
    bool displaying_ = false;
};

}  // namespace pellora::compose
