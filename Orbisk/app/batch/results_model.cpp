/*
 * Presents a result vector owned elsewhere as rows of a Qt list view. The views see the row count
 * and last id cached here, so a change to the vector shows up only after sync() compares both and
 * skips, inserts or resets. data() goes through result(), which limits a row by both counts.
 */
#include "Orbisk/app/batch/results_model.h"

#include <QFile>

#include "Orbisk/app/batch/batch_texts.h"

namespace orbisk::app {

ResultsModel::ResultsModel(const std::vector<OptimizationResult>* results, QObject* parent)
    : QAbstractListModel(parent), results_(results) {
  rows_ = static_cast<int>(results_->size());
  if (rows_ > 0) lastId_ = results_->back().id();
}

void ResultsModel::sync() {
  const int size = static_cast<int>(results_->size());
  // With 3 rows shown and 5 results, element 2 must still carry lastId_; rows 3 to 4 are then
  // inserted. A list that was replaced by a longer one fails this test and is reset.
  const bool grewInPlace = size > rows_ && (rows_ == 0 || (*results_)[rows_ - 1].id() == lastId_);
  if (size == rows_ && (size == 0 || results_->back().id() == lastId_)) return;
  if (grewInPlace) {
    beginInsertRows({}, rows_, size - 1);
    rows_ = size;
    lastId_ = results_->back().id();
    endInsertRows();
    return;
  }
  beginResetModel();
  rows_ = size;
  lastId_ = size > 0 ? results_->back().id() : Uuid{};
  endResetModel();
}

int ResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

const OptimizationResult* ResultsModel::result(int row) const {
  if (row < 0 || row >= rows_ || row >= static_cast<int>(results_->size())) return nullptr;
  // Points into the vector, so it must not be kept across a change to it.
  return &(*results_)[row];
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  const OptimizationResult* r = result(index.row());
  if (!r) return {};
  namespace bt = batch_texts;
  switch (role) {
    case Qt::DisplayRole: return bt::fileName(r->input());
    case Qt::AccessibleTextRole: return bt::resultAccessibleText(*r);
    case Qt::ToolTipRole: return bt::resultDetail(*r);
    case StatusRole: return static_cast<int>(r->status());
    case DetailRole: return bt::resultDetail(*r);
    case SizesRole: return bt::resultSizes(*r);
    case ChangeRole: return bt::resultChange(*r);
    case GrewRole: return bt::resultGrew(*r);
    case RevealPathRole: return QFile::decodeName(r->output().value_or(r->input()).c_str());
    default: return {};
  }
}

}  // namespace orbisk::app
