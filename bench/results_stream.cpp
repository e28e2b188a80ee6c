// Streams 10 000 results through the run controller into the batch screen and reports how long
// the GUI thread's event loop was kept from running at worst, how much memory the result list
// takes, and how long a full repaint of the visible result rows takes.
//   results_stream_bench [count]
// Offscreen, in a real main window, with the settings kept in a real file (the lifetime total is
// written there as results arrive); the photos are empty files (the processing stage is a
// stand-in that reports each photo's start and result as fast as it can, the worst case for the
// GUI thread). Every event the GUI thread handles is timed, so the report also names the handlers
// that took longest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/style/appearance.h"
#include "Orbisk/app/content_view.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/batch/results_list_view.h"
#include "Orbisk/app/batch/results_panel.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread: a gap in wall time with little CPU time behind it was the
// machine running something else, not the GUI thread being busy.
double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Heap held by the result list itself: the vector's slots plus each path's and message's own
// buffer (those beyond the small-string buffer).
size_t listBytes(const std::vector<orbisk::OptimizationResult>& results) {
  size_t bytes = results.capacity() * sizeof(orbisk::OptimizationResult);
  for (const auto& r : results) {
    const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    bytes += heap(r.input().native()) + heap(r.message());
    if (r.output()) bytes += heap(r.output()->native());
  }
  return bytes;
}

// The application, timing every event it delivers from the event loop (nested deliveries count
// toward the outermost one): the slowest handlers by receiver class and event type.
class TimingApplication : public QApplication {
 public:
  using QApplication::QApplication;

  struct Handler {
    long calls = 0;
    double totalCpu = 0;
    double longestCpu = 0;
    double longestWall = 0;  // includes waiting: for the disk, or for the processor when the machine is busy
  };

  bool notify(QObject* receiver, QEvent* event) override {
    if (!timing_ || depth_ > 0) return QApplication::notify(receiver, event);
    // Named before delivery: the receiver may delete itself (and the event) while handling it.
    std::string key = receiver->metaObject()->className();
    key += " / event " + std::to_string(static_cast<int>(event->type()));
    ++depth_;
    const double before = threadCpuMilliseconds();
    const auto wallBefore = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const double spent = threadCpuMilliseconds() - before;
    const double wall = milliseconds(Clock::now() - wallBefore);
    --depth_;
    Handler& handler = handlers_[key];
    ++handler.calls;
    handler.totalCpu += spent;
    handler.longestCpu = std::max(handler.longestCpu, spent);
    handler.longestWall = std::max(handler.longestWall, wall);
    return handled;
  }

  void setTiming(bool on) { timing_ = on; }
  const std::map<std::string, Handler>& handlers() const { return handlers_; }

 private:
  bool timing_ = false;
  int depth_ = 0;
  std::map<std::string, Handler> handlers_;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TimingApplication application(argc, argv);
  orbisk::app::applyAppearance(application);

  char pattern[] = "/tmp/orbisk-results-bench.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path folder = pattern;
  for (int i = 0; i < count; ++i) std::ofstream(folder / ("IMG_" + std::to_string(100'000 + i) + ".jpg"));

  // A settings file on disk, as the application keeps one: the lifetime total is written there
  // as results arrive.
  orbisk::PreferencesStore store(folder / "settings" / "settings.json");
  orbisk::app::AppModel model(store);
  model.setRunProcessor([](const std::vector<orbisk::InputFile>& files, const orbisk::OptimizationOptions&,
                           const orbisk::CancellationToken& token, const orbisk::BatchStartHandler& onStart,
                           const orbisk::BatchResultHandler& onResult) {
    for (size_t i = 0; i < files.size(); ++i) {
      token.check();
      onStart(files[i]);
      const auto& path = files[i].path;
      if (i % 7 == 3)
        onResult(orbisk::OptimizationResult(path, std::nullopt, 0, 0, 0, 0, orbisk::ResultStatus::failed,
                                            "This JPEG ends early: the file is truncated, so it was left unchanged."));
      else
        onResult(orbisk::OptimizationResult(path, path.parent_path() / "Orbisk Optimized" / path.filename(), 4'100'000,
                                            1'200'000, 4032, 3024, orbisk::ResultStatus::optimized,
                                            "Smart quality 84"));
    }
  });
  orbisk::app::MainWindow window(model);
  window.resize(900, 740);
  window.show();
  auto* content = static_cast<orbisk::app::ContentView*>(window.centralWidget());
  QApplication::processEvents();

  const long residentBefore = residentKiB();
  // A timer that fires on every pass of the event loop: the longest gap between two firings is
  // the longest time the loop was kept busy.
  const auto started = Clock::now();
  Clock::time_point last = started;
  double lastCpu = threadCpuMilliseconds();
  Clock::duration longest{};
  double longestCpu = 0;     // GUI-thread CPU time within the longest wall-time gap
  double longestBusy = 0;    // the longest gap measured in GUI-thread CPU time
  long passes = 0, over50 = 0, busyOver50 = 0;
  QTimer pulse;
  pulse.setInterval(0);
  QObject::connect(&pulse, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const double cpu = threadCpuMilliseconds();
    if (now - last > longest) {
      longest = now - last;
      longestCpu = cpu - lastCpu;
    }
    longestBusy = std::max(longestBusy, cpu - lastCpu);
    if (now - last > std::chrono::milliseconds(50)) ++over50;
    if (cpu - lastCpu > 50) ++busyOver50;
    last = now;
    lastCpu = cpu;
    ++passes;
  });

  last = started;
  lastCpu = threadCpuMilliseconds();
  pulse.start();
  application.setTiming(true);
  model.start({folder});
  while (model.isRunning()) QApplication::processEvents(QEventLoop::AllEvents);
  // Let the last coalesced update and its layout run.
  const auto drainUntil = Clock::now() + std::chrono::milliseconds(200);
  while (Clock::now() < drainUntil) QApplication::processEvents(QEventLoop::AllEvents);
  pulse.stop();
  application.setTiming(false);
  const auto streamed = Clock::now() - started;
  const long residentAfter = residentKiB();

  // Full repaints of the visible rows, at the top of the list and far down it.
  orbisk::app::ResultsListView* list = content->resultsPanel()->list();
  QScrollArea* area = content->scrollArea();
  std::vector<double> paints;
  for (int step = 0; step < 60; ++step) {
    const int top = content->resultsPanel()->geometry().top();
    area->verticalScrollBar()->setValue(top + step * (area->verticalScrollBar()->maximum() - top) / 59);
    QApplication::processEvents();
    const auto before = Clock::now();
    list->viewport()->repaint();
    paints.push_back(milliseconds(Clock::now() - before));
  }
  std::sort(paints.begin(), paints.end());

  std::printf("results streamed:          %zu (of %d photos) in %.0f ms, %ld event-loop passes\n",
              model.results().size(), count, milliseconds(streamed), passes);
  std::printf("longest event-loop stall:  %.1f ms wall (%.1f ms of it on the GUI thread's CPU); "
              "%ld passes over 50 ms (target: none over 50 ms)\n",
              milliseconds(longest), longestCpu, over50);
  std::printf("longest busy stretch:      %.1f ms of GUI-thread CPU time between two passes; "
              "%ld passes over 50 ms of it\n",
              longestBusy, busyOver50);
  std::vector<std::pair<std::string, TimingApplication::Handler>> handlers(application.handlers().begin(),
                                                                          application.handlers().end());
  std::sort(handlers.begin(), handlers.end(),
            [](const auto& a, const auto& b) { return a.second.longestCpu > b.second.longestCpu; });
  std::printf("slowest handlers (GUI-thread CPU time):\n");
  for (size_t i = 0; i < std::min<size_t>(5, handlers.size()); ++i)
    std::printf("  %-48s longest %6.2f ms (%6.2f ms wall), %6ld calls, %7.1f ms in all\n",
                handlers[i].first.c_str(), handlers[i].second.longestCpu, handlers[i].second.longestWall,
                handlers[i].second.calls, handlers[i].second.totalCpu);
  std::printf("result list memory:        %.1f MiB held by the list (%zu bytes per result); "
              "resident set grew by %.1f MiB\n",
              listBytes(model.results()) / 1048576.0, listBytes(model.results()) / std::max<size_t>(1, model.results().size()),
              (residentAfter - residentBefore) / 1024.0);
  std::printf("full repaint of the rows:  median %.2f ms, slowest %.2f ms over %zu positions (target: well under 16 ms)\n",
              paints[paints.size() / 2], paints.back(), paints.size());
  std::printf("list height:               %d px for %d rows\n", list->height(), list->model()->rowCount());

  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
