#pragma once

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>

class QScrollArea;

namespace orbisk::app {

class ResultsListView;

// Brings a run's first results into view. When a run's first results are shown, the batch screen
// scrolls once, smoothly, just far enough that the statistics and the first kRows result rows are
// in view, and never so far that the statistics leave it; not at all when the user has scrolled
// since the run started, or during the scroll itself (which then stops where it is). While the run
// lasts the results list keeps room for those rows, so the scroll reaches its end at once and the
// page does not move again as they arrive. GUI thread only.
class ResultsInView : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRows = 3;
  static constexpr int kDurationMilliseconds = 350;
  // Room kept below the last row in view and above the statistics.
  static constexpr int kMargin = 12;

  // `statistics` and `list` are inside `area`'s widget.
  ResultsInView(QScrollArea* area, QWidget* statistics, ResultsListView* list, QObject* parent = nullptr);

  void runStarted();
  void runEnded();
  // The results list shows results (after each change of them).
  void resultsShown();
  // The results were cleared: back to the top.
  void cleared();

  QPropertyAnimation* animation() { return &animation_; }
  bool userScrolled() const { return userScrolled_; }

 private:
  void scrollToResults();

  QPointer<QScrollArea> area_;
  QPointer<QWidget> statistics_;
  QPointer<ResultsListView> list_;
  QPropertyAnimation animation_;
  // A run is in progress and has not scrolled yet.
  bool armed_ = false;
  bool userScrolled_ = false;
};

}  // namespace orbisk::app
