// Cover-sheet templates: the browser in manage and pick modes and the template editor, used as a
// person would (type, insert fields, click), reading the cover sheet table afterwards.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose/cover_browse.h"
#include "compose/cover_editor.h"
#include "compose/modal.h"
#include "compose/rich_text_editor.h"
#include "richtext/merge_fields.h"
#include "richtext/rtf_reader.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"

namespace pellora::compose {
namespace {

using test::BoxAnswerer;
using test::whenModal;

// An RTF template with a single merge field whose result text is "[RECIPIENT]", so plainTextOf
// turns it into "Dear [RECIPIENT]", which is the page the clone and pick tests expect.
constexpr const char* kGreeting =
    "{\\rtf1\\ansi Dear {\\field{\\*\\fldinst MERGEFIELD RECIPIENT}{\\fldrslt [RECIPIENT]}}\\par}";

// One row of the cover table, reduced to its description and its page as plain text. The defaulted
// == compares both members, so whole tables can be compared as vectors in a single EXPECT_EQ.
struct Template {
    std::string description;
    std::string text;  // the page as plain text
    bool operator==(const Template&) const = default;
};

// Parses the RTF into a throwaway document and returns only its text. Tests can then compare
// stored memos without depending on the RTF markup the editor writes.
QString plainTextOf(const std::string& rtf) {
    QTextDocument document;
    richtext::readRtf(QByteArrayView(rtf.data(), qsizetype(rtf.size())), document);
    return document.toPlainText();
}

// The colours the markers of a document are drawn in.
std::vector<QColor> markerColours(const QTextDocument* document) {
    // Walks every fragment of every block in document order and keeps the foreground colour of
    // each one that isFieldMarker accepts. A template with a single marker therefore gives a
    // single colour.
    std::vector<QColor> out;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (richtext::isFieldMarker(it.fragment().charFormat()))
                out.push_back(it.fragment().charFormat().foreground().color());
    return out;
}

// Each test gets a new TempDir, a FaxStore on it and the cover table opened in SetUp. The members
// are declared in this order because store is built from dir.path().
class CoverTest : public ::testing::Test {
protected:
    // ASSERT here stops the test before its body runs if the cover table cannot be opened.
    void SetUp() override { ASSERT_TRUE(store.OpenCoverDBF(table)); }
    void TearDown() override { table.close(); }

    // Reads DESCRIPT and the COVER memo (as plain text) from first to eof. It then goes back to
    // the record that was current, so calling it in the middle of a test does not move the
    // browser's position.
    std::vector<Template> templates() {
        std::vector<Template> out;
        const std::uint32_t keep = table.recNo();
        for (bool ok = table.first(); ok && !table.eof(); ok = table.next())
            out.push_back({table.getString(table.fieldIndex("DESCRIPT")),
                           plainTextOf(table.getMemo(table.fieldIndex("COVER"))).toStdString()});
        table.go(keep);
        return out;
    }

    // Appends a blank record, fills both fields and posts it. The record counts as stored once
    // post is called.
    void add(const char* description, const char* rtf) {
        table.appendBlank();
        table.setField(table.fieldIndex("DESCRIPT"), description);
        table.setMemo(table.fieldIndex("COVER"), rtf);
        table.post();
    }

    test::TempDir dir;
    store::FaxStore store{dir.path()};
    store::Table table;
    settings::Settings settings;
};

// The description box gets 40 characters, and only the first 35 are stored. The page is typed text
// with two markers between the words.
TEST_F(CoverTest, NewStartsBlankAndStoresTheDescriptionCutTo35AndTheFields) {
    TCoverBrowse browser(table, BrowseMode::Manage, dir.path(), settings);
    browser.show();
    EXPECT_TRUE(browser.CloseButton->isVisible());
    EXPECT_FALSE(browser.Acceptbutton->isVisible());
    EXPECT_FALSE(browser.CancelButton->isVisible());

    QString startedWith;
    QString pageAtStart = QStringLiteral("not seen");
    // whenModal is set up before the click that opens the editor, because the callback has to act
    // on the editor while it is shown modally.
    whenModal<TCoverEditor>([&](TCoverEditor* editor) {
        startedWith = editor->CoverDescription->text();
        pageAtStart = editor->WPCover->document()->toPlainText();
        editor->CoverDescription->clear();
        QTest::keyClicks(editor->CoverDescription, QString(40, u'D'));
        QTest::keyClicks(editor->WPCover->textEdit(), QStringLiteral("To "));
        // The menu texts are passed as the menu shows them, "&Date" with its accelerator ampersand
        // included. They insert [RECIPIENT] and [DATE].
        editor->InsertMenuItemClick(QStringLiteral("Recipient"));
        QTest::keyClicks(editor->WPCover->textEdit(), QStringLiteral(" on "));
        editor->InsertMenuItemClick(QStringLiteral("&Date"));
        editor->OKbutton->click();
    });
    browser.NewButton->click();
    EXPECT_EQ(startedWith, QStringLiteral("{description}"));
    EXPECT_EQ(pageAtStart, QString());
    // "To " + "[RECIPIENT]" + " on " + "[DATE]" gives the expected page, and 40 'D's cut to 35
    // gives the expected description.
    ASSERT_EQ(templates(), (std::vector<Template>{{std::string(35, 'D'), "To [RECIPIENT] on [DATE]"}}));
    // The markers are merge fields in the stored RTF, as a word processor reads them.
    table.first();
    const std::string rtf = table.getMemo(table.fieldIndex("COVER"));
    EXPECT_NE(rtf.find("MERGEFIELD RECIPIENT"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("MERGEFIELD DATE"), std::string::npos) << rtf;
    // Red is how the editor shows markers, not a colour of the template.
    EXPECT_EQ(rtf.find("\\red255\\green0\\blue0"), std::string::npos) << rtf;
    // The grid already shows the new row without reopening the browser.
    EXPECT_EQ(browser.CoverGrid->model()->rowCount(), 1);
}

// "FAX NUMBER" inserts [FAX#] and "Time" inserts [TIME]. Every marker fragment must be red.
TEST_F(CoverTest, InsertedFieldsShowInRedInTheEditor) {
    TCoverEditor editor(settings, dir.path());
    editor.show();
    editor.InsertMenuItemClick(QStringLiteral("FAX NUMBER"));
    editor.InsertMenuItemClick(QStringLiteral("Time"));
    const QTextDocument* document = editor.WPCover->document();
    bool sawMarker = false;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!richtext::isFieldMarker(format)) continue;
            sawMarker = true;
            // A marker fragment must be exactly one of the two markers. If a marker is split or
            // merged with the text around it, the test fails and prints that fragment's text.
            EXPECT_TRUE(it.fragment().text() == QStringLiteral("[FAX#]") ||
                        it.fragment().text() == QStringLiteral("[TIME]"))
                << it.fragment().text().toStdString();
            EXPECT_EQ(format.foreground().color(), QColor(Qt::red));
        }
    }
    // Makes sure the test cannot pass by finding no markers at all.
    EXPECT_TRUE(sawMarker);
}

// The block ends the editor's life before PLX.INI is read, so the placement has to be on disk
// after a Cancel.
TEST_F(CoverTest, ZoomMenuSetsTheViewAndTheButtonAndTheEditorKeepsItsPlacement) {
    {
        TCoverEditor editor(settings, dir.path());
        editor.show();
        EXPECT_EQ(editor.Zoombutton->text(), QStringLiteral("100%"));
        editor.ZoomMenu->findChild<QAction*>(QStringLiteral("Zoom70"))->trigger();
        EXPECT_EQ(editor.WPCover->zoom(), 70);
        EXPECT_EQ(editor.Zoombutton->text(), QStringLiteral("70%"));
        // Emitting aboutToShow without opening the menu runs the code that sets the check marks
        // from the current zoom.
        emit editor.ZoomMenu->aboutToShow();
        EXPECT_TRUE(editor.ZoomMenu->findChild<QAction*>(QStringLiteral("Zoom70"))->isChecked());
        EXPECT_FALSE(editor.ZoomMenu->findChild<QAction*>(QStringLiteral("Zoom100"))->isChecked());
        editor.move(40, 30);
        editor.resize(800, 650);
        editor.CancelButton->click();
    }
    // The placement is kept under this key in PLX.INI in the test's own directory.
    EXPECT_NE(test::readFile(dir / "PLX.INI").find("TCoverEditor_Placement"), std::string::npos);
    TCoverEditor again(settings, dir.path());
    // A new editor built with the same settings and directory comes back at the 800x650 set before
    // the Cancel.
    EXPECT_EQ(again.size(), QSize(800, 650));
}

TEST_F(CoverTest, CloneCopiesTheCurrentTemplateAndTheNextNewStartsBlank) {
    add("Letter", kGreeting);
    table.first();
    TCoverBrowse browser(table, BrowseMode::Manage, dir.path(), settings);
    browser.show();

    QString cloneDescription, clonePage;
    whenModal<TCoverEditor>([&](TCoverEditor* editor) {
        cloneDescription = editor->CoverDescription->text();
        clonePage = editor->WPCover->document()->toPlainText();
        editor->OKbutton->click();
    });
    browser.CloneButton->click();
    // The clone's description is the current one with "[clone]" put in front. Its page is a copy
    // of the current page.
    EXPECT_EQ(cloneDescription, QStringLiteral("[clone]Letter"));
    EXPECT_EQ(clonePage, QStringLiteral("Dear [RECIPIENT]"));

    QString newDescription, newPage;
    whenModal<TCoverEditor>([&](TCoverEditor* editor) {
        newDescription = editor->CoverDescription->text();
        newPage = editor->WPCover->document()->toPlainText();
        editor->CancelButton->click();
    });
    // New right after a Clone must start blank, so nothing from the clone carries over.
    browser.NewButton->click();
    EXPECT_EQ(newDescription, QStringLiteral("{description}"));
    EXPECT_EQ(newPage, QString());

    // The Cancel on New added nothing. The table holds the original and the clone, in the order
    // they were written.
    EXPECT_EQ(templates(), (std::vector<Template>{{"Letter", "Dear [RECIPIENT]"},
                                                  {"[clone]Letter", "Dear [RECIPIENT]"}}));
}

TEST_F(CoverTest, CancelWritesNothing) {
    add("Letter", kGreeting);
    table.first();
    const std::vector<Template> before = templates();
    TCoverBrowse browser(table, BrowseMode::Manage, dir.path(), settings);
    browser.show();
    // Each button opens the editor. The test types into both fields and then cancels. SCOPED_TRACE
    // names the button in any failure.
    for (QPushButton* button : {browser.NewButton, browser.ModifyButton, browser.CloneButton}) {
        SCOPED_TRACE(button->objectName().toStdString());
        whenModal<TCoverEditor>([](TCoverEditor* editor) {
            QTest::keyClicks(editor->CoverDescription, QStringLiteral("changed"));
            QTest::keyClicks(editor->WPCover->textEdit(), QStringLiteral("changed"));
            editor->CancelButton->click();
        });
        button->click();
        EXPECT_EQ(templates(), before);
    }
}

TEST_F(CoverTest, EditStoresTheChangedDescriptionAndPage) {
    add("Letter", kGreeting);
    table.first();
    TCoverBrowse browser(table, BrowseMode::Manage, dir.path(), settings);
    browser.show();
    std::vector<QColor> loadedMarkers;
    whenModal<TCoverEditor>([&](TCoverEditor* editor) {
        loadedMarkers = markerColours(editor->WPCover->document());
        editor->CoverDescription->setText(QStringLiteral("Memo"));
        QTextEdit* text = editor->WPCover->textEdit();
        // Moving to the end makes " Regards" follow the marker instead of landing before "Dear".
        text->moveCursor(QTextCursor::End);
        QTest::keyClicks(text, QStringLiteral(" Regards"));
        editor->OKbutton->click();
    });
    browser.ModifyButton->click();
    // A template loaded from the table shows its one marker in red, the same as a freshly inserted
    // one.
    EXPECT_EQ(loadedMarkers, std::vector<QColor>{QColor(Qt::red)});
    EXPECT_EQ(templates(), (std::vector<Template>{{"Memo", "Dear [RECIPIENT] Regards"}}));
}

TEST_F(CoverTest, DeletingTheLastTemplateLeavesAnEmptyListWhereEditOnlyBeeps) {
    add("Letter", kGreeting);
    table.first();
    TCoverBrowse browser(table, BrowseMode::Manage, dir.path(), settings);
    browser.show();
    {
        // Answers Yes to the confirmation and records each box shown. The scope ends it before the
        // clicks on the empty list.
        BoxAnswerer yes(QMessageBox::Yes);
        browser.DeleteButton->click();
        ASSERT_EQ(yes.seen().size(), 1u);
        EXPECT_EQ(yes.seen()[0].title, QStringLiteral("Delete"));
        EXPECT_EQ(yes.seen()[0].text, QStringLiteral("Delete the current cover template?:\nLetter"));
        // No is the default button, so pressing Enter on the box does not delete.
        EXPECT_EQ(yes.seen()[0].defaultButton, QMessageBox::No);
    }
    EXPECT_TRUE(templates().empty());
    EXPECT_EQ(browser.CoverGrid->model()->rowCount(), 0);

    // On an empty list none of Modify, Clone or Delete may open an editor. editorOpened would show
    // it if one did.
    bool editorOpened = false;
    whenModal<TCoverEditor>([&](TCoverEditor* editor) {
        editorOpened = true;
        editor->CancelButton->click();
    }, 20);
    for (QPushButton* button : {browser.ModifyButton, browser.CloneButton, browser.DeleteButton})
        button->click();
    // Gives any editor that might open time to appear before the flag is checked.
    QTest::qWait(400);
    EXPECT_FALSE(editorOpened);
}

TEST_F(CoverTest, PickGivesTheChosenTemplateOrAnEmptyPageOnAnEmptyList) {
    // pickCoverTemplate opens the table itself through the store, so the fixture's handle is
    // closed first. It is closed again at 397.
    table.close();
    whenModal<TCoverBrowse>([](TCoverBrowse* browser) { browser->Acceptbutton->click(); });
    auto picked = pickCoverTemplate(store, settings);
    ASSERT_TRUE(picked);
    // Accept on an empty list gives a value holding an empty page. This is not the same as the
    // empty optional that Cancel returns.
    EXPECT_TRUE(picked->isEmpty());

    ASSERT_TRUE(store.OpenCoverDBF(table));
    // "B letter" is added before "A letter", and row 1 yields "second", the B page. So the grid
    // lists the rows by description, not in the order they were added.
    add("B letter", "{\\rtf1 second}");
    add("A letter", kGreeting);
    table.close();
    whenModal<TCoverBrowse>([](TCoverBrowse* browser) {
        EXPECT_FALSE(browser->CloseButton->isVisible());
        QAbstractItemModel* model = browser->CoverGrid->model();
        browser->CoverGrid->setCurrentIndex(model->index(1, 0));
        browser->Acceptbutton->click();
    });
    picked = pickCoverTemplate(store, settings);
    ASSERT_TRUE(picked);
    EXPECT_EQ(plainTextOf(picked->toStdString()), QStringLiteral("second"));

    whenModal<TCoverBrowse>([](TCoverBrowse* browser) { browser->CancelButton->click(); });
    // Cancel gives no value at all.
    EXPECT_FALSE(pickCoverTemplate(store, settings));
}

}  // namespace
}  // namespace pellora::compose
