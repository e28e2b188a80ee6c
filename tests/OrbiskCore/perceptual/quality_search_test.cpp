#include "OrbiskCore/perceptual/quality_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk {
namespace {

constexpr int kSide = 40;

RasterImage grayImage(uint8_t (*value)(int x, int y)) {
  auto pixels = std::make_shared<std::vector<uint8_t>>(kSide * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) (*pixels)[static_cast<size_t>(y) * kSide + x] = value(x, y);
  RasterLayout layout;
  layout.width = kSide;
  layout.height = kSide;
  layout.bitsPerPixel = 8;
  layout.bytesPerRow = kSide;
  layout.colorModel = ColorModel::monochrome;
  return RasterImage(layout, std::move(pixels));
}

const RasterImage& reference() {
  static const RasterImage image = grayImage([](int x, int y) { return static_cast<uint8_t>(40 + 3 * x + 2 * y); });
  return image;
}

const RasterImage& unlike() {
  static const RasterImage image = grayImage([](int x, int y) { return static_cast<uint8_t>(215 - 3 * x - 2 * y); });
  return image;
}

// A stand-in encoder: a candidate is 1000 + quality bytes long and starts with its quality. The
// decoded picture is the reference itself when `acceptedAt(quality)`, else one that looks nothing
// like it. The real encoders are exercised by the optimizer's tests.
struct StubEncoder {
  std::function<bool(int)> acceptedAt = [](int) { return true; };
  std::vector<int> encoded;

  QualitySearchSteps steps() {
    QualitySearchSteps s;
    s.makeCandidate = [this](int quality) {
      encoded.push_back(quality);
      std::vector<uint8_t> bytes(static_cast<size_t>(1000 + quality), 0);
      bytes[0] = static_cast<uint8_t>(quality);
      return bytes;
    };
    s.dimensionsMatch = [](const std::vector<uint8_t>&) { return true; };
    s.decode = [this](const std::vector<uint8_t>& bytes) -> std::optional<RasterImage> {
      return acceptedAt(bytes[0]) ? reference() : unlike();
    };
    return s;
  }
};

std::vector<uint8_t> bytesOfSize(size_t size) { return std::vector<uint8_t>(size, 0xAB); }

QualitySearchResult search(StubEncoder& encoder, std::optional<std::vector<uint8_t>> best,
                           const QualitySearchSteps* steps = nullptr) {
  CancellationToken token;
  const PerceptualQuality fingerprint(reference(), true);
  return searchQuality(fingerprint, steps ? *steps : encoder.steps(), std::move(best), token);
}

struct BisectionCase {
  const char* name;
  std::function<bool(int)> acceptedAt;
  std::vector<int> probes;
  int winner;  // 0: none
};

class Bisection : public ::testing::TestWithParam<BisectionCase> {};

TEST_P(Bisection, ProbesQualitiesInOrderAndKeepsTheSmallestAccepted) {
  const BisectionCase& c = GetParam();
  StubEncoder encoder;
  encoder.acceptedAt = c.acceptedAt;
  const QualitySearchResult result = search(encoder, bytesOfSize(5000));
  EXPECT_EQ(result.probedQualities, c.probes);
  EXPECT_EQ(encoder.encoded, c.probes);
  EXPECT_EQ(result.replaced, c.winner != 0);
  if (c.winner != 0) {
    ASSERT_EQ(result.bestBytes.size(), static_cast<size_t>(1000 + c.winner));
    EXPECT_EQ(result.bestBytes[0], c.winner);
  } else {
    EXPECT_EQ(result.bestBytes, bytesOfSize(5000));
  }
}

INSTANTIATE_TEST_SUITE_P(
    QualitySearch, Bisection,
    ::testing::Values(BisectionCase{"allAccepted", [](int) { return true; }, {85, 78, 74, 72}, 72},
                      BisectionCase{"noneAccepted", [](int) { return false; }, {85, 92, 96, 98, 99}, 0},
                      BisectionCase{"from90", [](int q) { return q >= 90; }, {85, 92, 88, 90, 89}, 90},
                      BisectionCase{"from80", [](int q) { return q >= 80; }, {85, 78, 81, 79, 80}, 80},
                      BisectionCase{"only99", [](int q) { return q == 99; }, {85, 92, 96, 98, 99}, 99}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QualitySearch, AcceptedButNotSmallerKeepsTheBestAndStillMovesDown) {
  StubEncoder encoder;
  // Every candidate (1072...1085 bytes) is at least as large as the best of 1072 bytes.
  const QualitySearchResult result = search(encoder, bytesOfSize(1072));
  EXPECT_EQ(result.probedQualities, (std::vector<int>{85, 78, 74, 72}));
  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(result.bestBytes, bytesOfSize(1072));
}

TEST(QualitySearch, ComparesWhatIsKept) {
  StubEncoder encoder;
  QualitySearchSteps steps = encoder.steps();
  // The kept bytes (with the original's metadata, say) are 100 bytes larger than the candidate.
  steps.keep = [](std::vector<uint8_t> candidate) {
    candidate.insert(candidate.end(), 100, 0xEE);
    return candidate;
  };
  const QualitySearchResult replaced = search(encoder, bytesOfSize(1173), &steps);
  EXPECT_TRUE(replaced.replaced);
  EXPECT_EQ(replaced.bestBytes.size(), 1172u);
  EXPECT_EQ(replaced.bestBytes.back(), 0xEE);

  const QualitySearchResult kept = search(encoder, bytesOfSize(1172), &steps);
  EXPECT_FALSE(kept.replaced);
  EXPECT_EQ(kept.bestBytes, bytesOfSize(1172));
}

TEST(QualitySearch, WithoutABestTheFirstAcceptedIsTaken) {
  StubEncoder encoder;
  encoder.acceptedAt = [](int q) { return q >= 92; };
  const QualitySearchResult result = search(encoder, std::nullopt);
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(result.bestBytes.size(), 1092u);

  encoder.acceptedAt = [](int) { return false; };
  const QualitySearchResult none = search(encoder, std::nullopt);
  EXPECT_FALSE(none.replaced);
  EXPECT_TRUE(none.bestBytes.empty());
}

TEST(QualitySearch, CancellationIsCheckedBeforeEveryProbe) {
  StubEncoder encoder;
  QualitySearchSteps steps = encoder.steps();
  CancellationToken token;
  const auto makeCandidate = steps.makeCandidate;
  // The run is stopped while the second probe is being encoded.
  steps.makeCandidate = [&](int quality) {
    if (encoder.encoded.size() == 1) token.cancel();
    return makeCandidate(quality);
  };
  const PerceptualQuality fingerprint(reference(), true);
  EXPECT_THROW(searchQuality(fingerprint, steps, bytesOfSize(5000), token), CancellationError);
  EXPECT_EQ(encoder.encoded, (std::vector<int>{85, 78}));

  StubEncoder untouched;
  EXPECT_THROW(searchQuality(fingerprint, untouched.steps(), bytesOfSize(5000), token), CancellationError);
  EXPECT_TRUE(untouched.encoded.empty());
}

TEST(QualitySearch, UnusableCandidatesEndTheSearchWithAnEncodingError) {
  const PerceptualQuality fingerprint(reference(), true);
  CancellationToken token;
  const auto expectEncodingError = [&](const QualitySearchSteps& steps) {
    try {
      searchQuality(fingerprint, steps, bytesOfSize(5000), token);
      ADD_FAILURE() << "no error";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::encoding());
    }
  };

  StubEncoder wrongSize;
  QualitySearchSteps steps = wrongSize.steps();
  steps.dimensionsMatch = [](const std::vector<uint8_t>& bytes) { return bytes[0] != 78; };
  expectEncodingError(steps);
  EXPECT_EQ(wrongSize.encoded, (std::vector<int>{85, 78}));  // no fallback to another quality

  StubEncoder undecodable;
  steps = undecodable.steps();
  steps.decode = [](const std::vector<uint8_t>&) -> std::optional<RasterImage> { return std::nullopt; };
  expectEncodingError(steps);
  EXPECT_EQ(undecodable.encoded, (std::vector<int>{85}));
}

TEST(QualitySearch, EncoderErrorsPassThroughUnchanged) {
  StubEncoder encoder;
  QualitySearchSteps steps = encoder.steps();
  steps.makeCandidate = [](int) -> std::vector<uint8_t> { throw PhotoProcessingError::invalidJPEG(); };
  try {
    search(encoder, bytesOfSize(5000), &steps);
    ADD_FAILURE() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::invalidJPEG());
  }
}

}  // namespace
}  // namespace orbisk
