// The phone book browser and entry editor, used as a person would: New, Edit, Delete, Cancel,
// and picking an entry for a fax.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose/modal.h"
#include "compose/phone_book.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"

namespace pellora::compose {
namespace {

using test::BoxAnswerer;
using test::whenModal;

// One phone book record as the test reads it back; the defaulted equality compares both fields, so
// a whole list can be checked against an expected vector in one EXPECT_EQ.
struct Entry {
    std::string name;
    std::string phone;
    bool operator==(const Entry&) const = default;
};

// Each test gets a fresh temporary directory and a store rooted in it, with the phone table opened
// before the test and closed after it, so no test sees another's entries.
class PhoneBookTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store.OpenPhoneDBF(table)); }
    void TearDown() override { table.close(); }

    // The entries as the list shows them, in its order.
    std::vector<Entry> entries() {
        std::vector<Entry> out;
        // The record number is saved here and restored with go() below, so reading every entry
        // leaves the current record where the browser or the test put it; the loop ends when
        // first() or next() fails or eof() is reached.
        const std::uint32_t keep = table.recNo();
        for (bool ok = table.first(); ok && !table.eof(); ok = table.next())
            out.push_back({table.getString(table.fieldIndex("NAME")),
                           table.getString(table.fieldIndex("PHONE"))});
        table.go(keep);
        return out;
    }

    void add(const char* name, const char* phone) {
        // Writes straight into the table, not through the browser, so entries exist before a
        // browser opens.
        table.appendBlank();
        table.setField(table.fieldIndex("NAME"), name);
        table.setField(table.fieldIndex("PHONE"), phone);
        table.post();
    }

    // Clicks `button` and answers the entry editor it opens.
    static void clickAndEdit(QPushButton* button, const QString& name, const QString& number,
                             bool accept) {
        // The action is queued before the click because the editor runs modally inside click();
        // Ctrl+A selects what each field already holds, so the typed text replaces it, as an edit
        // of Ann needs.
        whenModal<TPhoneBookEditor>([=](TPhoneBookEditor* editor) {
            QTest::keyClick(editor->Name, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor->Name, name);
            QTest::keyClick(editor->Number, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor->Number, number);
            (accept ? editor->OKButton : editor->Cancelbutton)->click();
        });
        button->click();
    }

    test::TempDir dir;
    // Declared after dir because it is built from dir.path(), and members are initialised in
    // declaration order.
    store::FaxStore store{dir.path()};
    store::Table table;
};

TEST_F(PhoneBookTest, NewOnAnEmptyBookInPickModeEnablesAcceptAndPicksTheEntry) {
    TPhoneBook browser(table, BrowseMode::Pick, dir.path());
    browser.show();
    EXPECT_TRUE(browser.OKButton->isVisible());
    EXPECT_TRUE(browser.Cancelbutton->isVisible());
    EXPECT_FALSE(browser.Closebutton->isVisible());
    // With an empty book there is no row to pick, edit or delete, so OK, Modify and Delete start
    // disabled.
    EXPECT_FALSE(browser.OKButton->isEnabled());
    EXPECT_FALSE(browser.Modifybutton->isEnabled());
    EXPECT_FALSE(browser.Deletebutton->isEnabled());

    clickAndEdit(browser.Addbutton, QStringLiteral("Ann Smith"), QStringLiteral("555-0100"), true);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"Ann Smith", "555-0100"}}));
    EXPECT_TRUE(browser.OKButton->isEnabled());
    EXPECT_TRUE(browser.Modifybutton->isEnabled());

    // OK accepts the dialog, and the picked name and number are those of the entry just added.
    browser.OKButton->click();
    EXPECT_EQ(browser.result(), QDialog::Accepted);
    EXPECT_EQ(browser.PickedName(), QStringLiteral("Ann Smith"));
    EXPECT_EQ(browser.PickedNumber(), QStringLiteral("555-0100"));
}

TEST_F(PhoneBookTest, ManageModeShowsOnlyClose) {
    TPhoneBook browser(table, BrowseMode::Manage, dir.path());
    browser.show();
    EXPECT_FALSE(browser.OKButton->isVisible());
    EXPECT_FALSE(browser.Cancelbutton->isVisible());
    EXPECT_TRUE(browser.Closebutton->isVisible());
    browser.Closebutton->click();
    EXPECT_EQ(browser.result(), QDialog::Rejected);
}

// Names go in out of order and in mixed case, yet the grid shows anna before Bert, where a plain
// code-point order would put the capitals first; column 1 holds the number, so row 2, column 1 is
// Carl's 3.
TEST_F(PhoneBookTest, ListsNamesRegardlessOfCaseAndPicksTheChosenRow) {
    add("Bert", "2");
    add("anna", "1");
    add("Carl", "3");
    TPhoneBook browser(table, BrowseMode::Pick, dir.path());
    browser.show();
    auto* model = browser.PhoneGrid->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("anna"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Bert"));
    EXPECT_EQ(model->index(2, 1).data().toString(), QStringLiteral("3"));

    // The row chosen in the grid decides what OK picks.
    browser.PhoneGrid->setCurrentIndex(model->index(1, 0));
    browser.OKButton->click();
    EXPECT_EQ(browser.PickedName(), QStringLiteral("Bert"));
    EXPECT_EQ(browser.PickedNumber(), QStringLiteral("2"));
}

TEST_F(PhoneBookTest, EditStoresOnAcceptAndCancelChangesNothing) {
    add("Ann", "1");
    struct Case {
        const char* what;
        QPushButton* TPhoneBook::*button;
        const char* name;
        const char* number;
        bool accept;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {"edit, accepted", &TPhoneBook::Modifybutton, "Zoe", "99", true, {{"Zoe", "99"}}},
        {"edit, cancelled", &TPhoneBook::Modifybutton, "Zoe", "99", false, {{"Ann", "1"}}},
        {"new, cancelled", &TPhoneBook::Addbutton, "Zoe", "99", false, {{"Ann", "1"}}},
        // The editor checks nothing: an empty entry is stored as typed.
        {"new, empty", &TPhoneBook::Addbutton, "", "", true, {{"", ""}, {"Ann", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the one entry.
        for (bool ok = table.first(); ok && !table.eof(); ok = table.first()) table.deleteRecord();
        // The loop calls first() again after each deleteRecord(), so it removes the first record
        // until none is left; pack() runs before Ann is added back and made current with first(),
        // so Modify edits Ann.
        table.pack();
        add("Ann", "1");
        table.first();
        TPhoneBook browser(table, BrowseMode::Manage, dir.path());
        browser.show();
        clickAndEdit(browser.*c.button, QString::fromLatin1(c.name),
                     QString::fromLatin1(c.number), c.accept);
        // In the empty case the blank entry is listed before Ann; the cancelled cases leave the
        // single entry as it was.
        EXPECT_EQ(entries(), c.expected);
    }
}

TEST_F(PhoneBookTest, TheEditorTakesAtMostTheFieldWidths) {
    TPhoneBook browser(table, BrowseMode::Manage, dir.path());
    browser.show();
    const QString longName(40, u'N');
    const QString longNumber(30, u'9');
    clickAndEdit(browser.Addbutton, longName, longNumber, true);
    // Typing 40 and 30 characters leaves 35 and 25 in the stored entry.
    EXPECT_EQ(entries(),
              (std::vector<Entry>{{std::string(35, 'N'), std::string(25, '9')}}));
}

TEST_F(PhoneBookTest, DeleteAsksWithNoPreselectedAndDeletingTheOnlyEntryDisablesTheCommands) {
    add("Ann", "1");
    TPhoneBook browser(table, BrowseMode::Pick, dir.path());
    browser.show();
    {
        // The answerer replies No to the box opened inside this block and records it: a Question
        // with No as default that names the entry after a colon and line break, and the entry
        // survives.
        BoxAnswerer no(QMessageBox::No);
        browser.Deletebutton->click();
        ASSERT_EQ(no.seen().size(), 1u);
        EXPECT_EQ(no.seen()[0].title, QStringLiteral("Delete"));
        EXPECT_EQ(no.seen()[0].text, QStringLiteral("Delete the current phone book entry?:\nAnn"));
        EXPECT_EQ(no.seen()[0].defaultButton, QMessageBox::No);
        EXPECT_EQ(no.seen()[0].icon, QMessageBox::Question);
    }
    EXPECT_EQ(entries().size(), 1u);
    {
        // Yes deletes the only entry; with no row left the grid is empty and Modify, Delete and OK
        // are disabled again.
        BoxAnswerer yes(QMessageBox::Yes);
        browser.Deletebutton->click();
    }
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(browser.PhoneGrid->model()->rowCount(), 0);
    EXPECT_FALSE(browser.Modifybutton->isEnabled());
    EXPECT_FALSE(browser.Deletebutton->isEnabled());
    EXPECT_FALSE(browser.OKButton->isEnabled());
}

TEST_F(PhoneBookTest, PickThroughTheStoreOpensAndClosesTheTable) {
    add("Ann", "555");
    // The fixture's table is closed first because pickPhoneBookEntry opens it through the store
    // itself; each call's browser is answered by an action queued before the call.
    table.close();
    whenModal<TPhoneBook>([](TPhoneBook* browser) { browser->OKButton->click(); });
    const auto picked = pickPhoneBookEntry(store);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name, QStringLiteral("Ann"));
    EXPECT_EQ(picked->number, QStringLiteral("555"));

    whenModal<TPhoneBook>([](TPhoneBook* browser) { browser->Cancelbutton->click(); });
    // Cancel makes pickPhoneBookEntry return an empty result.
    EXPECT_FALSE(pickPhoneBookEntry(store));
    // The browser closed the table: it opens again exclusively.
    ASSERT_TRUE(store.OpenPhoneDBF(table));
}

}  // namespace
}  // namespace pellora::compose
