#include "OrbiskCore/perceptual/quality_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/perceptual/probe_scheduler.h"
#include "support/raster_fixtures.h"

namespace orbisk {
namespace {

constexpr int kSide = 40;

RasterImage grayImage(uint8_t (*value)(int x, int y)) {
  std::vector<uint8_t> pixels(kSide * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) pixels[static_cast<size_t>(y) * kSide + x] = value(x, y);
  return testing::packedImage(kSide, kSide, 1, std::move(pixels));
}

const RasterImage& reference() {
  static const RasterImage image = grayImage([](int x, int y) { return static_cast<uint8_t>(40 + 3 * x + 2 * y); });
  return image;
}

const RasterImage& unlike() {
  static const RasterImage image = grayImage([](int x, int y) { return static_cast<uint8_t>(215 - 3 * x - 2 * y); });
  return image;
}

const PerceptualQuality& fingerprint() {
  static const PerceptualQuality made(reference(), true);
  return made;
}

// Polls `done` for up to five seconds; whether it came true.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A stand-in encoder: a candidate is 1000 + quality bytes long and starts with its quality. The
// decoded picture is the reference itself when `acceptedAt(quality)`, else one that looks nothing
// like it. `beforeEncode` runs first on the probe's thread, with the probe's token. The real
// encoders are exercised by the optimizer's tests.
struct StubEncoder {
  std::function<bool(int)> acceptedAt = [](int) { return true; };
  std::function<void(int, const CancellationToken&)> beforeEncode;
  // Runs first in the judge of a candidate, with its quality.
  std::function<void(int)> beforeJudge;
  // Whether a candidate is handed over early: one that differs from the final candidate in its
  // second byte (1 instead of 0). The encode then goes on until its probe is cancelled, or, for a
  // quality that is accepted, until its early candidate has been judged.
  bool early = false;
  std::mutex mutex;
  std::vector<int> encoded;  // in the order the encodes began
  std::vector<int> judged;
  std::vector<int> stopped;  // early encodes that ended on their probe's cancellation

  QualityProbe probe() {
    QualityProbe p;
    p.encode = [this](int quality, const CancellationToken& token, const EarlyCandidate& handOver) {
      {
        const std::lock_guard lock(mutex);
        encoded.push_back(quality);
      }
      if (early && handOver) {
        auto first = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(1000 + quality), 0);
        (*first)[0] = static_cast<uint8_t>(quality);
        (*first)[1] = 1;
        handOver(CandidateBytes(std::move(first)));
        const bool judgedEarly = eventually([&] {
          const std::lock_guard lock(mutex);
          return token.isCancelled() ||
                 (acceptedAt(quality) && std::count(judged.begin(), judged.end(), quality) > 0);
        });
        if (judgedEarly && token.isCancelled()) {
          const std::lock_guard lock(mutex);
          stopped.push_back(quality);
        }
        token.check();
      } else if (beforeEncode) {
        beforeEncode(quality, token);
      }
      auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(1000 + quality), 0);
      (*bytes)[0] = static_cast<uint8_t>(quality);
      return CandidateBytes(std::move(bytes));
    };
    p.accepts = [this](const CandidateBytes& bytes, const CancellationToken&) {
      if (beforeJudge) beforeJudge((*bytes)[0]);
      {
        const std::lock_guard lock(mutex);  // candidates of probes side by side are judged at once
        judged.push_back((*bytes)[0]);
      }
      return fingerprint().accepts(acceptedAt((*bytes)[0]) ? reference() : unlike());
    };
    return p;
  }

  std::vector<int> encodes() {
    const std::lock_guard lock(mutex);
    return encoded;
  }
};

std::vector<uint8_t> bytesOfSize(size_t size) { return std::vector<uint8_t>(size, 0xAB); }

QualitySearchResult search(StubEncoder& encoder, std::optional<std::vector<uint8_t>> best, int concurrentEncodes = 1,
                           const QualityProbe* probe = nullptr) {
  CancellationToken token;
  return searchQuality(probe ? *probe : encoder.probe(), std::move(best), token, concurrentEncodes);
}

struct BisectionCase {
  const char* name;
  std::function<bool(int)> acceptedAt;
  std::vector<int> probes;
  int winner;  // 0: none
};

const std::vector<BisectionCase>& bisectionCases() {
  static const std::vector<BisectionCase> cases = {
      {"allAccepted", [](int) { return true; }, {85, 78, 74, 72}, 72},
      {"noneAccepted", [](int) { return false; }, {85, 92, 96, 98, 99}, 0},
      {"from90", [](int q) { return q >= 90; }, {85, 92, 88, 90, 89}, 90},
      {"from80", [](int q) { return q >= 80; }, {85, 78, 81, 79, 80}, 80},
      {"only99", [](int q) { return q == 99; }, {85, 92, 96, 98, 99}, 99},
      {"from87", [](int q) { return q >= 87; }, {85, 92, 88, 86, 87}, 87}};
  return cases;
}

// Every case with every number of encodes at once: one after another, the accepted branch beside,
// both branches beside.
// With candidates handed over early as well: the early one is judged, the final one kept, and a
// rejected probe's encode is stopped.
class Bisection : public ::testing::TestWithParam<std::tuple<size_t, int, bool>> {};

TEST_P(Bisection, DecidesTheSameQualitiesAndKeepsTheSmallestAcceptedWhateverRunsBeside) {
  const BisectionCase& c = bisectionCases()[std::get<0>(GetParam())];
  const int concurrentEncodes = std::get<1>(GetParam());
  StubEncoder encoder;
  encoder.acceptedAt = c.acceptedAt;
  encoder.early = std::get<2>(GetParam());
  const QualitySearchResult result = search(encoder, bytesOfSize(5000), concurrentEncodes);
  EXPECT_EQ(result.probedQualities, c.probes);
  EXPECT_EQ(result.replaced, c.winner != 0);
  if (encoder.early && concurrentEncodes > 1) {
    const std::lock_guard lock(encoder.mutex);
    for (int quality : c.probes) {
      if (c.acceptedAt(quality)) continue;
      EXPECT_EQ(std::count(encoder.stopped.begin(), encoder.stopped.end(), quality), 1) << quality;
    }
  }
  if (c.winner != 0) {
    ASSERT_EQ(result.bestBytes.size(), static_cast<size_t>(1000 + c.winner));
    EXPECT_EQ(result.bestBytes[0], c.winner);
    EXPECT_EQ(result.bestBytes[1], 0) << "the final candidate is kept, not the early one";
  } else {
    EXPECT_EQ(result.bestBytes, bytesOfSize(5000));
  }
  const std::vector<int> encoded = encoder.encodes();
  if (concurrentEncodes == 1) {
    EXPECT_EQ(encoded, c.probes);
    EXPECT_EQ(encoder.judged, c.probes);
  }
  // Whatever ran beside, every quality was encoded at most once, every decided one exactly once,
  // and nothing else was encoded but qualities the bisection could have needed later on.
  for (int quality : encoded) EXPECT_EQ(std::count(encoded.begin(), encoded.end(), quality), 1) << quality;
  for (int quality : c.probes) EXPECT_EQ(std::count(encoded.begin(), encoded.end(), quality), 1) << quality;
  std::vector<int> reachable;
  int lo = kLowestSearchQuality, hi = kHighestSearchQuality;
  for (size_t i = 0; i < c.probes.size(); ++i) {
    const std::vector<int> wanted = speculationOrder(lo, hi, static_cast<int>(i), concurrentEncodes);
    reachable.insert(reachable.end(), wanted.begin(), concurrentEncodes == 1 ? wanted.begin() + 1 : wanted.end());
    if (c.acceptedAt(c.probes[i])) {
      hi = c.probes[i] - 1;
    } else {
      lo = c.probes[i] + 1;
    }
  }
  for (int quality : encoded)
    EXPECT_NE(std::find(reachable.begin(), reachable.end(), quality), reachable.end()) << quality;
}

INSTANTIATE_TEST_SUITE_P(QualitySearch, Bisection,
                         ::testing::Combine(::testing::Range<size_t>(0, 6), ::testing::Values(1, 2, 3),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(bisectionCases()[std::get<0>(info.param)].name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "AtOnce" +
                                  (std::get<2>(info.param) ? "_early" : "");
                         });

TEST(QualitySearch, UpcomingProbesAreTheDecidingOneAndItsAcceptedAndRejectedBranches) {
  const struct {
    int lo, hi, made;
    UpcomingProbes expected;
  } cases[] = {
      {72, 99, 0, {85, 78, 92}},
      {72, 84, 1, {78, 74, 81}},
      {86, 87, 3, {86, 0, 87}},   // no accepted branch left
      {72, 73, 3, {72, 0, 73}},   // nothing below 72
      {99, 99, 4, {99, 0, 0}},    // the fifth probe decides alone
      {80, 79, 2, {0, 0, 0}},
      {72, 99, 5, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const UpcomingProbes got = upcomingProbes(c.lo, c.hi, c.made);
    EXPECT_EQ(got.deciding, c.expected.deciding) << c.lo << "..." << c.hi;
    EXPECT_EQ(got.ifAccepted, c.expected.ifAccepted) << c.lo << "..." << c.hi;
    EXPECT_EQ(got.ifRejected, c.expected.ifRejected) << c.lo << "..." << c.hi;
  }
}

TEST(QualitySearch, SpeculationGoesDownTheAcceptedSideAndToTheRejectedBranchNearTheLimit) {
  EXPECT_EQ(speculationOrder(72, 99, 0, 2), (std::vector<int>{85, 78, 74, 72}));
  EXPECT_EQ(speculationOrder(72, 99, 0, 3), (std::vector<int>{85, 78, 92, 74, 72}));
  EXPECT_EQ(speculationOrder(86, 99, 1, 2), (std::vector<int>{92, 88, 86, 96}));  // near the limit
  EXPECT_EQ(speculationOrder(86, 87, 3, 2), (std::vector<int>{86, 87}));
  EXPECT_EQ(speculationOrder(72, 73, 3, 2), (std::vector<int>{72}));  // nothing rejected yet
  EXPECT_EQ(speculationOrder(86, 87, 3, 3), (std::vector<int>{86, 87}));  // nothing accepted below 86
  EXPECT_EQ(speculationOrder(99, 99, 4, 3), (std::vector<int>{99}));      // the fifth probe decides alone
  EXPECT_TRUE(speculationOrder(72, 99, 5, 2).empty());
}

TEST(QualitySearch, TheAcceptedBranchEncodesBesideTheDecidingProbeAndNoMoreThanThePlacesAtOnce) {
  StubEncoder encoder;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  encoder.beforeEncode = [&](int, const CancellationToken&) {
    const int now = ++running;
    int seen = mostAtOnce.load();
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --running;
  };
  const QualitySearchResult result = search(encoder, bytesOfSize(5000), 2);
  EXPECT_EQ(result.probedQualities, (std::vector<int>{85, 78, 74, 72}));
  EXPECT_EQ(mostAtOnce.load(), 2);
  const std::vector<int> encoded = encoder.encodes();
  ASSERT_GE(encoded.size(), 2u);
  std::vector<int> firstTwo(encoded.begin(), encoded.begin() + 2);  // started together, in either order
  std::sort(firstTwo.begin(), firstTwo.end());
  EXPECT_EQ(firstTwo, (std::vector<int>{78, 85}));
  EXPECT_EQ(encoded.size(), 4u);  // every guess was right, and the rejected branches need a third place
}

TEST(QualitySearch, ACandidateWaitingForTheJudgeLendsItsPlaceAndTheDecidingOneIsJudgedFirst) {
  StubEncoder encoder;
  encoder.beforeEncode = [](int quality, const CancellationToken&) {
    if (quality == 85) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // 78 is ready first and holds the judge until 85 waits for it and 74, encoded on the place 85
  // lent while waiting, waits as well.
  bool sawBothWaiting = false;
  encoder.beforeJudge = [&](int quality) {
    if (quality != 78) return;
    sawBothWaiting = eventually([&] {
      const std::vector<int> encoded = encoder.encodes();
      return std::find(encoded.begin(), encoded.end(), 74) != encoded.end();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  const QualitySearchResult result = search(encoder, bytesOfSize(5000), 2);
  EXPECT_TRUE(sawBothWaiting);
  EXPECT_EQ(result.probedQualities, (std::vector<int>{85, 78, 74, 72}));
  const std::vector<int> judged = encoder.judged;
  ASSERT_GE(judged.size(), 3u);
  EXPECT_EQ(judged[0], 78);
  EXPECT_EQ(judged[1], 85);  // the deciding probe before the guess that waited beside it
  EXPECT_EQ(judged[2], 74);
}

TEST(QualitySearch, AProbeWhoseBranchIsNotTakenIsCancelledAloneAndItsErrorDropped) {
  StubEncoder encoder;
  encoder.acceptedAt = [](int q) { return q >= 90; };
  std::atomic<bool> sawOwnCancel{false};
  encoder.beforeEncode = [&](int quality, const CancellationToken& token) {
    if (quality == 85) {
      // Decided only once the guess is under way, however slowly its thread starts.
      eventually([&] {
        const std::vector<int> encoded = encoder.encodes();
        return std::find(encoded.begin(), encoded.end(), 78) != encoded.end();
      });
    }
    if (quality != 78) return;
    // The guess that 85 is accepted is wrong: this encode is stopped through its own token.
    if (eventually([&] { return token.isCancelled(); })) sawOwnCancel = true;
    throw PhotoProcessingError::invalidJPEG();
  };
  const QualitySearchResult result = search(encoder, bytesOfSize(5000), 2);
  EXPECT_TRUE(sawOwnCancel.load());
  EXPECT_EQ(result.probedQualities, (std::vector<int>{85, 92, 88, 90, 89}));
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(result.bestBytes.size(), 1090u);
}

TEST(QualitySearch, TheErrorOfAGuessThatIsNeededIsRaised) {
  for (int concurrentEncodes : {1, 2, 3}) {
    StubEncoder encoder;
    encoder.beforeEncode = [](int quality, const CancellationToken&) {
      if (quality == 78) throw PhotoProcessingError::invalidJPEG();
    };
    try {
      search(encoder, bytesOfSize(5000), concurrentEncodes);
      ADD_FAILURE() << "no error with " << concurrentEncodes;
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::invalidJPEG());
    }
  }
}

TEST(QualitySearch, CancellingTheRunStopsEveryProbeAtOnce) {
  StubEncoder encoder;
  std::atomic<int> running{0};
  std::atomic<int> stopped{0};
  encoder.beforeEncode = [&](int, const CancellationToken& token) {
    ++running;
    eventually([&] { return token.isCancelled(); });
    ++stopped;
    token.check();
  };
  CancellationToken token;
  std::thread canceller([&] {
    eventually([&] { return running.load() >= 3; });
    token.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(searchQuality(encoder.probe(), bytesOfSize(5000), token, 3),
               CancellationError);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(running.load(), 3);  // 85 and both of its branches
  EXPECT_EQ(stopped.load(), 3);  // all had ended when the search returned
}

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
  QualityProbe probe = encoder.probe();
  // The kept bytes (with the original's metadata, say) are 100 bytes larger than the candidate.
  probe.keep = [](const CandidateBytes& candidate) {
    std::vector<uint8_t> kept = *candidate;
    kept.insert(kept.end(), 100, 0xEE);
    return kept;
  };
  const QualitySearchResult replaced = search(encoder, bytesOfSize(1173), 1, &probe);
  EXPECT_TRUE(replaced.replaced);
  EXPECT_EQ(replaced.bestBytes.size(), 1172u);
  EXPECT_EQ(replaced.bestBytes.back(), 0xEE);

  const QualitySearchResult kept = search(encoder, bytesOfSize(1172), 1, &probe);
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
  CancellationToken token;
  // The run is stopped while the second probe is being encoded.
  encoder.beforeEncode = [&](int, const CancellationToken&) {
    if (encoder.encodes().size() == 2) token.cancel();
  };
  EXPECT_THROW(searchQuality(encoder.probe(), bytesOfSize(5000), token),
               CancellationError);
  EXPECT_EQ(encoder.encodes(), (std::vector<int>{85, 78}));

  StubEncoder untouched;
  EXPECT_THROW(searchQuality(untouched.probe(), bytesOfSize(5000), token),
               CancellationError);
  EXPECT_TRUE(untouched.encodes().empty());
}

TEST(QualitySearch, UnusableCandidatesEndTheSearchWithAnEncodingError) {
  const auto expectEncodingError = [&](const QualityProbe& probe, int concurrentEncodes) {
    CancellationToken token;
    try {
      searchQuality(probe, bytesOfSize(5000), token, concurrentEncodes);
      ADD_FAILURE() << "no error";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::encoding());
    }
  };

  for (int concurrentEncodes : {1, 2}) {
    // A candidate its encode finds of the wrong size.
    StubEncoder wrongSize;
    QualityProbe probe = wrongSize.probe();
    probe.encode = [&, encode = probe.encode](int quality, const CancellationToken& token, const EarlyCandidate& early) {
      CandidateBytes candidate = encode(quality, token, early);
      if (quality == 78) throw PhotoProcessingError::encoding();
      return candidate;
    };
    expectEncodingError(probe, concurrentEncodes);
    if (concurrentEncodes == 1) {
      EXPECT_EQ(wrongSize.encodes(), (std::vector<int>{85, 78}));  // no fallback to another quality
    }

    StubEncoder undecodable;
    probe = undecodable.probe();
    probe.accepts = [](const CandidateBytes&, const CancellationToken&) -> bool {
      throw PhotoProcessingError::encoding();
    };
    expectEncodingError(probe, concurrentEncodes);
    if (concurrentEncodes == 1) {
      EXPECT_EQ(undecodable.encodes(), (std::vector<int>{85}));
    }

    StubEncoder nothing;
    probe = nothing.probe();
    probe.encode = [](int, const CancellationToken&, const EarlyCandidate&) { return CandidateBytes(); };
    expectEncodingError(probe, concurrentEncodes);
  }
}

TEST(QualitySearch, EncoderErrorsPassThroughUnchanged) {
  StubEncoder encoder;
  QualityProbe probe = encoder.probe();
  probe.encode = [](int, const CancellationToken&, const EarlyCandidate&) -> CandidateBytes {
    throw PhotoProcessingError::invalidJPEG();
  };
  try {
    search(encoder, bytesOfSize(5000), 1, &probe);
    ADD_FAILURE() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::invalidJPEG());
  }
}

TEST(QualitySearch, AFingerprintThatFailedIsRaisedBeforeTheEncodersError) {
  const auto failedEncode = []() -> CandidateBytes { throw PhotoProcessingError::invalidJPEG(); };
  try {
    encodeFingerprintFirst(failedEncode, []() -> const PerceptualQuality& { throw PhotoProcessingError::encoding(); });
    ADD_FAILURE() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::encoding());
  }
  // A fingerprint that was made leaves the encode's own failure.
  try {
    encodeFingerprintFirst(failedEncode, fingerprint);
    ADD_FAILURE() << "no error";
  } catch (const PhotoProcessingError& error) {
    EXPECT_EQ(error, PhotoProcessingError::invalidJPEG());
  }
  const auto made = []() { return CandidateBytes(std::make_shared<const std::vector<uint8_t>>(3, 0)); };
  EXPECT_EQ(encodeFingerprintFirst(made, []() -> const PerceptualQuality& { throw PhotoProcessingError::encoding(); })
                ->size(),
            3u);
}

}  // namespace
}  // namespace orbisk
