// The record commands through the main window, as a user runs them: New, Clone, Edit, Delete
// and Notes change the tables as intended, Cancel changes nothing, and the cover sheet and
// phone book menu items open their browsers.
#include "app/record_commands.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <map>

#include <gtest/gtest.h>

#include "app/edit_receive_notes.h"
#include "app/main_screen.h"
#include "compose/cover_browse.h"
#include "compose/fax_editor.h"
#include "compose/modal.h"
#include "compose/phone_book.h"
#include "compose/rich_text_editor.h"
#include "richtext/rtf_reader.h"
#include "store/fax_store.h"
#include "support/seed_record.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"
#include "ui/table_model.h"

namespace pellora::app {
namespace {

namespace fs = std::filesystem;
using compose::TFaxEditor;
using store::Table;
using test::BoxAnswerer;
using test::whenModal;

using Record = std::map<std::string, std::string>;

// Parses the stored RTF bytes into a scratch document and returns only its text, so memo fields
// compare as the words a user saw rather than as RTF markup.
QString plainText(const std::string& rtf) {
    QTextDocument document;
    richtext::readRtf(QByteArrayView(rtf.data(), qsizetype(rtf.size())), document);
    return document.toPlainText();
}

// Every field of the records (logicals as "T"/"F") not marked deleted, in record order; memos as plain text.
std::vector<Record> records(Table& t) {
    std::vector<Record> out;
    // The table is the one the open screen works on, so its current record is saved here and
    // restored at the end; without this, reading every record would leave the screen on the last
    // one.
    const std::uint32_t keep = t.recNo();
    // Record numbers run from 1 to recCount inclusive, and records marked deleted are skipped
    // rather than stopping the loop.
    for (std::uint32_t n = 1; n <= t.recCount(); ++n) {
        t.go(n);
        if (t.deleted()) continue;
        Record r;
        for (std::size_t f = 0; f < t.fields().size(); ++f) {
            const auto& field = t.fields()[f];
            std::string value;
            if (field.type == 'M')
                value = plainText(t.getMemo(int(f))).toStdString();
            else if (field.type == 'L')
                value = t.getLogical(int(f)) ? "T" : "F";
            else
                value = t.getString(int(f));
            // Numbers are stored right aligned.
            value.erase(0, value.find_first_not_of(' ') == std::string::npos
                               ? value.size()
                               : value.find_first_not_of(' '));
            // Keyed by field name, so a Record equals an expected map only if the map lists every
            // field. After the trim above, a right-aligned PAGES of "  3" becomes "3" and an
            // all-blank "   " becomes "".
            r[field.name] = value;
        }
        out.push_back(r);
    }
    t.go(keep);
    return out;
}

// Each test gets a fresh temporary folder. The main screen is built on it by start(), after any
// seeding, so the screen opens tables that already hold the seeded records.
class RecordCommandsTest : public ::testing::Test {
protected:
    void seedOutgoing(const Record& values) { seed(values, true); }
    void seedReceived(const Record& values) { seed(values, false); }

    // outgoing picks the table: true seeds the sent-fax table, false the received-fax table.
    void seed(const Record& values, bool outgoing) {
        ASSERT_TRUE(test::seedRecord(dir.path(), outgoing, values));
    }

    // PLX.INI is written only when absent, so a test that wrote its own settings, such as the one
    // with a [User] section, keeps them.
    void start() {
        // A program already set up: a first start would open the Preferences wizard.
        if (!fs::exists(dir / "PLX.INI")) test::writeFile(dir / "PLX.INI", "[Modem]\nComPort=0\n");
        screen = std::make_unique<TMainScreen>(dir.path());
        screen->FormActivate();
        // FormActivate is followed by a wait until the window shows, so later clicks reach a
        // visible window.
        ASSERT_TRUE(test::waitFor([&] { return screen->isVisible(); }));
    }

    void TearDown() override {
        if (screen && screen->isVisible()) screen->close();
        screen.reset();
    }

    // Widgets and actions are found by object name, so tests press the same buttons and menu items
    // a user would.
    QToolButton* button(const char* name) { return screen->findChild<QToolButton*>(name); }
    QAction* item(const char* name) { return screen->findChild<QAction*>(name); }
    // These are the tables the running screen holds, so records() reads what the commands wrote,
    // not a fresh copy.
    Table& outgoing() { return screen->store().faxTable(); }
    Table& received() { return screen->store().recTable(); }

    // A null QString leaves that edit as it is, while a non-null one replaces its text. An empty
    // docText adds nothing. The editor is closed with OK when accept is true and with Cancel
    // otherwise.
    static void fillAndClose(TFaxEditor* editor, const QString& recipient, const QString& subject,
                             const QString& number, const QString& docText, bool accept) {
        for (auto [edit, text] : {std::pair{editor->Recipient, recipient},
                                  std::pair{editor->Subject, subject},
                                  std::pair{editor->FaxNumber, number}}) {
            // {} passes a null QString, so callers that pass {} keep what the editor already
            // shows, such as a recipient picked from the phone book.
            if (text.isNull()) continue;
            edit->clear();
            QTest::keyClicks(edit, text);
        }
        if (!docText.isEmpty()) {
            QTextEdit* doc = editor->WPDoc->textEdit();
            // Typing starts at the end, so the text is appended: "Document text" plus " and more"
            // gives "Document text and more".
            doc->moveCursor(QTextCursor::End);
            QTest::keyClicks(doc, docText);
        }
        editor->findChild<QPushButton*>(accept ? "OKButton" : "CancelButton")->click();
    }

    test::TempDir dir;
    std::unique_ptr<TMainScreen> screen;
};

// A fully sent fax in the shape records() returns: logicals as "T", the date as yyyyMMdd, and
// memos as plain text.
const Record kSentFax = {{"RECIPIENT", "Ann"},       {"SUBJECT", "Prices"},
                         {"PHONE", "555-0100"},      {"SENT", "T"},
                         {"DATESENT", "20240301"},   {"TIMESENT", "10:15"},
                         {"PAGES", "3"},             {"LASTRESULT", "Fax sent"},
                         {"RTFCOVER", "Cover text"}, {"RTFDOC", "Document text"}};

// The modal handler is set up before the click that opens the editor. The same typing is done
// twice, cancelled first and then accepted, so the only difference is the closing button.
TEST_F(RecordCommandsTest, NewStoresTheTypedFaxAsUnsentAndCancelAddsNothing) {
    start();
    whenModal<TFaxEditor>([](TFaxEditor* editor) {
        fillAndClose(editor, "Bob", "Order", "555-0199", "Please ship", false);
    });
    button("NewButton")->click();
    EXPECT_TRUE(records(outgoing()).empty());

    whenModal<TFaxEditor>([](TFaxEditor* editor) {
        fillAndClose(editor, "Bob", "Order", "555-0199", "Please ship", true);
    });
    item("NewFaxItem")->trigger();
    // A new record is unsent: the sending fields stay blank and no cover was typed, so RTFCOVER is
    // empty.
    const Record expected = {{"RECIPIENT", "Bob"}, {"SUBJECT", "Order"},  {"PHONE", "555-0199"},
                             {"SENT", "F"},        {"DATESENT", ""},      {"TIMESENT", ""},
                             {"PAGES", ""},        {"LASTRESULT", ""},    {"RTFCOVER", ""},
                             {"RTFDOC", "Please ship"}};
    auto stored = records(outgoing());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], expected);
    // Once a record exists, the model shows it and Edit and Clone become enabled.
    EXPECT_EQ(screen->outgoingModel()->rowCount(), 1);
    EXPECT_TRUE(button("EditButton")->isEnabled());
    EXPECT_TRUE(button("CloneButton")->isEnabled());
}

// The whole way of a new fax: the recipient picked from the phone book, a template loaded with
// this fax's values, and the record holding what the user saw.
TEST_F(RecordCommandsTest, NewFaxWithARecipientFromThePhoneBookAndACoverFromATemplate) {
    {
        // The store and both tables live only in this block, so they are gone before start() opens
        // the same files.
        store::FaxStore store(dir.path());
        Table phone, cover;
        ASSERT_TRUE(store.OpenPhoneDBF(phone));
        phone.appendBlank();
        phone.setField(phone.fieldIndex("NAME"), "Ann Smith");
        phone.setField(phone.fieldIndex("PHONE"), "555-0100");
        phone.post();
        ASSERT_TRUE(store.OpenCoverDBF(cover));
        cover.appendBlank();
        cover.setField(cover.fieldIndex("DESCRIPT"), "Letter");
        // The template's merge fields show placeholder results. Loading it in the editor fills
        // them with this fax's recipient and number, which gives "To Ann Smith at 555-0100".
        cover.setMemo(cover.fieldIndex("COVER"),
                      "{\\rtf1\\ansi To {\\field{\\*\\fldinst MERGEFIELD RECIPIENT}"
                      "{\\fldrslt [RECIPIENT]}} at {\\field{\\*\\fldinst MERGEFIELD FAX#}"
                      "{\\fldrslt [FAX#]}}\\par}");
        cover.post();
    }
    start();
    QString coverShown;
    whenModal<TFaxEditor>([&](TFaxEditor* editor) {
        // The phone book opens from inside the editor, so its handler is set up within the
        // editor's handler. OK takes the only entry.
        whenModal<compose::TPhoneBook>(
            [](compose::TPhoneBook* book) { book->OKButton->click(); });
        editor->findChild<QPushButton*>("AddressButton")->click();
        whenModal<compose::TCoverBrowse>(
            [](compose::TCoverBrowse* browser) { browser->Acceptbutton->click(); });
        editor->findChild<QToolButton*>("LoadCoverButton")->click();
        coverShown = editor->WPCover->document()->toPlainText();
        fillAndClose(editor, {}, "Hello", {}, {}, true);
    });
    button("NewButton")->click();
    EXPECT_EQ(coverShown, QStringLiteral("To Ann Smith at 555-0100"));
    const auto stored = records(outgoing());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("RECIPIENT"), "Ann Smith");
    EXPECT_EQ(stored[0].at("PHONE"), "555-0100");
    EXPECT_EQ(stored[0].at("RTFCOVER"), "To Ann Smith at 555-0100");
    // Both pickers closed their tables again.
    for (const char* file : {"PLXCOV.DBF", "PLXPB.DBF"}) {
        Table t;
        EXPECT_NO_THROW(t.open(dir / file)) << file;
    }
}

TEST_F(RecordCommandsTest, CloneCopiesTheTextsButNotTheSendingAndCutsALongSubject) {
    Record original = kSentFax;
    // 43 + 7 = 50 characters. With the 7-character "[clone]" in front, only 43 characters fit, so
    // the trailing "1234567" is cut.
    original["SUBJECT"] = std::string(43, 's') + "1234567";  // the full 50 characters
    seedOutgoing(original);
    start();
    QString subjectShown, coverShown, recipientShown;
    whenModal<TFaxEditor>([&](TFaxEditor* editor) {
        subjectShown = editor->Subject->text();
        recipientShown = editor->Recipient->text();
        coverShown = editor->WPCover->document()->toPlainText();
        fillAndClose(editor, {}, {}, {}, {}, true);
    });
    button("CloneButton")->click();
    EXPECT_EQ(subjectShown, QStringLiteral("[clone]") + QString(43, u's'));
    EXPECT_EQ(recipientShown, QStringLiteral("Ann"));
    EXPECT_EQ(coverShown, QStringLiteral("Cover text"));
    // The clone request is cleared once the clone is stored; the blank subject of the next New
    // checks the same thing from the user's side.
    EXPECT_FALSE(screen->recordCommands()->cloneRequest());

    const auto stored = records(outgoing());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], original);
    Record copy = original;
    copy["SUBJECT"] = "[clone]" + std::string(43, 's');
    // The copy keeps the texts and the number but none of the sending outcome.
    for (const char* field : {"DATESENT", "TIMESENT", "PAGES", "LASTRESULT"}) copy[field] = "";
    copy["SENT"] = "F";
    EXPECT_EQ(stored[1], copy);

    // The clone request ends with the clone: the next New starts blank.
    QString nextSubject = QStringLiteral("not seen");
    whenModal<TFaxEditor>([&](TFaxEditor* editor) {
        nextSubject = editor->Subject->text();
        fillAndClose(editor, {}, {}, {}, {}, false);
    });
    button("NewButton")->click();
    EXPECT_EQ(nextSubject, QString());
}

// Editing a sent fax changes its texts only: SENT, DATESENT, TIMESENT, PAGES and LASTRESULT are
// expected unchanged after OK.
TEST_F(RecordCommandsTest, EditingASentFaxKeepsItSentWithItsDateAndCancelChangesNothing) {
    seedOutgoing(kSentFax);
    start();
    whenModal<TFaxEditor>([](TFaxEditor* editor) {
        fillAndClose(editor, "Zed", "New prices", {}, " and more", false);
    });
    button("EditButton")->click();
    EXPECT_EQ(records(outgoing()), std::vector<Record>{kSentFax});

    whenModal<TFaxEditor>([](TFaxEditor* editor) {
        EXPECT_EQ(editor->WPDoc->document()->toPlainText(), QStringLiteral("Document text"));
        fillAndClose(editor, "Zed", "New prices", {}, " and more", true);
    });
    item("EditFaxItem")->trigger();
    Record edited = kSentFax;
    edited["RECIPIENT"] = "Zed";
    edited["SUBJECT"] = "New prices";
    edited["RTFDOC"] = "Document text and more";
    EXPECT_EQ(records(outgoing()), std::vector<Record>{edited});
    // Column 3 of the outgoing model shows the recipient, so the list reflects the edit without
    // reopening.
    EXPECT_EQ(screen->outgoingModel()->index(0, 3).data().toString(), QStringLiteral("Zed"));
}

// A damaged memo opens as far as it can be read and stays as it is unless the user accepts.
TEST_F(RecordCommandsTest, ADamagedMemoOpensWhatCanBeReadAndCancelKeepsItsBytes) {
    seedOutgoing(kSentFax);
    // A string literal would end at the embedded NUL, so the '\0' is added as a char to keep it in
    // the memo's bytes.
    const std::string damaged = std::string("{\\rtf1\\ansi Kept {\\b text\\'") + '\0' + "\xff{{{";
    {
        store::FaxStore store(dir.path());
        ASSERT_TRUE(store.OpenFaxDBF());
        Table& t = store.faxTable();
        t.first();
        t.edit();
        t.setMemo(t.fieldIndex("RTFDOC"), damaged);
        t.post();
        t.close();
    }
    start();
    QString shown;
    whenModal<TFaxEditor>([&](TFaxEditor* editor) {
        shown = editor->WPDoc->document()->toPlainText();
        fillAndClose(editor, {}, {}, {}, {}, false);
    });
    button("EditButton")->click();
    // Only the start is checked, since the memo is read only as far as it can be.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Kept text"))) << shown.toStdString();
    outgoing().first();
    // Cancel must leave the memo byte for byte as it was, NUL included.
    EXPECT_EQ(outgoing().getMemo(outgoing().fieldIndex("RTFDOC")), damaged);
}

// Cancel runs before Accept, so both rounds open with "old note" shown.
TEST_F(RecordCommandsTest, NotesOfAReceivedFaxAreStoredOnAcceptOnly) {
    seedReceived({{"FROM", "ACME"}, {"DATEREC", "20240401"}, {"TIMEREC", "08:30"},
                  {"FAXFILE", "FAX0001.PLF"}, {"NOTES", "old note"}});
    start();
    // On the incoming page, Edit acts on the received table and opens the notes dialog instead of
    // the fax editor.
    screen->TabSetClick(TMainScreen::IncomingPage);
    for (bool accept : {false, true}) {
        QString descript, notesShown;
        whenModal<TEditReceiveNotes>([&](TEditReceiveNotes* dialog) {
            descript = dialog->Descript->text();
            notesShown = dialog->Notes->text();
            dialog->Notes->clear();
            // Seventy characters are typed but sixty are expected to be stored, so the length
            // limit shows on accept.
            QTest::keyClicks(dialog->Notes, QString(70, u'n'));
            (accept ? dialog->AcceptButton : dialog->CancelButton)->click();
        });
        button("EditButton")->click();
        EXPECT_EQ(descript, QStringLiteral("From: ACME"));
        EXPECT_EQ(notesShown, QStringLiteral("old note"));
        const auto stored = records(received());
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].at("NOTES"), accept ? std::string(60, 'n') : "old note");
    }
}

TEST_F(RecordCommandsTest, DeleteAsksFirstAndRemovesAReceivedFaxWithItsFileOnly) {
    seedOutgoing(kSentFax);
    seedReceived({{"FROM", "ACME"}, {"DATEREC", "20240401"}, {"FAXFILE", "FAX0001.PLF"}});
    fs::create_directories(dir / "receive");
    test::writeFile(dir / "receive" / "FAX0001.PLF", "fax");
    test::writeFile(dir / "receive" / "FAX0002.PLF", "another fax");
    start();

    screen->TabSetClick(TMainScreen::IncomingPage);
    {
        // Each answerer is confined to its block, so the No given here cannot answer the later
        // delete.
        BoxAnswerer no(QMessageBox::No);
        button("DeleteButton")->click();
        ASSERT_EQ(no.seen().size(), 1u);
        EXPECT_EQ(no.seen()[0].title, QStringLiteral("Delete"));
        // The question quotes the FROM field for a received fax and the SUBJECT for an outgoing
        // one, with lines split by "\r\n".
        EXPECT_EQ(no.seen()[0].text, QStringLiteral("Delete the current fax?\r\n(from: \"ACME\")"));
        EXPECT_EQ(no.seen()[0].defaultButton, QMessageBox::No);
    }
    EXPECT_EQ(records(received()).size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "receive" / "FAX0001.PLF"));
    {
        BoxAnswerer yes(QMessageBox::Yes);
        item("DeleteFaxItem")->trigger();
    }
    EXPECT_TRUE(records(received()).empty());
    EXPECT_EQ(screen->incomingModel()->rowCount(), 0);
    EXPECT_FALSE(fs::exists(dir / "receive" / "FAX0001.PLF"));
    // Only the file named by the deleted record goes; FAX0002.PLF is kept.
    EXPECT_TRUE(fs::exists(dir / "receive" / "FAX0002.PLF"));
    // With no record left, Delete is disabled.
    EXPECT_FALSE(button("DeleteButton")->isEnabled());

    screen->TabSetClick(TMainScreen::OutgoingPage);
    {
        BoxAnswerer yes(QMessageBox::Yes);
        button("DeleteButton")->click();
        ASSERT_EQ(yes.seen().size(), 1u);
        EXPECT_EQ(yes.seen()[0].text,
                  QStringLiteral("Delete the current fax?\r\n(subject: \"Prices\")"));
    }
    EXPECT_TRUE(records(outgoing()).empty());
    // Deleting an outgoing record removes no file from the receive folder.
    EXPECT_TRUE(fs::exists(dir / "receive" / "FAX0002.PLF"));
    EXPECT_FALSE(button("EditButton")->isEnabled());
}

// A FAXFILE that is not a plain file name (a damaged or foreign table) deletes its record but
// never a file outside the receive folder, nor the folder itself.
TEST_F(RecordCommandsTest, DeletingAReceivedFaxReachesNoFileOutsideTheReceiveFolder) {
    // A name with a parent step, an empty name, "..", an absolute path and a backslash path: each
    // case deletes its record while PLX.INI and the receive folder stay.
    for (const char* name : {"../PLX.INI", "", "..", "/tmp", "..\\PLX.INI"}) {
        SCOPED_TRACE(name);
        seedReceived({{"FROM", "ACME"}, {"DATEREC", "20240401"}, {"FAXFILE", name}});
        test::writeFile(dir / "PLX.INI", "[User]\nName=kept\n[Modem]\nComPort=0\n");
        start();
        screen->TabSetClick(TMainScreen::IncomingPage);
        {
            BoxAnswerer yes(QMessageBox::Yes);
            button("DeleteButton")->click();
        }
        EXPECT_TRUE(records(received()).empty());
        EXPECT_TRUE(fs::exists(dir / "PLX.INI"));
        EXPECT_TRUE(fs::is_directory(dir / "receive"));
        // The screen is closed and dropped so the next case's start() opens the tables again with
        // the newly seeded record.
        screen->close();
        screen.reset();
    }
    // Any name containing a separator is not a plain file name.
    EXPECT_FALSE(isPlainFileName(QStringLiteral("a/b")));
    EXPECT_TRUE(isPlainFileName(QStringLiteral("FAX0001.PLF")));
}

TEST_F(RecordCommandsTest, DateAndTimeTextOfTheCurrentFax) {
    // The expected texts use the machine's own locale and short formats, so the test holds in any
    // locale.
    const QLocale locale;
    const QString day = locale.toString(QDate(2024, 3, 1), QLocale::ShortFormat);
    const QString time = locale.toString(QTime(10, 15), QLocale::ShortFormat);
    // sent chooses both the table that is seeded and the argument to GetDatetimeAsString.
    struct Case {
        const char* what;
        bool sent;
        Record values;
        QString expected;
    } cases[] = {
        {"not sent", true, {{"SENT", "F"}, {"DATESENT", "20240301"}}, QStringLiteral("not sent")},
        {"sent", true, {{"SENT", "T"}, {"DATESENT", "20240301"}, {"TIMESENT", "10:15"}},
         day + " at " + time},
        {"sent, no date", true, {{"SENT", "T"}, {"TIMESENT", "10:15"}}, "unknown at " + time},
        {"received", false, {{"DATEREC", "20240301"}, {"TIMEREC", "10:15"}}, day + " at " + time},
        {"received, morning", false, {{"DATEREC", "20240301"}, {"TIMEREC", "08:05"}},
         day + " at " + locale.toString(QTime(8, 5), QLocale::ShortFormat)},
        {"received, time not a time", false, {{"DATEREC", "20240301"}, {"TIMEREC", "later"}},
         day + " at later"},
        {"received, no date", false, {{"TIMEREC", "10:15"}}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both tables' files are removed so each case starts with a table holding only its own
        // single record.
        fs::remove(dir / "PLX.DBF");
        fs::remove(dir / "PLX.CDX");
        fs::remove(dir / "PLX.FPT");
        fs::remove(dir / "PLXREC.DBF");
        fs::remove(dir / "PLXREC.CDX");
        seed(c.values, c.sent);
        start();
        EXPECT_EQ(screen->recordCommands()->GetDatetimeAsString(c.sent), c.expected);
        screen->close();
        screen.reset();
    }
}

// Opened from the menu, each browser shows its Close button. Afterwards both table files must open
// again, so neither is still held.
TEST_F(RecordCommandsTest, CoverSheetsAndPhoneBookOpenTheirBrowsersAndCloseTheTables) {
    start();
    QString coverCaption, phoneCaption;
    whenModal<compose::TCoverBrowse>([&](compose::TCoverBrowse* browser) {
        coverCaption = browser->windowTitle();
        EXPECT_TRUE(browser->CloseButton->isVisible());
        browser->CloseButton->click();
    });
    item("CoverSheetsItem")->trigger();
    whenModal<compose::TPhoneBook>([&](compose::TPhoneBook* browser) {
        phoneCaption = browser->windowTitle();
        EXPECT_TRUE(browser->Closebutton->isVisible());
        browser->Closebutton->click();
    });
    item("PhoneBookItem")->trigger();
    EXPECT_EQ(coverCaption, QStringLiteral("Cover Sheet Template Browser"));
    EXPECT_EQ(phoneCaption, QStringLiteral("Phone Book Browser"));
    for (const char* file : {"PLXCOV.DBF", "PLXPB.DBF"}) {
        Table t;
        EXPECT_NO_THROW(t.open(dir / file)) << file << " is still held open";
    }
}

TEST_F(RecordCommandsTest, ATableThatCannotBeOpenedShowsNoBrowserAndNoMessage) {
    // One file is plain text and the other 40 bytes of 0xFF; neither opens as a table.
    test::writeFile(dir / "PLXCOV.DBF", "not a table");
    test::writeFile(dir / "PLXPB.DBF", std::string(40, '\xff'));
    start();
    BoxAnswerer boxes;
    bool browserShown = false;
    // Every 5 ms the timer closes any modal window and records that one appeared, so a wrongly
    // shown browser cannot block the test.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            browserShown = true;
            modal->close();
        }
    });
    watch.start(5);
    item("CoverSheetsItem")->trigger();
    item("PhoneBookItem")->trigger();
    store::FaxStore store(dir.path());
    settings::Settings settings;
    // The pickers called directly also report false for tables that cannot be opened.
    EXPECT_FALSE(compose::pickCoverTemplate(store, settings));
    EXPECT_FALSE(compose::pickPhoneBookEntry(store));
    // The wait lets the watch timer fire after the triggers before the checks are made.
    QTest::qWait(50);
    EXPECT_FALSE(browserShown);
    EXPECT_TRUE(boxes.seen().empty());
    // The unreadable file is left exactly as written.
    EXPECT_EQ(test::readFile(dir / "PLXCOV.DBF"), "not a table");
}

}  // namespace
}  // namespace pellora::app
