/*
 * Provides the fax log cleanup window and the two small dialogs it opens. TDMForm shows the
 * store's outgoing and received tables in two grids on tabs and offers menu actions that delete
 * the current fax or every fax matching a condition. TDateSelector supplies the date for the
 * "before a date" condition, and TDeleteForConditions supplies a field and a text. On its first
 * showing the form saves each table's query and clears it, so that all records are listed. done()
 * puts the saved queries back. Around every deletion the models stop following the tables and
 * reload afterwards.
 */
#include "maintenance/data_manager.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "store/fax_store.h"
#include "store/table.h"
#include "ui/help_window.h"
#include "ui/program_folder.h"
#include "ui/table_grid.h"
#include "ui/table_model.h"
#include "ui/text_codec.h"
#include "ui/windows.h"

namespace pellora::maintenance {

namespace fs = std::filesystem;

namespace {

// Caption of the confirmation boxes for deletions; only deleting every fax of a list uses "DELETE
// ALL" instead.
const QString kDeleteCaption = QStringLiteral("DELETE");

// Word used inside the questions; any list other than Outgoing reads "received".
QString listWord(FaxList list) {
    return list == FaxList::Outgoing ? QStringLiteral("outgoing") : QStringLiteral("received");
}

// First column of both grids, showing the record's deletion state as store::isDeletedText reports
// it.
ui::TableColumn deletedColumn() {
    return {QStringLiteral("Deleted?"),
            [](const store::Table& t) { return QString::fromLatin1(store::isDeletedText(t).c_str()); }, 8};
}

// Read-only grids in the tooltip colours, as the window has always shown them.
void tooltipColours(QTableView* view) {
    QPalette p = view->palette();
    p.setColor(QPalette::Base, QToolTip::palette().color(QPalette::ToolTipBase));
    p.setColor(QPalette::Text, QToolTip::palette().color(QPalette::ToolTipText));
    view->setPalette(p);
}

}  // namespace

// ---- TDateSelector ----

TDateSelector::TDateSelector(QDate date, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DateSelector"));
    setWindowTitle(QStringLiteral("Select Date"));
    auto* layout = new QVBoxLayout(this);
    Panel = new QLabel;
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setAlignment(Qt::AlignCenter);
    Panel->setFrameShape(QFrame::Panel);
    Panel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(Panel);
    Calendar = new QCalendarWidget;
    Calendar->setObjectName(QStringLiteral("Calendar"));
    // Weeks start on Sunday, and there is no week-number column.
    Calendar->setFirstDayOfWeek(Qt::Sunday);
    Calendar->setGridVisible(true);
    Calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(Calendar);
    auto* moves = new QHBoxLayout;
    // One entry per move button: the caption, its tooltip and the slot that shifts the selected
    // date.
    const struct {
        const char* caption;
        const char* hint;
        void (TDateSelector::*slot)();
    } buttons[] = {
        {"Year-", "Show the previous year", &TDateSelector::YearBackClick},
        {"Month-", "Show the previous month", &TDateSelector::MonthBackClick},
        {"Today", "Show today's date", &TDateSelector::TodayClick},
        {"Month +", "Show the next month", &TDateSelector::MonthForwardClick},
        {"Year+", "Show the next year", &TDateSelector::YearForwardClick},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.caption));
        button->setToolTip(QString::fromLatin1(b.hint));
        // With auto-default off, Enter reaches the default Ok button instead of whichever move
        // button has focus.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, b.slot);
        moves->addWidget(button);
    }
    layout->addLayout(moves);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("Ok"));
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("CancelButton"));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Calendar, &QCalendarWidget::activated, this, &QDialog::accept);  // double click
    // The panel text follows every change of selection, whether made by a click or by setDate.
    connect(Calendar, &QCalendarWidget::selectionChanged, this, &TDateSelector::showDate);
    setDate(date);
    showDate();
}

QDate TDateSelector::date() const { return Calendar->selectedDate(); }

// Selecting a date does not turn the calendar's page, so the page is moved to the date's month and
// year as well. For example, Year- on 15 March 1999 selects 15 March 1998 and shows March 1998.
void TDateSelector::setDate(QDate date) {
    Calendar->setSelectedDate(date);
    Calendar->setCurrentPage(date.year(), date.month());
    showDate();
}

void TDateSelector::showDate() {
    // English names, as the rest of the program's texts: "Friday, January 15, 1999".
    Panel->setText(QLocale(QLocale::English, QLocale::UnitedStates)
                       .toString(Calendar->selectedDate(), QStringLiteral("dddd, MMMM d, yyyy")));
}

void TDateSelector::YearBackClick() { setDate(date().addYears(-1)); }
// QDate clamps to the month's last day, so Month- from 31 March 1999 gives 28 February 1999.
void TDateSelector::MonthBackClick() { setDate(date().addMonths(-1)); }
void TDateSelector::TodayClick() { setDate(QDate::currentDate()); }
void TDateSelector::MonthForwardClick() { setDate(date().addMonths(1)); }
void TDateSelector::YearForwardClick() { setDate(date().addYears(1)); }

// ---- TDeleteForConditions ----

TDeleteForConditions::TDeleteForConditions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DeleteForConditions"));
    setWindowTitle(QStringLiteral("Delete Faxes Where...."));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    FromChoice = new QRadioButton(QStringLiteral("Fax is &FROM:"));
    RecipientChoice = new QRadioButton(QStringLiteral("&RECIPIENT is:"));
    PhoneChoice = new QRadioButton(QStringLiteral("FAX &# is:"));
    FromEdit = new QLineEdit;
    RecipientEdit = new QLineEdit;
    PhoneEdit = new QLineEdit;
    FromChoice->setObjectName(QStringLiteral("FromChoice"));
    RecipientChoice->setObjectName(QStringLiteral("RecipientChoice"));
    PhoneChoice->setObjectName(QStringLiteral("PhoneChoice"));
    FromEdit->setObjectName(QStringLiteral("FromEdit"));
    RecipientEdit->setObjectName(QStringLiteral("RecipientEdit"));
    PhoneEdit->setObjectName(QStringLiteral("PhoneEdit"));
    // Caps on how much text can be typed into each line.
    FromEdit->setMaxLength(20);
    RecipientEdit->setMaxLength(35);
    PhoneEdit->setMaxLength(25);
    QRadioButton* choices[] = {FromChoice, RecipientChoice, PhoneChoice};
    QLineEdit* edits[] = {FromEdit, RecipientEdit, PhoneEdit};
    // Row i of the grid pairs choice i with edit i, in the order From, Recipient, Phone.
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(choices[i], i, 0);
        grid->addWidget(edits[i], i, 1);
        edits[i]->setMinimumWidth(260);
        // Typing into a line chooses it.
        connect(edits[i], &QLineEdit::textEdited, choices[i], [c = choices[i]] { c->setChecked(true); });
    }
    layout->addLayout(grid);
    ExactMatch = new QCheckBox(QStringLiteral("Text must match exactly"));
    ExactMatch->setObjectName(QStringLiteral("ExactMatch"));
    // Exact matching is the default; unchecking it lets matchCondition build a partial match.
    ExactMatch->setChecked(true);
    layout->addWidget(ExactMatch);
    auto* note = new QLabel(QStringLiteral("(uncheck to allow  partial matches)"));
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    row->addStretch();
    OkButton = new QPushButton(QStringLiteral("Ok"));
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    row->addWidget(OkButton);
    row->addWidget(CancelButton);
    layout->addLayout(row);
    connect(OkButton, &QPushButton::clicked, this, &TDeleteForConditions::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The checks run From, then Phone; anything else, including no button being checked, counts as
// Recipient.
MatchField TDeleteForConditions::chosen() const {
    if (FromChoice->isChecked()) return MatchField::From;
    if (PhoneChoice->isChecked()) return MatchField::Phone;
    return MatchField::Recipient;
}

// Recipient leaves the switch and falls through to the return after it.
QLineEdit* TDeleteForConditions::chosenEdit() const {
    switch (chosen()) {
        case MatchField::From: return FromEdit;
        case MatchField::Phone: return PhoneEdit;
        case MatchField::Recipient: break;
    }
    return RecipientEdit;
}

QString TDeleteForConditions::chosenText() const { return chosenEdit()->text(); }

// Text made only of spaces counts as empty. The dialog is accepted only after a value is present
// and the user has confirmed, so exec returns Accepted only in that case.
void TDeleteForConditions::OKButtonClick() {
    if (chosenText().trimmed().isEmpty()) {
        ui::informationBox(QStringLiteral("Please enter a value"));
        return;
    }
    if (ui::questionYes(QStringLiteral("Are you sure you wish to delete all faxes matching this criteria?"),
                        QStringLiteral("VERIFY DELETE")))
        accept();
}

// ---- TDMForm ----

TDMForm::TDMForm(store::FaxStore& store, fs::path receiveFolder, QWidget* parent)
    : QDialog(parent), store_(store), receiveFolder_(std::move(receiveFolder)) {
    setObjectName(QStringLiteral("DMForm"));
    setWindowTitle(QStringLiteral("Fax Log Cleanup Utility"));
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QMenuBar;
    mnuActions = bar->addMenu(QStringLiteral("&Actions"));
    mnuActions->setObjectName(QStringLiteral("mnuActions"));
    // Adds one item to the Actions menu, gives it an object name and connects it to a slot of this
    // form.
    auto item = [this](const char* name, const QString& caption, void (TDMForm::*slot)()) {
        QAction* a = mnuActions->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    mnuToggleDeletedState = item("mnuToggleDeletedState", QStringLiteral("Delete Current Fax"),
                                 &TDMForm::ToggleDeletedStateClick);
    // Ctrl+X works anywhere in this window because the action is also added to the dialog itself,
    // not only to the menu.
    mnuToggleDeletedState->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    mnuToggleDeletedState->setShortcutContext(Qt::WindowShortcut);
    addAction(mnuToggleDeletedState);
    mnuAllBeforeDate = item("mnuAllBeforeDate", QStringLiteral("Delete All Before A Particular Date"),
                            &TDMForm::DeleteSome);
    mnuDeleteAllthatHaveBeenSent = item("mnuDeleteAllthatHaveBeenSent", QStringLiteral("Delete All that Have Been Sent"),
                                        &TDMForm::DeleteAllSentClick);
    mnuDeleteAllThatHaveNOTBeenSent = item("mnuDeleteAllThatHaveNOTBeenSent",
                                           QStringLiteral("Delete All That Have NOT Been Sent"),
                                           &TDMForm::DeleteAllUnsentClick);
    mnuDeleteAllFaxesMeetingCertainConditions =
        item("mnuDeleteAllFaxesMeetingCertainConditions", QStringLiteral("Delete All Faxes Meeting Certain Conditions..."),
             &TDMForm::DeleteForConditionsClick);
    DeleteAllFaxes1 = item("DeleteAllFaxes1", QStringLiteral("Delete All Faxes"), &TDMForm::DeleteAllFaxesClick);
    layout->setMenuBar(bar);

    // The context menu of both grids has a single Delete item that runs the same slot as the menu
    // item.
    PopupMenu1 = new QMenu(this);
    QAction* popupDelete = PopupMenu1->addAction(QStringLiteral("Delete"));
    popupDelete->setObjectName(QStringLiteral("ToggleDeletedState1"));
    connect(popupDelete, &QAction::triggered, this, &TDMForm::ToggleDeletedStateClick);

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    store::Table& fax = store_.faxTable();
    store::Table& rec = store_.recTable();
    sendModel_ = new ui::TableModel(fax,
                                    {deletedColumn(), ui::fieldColumn(fax, "DATESENT", QStringLiteral("DATESENT")),
                                     ui::fieldColumn(fax, "TIMESENT", QStringLiteral("TIMESENT")),
                                     ui::fieldColumn(fax, "RECIPIENT", QStringLiteral("RECIPIENT"), 20),
                                     ui::fieldColumn(fax, "SUBJECT", QStringLiteral("SUBJECT"), 20),
                                     ui::fieldColumn(fax, "PHONE", QStringLiteral("PHONE"), 15),
                                     ui::fieldColumn(fax, "LASTRESULT", QStringLiteral("LASTRESULT"), 30)},
                                    this);
    recModel_ = new ui::TableModel(rec,
                                   {deletedColumn(), ui::fieldColumn(rec, "DATEREC", QStringLiteral("DATEREC")),
                                    ui::fieldColumn(rec, "TIMEREC", QStringLiteral("TIMEREC")),
                                    ui::fieldColumn(rec, "FROM", QStringLiteral("FROM")),
                                    ui::fieldColumn(rec, "PAGES", QStringLiteral("PAGES")),
                                    ui::fieldColumn(rec, "FAXFILE", QStringLiteral("FAXFILE")),
                                    ui::fieldColumn(rec, "NOTES", QStringLiteral("NOTES"), 30)},
                                   this);
    // Nothing is read before the first activation has taken the queries off.
    sendModel_->setFollowing(false);
    recModel_->setFollowing(false);
    SendGrid = new QTableView;
    SendGrid->setObjectName(QStringLiteral("SendGrid"));
    RecGrid = new QTableView;
    RecGrid->setObjectName(QStringLiteral("RecGrid"));
    // Both grids get the same treatment: grid behaviour, tooltip colours, a context menu, and the
    // double click on the first column.
    for (auto [view, model] : {std::pair{SendGrid, sendModel_}, std::pair{RecGrid, recModel_}}) {
        ui::GridBehaviour* behaviour = ui::configureGrid(view, model);
        tooltipColours(view);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        // An empty grid is disabled and shows no menu. A right-click on a cell first makes that
        // row current, so Delete acts on the clicked row.
        connect(view, &QWidget::customContextMenuRequested, this, [this, view = view](const QPoint& at) {
            if (!view->isEnabled()) return;
            const QModelIndex index = view->indexAt(at);
            if (index.isValid()) view->setCurrentIndex(index);
            PopupMenu1->popup(view->viewport()->mapToGlobal(at));
        });
        // A double click on the "Deleted?" column deletes the fax, like the menu item.
        connect(behaviour, &ui::GridBehaviour::rowActivated, this, [this, view = view] {
            if (view->currentIndex().column() == 0) ToggleDeletedStateClick();
        });
    }
    PageControl1->addTab(SendGrid, QStringLiteral("Outgoing Faxes"));
    PageControl1->addTab(RecGrid, QStringLiteral("Incoming Faxes"));
    // Changing tabs re-evaluates which menu items show and whether the menu is enabled.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TDMForm::PageControl1Change);
    layout->addWidget(PageControl1, 1);

    auto* row = new QHBoxLayout;
    Helpbutton = new QPushButton(QStringLiteral("Help"));
    Helpbutton->setObjectName(QStringLiteral("Helpbutton"));
    Helpbutton->setAutoDefault(false);
    Button1 = new QPushButton(QStringLiteral("Close"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    row->addStretch();
    row->addWidget(Helpbutton);
    row->addWidget(Button1);
    layout->addLayout(row);
    connect(Helpbutton, &QPushButton::clicked, this, &TDMForm::HelpbuttonClick);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    resize(720, 420);
    ui::centreOnShow(this);
}

// The models stop following the tables before the form goes away.
TDMForm::~TDMForm() {
    sendModel_->setFollowing(false);
    recModel_->setFollowing(false);
}

void TDMForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // firstActivation_ is set again by done(), so a form shown a second time clears the queries
    // again.
    if (firstActivation_) FormActivate();
}

// Saves the tables' queries and clears them so the grids list every record. An error is reported,
// but activation still goes on to enable the models and lay out the grids.
void TDMForm::FormActivate() {
    if (!firstActivation_) return;
    firstActivation_ = false;
    store::Table& fax = store_.faxTable();
    store::Table& rec = store_.recTable();
    savedFaxQuery_ = fax.query();
    savedRecQuery_ = rec.query();
    try {
        fax.setQuery("");
        rec.setQuery("");
        // Position on a record of each list, so a grid shows a current row from the start.
        if (fax.eof() || fax.recNo() > fax.recCount()) fax.first();
        if (rec.eof() || rec.recNo() > rec.recCount()) rec.first();
    } catch (const std::exception& e) {
        ui::errorBox(QString::fromLocal8Bit(e.what()));
    }
    // Following is switched on only after the queries are cleared, so the grids never load the
    // filtered lists. Column widths are applied once the models hold rows.
    sendModel_->setFollowing(true);
    recModel_->setFollowing(true);
    ui::applyColumnWidths(SendGrid, sendModel_);
    ui::applyColumnWidths(RecGrid, recModel_);
    PageControl1->setCurrentIndex(outgoing);
    UpdateCommands();
}

// Restoring happens only when FormActivate has run; an error while restoring is swallowed so that
// closing always goes ahead.
void TDMForm::done(int result) {
    // The lists get back the queries they had.
    sendModel_->setFollowing(false);
    recModel_->setFollowing(false);
    if (!firstActivation_) {
        try {
            store_.faxTable().setQuery(savedFaxQuery_);
            store_.recTable().setQuery(savedRecQuery_);
        } catch (const std::exception&) {
        }
        firstActivation_ = true;  // nothing to restore a second time
    }
    QDialog::done(result);
}

// Tab values serve as tab indices in setCurrentIndex and setTabText, so they must match the order
// of the addTab calls: index 1 is incoming, and any other index is outgoing.
TDMForm::Tab TDMForm::activeTab() const { return PageControl1->currentIndex() == 1 ? incoming : outgoing; }
void TDMForm::setActiveTab(Tab tab) { PageControl1->setCurrentIndex(tab); }
store::Table& TDMForm::activeTable() const {
    return activeTab() == outgoing ? store_.faxTable() : store_.recTable();
}
FaxList TDMForm::activeList() const { return activeTab() == outgoing ? FaxList::Outgoing : FaxList::Received; }
QTableView* TDMForm::activeGrid() const { return activeTab() == outgoing ? SendGrid : RecGrid; }
ui::TableModel* TDMForm::activeModel() const { return activeTab() == outgoing ? sendModel_ : recModel_; }

void TDMForm::PageControl1Change() { UpdateCommands(); }

// The sent and unsent items show only on the outgoing tab. An empty list disables its grid and
// marks its tab "(none)". The whole Actions menu follows the active grid. For example, with 3
// outgoing and 0 incoming faxes, the menu is disabled on the incoming tab and enabled on the
// outgoing one.
void TDMForm::UpdateCommands() {
    const bool onOutgoing = activeTab() == outgoing;
    mnuDeleteAllthatHaveBeenSent->setVisible(onOutgoing);
    mnuDeleteAllThatHaveNOTBeenSent->setVisible(onOutgoing);
    const bool sendEmpty = sendModel_->rowCount() == 0;
    const bool recEmpty = recModel_->rowCount() == 0;
    SendGrid->setEnabled(!sendEmpty);
    RecGrid->setEnabled(!recEmpty);
    PageControl1->setTabText(outgoing, sendEmpty ? QStringLiteral("OutGoing Faxes (none)") : QStringLiteral("Outgoing Faxes"));
    PageControl1->setTabText(incoming, recEmpty ? QStringLiteral("Incoming Faxes (none)") : QStringLiteral("Incoming Faxes"));
    const bool enabled = activeGrid()->isEnabled();
    mnuActions->setEnabled(enabled);
    mnuActions->menuAction()->setEnabled(enabled);
    for (QAction* a : mnuActions->actions()) a->setEnabled(enabled);
}

// Both models reload, because a deletion changes row counts and commands depend on them.
void TDMForm::refresh() {
    sendModel_->reload();
    recModel_->reload();
    UpdateCommands();
}

// Deletes the current fax of the active list after confirmation. The row comes from the grid's
// current cell, or else the model's current row; a disabled grid, an empty list or an unusable row
// only beeps.
void TDMForm::ToggleDeletedStateClick() {
    QTableView* grid = activeGrid();
    ui::TableModel* model = activeModel();
    if (!grid->isEnabled() || model->rowCount() == 0) {
        QApplication::beep();
        return;
    }
    const int row = grid->currentIndex().isValid() ? grid->currentIndex().row() : model->currentRow();
    if (row < 0 || !model->setCurrentRow(row)) {
        QApplication::beep();
        return;
    }
    if (!ui::questionYes(QStringLiteral("Delete this fax? (action is permanent)"), kDeleteCaption)) return;
    store::Table& table = activeTable();
    // Following is off while the table is moved, so the grid does not chase the intermediate
    // positions.
    model->setFollowing(false);
    try {
        // The next record is found before deleting so the list can land on it afterwards. For
        // example, deleting record 5 whose successor is 7 leaves the table on 7; if 5 was the
        // last, after stays 0 and the table goes to its last record.
        const std::uint32_t here = table.recNo();
        std::uint32_t after = 0;
        if (table.next() && !table.eof()) after = table.recNo();
        table.go(here);
        // faxesDeleted_ is set only when deleteFax reports success.
        if (deleteFax(table, activeList(), receiveFolder_)) faxesDeleted_ = true;
        if (after == 0 || !table.go(after)) table.last();
    } catch (const std::exception&) {
        // Where the list stands afterwards does not matter much; the deletion is what counts.
    }
    model->setFollowing(true);
    refresh();
}

void TDMForm::deleteMatchingAsked(const std::string& condition, const QString& question, const QString& caption) {
    if (!ui::questionYes(question, caption)) return;
    deleteMatching(condition);
}

// The condition is checked before anything is touched; a faulty one is shown with the failing
// position and nothing is deleted.
void TDMForm::deleteMatching(const std::string& condition) {
    store::Table& table = activeTable();
    ui::TableModel* model = activeModel();
    try {
        checkCondition(table, condition);
    } catch (const ConditionError& e) {
        // Where it went wrong counts from 1, as a person counts the characters of the text.
        ui::informationBox(QStringLiteral("The condition cannot be used, so nothing was deleted.\n\n%1\n\n"
                                          "At character %2: %3")
                               .arg(ui::fromWindows1252(condition))
                               .arg(e.position() + 1)
                               .arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    // The current order is saved, and the deletion runs with order 0 set; the saved order is
    // restored afterwards.
    const int order = table.order();
    model->setFollowing(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The range 0 to 100 holds only until the first callback sets the real maximum.
    QProgressDialog progress(QStringLiteral("Deleting faxes..."), QStringLiteral("Cancel"), 0, 100, this);
    progress.setWindowTitle(windowTitle());
    progress.setMinimumDuration(500);
    progress.setWindowModality(Qt::WindowModal);
    int count = 0;
    try {
        table.setOrder(0);
        count = maintenance::deleteMatching(table, activeList(), condition, receiveFolder_,
                                            [&progress](std::uint32_t done, std::uint32_t total) {
                                                // At least 1 is used as the maximum, so a total of 0
                                                // does not give a 0-to-0 range, which
                                                // QProgressDialog shows as a busy indicator. The
                                                // callback answers false once Cancel is pressed.
                                                progress.setMaximum(int(std::max<std::uint32_t>(total, 1)));
                                                progress.setValue(int(done));
                                                QApplication::processEvents();
                                                return !progress.wasCanceled();
                                            });
    } catch (const std::exception& e) {
        // The wait cursor is lifted so the error box shows a normal cursor, then set again so the
        // single restore further down stays balanced. After an exception, count keeps 0.
        progress.close();
        QApplication::restoreOverrideCursor();
        ui::errorBox(QString::fromLocal8Bit(e.what()));
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    progress.close();
    if (count > 0) faxesDeleted_ = true;
    try {
        // The record number is carried across the change of order. If that record cannot be
        // reached or is marked deleted, the table goes to its first record.
        const std::uint32_t here = table.recNo();
        table.setOrder(order);
        if (!table.go(here) || table.deleted()) table.first();
    } catch (const std::exception&) {
    }
    model->setFollowing(true);
    refresh();
    QApplication::restoreOverrideCursor();
    // Reports the count returned by the deletion, which includes 0 when nothing matched or the
    // deletion failed.
    ui::informationBox(QStringLiteral("%1 deleted.").arg(count));
    UpdateCommands();
}

// The date picker starts on today. The question shows the date in the user's own long format,
// while the picker's panel uses English.
void TDMForm::DeleteSome() {
    TDateSelector selector(QDate::currentDate(), this);
    selector.setWindowTitle(QStringLiteral("Delete all before..."));
    ui::centreOnShow(&selector);
    if (selector.exec() != QDialog::Accepted) return;
    const QDate d = selector.date();
    const FaxList list = activeList();
    // The condition is built from the picked year, month and day for the active list.
    deleteMatchingAsked(beforeDateCondition(list, d.year(), d.month(), d.day()),
                        QStringLiteral("Delete all %1 faxes prior to %2 (action is permanent)?")
                            .arg(listWord(list), QLocale().toString(d, QLocale::LongFormat)),
                        kDeleteCaption);
}

void TDMForm::DeleteAllSentClick() {
    // Returns quietly on the incoming tab, where UpdateCommands hides this item.
    if (activeTab() != outgoing) return;
    deleteMatchingAsked(kSentCondition,
                        QStringLiteral("Delete all outgoing faxes which have been sent? (action is permanent)"),
                        kDeleteCaption);
}

void TDMForm::DeleteAllUnsentClick() {
    if (activeTab() != outgoing) return;
    deleteMatchingAsked(kUnsentCondition,
                        QStringLiteral("Delete all outgoing faxes which have NOT been sent? (action is permanent)"),
                        kDeleteCaption);
}

// Prefills the dialog from the current record of the active list. On outgoing, From is unavailable
// and Recipient is chosen; on incoming, only From can be used.
void TDMForm::DeleteForConditionsClick() {
    TDeleteForConditions dialog(this);
    ui::centreOnShow(&dialog);
    store::Table& table = activeTable();
    // Gives an empty text when the field does not exist or there is no current record; otherwise
    // the trimmed field value, read as Windows-1252.
    auto field = [&table](const char* name) {
        const int f = table.fieldIndex(name);
        if (f < 0 || table.eof() || table.recNo() > table.recCount()) return QString();
        return ui::fromWindows1252(table.getString(f)).trimmed();
    };
    if (activeTab() == outgoing) {
        dialog.FromChoice->setEnabled(false);
        dialog.FromEdit->setEnabled(false);
        dialog.RecipientChoice->setChecked(true);
        dialog.RecipientEdit->setText(field("RECIPIENT"));
        dialog.PhoneEdit->setText(field("PHONE"));
    } else {
        dialog.RecipientChoice->setEnabled(false);
        dialog.RecipientEdit->setEnabled(false);
        dialog.PhoneChoice->setEnabled(false);
        dialog.PhoneEdit->setEnabled(false);
        dialog.FromChoice->setChecked(true);
        dialog.FromEdit->setText(field("FROM"));
    }
    if (dialog.exec() != QDialog::Accepted) return;
    // The chosen text is trimmed and upper-cased, then converted to Windows-1252 before
    // matchCondition builds the condition.
    const std::string text = ui::toWindows1252(dialog.chosenText().trimmed().toUpper());
    deleteMatching(matchCondition(dialog.chosen(), text, dialog.ExactMatch->isChecked()));
}

// Removes every fax of the active list, under the stronger "DELETE ALL" caption.
void TDMForm::DeleteAllFaxesClick() {
    deleteMatchingAsked(kAllCondition,
                        QStringLiteral("Delete all %1 faxes ? (action is permanent)").arg(listWord(activeList())),
                        QStringLiteral("DELETE ALL"));
}

void TDMForm::HelpbuttonClick() {
    // The help file is found from the store's folder.
    ui::showHelpTopic(ui::helpFileLocation(store_.folder()), kDataManagerHelpTopic);
}

}  // namespace pellora::maintenance
