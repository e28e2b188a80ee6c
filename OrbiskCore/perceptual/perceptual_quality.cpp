/*
 * Reduces a reference picture to small sRGB samples and decides whether a candidate is close
 * enough to it. The constructor cuts the tiles and draws the overview; accepts() and BandedMeasure
 * then supply the candidate's matching pixels to the shared verdict(), which scores them sample by
 * sample against the thresholds. The banded path collects tile rows and draws the overview while
 * add() is called from the top row down, and accepted() gives its answer after the last band. Both
 * paths must produce the same pixels and fail at the same points, or their answers would differ.
 */
#include "OrbiskCore/perceptual/perceptual_quality.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk {
namespace {

constexpr int kTileSide = 96;
constexpr int kMaxTilesPerSide = 5;
constexpr double kOverviewSide = 384.0;
constexpr int kWindowSide = 8;
// SSIM stabilisers for 8-bit values: (0.01 * 255)^2 and (0.03 * 255)^2.
constexpr double kC1 = 6.5025;
constexpr double kC2 = 58.5225;

// Luminance of each pixel of a buffer in the layout of render().
std::vector<double> luminance(const std::vector<uint8_t>& pixels, size_t count) {
  std::vector<double> result(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels.data() + i * 4;
    // These are the Rec. 709 weights, applied directly to the stored bytes. They sum to 1, so the
    // result stays within 0...255, the range that kC1 and kC2 are scaled for.
    result[i] = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
  }
  return result;
}

}  // namespace

// The values follow the field order: sample SSIM, sample RMSE, mean SSIM, overview SSIM. An RMSE
// of 0.023 is about 5.9 levels of 255, and 0.026 about 6.6.
PerceptualQuality::Thresholds PerceptualQuality::thresholds(bool photographic) {
  if (photographic) return Thresholds{0.90, 0.023, 0.95, 0.99};
  return Thresholds{0.92, 0.026, 0.96, 0.99};
}

PerceptualQuality::PerceptualQuality(const RasterImage& image, bool photographic)
    : photographic_(photographic), referenceWidth_(image.width()), referenceHeight_(image.height()) {
  // The decoded picture is in memory already: every tile is a view into it, never a copy.
  const int64_t width = image.width();
  const int64_t height = image.height();
  const int64_t tileWidth = std::min<int64_t>(width, kTileSide);
  const int64_t tileHeight = std::min<int64_t>(height, kTileSide);
  // The whole number of tiles that fit decides the grid, so tiles never overlap. A side of 1000
  // fits 10 and is held to 5 columns at x = 0, 226, 452, 678 and 904; a side of 200 gives two, at
  // 0 and 104; a side of 150 gives one, at 0.
  const int64_t quotientX = width / tileWidth;
  const int64_t quotientY = height / tileHeight;
  const int64_t columns = std::clamp<int64_t>(quotientX, 1, kMaxTilesPerSide);
  const int64_t rows = std::clamp<int64_t>(quotientY, 1, kMaxTilesPerSide);

  samples_.reserve(static_cast<size_t>(columns * rows + 1));
  for (int64_t j = 0; j < rows; ++j) {
    for (int64_t i = 0; i < columns; ++i) {
      // Spread evenly: the first tile touches the left (top) edge, the last the right (bottom) edge.
      const int64_t x = quotientX >= 2 ? (width - tileWidth) * i / (columns - 1) : 0;
      // With a single row or column the divisor would be zero, hence the test for at least two.
      const int64_t y = quotientY >= 2 ? (height - tileHeight) * j / (rows - 1) : 0;
      const PixelRect rect{x, y, tileWidth, tileHeight};
      const std::optional<RasterImage> tile = cropped(image, rect);
      if (!tile) throw PhotoProcessingError::encoding();
      Sample sample;
      sample.rect = rect;
      sample.width = static_cast<int>(tileWidth);
      sample.height = static_cast<int>(tileHeight);
      sample.pixels = render(*tile, sample.width, sample.height);
      samples_.push_back(std::move(sample));
    }
  }

  // The overview is measured on the whole picture so that broad changes (banding, colour shifts
  // between the tiles) are caught too. The size is truncated, never rounded up.
  const double scale = std::min(kOverviewSide / static_cast<double>(std::max(width, height)), 1.0);
  Sample overview;
  // A 768 x 500 picture is halved to 384 x 250. The lower bound of 1 matters for very thin
  // pictures: 10000 x 10 would otherwise truncate to a height of 0. Small pictures are not
  // enlarged, as the scale stops at 1.
  overview.width = std::max(static_cast<int>(static_cast<double>(width) * scale), 1);
  overview.height = std::max(static_cast<int>(static_cast<double>(height) * scale), 1);
  overview.pixels = render(image, overview.width, overview.height);
  samples_.push_back(std::move(overview));
}

// The reference size stays 0 here, so measuresBands() is false and BandedMeasure::add() refuses
// every band for such a fingerprint.
PerceptualQuality::PerceptualQuality(std::vector<Sample> samples, bool photographic)
    : samples_(std::move(samples)), photographic_(photographic) {}

// Pixels are requested one sample at a time, so a candidate that fails early costs no further
// drawing.
template <typename PixelsOf>
bool PerceptualQuality::verdict(PixelsOf pixelsOf) const {
  if (samples_.empty()) return false;
  const Thresholds limits = thresholds(photographic_);
  double ssimSum = 0;
  for (size_t i = 0; i < samples_.size(); ++i) {
    const Sample& sample = samples_[i];
    const std::optional<std::vector<uint8_t>> pixels = pixelsOf(i);
    if (!pixels) return false;
    const Score measured = score(sample.pixels, *pixels, sample.width, sample.height);
    // The overview has to meet this stricter limit and the ordinary sample limits below, colour
    // error included.
    if (sample.isOverview() && measured.ssim < limits.overviewSSIM) return false;
    if (measured.ssim < limits.sampleSSIM || measured.rmse > limits.sampleRMSE) return false;
    ssimSum += measured.ssim;
  }
  // The mean can refuse what each sample passed: 25 tiles at 0.93 and an overview at 0.99 average
  // about 0.932, below either set's limit.
  return ssimSum / static_cast<double>(samples_.size()) >= limits.meanSSIM;
}

// Tile rectangles are in the reference's pixels, so the candidate must have the same pixel size
// for the regions to correspond.
bool PerceptualQuality::accepts(const RasterImage& candidate) const {
  return verdict([&](size_t i) -> std::optional<std::vector<uint8_t>> {
    const Sample& sample = samples_[i];
    if (sample.isOverview()) return render(candidate, sample.width, sample.height);
    // A view into the candidate's own pixels: measuring copies nothing but the small tile.
    const std::optional<RasterImage> tile = cropped(candidate, sample.rect);
    if (!tile) return std::nullopt;
    return render(*tile, sample.width, sample.height);
  });
}

struct PerceptualQuality::BandedMeasure::State {
  explicit State(const PerceptualQuality& fingerprint) : fingerprint(fingerprint) {}

  const PerceptualQuality& fingerprint;
  int nextRow = 0;
  std::optional<RasterLayout> layout;  // the candidate's, from its first band
  std::vector<uint8_t> iccProfile;
  // The raw pixels of each tile (index as in the samples), copied as their rows pass.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> tiles;
  // The overview, drawn as the rows pass.
  std::vector<uint8_t> overview;
  // Draws into the memory of `overview`, which must therefore not be resized while bands are still
  // coming.
  std::optional<BandedDrawing> overviewDrawing;
  bool overviewFailed = false;
};

PerceptualQuality::BandedMeasure::BandedMeasure(const PerceptualQuality& fingerprint)
    : state_(std::make_unique<State>(fingerprint)) {}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
PerceptualQuality::BandedMeasure::~BandedMeasure() = default;

void PerceptualQuality::BandedMeasure::add(int firstRow, const RasterImage& band) {
  State& s = *state_;
  const PerceptualQuality& f = s.fingerprint;
  if (firstRow != s.nextRow || band.width() != f.referenceWidth_ || band.height() < 1 ||
      firstRow + band.height() > f.referenceHeight_)
    throw std::invalid_argument("band out of order or of another size");
  if (!s.layout) {
    s.layout = band.layout();
    s.iccProfile = band.iccProfile();
    s.tiles.resize(f.samples_.size());
    // There is a last sample: a fingerprint of given samples has a reference height of 0 and was
    // refused by the check above.
    const Sample& last = f.samples_.back();
    if (last.isOverview()) {
      s.overview.assign(static_cast<size_t>(last.width) * static_cast<size_t>(last.height) * 4, 0);
      s.overviewDrawing.emplace(f.referenceWidth_, f.referenceHeight_, BitmapFormat::rgbx8, s.overview.data(),
                                last.width, last.height, static_cast<size_t>(last.width) * 4);
    }
  } else if (band.bitsPerPixel() != s.layout->bitsPerPixel || band.bitsPerComponent() != s.layout->bitsPerComponent ||
             band.colorModel() != s.layout->colorModel || band.alphaInfo() != s.layout->alphaInfo) {
    throw std::invalid_argument("band of another layout");
  }
  // Advanced only after every check has passed, so a refused band does not count as received.
  s.nextRow += band.height();

  const size_t pixelBytes = static_cast<size_t>(band.bitsPerPixel() / 8);
  for (size_t i = 0; i < f.samples_.size(); ++i) {
    const Sample& sample = f.samples_[i];
    if (sample.isOverview()) continue;
    // The rows shared by tile and band, with `bottom` exclusive. For a tile at rows 100 to 195 and
    // a band of 16 rows from 96, rows 100 to 111 are copied, from band row 4 onwards into tile
    // rows 0 to 11.
    const int64_t top = std::max<int64_t>(sample.rect.y, firstRow);
    const int64_t bottom = std::min<int64_t>(sample.rect.y + sample.rect.height, firstRow + band.height());
    if (top >= bottom) continue;
    const size_t rowBytes = pixelBytes * static_cast<size_t>(sample.rect.width);
    auto& tile = s.tiles[i];
    if (!tile) tile = std::make_shared<std::vector<uint8_t>>(rowBytes * static_cast<size_t>(sample.rect.height));
    for (int64_t y = top; y < bottom; ++y) {
      const uint8_t* in = band.row(static_cast<int>(y - firstRow)) + pixelBytes * static_cast<size_t>(sample.rect.x);
      std::copy(in, in + rowBytes, tile->data() + rowBytes * static_cast<size_t>(y - sample.rect.y));
    }
  }
  // A failed drawing is only noted here. accepts() draws the overview after the tiles, so a
  // candidate that a tile rejects must get a plain no, not an error.
  if (s.overviewDrawing && !s.overviewFailed && !s.overviewDrawing->add(firstRow, band)) s.overviewFailed = true;
}

bool PerceptualQuality::BandedMeasure::accepted() {
  State& s = *state_;
  const PerceptualQuality& f = s.fingerprint;
  if (!s.layout || s.nextRow != f.referenceHeight_) return false;
  return f.verdict([&](size_t i) -> std::optional<std::vector<uint8_t>> {
    const Sample& sample = f.samples_[i];
    if (sample.isOverview()) {
      if (s.overviewFailed) throw PhotoProcessingError::encoding();
      // Gives the buffer away, so accepted() is meant to be called once per candidate.
      return std::move(s.overview);
    }
    // The tile as a picture of its own, drawn exactly as its view into the whole candidate is.
    RasterLayout layout = *s.layout;
    layout.width = static_cast<int>(sample.rect.width);
    layout.height = static_cast<int>(sample.rect.height);
    // The copied rows lie back to back, so the stride is the tile's own width in bytes, not that
    // of the band.
    layout.bytesPerRow = static_cast<size_t>(layout.bitsPerPixel / 8) * static_cast<size_t>(layout.width);
    const RasterImage tile(layout, s.tiles[i], 0, s.iccProfile);
    return render(tile, sample.width, sample.height);
  });
}

PerceptualQuality::Score PerceptualQuality::score(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                                  int width, int height) {
  if (width < 1 || height < 1) throw std::invalid_argument("score of an empty picture");
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (a.size() < count * 4 || b.size() < count * 4) throw std::invalid_argument("score of a short buffer");

  const std::vector<double> la = luminance(a, count);
  const std::vector<double> lb = luminance(b, count);
  double windowSum = 0;
  size_t windows = 0;
  for (int y0 = 0; y0 < height; y0 += kWindowSide) {
    // Windows at the right and bottom edges are cut short: a width of 20 gives windows 8, 8 and 4
    // pixels wide.
    const int y1 = std::min(y0 + kWindowSide, height);
    for (int x0 = 0; x0 < width; x0 += kWindowSide) {
      const int x1 = std::min(x0 + kWindowSide, width);
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int y = y0; y < y1; ++y) {
        const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = x0; x < x1; ++x) {
          const double va = la[rowStart + static_cast<size_t>(x)];
          const double vb = lb[rowStart + static_cast<size_t>(x)];
          sa += va;
          sb += vb;
          saa += va * va;
          sbb += vb * vb;
          sab += va * vb;
        }
      }
      const double n = static_cast<double>((y1 - y0) * (x1 - x0));
      const double meanA = sa / n;
      const double meanB = sb / n;
      // Rounding can push the variance of a flat window slightly below zero, so it is held at
      // zero.
      const double varianceA = std::max(saa / n - meanA * meanA, 0.0);
      const double varianceB = std::max(sbb / n - meanB * meanB, 0.0);
      const double covariance = sab / n - meanA * meanB;
      // The constants keep the quotient defined for black or flat windows; two black ones give
      // exactly 1. Structure alone says little about brightness: flat windows of 100 and 110 still
      // score about 0.995.
      windowSum += ((2 * meanA * meanB + kC1) * (2 * covariance + kC2)) /
                   ((meanA * meanA + meanB * meanB + kC1) * (varianceA + varianceB + kC2));
      ++windows;
    }
  }

  // Colour error catches what SSIM lets through: a shift of 10 levels in all three channels gives
  // 10 / 255, about 0.039, beyond both RMSE limits.
  double squares = 0;
  for (size_t i = 0; i < count; ++i) {
    for (size_t k = 0; k < 3; ++k) {
      const double delta = static_cast<double>(a[i * 4 + k]) - static_cast<double>(b[i * 4 + k]);
      squares += delta * delta;
    }
  }
  const double rmse = std::sqrt(squares / (static_cast<double>(count) * 3.0)) / 255.0;
  return Score{windowSum / static_cast<double>(windows), rmse};
}

}  // namespace orbisk
