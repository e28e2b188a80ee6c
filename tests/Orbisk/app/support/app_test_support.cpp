/*
 * Lets a test wait while Qt events are still handled, and answers open panels from a script the
 * test can go on changing.
 */
#include "app_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace orbisk::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (!condition()) {
    if (deadline.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

ScriptedPanels::Answer ScriptedPanels::run(const app::OpenPanelRequest& request) {
  script_->shown.push_back(request);
  // Called before the answers are looked at, so the callback can still add the answer for this
  // panel.
  if (script_->whileShown) script_->whileShown(request);
  if (script_->answers.empty()) return std::nullopt;
  Answer answer = script_->answers.front();
  script_->answers.pop_front();
  return answer;
}

}  // namespace orbisk::testing
