// The fax editor used as a person would: the three recipient fields, the page buttons and
// zoom, a cover-sheet template loaded from the table and merged with this fax's values, a
// recipient picked from the phone book, Accept and Cancel.
#include <QApplication>
#include <QDate>
#include <QFontDialog>
#include <QTextBrowser>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>

#include <gtest/gtest.h>

#include "compose/cover_browse.h"
#include "compose/fax_editor.h"
#include "compose/modal.h"
#include "compose/paragraph_dialog.h"
#include "compose/spell_check_dialog.h"
#include "compose/phone_book.h"
#include "compose/rich_text_editor.h"
#include "compose/spell_checker.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"
#include "ui/help_window.h"

namespace pellora::compose {
namespace {

using test::whenModal;

// A template holding all five fields, as the template editor writes them.
const char* const kTemplate =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 "
    "To: {\\field{\\*\\fldinst MERGEFIELD RECIPIENT}{\\fldrslt [RECIPIENT]}}\\par "
    "Fax: {\\field{\\*\\fldinst MERGEFIELD FAXNUMBER}{\\fldrslt [FAX#]}}\\par "
    "Re: {\\b {\\field{\\*\\fldinst MERGEFIELD SUBJECT}{\\fldrslt [SUBJECT]}}}\\par "
    "Date: {\\field{\\*\\fldinst MERGEFIELD DATE}{\\fldrslt [DATE]}}\\par "
    "Time: {\\field{\\*\\fldinst MERGEFIELD TIME}{\\fldrslt [TIME]}}\\par}";

// The members are declared in this order because store is built from dir.path() and editor takes
// store and settings, so those must be built before it.
class FaxEditorTest : public ::testing::Test {
protected:
    FaxEditorTest() : store(dir.path()), editor(store, settings, dir.path()) {}

    // Waiting until the window is exposed makes the later visibility and focus checks meaningful.
    void SetUp() override {
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    }

    // Looks up a child by object name and prints the name if it is not found.
    template <class T>
    T* child(const char* name) {
        T* w = editor.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Opens the cover table through the same store, writes one row and closes the table, so the
    // browser opened by the editor can open it in turn.
    void addTemplate(const char* description, const QByteArray& cover) {
        store::Table table;
        ASSERT_TRUE(store.OpenCoverDBF(table));
        table.appendBlank();
        table.setField(table.fieldIndex("DESCRIPT"), description);
        table.setMemo(table.fieldIndex("COVER"), cover.toStdString());
        table.post();
        table.close();
    }

    QString coverText() const { return editor.WPCover->document()->toPlainText(); }

    test::TempDir dir;
    store::FaxStore store;
    settings::Settings settings;
    TFaxEditor editor;
};

// Pages are numbered 0 for recipient, 1 for document and 2 for cover. The zoom button shows only
// on the two pages that have a text editor.
TEST_F(FaxEditorTest, OpensOnTheRecipientPageAndTheButtonsSwitchPages) {
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Fax Editor"));
    auto* zoom = child<QToolButton>("Zoombutton");
    EXPECT_EQ(editor.currentPage(), 0);
    EXPECT_TRUE(child<QToolButton>("RecipientButton")->isChecked());
    EXPECT_FALSE(zoom->isVisible());

    child<QToolButton>("DocumentButton")->click();
    EXPECT_EQ(editor.currentPage(), 1);
    EXPECT_TRUE(zoom->isVisible());
    EXPECT_EQ(zoom->text(), QStringLiteral("100%"));
    EXPECT_FALSE(child<QToolButton>("RecipientButton")->isChecked());

    child<QToolButton>("CoverButton")->click();
    EXPECT_EQ(editor.currentPage(), 2);
    // At its first size the whole cover toolbar shows, "Load Template" too.
    EXPECT_TRUE(child<QToolButton>("LoadCoverButton")->isVisible());
    child<QToolButton>("RecipientButton")->click();
    EXPECT_FALSE(zoom->isVisible());
}

// Return and keypad Enter both move to the next field. On Subject, Return leaves the field, yet
// the dialog stays open and the typed texts stay.
TEST_F(FaxEditorTest, EnterMovesThroughTheThreeFieldsWithoutClosing) {
    editor.Recipient->setFocus();
    QTest::keyClicks(editor.Recipient, "Jane Doe");
    QTest::keyClick(editor.Recipient, Qt::Key_Return);
    EXPECT_TRUE(editor.FaxNumber->hasFocus());
    QTest::keyClicks(editor.FaxNumber, "555-0100");
    QTest::keyClick(editor.FaxNumber, Qt::Key_Enter);
    EXPECT_TRUE(editor.Subject->hasFocus());
    QTest::keyClicks(editor.Subject, "Invoice");
    QTest::keyClick(editor.Subject, Qt::Key_Return);
    EXPECT_FALSE(editor.Subject->hasFocus());
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(editor.Recipient->text(), QStringLiteral("Jane Doe"));
    EXPECT_EQ(editor.FaxNumber->text(), QStringLiteral("555-0100"));
    EXPECT_EQ(editor.Subject->text(), QStringLiteral("Invoice"));
}

TEST_F(FaxEditorTest, FieldsTakeNoMoreThanTheTableHolds) {
    struct Case {
        // A pointer to member lets one loop check all three fields. Each field gets 5 more
        // characters than its width of 35, 25 or 50.
        QLineEdit* TFaxEditor::*edit;
        int length;
    };
    for (const Case& c : {Case{&TFaxEditor::Recipient, 35}, Case{&TFaxEditor::FaxNumber, 25},
                          Case{&TFaxEditor::Subject, 50}}) {
        QLineEdit* e = editor.*c.edit;
        e->setFocus();
        QTest::keyClicks(e, QString(c.length + 5, u'x'));
        EXPECT_EQ(e->text().size(), c.length);
    }
}

TEST_F(FaxEditorTest, ZoomBelongsToTheEditorOfThePageShown) {
    auto* zoom = child<QToolButton>("Zoombutton");
    auto* menu = child<QMenu>("ZoomMenu");
    child<QToolButton>("CoverButton")->click();
    // SetZoom acts only on the editor of the page shown, here the cover. The document stays at
    // 100.
    editor.SetZoom(70);
    EXPECT_EQ(editor.WPCover->zoom(), 70);
    EXPECT_EQ(editor.WPDoc->zoom(), 100);
    EXPECT_EQ(zoom->text(), QStringLiteral("70%"));
    child<QToolButton>("DocumentButton")->click();
    // Switching pages makes the button show that page's own zoom.
    EXPECT_EQ(zoom->text(), QStringLiteral("100%"));

    // The menu checks the current editor's value, and nothing for any other value.
    auto checked = [menu] {
        QStringList out;
        for (QAction* a : menu->actions())
            if (a->isChecked()) out << a->text();
        return out;
    };
    emit menu->aboutToShow();
    EXPECT_EQ(checked(), QStringList{QStringLiteral("100%")});
    // 90 is not a menu entry, so no entry is checked, while the button still shows 90%.
    editor.WPDoc->setZoom(90);
    emit menu->aboutToShow();
    EXPECT_TRUE(checked().isEmpty());
    EXPECT_EQ(zoom->text(), QStringLiteral("90%"));
    // Choosing from the menu.
    menu->findChild<QAction*>(QStringLiteral("Zoom80"))->trigger();
    EXPECT_EQ(editor.WPDoc->zoom(), 80);
    EXPECT_EQ(editor.WPCover->zoom(), 70);
}

TEST_F(FaxEditorTest, LoadTemplateFromTheTableMergesThisFaxsValues) {
    addTemplate("Standard", kTemplate);
    editor.Recipient->setText(QStringLiteral("Jane Doe"));
    editor.FaxNumber->setText(QStringLiteral("555-0100"));
    editor.Subject->setText(QStringLiteral("Invoice 7"));
    child<QToolButton>("CoverButton")->click();
    // Old content is loaded first so the test can check that the template replaces it rather than
    // being added to it.
    editor.WPCover->loadRtf("{\\rtf1\\ansi old cover\\par}");

    whenModal<TCoverBrowse>([](TCoverBrowse* browse) {
        EXPECT_TRUE(browse->Acceptbutton->isVisible());
        EXPECT_FALSE(browse->CloseButton->isVisible());
        browse->Acceptbutton->click();
    });
    child<QToolButton>("LoadCoverButton")->click();

    // The date is compared in the system locale's short format. The time is checked only up to
    // "Time: " because it changes while the test runs.
    const QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    const QString text = coverText();
    EXPECT_FALSE(text.contains(QStringLiteral("old cover")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("To: Jane Doe\nFax: 555-0100\nRe: Invoice 7\nDate: ") + date +
                                QStringLiteral("\nTime: ")))
        << text.toStdString();
    // No '[' left means every marker was replaced by a value.
    EXPECT_FALSE(text.contains(u'['));
    // A merged value keeps the marker's formatting, and is plain text now, not a field.
    QTextCursor c(editor.WPCover->document());
    // A cursor reports the format of the character before its position, so adding 1 reads the 'I'
    // of "Invoice", which sits inside the bold group of the template.
    c.setPosition(static_cast<int>(text.indexOf(QStringLiteral("Invoice"))) + 1);
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    EXPECT_FALSE(editor.WPCover->saveRtf().contains("MERGEFIELD"));

    // Changing the fields afterwards changes nothing; loading again does.
    editor.Recipient->setText(QStringLiteral("John Roe"));
    // The merge is a one-off copy. Editing a field afterwards does not reach the cover page until
    // the template is loaded again.
    EXPECT_TRUE(coverText().contains(QStringLiteral("Jane Doe")));
    whenModal<TCoverBrowse>([](TCoverBrowse* browse) { browse->Acceptbutton->click(); });
    child<QToolButton>("LoadCoverButton")->click();
    EXPECT_TRUE(coverText().startsWith(QStringLiteral("To: John Roe\n")));

    // The table is closed again: another window can open it.
    store::Table table;
    // Succeeds only if nothing is still holding the cover table after the browser closed.
    EXPECT_TRUE(store.OpenCoverDBF(table));
}

TEST_F(FaxEditorTest, TemplateWithEmptyFieldsShowsEmptyValuesAndTheDateAndTime) {
    // The picker is replaced by a lambda that returns kTemplate, so no browser is shown and the
    // merge runs with three empty fields.
    editor.setTemplatePicker([](QWidget*) { return std::optional<QByteArray>(kTemplate); });
    child<QToolButton>("LoadCoverButton")->click();
    const QStringList lines = coverText().split(u'\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("To: "));
    EXPECT_EQ(lines[1], QStringLiteral("Fax: "));
    EXPECT_EQ(lines[2], QStringLiteral("Re: "));
    EXPECT_EQ(lines[3], QStringLiteral("Date: ") + QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    // "Time: " alone is 6 characters, so a longer line shows that a time was filled in.
    EXPECT_TRUE(lines[4].size() > 6);
}

TEST_F(FaxEditorTest, CancelledOrEmptyTemplatePick) {
    editor.WPCover->loadRtf("{\\rtf1\\ansi kept\\par}");
    // Cancel in the browser: the cover page stays.
    whenModal<TCoverBrowse>([](TCoverBrowse* browse) { browse->CancelButton->click(); });
    child<QToolButton>("LoadCoverButton")->click();
    // A cancelled pick returns no value, and the cover page keeps its content.
    EXPECT_EQ(coverText(), QStringLiteral("kept"));
    // Accept on an empty table: an empty cover page.
    whenModal<TCoverBrowse>([](TCoverBrowse* browse) { browse->Acceptbutton->click(); });
    child<QToolButton>("LoadCoverButton")->click();
    // Accept on an empty table returns an empty page, which replaces the cover.
    EXPECT_TRUE(editor.WPCover->isEmpty());
}

TEST_F(FaxEditorTest, FieldValuesAreCutAtOneHundredCharacters) {
    // Raising the limit lets setText hold 150 characters, past what typing would allow.
    editor.Subject->setMaxLength(200);  // as if a caller filled it past the table's width
    editor.Subject->setText(QString(150, u's'));
    // Index 3 reads Subject here, and its 150 characters come back cut to 100. Indexes 0 and 6
    // give no value.
    EXPECT_EQ(editor.WPCoverGetTextToInsert(3)->size(), 100);
    EXPECT_FALSE(editor.WPCoverGetTextToInsert(6).has_value());
    EXPECT_FALSE(editor.WPCoverGetTextToInsert(0).has_value());
}

TEST_F(FaxEditorTest, PhoneBookPickFillsNameAndNumber) {
    {
        store::Table table;
        ASSERT_TRUE(store.OpenPhoneDBF(table));
        table.appendBlank();
        table.setField(table.fieldIndex("NAME"), "Acme Sales");
        table.setField(table.fieldIndex("PHONE"), "+1 555 0199");
        table.post();
        table.close();
    }
    editor.Subject->setText(QStringLiteral("untouched"));
    // OK takes the current row, the only one, and fills Recipient and FaxNumber from NAME and
    // PHONE. Subject is left alone.
    whenModal<TPhoneBook>([](TPhoneBook* book) { book->OKButton->click(); });
    child<QPushButton>("AddressButton")->click();
    EXPECT_EQ(editor.Recipient->text(), QStringLiteral("Acme Sales"));
    EXPECT_EQ(editor.FaxNumber->text(), QStringLiteral("+1 555 0199"));
    EXPECT_EQ(editor.Subject->text(), QStringLiteral("untouched"));

    // Cancel leaves the fields.
    editor.Recipient->setText(QStringLiteral("Someone"));
    whenModal<TPhoneBook>([](TPhoneBook* book) { book->Cancelbutton->click(); });
    child<QPushButton>("AddressButton")->click();
    EXPECT_EQ(editor.Recipient->text(), QStringLiteral("Someone"));
}

TEST_F(FaxEditorTest, AcceptAndCancelAndThePlacementIsRemembered) {
    // The window is closed first because exec shows it again as a modal dialog.
    editor.close();
    // Pairs each button's object name with the result exec must return when that button is
    // clicked.
    for (const auto& [button, result] : {std::pair{"OKButton", int(QDialog::Accepted)},
                                         std::pair{"CancelButton", int(QDialog::Rejected)}}) {
        const QString name = QString::fromLatin1(button);
        // The timer fires inside exec's event loop, where it types into Recipient and clicks the
        // button that ends the dialog.
        QTimer::singleShot(50, [this, name] {
            QTest::keyClicks(editor.Recipient, "typed");
            editor.findChild<QPushButton*>(name)->click();
        });
        EXPECT_EQ(editor.exec(), result) << button;
    }
    // The placement was written to the settings file in the test directory. It includes a Right
    // key.
    const settings::IniFile ini = settings::loadForUpdate(dir / settings::kSettingsFileName);
    EXPECT_TRUE(ini.hasKey("TFaxEditor_Placement", "Right"));
}

TEST_F(FaxEditorTest, NewFaxGetsTheDefaultFontAndSpellCheckRunsOnTheDocument) {
    settings.FontName = "DejaVu Sans";
    settings.FontSize = 14;
    // applyDefaultFont takes the font from settings, so text typed afterwards comes out at 14
    // points. Position 1 reads the first typed character.
    editor.applyDefaultFont();
    child<QToolButton>("DocumentButton")->click();
    QTest::keyClicks(editor.WPDoc->textEdit(), "Text");
    QTextCursor c(editor.WPDoc->document());
    c.setPosition(1);
    EXPECT_EQ(c.charFormat().fontPointSize(), 14);

    // The rest of the test needs a dictionary, so it is skipped where none is installed.
    if (!editor.spellChecker()->hasDictionary()) GTEST_SKIP() << "no Hunspell dictionary";
    // Records each message box shown. Checking the one correct word ends with exactly one "Spell
    // check complete" box.
    test::BoxAnswerer boxes;
    editor.WPDoc->spellCheckButton()->click();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Spell check complete"));
}

TEST_F(FaxEditorTest, DefaultFontButtonStoresTheChoiceButLeavesTheText) {
    child<QToolButton>("DocumentButton")->click();
    QTest::keyClicks(editor.WPDoc->textEdit(), "Existing");
    const QByteArray before = editor.WPDoc->saveRtf();
    whenModal<QFontDialog>([](QFontDialog* dialog) {
        QFont f(QStringLiteral("DejaVu Serif"));
        f.setPointSize(16);
        f.setItalic(true);
        dialog->setCurrentFont(f);
        dialog->accept();
    });
    // The chosen font is written to the settings file and copied into the editor's own settings.
    // The existing text keeps its format, so the saved RTF is unchanged.
    child<QToolButton>("DocDefFontbutton")->click();
    settings::Settings stored;
    stored.read(dir / settings::kSettingsFileName);
    EXPECT_EQ(stored.FontName, "DejaVu Serif");
    EXPECT_EQ(stored.FontSize, 16);
    EXPECT_TRUE(stored.FontItalic);
    EXPECT_FALSE(stored.FontBold);
    EXPECT_EQ(settings.FontName, "DejaVu Serif");
    EXPECT_EQ(editor.WPDoc->saveRtf(), before);
}

TEST_F(FaxEditorTest, HelpOpensItsTopic) {
    // The Help button shows the shared help window, which is closed afterwards so it does not
    // outlive the test.
    child<QPushButton>("Helpbutton")->click();
    ASSERT_NE(ui::helpWindow(), nullptr);
    EXPECT_TRUE(ui::helpWindow()->isVisible());
    ui::helpWindow()->window()->close();
}

// Writes the windows to PNG files for a person to look at (PELLORA_SCREENSHOTS=folder).
TEST_F(FaxEditorTest, Screenshots) {
    const char* folder = std::getenv("PELLORA_SCREENSHOTS");
    // Without the variable the test skips, so normal runs write no files.
    if (!folder) GTEST_SKIP() << "set PELLORA_SCREENSHOTS to a folder to get the pictures";
    editor.Recipient->setText(QStringLiteral("Jane Doe"));
    editor.FaxNumber->setText(QStringLiteral("555-0100"));
    editor.Subject->setText(QStringLiteral("Quarterly figures"));
    editor.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/fax-editor-recipient.png"));
    child<QToolButton>("DocumentButton")->click();
    editor.WPDoc->loadRtf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs28\\qc\\b Quarterly figures\\b0\\par"
                          "\\ql\\fs22 Dear Jane, here are the numbrs you asked for. Page one ends here.\\par"
                          "\\page Second page.\\par}");
    QApplication::processEvents();
    editor.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/fax-editor-document.png"));
    editor.SetZoom(70);
    QApplication::processEvents();
    editor.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/fax-editor-document-70.png"));
    // Where page one ends and page two begins.
    QScrollBar* bar = editor.WPDoc->textEdit()->verticalScrollBar();
    // Scrolls near the first page break: the page height turned into scroll units and scaled by
    // the 0.7 zoom, less 300, so the end of page one shows above the break.
    bar->setValue(static_cast<int>(kPageHeightTwips / kTwipsPerUnit * 0.7) - 300);
    QApplication::processEvents();
    editor.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/fax-editor-page-end.png"));

    child<QToolButton>("CoverButton")->click();
    QApplication::processEvents();
    editor.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/fax-editor-cover.png"));
    child<QToolButton>("DocumentButton")->click();
    editor.WPDoc->setWordWrap(true);
    QApplication::processEvents();
    editor.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/fax-editor-word-wrap.png"));
    // Word wrap is turned off again so the spell-check and paragraph pictures show the document as
    // it was before.
    editor.WPDoc->setWordWrap(false);

    TSpellCheckDialog spell(editor.WPDoc, *editor.spellChecker());
    spell.show();
    // Waits until the dialog shows a word to correct or reports that it has finished.
    test::waitFor([&] { return !spell.Word->text().isEmpty() || spell.finished(); });
    spell.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/spell-check.png"));
    // reject closes the spell-check dialog before the paragraph dialog is built on the same text
    // edit.
    spell.reject();
    TParagraphPropDlg paragraph(editor.WPDoc->textEdit());
    paragraph.show();
    QApplication::processEvents();
    paragraph.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/paragraph.png"));
}

}  // namespace
}  // namespace pellora::compose
