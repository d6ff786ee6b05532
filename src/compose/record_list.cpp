/*
 * Builds what the browsers share: a grid with its model over a store table, plain dialog buttons,
 * and the browser layout. It also wraps record changes and deletions so that any std::exception
 * from the table becomes an error box instead of escaping. makeRecordGrid must run before
 * layOutBrowser, since the layout looks for the grid's GridBehaviour child to route Enter and
 * double clicks. recordListEmpty and leaveDeletedRecord keep the table's current record on a
 * visible row. Field text is stored as Windows-1252 bytes.
 */
#include "compose/record_list.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>

#include "store/table.h"
#include "ui/table_grid.h"
#include "ui/text_codec.h"
#include "ui/windows.h"

namespace pellora::compose {

QTableView* makeRecordGrid(store::Table& table, std::vector<ui::TableColumn> columns,
                           ui::TableModel*& model, QWidget* parent) {
    auto* grid = new QTableView(parent);
    // The model is parented to the grid, so it is destroyed with the grid; the caller's pointer is
    // set before configureGrid sees the model.
    model = new ui::TableModel(table, std::move(columns), grid);
    ui::configureGrid(grid, model);
    return grid;
}

QPushButton* makeButton(const char* name, const QString& caption, const QString& hint,
                        QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) {
        button->setToolTip(hint);
        button->setStatusTip(hint);
    }
    // A focused button would otherwise take Enter away from the grid.
    button->setAutoDefault(false);
    return button;
}

void layOutBrowser(QDialog* dialog, QTableView* grid, std::initializer_list<QPushButton*> commands,
                   QPushButton* accept, QPushButton* cancel, QPushButton* close, BrowseMode mode,
                   std::function<void()> pick, std::function<void()> edit) {
    const bool picking = mode == BrowseMode::Pick;
    accept->setVisible(picking);
    cancel->setVisible(picking);
    close->setVisible(!picking);
    (picking ? accept : close)->setDefault(true);
    // Cancel and Close both give Rejected; Accept is left for the caller to connect.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    auto* side = new QVBoxLayout;
    for (QPushButton* b : commands) side->addWidget(b);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(grid, 1);
    top->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    for (QPushButton* b : {accept, cancel, close}) bottom->addWidget(b);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    // Without a GridBehaviour child on the grid, Enter and double clicks on rows do nothing.
    if (auto* behaviour = grid->findChild<ui::GridBehaviour*>()) {
        QObject::connect(behaviour, &ui::GridBehaviour::rowActivated, dialog,
                         [picking, pick = std::move(pick), edit = std::move(edit)] {
                             picking ? pick() : edit();
                         });
    }
}

bool changeRecord(store::Table& table, const std::function<void()>& change) {
    try {
        change();
        return true;
    } catch (const std::exception& e) {
        // Cancelling leaves the table out of append or edit state, so the next command does not
        // find a half-made record.
        table.cancel();
        ui::errorBox(tableErrorText(e));
        return false;
    }
}

bool deleteCurrentRecord(store::Table& table) {
    try {
        table.deleteRecord();
        leaveDeletedRecord(table);
        return true;
    } catch (const std::exception& e) {
        ui::errorBox(tableErrorText(e));
        return false;
    }
}

int fullGridWidth(const QTableView* grid) {
    // Example: header 20, scroll bar hint 17, frame 1 and columns of 100 and 150 give 20 + 17 + 2
    // + 250 = 289.
    int width = grid->verticalHeader()->width() + grid->verticalScrollBar()->sizeHint().width() +
                2 * grid->frameWidth();
    for (int c = 0; c < grid->model()->columnCount(); ++c) width += grid->columnWidth(c);
    return width;
}

bool recordListEmpty(store::Table& table) {
    if (!table.isOpen()) return true;
    // One past the last record means "off the end"; skipped while editing so an append in progress
    // keeps its position. The list is empty when the position is still one past the count, e.g. 1
    // with 0 records.
    if (table.recNo() > table.recCount() && !table.editing()) table.first();
    return table.recNo() == table.recCount() + 1;
}

void leaveDeletedRecord(store::Table& table) {
    // A failed step or one that lands at end of file falls back to the last record.
    if (!table.next() || table.eof()) table.last();
}

QString fieldText(const store::Table& table, const char* field) {
    const int index = table.fieldIndex(field);
    // An unknown field name reads as empty text.
    if (index < 0) return {};
    return ui::fromWindows1252(table.getString(index));
}

void setFieldText(store::Table& table, const char* field, const QString& text) {
    const int index = table.fieldIndex(field);
    if (index < 0) return;
    std::string bytes = ui::toWindows1252(text);
    const auto width = static_cast<std::size_t>(table.fields()[std::size_t(index)].width);
    // Windows-1252 is one byte per character, so a 40-character name in a width-35 field keeps its
    // first 35 characters.
    if (bytes.size() > width) bytes.resize(width);
    table.setField(index, bytes);
}

QString tableErrorText(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

}  // namespace pellora::compose
