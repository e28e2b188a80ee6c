#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "OrbiskCore/model/compression_mode.h"
#include "OrbiskCore/model/enhancement_options.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/model/output_mode.h"

// The texts of the batch screen and the options panel, computed from plain values so that every
// rule can be read (and tested) in one place.
namespace orbisk::app::batch_texts {

// The run facts the drop card's title depends on.
struct TitleFacts {
  bool targeted = false;
  bool running = false;
  bool scanning = false;
  bool cancelled = false;
  bool hasResults = false;
  int errorCount = 0;
};
QString dropCardTitle(const TitleFacts& facts);
// The status line while running, otherwise the drop hint.
QString dropCardSubtitle(bool running, const QString& currentName);

struct Statistic {
  QString value;
  QString label;
};
Statistic savedStatistic(int64_t saved);
Statistic percentStatistic(int64_t saved, int64_t originalBytes);
Statistic processedStatistic(bool running, int completed, int total);

// "3 optimized", or "3 optimized · 2 other files ignored".
QString batchSummary(int optimizedCount, int ignored);

// A path's file name for display (the name's bytes decoded as the file system stores them).
QString fileName(const std::filesystem::path& path);
// Under the name: the failure message, or "4032 × 3024 · message".
QString resultDetail(const OptimizationResult& result);
// "4.1 MB → 1.2 MB".
QString resultSizes(const OptimizationResult& result);
// "−71%", "+8%" or "—".
QString resultChange(const OptimizationResult& result);
// True when the output is larger than the original (the change shows in orange).
bool resultGrew(const OptimizationResult& result);
// One line for assistive technology: "IMG_0001.heic, 4.1 MB → 1.2 MB, 71% smaller".
QString resultAccessibleText(const OptimizationResult& result);

QString footerOutputText(OutputMode output);
QString footerCompressionText(CompressionMode compression);
// "Enhancements on" shows only in Smart mode with some strength above 0.
bool footerShowsEnhancements(CompressionMode compression, const EnhancementOptions& enhancements);
// "12.3 MB saved all time", or "… added all time" when the total is negative.
QString lifetimeText(int64_t lifetimeSaved);

// The question when files arrived during a run that has ended, counting the photos (any file)
// and the folders among them: "2 more photos arrived during this run. Compress them now?",
// "1 more photo arrived during this run. Compress it now?", "2 more photos and 1 folder …".
QString arrivedOfferText(int photos, int folders);

QString outputExplanation(OutputMode output);
QString enhancementExplanation(CompressionMode compression);
// A slider's value: "Off" for exactly 0, otherwise the whole percentage, e.g. "35%" or "170%".
QString strengthValueText(double value);
// The advice line under the noise slider, for the previewed photo's estimate (if any) and the
// user's maximum as stored.
QString noiseAdvice(const std::optional<NoiseEstimate>& estimate, double maximum);

}  // namespace orbisk::app::batch_texts
