/*
 * Checks the value types of the model layer through their public functions: modes and statuses
 * with their text forms, enhancement strengths, noise estimates, results, errors and their causes,
 * cancellation tokens, byte sizes and UUIDs. Most tests compare exact user-visible text, so a
 * wording change in the model has to be made here as well. Several types are tested together
 * because data flows between them: a noise estimate resolves enhancement options, and an error
 * with its cause becomes the message and cause of a failed result. Tables of cases carry the
 * rounding and clamping boundaries.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "OrbiskCore/model/byte_format.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/compression_mode.h"
#include "OrbiskCore/model/enhancement_options.h"
#include "OrbiskCore/model/noise_estimate.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/model/output_mode.h"
#include "OrbiskCore/model/percent.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/result_status.h"
#include "OrbiskCore/model/uuid.h"

namespace orbisk {
namespace {

// NaN and infinity stand for strengths or measurements that went wrong upstream. The tests below
// expect them to become 0 rather than spread into later arithmetic or text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Modes, RawValuesRoundTripAndAreCaseSensitive) {
  // Looping over the arrays means a mode added to them is covered without touching this test.
  for (CompressionMode mode : kAllCompressionModes) EXPECT_EQ(compressionModeFromRawValue(rawValue(mode)), mode);
  for (OutputMode mode : kAllOutputModes) EXPECT_EQ(outputModeFromRawValue(rawValue(mode)), mode);
  EXPECT_EQ(compressionModeFromRawValue("lossless"), CompressionMode::lossless);
  EXPECT_EQ(outputModeFromRawValue("Copies"), std::nullopt);
  // A trailing space is enough to miss: the text is matched whole, without trimming, and unknown
  // text gives no value instead of a default mode.
  EXPECT_EQ(outputModeFromRawValue("copies "), std::nullopt);
  EXPECT_EQ(compressionModeFromRawValue(""), std::nullopt);
  EXPECT_EQ(resultStatusFromRawValue("converted"), ResultStatus::converted);
  EXPECT_EQ(resultStatusFromRawValue("Failed"), std::nullopt);
}

TEST(Modes, TitlesAndDetails) {
  EXPECT_EQ(title(CompressionMode::smart), "Smart compression");
  EXPECT_EQ(title(CompressionMode::lossless), "Lossless only");
  EXPECT_EQ(detail(CompressionMode::smart),
            "Automatically balances detail and file size. JPEG recompression is lossy.");
  EXPECT_EQ(detail(CompressionMode::lossless),
            "Reorganizes JPEG data without changing decoded pixels. Usually saves less.");
  EXPECT_EQ(title(OutputMode::copies), "Save copies beside originals");
  EXPECT_EQ(title(OutputMode::folder), "Export to a folder");
  EXPECT_EQ(title(OutputMode::replace), "Optimize originals");
  // The position in the array is part of the contract checked here: copies come first and replace,
  // the mode that works on the originals, comes third.
  EXPECT_EQ(kAllOutputModes[0], OutputMode::copies);
  EXPECT_EQ(kAllOutputModes[2], OutputMode::replace);
}

// The first two values go into the constructor, the last two are what the getters must return.
struct ClampCase {
  double noise, sharpening, expectedNoise, expectedSharpening;
};

class EnhancementClamping : public ::testing::TestWithParam<ClampCase> {};

TEST_P(EnhancementClamping, HoldsStrengthsInUnitRange) {
  const ClampCase& c = GetParam();
  // The limits are applied on construction, so code that holds an EnhancementOptions can rely on
  // both strengths being finite and within 0 to 1.
  EnhancementOptions options(c.noise, c.sharpening, false);
  EXPECT_EQ(options.noiseReduction(), c.expectedNoise);
  EXPECT_EQ(options.sharpening(), c.expectedSharpening);
}

// Finite values go to the nearest end, 1.7 to 1.0 and -0.2 to 0.0. Non-finite ones all become 0,
// and positive infinity is the telling case: a plain clamp would turn it into full strength.
// Values already in range come back exactly, hence the exact comparison.
INSTANTIATE_TEST_SUITE_P(Cases, EnhancementClamping,
                         ::testing::Values(ClampCase{1.7, -0.2, 1.0, 0.0}, ClampCase{kNaN, kInf, 0.0, 0.0},
                                         ClampCase{-kInf, 1.0, 0.0, 1.0}, ClampCase{0.25, 0.999, 0.25, 0.999}));

TEST(EnhancementOptions, IsEnabledNeedsAStrength) {
  // The automatic flag by itself asks for no work, since with a maximum of 0 no estimate could
  // apply anything.
  EXPECT_FALSE(EnhancementOptions(0, 0, true).isEnabled());
  EXPECT_TRUE(EnhancementOptions(0.01, 0, false).isEnabled());
  EXPECT_TRUE(EnhancementOptions(0, 0.01, false).isEnabled());
}

struct DescriptionCase {
  double noise, sharpening;
  bool automatic;
  const char* expected;
};

class EnhancementDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(EnhancementDescription, ComposesParts) {
  const DescriptionCase& c = GetParam();
  EXPECT_EQ(EnhancementOptions(c.noise, c.sharpening, c.automatic).description(), c.expected);
}

// A part appears when its strength is above zero, before rounding, so 0.004 still prints as 0%.
// Halves round up: 0.125 is 12.5 and reads 13%, 0.995 is 99.5 and reads 100%. The automatic flag
// changes only the wording of the noise part, because the strength is then a maximum, and with no
// strength at all the text is empty. The middle dot appears only between two parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnhancementDescription,
    ::testing::Values(DescriptionCase{0, 0, false, ""}, DescriptionCase{0, 0, true, ""},
                    DescriptionCase{0.004, 0, false, "Noise reduction 0%"},
                    DescriptionCase{0.4, 0.25, false, "Noise reduction 40% \u00b7 Sharpening 25%"},
                    DescriptionCase{0.5, 0, true, "Auto noise max 50%"},
                    DescriptionCase{0, 0.125, false, "Sharpening 13%"},
                    DescriptionCase{0.005, 0.995, true, "Auto noise max 1% \u00b7 Sharpening 100%"}));

TEST(EnhancementOptions, ResolvedUsesTheEstimateOnlyWhenAutomatic) {
  const EnhancementOptions automatic(0.3, 0.2, true);
  // An estimate without a sigma is no reason to smooth the photo, so noise reduction drops to 0
  // while the chosen sharpening of 0.2 stays. The result is no longer automatic, so resolving it
  // again would not change it.
  const EnhancementOptions noJudgement = automatic.resolved(NoiseEstimate{std::nullopt, 10, 0});
  EXPECT_EQ(noJudgement, EnhancementOptions(0, 0.2, false));

  // A sigma of 20 suggests 0.8, but the user's 0.3 acts as the upper limit, so min(0.8, 0.3) = 0.3
  // is applied.
  const EnhancementOptions capped = automatic.resolved(NoiseEstimate{20.0, 10, 8});
  EXPECT_EQ(capped, EnhancementOptions(0.3, 0.2, false));

  // A manual strength is an explicit choice: the same estimate that suggests 0.8 neither raises
  // nor lowers the 0.6.
  const EnhancementOptions manual(0.6, 0.1, false);
  EXPECT_EQ(manual.resolved(NoiseEstimate{20.0, 10, 8}), manual);
}

TEST(EnhancementOptions, EqualityAndHashFollowAllThreeFields) {
  std::hash<EnhancementOptions> hash;
  EXPECT_EQ(EnhancementOptions(0.5, 0.2, true), EnhancementOptions(0.5, 0.2, true));
  // Equal options must hash alike, or unordered containers would fail to find them. Unequal hashes
  // are not demanded for unequal options, as collisions are allowed.
  EXPECT_EQ(hash(EnhancementOptions(0.5, 0.2, true)), hash(EnhancementOptions(0.5, 0.2, true)));
  EXPECT_NE(EnhancementOptions(0.5, 0.2, true), EnhancementOptions(0.5, 0.2, false));
  // Comparison sees the stored values: 1.5 was already clamped to 1.0 when the object was built.
  EXPECT_EQ(EnhancementOptions(1.5, 0, false), EnhancementOptions(1.0, 0, false));
}

// A sigma without a value means that the estimator reached no judgement, which is different from a
// measured sigma of zero.
struct StrengthCase {
  std::optional<double> sigma;
  double suggested;
};

class NoiseSuggestion : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(NoiseSuggestion, StepsOfFivePercentCappedAtEighty) {
  const StrengthCase& c = GetParam();
  // The extra parentheses keep the preprocessor from splitting the braced initializer into several
  // macro arguments at its commas.
  EXPECT_DOUBLE_EQ((NoiseEstimate{c.sigma, 1, 1}.suggestedStrength()), c.suggested);
}

// The pair 2.49 and 2.5 marks where suggestions begin: the first gives nothing, the second one
// step of 0.05. From 17.5 on the result stays at 0.8, so even a sigma of 100 cannot ask for full
// strength. A missing sigma and NaN both give 0.
INSTANTIATE_TEST_SUITE_P(Cases, NoiseSuggestion,
                         ::testing::Values(StrengthCase{std::nullopt, 0}, StrengthCase{1.5, 0}, StrengthCase{2.4, 0},
                                         StrengthCase{2.49, 0}, StrengthCase{2.5, 0.05}, StrengthCase{10, 0.4},
                                         StrengthCase{17.5, 0.8}, StrengthCase{100, 0.8}, StrengthCase{kNaN, 0}));

TEST(NoiseEstimate, AppliedStrengthIsCappedByASaneMaximum) {
  // Its suggestion is 0.8, so each expectation below is the smaller of 0.8 and the given maximum,
  // once that maximum has been checked.
  const NoiseEstimate noisy{20.0, 40, 30};
  EXPECT_DOUBLE_EQ(noisy.appliedStrength(0.3), 0.3);
  EXPECT_DOUBLE_EQ(noisy.appliedStrength(-1), 0);
  EXPECT_DOUBLE_EQ(noisy.appliedStrength(kNaN), 0);
  // Infinity counts as an invalid maximum and applies nothing; it does not mean "no limit". A
  // finite 1.5 is accepted, and there the suggestion of 0.8 is what limits the result.
  EXPECT_DOUBLE_EQ(noisy.appliedStrength(kInf), 0);
  EXPECT_DOUBLE_EQ(noisy.appliedStrength(1.5), 0.8);
}

TEST(NoiseEstimate, Summary) {
  EXPECT_EQ((NoiseEstimate{std::nullopt, 5, 0}.summary(0.5)), "Auto noise: uncertain \u00b7 skipped");
  // Sigma 9.7 suggests 40%, and the maximum of 0.3 brings the applied strength down to 30%.
  EXPECT_EQ((NoiseEstimate{9.7, 5, 5}.summary(0.3)),
            "Auto noise: suggested 40% \u00b7 applied 30% (max 30%)");
  // The maximum is printed as it was passed in, 150%, although the strength applied is held at
  // 80%.
  EXPECT_EQ((NoiseEstimate{40.0, 5, 5}.summary(1.5)),
            "Auto noise: suggested 80% \u00b7 applied 80% (max 150%)");
  EXPECT_EQ((NoiseEstimate{1.0, 5, 5}.summary(0.125)), "Auto noise: suggested 0% \u00b7 applied 0% (max 13%)");
}

TEST(NoiseEstimate, EqualityComparesSigmaPresenceAndCounts) {
  EXPECT_EQ((NoiseEstimate{std::nullopt, 3, 0}), (NoiseEstimate{std::nullopt, 3, 0}));
  // "No judgement" and "measured zero" must stay distinguishable, because only the first is
  // reported as uncertain.
  EXPECT_NE((NoiseEstimate{std::nullopt, 3, 0}), (NoiseEstimate{0.0, 3, 0}));
  EXPECT_NE((NoiseEstimate{1.0, 3, 1}), (NoiseEstimate{1.0, 3, 2}));
}

TEST(Percent, RoundsHalfAwayFromZero) {
  // 0.125 is exact in binary, so 12.5 is a true tie: it goes to 13, and its negative to -13, where
  // rounding half up would give -12. NaN needs its own answer because converting it to an integer
  // is undefined in C++.
  EXPECT_EQ(roundedPercent(0.125), 13);
  EXPECT_EQ(roundedPercent(-0.125), -13);
  EXPECT_EQ(roundedPercent(0.004), 0);
  EXPECT_EQ(roundedPercent(0.005), 1);
  EXPECT_EQ(roundedPercent(kNaN), 0);
}

TEST(OptimizationResult, SavedBytesAndPercent) {
  // Growth is reported as a negative saving: 100 - 150 = -50 bytes, which is -50% of the original.
  const OptimizationResult grew("/a.jpg", "/a.jpg", 100, 150, 10, 10, ResultStatus::unchanged, "x");
  EXPECT_EQ(grew.savedBytes(), -50);
  EXPECT_DOUBLE_EQ(grew.savedPercent(), -50.0);
  // With an original of 0 bytes the percentage would be 0 / 0, so it is defined as 0.
  const OptimizationResult empty("/a.jpg", std::nullopt, 0, 0, 0, 0, ResultStatus::unchanged, "");
  EXPECT_EQ(empty.savedPercent(), 0.0);
  const OptimizationResult saved("/a.jpg", "/b.jpg", 1000, 250, 4, 3, ResultStatus::optimized, "Smart compression");
  EXPECT_DOUBLE_EQ(saved.savedPercent(), 75.0);
  // Every result gets an identity of its own, independent of the paths it carries; both of these
  // have the input /a.jpg.
  EXPECT_NE(saved.id(), grew.id());
}

TEST(OptimizationResult, FailureCarriesTheErrorsDescription) {
  const auto result = OptimizationResult::failure("/p/x.heic", PhotoProcessingError::unsupported(kHEICGainMapMessage));
  EXPECT_EQ(result.status(), ResultStatus::failed);
  EXPECT_EQ(result.message(), "HDR HEIC left untouched to preserve its gain map.");
  // A failed result names no output and has zero for bytes and pixel size, so code that adds up
  // results must look at the status first.
  EXPECT_EQ(result.output(), std::nullopt);
  EXPECT_EQ(result.originalBytes(), 0);
  EXPECT_EQ(result.width(), 0);
  EXPECT_EQ(result.input(), "/p/x.heic");
  // For an ordinary exception the message is its what() text, unchanged.
  const auto other = OptimizationResult::failure("/p/y.jpg", std::runtime_error("disk full"));
  EXPECT_EQ(other.message(), "disk full");
  // Memory exhaustion reads as such, never as an exception's type name.
  EXPECT_EQ(OptimizationResult::failure("/p/z.jpg", std::bad_alloc()).message(),
            "There is not enough memory to process this photo.");
}

TEST(PhotoProcessingError, ResourceFailuresHaveTextsOfTheirOwn) {
  EXPECT_STREQ(PhotoProcessingError::notRegularFile().what(),
               "This is not a regular file. Orbisk reads only regular photo files.");
  EXPECT_STREQ(PhotoProcessingError::tooLarge().what(), "This photo has too many pixels to process. It was left untouched.");
  EXPECT_STREQ(PhotoProcessingError::noTemporarySpace().what(),
               "There is no space left for temporary files. Free some disk space and try again.");
  EXPECT_STREQ(PhotoProcessingError::outOfMemory().what(), "There is not enough memory to process this photo.");

  const std::string noMemory = PhotoProcessingError::outOfMemory().errorDescription();
  EXPECT_EQ(describeError(std::bad_alloc()), noMemory);
  // std::bad_array_new_length derives from std::bad_alloc, so one handler for the base class
  // covers both.
  EXPECT_EQ(describeError(std::bad_array_new_length()), noMemory);
  // Here the type says nothing about memory; the error code has to be examined. ENOMEM maps to the
  // same text as std::bad_alloc, so the user reads one message however the shortage was reported.
  EXPECT_EQ(describeError(std::system_error(ENOMEM, std::generic_category(), "mmap")), noMemory);
  EXPECT_EQ(describeError(PhotoProcessingError::invalidJPEG()), "This file is not a complete, readable JPEG.");
  // Also a std::system_error, but with another code: it must keep its own text, which names the
  // operation and the path.
  const std::filesystem::filesystem_error missing("cannot read file", "/p/x.jpg",
                                                  std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(describeError(missing), missing.what());
}

TEST(PhotoProcessingError, FixedTexts) {
  EXPECT_STREQ(PhotoProcessingError::invalidJPEG().what(), "This file is not a complete, readable JPEG.");
  EXPECT_STREQ(PhotoProcessingError::encoding().what(), "Orbisk could not encode or verify this JPEG.");
  EXPECT_STREQ(PhotoProcessingError::exportFolderMissing().what(),
               "Choose an export folder under Save To on the main screen.");
  EXPECT_STREQ(PhotoProcessingError::changedOriginal().what(),
               "The original changed during processing. It was left untouched.");
  // The escapes spell the UTF-8 bytes of a curly apostrophe. The letter s after them is not a
  // hexadecimal digit, so the last escape ends where it should.
  EXPECT_STREQ(PhotoProcessingError::losslessUnavailable().what(),
               "Orbisk\xE2\x80\x99s compressor is unavailable. Quit and reopen the app. If this persists, "
               "reinstall the complete Orbisk app. Your original is untouched.");
  EXPECT_STREQ(PhotoProcessingError::unsupported(kHEICNeedsSmartMessage).what(),
               "HEIC \xE2\x86\x92 JPEG conversion needs Smart compression. Lossless mode accepts JPEGs only.");
  EXPECT_EQ(PhotoProcessingError::unsupported("x").kind(), PhotoProcessingError::Kind::unsupported);
}

TEST(PhotoProcessingError, ACauseTravelsWithTheErrorButLeavesItsTextAndIdentityAlone) {
  const FailureCause crash = FailureCause::tool("orbisk-encode", "was killed by SIGSEGV");
  const PhotoProcessingError plain = PhotoProcessingError::encoding();
  // Adding a cause returns a new error and leaves the one it was called on as it was, which the
  // check on plain.cause() below confirms.
  const PhotoProcessingError caused = plain.withCause(crash);
  EXPECT_EQ(caused.errorDescription(), plain.errorDescription());
  EXPECT_STREQ(caused.what(), plain.what());
  // Equality ignores the cause, so code that compares an error with
  // PhotoProcessingError::encoding() keeps working when a cause is attached.
  EXPECT_EQ(caused, plain);
  EXPECT_EQ(plain.cause(), std::nullopt);
  EXPECT_EQ(caused.cause(), crash);

  EXPECT_EQ(describeCause(caused), "orbisk-encode was killed by SIGSEGV");
  EXPECT_EQ(describeCause(plain), std::nullopt);
  // Only a PhotoProcessingError that was given a cause has one to describe; the text of any other
  // exception is not passed off as a cause.
  EXPECT_EQ(describeCause(std::runtime_error("disk full")), std::nullopt);

  const auto failed = OptimizationResult::failure("/p/x.jpg", caused);
  EXPECT_EQ(failed.message(), "Orbisk could not encode or verify this JPEG.");
  // The cause is kept beside the message and never mixed into it: the message is for the user, the
  // cause for finding out what went wrong.
  EXPECT_EQ(failed.cause(), "orbisk-encode was killed by SIGSEGV");
  EXPECT_EQ(OptimizationResult::failure("/p/x.jpg", plain).cause(), std::nullopt);
  EXPECT_EQ(OptimizationResult("/a.jpg", "/b.jpg", 2, 1, 1, 1, ResultStatus::optimized, "m").cause(), std::nullopt);
}

TEST(FailureCause, TextsNameTheSourceThenWhatItSaid) {
  // A tool's text reads as a sentence with the tool as its subject, while a library's message
  // follows a colon.
  EXPECT_EQ(FailureCause::tool("jpegtran", "exited with status 1").text(), "jpegtran exited with status 1");
  EXPECT_EQ(FailureCause::library("libjpeg", "Bogus marker length").text(), "libjpeg: Bogus marker length");
}

// The name labels the case in failure output; the limit counts bytes of UTF-8, not characters.
struct OneLineCase {
  const char* name;
  std::string text;
  size_t limit;
  std::string expected;
};

TEST(FailureCause, OneLineKeepsOutputToOneBoundedLineOfValidText) {
  // Runs of spaces, control characters and invalid bytes shrink to one space, and both ends are
  // trimmed. Removing the escape character leaves its harmless tail "[31m" as text. The limit
  // counts bytes before the ellipsis: in "ab\xc3\xa9" with limit 3 only half of the last character
  // would fit, so it goes entirely. The literal with the overlong sequence is split because the b
  // after \xaf would otherwise be read as another hexadecimal digit.
  const OneLineCase cases[] = {
      {"plain", "Not a JPEG file", 200, "Not a JPEG file"},
      {"controlsAndRuns", " \tline one\r\n\x1b[31mline\x7f  two \n", 200, "line one [31mline two"},
      {"invalidUTF8", "bad \xff\xfe byte \xc3", 200, "bad byte"},
      {"overlongAndSurrogate", "a\xc0\xaf" "b\xed\xa0\x80" "c", 200, "a b c"},
      {"keepsUTF8", "caf\xc3\xa9 \xe2\x86\x92 ok", 200, "caf\xc3\xa9 \xe2\x86\x92 ok"},
      {"cutAtTheLimit", "abcdef", 4, "abcd\xe2\x80\xa6"},
      {"neverSplitsACharacter", "ab\xc3\xa9", 3, "ab\xe2\x80\xa6"},
      {"exactlyTheLimit", "abcd", 4, "abcd"},
      {"empty", "\n\n", 200, ""},
  };
  for (const OneLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oneLine(c.text, c.limit), c.expected);
  }
  // The default cap bounds whatever a tool writes.
  EXPECT_LE(oneLine(std::string(100000, 'x')).size(), kMaxCauseText + 3);
  // Name and output are capped separately, each at kMaxCauseText bytes plus 3 for the ellipsis,
  // and the final 2 leave room for the separator.
  EXPECT_LE(FailureCause::tool(std::string(5000, 't'), std::string(5000, 'o')).text().size(),
            2 * (kMaxCauseText + 3) + 2);
}

TEST(CancellationToken, AChildStopsWithItsParentButNeverStopsIt) {
  // The children refer to this token by pointer. Declared first, it is destroyed last and so
  // outlives them.
  CancellationToken run;
  CancellationToken first(&run);
  CancellationToken second(&run);
  first.cancel();
  EXPECT_TRUE(first.isCancelled());
  EXPECT_FALSE(second.isCancelled());
  EXPECT_FALSE(run.isCancelled());
  run.cancel();
  // Nothing was called on the second child: it sees the cancellation because its own check also
  // consults the parent.
  EXPECT_TRUE(second.isCancelled());
  EXPECT_THROW(second.check(), CancellationError);
}

TEST(CancellationToken, CancelFromAnotherThreadMakesEveryLaterCheckThrow) {
  auto token = std::make_shared<CancellationToken>();
  EXPECT_FALSE(token->isCancelled());
  EXPECT_NO_THROW(token->check());
  // The thread holds its own shared reference to the token. Joining it before the checks makes the
  // outcome certain instead of a matter of timing.
  std::thread([token] { token->cancel(); }).join();
  EXPECT_TRUE(token->isCancelled());
  EXPECT_THROW(token->check(), CancellationError);
  EXPECT_THROW(token->check(), CancellationError);
  // Cancelling twice is allowed and changes nothing, and there is no way back: each check after
  // the first cancel throws.
  token->cancel();
  EXPECT_TRUE(token->isCancelled());
}

struct ByteCase {
  int64_t bytes;
  const char* text;
};

class ByteFormatting : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteFormatting, DecimalFileStyle) { EXPECT_EQ(ByteFormat::string(GetParam().bytes), GetParam().text); }

// Units are powers of 1000. KB has no decimals, MB has one and GB two, with trailing zeros
// dropped. 999,499 stays at 999 KB, but 999,500 would round to 1000 KB and so moves up to 1 MB.
// The smallest int64_t is the hard case: its magnitude does not fit in int64_t, so negating it
// directly would overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteFormatting,
    ::testing::Values(ByteCase{0, "0 bytes"}, ByteCase{1, "1 byte"}, ByteCase{999, "999 bytes"}, ByteCase{1000, "1 KB"},
                    ByteCase{1499, "1 KB"}, ByteCase{1500, "2 KB"}, ByteCase{999'499, "999 KB"},
                    ByteCase{999'500, "1 MB"}, ByteCase{1'500'000, "1.5 MB"}, ByteCase{2'000'000, "2 MB"},
                    ByteCase{1'230'000'000, "1.23 GB"}, ByteCase{1'200'000'000, "1.2 GB"},
                    ByteCase{5'000'000'000'000, "5 TB"}, ByteCase{-2'000, "-2 KB"}, ByteCase{-1, "-1 byte"},
                    ByteCase{std::numeric_limits<int64_t>::min(), "-9.22 EB"}));

TEST(Uuid, RandomVersionFourUpperCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = Uuid::random().string();
    // An assertion that ends the test, because the fixed positions read below need all 36
    // characters: 32 digits and 4 hyphens.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    // Position 14 holds the version digit. Position 19 holds the variant, whose two top bits are
    // 10, which leaves only 8, 9, A and B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    for (char c : text) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
    seen.insert(text);
  }
  // A repeated value would leave the set smaller than 64.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace orbisk
