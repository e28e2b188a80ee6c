#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrbiskCore/platform/drawing.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// The perceptual quality measure and search used by Smart compression.
//
// A PerceptualQuality is the fingerprint of a reference picture: up to 5 x 5 full-resolution
// detail tiles of at most 96 x 96 pixels spread evenly over the image, then one overview of the
// whole image with its longer side at most 384 pixels, all as 8-bit sRGB pixels. accepts() decides
// whether a decoded candidate still looks like the reference, by SSIM on luminance and by colour
// RMSE on the same samples. The fingerprint keeps only its own pixel copies, never the reference
// image. An immutable value; accepts() may be called from any thread.
class PerceptualQuality {
 public:
  // One measured region of the reference.
  struct Sample {
    // Where the tile lies in the image; the all-zero rectangle marks the overview.
    PixelRect rect;
    int width = 0;
    int height = 0;
    // width * height * 4 bytes in the layout of render().
    std::vector<uint8_t> pixels;

    bool isOverview() const { return rect.x == 0 && rect.y == 0 && rect.width == 0 && rect.height == 0; }
  };

  // The result of score(): ssim in -1...1 (1 = same structure), rmse in 0...1 (0 = same colours).
  struct Score {
    double ssim = 0;
    double rmse = 0;
  };

  // Acceptance limits. The `photographic` set (JPEG input, enhanced photos) allows lower SSIM but
  // less colour error than the other set (HEIC input).
  struct Thresholds {
    double sampleSSIM;     // every sample at least
    double sampleRMSE;     // every sample at most
    double meanSSIM;       // mean over all samples at least
    double overviewSSIM;   // the overview at least, in addition
  };
  static Thresholds thresholds(bool photographic);

  // Builds the fingerprint of a decoded reference image; its tiles are cut as views of the image's
  // own pixels. Throws PhotoProcessingError::encoding when the image cannot be cropped or drawn.
  PerceptualQuality(const RasterImage& image, bool photographic);
  // A fingerprint made of given samples (the overview, if any, last); for callers that measure
  // pictures of their own.
  PerceptualQuality(std::vector<Sample> samples, bool photographic);

  // Measures a candidate handed over in bands of rows, top to bottom (as decodeJPEGBands() hands
  // them out), so that it never has to be held whole: each tile keeps a copy of its own pixels and
  // the overview is drawn as the rows pass. accepted() then answers exactly as accepts() of the
  // whole candidate would. Only for a fingerprint for which measuresBands() holds. One instance
  // measures one candidate on one thread; the fingerprint must outlive it.
  class BandedMeasure {
   public:
    explicit BandedMeasure(const PerceptualQuality& fingerprint);
    ~BandedMeasure();
    BandedMeasure(const BandedMeasure&) = delete;
    BandedMeasure& operator=(const BandedMeasure&) = delete;

    // The next band of the candidate, starting at row `firstRow`. Throws std::invalid_argument for
    // a band that is not the next one, or not of the reference's width or layout.
    void add(int firstRow, const RasterImage& band);
    // The answer of accepts() for the candidate made of every band added; the answer is no when
    // rows are missing. Throws PhotoProcessingError::encoding where accepts() would.
    bool accepted();

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

  // Whether a candidate of `width` x `height` can be measured in bands: the fingerprint was built
  // from a picture of that size.
  bool measuresBands(int width, int height) const {
    return referenceWidth_ > 0 && width == referenceWidth_ && height == referenceHeight_;
  }

  const std::vector<Sample>& samples() const { return samples_; }
  bool photographic() const { return photographic_; }

  // Whether a decoded candidate of the reference's pixel size matches the reference closely
  // enough. Tiles are measured in order, the overview last; the answer is no at the first failing
  // sample, when a tile cannot be cut out of the candidate, or when there are no samples. Tiles are
  // views of the candidate's own pixels: measuring copies nothing but the small samples.
  // Throws PhotoProcessingError::encoding when the candidate cannot be drawn.
  bool accepts(const RasterImage& candidate) const;

  // Compares two buffers in the layout of render(), both width * height * 4 bytes: mean SSIM of
  // the luminance over 8 x 8 windows (edge windows are smaller and weigh the same) and RMSE over
  // the red, green and blue bytes, scaled to 0...1. Symmetric in a and b. Pure. Throws
  // std::invalid_argument when a buffer is shorter than width * height * 4 bytes.
  static Score score(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height);

  // Draws the whole image, scaled with high-quality interpolation and converted to sRGB, into a
  // fresh buffer of width * height * 4 bytes: rows top to bottom without padding, bytes R, G, B
  // and a fourth byte that is never read (left zero). width and height are at least 1.
  // Throws PhotoProcessingError::encoding when the image cannot be drawn. Stateless; safe to call
  // from any number of threads.
  static std::vector<uint8_t> render(const RasterImage& image, int width, int height) {
    return renderedRGBX(image, width, height);
  }

 private:
  // The thresholds' verdict on the scores of the samples, in order, with the pixels of sample i
  // given by `pixelsOf(i)`: tiles first, the overview last, stopping at the first failure.
  template <typename PixelsOf>
  bool verdict(PixelsOf pixelsOf) const;

  std::vector<Sample> samples_;
  bool photographic_ = true;
  // The size of the picture the fingerprint was built from; 0 for given samples.
  int referenceWidth_ = 0;
  int referenceHeight_ = 0;
};

}  // namespace orbisk
