// Throughput of the spatial denoiser on a real photo of about 16 megapixels, in megapixels per
// second, with 1, 2 and 4 workers at strengths 0.3 and 1.0; the whole enhancement of that photo
// (noise reduction and sharpening, as the preview and the enhanced path run it); and, when OpenCV
// is found, the denoiser beside OpenCV's fastNlMeansDenoisingColored (5 x 5 template, 9 x 9 search
// window, the same h) on the same pixels with the same number of threads: each iteration runs both,
// one after the other, and reports how many times longer OpenCV takes ("OpenCV/Orbisk" for wall
// time, "OpenCV/Orbisk CPU" for processor time), so a machine busy with other work weighs on both.
//
// "Time" is wall-clock time, "CPU" the whole process's processor time (all threads), so that
// the two implementations can also be compared on a machine busy with other work.
//
//   spatial_denoiser_bench [--benchmark_filter=...] (photo: $ORBISK_BENCH_PHOTO or the default below)

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "OrbiskCore/enhancement/denoise/nl_means.h"
#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/enhancement_options.h"
#include "OrbiskCore/platform/image_source.h"

#ifdef ORBISK_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

constexpr const char* kDefaultPhoto = "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg";

// The photo as decoded, and as packed R, G, B, skipped bytes; decoded once.
struct Photo {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgbx;
  std::optional<orbisk::RasterImage> image;
};

const Photo* photo() {
  static const std::optional<Photo> loaded = []() -> std::optional<Photo> {
    const char* override = std::getenv("ORBISK_BENCH_PHOTO");
    const auto source = orbisk::ImageSource::fromFile(override != nullptr ? override : kDefaultPhoto);
    if (!source) return std::nullopt;
    const auto image = source->createImage();
    if (!image || !image->is8BitRGBOrGray() || image->colorModel() != orbisk::ColorModel::rgb) return std::nullopt;
    Photo p;
    p.width = image->width();
    p.height = image->height();
    p.rgbx.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    const int pixelSize = image->bitsPerPixel() / 8;
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* in = image->row(y);
      uint8_t* out = p.rgbx.data() + static_cast<size_t>(y) * static_cast<size_t>(p.width) * 4;
      for (int x = 0; x < p.width; ++x, in += pixelSize, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0;
      }
    }
    p.image = *image;
    return p;
  }();
  return loaded ? &*loaded : nullptr;
}

float filterStrength(double strength) { return static_cast<float>(strength * 20.0 + 1.5); }

void reportThroughput(benchmark::State& state, const Photo& p) {
  const double megapixels = static_cast<double>(p.width) * p.height / 1e6;
  state.counters["MP/s"] = benchmark::Counter(megapixels * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["megapixels"] = megapixels;
}

// range(0): strength in hundredths; range(1): workers.
void runOrbisk(benchmark::State& state, const orbisk::denoise::RowKernels& kernels) {
  const Photo* p = photo();
  if (p == nullptr) {
    state.SkipWithError("the benchmark photo cannot be decoded");
    return;
  }
  std::vector<uint8_t> destination(p->rgbx.size());
  const float h = filterStrength(static_cast<double>(state.range(0)) / 100.0);
  for (auto _ : state) {
    const int32_t result = orbisk::denoise::denoise(p->rgbx.data(), destination.data(), p->width, p->height, 4,
                                                    nullptr, h, nullptr, kernels, static_cast<int>(state.range(1)),
                                                    nullptr);
    if (result != 1) state.SkipWithError("the denoiser failed");
    benchmark::DoNotOptimize(destination.data());
  }
  reportThroughput(state, *p);
}

void BM_Orbisk(benchmark::State& state) {
  runOrbisk(state, orbisk::denoise::bestKernels());
  state.SetLabel(orbisk::denoise::bestKernels().name);
}

// The AVX2 kernels where the processor also has AVX-512 (and would pick those).
void BM_OrbiskAVX2(benchmark::State& state) {
  if (orbisk::denoise::avx2Kernels() == nullptr) {
    state.SkipWithError("the processor has no AVX2");
    return;
  }
  runOrbisk(state, *orbisk::denoise::avx2Kernels());
  state.SetLabel("avx2");
}

void BM_OrbiskPortable(benchmark::State& state) {
  runOrbisk(state, orbisk::denoise::portableKernels());
  state.SetLabel("portable");
}

constexpr int kStrengths[] = {30, 100};

void orbiskArguments(benchmark::internal::Benchmark* b) {
  for (int strength : kStrengths) {
    for (int workers : {1, 2, 4}) b->Args({strength, workers});
  }
  b->ArgNames({"strength%", "workers"})->Unit(benchmark::kMillisecond)->Iterations(2);
  b->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(BM_Orbisk)->Apply(orbiskArguments);
BENCHMARK(BM_OrbiskAVX2)
    ->Args({30, 1})
    ->ArgNames({"strength%", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_OrbiskPortable)
    ->Args({100, 1})
    ->ArgNames({"strength%", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The whole enhancement as the preview and the enhanced path run it: noise reduction (the
// denoiser's own threads) and sharpening, at range(0) hundredths of each. Run under
// `taskset -c 0` for one processor.
void BM_EnhanceNoiseAndSharpen(benchmark::State& state) {
  const Photo* p = photo();
  if (p == nullptr) {
    state.SkipWithError("the benchmark photo cannot be decoded");
    return;
  }
  const double strength = static_cast<double>(state.range(0)) / 100.0;
  const orbisk::EnhancementOptions options(strength, strength, false);
  orbisk::CancellationToken token;
  for (auto _ : state) benchmark::DoNotOptimize(orbisk::PhotoEnhancer::apply(*p->image, options, token));
  reportThroughput(state, *p);
}
BENCHMARK(BM_EnhanceNoiseAndSharpen)
    ->Arg(30)
    ->ArgName("strength%")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Sharpening alone (no noise reduction), for the share it takes of the above.
void BM_Sharpen(benchmark::State& state) {
  const Photo* p = photo();
  if (p == nullptr) {
    state.SkipWithError("the benchmark photo cannot be decoded");
    return;
  }
  const orbisk::LuminanceSharpening sharpening = orbisk::luminanceSharpening(0.3);
  for (auto _ : state) benchmark::DoNotOptimize(orbisk::sharpenLuminance(*p->image, sharpening));
  reportThroughput(state, *p);
}
BENCHMARK(BM_Sharpen)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

#ifdef ORBISK_BENCH_OPENCV
double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// range(0): strength in hundredths; range(1): threads for both. The reported time is Orbisk's.
void BM_VersusOpenCV(benchmark::State& state) {
  const Photo* p = photo();
  if (p == nullptr) {
    state.SkipWithError("the benchmark photo cannot be decoded");
    return;
  }
  const int threads = static_cast<int>(state.range(1));
  const float h = filterStrength(static_cast<double>(state.range(0)) / 100.0);
  std::vector<uint8_t> destination(p->rgbx.size());
  cv::Mat rgbx(p->height, p->width, CV_8UC4, const_cast<uint8_t*>(p->rgbx.data()));
  cv::Mat bgr;
  cv::cvtColor(rgbx, bgr, cv::COLOR_RGBA2BGR);
  cv::Mat filtered;
  const int previousThreads = cv::getNumThreads();
  cv::setNumThreads(threads);
  double orbiskWall = 0, orbiskCPU = 0, openCVWall = 0, openCVCPU = 0;
  for (auto _ : state) {
    double wall = wallSeconds();
    double cpu = processSeconds();
    const int32_t result = orbisk::denoise::denoise(p->rgbx.data(), destination.data(), p->width, p->height, 4,
                                                    nullptr, h, nullptr, orbisk::denoise::bestKernels(), threads,
                                                    nullptr);
    benchmark::DoNotOptimize(destination.data());
    const double orbiskIterationWall = wallSeconds() - wall;
    orbiskWall += orbiskIterationWall;
    orbiskCPU += processSeconds() - cpu;
    if (result != 1) state.SkipWithError("the denoiser failed");

    wall = wallSeconds();
    cpu = processSeconds();
    cv::fastNlMeansDenoisingColored(bgr, filtered, h, h, 5, 9);
    benchmark::DoNotOptimize(filtered.data);
    openCVWall += wallSeconds() - wall;
    openCVCPU += processSeconds() - cpu;
    state.SetIterationTime(orbiskIterationWall);
  }
  cv::setNumThreads(previousThreads);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["Orbisk ms"] = orbiskWall / iterations * 1e3;
  state.counters["OpenCV ms"] = openCVWall / iterations * 1e3;
  state.counters["OpenCV/Orbisk"] = openCVWall / orbiskWall;
  state.counters["OpenCV/Orbisk CPU"] = openCVCPU / orbiskCPU;
  state.SetLabel(orbisk::denoise::bestKernels().name);
}

void versusArguments(benchmark::internal::Benchmark* b) {
  for (int strength : kStrengths) {
    for (int threads : {1, 2}) b->Args({strength, threads});
  }
  b->ArgNames({"strength%", "threads"})->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
}

BENCHMARK(BM_VersusOpenCV)->Apply(versusArguments);
#else
void BM_VersusOpenCV(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SkipWithError("built without OpenCV: install libopencv-dev (scripts/setup-debian.sh --bench) and configure again");
}
BENCHMARK(BM_VersusOpenCV)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
