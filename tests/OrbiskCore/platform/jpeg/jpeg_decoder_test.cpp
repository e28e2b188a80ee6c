#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <thread>

#include "OrbiskCore/model/cancellation.h"
#include "support/hostile_files.h"

namespace orbisk {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kAnySize = int64_t{1} << 28;

TEST(JPEGDecoder, StopsAtTheScanLimit) {
  const auto atLimit = decodeJPEG(testing::manyScanJPEG(64, 64, kMaxJPEGScans), {}, kAnySize);
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->width(), 64);
  EXPECT_FALSE(decodeJPEG(testing::manyScanJPEG(64, 64, kMaxJPEGScans + 1), {}, kAnySize));
}

TEST(JPEGDecoder, ACancelledTokenStopsTheDecode) {
  CancellationToken token;
  token.cancel();
  EXPECT_THROW(decodeJPEG(testing::manyScanJPEG(64, 64, 10), {}, kAnySize, &token), CancellationError);
}

// 500 scans that each revisit four million coefficients: a decode of a second or more, which a
// cancelled token must end within a fraction of that.
TEST(JPEGDecoder, CancellingDuringALongDecodeEndsItAtOnce) {
  const std::vector<uint8_t> jpeg = testing::manyScanJPEG(2000, 2000, kMaxJPEGScans);
  CancellationToken token;
  std::exception_ptr outcome;
  bool decoded = false;
  std::chrono::steady_clock::time_point ended;
  std::thread decoder([&] {
    try {
      decoded = decodeJPEG(jpeg, {}, kAnySize, &token).has_value();
    } catch (...) {
      outcome = std::current_exception();
    }
    ended = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(100ms);
  const auto cancelled = std::chrono::steady_clock::now();
  token.cancel();
  decoder.join();

  ASSERT_FALSE(decoded) << "the decode ended before it was cancelled";
  ASSERT_TRUE(outcome);
  EXPECT_THROW(std::rethrow_exception(outcome), CancellationError);
  EXPECT_LT(ended - cancelled, 500ms);
}

}  // namespace
}  // namespace orbisk
