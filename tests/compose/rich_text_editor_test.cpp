// The rich-text editor used as a person would: typing and formatting with the toolbar and the
// keyboard, page breaks on the fax page, zoom, word wrap, live underlining of unknown words and
// the paragraph dialog.
#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <memory>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "compose/modal.h"
#include "compose/paragraph_dialog.h"
#include "compose/rich_text_editor.h"
#include "compose/spell_checker.h"
#include "richtext/rtf_reader.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"

namespace pellora::compose {
namespace {

using test::BoxAnswerer;
using test::whenModal;

// The character format at a position of the document (of the character after it).
QTextCharFormat formatAt(QTextDocument* doc, int position) {
    // A cursor's charFormat() is the format of the character before it, so the cursor goes one
    // past position to read the character at position; for "bold" found at 6, the cursor goes to
    // 7.
    QTextCursor c(doc);
    c.setPosition(position + 1);
    return c.charFormat();
}

// Searches the plain text, where each paragraph break is one character, as it is in cursor
// positions.
int find(QTextDocument* doc, const QString& text) { return static_cast<int>(doc->toPlainText().indexOf(text)); }

class RichTextEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The editor is shown and exposed before any typing so key events reach a visible widget,
        // and focus goes to the text edit the shortcuts act on.
        editor.resize(900, 700);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        editor.textEdit()->setFocus();
    }
    QTextEdit* edit() { return editor.textEdit(); }
    QTextDocument* doc() { return editor.document(); }

    RichTextEditor editor;
};

TEST_F(RichTextEditorTest, TypingWithShortcutsAndToolbarFormatsTheText) {
    QTest::keyClicks(edit(), "plain ");
    QTest::keyClick(edit(), Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(edit(), "bold");
    QTest::keyClick(edit(), Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(edit(), Qt::Key_I, Qt::ControlModifier);
    QTest::keyClicks(edit(), " italic");
    QTest::keyClick(edit(), Qt::Key_I, Qt::ControlModifier);
    editor.underlineButton()->click();
    QTest::keyClicks(edit(), " under");
    editor.underlineButton()->click();
    const int sizes = editor.fontSizeBox()->count();
    // The size is typed into the combo's line edit and applied with Return; the unchanged item
    // count shows a typed size is not added to the list.
    editor.fontSizeBox()->lineEdit()->selectAll();
    QTest::keyClicks(editor.fontSizeBox()->lineEdit(), "13");
    QTest::keyClick(editor.fontSizeBox()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(editor.fontSizeBox()->count(), sizes);
    QTest::keyClicks(edit(), " big");

    ASSERT_EQ(doc()->toPlainText(), QStringLiteral("plain bold italic under big"));
    EXPECT_EQ(formatAt(doc(), find(doc(), "plain")).fontWeight(), QFont::Normal);
    EXPECT_EQ(formatAt(doc(), find(doc(), "bold")).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(doc(), find(doc(), "italic")).fontItalic());
    EXPECT_FALSE(formatAt(doc(), find(doc(), "italic")).fontWeight() > QFont::Normal);
    EXPECT_TRUE(formatAt(doc(), find(doc(), "under")).fontUnderline());
    EXPECT_FALSE(formatAt(doc(), find(doc(), "big")).fontUnderline());
    EXPECT_EQ(formatAt(doc(), find(doc(), "big")).fontPointSize(), 13);
    EXPECT_TRUE(editor.boldButton()->isChecked() == false);

    // The toolbar follows the caret.
    QTextCursor c = edit()->textCursor();
    // Two characters into "bold" the caret sits between bold characters, so the bold button shows
    // checked.
    c.setPosition(find(doc(), "bold") + 2);
    edit()->setTextCursor(c);
    EXPECT_TRUE(editor.boldButton()->isChecked());

    // Undo and redo with Ctrl+Z and Ctrl+Y.
    c.movePosition(QTextCursor::End);
    edit()->setTextCursor(c);
    QTest::keyClicks(edit(), "X");
    QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(doc()->toPlainText().endsWith(u'X'));
    QTest::keyClick(edit(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(doc()->toPlainText().endsWith(u'X'));

    // What was typed survives the trip through RTF.
    QTextDocument back;
    // Reading the saved RTF into a separate document checks the text and the bold run after a save
    // and load, not in the editor's own document.
    ASSERT_TRUE(richtext::readRtf(editor.saveRtf(), back).ok());
    EXPECT_EQ(back.toPlainText(), doc()->toPlainText());
    EXPECT_EQ(formatAt(&back, find(&back, "bold")).fontWeight(), QFont::Bold);
}

TEST_F(RichTextEditorTest, AlignmentButtonsSetTheParagraph) {
    QTest::keyClicks(edit(), "centred");
    editor.findChild<QToolButton*>(QStringLiteral("AlignCenterButton"))->click();
    // Alignment is a set of flags that may also carry vertical bits, hence the test with &.
    EXPECT_TRUE(doc()->firstBlock().blockFormat().alignment() & Qt::AlignHCenter);
    editor.findChild<QToolButton*>(QStringLiteral("AlignRightButton"))->click();
    EXPECT_TRUE(doc()->firstBlock().blockFormat().alignment() & Qt::AlignRight);
    EXPECT_TRUE(editor.findChild<QToolButton*>(QStringLiteral("AlignRightButton"))->isChecked());
}

TEST_F(RichTextEditorTest, PageBreakAsksFirstAndStartsANewFaxPage) {
    QTest::keyClick(edit(), Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(edit(), "first page");
    const int before = doc()->blockCount();
    {
        BoxAnswerer no(QMessageBox::No);
        // Answered No, the document keeps its block count and its single page; the box asks with
        // No as default.
        editor.pageBreakButton()->click();
        ASSERT_EQ(no.seen().size(), 1u);
        EXPECT_EQ(no.seen()[0].title, QStringLiteral("Page Break"));
        EXPECT_EQ(no.seen()[0].text, QStringLiteral("Add a page break here?"));
        EXPECT_EQ(no.seen()[0].defaultButton, QMessageBox::No);
    }
    EXPECT_EQ(doc()->blockCount(), before);
    EXPECT_EQ(editor.pageCount(), 1);

    // This answerer lives to the end of the test, so it answers Yes to every further box.
    BoxAnswerer yes(QMessageBox::Yes);
    editor.pageBreakButton()->click();
    QTest::keyClicks(edit(), "second page");
    ASSERT_EQ(doc()->blockCount(), before + 1);
    const QTextBlock second = doc()->lastBlock();
    EXPECT_EQ(second.text(), QStringLiteral("second page"));
    // Only the new block carries PageBreak_AlwaysBefore, so the break sits between the two
    // paragraphs.
    EXPECT_TRUE(second.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
    EXPECT_FALSE(doc()->firstBlock().blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
    // The new paragraph keeps the caret's attributes.
    EXPECT_EQ(formatAt(doc(), find(doc(), "second")).fontWeight(), QFont::Bold);
    // It is laid out on page two of the fax page.
    EXPECT_EQ(editor.pageCount(), 2);
    // Its layout rectangle starts at or below one page height, converted from twips to document
    // units, which puts it on the second page.
    const QRectF rect = doc()->documentLayout()->blockBoundingRect(second);
    EXPECT_GE(rect.top(), kPageHeightTwips / kTwipsPerUnit);

    // And it is written as a page break.
    EXPECT_TRUE(editor.saveRtf().contains("\\pagebb"));
}

TEST_F(RichTextEditorTest, LongTextFlowsOntoFaxPagesOfTheRightSize) {
    // Page size and the root frame's left margin are the fax page constants in twips, divided into
    // document units.
    EXPECT_DOUBLE_EQ(doc()->pageSize().width(), kPageWidthTwips / kTwipsPerUnit);
    EXPECT_DOUBLE_EQ(doc()->pageSize().height(), kPageHeightTwips / kTwipsPerUnit);
    EXPECT_DOUBLE_EQ(doc()->rootFrame()->frameFormat().leftMargin(), kPageMarginTwips / kTwipsPerUnit);
    QString text;
    // 150 short lines are set as plain text and laid out again with reformat() before pages are
    // counted.
    for (int i = 0; i < 150; ++i) text += QStringLiteral("Line %1\n").arg(i);
    edit()->setPlainText(text);
    editor.reformat();
    EXPECT_GE(editor.pageCount(), 3);
    // A loaded document is laid out on the page too.
    editor.loadRtf("{\\rtf1\\ansi one\\page two\\page three}");
    // Two \page controls in the loaded RTF split it into three pages.
    EXPECT_EQ(editor.pageCount(), 3);
}

TEST_F(RichTextEditorTest, ZoomScalesTheViewNotTheDocument) {
    editor.loadRtf("{\\rtf1\\ansi\\fs24 Some text\\par}");
    const QByteArray rtf = editor.saveRtf();
    const double width100 = doc()->documentLayout()->documentSize().width();
    editor.setZoom(70);
    EXPECT_EQ(editor.zoom(), 70);
    // At 70 percent the laid out width is within 2 units of 0.7 times the width at 100, while the
    // saved RTF is byte for byte the same.
    EXPECT_NEAR(doc()->documentLayout()->documentSize().width(), width100 * 0.7, 2.0);
    EXPECT_EQ(editor.saveRtf(), rtf);

    // Ctrl+wheel steps by ten.
    QWheelEvent up(QPointF(50, 50), edit()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                   QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    // An angle delta of 120 is one wheel notch; sent with Ctrl to the viewport, it takes zoom from
    // 70 to 80.
    QApplication::sendEvent(edit()->viewport(), &up);
    EXPECT_EQ(editor.zoom(), 80);
}

TEST_F(RichTextEditorTest, WordWrapButtonTogglesAndSaysWhatTheNextPressDoes) {
    QToolButton* wrap = editor.wordWrapButton();
    EXPECT_FALSE(editor.wordWrap());
    // The tooltip names what the next press does: wrap is off by default, so it offers turning it
    // on.
    EXPECT_EQ(wrap->toolTip(), QStringLiteral("Toggle word wrap on"));
    wrap->click();
    EXPECT_TRUE(editor.wordWrap());
    EXPECT_TRUE(wrap->isChecked());
    EXPECT_EQ(wrap->toolTip(), QStringLiteral("Toggle word wrap off"));
    // Wrap on wraps at the widget's width; turning it off again leaves the fax page height in
    // place.
    EXPECT_EQ(edit()->lineWrapMode(), QTextEdit::WidgetWidth);
    wrap->click();
    EXPECT_FALSE(editor.wordWrap());
    EXPECT_EQ(wrap->toolTip(), QStringLiteral("Toggle word wrap on"));
    EXPECT_DOUBLE_EQ(doc()->pageSize().height(), kPageHeightTwips / kTwipsPerUnit);
}

TEST_F(RichTextEditorTest, DefaultFontButtonNeedsTheSettings) {
    // The fixture gives the editor no settings, and without them the default-font button is
    // disabled.
    EXPECT_FALSE(editor.defaultFontButton()->isEnabled());
}

// Whether the layout underlines the text range as misspelt.
bool underlinedAsMisspelt(QTextDocument* doc, const QString& word) {
    const int pos = find(doc, word);
    const QTextBlock block = doc->findBlock(pos);
    // FormatRange.start counts from the block's start, so the word's document position is made
    // block relative; a range matches only if it covers the whole word.
    const int inBlock = pos - block.position();
    // Only the layout's extra formats are checked, not the document's character formats.
    for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
        if (r.start <= inBlock && inBlock + word.size() <= r.start + r.length &&
            r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
            return true;
    }
    return false;
}

TEST_F(RichTextEditorTest, UnknownWordsAreUnderlinedAsYouTypeButNeverSaved) {
    test::TempDir dir;
    SpellChecker checker(dir.path());
    // Skipped, not failed, when no dictionary is found on this machine.
    if (!checker.hasDictionary()) GTEST_SKIP() << "no Hunspell dictionary installed";
    editor.setSpellChecker(&checker);
    EXPECT_TRUE(editor.spellCheckButton()->isEnabled());
    QTest::keyClicks(edit(), "The qwzrt house ");
    EXPECT_TRUE(underlinedAsMisspelt(doc(), "qwzrt"));
    EXPECT_FALSE(underlinedAsMisspelt(doc(), "house"));
    EXPECT_FALSE(editor.saveRtf().contains("\\ul"));

    // A word added to the user dictionary loses its underline.
    ASSERT_TRUE(checker.addWord(QStringLiteral("qwzrt")));
    // The underline goes as soon as the word is added, with no further typing.
    EXPECT_FALSE(underlinedAsMisspelt(doc(), "qwzrt"));
}

TEST_F(RichTextEditorTest, ContextMenuOfAnUnknownWordOffersSuggestionsAndAdding) {
    test::TempDir dir;
    SpellChecker checker(dir.path());
    if (!checker.hasDictionary()) GTEST_SKIP() << "no Hunspell dictionary installed";
    editor.setSpellChecker(&checker);
    editor.loadRtf("{\\rtf1\\ansi A hosue and a zqxwv here.\\par}");
    // A point one character into the word, at the middle of the caret rectangle, lands on that
    // word in the viewport.
    auto pointOf = [this](const QString& word) {
        QTextCursor c(doc());
        c.setPosition(find(doc(), word) + 1);
        return edit()->cursorRect(c).center();
    };
    auto texts = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << a->text();
        return out;
    };

    // The caller owns the menu contextMenuAt returns, hence the unique_ptr.
    std::unique_ptr<QMenu> known(editor.contextMenuAt(pointOf(QStringLiteral("and"))));
    EXPECT_FALSE(texts(known.get()).contains(QStringLiteral("Add to Dictionary")));

    std::unique_ptr<QMenu> misspelt(editor.contextMenuAt(pointOf(QStringLiteral("hosue"))));
    const QStringList items = texts(misspelt.get());
    ASSERT_TRUE(items.contains(QStringLiteral("house")));
    // The suggestion comes before Add to Dictionary, and triggering it replaces only the misspelt
    // word.
    EXPECT_LT(items.indexOf(QStringLiteral("house")), items.indexOf(QStringLiteral("Add to Dictionary")));
    misspelt->actions().at(items.indexOf(QStringLiteral("house")))->trigger();
    EXPECT_EQ(doc()->toPlainText(), QStringLiteral("A house and a zqxwv here."));

    std::unique_ptr<QMenu> unknown(editor.contextMenuAt(pointOf(QStringLiteral("zqxwv"))));
    const QStringList items2 = texts(unknown.get());
    // Adding writes the word, one per line, to the user dictionary file in the checker's
    // directory.
    unknown->actions().at(items2.indexOf(QStringLiteral("Add to Dictionary")))->trigger();
    EXPECT_TRUE(checker.isKnown(u"zqxwv"));
    EXPECT_EQ(test::readFile(dir / kUserDictionaryName), "zqxwv\n");
}

TEST_F(RichTextEditorTest, WithoutADictionaryTheSpellButtonNamesThePackage) {
    test::TempDir dir;
    test::TempDir noDictionaries;
    // The only search path is an empty directory, so no en_US dictionary is found; the disabled
    // button's tooltip then names the package to install.
    SpellChecker checker(dir.path(), QStringLiteral("en_US"), {noDictionaries.path()});
    editor.setSpellChecker(&checker);
    EXPECT_FALSE(checker.hasDictionary());
    EXPECT_FALSE(editor.spellCheckButton()->isEnabled());
    EXPECT_TRUE(editor.spellCheckButton()->toolTip().contains(QStringLiteral("hunspell-en-us")));
}

// --- Paragraph dialog -----------------------------------------------------------------------

class ParagraphDialogTest : public RichTextEditorTest {
protected:
    void SetUp() override {
        RichTextEditorTest::SetUp();
        QTest::keyClicks(edit(), "A paragraph");
        QTextBlockFormat f;
        // Values are in twips divided by kTwipsPerUnit; 1440 twips make an inch and 20 a point, so
        // 240 twips are 12 pt and 360 are 18 pt.
        f.setLeftMargin(1440 / kTwipsPerUnit);    // 1 in
        f.setTextIndent(720 / kTwipsPerUnit);     // first line at 1.5 in
        f.setTopMargin(240 / kTwipsPerUnit);      // 12 pt
        f.setBottomMargin(120 / kTwipsPerUnit);   // 6 pt
        f.setLineHeight(360 / kTwipsPerUnit, QTextBlockFormat::MinimumHeight);  // 18 pt
        edit()->textCursor().mergeBlockFormat(f);
    }
    QTextBlockFormat block() { return doc()->firstBlock().blockFormat(); }
    static void type(QLineEdit* e, const QString& text) {
        // selectAll() makes the typed text replace the field; empty text types nothing, so Delete
        // clears the selection instead.
        e->selectAll();
        QTest::keyClicks(e, text);
        if (text.isEmpty()) QTest::keyClick(e, Qt::Key_Delete);
    }
};

TEST_F(ParagraphDialogTest, ShowsTheParagraphInInchesAndPoints) {
    TParagraphPropDlg dlg(edit());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Paragraph Properties"));
    EXPECT_EQ(dlg.ComboBox1->currentText(), QStringLiteral("Inch"));
    EXPECT_EQ(dlg.LeftIndent->text(), QStringLiteral("1.00"));
    // First indent is shown from the margin, not from the left indent: 1440 plus 720 twips is
    // 2160, shown as 1.50 inches.
    EXPECT_EQ(dlg.FirstIndent->text(), QStringLiteral("1.50"));
    EXPECT_EQ(dlg.RightIndent->text(), QStringLiteral("0.00"));
    EXPECT_EQ(dlg.FirstIndentCombo->currentIndex(), TParagraphPropDlg::IndentedBy);
    EXPECT_TRUE(dlg.FirstIndent->isEnabled());
    EXPECT_EQ(dlg.SpaceBeforePts->text(), QStringLiteral("12"));
    EXPECT_EQ(dlg.SpaceAfterPts->text(), QStringLiteral("6"));
    EXPECT_EQ(dlg.LineHeightPts->text(), QStringLiteral("18"));
    EXPECT_EQ(dlg.LeftIndent->toolTip(), QStringLiteral("Specify left indent for the paragraph in inches"));

    dlg.ComboBox1->setCurrentIndex(TParagraphPropDlg::Cm);
    // Centimetres are inches times 2.54: 1 inch gives 2.54 and 1.5 inches 3.81.
    EXPECT_EQ(dlg.LeftIndent->text(), QStringLiteral("2.54"));
    EXPECT_EQ(dlg.FirstIndent->text(), QStringLiteral("3.81"));
    EXPECT_EQ(dlg.LeftIndent->toolTip(), QStringLiteral("Specify left indent for the paragraph in centimeters"));
}

TEST_F(ParagraphDialogTest, EditsConvertAsTypedAndOkApplies) {
    struct Case {
        QLineEdit* TParagraphPropDlg::*edit;
        const char* text;
        int (TParagraphPropDlg::*twips)() const;
        int expected;
    };
    TParagraphPropDlg dlg(edit());
    // Cases run in order on one dialog: LeftIndent becomes 2 in before FirstIndent gets x, which
    // leaves first indent at the 2160 twips from SetUp.
    const Case cases[] = {
        {&TParagraphPropDlg::RightIndent, "0.5", &TParagraphPropDlg::rightIndentTwips, 720},
        {&TParagraphPropDlg::SpaceBeforePts, "3", &TParagraphPropDlg::spaceBeforeTwips, 60},
        {&TParagraphPropDlg::SpaceAfterPts, "", &TParagraphPropDlg::spaceAfterTwips, 0},
        {&TParagraphPropDlg::LineHeightPts, "24", &TParagraphPropDlg::lineHeightTwips, 480},
        {&TParagraphPropDlg::LeftIndent, "2", &TParagraphPropDlg::leftIndentTwips, 2880},
        // Not a number: the value stays what it was.
        {&TParagraphPropDlg::FirstIndent, "x", &TParagraphPropDlg::firstIndentTwips, 2160},
    };
    for (const Case& c : cases) {
        type(dlg.*c.edit, QString::fromLatin1(c.text));
        EXPECT_EQ((dlg.*c.twips)(), c.expected) << c.text;
    }
    dlg.OkbuttonClick();
    const QTextBlockFormat f = block();
    EXPECT_DOUBLE_EQ(f.leftMargin(), 2880 / kTwipsPerUnit);
    EXPECT_DOUBLE_EQ(f.rightMargin(), 720 / kTwipsPerUnit);
    // The text indent is first indent minus left indent, 2160 - 2880 = -720 twips, a first line
    // half an inch left of the rest.
    EXPECT_DOUBLE_EQ(f.textIndent(), (2160 - 2880) / kTwipsPerUnit);
    EXPECT_DOUBLE_EQ(f.topMargin(), 60 / kTwipsPerUnit);
    EXPECT_DOUBLE_EQ(f.bottomMargin(), 0);
    EXPECT_DOUBLE_EQ(f.lineHeight(), 480 / kTwipsPerUnit);
}

TEST_F(ParagraphDialogTest, SameAsLeftIndentFollowsTheLeftIndent) {
    TParagraphPropDlg dlg(edit());
    dlg.FirstIndentCombo->setCurrentIndex(TParagraphPropDlg::SameAsLeft);
    EXPECT_FALSE(dlg.FirstIndent->isEnabled());
    // Same as left disables the first-indent field and copies the left indent into it as it is
    // typed; 0.75 in is 1080 twips and gives a text indent of 0.
    EXPECT_EQ(dlg.FirstIndent->text(), QStringLiteral("1.00"));
    type(dlg.LeftIndent, QStringLiteral("0.75"));
    EXPECT_EQ(dlg.FirstIndent->text(), QStringLiteral("0.75"));
    dlg.OkbuttonClick();
    EXPECT_DOUBLE_EQ(block().leftMargin(), 1080 / kTwipsPerUnit);
    EXPECT_DOUBLE_EQ(block().textIndent(), 0);
}

TEST_F(ParagraphDialogTest, ProportionalLineSpacingStaysUnlessTheHeightIsTyped) {
    QTextBlockFormat f;
    f.setLineHeight(150, QTextBlockFormat::ProportionalHeight);  // 1.5 lines, from a word processor
    edit()->textCursor().mergeBlockFormat(f);
    {
        // Each dialog lives in its own block, so it is destroyed before the block format is read.
        TParagraphPropDlg dlg(edit());
        // The field shows 0 for the proportional height, and OK with only the space after changed
        // keeps the 150 percent.
        EXPECT_EQ(dlg.LineHeightPts->text(), QStringLiteral("0"));
        type(dlg.SpaceAfterPts, QStringLiteral("4"));
        dlg.OkbuttonClick();
    }
    EXPECT_EQ(block().lineHeightType(), QTextBlockFormat::ProportionalHeight);
    EXPECT_DOUBLE_EQ(block().lineHeight(), 150);
    {
        TParagraphPropDlg dlg(edit());
        // Typing 0 in the height field, though 0 is already shown, makes OK set single line
        // height.
        type(dlg.LineHeightPts, QStringLiteral("0"));
        dlg.OkbuttonClick();
    }
    EXPECT_EQ(block().lineHeightType(), QTextBlockFormat::SingleHeight);
}

TEST_F(ParagraphDialogTest, CancelChangesNothing) {
    const QTextBlockFormat before = block();
    // The action is queued first because paragraphButton opens the dialog modally; it changes two
    // fields and cancels, and the block format still equals the one saved before.
    whenModal<TParagraphPropDlg>([](TParagraphPropDlg* dlg) {
        type(dlg->LeftIndent, QStringLiteral("3"));
        type(dlg->SpaceBeforePts, QStringLiteral("30"));
        dlg->Cancelbutton->click();
    });
    editor.paragraphButton()->click();
    EXPECT_EQ(block(), before);
}

}  // namespace
}  // namespace pellora::compose
