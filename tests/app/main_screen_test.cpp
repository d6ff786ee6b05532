// The main window driven as a user would: start-up over real tables, command states, the
// commands still to come, help, hints, placement, closing.
#include "app/main_screen.h"

#include <QAction>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/about_box.h"
#include "app/view_command.h"
#include "compose/modal.h"
#include "maintenance/configuration_info.h"
#include "maintenance/data_manager.h"
#include "settings/ini_file.h"
#include "store/fax_store.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"
#include "ui/help_window.h"
#include "ui/table_model.h"
#include "viewing/fax_viewer.h"

using pellora::app::TMainScreen;
using pellora::settings::IniFile;
using pellora::store::FaxStore;
using pellora::store::Table;
using pellora::test::BoxAnswerer;
using pellora::test::TempDir;
using pellora::test::waitFor;

namespace {

// Appends one outgoing record through the table's own calls: appendBlank opens a new record, each
// setField looks its column up by name, and post commits it. An empty date also leaves the send
// time empty, so unsent faxes carry no date or time. SENT is stored as "T" or "F", and the page
// count is always "3".
void addOutgoing(Table& t, const std::string& recipient, const std::string& date, bool sent) {
    t.appendBlank();
    t.setField(t.fieldIndex("RECIPIENT"), recipient);
    t.setField(t.fieldIndex("SUBJECT"), "About " + recipient);
    t.setField(t.fieldIndex("DATESENT"), date);
    t.setField(t.fieldIndex("TIMESENT"), date.empty() ? "" : "10:15");
    t.setField(t.fieldIndex("SENT"), sent ? "T" : "F");
    t.setField(t.fieldIndex("PAGES"), "3");
    t.post();
}

// Appends one received record. The time, the page count and the fax file name are the same for
// every record, so only DATEREC tells the records apart when the list is sorted newest first.
void addReceived(Table& t, const std::string& from, const std::string& date) {
    t.appendBlank();
    t.setField(t.fieldIndex("FROM"), from);
    t.setField(t.fieldIndex("DATEREC"), date);
    t.setField(t.fieldIndex("TIMEREC"), "08:30");
    t.setField(t.fieldIndex("PAGES"), "2");
    t.setField(t.fieldIndex("FAXFILE"), "FAX0001.PLF");
    t.post();
}

// Each test gets a new temporary program folder. It can seed tables and settings there, start the
// main window over them, and read back what the window wrote.
class MainScreenTest : public ::testing::Test {
protected:
    // Puts records in the program folder's tables before the program starts.
    void seed(int outgoing, int incoming) {
        // The store is opened on the program folder before any TMainScreen exists, so the window
        // finds these records when it starts. ASSERT inside this void helper leaves only the
        // helper, not the test.
        FaxStore store(dir.path());
        ASSERT_TRUE(store.OpenFaxDBF());
        ASSERT_TRUE(store.OpenRecFaxDBF());
        // Worked example for seed(4, …): i=0 gives date 20240301, sent; i=1 gives an empty date,
        // unsent; i=2 gives 20240303, sent; i=3 gives an empty date, unsent. The grid test relies
        // on exactly this: Recipient 2, then Recipient 0, then the two unsent ones. Past nine
        // records the day digit wraps and dates repeat.
        for (int i = 0; i < outgoing; ++i)
            addOutgoing(store.faxTable(), "Recipient " + std::to_string(i),
                        i % 2 ? "" : "2024030" + std::to_string(1 + i % 9), i % 2 == 0);
        // Incoming dates run 20240401, 20240402, 20240403 and so on, so for seed(…, 3) the newest
        // record is Sender 2.
        for (int i = 0; i < incoming; ++i)
            addReceived(store.recTable(), "Sender " + std::to_string(i),
                        "2024040" + std::to_string(1 + i % 9));
        // Both tables are closed before the window under test opens the same files.
        store.faxTable().close();
        store.recTable().close();
    }

    // A settings file of a program already set up (one naming its port), unless the text
    // names the port itself.
    void writeIni(const std::string& text) {
        // A settings text that already names ComPort is written as it stands. Any other text gets
        // a [Modem] section with port 0 added at its end.
        const bool port = text.find("ComPort=") != std::string::npos;
        pellora::test::writeFile(dir / "PLX.INI", port ? text : text + "[Modem]\nComPort=0\n");
    }

    // Starts the program. Without a settings file this would be the first start, which opens
    // the Preferences wizard (its own tests cover that); these tests start a set-up program.
    void start() {
        // Tests that wrote their own settings keep them. Otherwise a minimal set-up file is
        // written, so the start is never a first run.
        if (!std::filesystem::exists(dir / "PLX.INI")) writeIni("");
        screen = std::make_unique<TMainScreen>(dir.path());
        // The URL opener is replaced, so no browser is launched. Every URL is recorded, and
        // urlOpens decides whether the opening reports success.
        screen->setUrlOpener([this](const QUrl& url) {
            openedUrls.push_back(url);
            return urlOpens;
        });
        // FormActivate shows the window. The wait lets the event loop run until it is visible,
        // because the window is not shown synchronously.
        screen->FormActivate();
        ASSERT_TRUE(waitFor([&] { return screen->isVisible(); }));
    }

    // Called by gtest and also by hand between cases, hence the checks for a screen that is
    // missing or already hidden.
    void TearDown() override {
        if (screen && screen->isVisible()) {
            // With a fax in progress, close() would first ask whether to exit (see
            // ClosingWhileAFaxArrivesAsksFirst). Clearing the flag keeps teardown free of boxes.
            screen->setFaxInProgress(false);
            screen->close();
        }
        screen.reset();
        // The help window is deleted, so the next test does not find the previous test's window.
        if (auto* help = pellora::ui::helpWindow()) delete help;
    }

    // Looks a tool button up by object name. EXPECT rather than ASSERT, because gtest's ASSERT
    // macros can only be used in functions returning void.
    QToolButton* button(const char* name) {
        auto* b = screen->findChild<QToolButton*>(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    // Same lookup for menu actions, by object name.
    QAction* item(const char* name) {
        auto* a = screen->findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // Reloads the settings file from disk on every call, so the test sees what the window actually
    // wrote rather than a cached copy.
    IniFile ini() {
        IniFile f;
        f.load(dir / "PLX.INI");
        return f;
    }

    TempDir dir;
    std::unique_ptr<TMainScreen> screen;
    std::vector<QUrl> openedUrls;
    bool urlOpens = true;
};

// A start over an empty folder creates both tables with their index files and the receive folder.
// It opens on the outgoing page, not in receive mode.
TEST_F(MainScreenTest, StartsOverNewTablesWithTheLayoutOfTheMainWindow) {
    start();
    for (const char* file : {"PLX.DBF", "PLX.CDX", "PLXREC.DBF", "PLXREC.CDX"})
        EXPECT_TRUE(std::filesystem::exists(dir / file)) << file;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "receive"));
    // Window title, sizes and hint texts are compared character for character, trailing and double
    // spaces included.
    EXPECT_EQ(screen->windowTitle(), "Pellora ");
    EXPECT_EQ(screen->centralWidget()->size(), QSize(592, 383));
    EXPECT_EQ(screen->visiblePage(), TMainScreen::OutgoingPage);
    EXPECT_FALSE(screen->firstRun());
    EXPECT_FALSE(screen->receiveMode());

    const std::vector<std::pair<const char*, const char*>> buttons{
        {"NewButton", "&New"},       {"EditButton", "&Edit"},       {"CloneButton", "&Clone"},
        {"DeleteButton", "&Delete"}, {"SendButton", "&Send"},       {"ReceiveButton", "&Receive"},
        {"ViewButton", "&View"},     {"ExitButton", "E&xit"}};
    // lastX starts at -1, so the first button passes at x 0, and each later button must lie
    // strictly right of the one before.
    int lastX = -1;
    for (const auto& [name, caption] : buttons) {
        QToolButton* b = button(name);
        EXPECT_EQ(b->text(), caption);
        EXPECT_GT(b->x(), lastX) << name << " is left to right";
        lastX = b->x();
    }
    EXPECT_EQ(button("DeleteButton")->toolTip(), "Delete  the currently selected fax");
    EXPECT_EQ(item("DeleteFaxItem")->statusTip(), "Delete the currently selected fax");
    EXPECT_EQ(button("ViewButton")->toolTip(), "See a preview of and optionally  print the fax");
    EXPECT_EQ(item("RebuildIndexesItem")->statusTip(), "Do this every 2 weeks ");
    EXPECT_EQ(item("ExitItem")->statusTip(), "Exit to Windows");
    EXPECT_EQ(item("SendFaxItem")->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(item("ReceiveFaxesItem")->shortcut(), QKeySequence("Ctrl+R"));
    EXPECT_EQ(item("ViewFaxItem")->shortcut(), QKeySequence("Ctrl+V"));
    EXPECT_EQ(item("ExitItem")->shortcut(), QKeySequence("Ctrl+X"));
    EXPECT_TRUE(item("ShowHintsItem")->isCheckable());

    // The tab bar is found by its object name "TabSet".
    auto* tabs = screen->findChild<QTabBar*>("TabSet");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Outgoing");
    EXPECT_EQ(tabs->tabText(1), "Incoming");
    EXPECT_EQ(screen->findChild<QLabel*>("StatusLine")->height(), 32);
    EXPECT_EQ(screen->findChild<QWidget*>("ButtonBar")->height(), 45);

    // Menus in order, separators included.
    const QList<QAction*> menus = screen->menuBar()->actions();
    // Exactly two menus: File, then Help.
    ASSERT_EQ(menus.size(), 2);
    QStringList fileItems;
    // Separators are recorded as "-", so their positions are part of the expected list.
    for (QAction* a : menus[0]->menu()->actions()) fileItems << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(fileItems, QStringList({"&New Fax", "&Edit Fax", "Clone Fax", "Delete Fax",
                                      "Fax Log Cleanup", "-", "Send Fax", "Receive Faxes",
                                      "View/Print Fax", "-", "Simulated &Line", "C&over Sheets", "&Phone Book",
                                      "Rebuild &Indexes", "P&references", "-", "E&xit"}));
    QStringList helpItems;
    for (QAction* a : menus[1]->menu()->actions()) helpItems << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(helpItems,
              QStringList({"Contents", "Frequently Asked Questions (FAQ)",
                           "Configuration Information", "Technical Support", "About", "-",
                           "Troubleshooting Tips", "Visit Our Internet Website", "-",
                           "Show Hints"}));
}

// Seeds four outgoing records (two sent and dated, two unsent and undated) and three incoming
// ones. It then checks the columns, their widths in characters, the row order and how rows map to
// records.
TEST_F(MainScreenTest, GridsShowTheColumnsOfEachListNewestFirst) {
    seed(4, 3);
    start();
    auto* out = screen->outgoingModel();
    QStringList captions;
    for (int c = 0; c < out->columnCount(); ++c) captions << out->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(captions, QStringList({"Sent", "Date Sent", "Time Sent", "Recipient", "Phone",
                                     "Pages", "Subject", "Last Attempt"}));
    // Widths in characters, one per outgoing column in caption order; for example "Recipient" is
    // 20 and "Last Attempt" is 35.
    const std::vector<int> chars{3, 10, 5, 20, 15, 5, 20, 35};
    for (int c = 0; c < out->columnCount(); ++c) EXPECT_EQ(out->displayChars(c), chars[c]) << c;

    auto* in = screen->incomingModel();
    captions.clear();
    for (int c = 0; c < in->columnCount(); ++c) captions << in->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(captions, QStringList({"Date Rec'd", "Time Rec'd", "From", "Pages", "Notes", "Fax File"}));
    EXPECT_EQ(in->displayChars(4), 20);

    // Sent faxes newest first, then the unsent ones, whose "Sent" reads "No " (three characters).
    ASSERT_EQ(out->rowCount(), 4);
    // Row 0 is Recipient 2 (20240303) and row 1 is Recipient 0 (20240301). Rows 2 and 3 are the
    // undated, unsent records.
    EXPECT_EQ(out->data(out->index(0, 0)).toString(), "Yes");
    EXPECT_EQ(out->data(out->index(0, 3)).toString(), "Recipient 2");
    EXPECT_EQ(out->data(out->index(1, 3)).toString(), "Recipient 0");
    EXPECT_EQ(out->data(out->index(3, 0)).toString(), "No ");
    ASSERT_EQ(in->rowCount(), 3);
    // Sender 2 carries the latest date, 20240403, so it heads the incoming list.
    EXPECT_EQ(in->data(in->index(0, 2)).toString(), "Sender 2");

    // The lists are in their tags' order, and the grid's current row is the first record.
    Table& fax = screen->store().faxTable();
    // Each table's active order must be its named tag's number once the table holds records.
    EXPECT_EQ(fax.order(), fax.tagNumber("DATESENT"));
    Table& rec = screen->store().recTable();
    EXPECT_EQ(rec.order(), rec.tagNumber("DATETIME"));
    EXPECT_EQ(screen->outgoingGrid()->currentIndex().row(), 0);
    // recordAt maps a grid row to a table record number. On start the current row 0 and the
    // table's current record agree.
    EXPECT_EQ(out->recordAt(0), fax.recNo());

    // Choosing a row in the grid makes its record the one commands act on.
    screen->outgoingGrid()->setCurrentIndex(out->index(2, 0));
    // Setting the grid's current index must move the table's record pointer to the record behind
    // row 2.
    EXPECT_EQ(fax.recNo(), out->recordAt(2));
}

// The command table: with the visible page, receive mode and which lists are empty.
TEST_F(MainScreenTest, CommandStatesFollowThePageReceiveModeAndEmptyLists) {
    // Each case gives the visible page (0 outgoing, 1 incoming), receive mode and which lists are
    // empty. expected holds one '1' or '0' per command in the order of the comment below. Example:
    // {1, true, false, false, "000001001"} means incoming page, receiving, both lists filled, and
    // only View and Receive are enabled.
    struct Case {
        int page;
        bool receive, outgoingEmpty, incomingEmpty;
        // New, Clone, Send, Edit, Delete, View, Rebuild Indexes, Preferences, Receive
        const char* expected;
    } cases[] = {
        {0, false, false, false, "111111111"}, {0, false, true, false, "100000111"},
        {0, false, false, true, "111111111"},  {0, false, true, true, "100000111"},
        {0, true, false, false, "110111001"},  {0, true, true, false, "100000001"},
        {0, true, false, true, "110111001"},   {0, true, true, true, "100000001"},
        {1, false, false, false, "000111111"}, {1, false, true, false, "000111111"},
        {1, false, false, true, "000000111"},  {1, false, true, true, "000000111"},
        {1, true, false, false, "000001001"},  {1, true, true, false, "000001001"},
        {1, true, false, true, "000000001"},   {1, true, true, true, "000000001"},
    };
    // Only the first six flags have buttons. The menu items cover all nine.
    const char* buttonNames[] = {"NewButton",  "CloneButton", "SendButton",
                                 "EditButton", "DeleteButton", "ViewButton"};
    const char* itemNames[] = {"NewFaxItem",  "CloneFaxItem",  "SendFaxItem",
                               "EditFaxItem", "DeleteFaxItem", "ViewFaxItem",
                               "RebuildIndexesItem", "PreferencesItem", "ReceiveFaxesItem"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " receive " << c.receive
                                        << " outgoing empty " << c.outgoingEmpty
                                        << " incoming empty " << c.incomingEmpty);
        // Every case starts from scratch: the previous window is torn down and the folder emptied,
        // so the seeding and start apply to new tables. gtest's own TearDown later closes the last
        // case's window.
        TearDown();
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        // A list is filled with two records or left empty.
        seed(c.outgoingEmpty ? 0 : 2, c.incomingEmpty ? 0 : 2);
        start();
        // The page is switched before receive mode is set, and the assert below confirms receive
        // mode did not move it.
        if (c.page == 1) screen->TabSetClick(1);
        if (c.receive) screen->setReceiveMode(true);
        ASSERT_EQ(screen->visiblePage(), c.page);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(button(buttonNames[i])->isEnabled(), c.expected[i] == '1') << buttonNames[i];
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(item(itemNames[i])->isEnabled(), c.expected[i] == '1') << itemNames[i];
        // Clearing old faxes packs the tables like Rebuild Indexes: never while receiving.
        EXPECT_EQ(item("FaxLogCleanupItem")->isEnabled(), !c.receive);
        // Receive stays enabled in every case, because while receiving it is the STOP button.
        EXPECT_TRUE(button("ReceiveButton")->isEnabled());
        EXPECT_TRUE(button("ExitButton")->isEnabled());
        // A grid is disabled exactly when its list is empty.
        EXPECT_EQ(screen->outgoingGrid()->isEnabled(), !c.outgoingEmpty);
        EXPECT_EQ(screen->incomingGrid()->isEnabled(), !c.incomingEmpty);
        EXPECT_EQ(button("ReceiveButton")->text(), c.receive ? "STOP" : "&Receive");
    }
}

// Records are added behind the window's back. Only FaxTableCloseAndOpen followed by SetButtons
// makes the window notice, switching the empty table's record order (0) to the DATESENT tag.
TEST_F(MainScreenTest, EmptyListsRunInRecordOrderAndTakeTheirTagWhenRecordsArrive) {
    start();
    Table& fax = screen->store().faxTable();
    EXPECT_EQ(fax.order(), 0);
    addOutgoing(fax, "Late", "20240101", true);
    addOutgoing(fax, "Later", "20240202", true);
    screen->FaxTableCloseAndOpen();
    screen->SetButtons();
    EXPECT_EQ(fax.order(), fax.tagNumber("DATESENT"));
    EXPECT_TRUE(button("EditButton")->isEnabled());
    EXPECT_EQ(screen->outgoingModel()->rowCount(), 2);
    // "Later" (20240202) sorts before "Late" (20240101).
    EXPECT_EQ(screen->outgoingModel()->data(screen->outgoingModel()->index(0, 3)).toString(), "Later");

    // Deleting every record empties the list again: record order, commands off.
    for (bool ok = fax.first(); ok; ok = fax.first()) fax.deleteRecord();
    // After every record is deleted, the same two calls return to record order and switch Edit and
    // the grid off.
    screen->FaxTableCloseAndOpen();
    screen->SetButtons();
    EXPECT_EQ(fax.order(), 0);
    EXPECT_FALSE(button("EditButton")->isEnabled());
    EXPECT_FALSE(screen->outgoingGrid()->isEnabled());
    EXPECT_EQ(screen->outgoingModel()->rowCount(), 0);
}

// Close-and-reopen must land on the same record, and the model's and grid's current row must
// follow it (row 3 here).
TEST_F(MainScreenTest, CloseAndReopenKeepsTheCurrentRecord) {
    seed(5, 0);
    start();
    auto* model = screen->outgoingModel();
    screen->outgoingGrid()->setCurrentIndex(model->index(3, 0));
    const std::uint32_t recno = model->recordAt(3);
    screen->FaxTableCloseAndOpen();
    EXPECT_EQ(screen->store().faxTable().recNo(), recno);
    EXPECT_EQ(model->currentRow(), 3);
    EXPECT_EQ(screen->outgoingGrid()->currentIndex().row(), 3);
}

// Uses a real mouse click on the tab, not TabSetClick, so the tab bar's own signal path is what
// switches the page and the commands.
TEST_F(MainScreenTest, TheIncomingTabDisablesNewCloneAndSendEvenWithOutgoingFaxes) {
    seed(3, 0);
    start();
    EXPECT_TRUE(button("NewButton")->isEnabled());
    EXPECT_TRUE(button("SendButton")->isEnabled());
    auto* tabs = screen->findChild<QTabBar*>("TabSet");
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(screen->visiblePage(), TMainScreen::IncomingPage);
    EXPECT_FALSE(button("NewButton")->isEnabled());
    EXPECT_FALSE(button("CloneButton")->isEnabled());
    EXPECT_FALSE(button("SendButton")->isEnabled());
    EXPECT_FALSE(button("ViewButton")->isEnabled());  // the incoming list is empty
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(screen->visiblePage(), TMainScreen::OutgoingPage);
    EXPECT_TRUE(button("SendButton")->isEnabled());
}

// View from the menu, by a double click and by Enter on a row all run the View command. These
// outgoing faxes hold nothing to show: the blank fax is explained, "Error creating fax file"
// follows and no viewer opens. (The viewer itself: tests/viewing.)
TEST_F(MainScreenTest, EveryWayToViewRunsTheViewCommand) {
    // These seeded outgoing records name no fax file, so each way of viewing ends in the error box
    // checked below.
    seed(2, 2);
    start();
    bool viewerOpened = false;
    // Set only if a viewer window would be created. It is never reset between cases, so a viewer
    // opening in any case fails every case after it.
    screen->viewing()->onViewer = [&](pellora::viewing::TFaxViewer&) { viewerOpened = true; };
    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"View", [&] { item("ViewFaxItem")->trigger(); }},
        {"View by double click",
         [&] {
             QTableView* grid = screen->outgoingGrid();
             // Row 0, column 1 is a cell known to exist. Its centre is clicked and then double
             // clicked.
             const QRect cell = grid->visualRect(grid->model()->index(0, 1));
             // As the system delivers it: a click, then the double click.
             QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
             QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
         }},
        {"View by Enter on a row",
         [&] {
             QTableView* grid = screen->outgoingGrid();
             // The grid needs keyboard focus for Return to reach it.
             grid->setFocus();
             QTest::keyClick(grid, Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new answerer per case. It answers each message box and records it. Two boxes are
        // expected: the first explains the blank fax, the second names the failure.
        BoxAnswerer answerer;
        c.run();
        ASSERT_EQ(answerer.seen().size(), 2u);
        EXPECT_EQ(answerer.seen()[1].title, "Information");
        EXPECT_EQ(answerer.seen()[1].text, "Error creating fax file");
        EXPECT_FALSE(viewerOpened);
        EXPECT_TRUE(screen->isVisible());
        // After the failure the window is still usable: visible, View still enabled, not in
        // receive mode.
        EXPECT_TRUE(button("ViewButton")->isEnabled());
        EXPECT_FALSE(screen->receiveMode());
    }
}

// Fax Log Cleanup opens the data manager, and a deletion there is followed by the index
// rebuild; Rebuild Indexes works and closes by itself; Configuration Information shows the
// report. The lists show what is left afterwards.
TEST_F(MainScreenTest, TheMaintenanceCommandsOpenTheirWindows) {
    // The answerer says Yes to the deletion question. whenModal runs its callback once the data
    // manager is shown modally. The callback marks incoming row 0 as deleted and closes the form,
    // so the trigger call below returns.
    seed(2, 2);
    start();
    BoxAnswerer answerer(QMessageBox::Yes);
    pellora::test::whenModal<pellora::maintenance::TDMForm>([](pellora::maintenance::TDMForm* form) {
        form->setActiveTab(pellora::maintenance::TDMForm::incoming);
        form->RecGrid->setCurrentIndex(form->recModel()->index(0, 0));
        form->mnuToggleDeletedState->trigger();
        form->close();
    });
    item("FaxLogCleanupItem")->trigger();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text, "Delete this fax? (action is permanent)");
    // Of the two seeded received records, one remains. The main list must show that too.
    EXPECT_EQ(screen->store().recTable().recCount(), 1u);  // packed by the rebuild
    EXPECT_EQ(screen->incomingModel()->rowCount(), 1);
    // Rebuild Indexes must not bring back the deleted record or lose outgoing ones.
    item("RebuildIndexesItem")->trigger();
    EXPECT_EQ(screen->outgoingModel()->rowCount(), 2);
    EXPECT_EQ(screen->incomingModel()->rowCount(), 1);
    QString report;
    pellora::test::whenModal<pellora::maintenance::TConfigurationInfo>(
        [&](pellora::maintenance::TConfigurationInfo* w) {
            report = w->Memo1->toPlainText();
            w->accept();
        });
    item("ConfigurationInformationItem")->trigger();
    // The report separates labels and values with tabs and padding spaces, compared exactly.
    EXPECT_TRUE(report.contains("[Product]\nProgram:     \tPellora\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("Program Path          \t")) << report.toStdString();
    // Still one box in total: neither the rebuild nor the configuration report raised a message.
    EXPECT_EQ(answerer.seen().size(), 1u);
}

TEST_F(MainScreenTest, AStartWithReceiveAtStartupGoesToReceiveMode) {
    // Com2 leads nowhere: receive mode starts by itself, shows the incoming list and reports
    // the port. (Receiving itself is in receive_mode_test.cpp.)
    writeIni("[Receive]\nAtStartup=1\n[Modem]\nComPort=1\n[Ports]\nCom2=" + (dir / "no-modem").string() + "\n");
    // Installed before start(), because the port message appears during start-up.
    BoxAnswerer answerer;
    start();
    EXPECT_FALSE(screen->firstRun());
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text.toStdString(), "Unable to open the specified communications port ( Com2 )");
    EXPECT_EQ(screen->visiblePage(), TMainScreen::IncomingPage);
    // The failed port leaves receive mode off, yet the incoming page stays shown.
    EXPECT_FALSE(screen->receiveMode());
}

TEST_F(MainScreenTest, ReceiveStopsReceiveModeAndClosingInReceiveModeAsksNothing) {
    start();
    screen->setReceiveMode(true);
    // The Receive button's tool tip follows the mode.
    EXPECT_EQ(button("ReceiveButton")->toolTip(), "Stop receiving faxes");
    {
        BoxAnswerer answerer;
        button("ReceiveButton")->click();  // STOP
        EXPECT_TRUE(answerer.seen().empty());
    }
    EXPECT_FALSE(screen->receiveMode());
    // The caption expected after stopping carries no accelerator ampersand.
    EXPECT_EQ(button("ReceiveButton")->text(), "Receive");
    EXPECT_EQ(button("ReceiveButton")->toolTip(), "Start receiving faxes");

    screen->setReceiveMode(true);
    BoxAnswerer answerer;
    // Counts emissions of the window's closed signal.
    QSignalSpy closed(screen.get(), &TMainScreen::closed);
    // Receive mode alone, without a fax in progress, lets the window close without a question and
    // ends receive mode.
    EXPECT_TRUE(screen->close());
    EXPECT_TRUE(answerer.seen().empty());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(screen->receiveMode());
}

TEST_F(MainScreenTest, ClosingWhileAFaxArrivesAsksFirst) {
    seed(1, 1);
    start();
    screen->setReceiveMode(true);
    screen->setFaxInProgress(true);
    QSignalSpy closed(screen.get(), &TMainScreen::closed);
    {
        // Answering No must keep the window open with its tables open and no closed signal.
        BoxAnswerer answerer(QMessageBox::No);
        EXPECT_FALSE(screen->close());
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].title, "Exit");
        EXPECT_EQ(answerer.seen()[0].text, "You are receiving a fax. Exit the program?");
        // The box offers Yes as its default button.
        EXPECT_EQ(answerer.seen()[0].defaultButton, QMessageBox::Yes);
    }
    EXPECT_TRUE(screen->isVisible());
    EXPECT_TRUE(screen->store().faxTable().isOpen());
    EXPECT_EQ(closed.count(), 0);
    {
        // Answering Yes closes the window and both tables.
        BoxAnswerer answerer(QMessageBox::Yes);
        EXPECT_TRUE(screen->close());
        EXPECT_EQ(answerer.seen().size(), 1u);
    }
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(screen->store().faxTable().isOpen());
    EXPECT_FALSE(screen->store().recTable().isOpen());
}

// Each case puts text that is not a table in place of one or both table files. It expects one
// message per broken table, in the order outgoing then received.
TEST_F(MainScreenTest, AFailedTableOpenTellsTheUserAndClosesTheProgram) {
    struct Case {
        const char* what;
        bool badOutgoing, badReceived;
        QStringList messages;
    } cases[] = {
        {"outgoing", true, false, {"Unable to open/create the FAX datafile - closing program"}},
        {"received", false, true, {"Unable to open/create the FAX RECEIVE datafile - closing program"}},
        {"both", true, true,
         {"Unable to open/create the FAX datafile - closing program",
          "Unable to open/create the FAX RECEIVE datafile - closing program"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate folder per case, not the fixture's, so the fixture's window and settings are
        // not involved.
        TempDir folder;
        if (c.badOutgoing) pellora::test::writeFile(folder / "PLX.DBF", "this is not a table");
        if (c.badReceived) pellora::test::writeFile(folder / "PLXREC.DBF", "nor is this");
        // Installed before construction, because the messages come from the constructor itself.
        BoxAnswerer answerer;
        auto failed = std::make_unique<TMainScreen>(folder.path());
        QSignalSpy closed(failed.get(), &TMainScreen::closed);
        QStringList seen;
        // Every box is titled "Information". Their texts are collected in the order shown.
        for (const auto& box : answerer.seen()) {
            seen << box.text;
            EXPECT_EQ(box.title, "Information");
        }
        EXPECT_EQ(seen, c.messages);
        EXPECT_TRUE(failed->startFailed());
        EXPECT_EQ(closed.count(), 0);  // the close is posted, not done inside start-up
        // Runs the event loop until the posted close is delivered.
        ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }));
        failed->FormActivate();  // too late: nothing is shown
        EXPECT_FALSE(failed->isVisible());
        // The broken file is left as it was for the user to look at.
        if (c.badOutgoing) {
            EXPECT_EQ(pellora::test::readFile(folder / "PLX.DBF"), "this is not a table");
        }
    }
}

TEST_F(MainScreenTest, ShowHintsTogglesHintsAndWritesTheSettingsFileAtOnce) {
    start();
    QAction* hints = item("ShowHintsItem");
    // With no [Hints] section in the settings, hints start on.
    EXPECT_TRUE(hints->isChecked());
    // Hints come after 1.2 seconds and go after 30.
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 1200);
    EXPECT_EQ(button("SendButton")->toolTipDuration(), 30000);
    EXPECT_TRUE(screen->hintsOn());
    QLabel* status = screen->findChild<QLabel*>("StatusLine");

    // With hints on, a control's hint shows in the status line and as a tool tip.
    QStatusTipEvent tip("Create a new fax");
    // A status tip event sent to the window lands in the status line while hints are on.
    QApplication::sendEvent(screen.get(), &tip);
    EXPECT_EQ(status->text(), "Create a new fax");

    // Toggling writes the settings file at once. ini() reads the disk, so "0" proves the write
    // happened before any close.
    hints->trigger();
    EXPECT_FALSE(hints->isChecked());
    EXPECT_FALSE(screen->hintsOn());
    EXPECT_EQ(ini().readString("Hints", "On", ""), "0");
    // Turning hints off also clears the status line, and later status tips are ignored.
    EXPECT_EQ(status->text(), "");
    QApplication::sendEvent(screen.get(), &tip);
    EXPECT_EQ(status->text(), "");
    QToolButton* newButton = button("NewButton");
    // A tool-tip help event at point (5, 5) inside the New button, as the toolkit would send it.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), newButton->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(newButton, &help);
    EXPECT_FALSE(QToolTip::isVisible());

    // Back on: the file reads "1", and the tool tip shows again with the button's hint text.
    hints->trigger();
    EXPECT_TRUE(hints->isChecked());
    EXPECT_EQ(ini().readString("Hints", "On", ""), "1");
    // The whole record is written, not just the one key.
    EXPECT_EQ(ini().readString("Version", "Version", ""), "2.8i");
    QApplication::sendEvent(newButton, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Create a new fax");
    // Hidden so the visible tip does not carry over into the next test.
    QToolTip::hideText();
}

TEST_F(MainScreenTest, HintsOffInTheSettingsFileStartWithHintsOff) {
    // writeIni adds ComPort=0, so this is still a set-up start.
    writeIni("[Hints]\nOn=0\n");
    start();
    EXPECT_FALSE(item("ShowHintsItem")->isChecked());
    EXPECT_FALSE(screen->hintsOn());
}

TEST_F(MainScreenTest, PlacementIsRestoredMovedBackOnScreenAndSavedOnClose) {
    // The available area of the primary screen, excluding task bars.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Remembered on a wider screen: the right edge lies past this screen's.
    const int left = area.right() - 200, top = 40, width = 640, height = 480;
    writeIni("[TMainScreen_Placement]\nLeft=" + std::to_string(left) + "\nTop=" +
             std::to_string(top) + "\nRight=" + std::to_string(left + width) +
             "\nBottom=" + std::to_string(top + height) + "\nMaximized=0\n");
    start();
    EXPECT_EQ(screen->geometry(), QRect(area.right() + 1 - width, top, width, height));

    // Closing saves the new placement as edges. Right = 20 + 600 = 620 and Bottom = 30 + 420 =
    // 450.
    screen->setGeometry(20, 30, 600, 420);
    ASSERT_TRUE(screen->close());
    IniFile f = ini();
    EXPECT_EQ(f.readInteger("TMainScreen_Placement", "Left", -1), 20);
    EXPECT_EQ(f.readInteger("TMainScreen_Placement", "Top", -1), 30);
    EXPECT_EQ(f.readInteger("TMainScreen_Placement", "Right", -1), 620);
    EXPECT_EQ(f.readInteger("TMainScreen_Placement", "Bottom", -1), 450);
    EXPECT_EQ(f.readString("TMainScreen_Placement", "Maximized", ""), "0");
    // And the settings: a first run stores port index 0, so the next start is not a first run.
    EXPECT_EQ(f.readInteger("Modem", "ComPort", -1), 0);
    EXPECT_EQ(f.readString("Version", "Version", ""), "2.8i");
}

TEST_F(MainScreenTest, WithoutAPlacementTheWindowIsCentredOnTheScreen) {
    start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Before the window is first shown its frame is not known yet, so the centring is out by
    // at most the frame's width.
    const QRect g = screen->frameGeometry();
    // The frame's extra width: frame geometry minus client width.
    const int frame = g.width() - screen->width();
    // Worked: on a 1920-wide area at 0 with a 600-wide frame, left should be 660, give or take
    // half the frame plus one pixel.
    EXPECT_NEAR(g.left(), area.left() + (area.width() - g.width()) / 2, frame / 2 + 1);
    EXPECT_NEAR(g.top(), area.top() + (area.height() - g.height()) / 2, frame / 2 + 1);
    // Saved at once, so the file shows where the window is.
    EXPECT_NE(ini().readInteger("TMainScreen_Placement", "Bottom", 0), 0);
}

TEST_F(MainScreenTest, AMaximisedWindowComesBackMaximisedAndAMinimisedStartStaysMinimised) {
    // Edges are given as well, but Maximized=1 must win.
    writeIni("[TMainScreen_Placement]\nLeft=10\nTop=10\nRight=610\nBottom=410\nMaximized=1\n");
    start();
    EXPECT_TRUE(screen->isMaximized());
    ASSERT_TRUE(screen->close());
    screen.reset();

    // A second window on the same folder, started minimised through FormActivate's StartShow
    // argument instead of start().
    auto minimised = std::make_unique<TMainScreen>(dir.path());
    minimised->FormActivate(TMainScreen::StartShow::Minimized);
    EXPECT_TRUE(minimised->isMinimized());
    // bringToFront must restore a minimised window, not just raise it.
    minimised->bringToFront();
    EXPECT_FALSE(minimised->isMinimized());
    EXPECT_TRUE(minimised->isVisible());
    minimised->close();
}

TEST_F(MainScreenTest, AFolderThatCannotBeWrittenIsReportedOnClose) {
    start();
    // The settings file's place is taken by a folder: writing it must fail and say so.
    std::filesystem::remove(dir / "PLX.INI");
    std::filesystem::create_directory(dir / "PLX.INI");
    BoxAnswerer answerer;
    // The close still succeeds. The failure is reported in one Critical box.
    EXPECT_TRUE(screen->close());
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(answerer.seen()[0].text.startsWith("Unable to write to"));
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
}

TEST_F(MainScreenTest, HelpItemsOpenTheHelpFileAtTheirTopics) {
    // A small help file whose anchors are the topic numbers opened by the four help items.
    pellora::test::writeFile(dir / "plx.hlp",
                             "<html><body><a name=\"1009\"></a><p>Contents</p>"
                             "<a name=\"911\"></a><p>FAQ</p><a name=\"411\"></a><p>Tips</p>"
                             "<a name=\"1025\"></a><p>Support</p></body></html>");
    start();
    // A help file in the program folder is chosen over the built-in one.
    EXPECT_EQ(screen->helpFile(), QString::fromStdString((dir / "plx.hlp").string()));
    for (const char* name : {"ContentsItem", "FaqItem", "TroubleshootingTipsItem",
                             "TechnicalSupportItem"}) {
        SCOPED_TRACE(name);
        item(name)->trigger();
        QTextBrowser* help = pellora::ui::helpWindow();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->source().toLocalFile(), screen->helpFile());
        // The whole file is loaded for every topic, so the last paragraph's text is always
        // present.
        EXPECT_TRUE(help->toPlainText().contains("Support"));
    }
}

TEST_F(MainScreenTest, WithoutAHelpFileBesideTheProgramTheBuiltInOneIsShown) {
    start();
    // Skipped when a help file lies beside the test executable, because that file is used before
    // the built-in one.
    if (std::filesystem::exists(std::filesystem::path(
            QCoreApplication::applicationDirPath().toStdString()) / "plx.hlp")) {
        GTEST_SKIP() << "a help file lies beside the test executable";
    }
    // The built-in help is a Qt resource path.
    EXPECT_EQ(screen->helpFile(), ":/pellora/plx.hlp");
    item("ContentsItem")->trigger();
    QTextBrowser* help = pellora::ui::helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->toPlainText().contains("Pellora Help"));
    // Every topic the program opens has its anchor.
    const QString html = help->document()->toHtml();
    // Each number must appear as a name anchor in the built-in help's HTML.
    for (int topic : {1009, 911, 411, 1025, 1015, 1016, 1017, 1018, 1019, 1020, 1021, 1022, 1026,
                      1032, 3501, 3502, 3503, 21071})
        EXPECT_TRUE(html.contains(QStringLiteral("name=\"%1\"").arg(topic))) << topic;
}

TEST_F(MainScreenTest, WebsiteAndAboutBox) {
    start();
    item("VisitWebsiteItem")->trigger();
    ASSERT_EQ(openedUrls.size(), 1u);
    // The opener hook receives the website's URL instead of a browser opening.
    EXPECT_EQ(openedUrls[0], QUrl(pellora::app::kWebsiteUrl));
    {
        urlOpens = false;  // no browser: say so rather than nothing
        BoxAnswerer answerer;
        item("VisitWebsiteItem")->trigger();
        ASSERT_EQ(answerer.seen().size(), 1u);
        // When opening fails, the box gives the address, so the user can type it in.
        EXPECT_TRUE(answerer.seen()[0].text.contains(pellora::app::kWebsiteUrl));
    }

    QString title, version, bits;
    bool onTop = false, hasLogo = false;
    // The About box runs modally and trigger() would block. The 50 ms timer fires inside its event
    // loop, reads its fields and presses OK.
    QTimer::singleShot(50, [&] {
        auto* about = qobject_cast<pellora::app::TSplashform*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        title = about->windowTitle();
        version = about->findChild<QLabel*>("VersionLabel")->text();
        bits = about->findChild<QLabel*>("BitsLabel")->text();
        onTop = about->windowFlags() & Qt::WindowStaysOnTopHint;
        hasLogo = !about->findChild<QLabel*>("Logo")->pixmap().isNull();
        about->findChild<QPushButton*>("OkButton")->click();
    });
    item("AboutItem")->trigger();
    EXPECT_EQ(title, "About Pellora");
    EXPECT_EQ(version, "Version 2.8i");
    // The bit count follows pointer size: 64 on a 64-bit build, 32 on a 32-bit one.
    EXPECT_EQ(bits, QStringLiteral("%1-bit version").arg(sizeof(void*) * 8));
    EXPECT_TRUE(onTop);
    EXPECT_TRUE(hasLogo);
}

// The lists are lists of records: the keyboard never walks their cells into another record,
// and the keys of tabbed windows switch between them.
TEST_F(MainScreenTest, TheKeyboardMovesBetweenControlsAndListsNotCells) {
    seed(3, 2);
    start();
    screen->activateWindow();
    QTableView* grid = screen->outgoingGrid();
    Table& fax = screen->store().faxTable();
    auto* model = screen->outgoingModel();
    // The last cell of the last row, so a Tab that walked cells would have to wrap into another
    // record.
    grid->setCurrentIndex(model->index(model->rowCount() - 1, model->columnCount() - 1));
    grid->setFocus();
    // Focus arrives through the event loop, hence the wait.
    ASSERT_TRUE(waitFor([&] { return grid->hasFocus(); }));
    const int record = fax.recNo();

    // Tab from the last cell of the last row leaves the list; the record stays the current one.
    QTest::keyClick(grid, Qt::Key_Tab);
    // Tab left the grid instead of moving on, and the table record did not change.
    EXPECT_FALSE(grid->hasFocus());
    EXPECT_EQ(fax.recNo(), record);
    grid->setFocus();
    // Shift+Tab from inside the grid must leave it the same way.
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(grid->hasFocus());
    EXPECT_EQ(fax.recNo(), record);

    // Ctrl+Tab wraps between the two pages. Ctrl+PageDown and Ctrl+PageUp stop at the last and the
    // first page: PageDown on the incoming page stays there.
    struct Switch {
        QKeySequence keys;
        int from, to;
    } switches[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), TMainScreen::OutgoingPage, TMainScreen::IncomingPage},
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), TMainScreen::IncomingPage, TMainScreen::OutgoingPage},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), TMainScreen::OutgoingPage, TMainScreen::IncomingPage},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), TMainScreen::IncomingPage, TMainScreen::IncomingPage},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), TMainScreen::IncomingPage, TMainScreen::OutgoingPage},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), TMainScreen::OutgoingPage, TMainScreen::OutgoingPage},
    };
    for (const Switch& sw : switches) {
        SCOPED_TRACE(sw.keys.toString().toStdString());
        // Each switch starts on its own page, whatever the previous one left.
        screen->TabSetClick(sw.from);
        QTableView* shown = sw.from == TMainScreen::OutgoingPage ? screen->outgoingGrid()
                                                                 : screen->incomingGrid();
        shown->setFocus();
        ASSERT_TRUE(waitFor([&] { return shown->hasFocus(); }));
        // The keys are sent to the focused grid, which must pass them to the page switch.
        QTest::keySequence(shown, sw.keys);
        EXPECT_EQ(screen->visiblePage(), sw.to);
        // The tab bar and the visible page must agree after a keyboard switch.
        EXPECT_EQ(screen->findChild<QTabBar*>("TabSet")->currentIndex(), sw.to);
        // The commands follow the page, as after a click on the tab.
        EXPECT_EQ(button("NewButton")->isEnabled(), sw.to == TMainScreen::OutgoingPage);
    }
}

TEST_F(MainScreenTest, AClickBelowTheRowsKeepsTheCurrentRecordSelected) {
    seed(2, 0);
    start();
    QTableView* grid = screen->outgoingGrid();
    auto* model = screen->outgoingModel();
    grid->setCurrentIndex(model->index(1, 0));
    Table& fax = screen->store().faxTable();
    const int record = fax.recNo();
    const QRect last = grid->visualRect(model->index(1, 1));
    // A point three rows' height below the last row, in the empty part of the viewport.
    const QPoint below(last.center().x(), last.bottom() + 3 * last.height());
    // Guards the premise: the point is still inside the viewport and hits no cell.
    ASSERT_LT(below.y(), grid->viewport()->height());
    ASSERT_FALSE(grid->indexAt(below).isValid());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, below);
    // The current row and its selection survive the click, and so does the table's record.
    EXPECT_EQ(grid->currentIndex().row(), 1);
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(fax.recNo(), record);
    // A double click there runs nothing.
    BoxAnswerer answerer;
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, below);
    // Lets any posted command run before checking that no box appeared.
    QTest::qWait(50);
    EXPECT_TRUE(answerer.seen().empty());
}

// One font family across the window, its menus and its boxes: the desktop's.
TEST_F(MainScreenTest, TheWindowDrawsInTheDesktopFont) {
    seed(1, 1);
    start();
    // The application's font stands for the desktop's.
    const QFont desktop = QApplication::font();
    // Grids, a button, the tab bar, the status line and the menu bar must match the desktop font's
    // family and point size.
    for (QWidget* w : std::initializer_list<QWidget*>{
             screen->outgoingGrid(), screen->incomingGrid(), button("NewButton"),
             screen->findChild<QTabBar*>("TabSet"), screen->findChild<QLabel*>("StatusLine"),
             screen->menuBar()}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->font().family(), desktop.family());
        EXPECT_EQ(w->font().pointSizeF(), desktop.pointSizeF());
    }
    // The caption bars keep their larger type, in the same family.
    auto* caption = screen->findChild<QWidget*>("OutgoingCaption");
    // The caption bar is found by object name. It shares the family but draws larger.
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->font().family(), desktop.family());
    EXPECT_GT(caption->font().pointSizeF(), desktop.pointSizeF());
}

TEST_F(MainScreenTest, CommandsOnAnEmptyListDoNothing) {
    // Both lists are empty, so every command below is disabled in the interface.
    start();
    // Reached from code (the buttons are disabled): no box, no change.
    BoxAnswerer answerer;
    // Each handler is called directly, bypassing the disabled buttons. None may show a box or act
    // on a record that is not there.
    screen->EditButtonClick();
    screen->DeleteButtonClick();
    screen->ViewButtonClick();
    screen->CloneButtonClick();
    screen->SendButtonClick();
    EXPECT_TRUE(answerer.seen().empty());
}

}  // namespace
