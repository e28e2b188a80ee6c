#include "OrbiskCore/platform/image_source.h"

#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/file_reader.h"
#include "OrbiskCore/platform/heif/bmff_boxes.h"
#include "OrbiskCore/platform/heif/heif_decoder.h"
#include "OrbiskCore/platform/heif/heif_item_queries.h"
#include "OrbiskCore/platform/heif/heif_meta.h"
#include "OrbiskCore/platform/heif/heif_orientation.h"
#include "OrbiskCore/platform/heif/hevc_sequence_header.h"
#include "OrbiskCore/platform/jpeg/exif_orientation.h"
#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"
#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"
#include "OrbiskCore/platform/jpeg/jpeg_markers.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/photo_limits.h"

namespace orbisk {

// Everything a source answers is read once when it is opened (headers only, no pixels); after
// that the state is immutable, so copies and threads share it freely.
struct ImageSource::State {
  // Null only while summarize() reads bytes it does not keep.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  ImageType type = ImageType::unknown;
  ImageSourceStatus status = ImageSourceStatus::unknownType;
  size_t count = 0;
  std::optional<ImageProperties> properties;
  bool hdrGainMap = false;
  ImageMetadata metadata;
  std::vector<uint8_t> jpegICCProfile;
  std::optional<OpenedJPEG> jpeg;
  std::optional<FailureCause> statusCause;
};

namespace {

constexpr std::array<uint32_t, 6> kHEICBrands = {bmff::fourCC("heic"), bmff::fourCC("heix"), bmff::fourCC("heim"),
                                                 bmff::fourCC("heis"), bmff::fourCC("hevc"), bmff::fourCC("hevx")};
constexpr std::array<std::string_view, 2> kGainMapAuxiliaryTypes = {"urn:com:apple:photo:2020:aux:hdrgainmap",
                                                                   "urn:com:samsung:photo:2024:aux:hdrgainmap"};

ImageType identify(std::span<const uint8_t> bytes) {
  using jpeg_marker::kIntroducer;
  if (bytes.size() >= 3 && bytes[0] == kIntroducer && bytes[1] == jpeg_marker::kSOI && bytes[2] == kIntroducer)
    return ImageType::jpeg;
  const std::optional<bmff::FileType> fileType = bmff::readFileType(bytes);
  if (!fileType) return ImageType::unknown;
  for (uint32_t brand : kHEICBrands)
    if (fileType->hasBrand(brand)) return ImageType::heic;
  // AV1 pictures are AVIF, not HEIF photos of the kind taken here.
  if (fileType->hasBrand(bmff::fourCC("avif")) || fileType->hasBrand(bmff::fourCC("avis"))) return ImageType::unknown;
  if (fileType->hasBrand(bmff::fourCC("mif1")) || fileType->hasBrand(bmff::fourCC("msf1"))) return ImageType::heif;
  return ImageType::unknown;
}

bool isGainMapType(std::string_view type) {
  for (std::string_view known : kGainMapAuxiliaryTypes)
    if (type == known) return true;
  return false;
}

// The one walk of the file's structure and the one reading of its header by libjpeg: everything
// the source answers about a JPEG, and everything later readers need, comes from these.
void openJPEG(ImageSource::State& state, std::span<const uint8_t> bytes) {
  OpenedJPEG& opened = state.jpeg.emplace();
  opened.walk = walkJPEG(bytes);
  JPEGStructure strict = walkJPEG(bytes, JPEGReading::headerSegments);
  if (strict.outcome == JPEGWalkOutcome::complete) opened.headerSegments = std::move(strict.headerSegments);
  std::optional<FailureCause> refusal;
  opened.frame = readJPEGHeader(bytes, &refusal);
  const JPEGStructure& structure = opened.walk;
  const std::optional<JPEGHeader>& header = opened.frame;
  if (structure.outcome == JPEGWalkOutcome::malformed) {
    state.status = ImageSourceStatus::invalidData;
  } else if (structure.outcome == JPEGWalkOutcome::truncated) {
    state.status = ImageSourceStatus::incomplete;
  } else {
    state.status = header ? ImageSourceStatus::complete : ImageSourceStatus::invalidData;
    if (!header) state.statusCause = std::move(refusal);
  }
  if (!header) return;
  state.count = jpegMPFImageCount(structure.headerSegments);
  const std::span<const uint8_t> exif = jpegEXIF(structure.headerSegments);
  const std::span<const uint8_t> xmp = jpegXMP(structure.headerSegments);
  state.properties = ImageProperties{header->width, header->height, exifOrientation(exif)};
  state.metadata.exif.assign(exif.begin(), exif.end());
  state.metadata.xmp.assign(xmp.begin(), xmp.end());
  state.jpegICCProfile = jpegICCProfile(structure.headerSegments);
}

// The size the primary item's picture is coded at, from its sequence parameter set (an 'hvc1'
// item's own; derived images have none).
std::optional<std::pair<int64_t, int64_t>> codedSize(const bmff::HEIFMeta& meta) {
  const bmff::ItemInfo* primary = meta.item(meta.primaryItem);
  if (primary == nullptr || primary->type != bmff::fourCC("hvc1")) return std::nullopt;
  for (const std::span<const uint8_t> configuration : bmff::hevcConfigurationsOf(meta, meta.primaryItem)) {
    if (const auto header = readHEVCSequenceHeader(configuration))
      return std::pair<int64_t, int64_t>{header->width, header->height};
  }
  return std::nullopt;
}

void openHEIF(ImageSource::State& state, std::span<const uint8_t> bytes) {
  const bmff::BoxList top = bmff::readBoxes(bytes);
  const std::optional<bmff::HEIFMeta> meta = bmff::readHEIFMeta(bytes);
  // Only HEVC-coded photos are HEIC or HEIF here: an AVIF, a JPEG wrapped in HEIF or any other
  // coding is a type of its own, which the pipeline does not take.
  if (meta && !bmff::isHEVCCoded(*meta, meta->primaryItem)) {
    state.type = ImageType::unknown;
    state.status = ImageSourceStatus::unknownType;
    return;
  }
  std::optional<FailureCause> refusal;
  const std::optional<HEIFInfo> info = readHEIFInfo(bytes, &refusal);
  const bool truncated = top.status == bmff::BoxListStatus::truncated ||
                         (meta && !bmff::itemDataInside(*meta, bytes.size()));
  if (!info || !meta) {
    state.status = truncated ? ImageSourceStatus::incomplete : ImageSourceStatus::invalidData;
    if (!truncated && !info) state.statusCause = std::move(refusal);
    return;
  }
  // Whole when libheif reads it, the top-level boxes fill the file exactly and every item's data
  // lies inside it; the coded pixels themselves are only checked by decoding.
  state.status = truncated                                        ? ImageSourceStatus::incomplete
                 : top.status == bmff::BoxListStatus::malformed  ? ImageSourceStatus::invalidData
                                                                  : ImageSourceStatus::complete;
  state.count = info->topLevelImages;
  // The stored size is the primary item's ispe, except that a grid's own output size wins: some
  // writers (libheif 1.15 among them) give a turned grid the ispe of its upright picture, while
  // decoding without transformations gives the grid's output size.
  int64_t width = info->storedWidth;
  int64_t height = info->storedHeight;
  if (const auto grid = bmff::gridOutputSize(*meta, bytes, meta->primaryItem)) {
    width = grid->first;
    height = grid->second;
  } else if (const auto coded = codedSize(*meta); coded && coded->first == height && coded->second == width) {
    // The same writers give a turned single picture the ispe of its upright picture too; its
    // sequence parameter set tells the size it is coded (and decoded) at.
    width = coded->first;
    height = coded->second;
  }
  if (width > 0 && height > 0)
    state.properties = ImageProperties{width, height, bmff::orientationOf(*meta, meta->primaryItem)};
  for (const std::string& type : info->auxiliaryTypes)
    if (isGainMapType(type)) state.hdrGainMap = true;
  for (const std::string& type : bmff::auxiliaryTypesOf(*meta, meta->primaryItem))
    if (isGainMapType(type)) state.hdrGainMap = true;
  if (bmff::hasToneMapItem(*meta)) state.hdrGainMap = true;
  state.metadata = info->metadata;
}

}  // namespace

ImageSource::ImageSource(std::shared_ptr<const State> state) : state_(std::move(state)) {}

namespace {

void open(ImageSource::State& state, std::span<const uint8_t> bytes) {
  state.type = identify(bytes);
  switch (state.type) {
    case ImageType::jpeg: openJPEG(state, bytes); break;
    case ImageType::heic:
    case ImageType::heif: openHEIF(state, bytes); break;
    case ImageType::unknown: state.status = ImageSourceStatus::unknownType; break;
  }
}

}  // namespace

std::optional<ImageSource> ImageSource::fromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  if (!bytes || bytes->empty()) return std::nullopt;
  auto state = std::make_shared<State>();
  state->bytes = std::move(bytes);
  open(*state, *state->bytes);
  return ImageSource(std::move(state));
}

std::optional<ImageSource::Summary> ImageSource::summarize(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  State state;
  open(state, bytes);
  return Summary{state.type, state.status, std::move(state.properties)};
}

std::optional<ImageSource> ImageSource::fromFile(const std::filesystem::path& path) {
  // Enough for a HEIF file-type box with any sensible list of brands.
  constexpr size_t kIdentifyingBytes = 4096;
  bool whole = false;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(
      FileReader::readWholeFileUpTo(path, PhotoLimits::kMaxFileBytes, kIdentifyingBytes, whole));
  if (!whole) {
    if (identify(*bytes) != ImageType::unknown) throw PhotoProcessingError::tooLarge();
    throw PhotoProcessingError::invalidJPEG();
  }
  return fromBytes(std::move(bytes));
}

ImageType ImageSource::type() const { return state_->type; }
ImageSourceStatus ImageSource::status() const { return state_->status; }
const std::optional<FailureCause>& ImageSource::statusCause() const { return state_->statusCause; }
size_t ImageSource::count() const { return state_->count; }
std::optional<ImageProperties> ImageSource::properties() const { return state_->properties; }
bool ImageSource::hasHDRGainMap() const { return state_->hdrGainMap; }
ImageMetadata ImageSource::metadata() const { return state_->metadata; }
const OpenedJPEG* ImageSource::openedJPEG() const { return state_->jpeg ? &*state_->jpeg : nullptr; }
const std::vector<uint8_t>& ImageSource::bytes() const { return *state_->bytes; }

std::optional<RasterImage> ImageSource::createImage(const CancellationToken* token) const {
  switch (state_->type) {
    case ImageType::jpeg: return decodeJPEG(*state_->bytes, state_->jpegICCProfile, kMaxDecodedPixels, token);
    case ImageType::heic:
    case ImageType::heif:
      if (token != nullptr) token->check();
      return decodeHEIF(*state_->bytes, kMaxDecodedPixels);
    case ImageType::unknown: break;
  }
  return std::nullopt;
}

std::optional<RasterImage> ImageSource::createImage(JPEGDecodeTarget& target, const CancellationToken* token) const {
  target.warnings = 0;
  target.failure.reset();
  switch (state_->type) {
    case ImageType::jpeg:
      return decodeJPEGInto(*state_->bytes, state_->jpegICCProfile, kMaxDecodedPixels, target, token);
    case ImageType::heic:
    case ImageType::heif:
      if (token != nullptr) token->check();
      return decodeHEIF(*state_->bytes, kMaxDecodedPixels, &target.failure);
    case ImageType::unknown: break;
  }
  return std::nullopt;
}

bool ImageSource::decodeBands(const JPEGBandSink& sink, const CancellationToken* token) const {
  if (state_->type == ImageType::jpeg)
    return decodeJPEGBands(*state_->bytes, state_->jpegICCProfile, kMaxDecodedPixels, sink, token);
  const std::optional<RasterImage> image = createImage(token);
  if (!image) return false;
  sink(*image, 0, image->height());
  return true;
}

bool ImageSource::decodeBandsFrom(std::span<const uint8_t> sameCoefficients, const JPEGBandSink& sink,
                                  const CancellationToken* token) const {
  if (state_->type != ImageType::jpeg) return decodeBands(sink, token);
  return decodeJPEGBands(sameCoefficients, state_->jpegICCProfile, kMaxDecodedPixels, sink, token);
}

}  // namespace orbisk
