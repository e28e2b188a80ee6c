#include "OrbiskCore/platform/color/srgb_transform.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace orbisk {
namespace {

// ---- lcms2 handles -------------------------------------------------------------------------

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

struct ToneCurveDeleter {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using ToneCurveHandle = std::unique_ptr<cmsToneCurve, ToneCurveDeleter>;

// The sRGB transfer function as an ICC parametric curve (type 4).
ToneCurveHandle makeSRGBToneCurve() {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return ToneCurveHandle(cmsBuildParametricToneCurve(nullptr, 4, params));
}

ProfileHandle makeSRGBProfile() { return ProfileHandle(cmsCreate_sRGBProfile()); }

// Gray with the sRGB tone curve and a D50 white: a gray of value v shows like sRGB (v, v, v).
ProfileHandle makeSRGBGrayProfile() {
  ToneCurveHandle curve = makeSRGBToneCurve();
  if (!curve) return nullptr;
  return ProfileHandle(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

ProfileHandle openProfile(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) return nullptr;
  return ProfileHandle(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

double srgbEncode(double linear) {
  if (linear <= 0.0031308) return 12.92 * linear;
  return 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// The curve maps every 8-bit code to (within a quarter code) the value the sRGB curve gives.
bool isSRGBToneCurve(const cmsToneCurve* curve) {
  if (curve == nullptr) return false;
  for (int code = 0; code <= 255; ++code) {
    const double linear = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(code / 255.0));
    const double encoded = srgbEncode(std::clamp(linear, 0.0, 1.0)) * 255.0;
    if (std::fabs(encoded - code) > 0.25) return false;
  }
  return true;
}

bool sameColorant(const cmsCIEXYZ* a, const cmsCIEXYZ* b) {
  // Profiles round their colorants to s15Fixed16 and adapt them to D50 with slightly different
  // matrices; genuine sRGB profiles agree with the built-in one to about 0.0002.
  constexpr double kTolerance = 0.0015;
  return a != nullptr && b != nullptr && std::fabs(a->X - b->X) < kTolerance && std::fabs(a->Y - b->Y) < kTolerance &&
         std::fabs(a->Z - b->Z) < kTolerance;
}

// An RGB matrix/shaper profile whose colorants and curves are those of sRGB, so that converting
// 8-bit samples to sRGB would give them back unchanged.
bool isSRGBEquivalent(cmsHPROFILE profile) {
  if (cmsGetColorSpace(profile) != cmsSigRgbData || !cmsIsMatrixShaper(profile) ||
      cmsIsCLUT(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT))
    return false;
  ProfileHandle srgb = makeSRGBProfile();
  if (!srgb) return false;
  for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    if (!sameColorant(static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag)),
                      static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), tag))))
      return false;
  }
  for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    if (!isSRGBToneCurve(static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag)))) return false;
  }
  return true;
}

bool isSRGBGrayEquivalent(cmsHPROFILE profile) {
  if (cmsGetColorSpace(profile) != cmsSigGrayData || cmsIsCLUT(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT))
    return false;
  return isSRGBToneCurve(static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag)));
}

// ---- The process-wide cache ----------------------------------------------------------------

// What a cached entry was made for: a profile (empty: the model's default), the layout of the
// source samples and the target.
struct CacheKey {
  std::vector<uint8_t> profile;
  cmsUInt32Number inputFormat = 0;
  int target = 0;  // SRGBTarget, or kEquivalenceCheck for the identity test of a profile

  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

constexpr int kEquivalenceCheck = -1;

struct CacheValue {
  TransformHandle transform;  // null: the conversion cannot be made (remembered, not retried)
  bool equivalent = false;    // for kEquivalenceCheck entries
};

// Photos of one batch mostly share a handful of profiles (sRGB, Display P3, the camera's own),
// while transforms are costly to build (a profile parse and an optimised pipeline). A small
// most-recently-used list, guarded by one mutex, keeps them for the life of the process. lcms2
// transforms made with cmsFLAGS_NOCACHE keep no per-call state, so threads may run one
// transform at the same time; entries are shared_ptrs, so eviction never frees a transform
// that is in use.
class TransformCache {
 public:
  static TransformCache& shared() {
    static TransformCache cache;
    return cache;
  }

  template <typename Make>
  std::shared_ptr<const CacheValue> find(CacheKey key, Make make) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().second;
      }
    }
    auto value = std::make_shared<const CacheValue>(make());
    entries_.emplace_front(std::move(key), value);
    if (entries_.size() > kCapacity) entries_.pop_back();
    return value;
  }

 private:
  static constexpr size_t kCapacity = 12;
  std::mutex mutex_;
  std::list<std::pair<CacheKey, std::shared_ptr<const CacheValue>>> entries_;
};

// ---- Source layouts ------------------------------------------------------------------------

int colorChannels(ColorModel model) {
  switch (model) {
    case ColorModel::rgb:
      return 3;
    case ColorModel::monochrome:
      return 1;
    case ColorModel::cmyk:
      return 4;
    case ColorModel::other:
      break;
  }
  return 0;
}

bool extraComesFirst(AlphaInfo alpha) {
  return alpha == AlphaInfo::first || alpha == AlphaInfo::premultipliedFirst || alpha == AlphaInfo::noneSkipFirst;
}

struct SourceLayout {
  int bytesPerSample = 1;
  int samplesPerPixel = 0;
  int colorChannels = 0;
  int extra = 0;
  bool extraFirst = false;
};

std::optional<SourceLayout> sourceLayout(const RasterImage& image) {
  SourceLayout layout;
  layout.bytesPerSample = image.bitsPerComponent() / 8;
  layout.colorChannels = colorChannels(image.colorModel());
  if (layout.colorChannels == 0 || image.alphaInfo() == AlphaInfo::only) return std::nullopt;
  if (image.bitsPerPixel() % image.bitsPerComponent() != 0) return std::nullopt;
  layout.samplesPerPixel = image.bitsPerPixel() / image.bitsPerComponent();
  layout.extra = layout.samplesPerPixel - layout.colorChannels;
  // lcms2 formatters hold at most 7 extra samples; real images have 0 or 1.
  if (layout.extra < 0 || layout.extra > 7) return std::nullopt;
  layout.extraFirst = layout.extra > 0 && extraComesFirst(image.alphaInfo());
  return layout;
}

cmsUInt32Number lcmsFormat(const RasterImage& image, const SourceLayout& layout) {
  cmsUInt32Number space = PT_RGB;
  if (image.colorModel() == ColorModel::monochrome) space = PT_GRAY;
  if (image.colorModel() == ColorModel::cmyk) space = PT_CMYK;
  // 16-bit samples are native-endian, which is what lcms2 reads without ENDIAN16_SH.
  return COLORSPACE_SH(space) | CHANNELS_SH(static_cast<cmsUInt32Number>(layout.colorChannels)) |
         BYTES_SH(static_cast<cmsUInt32Number>(layout.bytesPerSample)) |
         EXTRA_SH(static_cast<cmsUInt32Number>(layout.extra)) | SWAPFIRST_SH(layout.extraFirst ? 1u : 0u);
}

CacheValue makeTransform(const std::vector<uint8_t>& profileBytes, ColorModel model, cmsUInt32Number inputFormat,
                         SRGBTarget target) {
  CacheValue value;
  ProfileHandle source;
  if (!profileBytes.empty()) {
    source = openProfile(profileBytes);
  } else if (model == ColorModel::rgb) {
    source = makeSRGBProfile();
  } else if (model == ColorModel::monochrome) {
    source = makeSRGBGrayProfile();
  }
  if (!source) return value;
  const bool grayOut = target == SRGBTarget::gray8 || model == ColorModel::monochrome;
  ProfileHandle destination = grayOut ? makeSRGBGrayProfile() : makeSRGBProfile();
  if (!destination) return value;
  // 16-bit input skips lcms2's optimisation into a sampled table: the table rounds colours that
  // sRGB clips by up to two codes, while 8-bit input keeps its exact matrix-shaper path.
  cmsUInt32Number flags = cmsFLAGS_NOCACHE;
  if (T_BYTES(inputFormat) == 2) flags |= cmsFLAGS_NOOPTIMIZE;
  // A profile of another colour model than the pixels makes cmsCreateTransform fail.
  value.transform.reset(cmsCreateTransform(source.get(), inputFormat, destination.get(),
                                           grayOut ? TYPE_GRAY_8 : TYPE_RGB_8, INTENT_PERCEPTUAL, flags));
  return value;
}

std::shared_ptr<const CacheValue> cachedTransform(const std::vector<uint8_t>& profile, ColorModel model,
                                                  cmsUInt32Number inputFormat, SRGBTarget target) {
  // Gray sources always convert to gray.
  if (model == ColorModel::monochrome) target = SRGBTarget::gray8;
  return TransformCache::shared().find(CacheKey{profile, inputFormat, static_cast<int>(target)},
                                       [&] { return makeTransform(profile, model, inputFormat, target); });
}

bool profileIsSRGBEquivalent(const std::vector<uint8_t>& profileBytes, ColorModel model) {
  const cmsUInt32Number modelTag = model == ColorModel::rgb ? PT_RGB : PT_GRAY;
  auto value = TransformCache::shared().find(CacheKey{profileBytes, modelTag, kEquivalenceCheck}, [&] {
    CacheValue result;
    ProfileHandle profile = openProfile(profileBytes);
    if (profile)
      result.equivalent =
          model == ColorModel::rgb ? isSRGBEquivalent(profile.get()) : isSRGBGrayEquivalent(profile.get());
    return result;
  });
  return value->equivalent;
}

}  // namespace

// How the rows of one image are converted: an lcms2 transform, or the naive ink model for CMYK
// without a profile (with the sRGB-to-gray transform after it for a gray target).
struct SRGBRows::Conversion {
  std::shared_ptr<const CacheValue> transform;
  bool naiveCMYK = false;
  std::shared_ptr<const CacheValue> naiveToGray;
  SourceLayout layout;
};

namespace {

// CMYK without a profile: each ink removes its share of light, black from all three.
void naiveCMYKRow(const uint8_t* row, const SourceLayout& layout, int width, uint8_t* rgb) {
  const size_t pixelBytes = static_cast<size_t>(layout.samplesPerPixel * layout.bytesPerSample);
  const size_t colorOffset = layout.extraFirst ? static_cast<size_t>(layout.extra * layout.bytesPerSample) : 0;
  for (int x = 0; x < width; ++x) {
    const uint8_t* pixel = row + pixelBytes * static_cast<size_t>(x) + colorOffset;
    double ink[4];
    for (int c = 0; c < 4; ++c) {
      if (layout.bytesPerSample == 1) {
        ink[c] = pixel[c] / 255.0;
      } else {
        uint16_t sample;
        std::memcpy(&sample, pixel + 2 * c, 2);
        ink[c] = sample / 65535.0;
      }
    }
    for (int c = 0; c < 3; ++c)
      rgb[3 * x + c] = static_cast<uint8_t>(std::lround(255.0 * (1.0 - ink[c]) * (1.0 - ink[3])));
  }
}

}  // namespace

std::optional<SRGBRows> SRGBRows::make(const RasterImage& image, SRGBTarget target) {
  const auto layout = sourceLayout(image);
  if (!layout) return std::nullopt;
  const bool gray = image.colorModel() == ColorModel::monochrome;
  const int channels = gray || target == SRGBTarget::gray8 ? 1 : 3;

  // Samples that already are what the target asks for are read in place.
  const bool mayReadInPlace =
      image.bitsPerComponent() == 8 && (gray || (image.colorModel() == ColorModel::rgb && target == SRGBTarget::rgb8));
  if (mayReadInPlace &&
      (image.iccProfile().empty() || profileIsSRGBEquivalent(image.iccProfile(), image.colorModel()))) {
    const size_t offset = layout->extraFirst ? static_cast<size_t>(layout->extra) : 0;
    return SRGBRows(image, nullptr, channels, static_cast<size_t>(layout->samplesPerPixel), offset);
  }

  auto conversion = std::make_shared<Conversion>();
  conversion->layout = *layout;
  if (image.colorModel() == ColorModel::cmyk && image.iccProfile().empty()) {
    conversion->naiveCMYK = true;
    if (target == SRGBTarget::gray8) {
      // The naive RGB is sRGB; its gray comes from the sRGB-to-gray transform.
      conversion->naiveToGray = cachedTransform({}, ColorModel::rgb, TYPE_RGB_8, SRGBTarget::gray8);
      if (!conversion->naiveToGray->transform) return std::nullopt;
    }
  } else {
    conversion->transform =
        cachedTransform(image.iccProfile(), image.colorModel(), lcmsFormat(image, *layout), target);
    if (!conversion->transform->transform) return std::nullopt;
  }
  return SRGBRows(image, std::move(conversion), channels, static_cast<size_t>(channels), 0);
}

SRGBRows::SRGBRows(const RasterImage& image, std::shared_ptr<const Conversion> conversion, int channels,
                   size_t pixelStride, size_t offset)
    : image_(&image),
      conversion_(std::move(conversion)),
      channels_(channels),
      pixelStride_(pixelStride),
      offset_(offset) {
  if (conversion_) {
    converted_.resize(static_cast<size_t>(image.width()) * static_cast<size_t>(channels));
    if (conversion_->naiveToGray) scratch_.resize(static_cast<size_t>(image.width()) * 3);
  }
}

const uint8_t* SRGBRows::row(int y) {
  const uint8_t* source = image_->row(y);
  if (!conversion_) return source + offset_;
  const auto width = static_cast<cmsUInt32Number>(image_->width());
  if (conversion_->naiveCMYK) {
    if (!conversion_->naiveToGray) {
      naiveCMYKRow(source, conversion_->layout, image_->width(), converted_.data());
    } else {
      naiveCMYKRow(source, conversion_->layout, image_->width(), scratch_.data());
      cmsDoTransform(conversion_->naiveToGray->transform.get(), scratch_.data(), converted_.data(), width);
    }
  } else {
    cmsDoTransform(conversion_->transform->transform.get(), source, converted_.data(), width);
  }
  return converted_.data();
}

}  // namespace orbisk
