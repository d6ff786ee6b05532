/*
 * Holds the phone book's two windows and the entry points that run them. TPhoneBook browses the
 * phone book table in a grid. It opens a TPhoneBookEditor for New and Edit and writes the editor's
 * name and fax number back into the NAME and PHONE fields. In pick mode, Accept copies the current
 * record's fields and closes. runPhoneBook opens the table from the store, runs the browser over
 * it and closes it again, so the browser only ever works on a table it does not own.
 */
#include "compose/phone_book.h"

#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "compose/record_list.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "ui/help_window.h"
#include "ui/table_grid.h"
#include "ui/windows.h"

namespace pellora::compose {

namespace {

// Looks up the help file in the program folder and shows the given topic.
void showHelp(const std::filesystem::path& folder, int topic) {
    ui::showHelpTopic(ui::helpFileLocation(folder), topic);
}

}  // namespace

// ---- TPhoneBookEditor ----

TPhoneBookEditor::TPhoneBookEditor(const std::filesystem::path& programFolder, QWidget* parent)
    : QDialog(parent), folder_(programFolder) {
    setObjectName(QStringLiteral("PhoneBookEditor"));
    setWindowTitle(QStringLiteral("Phone Book Editor"));

    Name = new QLineEdit(this);
    Name->setObjectName(QStringLiteral("Name"));
    Name->setMaxLength(kPhoneNameLength);
    Name->setToolTip(QStringLiteral("Type the recipient's name here"));
    Number = new QLineEdit(this);
    Number->setObjectName(QStringLiteral("Number"));
    Number->setMaxLength(kPhoneNumberLength);
    Number->setToolTip(QStringLiteral("Type the fax number here"));
    // Wide enough for the longest name the field holds.
    Name->setMinimumWidth(Name->fontMetrics().horizontalAdvance(QString(kPhoneNameLength, u'n')));

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Name:"), Name);
    fields->addRow(QStringLiteral("Fax &Number:"), Number);

    OKButton = makeButton("OKButton", QStringLiteral("&Accept"),
                          QStringLiteral("Accept changes made and exit"), this);
    // Enter in either edit accepts the dialog.
    OKButton->setDefault(true);
    Cancelbutton = makeButton("Cancelbutton", QStringLiteral("Cance&l"),
                              QStringLiteral("Cancel changes made and exit"), this);
    Helpbutton = makeButton("Helpbutton", QStringLiteral("&Help"), QString(), this);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(Cancelbutton, &QPushButton::clicked, this, &QDialog::reject);
    connect(Helpbutton, &QPushButton::clicked, this, &TPhoneBookEditor::HelpbuttonClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(Cancelbutton);
    buttons->addWidget(Helpbutton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    ui::centreOnShow(this);
}

void TPhoneBookEditor::HelpbuttonClick() { showHelp(folder_, kPhoneBookEditorHelpTopic); }

// ---- TPhoneBook ----

TPhoneBook::TPhoneBook(store::Table& table, BrowseMode mode,
                       const std::filesystem::path& programFolder, QWidget* parent)
    : QDialog(parent), table_(table), mode_(mode), folder_(programFolder) {
    setObjectName(QStringLiteral("PhoneBook"));
    setWindowTitle(QStringLiteral("Phone Book Browser"));

    std::vector<ui::TableColumn> columns;
    columns.push_back(ui::fieldColumn(table_, "NAME", QStringLiteral("Name"), 50));
    columns.push_back(ui::fieldColumn(table_, "PHONE", QStringLiteral("Fax #")));
    // makeRecordGrid fills in model_, which refresh() reloads after every change.
    PhoneGrid = makeRecordGrid(table_, std::move(columns), model_, this);
    PhoneGrid->setObjectName(QStringLiteral("PhoneGrid"));
    // Both columns in full: the name's 50 characters and the number.
    PhoneGrid->setMinimumSize(fullGridWidth(PhoneGrid), 240);

    Addbutton = makeButton("Addbutton", QStringLiteral("&New"),
                           QStringLiteral("Create a new phone book entry"), this);
    Modifybutton = makeButton("Modifybutton", QStringLiteral("&Edit"),
                              QStringLiteral("Edit the currently selected phone book entry"), this);
    Deletebutton = makeButton("Deletebutton", QStringLiteral("&Delete"),
                              QStringLiteral("Delete the currently selected phone book entry"),
                              this);
    Helpbutton = makeButton("Helpbutton", QStringLiteral("&Help"), QString(), this);
    OKButton = makeButton("OKButton", QStringLiteral("&Accept"), QString(), this);
    Cancelbutton = makeButton("Cancelbutton", QStringLiteral("Cance&l"), QString(), this);
    Closebutton = makeButton("Closebutton", QStringLiteral("C&lose"), QString(), this);

    connect(Addbutton, &QPushButton::clicked, this, &TPhoneBook::AddbuttonClick);
    connect(Modifybutton, &QPushButton::clicked, this, &TPhoneBook::ModifyButtonClick);
    connect(Deletebutton, &QPushButton::clicked, this, &TPhoneBook::DeleteButtonClick);
    connect(Helpbutton, &QPushButton::clicked, this, &TPhoneBook::HelpbuttonClick);
    connect(OKButton, &QPushButton::clicked, this, &TPhoneBook::AcceptbuttonClick);
    // The layout receives the mode and two callbacks: one runs Accept, the other runs Edit.
    layOutBrowser(this, PhoneGrid, {Addbutton, Modifybutton, Deletebutton, Helpbutton}, OKButton,
                  Cancelbutton, Closebutton, mode_, [this] { AcceptbuttonClick(); },
                  [this] { ModifyButtonClick(); });
    ui::centreOnShow(this);
    // The buttons that need a current record start disabled on an empty table.
    updateButtons();
}

TPhoneBook::~TPhoneBook() {
    // The table outlives the browser; the model must stop reading it first.
    if (model_) model_->setFollowing(false);
}

bool TPhoneBook::event(QEvent* event) {
    // The buttons are re-evaluated each time the window is shown or activated, not only after its
    // own changes.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) updateButtons();
    return QDialog::event(event);
}

bool TPhoneBook::listEmpty() { return recordListEmpty(table_); }

void TPhoneBook::refresh() { model_->reload(); }

void TPhoneBook::updateButtons() {
    // New stays usable on an empty list; the three buttons that act on the current record do not.
    const bool any = !listEmpty();
    Modifybutton->setEnabled(any);
    Deletebutton->setEnabled(any);
    OKButton->setEnabled(any);
}

void TPhoneBook::AddbuttonClick() {
    TPhoneBookEditor editor(folder_, this);
    // A cancelled editor writes nothing. The buttons are updated either way, since the first entry
    // enables them.
    if (editor.exec() == QDialog::Accepted) {
        store(editor, true);
        refresh();
    }
    updateButtons();
}

void TPhoneBook::ModifyButtonClick() {
    // With no current record there is nothing to edit, so the click only beeps.
    if (listEmpty()) {
        QApplication::beep();
        return;
    }
    TPhoneBookEditor editor(folder_, this);
    // The editor starts from the current record's values and stores back into the same record in
    // edit state.
    editor.Name->setText(fieldText(table_, "NAME"));
    editor.Number->setText(fieldText(table_, "PHONE"));
    if (editor.exec() != QDialog::Accepted) return;
    store(editor, false);
    refresh();
}

void TPhoneBook::store(const TPhoneBookEditor& editor, bool append) {
    // The append or edit, both fields and the post all happen inside one changeRecord call.
    changeRecord(table_, [&] {
        if (append)
            table_.appendBlank();
        else
            table_.edit();
        setFieldText(table_, "NAME", editor.Name->text());
        setFieldText(table_, "PHONE", editor.Number->text());
        table_.post();
    });
}

void TPhoneBook::DeleteButtonClick() {
    if (listEmpty()) {
        QApplication::beep();
        return;
    }
    const QString question =
        QStringLiteral("Delete the current phone book entry?:\n") + fieldText(table_, "NAME");
    // The record is deleted only when the question is answered yes; the list is reloaded in both
    // cases.
    if (ui::questionNo(question, QStringLiteral("Delete"))) deleteCurrentRecord(table_);
    refresh();
    updateButtons();
}

void TPhoneBook::AcceptbuttonClick() {
    // Accept is disabled on an empty list; Enter on the grid may still get here.
    if (listEmpty()) {
        QApplication::beep();
        return;
    }
    // The values are copied here because the table is closed once the browser returns.
    pickedName_ = fieldText(table_, "NAME");
    pickedNumber_ = fieldText(table_, "PHONE");
    accept();
}

void TPhoneBook::HelpbuttonClick() { showHelp(folder_, kPhoneBookHelpTopic); }

// ---- running the browser ----

namespace {

std::optional<PhoneBookEntry> runPhoneBook(store::FaxStore& store, BrowseMode mode,
                                           QWidget* parent) {
    store::Table table;
    // A phone table that cannot be opened ends the run with no entry and no window.
    if (!store.OpenPhoneDBF(table)) return std::nullopt;
    std::optional<PhoneBookEntry> picked;
    {
        // The browser lives in its own scope so that its destructor stops the model reading the
        // table before the table is closed.
        TPhoneBook browser(table, mode, store.folder(), parent);
        // Managing returns nothing, even after Accepted; only pick mode yields the picked entry.
        if (browser.exec() == QDialog::Accepted && mode == BrowseMode::Pick)
            picked = PhoneBookEntry{browser.PickedName(), browser.PickedNumber()};
    }
    table.close();
    return picked;
}

}  // namespace

void managePhoneBook(store::FaxStore& store, QWidget* parent) {
    // The result is always empty in manage mode and is discarded.
    runPhoneBook(store, BrowseMode::Manage, parent);
}

std::optional<PhoneBookEntry> pickPhoneBookEntry(store::FaxStore& store, QWidget* parent) {
    return runPhoneBook(store, BrowseMode::Pick, parent);
}

}  // namespace pellora::compose
