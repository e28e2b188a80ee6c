/*
 * Shows the results in a list that sets its own height from its row count and row height. Added
 * rows and model resets update widestOneLine_; applyRowHeight() compares it with the current
 * width, switches the delegate between one and two detail lines, and fixes the height. A change of
 * width goes straight to that comparison, so no row is measured again for it. Clicks and Enter
 * both end in revealRequested.
 */
#include "Orbisk/app/batch/results_list_view.h"

#include <algorithm>

#include <QKeyEvent>

#include "Orbisk/app/batch/result_row_delegate.h"
#include "Orbisk/app/batch/results_model.h"

namespace orbisk::app {

ResultsListView::ResultsListView(QWidget* parent) : QListView(parent), delegate_(new ResultRowDelegate(this)) {
  setItemDelegate(delegate_);
  // Lets the view take one row's size for all, which is valid because the delegate's height does
  // not depend on the row.
  setUniformItemSizes(true);
  // Per-item scrolling would walk every row to size a scroll bar this view never shows; the
  // list is as tall as its rows, so each relayout of the screen would cost time in the row count.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(tr("Results"));
  connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
    emit revealRequested(index.data(ResultsModel::RevealPathRole).toString());
  });
}

void ResultsListView::setResultsModel(ResultsModel* model) {
  model_ = model;
  setModel(model);
  connect(model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { rowsAdded(first, last); });
  connect(model, &QAbstractItemModel::modelReset, this, [this] { remeasure(); });
  // Rows already in the model are not announced by rowsInserted, so they are measured here.
  remeasure();
}

QRect ResultsListView::rowRect(int row) const { return QRect(0, row * delegate_->rowHeight(), width(), delegate_->rowHeight()); }

QSize ResultsListView::sizeHint() const {
  const int rows = std::max(model_ ? model_->rowCount() : 0, reservedRows_);
  return {200, rows * delegate_->rowHeight()};
}

void ResultsListView::setReservedRows(int rows) {
  if (rows == reservedRows_) return;
  reservedRows_ = rows;
  applyRowHeight();
}

// Measures only the new rows, so the cost of an insertion does not grow with the list. The maximum
// can only rise here; remeasure() is what starts it again from zero.
void ResultsListView::rowsAdded(int first, int last) {
  for (int row = first; row <= last; ++row)
    widestOneLine_ = std::max(widestOneLine_, delegate_->oneLineWidth(model_->index(row)));
  applyRowHeight();
}

void ResultsListView::remeasure() {
  widestOneLine_ = 0;
  if (model_) {
    for (int row = 0, rows = model_->rowCount(); row < rows; ++row)
      widestOneLine_ = std::max(widestOneLine_, delegate_->oneLineWidth(model_->index(row)));
  }
  applyRowHeight();
}

// Rows are as high as the tallest detail needs; the height follows the list's size at once.
void ResultsListView::applyRowHeight() {
  // An exact fit still counts as one line: with a widest row of 433, a list 433 wide keeps one
  // line and a list 432 wide switches to two.
  const bool twoLines = widestOneLine_ > width();
  if (twoLines != delegate_->twoLineDetails()) {
    delegate_->setTwoLineDetails(twoLines);
    // The base view has laid out its rows at the old height and must do so again.
    scheduleDelayedItemsLayout();
  }
  const int rows = std::max(model_ ? model_->rowCount() : 0, reservedRows_);
  // This can call resizeEvent() and so this function again; the nested call finds the same width,
  // flag and height, and changes nothing. With 3 rows reserved, 1 result and rows 57 high, the
  // height is 171.
  setFixedHeight(rows * delegate_->rowHeight());
}

void ResultsListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  applyRowHeight();
}

void ResultsListView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    emit revealRequested(currentIndex().data(ResultsModel::RevealPathRole).toString());
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void ResultsListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListView::currentChanged(current, previous);
  // There is no row to bring into view when the current index becomes invalid, as after a model
  // reset.
  if (current.isValid()) emit currentRowMoved(rowRect(current.row()));
}

}  // namespace orbisk::app
