#include "Orbisk/app/batch/results_in_view.h"

#include <algorithm>

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "Orbisk/app/batch/result_row_delegate.h"
#include "Orbisk/app/batch/results_list_view.h"

namespace orbisk::app {

ResultsInView::ResultsInView(QScrollArea* area, QWidget* statistics, ResultsListView* list, QObject* parent)
    : QObject(parent), area_(area), statistics_(statistics), list_(list) {
  QScrollBar* bar = area->verticalScrollBar();
  animation_.setTargetObject(bar);
  animation_.setPropertyName("value");
  animation_.setDuration(kDurationMilliseconds);
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  // Actions are what the user does to the bar: the wheel, keys, dragging, clicks; the scroll's own
  // steps and a list's keeping its current row in view set the value without one.
  connect(bar, &QAbstractSlider::actionTriggered, this, [this] {
    if (!armed_ && animation_.state() != QAbstractAnimation::Running) return;
    userScrolled_ = true;
    armed_ = false;
    animation_.stop();
  });
}

void ResultsInView::runStarted() {
  animation_.stop();
  armed_ = true;
  userScrolled_ = false;
  if (list_) list_->setReservedRows(kRows);
}

void ResultsInView::runEnded() {
  armed_ = false;
  if (list_) list_->setReservedRows(0);
}

void ResultsInView::resultsShown() {
  if (!armed_) return;
  armed_ = false;
  // Once the screen has laid out the list that has just appeared.
  QTimer::singleShot(0, this, &ResultsInView::scrollToResults);
}

void ResultsInView::cleared() {
  animation_.stop();
  if (area_) area_->verticalScrollBar()->setValue(0);
}

void ResultsInView::scrollToResults() {
  if (userScrolled_ || !area_ || !statistics_ || !list_ || !list_->isVisible()) return;
  QWidget* page = area_->widget();
  QScrollBar* bar = area_->verticalScrollBar();
  const int statisticsTop = statistics_->mapTo(page, QPoint(0, 0)).y();
  const int rowsBottom =
      list_->mapTo(page, QPoint(0, 0)).y() + std::min(list_->height(), kRows * list_->rowDelegate()->rowHeight());
  const int target = std::min({rowsBottom + kMargin - area_->viewport()->height(), statisticsTop - kMargin,
                               bar->maximum()});
  if (target <= bar->value()) return;
  animation_.setStartValue(bar->value());
  animation_.setEndValue(target);
  animation_.start();
}

}  // namespace orbisk::app
