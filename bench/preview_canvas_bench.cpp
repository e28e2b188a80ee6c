// The preview screen with a real photo of about 16 megapixels: the time to paint one pane at Fit
// (cold, when the pane's downscale is made, and warm), at 100% and 400% while panning, and the
// time from a settings change to the enhanced picture being ready for the pane (the pause that
// gathers quick changes, the enhancement and the screen-ready conversion), plus the paint that shows it.
// At 100% and 400% the detail on show comes first, in bands from its middle: BM_SettingsToDetail*
// time the change to the first enhanced pixels painted (first_ms, the median), to the last band of
// the detail painted (detail_ms) and to the whole photo painted (whole_ms); the *_cpu_ms counters
// are the processor time of the whole process (every thread) until the first pixels and the whole
// photo, which a machine busy with other work does not inflate: on an idle machine with two
// processors the wall time is about the pause plus half of it.
//
// Runs offscreen; the pane is 440 x 520 points, about half of the default window. Set
// QT_SCALE_FACTOR=2 to measure a HiDPI screen (the pane then has four times the device pixels).
//
//   preview_canvas_bench [--benchmark_filter=...] (photo: $ORBISK_BENCH_PHOTO or the default below)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include "Orbisk/app/preview/preview_canvas.h"
#include "Orbisk/app/preview/preview_controller.h"
#include "Orbisk/app/preview/preview_picture.h"
#include "Orbisk/app/preview/preview_position.h"
#include "OrbiskCore/preview/detail_bands.h"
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

// The detail a 100% pane shows on a screen of scale 2 (880 x 1040 pixels in the middle of the
// photo, or as much of a smaller photo) enhanced with noise reduction and sharpening in one piece
// (argument 0) or in the preview's bands one after the other (argument 1): what the bands' margins
// add to the whole detail.
void BM_EnhanceDetail(benchmark::State& state) {
  const RasterImage& image = loaded().source->image();
  const int width = std::min(image.width(), 2 * kPaneWidth);
  const int height = std::min(image.height(), 2 * kPaneHeight);
  const PixelRect detail{(image.width() - width) / 2, (image.height() - height) / 2, width, height};
  const std::vector<PixelRect> pieces =
      state.range(0) != 0 ? detailBands(detail, PreviewController::kBandPixels) : std::vector{detail};
  CancellationToken token;
  int step = 0;
  const double processorAtStart = processSeconds();
  for (auto _ : state) {
    ++step;
    const EnhancementOptions options(0.3 + 0.05 * (step % 8), 0.2 + 0.05 * (step % 12), false);
    for (const PixelRect& piece : pieces) benchmark::DoNotOptimize(loaded().source->enhancedRegion(options, piece, token));
  }
  state.counters["pieces"] = benchmark::Counter(static_cast<double>(pieces.size()));
  state.counters["all_cpu_ms"] = benchmark::Counter((processSeconds() - processorAtStart) * 1000 / step);
  reportPhoto(state);
}
BENCHMARK(BM_EnhanceDetail)->ArgName("bands")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// From a settings change, with noise reduction and sharpening, at a zoom, to the first enhanced
// pixels of the pane on screen (the first band of the detail on show painted over the previous
// result): that is the iteration time, and its median over the iterations the counter first_ms.
// detail_ms is the median time until the last band of the detail is painted (the whole pane
// enhanced), whole_ms until the whole photo is painted; bands, how many pieces the detail came
// in. The pane is painted at once whenever the controller reports a change, as the window's next
// frame would, so the times include the paints but no polling delay.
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
  std::vector<double> first;
  std::vector<double> detail;
  std::vector<double> whole;
  double firstProcessor = 0;
  double wholeProcessor = 0;
  size_t bands = 0;
  for (auto _ : state) {
    ++step;
    const EnhancementOptions options(0.3 + 0.05 * (step % 8), 0.2 + 0.05 * (step % 12), false);
    std::optional<double> firstSeconds;
    std::optional<double> detailSeconds;
    std::optional<double> wholeSeconds;
    QEventLoop loop;
    QElapsedTimer clock;
    double processorAtStart = 0;
    const auto elapsed = [&clock] { return static_cast<double>(clock.nsecsElapsed()) / 1e9; };
    const QMetaObject::Connection watch = QObject::connect(&controller, &PreviewController::changed, [&] {
      std::vector<PreviewCanvas::Overlay> overlays;
      size_t current = 0;
      for (const PreviewController::Region& region : controller.shownRegions()) {
        overlays.push_back(PreviewCanvas::Overlay{region.picture, region.where, stored});
        if (region.options == options) ++current;
      }
      if (controller.isReady()) {
        pane.canvas.setOverlays({});
        pane.canvas.setPicture(controller.shownAfter(), controller.source()->displayTransform(),
                               controller.source()->displaySize());
      } else if (current > 0) {
        pane.canvas.setOverlays(std::move(overlays));
      } else {
        return;
      }
      pane.paint();
      const double now = elapsed();
      if (!firstSeconds) {
        firstSeconds = now;
        firstProcessor += processSeconds() - processorAtStart;
      }
      if (!detailSeconds && (controller.isDetailComplete() || controller.isReady())) {
        detailSeconds = now;
        bands = current;
      }
      if (controller.isReady()) {
        wholeSeconds = now;
        wholeProcessor += processSeconds() - processorAtStart;
        loop.quit();
      }
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    processorAtStart = processSeconds();
    clock.start();
    controller.setSettings(options, true);
    loop.exec();
    QObject::disconnect(watch);
    if (!wholeSeconds) {
      state.SkipWithError("no enhanced picture");
      return;
    }
    state.SetIterationTime(*firstSeconds);
    first.push_back(*firstSeconds * 1000);
    detail.push_back(*detailSeconds * 1000);
    whole.push_back(*wholeSeconds * 1000);
  }
  state.counters["first_ms"] = benchmark::Counter(median(first));
  state.counters["detail_ms"] = benchmark::Counter(median(detail));
  state.counters["whole_ms"] = benchmark::Counter(median(whole));
  state.counters["bands"] = benchmark::Counter(static_cast<double>(bands));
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
