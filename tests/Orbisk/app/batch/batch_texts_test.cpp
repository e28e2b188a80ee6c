/*
 * Checks, word for word, the texts that the batch window shows for its drop card, statistics,
 * result rows, footer and explanations. Each test calls text functions with plain values and
 * compares the string that comes back, so no window or batch run is needed. The result-row test
 * builds its successful results through one helper that fixes the paths and dimensions, and varies
 * only sizes, status and message. The edge cases are zero sizes, growth instead of savings,
 * strengths outside 0…1 and singular against plural.
 */
#include "Orbisk/app/batch/batch_texts.h"

#include <gtest/gtest.h>

namespace orbisk::app::batch_texts {
namespace {

// Only the sizes, status and message vary; the IMG_0001 name and the 4032 × 3024 dimensions are
// fixed, and the expected strings below repeat them.
OptimizationResult result(int64_t original, int64_t output, ResultStatus status = ResultStatus::optimized,
                          std::string message = "Smart quality 84") {
  return OptimizationResult("/photos/IMG_0001.heic", std::filesystem::path("/photos/out/IMG_0001.jpg"), original,
                            output, 4032, 3024, status, std::move(message));
}

// The rows pin the precedence. Scanning during a run beats a drag, a run beats an earlier
// cancellation, a cancellation beats errors, and errors beat the plain success title. The empty
// facts give the idle title.
TEST(DropCardTitle, FirstMatchingRuleWins) {
  struct Case {
    TitleFacts facts;
    const char* title;
  } cases[] = {
      {{.targeted = true}, "Drop them here"},
      {{.targeted = true, .hasResults = true, .errorCount = 2}, "Drop them here"},
      // A drag over a running batch does not invite a drop.
      {{.targeted = true, .running = true, .scanning = true}, "Finding your photos…"},
      {{.targeted = true, .running = true}, "Making room for more."},
      {{.running = true, .cancelled = true, .hasResults = true}, "Making room for more."},
      {{.cancelled = true, .hasResults = true, .errorCount = 1}, "Stopped. Your photos are safe."},
      {{}, "Drop photos. Save space."},
      {{.hasResults = true, .errorCount = 1}, "Finished with a few things to check."},
      {{.hasResults = true}, "A little lighter. All done."},
  };
  for (const Case& c : cases) EXPECT_EQ(dropCardTitle(c.facts).toStdString(), c.title);
}

TEST(DropCardSubtitle, StatusWhileRunningOtherwiseHint) {
  EXPECT_EQ(dropCardSubtitle(true, "Processing 3 photos…").toStdString(), "Processing 3 photos…");
  // While nothing runs, the status passed in must be ignored, so a leftover text from the last run
  // can't show.
  EXPECT_EQ(dropCardSubtitle(false, "stale").toStdString(), "Drop images or a folder anywhere in this window.");
}

TEST(Statistics, SavedPercentAndProcessed) {
  EXPECT_EQ(savedStatistic(0).value.toStdString(), "0 bytes");
  EXPECT_EQ(savedStatistic(0).label.toStdString(), "SPACE SAVED");
  // The value is a magnitude and the label carries the sign, so −300 reads as 300 bytes of space
  // added.
  EXPECT_EQ(savedStatistic(-300).value.toStdString(), "300 bytes");
  EXPECT_EQ(savedStatistic(-300).label.toStdString(), "SPACE ADDED");
  // INT64_MIN has no positive counterpart in int64_t, so taking the magnitude by plain negation
  // would overflow.
  EXPECT_EQ(savedStatistic(INT64_MIN).label.toStdString(), "SPACE ADDED");

  EXPECT_EQ(percentStatistic(0, 0).value.toStdString(), "0.0%");
  EXPECT_EQ(percentStatistic(0, 0).label.toStdString(), "SMALLER");
  // Bytes saved come first and original bytes second: 2.9 / 4.1 = 0.707, shown with one decimal.
  // As above, the sign moves to the label, so −0.16 / 2 reads 8.0% LARGER.
  EXPECT_EQ(percentStatistic(2'900'000, 4'100'000).value.toStdString(), "70.7%");
  EXPECT_EQ(percentStatistic(-160'000, 2'000'000).value.toStdString(), "8.0%");
  EXPECT_EQ(percentStatistic(-160'000, 2'000'000).label.toStdString(), "LARGER");
  // Only failures: nothing was read, nothing to divide by.
  EXPECT_EQ(percentStatistic(-5, 0).value.toStdString(), "0.0%");

  // The total appears only while the batch runs; afterwards the processed count stands alone.
  EXPECT_EQ(processedStatistic(true, 2, 7).value.toStdString(), "2 / 7");
  EXPECT_EQ(processedStatistic(false, 2, 7).value.toStdString(), "2");
  EXPECT_EQ(processedStatistic(false, 0, 0).label.toStdString(), "PHOTOS PROCESSED");
}

TEST(BatchSummary, IgnoredFilesOnlyWhenThereAreAny) {
  // With zero ignored files the second part and its separator disappear, while the optimized count
  // stays even at zero.
  EXPECT_EQ(batchSummary(3, 0).toStdString(), "3 optimized");
  EXPECT_EQ(batchSummary(3, 1).toStdString(), "3 optimized · 1 other files ignored");
  EXPECT_EQ(batchSummary(0, 12).toStdString(), "0 optimized · 12 other files ignored");
}

TEST(ResultRow, TextsForEachOutcome) {
  const auto smaller = result(4'100'000, 1'200'000);
  EXPECT_EQ(fileName(smaller.input()).toStdString(), "IMG_0001.heic");
  EXPECT_EQ(resultDetail(smaller).toStdString(), "4032 × 3024 · Smart quality 84");
  // Sizes use decimal units: 4,100,000 bytes is 4.1 MB.
  EXPECT_EQ(resultSizes(smaller).toStdString(), "4.1 MB → 1.2 MB");
  // The row saves 2.9 of 4.1 million bytes, 70.7%, rounded to a whole percent. The sign is U+2212,
  // the true minus, not a hyphen. The accessible text says "smaller" instead of using a sign.
  EXPECT_EQ(resultChange(smaller).toStdString(), "\u221271%");
  EXPECT_FALSE(resultGrew(smaller));
  EXPECT_EQ(resultAccessibleText(smaller).toStdString(), "IMG_0001.heic, 4.1 MB → 1.2 MB, 71% smaller");

  // Growth is measured against the original: 160,000 / 2,000,000 = 8%. The sizes round to one
  // decimal and drop a trailing zero, hence "2 MB" beside "2.2 MB".
  const auto grew = result(2'000'000, 2'160'000, ResultStatus::converted, "Saved as a JPEG copy");
  EXPECT_EQ(resultChange(grew).toStdString(), "+8%");
  EXPECT_TRUE(resultGrew(grew));
  EXPECT_EQ(resultAccessibleText(grew).toStdString(), "IMG_0001.heic, 2 MB → 2.2 MB, 8% larger");

  // Equal sizes give a dash rather than 0%, and do not count as growth.
  const auto same = result(3'000'000, 3'000'000, ResultStatus::unchanged, "Already optimal");
  EXPECT_EQ(resultChange(same).toStdString(), "—");
  EXPECT_FALSE(resultGrew(same));

  // A zero original leaves nothing to divide by, so the change falls back to the same dash.
  const auto empty = result(0, 0, ResultStatus::unchanged, "Empty");
  EXPECT_EQ(resultChange(empty).toStdString(), "—");

  // A failure has no output path and zero dimensions. Its detail is the message alone, without "0
  // × 0", and the accessible text gives that message in place of the sizes.
  const auto failed = OptimizationResult("/photos/broken.jpg", std::nullopt, 0, 0, 0, 0, ResultStatus::failed,
                                         "The JPEG data is damaged.");
  EXPECT_EQ(resultDetail(failed).toStdString(), "The JPEG data is damaged.");
  EXPECT_EQ(resultAccessibleText(failed).toStdString(), "broken.jpg, failed: The JPEG data is damaged.");
}

TEST(Footer, ModesEnhancementsAndLifetime) {
  EXPECT_EQ(footerOutputText(OutputMode::replace).toStdString(), "Optimize originals · backups kept");
  EXPECT_EQ(footerOutputText(OutputMode::folder).toStdString(), "Export to a folder");
  EXPECT_EQ(footerOutputText(OutputMode::copies).toStdString(), "Save copies beside originals");
  EXPECT_EQ(footerCompressionText(CompressionMode::lossless).toStdString(), "Lossless");
  EXPECT_EQ(footerCompressionText(CompressionMode::smart).toStdString(), "Smart quality");

  // One non-zero strength is enough to show the enhancements, but the boolean option on its own is
  // not. Lossless hides them whatever the strengths are.
  EXPECT_FALSE(footerShowsEnhancements(CompressionMode::smart, EnhancementOptions(0, 0, true)));
  EXPECT_TRUE(footerShowsEnhancements(CompressionMode::smart, EnhancementOptions(0.3, 0, true)));
  EXPECT_TRUE(footerShowsEnhancements(CompressionMode::smart, EnhancementOptions(0, 0.2, false)));
  EXPECT_FALSE(footerShowsEnhancements(CompressionMode::lossless, EnhancementOptions(0.3, 0.2, false)));

  EXPECT_EQ(lifetimeText(0).toStdString(), "0 bytes saved all time");
  EXPECT_EQ(lifetimeText(123'400'000).toStdString(), "123.4 MB saved all time");
  // As with the per-batch statistic, a negative total is worded as bytes added.
  EXPECT_EQ(lifetimeText(-300).toStdString(), "300 bytes added all time");
}

TEST(StrengthValue, OffExactlyAtZeroOtherwiseWholePercent) {
  EXPECT_EQ(strengthValueText(0.0).toStdString(), "Off");
  EXPECT_EQ(strengthValueText(0.35).toStdString(), "35%");
  // A tiny non-zero strength rounds down to 0% yet must not read "Off". Half a percent rounds up,
  // and 1.7 is shown unclamped.
  EXPECT_EQ(strengthValueText(0.004).toStdString(), "0%");
  EXPECT_EQ(strengthValueText(0.005).toStdString(), "1%");
  EXPECT_EQ(strengthValueText(1.7).toStdString(), "170%");
}

TEST(NoiseAdvice, NoEstimateUncertainAndSuggested) {
  EXPECT_EQ(noiseAdvice(std::nullopt, 0.3).toStdString(),
            "Assesses each photo; never exceeds your maximum. Preview a photo to see its suggestion.");
  // A default-constructed estimate stands for an uncertain one, which differs from having no
  // estimate at all.
  EXPECT_EQ(noiseAdvice(NoiseEstimate{}, 0.3).toStdString(),
            "Preview photo: estimate uncertain. Auto skips denoising; manual strength is still available.");
  NoiseEstimate estimate;
  estimate.sigma = 9.7;
  // Sigma 9.7 leads to a suggestion of 40%. What is applied is the smaller of suggestion and
  // maximum, here 30%.
  EXPECT_EQ(noiseAdvice(estimate, 0.3).toStdString(),
            "Preview photo: suggested 40% → applying 30%. Each batch photo is assessed separately.");
  // The stored maximum may lie outside 0…1; the applied strength is clamped, the suggestion is not.
  EXPECT_EQ(noiseAdvice(estimate, 1.7).toStdString(),
            "Preview photo: suggested 40% → applying 40%. Each batch photo is assessed separately.");
}

// The pronoun follows the combined count, so one photo plus one folder takes "them" though both
// nouns are singular. "More" is said once, before the first noun, and a kind with a count of zero
// is left out.
TEST(ArrivedOffer, CountsPhotosAndFoldersWithTheSingularForOne) {
  const struct {
    int photos, folders;
    const char* text;
  } cases[] = {
      {2, 0, "2 more photos arrived during this run. Compress them now?"},
      {1, 0, "1 more photo arrived during this run. Compress it now?"},
      {0, 1, "1 more folder arrived during this run. Compress it now?"},
      {0, 3, "3 more folders arrived during this run. Compress them now?"},
      {1, 1, "1 more photo and 1 folder arrived during this run. Compress them now?"},
      {12, 2, "12 more photos and 2 folders arrived during this run. Compress them now?"},
  };
  for (const auto& c : cases) {
    // The counts are streamed into the message because the loop would otherwise not tell which row
    // failed.
    EXPECT_EQ(arrivedOfferText(c.photos, c.folders), QString::fromUtf8(c.text)) << c.photos << " " << c.folders;
  }
}

TEST(Explanations, OutputAndEnhancementTexts) {
  EXPECT_EQ(outputExplanation(OutputMode::copies).toStdString(),
            "Copies go in a “Orbisk Optimized” folder beside each original. Existing files are never overwritten.");
  EXPECT_EQ(outputExplanation(OutputMode::folder).toStdString(),
            "Keeps the folder structure. Duplicate names get a numbered suffix.");
  EXPECT_EQ(outputExplanation(OutputMode::replace).toStdString(),
            "Only smaller JPEGs replace originals. Exact backups are kept in “.Orbisk Backups” beside each photo "
            "(Ctrl+H shows hidden folders in the file manager).");
  EXPECT_EQ(enhancementExplanation(CompressionMode::lossless).toStdString(),
            "Enhancements are paused in Lossless mode. Select Smart compression to use them.");
  EXPECT_EQ(enhancementExplanation(CompressionMode::smart).toStdString(),
            "Denoise, then sharpen, then compress. If edits make a JPEG larger, Optimize originals saves a copy "
            "instead.");
}

}  // namespace
}  // namespace orbisk::app::batch_texts
