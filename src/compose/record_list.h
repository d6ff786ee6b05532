// What the template and phone book browsers share: a read-only grid over a table they are
// given, the "is the list empty" test, and reading and writing text fields in the tables'
// code page.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <initializer_list>
#include <vector>

#include "compose/browse_mode.h"

#include "ui/table_model.h"

class QDialog;
class QPushButton;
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

// A dialog button with its object name and hint; Enter never presses it unless made default.
QPushButton* makeButton(const char* name, const QString& caption, const QString& hint,
                        QWidget* parent);

// Lays out a browser: the grid with the command buttons beside it and the closing buttons
// below. Pick mode shows Accept (the default) and Cancel, manage mode only Close. Enter or a
// double click on a row runs `pick` in pick mode and `edit` in manage mode.
void layOutBrowser(QDialog* dialog, QTableView* grid, std::initializer_list<QPushButton*> commands,
                   QPushButton* accept, QPushButton* cancel, QPushButton* close, BrowseMode mode,
                   std::function<void()> pick, std::function<void()> edit);

// Runs a change of the current record (append or edit, set fields, post). A table error
// cancels the change and is shown to the user; false then.
bool changeRecord(store::Table& table, const std::function<void()>& change);

// Marks the current record deleted and moves to a visible one; a table error is shown.
bool deleteCurrentRecord(store::Table& table);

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
