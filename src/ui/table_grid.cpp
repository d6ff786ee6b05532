/*
 * Turns a QTableView into a record grid. configureGrid sets the view's selection, header and
 * editing options, sizes the columns with applyColumnWidths, and ties the view's current row and
 * the TableModel's current row to each other in both directions. The GridBehaviour it returns
 * filters the view's key events and its viewport's mouse events, so Enter and a double click
 * activate a row and clicks on empty space leave the selection alone.
 */
#include "ui/table_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableView>
#include <algorithm>

#include "ui/table_model.h"

namespace pellora::ui {

// Example: a column of 10 characters, with a 7-pixel digit and a 3-pixel header margin, gets
// max(10*7+10, title width+10); a column whose character count is 0 or less is sized by its title
// alone.
void applyColumnWidths(QTableView* view, const TableModel* model) {
    const QFontMetrics cells(view->font());
    const QFontMetrics titles(view->horizontalHeader()->font());
    const int digit = cells.horizontalAdvance(QLatin1Char('0'));
    const int padding = 2 * view->style()->pixelMetric(QStyle::PM_HeaderMargin) + 4;
    for (int c = 0; c < model->columnCount(); ++c) {
        const int chars = model->displayChars(c);
        const int byChars = chars > 0 ? chars * digit + padding : 0;
        const QString caption = model->headerData(c, Qt::Horizontal).toString();
        const int byTitle = titles.horizontalAdvance(caption) + padding;
        view->setColumnWidth(c, std::max(byChars, byTitle));
    }
}

GridBehaviour::GridBehaviour(QTableView* view) : QObject(view), view_(view) {
    // Key presses go to the view and mouse presses to its viewport, so both are filtered;
    // eventFilter tells them apart by the watched object.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    connect(view, &QAbstractItemView::doubleClicked, this, &GridBehaviour::rowActivated);
}

bool GridBehaviour::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            if (watched != view_) break;
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // Enter is consumed only when a row is current and no modifier is held; otherwise the
            // view handles the key as usual.
            if (enter && key->modifiers() == Qt::NoModifier && view_->currentIndex().isValid()) {
                emit rowActivated();
                return true;
            }
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            if (watched != view_->viewport()) break;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex at = view_->indexAt(mouse->position().toPoint());
            if (!at.isValid()) {
                // Below the last row (or beside the last column): the grid takes the focus, the
                // current record stays selected.
                if (event->type() == QEvent::MouseButtonPress) view_->setFocus(Qt::MouseFocusReason);
                // Release and double click on empty space are swallowed too, so the selection is
                // not cleared and no row is activated.
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

GridBehaviour* configureGrid(QTableView* view, TableModel* model) {
    // The model is set first because the view creates its selection model along with it, and the
    // connections below use that selection model.
    view->setModel(model);
    // With Tab key navigation off, Tab and Shift+Tab move the focus out of the grid.
    view->setTabKeyNavigation(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setAlternatingRowColors(false);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    QHeaderView* columns = view->horizontalHeader();
    columns->setVisible(true);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setStretchLastSection(false);

    // Row indicator: a narrow column of row headers with a marker beside the current record.
    QHeaderView* rows = view->verticalHeader();
    rows->setVisible(true);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultAlignment(Qt::AlignCenter);
    const QFontMetrics fm(view->font());
    rows->setDefaultSectionSize(fm.height() + 4);
    rows->setMinimumWidth(fm.horizontalAdvance(QChar(0x25B8)) + 8);
    rows->setMaximumWidth(fm.horizontalAdvance(QChar(0x25B8)) + 8);
    rows->setHighlightSections(false);
    rows->setSectionsClickable(false);

    applyColumnWidths(view, model);

    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, model,
                     [model](const QModelIndex& current) {
                         // The guard stops the two connections from feeding each other: when the
                         // model moves its current row, showRow moves the view, and this slot then
                         // sees the same row and does nothing.
                         if (current.isValid() && current.row() != model->currentRow())
                             model->setCurrentRow(current.row());
                     });
    // After a reload the view shows the row of the table's current record.
    auto showRow = [view, model](int row) {
        // A negative row means the table has no current record; the view is left as it is.
        if (row < 0) return;
        const QModelIndex index = model->index(row, 0);
        view->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(index);
    };
    QObject::connect(model, &TableModel::currentRowChanged, view, showRow);
    showRow(model->currentRow());
    return new GridBehaviour(view);
}

}  // namespace pellora::ui
