#pragma once

#include <QListView>

namespace orbisk::app {

class ResultRowDelegate;
class ResultsModel;

// The rows of the results panel. It is as tall as all its rows and never scrolls itself: the
// batch screen's scroll area scrolls it, and only the rows in view are painted. A click on a row,
// or Enter on the focused row, asks for that file to be revealed.
class ResultsListView : public QListView {
  Q_OBJECT

 public:
  explicit ResultsListView(QWidget* parent = nullptr);

  void setResultsModel(ResultsModel* model);
  ResultRowDelegate* rowDelegate() const { return delegate_; }
  // The row's rectangle in this widget's coordinates.
  QRect rowRect(int row) const;
  // Keeps room for at least `rows` rows, empty until they arrive (0: only the rows there are).
  void setReservedRows(int rows);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // A row asked to be shown in the file manager: its output, or its original.
  void revealRequested(const QString& path);
  // The current row moved (keyboard); the surrounding scroll area should bring it into view.
  void currentRowMoved(const QRect& rect);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  void rowsAdded(int first, int last);
  void remeasure();
  void applyRowHeight();

  ResultsModel* model_ = nullptr;
  ResultRowDelegate* delegate_;
  // The widest row width any detail needs to stay on one line.
  int widestOneLine_ = 0;
  int reservedRows_ = 0;
};

}  // namespace orbisk::app
