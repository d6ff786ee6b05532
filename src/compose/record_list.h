// What the template and phone book browsers share: a read-only grid over a table they are
// given, the "is the list empty" test, and reading and writing text fields in the tables'
// code page.
#pragma once

#include <QString>
#include <exception>
#include <vector>

#include "ui/table_model.h"

class QTableView;
class QWidget;

namespace pellora::store {
class Table;
}

namespace pellora::compose {

// A read-only grid showing the table's visible records in its controlling order; the grid's
// current row and the table's current record follow each other. `model` receives the model.
QTableView* makeRecordGrid(store::Table& table, std::vector<ui::TableColumn> columns,
                           ui::TableModel*& model, QWidget* parent);

// The width that shows every column of the grid without scrolling sideways.
int fullGridWidth(const QTableView* grid);

// True when the list shows no record. A pointer that ran off the end of a list that still has
// records is put back on its first record: the commands act on the current record.
bool recordListEmpty(store::Table& table);

// After the current record was marked deleted: move to the next visible record, or the last
// one when it was the last.
void leaveDeletedRecord(store::Table& table);

QString fieldText(const store::Table& table, const char* field);
// Stores text in a character field; what does not fit is cut off.
void setFieldText(store::Table& table, const char* field, const QString& text);

// The message of an exception from the table engine, for an error box.
QString tableErrorText(const std::exception& e);

}  // namespace pellora::compose
