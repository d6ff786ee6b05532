/*
 * Runs the cover-sheet template browser over a table that the caller has already opened. It shows
 * a grid of descriptions, and its buttons open a TCoverEditor whose description and rich-text page
 * are written back through store. New and Clone share NewButtonClick: cloneRequest_ tells it to
 * seed the editor from the current record instead of a placeholder. Edit, Clone and Delete beep
 * and do nothing on an empty list, and each stored change reloads the grid through refresh.
 * runCoverBrowse keeps the browser in an inner scope so that it is destroyed before the table is
 * closed, and it reads a result only in pick mode.
 */
#include "compose/cover_browse.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "compose/cover_editor.h"
#include "compose/memo_text.h"
#include "compose/record_list.h"
#include "compose/rich_text_editor.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "ui/help_window.h"
#include "ui/table_grid.h"
#include "ui/windows.h"

namespace pellora::compose {

TCoverBrowse::TCoverBrowse(store::Table& table, BrowseMode mode,
                           const std::filesystem::path& programFolder, settings::Settings& settings,
                           QWidget* parent)
    : QDialog(parent), table_(table), mode_(mode), folder_(programFolder), settings_(settings) {
    setObjectName(QStringLiteral("CoverBrowse"));
    setWindowTitle(QStringLiteral("Cover Sheet Template Browser"));

    std::vector<ui::TableColumn> columns;
    columns.push_back(ui::fieldColumn(table_, "DESCRIPT", QStringLiteral("Description"), 100));
    // The grid shows only DESCRIPT; model_ is handed to makeRecordGrid alongside the columns, and
    // refresh and the destructor later reach the grid's model through it.
    CoverGrid = makeRecordGrid(table_, std::move(columns), model_, this);
    CoverGrid->setObjectName(QStringLiteral("CoverGrid"));
    // The one column fills the grid: a description holds 35 characters, far less than the
    // column's nominal width, and a sideways scroll bar would only hide the buttons' purpose.
    CoverGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    CoverGrid->setMinimumSize(420, 240);

    NewButton = makeButton("NewButton", QStringLiteral("&New"),
                           QStringLiteral("Create a new fax cover template"), this);
    ModifyButton = makeButton("ModifyButton", QStringLiteral("&Edit"),
                              QStringLiteral("Edit the currently selected fax cover template"), this);
    CloneButton = makeButton("CloneButton", QStringLiteral("&Clone"),
                             QStringLiteral("Clone the currently selected fax cover template"), this);
    DeleteButton = makeButton("DeleteButton", QStringLiteral("&Delete"),
                              QStringLiteral("Delete  the currently selected fax cover template"),
                              this);
    HelpButton = makeButton("HelpButton", QStringLiteral("&Help"),
                            QStringLiteral("Get Windows help for Cover Sheet Template Browser"), this);
    // These three get no tooltip; which of them appear depends on mode_, which is handed to
    // layOutBrowser below.
    Acceptbutton = makeButton("Acceptbutton", QStringLiteral("&Accept"), QString(), this);
    CancelButton = makeButton("CancelButton", QStringLiteral("Cance&l"), QString(), this);
    CloseButton = makeButton("CloseButton", QStringLiteral("C&lose"), QString(), this);

    connect(NewButton, &QPushButton::clicked, this, &TCoverBrowse::NewButtonClick);
    connect(ModifyButton, &QPushButton::clicked, this, &TCoverBrowse::ModifyButtonClick);
    connect(CloneButton, &QPushButton::clicked, this, &TCoverBrowse::CloneButtonClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TCoverBrowse::DeleteButtonClick);
    connect(HelpButton, &QPushButton::clicked, this, &TCoverBrowse::HelpButtonClick);
    connect(Acceptbutton, &QPushButton::clicked, this, &QDialog::accept);
    // The two lambdas are the browser's accept and edit actions; layOutBrowser, given mode_,
    // decides where they are used.
    layOutBrowser(this, CoverGrid, {NewButton, ModifyButton, CloneButton, DeleteButton, HelpButton},
                  Acceptbutton, CancelButton, CloseButton, mode_, [this] { accept(); },
                  [this] { ModifyButtonClick(); });
    ui::centreOnShow(this);
}

TCoverBrowse::~TCoverBrowse() {
    // Guarded because model_ starts null; following stops while the caller's table is still open,
    // since the caller closes it only after the browser is gone.
    if (model_) model_->setFollowing(false);
}

bool TCoverBrowse::listEmpty() { return recordListEmpty(table_); }

void TCoverBrowse::refresh() { model_->reload(); }

// Same test as listEmpty, kept const so a finished pick can be queried.
bool TCoverBrowse::hasPickedTemplate() const { return !recordListEmpty(table_); }

// Copies the current record's COVER memo byte for byte; an empty list or a memo read that throws
// both give an empty array.
QByteArray TCoverBrowse::pickedCover() const {
    if (recordListEmpty(table_)) return {};
    const int field = table_.fieldIndex("COVER");
    try {
        const std::string bytes = table_.getMemo(field);
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    } catch (const std::exception&) {
        return {};
    }
}

// Clone state is cleared before the editor runs, so a cancelled clone cannot turn the next New
// into a clone. Example: cloning "Letterhead" opens with "[clone]Letterhead", so a 35-character
// description arrives 42 characters long.
void TCoverBrowse::NewButtonClick() {
    TCoverEditor editor(settings_, folder_, this);
    if (cloneRequest_) {
        cloneRequest_ = false;
        editor.CoverDescription->setText(QStringLiteral("[clone]") + fieldText(table_, "DESCRIPT"));
        loadRichText(*editor.WPCover, table_, "COVER");
    } else {
        editor.CoverDescription->setText(QStringLiteral("{description}"));
        editor.WPCover->applyDefaultFont(settings_);
    }
    // A cancelled editor stores nothing and skips the reload.
    if (editor.exec() != QDialog::Accepted) return;
    store(editor, true);
    refresh();
}

// Edits the record current in the grid; the editor is filled from it before exec and written back
// with edit(), not appended.
void TCoverBrowse::ModifyButtonClick() {
    if (listEmpty()) {
        QApplication::beep();
        return;
    }
    TCoverEditor editor(settings_, folder_, this);
    editor.CoverDescription->setText(fieldText(table_, "DESCRIPT"));
    loadRichText(*editor.WPCover, table_, "COVER");
    if (editor.exec() != QDialog::Accepted) return;
    store(editor, false);
    refresh();
}

// Blank record or edit mode comes first so that the field writes land on the intended record; post
// ends the change inside changeRecord.
void TCoverBrowse::store(const TCoverEditor& editor, bool append) {
    changeRecord(table_, [&] {
        if (append)
            table_.appendBlank();
        else
            table_.edit();
        setFieldText(table_, "DESCRIPT", editor.CoverDescription->text());
        saveRichText(*editor.WPCover, table_, "COVER");
        table_.post();
    });
}

void TCoverBrowse::CloneButtonClick() {
    if (listEmpty()) {
        QApplication::beep();
        return;
    }
    // The flag must be set before NewButtonClick, which reads the still-current record for the
    // copy before store appends a new one.
    cloneRequest_ = true;
    NewButtonClick();
}

void TCoverBrowse::DeleteButtonClick() {
    if (listEmpty()) {
        QApplication::beep();
        return;
    }
    const QString question =
        QStringLiteral("Delete the current cover template?:\n") + fieldText(table_, "DESCRIPT");
    // The grid reloads whether or not the deletion was confirmed.
    if (ui::questionNo(question, QStringLiteral("Delete"))) deleteCurrentRecord(table_);
    refresh();
}

void TCoverBrowse::HelpButtonClick() {
    ui::showHelpTopic(ui::helpFileLocation(folder_), kCoverBrowseHelpTopic);
}

// ---- running the browser ----

namespace {

// Returns nothing when the table cannot be opened, in manage mode, or when the dialog is not
// accepted. Accept on an empty list in pick mode gives an engaged but empty array.
std::optional<QByteArray> runCoverBrowse(store::FaxStore& store, settings::Settings& settings,
                                         BrowseMode mode, QWidget* parent) {
    store::Table table;
    if (!store.OpenCoverDBF(table)) return std::nullopt;
    std::optional<QByteArray> picked;
    {
        TCoverBrowse browser(table, mode, store.folder(), settings, parent);
        if (browser.exec() == QDialog::Accepted && mode == BrowseMode::Pick)
            picked = browser.pickedCover();
    }
    table.close();
    return picked;
}

}  // namespace

void manageCoverSheets(store::FaxStore& store, settings::Settings& settings, QWidget* parent) {
    // The result is always empty in manage mode and is dropped.
    runCoverBrowse(store, settings, BrowseMode::Manage, parent);
}

std::optional<QByteArray> pickCoverTemplate(store::FaxStore& store, settings::Settings& settings,
                                            QWidget* parent) {
    return runCoverBrowse(store, settings, BrowseMode::Pick, parent);
}

}  // namespace pellora::compose
