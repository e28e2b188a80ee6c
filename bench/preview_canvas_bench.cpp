// The preview screen with a real photo of about 16 megapixels: the time to paint one pane at Fit
// (cold, when the pane's downscale is made, and warm), at 100% and 400% while panning, and the
// time from a settings change to the enhanced picture being ready for the pane (the pause that
// gathers quick changes, the enhancement and the screen-ready conversion), plus the paint that shows it.
// At 100% and 400% the detail on show comes first: BM_SettingsToDetail* time the change to the
// first enhanced pixels painted, and report the whole photo painted after it as whole_ms; the
// *_cpu_ms counters are the processor time of the whole process (every thread) until then, which
// a machine busy with other work does not inflate: on an idle machine with two processors the
// wall time is about the pause plus half of it.
//
// Runs offscreen; the pane is 440 x 520 points, about half of the default window. Set
// QT_SCALE_FACTOR=2 to measure a HiDPI screen (the pane then has four times the device pixels).
//
//   preview_canvas_bench [--benchmark_filter=...] (photo: $ORBISK_BENCH_PHOTO or the default below)

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "Orbisk/app/preview/preview_canvas.h"
#include "Orbisk/app/preview/preview_controller.h"
#include "Orbisk/app/preview/preview_picture.h"
#include "Orbisk/app/preview/preview_position.h"
#include "OrbiskCore/preview/preview_loader.h"

namespace {

using namespace orbisk;
using namespace orbisk::app;

constexpr const char* kDefaultPhoto = "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg";
constexpr int kPaneWidth = 440;
constexpr int kPaneHeight = 520;

const char* photoPath() {
  const char* override = std::getenv("ORBISK_BENCH_PHOTO");
  return override != nullptr ? override : kDefaultPhoto;
}

struct Loaded {
  std::shared_ptr<PreviewSource> source;
  std::shared_ptr<const PreviewPicture> picture;
};

const Loaded& loaded() {
  static const Loaded photo = [] {
    CancellationToken token;
    Loaded l;
    l.source = PhotoEnhancer::loadPreviewImage(photoPath(), token);
    l.picture = PreviewPicture::make(l.source->image());
    return l;
  }();
  return photo;
}

// One shown pane and a device-pixel surface to paint it into, as the window's backing store would.
struct Pane {
  Pane() : canvas(position) {
    canvas.resize(kPaneWidth, kPaneHeight);
    canvas.show();
    canvas.setPicture(loaded().picture, loaded().source->displayTransform(), loaded().source->displaySize());
    const double ratio = canvas.devicePixelRatioF();
    surface = QImage(QSize(kPaneWidth, kPaneHeight) * ratio, QImage::Format_ARGB32_Premultiplied);
    surface.setDevicePixelRatio(ratio);
  }
  void paint() {
    QPainter painter(&surface);
    canvas.render(&painter);
  }

  PreviewPosition position;
  PreviewCanvas canvas;
  QImage surface;
};

// Processor time of the whole process, every thread included.
double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void reportPhoto(benchmark::State& state) {
  state.SetLabel(std::to_string(loaded().source->image().width()) + " x " +
                 std::to_string(loaded().source->image().height()) + ", device pixel ratio " +
                 std::to_string(qApp->devicePixelRatio()).substr(0, 4));
}

void BM_PaintFitCold(benchmark::State& state) {
  Pane pane;
  for (auto _ : state) {
    // A new picture each time: the pane makes its downscale from the picture's halvings.
    pane.canvas.clearPicture();
    pane.canvas.setPicture(loaded().picture, loaded().source->displayTransform(), loaded().source->displaySize());
    pane.paint();
  }
  reportPhoto(state);
}
BENCHMARK(BM_PaintFitCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintFitWarm(benchmark::State& state) {
  Pane pane;
  pane.paint();
  for (auto _ : state) pane.paint();
  reportPhoto(state);
}
BENCHMARK(BM_PaintFitWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Panning at a zoom: every frame the picture moves by 7 x 5 points, bouncing between the edges.
void paintWhilePanning(benchmark::State& state, PreviewZoom zoom) {
  Pane pane;
  pane.position.setZoom(zoom);
  QPointF step(7, 5);
  for (auto _ : state) {
    const PreviewViewport view = *pane.canvas.viewport();
    const PreviewPoint before = view.clampedCenter(pane.position.center());
    PreviewPoint after = view.panning(before, {step.x(), step.y()});
    if (after == before) {
      step = -step;
      after = view.panning(before, {step.x(), step.y()});
    }
    pane.position.setCenter(after);
    pane.paint();
  }
  reportPhoto(state);
}
void BM_PaintPanning100(benchmark::State& state) { paintWhilePanning(state, PreviewZoom::actual); }
void BM_PaintPanning400(benchmark::State& state) { paintWhilePanning(state, PreviewZoom::quadruple); }
BENCHMARK(BM_PaintPanning100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintPanning400)->Unit(benchmark::kMillisecond)->UseRealTime();

// Making a picture ready for the screen (sRGB copy and halvings), as every load and enhancement does.
void BM_MakePicture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PreviewPicture::make(loaded().source->image()));
  reportPhoto(state);
}
BENCHMARK(BM_MakePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The enhancement alone (what the worker spends before the picture is made ready), for comparison.
void BM_EnhanceSharpen(benchmark::State& state) {
  CancellationToken token;
  int step = 0;
  for (auto _ : state) {
    ++step;
    benchmark::DoNotOptimize(loaded().source->enhanced(EnhancementOptions(0, 0.2 + 0.05 * (step % 12), false), token));
  }
  reportPhoto(state);
}
BENCHMARK(BM_EnhanceSharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// From a settings change to the enhanced pane painted: the 120 ms pause, the enhancement, the
// screen-ready conversion and one paint. Each iteration asks for a new strength so nothing is cached.
void settingsToShown(benchmark::State& state, bool denoise) {
  PreviewController controller([](const std::filesystem::path&, const CancellationToken&) { return loaded().source; });
  controller.setSettings(EnhancementOptions(), true);
  controller.open(photoPath());
  if (!QTest::qWaitFor([&] { return controller.isReady(); }, 60000)) {
    state.SkipWithError("the photo did not load");
    return;
  }
  Pane pane;
  int step = 0;
  for (auto _ : state) {
    ++step;
    const double sharpening = 0.2 + 0.05 * (step % 12);
    controller.setSettings(EnhancementOptions(denoise ? 0.3 + 0.05 * (step % 8) : 0, sharpening, false), true);
    if (!QTest::qWaitFor([&] { return controller.isReady(); }, 120000)) {
      state.SkipWithError("no enhanced picture");
      return;
    }
    pane.canvas.setPicture(controller.shownAfter(), controller.source()->displayTransform(),
                           controller.source()->displaySize());
    pane.paint();
  }
  reportPhoto(state);
}
// From a settings change to the detail on show painted over the previous result, with noise
// reduction and sharpening, at a zoom; then on to the whole photo painted (the counter whole_ms,
// the mean over the iterations). Iteration time is the first pixels' time.
void settingsToDetail(benchmark::State& state, PreviewZoom zoom) {
  PreviewController controller([](const std::filesystem::path&, const CancellationToken&) { return loaded().source; });
  Pane pane;
  pane.position.setZoom(zoom);
  controller.setVisiblePixels([&pane] { return pane.canvas.visiblePixels(); });
  controller.setSettings(EnhancementOptions(), true);
  controller.open(photoPath());
  if (!QTest::qWaitFor([&] { return controller.isReady(); }, 60000)) {
    state.SkipWithError("the photo did not load");
    return;
  }
  const PreviewSize stored{static_cast<double>(loaded().source->image().width()),
                           static_cast<double>(loaded().source->image().height())};
  int step = 0;
  double wholeSeconds = 0;
  double firstProcessor = 0;
  double wholeProcessor = 0;
  for (auto _ : state) {
    ++step;
    QElapsedTimer clock;
    clock.start();
    const double processorAtStart = processSeconds();
    controller.setSettings(EnhancementOptions(0.3 + 0.05 * (step % 8), 0.2 + 0.05 * (step % 12), false), true);
    if (!QTest::qWaitFor([&] { return controller.shownRegion().has_value() || controller.isReady(); }, 120000)) {
      state.SkipWithError("no enhanced detail");
      return;
    }
    if (const std::optional<PreviewController::Region> region = controller.shownRegion()) {
      pane.canvas.setOverlay(PreviewCanvas::Overlay{region->picture, region->where, stored});
    }
    pane.paint();
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    firstProcessor += processSeconds() - processorAtStart;
    if (!QTest::qWaitFor([&] { return controller.isReady(); }, 120000)) {
      state.SkipWithError("no enhanced picture");
      return;
    }
    pane.canvas.setOverlay(std::nullopt);
    pane.canvas.setPicture(controller.shownAfter(), controller.source()->displayTransform(),
                           controller.source()->displaySize());
    pane.paint();
    wholeSeconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;
    wholeProcessor += processSeconds() - processorAtStart;
  }
  state.counters["whole_ms"] = benchmark::Counter(wholeSeconds * 1000 / static_cast<double>(step));
  state.counters["first_cpu_ms"] = benchmark::Counter(firstProcessor * 1000 / static_cast<double>(step));
  state.counters["whole_cpu_ms"] = benchmark::Counter(wholeProcessor * 1000 / static_cast<double>(step));
  reportPhoto(state);
}
void BM_SettingsToDetail100(benchmark::State& state) { settingsToDetail(state, PreviewZoom::actual); }
void BM_SettingsToDetail400(benchmark::State& state) { settingsToDetail(state, PreviewZoom::quadruple); }
BENCHMARK(BM_SettingsToDetail100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_SettingsToDetail400)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_SettingsToShownSharpen(benchmark::State& state) { settingsToShown(state, false); }
void BM_SettingsToShownDenoiseAndSharpen(benchmark::State& state) { settingsToShown(state, true); }
BENCHMARK(BM_SettingsToShownSharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SettingsToShownDenoiseAndSharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
