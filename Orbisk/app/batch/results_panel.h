#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace orbisk::app {

class ResultsListView;
class ResultsModel;

// "THIS BATCH": a rounded panel with the batch summary, "Show in Folder" and "Clear" over one
// row per result.
class ResultsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ResultsPanel(QWidget* parent = nullptr);

  void setResultsModel(ResultsModel* model);
  void setSummary(const QString& summary);
  // "Show in Folder" is usable only when some result was saved somewhere.
  void setRevealEnabled(bool enabled);
  // "Clear" is offered only while no run is in progress.
  void setClearVisible(bool visible);

  ResultsListView* list() const { return list_; }
  QLabel* summaryLabel() const { return summary_; }
  QPushButton* revealButton() const { return reveal_; }
  QPushButton* clearButton() const { return clear_; }

 signals:
  void revealResultsRequested();
  void clearRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* summary_;
  QPushButton* reveal_;
  QPushButton* clear_;
  ResultsListView* list_;
};

}  // namespace orbisk::app
