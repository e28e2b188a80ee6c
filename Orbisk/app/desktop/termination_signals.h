#pragma once

#include <QObject>

class QSocketNotifier;

namespace orbisk::app {

// Turns SIGTERM (a logout or `kill`), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went
// away) into a Qt signal on the GUI thread, so that they quit the way closing the window does: a
// run in progress is stopped safely first. The handlers only write the signal number into a
// socket pair (the one thing a signal handler may safely do); a QSocketNotifier reads it.
//
// One instance per process; it restores the previous handlers when destroyed.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void terminationRequested(int signalNumber);

 private:
  void readSignals();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orbisk::app
