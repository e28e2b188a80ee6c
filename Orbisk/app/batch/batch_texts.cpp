/*
 * Turns run facts, results and options into the strings the batch screen shows. The functions hold
 * no state and touch no widgets, so an answer depends only on the arguments and the installed
 * translation. Savings are original minus output bytes throughout, so a negative number means the
 * files grew. Most texts show the amount without a sign and let the wording tell the direction,
 * with shared helpers for byte counts, magnitudes and percentages.
 */
#include "Orbisk/app/batch/batch_texts.h"

#include <QCoreApplication>
#include <QFile>

#include <cmath>

#include "OrbiskCore/model/byte_format.h"
#include "OrbiskCore/model/percent.h"

namespace orbisk::app::batch_texts {

namespace {

// Looks texts up under the fixed context "BatchScreen", which translation files must use too.
// Without a translation the source text comes back.
QString tr(const char* text) { return QCoreApplication::translate("BatchScreen", text); }

QString bytes(int64_t count) { return QString::fromStdString(ByteFormat::string(count)); }

// |a| without overflow at the lowest value.
int64_t magnitude(int64_t value) {
  // The lowest value has no positive counterpart, so negating it would overflow; it becomes
  // INT64_MAX, one byte short of the true magnitude.
  return value == INT64_MIN ? INT64_MAX : (value < 0 ? -value : value);
}

// |saved| / original × 100, 0 when the original has no bytes.
double changePercent(int64_t saved, int64_t originalBytes) {
  // Guards the division. Saving 3,000,000 of 4,000,000 bytes gives 75.0, and growing by 320,000
  // gives 8.0, as the sign is dropped.
  if (originalBytes <= 0) return 0.0;
  return std::abs(static_cast<double>(saved) / static_cast<double>(originalBytes) * 100.0);
}

}  // namespace

QString arrivedOfferText(int photos, int folders) {
  // Only exactly 1 takes the singular form; 0 is plural.
  const auto count = [](int n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
  };
  QString what;
  // In the mixed form "more" is said once, with the photos: "2 more photos and 1 folder". Folders
  // alone need their own wording that includes it. With both counts at 0 the last branch gives "0
  // more photos".
  if (photos > 0 && folders > 0) {
    what = count(photos, "more photo", "more photos") + QStringLiteral(" and ") + count(folders, "folder", "folders");
  } else if (folders > 0) {
    what = count(folders, "more folder", "more folders");
  } else {
    what = count(photos, "more photo", "more photos");
  }
  // Judged on the sum, so one photo with one folder still reads "them".
  const bool one = photos + folders == 1;
  return what + (one ? QStringLiteral(" arrived during this run. Compress it now?")
                     : QStringLiteral(" arrived during this run. Compress them now?"));
}

QString dropCardTitle(const TitleFacts& facts) {
  // The first match wins, so the order is the rule. A hovering drag outranks everything except a
  // run. Scanning is tested before running because both can be set at once, and cancelled before
  // the results test so that a run stopped early does not fall back to the opening prompt. Errors
  // count only once there are results.
  if (facts.targeted && !facts.running) return tr("Drop them here");
  if (facts.scanning) return tr("Finding your photos…");
  if (facts.running) return tr("Making room for more.");
  if (facts.cancelled) return tr("Stopped. Your photos are safe.");
  if (!facts.hasResults) return tr("Drop photos. Save space.");
  if (facts.errorCount > 0) return tr("Finished with a few things to check.");
  return tr("A little lighter. All done.");
}

QString dropCardSubtitle(bool running, const QString& currentName) {
  return running ? currentName : tr("Drop images or a folder anywhere in this window.");
}

Statistic savedStatistic(int64_t saved) {
  // A saving of exactly 0 counts as saved, not added.
  return {bytes(magnitude(saved)), saved < 0 ? tr("SPACE ADDED") : tr("SPACE SAVED")};
}

Statistic percentStatistic(int64_t saved, int64_t originalBytes) {
  const double percent = originalBytes < 1 ? 0.0 : changePercent(saved, originalBytes);
  // One decimal is kept here: saving 500 of 4000 bytes shows "12.5%", while the result rows round
  // to whole numbers.
  return {QString::asprintf("%.1f%%", percent), saved < 0 ? tr("LARGER") : tr("SMALLER")};
}

Statistic processedStatistic(bool running, int completed, int total) {
  // During a run this reads "3 / 10"; afterwards only the completed count is left.
  const QString value = running ? QStringLiteral("%1 / %2").arg(completed).arg(total) : QString::number(completed);
  return {value, tr("PHOTOS PROCESSED")};
}

QString batchSummary(int optimizedCount, int ignored) {
  QString text = tr("%1 optimized").arg(optimizedCount);
  if (ignored >= 1) text += tr(" · %1 other files ignored").arg(ignored);
  return text;
}

QString fileName(const std::filesystem::path& path) { return QFile::decodeName(path.filename().c_str()); }

QString resultDetail(const OptimizationResult& result) {
  const QString message = QString::fromStdString(result.message());
  if (result.status() == ResultStatus::failed) return message;
  // The message is filled in last, so a percent sign followed by a digit inside it is not taken
  // for a placeholder.
  return QStringLiteral("%1 × %2 · %3").arg(result.width()).arg(result.height()).arg(message);
}

QString resultSizes(const OptimizationResult& result) {
  return bytes(result.originalBytes()) + QStringLiteral(" → ") + bytes(result.outputBytes());
}

QString resultChange(const OptimizationResult& result) {
  const int64_t d = result.originalBytes() - result.outputBytes();
  const double p = changePercent(d, result.originalBytes());
  // The sign shows the change in file size, so a positive saving gets a minus: 4,000,000 bytes
  // down to 1,160,000 gives "−71%". It follows the byte difference and not the rounded figure, so
  // the dash is kept for equal sizes.
  if (d > 0) return QString::asprintf("\u2212%.0f%%", p);
  if (d < 0) return QString::asprintf("+%.0f%%", p);
  return QStringLiteral("—");
}

bool resultGrew(const OptimizationResult& result) { return result.outputBytes() > result.originalBytes(); }

QString resultAccessibleText(const OptimizationResult& result) {
  const QString name = fileName(result.input());
  // A failed result is described by its message alone, before sizes are looked at.
  if (result.status() == ResultStatus::failed)
    return tr("%1, failed: %2").arg(name, QString::fromStdString(result.message()));
  const int64_t d = result.originalBytes() - result.outputBytes();
  const double p = changePercent(d, result.originalBytes());
  QString change;
  if (d > 0) change = tr("%1% smaller").arg(QString::asprintf("%.0f", p));
  else if (d < 0) change = tr("%1% larger").arg(QString::asprintf("%.0f", p));
  else change = tr("same size");
  // Passing all three texts in one call replaces them together, so a file name containing "%2" is
  // left as it is.
  return QStringLiteral("%1, %2, %3").arg(name, resultSizes(result), change);
}

QString footerOutputText(OutputMode output) {
  // There is no default case, so compilers can warn when a new mode lacks a text; the empty return
  // below covers values outside the enum.
  switch (output) {
    case OutputMode::replace: return tr("Optimize originals · backups kept");
    case OutputMode::folder: return tr("Export to a folder");
    case OutputMode::copies: return tr("Save copies beside originals");
  }
  return {};
}

QString footerCompressionText(CompressionMode compression) {
  return compression == CompressionMode::lossless ? tr("Lossless") : tr("Smart quality");
}

bool footerShowsEnhancements(CompressionMode compression, const EnhancementOptions& enhancements) {
  return compression == CompressionMode::smart && (enhancements.noiseReduction() > 0 || enhancements.sharpening() > 0);
}

QString lifetimeText(int64_t lifetimeSaved) {
  return bytes(magnitude(lifetimeSaved)) + QLatin1Char(' ') + (lifetimeSaved < 0 ? tr("added") : tr("saved")) +
         tr(" all time");
}

QString outputExplanation(OutputMode output) {
  switch (output) {
    case OutputMode::copies:
      return tr("Copies go in a “Orbisk Optimized” folder beside each original. Existing files are never "
                "overwritten.");
    case OutputMode::folder: return tr("Keeps the folder structure. Duplicate names get a numbered suffix.");
    case OutputMode::replace:
      return tr("Only smaller JPEGs replace originals. Exact backups are kept in “.Orbisk Backups” beside each "
                "photo (Ctrl+H shows hidden folders in the file manager).");
  }
  return {};
}

QString enhancementExplanation(CompressionMode compression) {
  if (compression == CompressionMode::lossless)
    return tr("Enhancements are paused in Lossless mode. Select Smart compression to use them.");
  return tr("Denoise, then sharpen, then compress. If edits make a JPEG larger, Optimize originals saves a copy "
            "instead.");
}

QString strengthValueText(double value) {
  // Compares with exactly 0, so a tiny strength is still shown as a percentage and not as "Off".
  if (value == 0.0) return tr("Off");
  return QStringLiteral("%1%").arg(roundedPercent(value));
}

QString noiseAdvice(const std::optional<NoiseEstimate>& estimate, double maximum) {
  if (!estimate)
    return tr("Assesses each photo; never exceeds your maximum. Preview a photo to see its suggestion.");
  // An estimate can exist without a sigma, which means the photo was assessed without a certain
  // answer. This must be told apart from having no estimate, and it is settled before the
  // strengths are read.
  if (!estimate->sigma)
    return tr("Preview photo: estimate uncertain. Auto skips denoising; manual strength is still available.");
  const int64_t suggested = roundedPercent(estimate->suggestedStrength());
  // Worked out from the user's maximum, so it can differ from the suggestion; both are rounded
  // separately for display.
  const int64_t applied = roundedPercent(estimate->appliedStrength(maximum));
  return tr("Preview photo: suggested %1% → applying %2%. Each batch photo is assessed separately.")
      .arg(suggested)
      .arg(applied);
}

}  // namespace orbisk::app::batch_texts
