// The maintenance windows used as a person uses them, offscreen: the data manager's clearing
// commands on lists of 200 faxes with their files, the index rebuild window on a damaged index,
// the configuration report and its clipboard copy, and Find Modem over ports without a modem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>

#include "compose/modal.h"
#include "maintenance/config_report.h"
#include "maintenance/configuration_info.h"
#include "maintenance/data_manager.h"
#include "maintenance/maintenance_commands.h"
#include "maintenance/modem_check_forms.h"
#include "maintenance/rebuild_indexes.h"
#include "maintenance/report_facts_qt.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "support/temp_dir.h"
#include "ui/gui_test_util.h"
#include "ui/table_model.h"

namespace pellora::maintenance {
namespace {

namespace fs = std::filesystem;
using test::BoxAnswerer;
using test::TempDir;
using test::whenModal;

// Screenshots go beside the test, for a person to look at.
void screenshot(QWidget* w, const char* name) {
    // The folder is relative to the working directory the test runs in; mkpath creates it when
    // missing and succeeds when it already exists, and the result of save is ignored, so a
    // screenshot that cannot be written never fails a test.
    const QString dir = QDir::currentPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// Each table gets this many rows, and every expected set below is built by running a mode's
// predicate over indexes 0 to kFaxes - 1.
constexpr int kFaxes = 200;
// Fax i gets kSenders[i % 5], and the sender modes depend on this order: exact "smith " must match
// only index 3 ("  smith"), while partial "smith" must match indexes 0, 1 and 3. Changing the
// order or spelling changes those expectations.
const char* const kSenders[] = {"J SMITH", "Smithers", "Jones", "  smith", "ACME Corp"};

// Dates climb by three days per fax, so comparing dates is the same as comparing indexes. For
// example, dateOf(100) is 300 days after 1 January 2025 and serves as the cut for the "before a
// date" mode.
QDate dateOf(int i) { return QDate(2025, 1, 1).addDays(i * 3); }

class DataManagerTest : public ::testing::Test {
protected:
    // Each test starts from a freshly filled folder; the clearing-modes test also calls reset
    // itself before every mode.
    void SetUp() override { reset(); }
    // A fresh folder with 200 received faxes (with their files) and 200 outgoing ones.
    void reset() {
        // The old store is destroyed before its folder is replaced, so it is never left open on a
        // directory that TempDir has already removed.
        store_.reset();
        dir_ = std::make_unique<TempDir>();
        store_ = std::make_unique<store::FaxStore>(dir_->path());
        // The receive folder must exist before any fax file is written into it.
        fs::create_directory(receive());
        ASSERT_TRUE(store().OpenFaxDBF());
        ASSERT_TRUE(store().OpenRecFaxDBF());
        store::Table& r = store().recTable();
        store::Table& f = store().faxTable();
        for (int i = 0; i < kFaxes; ++i) {
            // Each row is started with appendBlank and committed with post; fields set between the
            // two calls belong to that row.
            r.appendBlank();
            // Every tenth fax has no date.
            r.setField(r.fieldIndex("DATEREC"), i % 10 == 9 ? "" : dateOf(i).toString("yyyyMMdd").toStdString());
            r.setField(r.fieldIndex("FROM"), kSenders[i % 5]);
            r.setField(r.fieldIndex("FAXFILE"), file(i));
            r.post();
            // Only the file's existence is checked later (by missingFiles); its content just
            // differs per fax.
            test::writeFile(receive() / file(i), "PLF " + std::to_string(i));
            f.appendBlank();
            f.setField(f.fieldIndex("RECIPIENT"), kSenders[i % 5]);
            // Phones cycle through 555-1000 to 555-1006 by i % 7, so "555-1003" matches the 29
            // faxes with i % 7 == 3 (3, 10, ..., 199).
            f.setField(f.fieldIndex("PHONE"), "555-" + std::to_string(1000 + i % 7));
            // An empty DATESENT marks a fax as not sent. The 67 faxes with i % 3 == 0 are unsent
            // and the other 133 are sent; the "sent" and "not sent" modes expect exactly these two
            // sets.
            f.setField(f.fieldIndex("DATESENT"), i % 3 == 0 ? "" : dateOf(i).toString("yyyyMMdd").toStdString());
            f.post();
        }
        store().FaxTableCloseAndOpen();
        store().RecTableCloseAndOpen();
    }
    // Names are 1-based and zero-padded: index 0 gives FAX0001.PLF and index 199 gives
    // FAX0200.PLF. The 16-byte buffer holds the 11 characters plus the terminator.
    static std::string file(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "FAX%04d.PLF", i + 1);
        return name;
    }
    store::FaxStore& store() { return *store_; }
    const fs::path& dir() const { return dir_->path(); }
    fs::path receive() const { return dir() / "receive"; }
    // Walks every record, deleted ones included, and moves the table's current record as it goes.
    // It converts the 1-based record number to a 0-based fax index so the result compares directly
    // with a mode's expected set. This only works while deleted records still count in recCount,
    // that is, before a rebuild.
    std::set<int> deletedRecords(store::Table& t) {
        std::set<int> out;
        for (std::uint32_t r = 1; r <= t.recCount(); ++r) {
            t.go(r);
            if (t.deleted()) out.insert(int(r) - 1);
        }
        return out;
    }
    // Looks at all 200 expected file names in the receive folder, whatever the tables say, so a
    // command that removes the wrong file shows up here.
    std::set<int> missingFiles() {
        std::set<int> out;
        for (int i = 0; i < kFaxes; ++i)
            if (!fs::exists(receive() / file(i))) out.insert(i);
        return out;
    }

    // store_ is declared after dir_, so it is destroyed first and the folder outlives the store at
    // fixture teardown.
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<store::FaxStore> store_;
};

// One row of the table-driven clearing test. incoming picks both the tab to open and the table to
// inspect. run triggers the menu command and answers any dialog it opens.
struct Mode {
    const char* name;
    bool incoming;
    std::function<void(TDMForm&)> run;
    std::function<bool(int)> selects;  // which fax (0-based record) the command must delete
};

TEST_F(DataManagerTest, EachClearingModeRemovesExactlyItsFaxesAndTheirFiles) {
    // Faxes 0 to 99 fall before this date; after the ten undated ones (9, 19, ..., 99) are
    // dropped, 90 remain to delete.
    const QDate cut = dateOf(100);
    const Mode modes[] = {
        {"before a date", true,
         [&](TDMForm& form) {
             // The handler is registered before the menu command is triggered because the command
             // waits in the dialog until the handler accepts or rejects it.
             whenModal<TDateSelector>([&](TDateSelector* s) {
                 EXPECT_EQ(s->windowTitle(), QStringLiteral("Delete all before..."));
                 s->setDate(cut);
                 screenshot(s, "date-selector");
                 s->accept();
             });
             form.mnuAllBeforeDate->trigger();
         },
         [&](int i) { return i % 10 != 9 && dateOf(i) < cut; }},
        {"sent", false, [](TDMForm& form) { form.mnuDeleteAllthatHaveBeenSent->trigger(); },
         [](int i) { return i % 3 != 0; }},
        {"not sent", false, [](TDMForm& form) { form.mnuDeleteAllThatHaveNOTBeenSent->trigger(); },
         [](int i) { return i % 3 == 0; }},
        {"sender exactly", true,
         [](TDMForm& form) {
             // On the incoming tab the sender choice is preselected and the recipient field is
             // disabled.
             whenModal<TDeleteForConditions>([](TDeleteForConditions* d) {
                 EXPECT_TRUE(d->FromChoice->isChecked());
                 EXPECT_FALSE(d->RecipientEdit->isEnabled());
                 // The trailing space and the exact match still select only "  smith". Surrounding
                 // spaces are therefore ignored, but "J SMITH" and "Smithers" must not match.
                 d->FromEdit->setText(QStringLiteral("smith "));
                 screenshot(d, "delete-for-conditions");
                 QTest::mouseClick(d->OkButton, Qt::LeftButton);
             });
             form.mnuDeleteAllFaxesMeetingCertainConditions->trigger();
         },
         [](int i) { return i % 5 == 3; }},
        {"sender partly", true,
         [](TDMForm& form) {
             whenModal<TDeleteForConditions>([](TDeleteForConditions* d) {
                 d->FromEdit->setText(QStringLiteral("smith"));
                 // With exact matching off, "smith" matches "J SMITH", "Smithers" and "  smith"
                 // (120 faxes), so the partial match ignores case.
                 d->ExactMatch->setChecked(false);
                 QTest::mouseClick(d->OkButton, Qt::LeftButton);
             });
             form.mnuDeleteAllFaxesMeetingCertainConditions->trigger();
         },
         [](int i) { return i % 5 <= 1 || i % 5 == 3; }},
        {"fax number", false,
         [](TDMForm& form) {
             whenModal<TDeleteForConditions>([](TDeleteForConditions* d) {
                 // On the outgoing tab the sender choice is unavailable, so the phone choice is
                 // switched on explicitly.
                 EXPECT_FALSE(d->FromChoice->isEnabled());
                 d->PhoneChoice->setChecked(true);
                 d->PhoneEdit->setText(QStringLiteral("555-1003"));
                 QTest::mouseClick(d->OkButton, Qt::LeftButton);
             });
             form.mnuDeleteAllFaxesMeetingCertainConditions->trigger();
         },
         [](int i) { return i % 7 == 3; }},
        {"all received", true, [](TDMForm& form) { form.DeleteAllFaxes1->trigger(); }, [](int) { return true; }},
    };
    // The modes share nothing: each one rebuilds the 200-fax folder, opens its own form, and
    // checks only the table its tab belongs to.
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        reset();
        // Every message box is answered Yes and recorded, which covers both the confirmation and
        // the closing count message.
        BoxAnswerer boxes(QMessageBox::Yes);
        bool deleted = false;
        {
            // The form lives only inside this block, so it is closed and destroyed before the
            // store and files are inspected.
            TDMForm form(store(), receive());
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            form.setActiveTab(mode.incoming ? TDMForm::incoming : TDMForm::outgoing);
            if (std::string(mode.name) == "sent") screenshot(&form, "data-manager");
            mode.run(form);
            // Read before close, while the form still exists.
            deleted = form.faxesDeleted();
            form.close();
        }
        std::set<int> expected;
        for (int i = 0; i < kFaxes; ++i)
            if (mode.selects(i)) expected.insert(i);
        // A predicate that selected nothing would make the equality checks below pass vacuously.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(deleted);
        store::Table& t = mode.incoming ? store().recTable() : store().faxTable();
        EXPECT_EQ(deletedRecords(t), expected);
        // Outgoing modes must leave every received file in place; incoming modes must remove
        // exactly the files of the deleted records.
        EXPECT_EQ(missingFiles(), mode.incoming ? expected : std::set<int>{});
        ASSERT_FALSE(boxes.seen().empty());
        // The last box reports the count, e.g. "90 deleted." for the "before a date" mode.
        EXPECT_EQ(boxes.seen().back().text, QStringLiteral("%1 deleted.").arg(expected.size()));
        // The lists have their queries back.
        EXPECT_EQ(store().faxTable().query(), store::kNotDeletedQuery);
        EXPECT_EQ(store().recTable().query(), store::kNotDeletedQuery);
    }
}

TEST_F(DataManagerTest, DeleteCurrentFaxTakesTheSelectedRowAndItsFile) {
    BoxAnswerer boxes(QMessageBox::Yes);
    TDMForm form(store(), receive());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.setActiveTab(TDMForm::incoming);
    // The record number is taken from the model rather than assumed from the row, because grid
    // order need not match record order. recno - 1 is then both the fax index and its file.
    form.RecGrid->setCurrentIndex(form.recModel()->index(5, 0));
    const std::uint32_t recno = form.recModel()->recordAt(5);
    form.mnuToggleDeletedState->trigger();
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Delete this fax? (action is permanent)"));
    EXPECT_EQ(boxes.seen()[0].title, QStringLiteral("DELETE"));
    EXPECT_EQ(deletedRecords(store().recTable()), std::set<int>{int(recno) - 1});
    EXPECT_EQ(missingFiles(), std::set<int>{int(recno) - 1});
    // The deleted row leaves the model at once.
    EXPECT_EQ(form.recModel()->rowCount(), kFaxes - 1);
}

TEST_F(DataManagerTest, CancelledCommandsDeleteNothingAndAskForNoRebuild) {
    // Every box is answered No, so even the final "delete all" question declines.
    BoxAnswerer boxes(QMessageBox::No);
    TDMForm form(store(), receive());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    whenModal<TDateSelector>([](TDateSelector* s) { s->reject(); });
    form.mnuAllBeforeDate->trigger();
    whenModal<TDeleteForConditions>([](TDeleteForConditions* d) { d->reject(); });
    form.mnuDeleteAllFaxesMeetingCertainConditions->trigger();
    form.DeleteAllFaxes1->trigger();  // answered No
    // Only the DELETE ALL question appears, so rejecting the other two dialogs must end their
    // commands without a box of their own.
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].title, QStringLiteral("DELETE ALL"));
    EXPECT_FALSE(form.faxesDeleted());
    EXPECT_TRUE(deletedRecords(store().faxTable()).empty());
}

TEST_F(DataManagerTest, AnUnusableConditionSaysWhereAndDeletesNothing) {
    BoxAnswerer boxes(QMessageBox::Yes);
    TDMForm form(store(), receive());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.setActiveTab(TDMForm::incoming);
    // Every kind of quote at once: no way to write it into the condition.
    whenModal<TDeleteForConditions>([](TDeleteForConditions* d) {
        // The text holds a double quote, a single quote and a closing bracket together.
        d->FromEdit->setText(QStringLiteral("A\"B'C]D"));
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    form.mnuDeleteAllFaxesMeetingCertainConditions->trigger();
    // Two boxes are expected, so the error is reported instead of any count message.
    ASSERT_EQ(boxes.seen().size(), 2u);  // the dialog's own question, then the error
    EXPECT_TRUE(boxes.seen()[1].text.startsWith(QStringLiteral("The condition cannot be used, so nothing was deleted.")));
    // The error points to the position in the condition where it failed.
    EXPECT_TRUE(boxes.seen()[1].text.contains(QStringLiteral("At character ")));
    EXPECT_FALSE(form.faxesDeleted());
    EXPECT_TRUE(deletedRecords(store().recTable()).empty());
    EXPECT_TRUE(missingFiles().empty());
}

TEST_F(DataManagerTest, AnEmptyListSaysNoneAndItsCommandsAreOff) {
    BoxAnswerer boxes(QMessageBox::Yes);
    TDMForm form(store(), receive());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.setActiveTab(TDMForm::incoming);
    // Deleting every received fax empties the incoming list while the outgoing list keeps its 200
    // rows.
    form.DeleteAllFaxes1->trigger();
    EXPECT_EQ(form.PageControl1->tabText(TDMForm::incoming), QStringLiteral("Incoming Faxes (none)"));
    EXPECT_FALSE(form.RecGrid->isEnabled());
    EXPECT_FALSE(form.mnuActions->isEnabled());
    // Actions come back on the outgoing tab because only the active tab's list decides whether
    // they are enabled.
    form.setActiveTab(TDMForm::outgoing);
    EXPECT_TRUE(form.mnuActions->isEnabled());
    // The "sent" command belongs to the outgoing tab only and is hidden again when the tab changes
    // back.
    EXPECT_TRUE(form.mnuDeleteAllthatHaveBeenSent->isVisible());
    form.setActiveTab(TDMForm::incoming);
    EXPECT_FALSE(form.mnuDeleteAllthatHaveBeenSent->isVisible());
}

TEST_F(DataManagerTest, AfterDeletionsTheRebuildRemovesTheRecordsForGood) {
    BoxAnswerer boxes(QMessageBox::Yes);
    // FaxLogCleanupClick opens the data manager as a modal window, which is why the handler below
    // drives it.
    MaintenanceCommands commands(store(), settings::Settings{}, dir(), receive(), {});
    whenModal<TDMForm>([](TDMForm* form) {
        form->setActiveTab(TDMForm::incoming);
        // After the first deletion, row 0 holds a different fax because deleted rows leave the
        // model. The selection is set again so the second deletion takes that fax, giving two
        // distinct deletions.
        form->RecGrid->setCurrentIndex(form->recModel()->index(0, 0));
        form->mnuToggleDeletedState->trigger();
        form->RecGrid->setCurrentIndex(form->recModel()->index(0, 0));
        form->mnuToggleDeletedState->trigger();
        form->close();
    });
    // Once the form closes after deletions, the rebuild question is answered Yes by the
    // BoxAnswerer.
    commands.FaxLogCleanupClick();
    // Before a rebuild, deleted records still count in recCount, so a drop to 198 shows that the
    // two records are gone for good.
    EXPECT_EQ(store().recTable().recCount(), std::uint32_t(kFaxes - 2));
    EXPECT_EQ(missingFiles().size(), 2u);
    EXPECT_EQ(store().recTable().query(), store::kNotDeletedQuery);
}

TEST(RebuildWindow, RebuildsADamagedIndexAndClosesItself) {
    TempDir dir;
    store::FaxStore store(dir.path());
    ASSERT_TRUE(store.OpenFaxDBF());
    ASSERT_TRUE(store.OpenRecFaxDBF());
    {
        // The phone table is opened in its own scope so it is closed again before the rebuild
        // window works on it.
        store::Table phone;
        ASSERT_TRUE(store.OpenPhoneDBF(phone));
        // The names are inserted out of order and in mixed case. The expected read order after the
        // rebuild (Alpha, Bravo, charlie, delta) is alphabetical ignoring case, which differs from
        // insertion order.
        for (const char* n : {"delta", "Alpha", "charlie", "Bravo"}) {
            phone.appendBlank();
            phone.setField(phone.fieldIndex("NAME"), n);
            phone.post();
        }
    }
    // Overwrites the phone index file with 2048 identical bytes so it no longer matches the table.
    test::writeFile(dir / "PLXPB.CDX", std::string(2048, '\x11'));
    // No answer is configured, and none is needed: the test expects the window to show no box at
    // all.
    BoxAnswerer boxes;
    TRebuildInd window(store);
    QStringList captions;
    QTimer watch;
    // An interval of zero fires on each pass of the event loop while exec runs, so every caption
    // the window shows is caught; each caption is recorded once.
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window.WhatAmIDoing->isVisible() && !captions.contains(window.WhatAmIDoing->text())) {
            captions << window.WhatAmIDoing->text();
            // Grabs the window in mid-run, at the third distinct caption.
            if (captions.size() == 3) screenshot(&window, "rebuild-indexes");
        }
    });
    watch.start();
    // The window closes itself with Accepted when the rebuild succeeds, so exec returns without
    // any input.
    EXPECT_EQ(window.exec(), QDialog::Accepted);
    EXPECT_TRUE(window.error().isEmpty()) << window.error().toStdString();
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_TRUE(captions.contains(QStringLiteral("Rebuilding PHONE file indexes")));
    store::Table phone;
    ASSERT_TRUE(store.OpenPhoneDBF(phone));
    std::vector<std::string> names;
    // Reads the first field of each record in table order, stopping when first or next fails or
    // the end is reached.
    for (bool ok = phone.first(); ok && !phone.eof(); ok = phone.next()) names.push_back(phone.getString(0));
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
}

TEST(ConfigurationWindow, ShowsTheReportFromTheTopAndCopiesItToTheClipboard) {
    ReportInput in;
    // Fixed values keep the date, folder and device lines the same on every run; only the system
    // facts come from the machine.
    in.today = "Sunday, December 13, 2026";
    in.programFolder = "/home/user/.local/share/pellora/";
    in.folderWritable = true;
    in.system = gatherSystemFacts();
    addWindowSystemFacts(in.system);
    DeviceFacts d;
    d.device = {"/dev/serial/by-id/usb-USRobotics_USR5637-if00", "USRobotics USR5637 (ttyACM0)"};
    d.lockState = "free";
    d.probed = true;
    d.probe.outcome = ProbeOutcome::Modem;
    // Each pair is a modem command with the answer it gave, as the report should show it.
    d.probe.answers = {{"ATI", "5601"}, {"ATI3", "U.S. Robotics 56K FAX USB V1.2.23"}, {"AT+FCLASS=?", "0,1,1.0,2,2.1"}};
    in.devices.push_back(d);
    QStringList lines;
    for (const auto& l : configurationReport(in)) lines << QString::fromStdString(l);
    TConfigurationInfo window(lines);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A cursor at position 0 means the report is shown from its first line.
    EXPECT_EQ(window.Memo1->textCursor().position(), 0);
    screenshot(&window, "configuration-information");
    BoxAnswerer boxes;
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Information copied to Windows clipboard"));
    EXPECT_EQ(boxes.seen()[0].title, QStringLiteral("Configuration Information"));
    // The clipboard holds the report lines joined by single newlines, with no trailing newline.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), lines.join(QLatin1Char('\n')));
}

TEST(FindModemWindow, EveryPortFailsInItsOwnWordsAndTheScanEnds) {
    TempDir dir;
    // A pseudo-terminal nobody answers on.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The master end stays open until the end of the test, so the slave exists and opens but
    // nothing answers on it. That case is reported as "Unknown".
    const std::string quiet = ::ptsname(master);
    std::vector<ModemCandidate> candidates = {
        {quiet, "Com 1", 1},
        {(dir / "ttyS9").string(), "Com 2", 2},
        {(dir / "ttyUSB3").string(), "ttyUSB3", 0},
    };
    ProbeOptions options;
    // Lock files go in the temporary folder instead of the machine's own lock folder.
    options.lockDirectory = dir.path().string();
    TFindModemForm form(candidates, options);
    form.show();
    // Waits up to 20000 for the scan to finish.
    ASSERT_TRUE(test::waitFor([&] { return form.finished(); }, 20000));
    EXPECT_EQ(form.portLabels()[0]->text(), QStringLiteral("Com 1: Unknown"));
    EXPECT_EQ(form.portLabels()[1]->text(), QStringLiteral("Com 2: Port does not exist"));
    EXPECT_EQ(form.portLabels()[2]->text(), QStringLiteral("ttyUSB3: Port does not exist"));
    EXPECT_TRUE(form.Label7->text().startsWith(QStringLiteral("No modem found. If you know")));
    EXPECT_TRUE(form.OkButton->isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Find Modem"));
    // No modem answered, so no port number is chosen.
    EXPECT_EQ(form.result().portNumber, -1);
    screenshot(&form, "find-modem-none");
    ::close(master);
}

TEST(CheckFaxClassWindow, APortThatDoesNotOpenLeavesEveryClassUnknown) {
    TempDir dir;
    fax::FaxLine line;
    line.name = "Com3";
    // This device does not exist, so opening it fails and no class can be checked.
    line.device = (dir / "ttyS2").string();
    line.portNumber = 3;
    TCheckFaxClassForm form(line, nullptr, dir.path().string());
    form.show();
    ASSERT_TRUE(test::waitFor([&] { return form.finished(); }, 20000));
    // The status names the port and is followed by the system's error text, whose wording varies,
    // so only the start is compared.
    EXPECT_TRUE(form.Status->text().startsWith(
        QStringLiteral("Unable to open the specified communications port( Com3 )\nError message: ")));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Class 1   : unknown"));
    EXPECT_EQ(form.Label3->text(), QStringLiteral("Class 2.0 : unknown"));
    // No class is recommended when the port could not be opened.
    EXPECT_EQ(form.result().index, -1);
    EXPECT_TRUE(form.OkButton->isVisible());
}

}  // namespace
}  // namespace pellora::maintenance
