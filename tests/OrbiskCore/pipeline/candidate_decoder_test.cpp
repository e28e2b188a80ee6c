/*
 * Checks that probing a JPEG candidate against a reference fingerprint gives the same verdict as
 * decoding the candidate whole and asking the fingerprint itself. Each test builds its fingerprint
 * from a generated picture, hands encoded bytes to the shared decoder together with a token, and
 * looks at the verdict or the error. Expected verdicts are computed beside the call rather than
 * written down, so the tests do not depend on where the acceptance limit lies.
 */
#include "OrbiskCore/pipeline/candidate_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/image_source.h"
#include "support/jpeg_fixtures.h"

namespace orbisk {
namespace {

CandidateBytes bytesOf(std::vector<uint8_t> bytes) { return std::make_shared<const std::vector<uint8_t>>(std::move(bytes)); }

RasterImage decodedWhole(const CandidateBytes& jpeg) { return *ImageSource::fromBytes(jpeg.bytes())->createImage(); }

const CandidateDecoder kDecoder;

const CancellationToken kRunning;

// Measured in bands or, for a picture of another size than the reference, put together whole:
// the answer is that of accepts() on the decoded candidate.
TEST(CandidateDecoder, AnswersAsAcceptsOnTheDecodedCandidate) {
  testing::JPEGRecipe recipe;
  recipe.width = 240;
  recipe.height = 180;
  recipe.quality = 97;
  const PerceptualQuality fingerprint(decodedWhole(bytesOf(testing::makeJPEG(recipe))), true);
  const PerceptualQuality given(fingerprint.samples(), true);  // measures nothing in bands
  for (int quality : {30, 95}) {
    recipe.quality = quality;
    const CandidateBytes candidate = bytesOf(testing::makeJPEG(recipe));
    const bool expected = fingerprint.accepts(decodedWhole(candidate));
    EXPECT_EQ(kDecoder.accepts(candidate, fingerprint, kRunning), expected) << quality;
    EXPECT_EQ(kDecoder.accepts(candidate, given, kRunning), given.accepts(decodedWhole(candidate))) << quality;
  }
  // The quality is still 95 from the last pass of the loop, so the width, 200 against 240, is the
  // one thing that changes.
  recipe.width = 200;  // not the reference's size
  const CandidateBytes other = bytesOf(testing::makeJPEG(recipe));
  EXPECT_EQ(kDecoder.accepts(other, fingerprint, kRunning), fingerprint.accepts(decodedWhole(other)));
}

TEST(CandidateDecoder, ACancelledProbeStopsItsDecode) {
  testing::JPEGRecipe recipe;
  recipe.progressive = true;
  const CandidateBytes candidate = bytesOf(testing::makeJPEG(recipe));
  const PerceptualQuality fingerprint(decodedWhole(candidate), true);
  // Cancelled before the call, so no timing is involved. The candidate is the picture the
  // fingerprint was made from, so the error can only come from the token.
  CancellationToken dropped;
  dropped.cancel();
  EXPECT_THROW(kDecoder.accepts(candidate, fingerprint, dropped), CancellationError);
}

TEST(CandidateDecoder, AnUndecodableCandidateIsAFailedEncoding) {
  const PerceptualQuality fingerprint(decodedWhole(bytesOf(testing::makeJPEG(testing::JPEGRecipe()))), true);
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}, std::vector<uint8_t>{1, 2, 3}}) {
    try {
      (void)kDecoder.accepts(bytesOf(bytes), fingerprint, kRunning);
      // Unlike FAIL(), this does not return from the test, so the second byte list is still tried.
      ADD_FAILURE() << "no error";
    } catch (const PhotoProcessingError& error) {
      EXPECT_EQ(error, PhotoProcessingError::encoding());
    }
  }
}

}  // namespace
}  // namespace orbisk
