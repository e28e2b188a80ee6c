#pragma once

#include <QAbstractListModel>

#include <vector>

#include "OrbiskCore/model/optimization_result.h"

namespace orbisk::app {

// The results of the current run as a list model over the application's own result list
// (nothing is copied). `sync()` turns the list's growth into row insertions, so a run that
// appends thousands of results never rebuilds the view; any other change resets it.
class ResultsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    StatusRole = Qt::UserRole + 1,  // ResultStatus as int
    DetailRole,                     // failure message, or "W × H · message"
    SizesRole,                      // "4.1 MB → 1.2 MB"
    ChangeRole,                     // "−71%", "+8%", "—"
    GrewRole,                       // bool: the output is larger
    RevealPathRole,                 // QString: the output, or the input when there is none
  };

  // `results` must outlive the model; it is only read, on the GUI thread.
  explicit ResultsModel(const std::vector<OptimizationResult>* results, QObject* parent = nullptr);

  // Brings the rows in line with the list after it changed.
  void sync();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const OptimizationResult* result(int row) const;

 private:
  const std::vector<OptimizationResult>* results_;
  int rows_ = 0;
  // Identity of the last row shown; growth is trusted only when it is still in place.
  Uuid lastId_{};
};

}  // namespace orbisk::app
