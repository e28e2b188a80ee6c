#include "Orbisk/app/run/restore_run.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QMetaObject>
#include <QPointer>
#include <QString>

namespace orbisk::app {

RestoreRun::RestoreRun(QObject* parent) : QObject(parent) {}

RestoreRun::~RestoreRun() {
  token_->cancel();
  if (worker_.joinable()) worker_.join();
}

void RestoreRun::start(const std::vector<std::filesystem::path>& locations) {
  if (running_ || worker_.joinable()) return;
  running_ = true;
  // The worker refers to the run plainly: the destructor cancels and joins it first, and Qt drops
  // queued calls to an object that no longer exists.
  worker_ = std::thread([this, locations, token = token_] {
    bool cancelled = false;
    int64_t ignored = 0;
    QString failure;
    try {
      ignored = OriginalRestore::restoreAll(locations, *token, [this](const Result& result) {
        QMetaObject::invokeMethod(this, [this, result] { receive(result); }, Qt::QueuedConnection);
      }).ignored;
    } catch (const CancellationError&) {
      cancelled = true;
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(
        this, [this, cancelled, ignored, failure] { end(cancelled, ignored, failure); }, Qt::QueuedConnection);
  });
}

void RestoreRun::cancel() { token_->cancel(); }

int64_t RestoreRun::count(Status status) const {
  return std::count_if(results_.begin(), results_.end(), [status](const Result& r) { return r.status == status; });
}

void RestoreRun::receive(Result result) {
  results_.push_back(std::move(result));
  emit resultAdded();
}

void RestoreRun::end(bool cancelled, int64_t ignored, const QString& failure) {
  if (worker_.joinable()) worker_.join();  // it posted this as its last act
  running_ = false;
  cancelled_ = cancelled;
  ignored_ = ignored;
  failure_ = failure;
  emit finished();
}

}  // namespace orbisk::app
