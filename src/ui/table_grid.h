// A QTableView set up as the program's data grids: read-only, column titles, a row indicator,
// resizable columns, grid lines, one row selected at a time, columns as wide as their display
// width in characters. The view's current row and the table's current record follow each
// other through the model.
//
// The keyboard and mouse act on records, not cells: Tab and Shift+Tab leave the grid (they
// never walk the cells and wrap to another record), Enter or Return on a row and a double
// click on a row activate it, and a click on the empty area below the rows keeps the current
// record selected, since the record commands act on it.
#pragma once

#include <QObject>

class QTableView;

namespace pellora::ui {

class TableModel;

// The grid's record-level behaviour; a child of the view.
class GridBehaviour : public QObject {
    Q_OBJECT
public:
    explicit GridBehaviour(QTableView* view);

signals:
    // A row was double-clicked, or Enter or Return was pressed on the current row.
    void rowActivated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* view_;
};

// Returns the grid's behaviour object, whose rowActivated signal runs the list's main command.
GridBehaviour* configureGrid(QTableView* view, TableModel* model);

// Sets each column's width from its display width in characters (and never narrower than
// its title), in the view's font.
void applyColumnWidths(QTableView* view, const TableModel* model);

}  // namespace pellora::ui
