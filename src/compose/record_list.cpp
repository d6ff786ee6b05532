#include "compose/record_list.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <exception>

#include "store/table.h"
#include "ui/table_grid.h"
#include "ui/text_codec.h"

namespace pellora::compose {

QTableView* makeRecordGrid(store::Table& table, std::vector<ui::TableColumn> columns,
                           ui::TableModel*& model, QWidget* parent) {
    auto* grid = new QTableView(parent);
    model = new ui::TableModel(table, std::move(columns), grid);
    ui::configureGrid(grid, model);
    return grid;
}

int fullGridWidth(const QTableView* grid) {
    int width = grid->verticalHeader()->width() + grid->verticalScrollBar()->sizeHint().width() +
                2 * grid->frameWidth();
    for (int c = 0; c < grid->model()->columnCount(); ++c) width += grid->columnWidth(c);
    return width;
}

bool recordListEmpty(store::Table& table) {
    if (!table.isOpen()) return true;
    if (table.recNo() > table.recCount() && !table.editing()) table.first();
    return table.recNo() == table.recCount() + 1;
}

void leaveDeletedRecord(store::Table& table) {
    if (!table.next() || table.eof()) table.last();
}

QString fieldText(const store::Table& table, const char* field) {
    const int index = table.fieldIndex(field);
    if (index < 0) return {};
    return ui::fromWindows1252(table.getString(index));
}

void setFieldText(store::Table& table, const char* field, const QString& text) {
    const int index = table.fieldIndex(field);
    if (index < 0) return;
    std::string bytes = ui::toWindows1252(text);
    const auto width = static_cast<std::size_t>(table.fields()[std::size_t(index)].width);
    if (bytes.size() > width) bytes.resize(width);
    table.setField(index, bytes);
}

QString tableErrorText(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

}  // namespace pellora::compose
