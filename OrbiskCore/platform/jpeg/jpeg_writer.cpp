#include "OrbiskCore/platform/jpeg/jpeg_writer.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/jpeg/exif_compaction.h"
#include "OrbiskCore/platform/jpeg/exif_orientation.h"
#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"
#include "OrbiskCore/platform/jpeg/jpeg_markers.h"
#include "OrbiskCore/platform/jpeg/libjpeg_errors.h"
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace orbisk {
namespace {

// Quality 90 and above keeps full-resolution colour (4:4:4); below it, halving the colour
// resolution (4:2:0) saves more bytes than the same visual difference would cost in luma.
constexpr int kFullChromaQuality = 90;

// ---- The JPEG segments to carry ----------------------------------------------------------------

// A segment as libjpeg is handed it to write: its marker and its payload, laid out as
// jpeg_app_segments describes.
struct Segment {
  int marker;
  std::vector<uint8_t> payload;
};

Segment prefixed(int marker, std::string_view prefix, std::span<const uint8_t> data) {
  Segment segment{marker, std::vector<uint8_t>(prefix.begin(), prefix.end())};
  segment.payload.insert(segment.payload.end(), data.begin(), data.end());
  return segment;
}

constexpr size_t kMaxEXIFSize = kMaxJPEGSegmentPayload - kJPEGEXIFIdentifier.size();

struct FittedEXIF {
  std::vector<uint8_t> tiff;
  EXIFCarriage carriage;
};

// The source's EXIF with the orientation set, in the first form that fits one APP1 segment: as it
// is, rewritten without slack, rewritten without its thumbnail, or (only when nothing else fits)
// a minimal block with the orientation alone. Absent when the EXIF cannot be read and the
// orientation would have to change: the pixels would then be shown the wrong way up.
std::optional<FittedEXIF> fittedEXIF(const ImageSource& source) {
  const std::vector<uint8_t> exif = source.metadata().exif;
  const std::optional<ImageProperties> properties = source.properties();
  const int orientation = properties && properties->orientation ? *properties->orientation : 1;

  std::optional<std::vector<uint8_t>> whole = exifSettingOrientation(exif, orientation);
  if (!whole) return std::nullopt;
  if (whole->size() <= kMaxEXIFSize) return FittedEXIF{std::move(*whole), EXIFCarriage::whole};
  for (const bool keepThumbnail : {true, false}) {
    const std::optional<std::vector<uint8_t>> compact = compactEXIF(exif, keepThumbnail, kMaxEXIFSize);
    if (!compact) continue;
    std::optional<std::vector<uint8_t>> oriented = exifSettingOrientation(*compact, orientation);
    if (oriented && oriented->size() <= kMaxEXIFSize) {
      return FittedEXIF{std::move(*oriented), keepThumbnail ? EXIFCarriage::compacted : EXIFCarriage::withoutThumbnail};
    }
  }
  return FittedEXIF{minimalEXIF(orientation), EXIFCarriage::leftOut};
}

// The segments in the order the file carries them: EXIF, XMP, then the ICC profile's chunks.
// Throws encoding when one of them cannot be carried: a JPEG would lose it.
std::vector<Segment> metadataSegments(const ImageSource& source, const RasterImage& image) {
  const ImageMetadata metadata = source.metadata();

  std::vector<Segment> segments;
  // The pixels stay as stored; the EXIF orientation tells viewers how to show them.
  const std::optional<FittedEXIF> exif = fittedEXIF(source);
  if (!exif) throw PhotoProcessingError::encoding();
  segments.push_back(prefixed(jpeg_marker::kAPP1, kJPEGEXIFIdentifier, exif->tiff));

  // XMP larger than one segment goes on as extended XMP.
  std::optional<std::vector<std::vector<uint8_t>>> xmpSegments = jpegXMPSegments(metadata.xmp);
  if (!xmpSegments) throw PhotoProcessingError::encoding();
  for (std::vector<uint8_t>& segment : *xmpSegments) segments.push_back({jpeg_marker::kAPP1, std::move(segment)});

  std::optional<std::vector<std::vector<uint8_t>>> iccChunks = jpegICCChunks(image.iccProfile());
  if (!iccChunks) throw PhotoProcessingError::encoding();
  for (std::vector<uint8_t>& chunk : *iccChunks) segments.push_back({jpeg_marker::kAPP2, std::move(chunk)});
  return segments;
}

// ---- Pixels ------------------------------------------------------------------------------------

// Where the colour samples of a pixel lie, and what libjpeg is told they are.
struct PixelSource {
  J_COLOR_SPACE colorSpace;
  int components;
  size_t pixelBytes;
  size_t colorOffset;
};

PixelSource pixelSource(const RasterImage& image) {
  if (image.bitsPerComponent() != 8) throw PhotoProcessingError::encoding();
  int components = 0;
  J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
  if (image.colorModel() == ColorModel::rgb) {
    components = 3;
    colorSpace = JCS_RGB;
  } else if (image.colorModel() == ColorModel::monochrome) {
    components = 1;
    colorSpace = JCS_GRAYSCALE;
  } else {
    throw PhotoProcessingError::encoding();
  }
  const size_t pixelBytes = static_cast<size_t>(image.bitsPerPixel() / 8);
  if (image.alphaInfo() == AlphaInfo::only || pixelBytes < static_cast<size_t>(components))
    throw PhotoProcessingError::encoding();
  // An alpha or padding byte is left out: a JPEG has no place for it.
  const bool extraFirst = image.alphaInfo() == AlphaInfo::first || image.alphaInfo() == AlphaInfo::premultipliedFirst ||
                          image.alphaInfo() == AlphaInfo::noneSkipFirst;
  const size_t colorOffset = extraFirst ? pixelBytes - static_cast<size_t>(components) : 0;
  return PixelSource{colorSpace, components, pixelBytes, colorOffset};
}

// ---- libjpeg -----------------------------------------------------------------------------------

// Compressed bytes go into a growing vector; only a finished file leaves the writer.
struct VectorDestination {
  jpeg_destination_mgr pub;
  std::vector<uint8_t> bytes;
};

void initDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  destination->pub.next_output_byte = destination->bytes.data();
  destination->pub.free_in_buffer = destination->bytes.size();
}

boolean emptyOutputBuffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  const size_t used = destination->bytes.size();
  bool grown = true;
  try {
    destination->bytes.resize(used * 2);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // Leave the C++ handler before jumping out of the library.
  if (!grown) {
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
  }
  destination->pub.next_output_byte = destination->bytes.data() + used;
  destination->pub.free_in_buffer = destination->bytes.size() - used;
  return TRUE;
}

void termDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  destination->bytes.resize(destination->bytes.size() - destination->pub.free_in_buffer);
}

// A compressor that is always destroyed. Every object with a destructor lives here or in the
// caller, never inside the fenced functions below, which longjmp may leave at any call.
struct Compressor {
  jpeg_compress_struct info{};
  libjpeg::ErrorManager errors{};
  VectorDestination destination{};
  bool created = false;

  Compressor() {
    info.err = libjpeg::useErrorManager(errors);
    destination.pub.init_destination = initDestination;
    destination.pub.empty_output_buffer = emptyOutputBuffer;
    destination.pub.term_destination = termDestination;
  }
  ~Compressor() {
    if (created) jpeg_destroy_compress(&info);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

bool create(Compressor& c) {
  if (setjmp(c.errors.jump)) return false;
  jpeg_create_compress(&c.info);
  c.created = true;
  c.info.dest = &c.destination.pub;
  return true;
}

// Settings for quality per byte: 4:2:0 below quality 90 and 4:4:4 from it, Huffman tables
// optimised for the picture, progressive scans (smaller than baseline at the same quality for
// photos, and shown coarse-to-fine while loading).
bool start(Compressor& c, const RasterImage& image, const PixelSource& pixels, int quality,
           const std::vector<Segment>& segments) {
  if (setjmp(c.errors.jump)) return false;
  c.info.image_width = static_cast<JDIMENSION>(image.width());
  c.info.image_height = static_cast<JDIMENSION>(image.height());
  c.info.input_components = pixels.components;
  c.info.in_color_space = pixels.colorSpace;
  jpeg_set_defaults(&c.info);
  jpeg_set_quality(&c.info, quality, TRUE);
  if (pixels.components == 3) {
    const int luma = quality >= kFullChromaQuality ? 1 : 2;
    c.info.comp_info[0].h_samp_factor = luma;
    c.info.comp_info[0].v_samp_factor = luma;
  }
  c.info.optimize_coding = TRUE;
  c.info.dct_method = JDCT_ISLOW;
  jpeg_simple_progression(&c.info);
  // The EXIF segment follows the start of image directly, as EXIF readers expect.
  c.info.write_JFIF_header = FALSE;
  jpeg_start_compress(&c.info, TRUE);
  for (const Segment& segment : segments)
    jpeg_write_marker(&c.info, segment.marker, segment.payload.data(), static_cast<unsigned int>(segment.payload.size()));
  return true;
}

bool writeRows(Compressor& c, const RasterImage& image, const PixelSource& pixels, std::vector<uint8_t>& row) {
  if (setjmp(c.errors.jump)) return false;
  const size_t components = static_cast<size_t>(pixels.components);
  while (c.info.next_scanline < c.info.image_height) {
    const uint8_t* in = image.row(static_cast<int>(c.info.next_scanline)) + pixels.colorOffset;
    for (size_t x = 0; x < static_cast<size_t>(image.width()); ++x)
      std::memcpy(row.data() + x * components, in + x * pixels.pixelBytes, components);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c.info, rows, 1);
  }
  return true;
}

bool finish(Compressor& c) {
  if (setjmp(c.errors.jump)) return false;
  jpeg_finish_compress(&c.info);
  return true;
}

}  // namespace

EXIFCarriage exifCarriage(const ImageSource& source) {
  const std::optional<FittedEXIF> exif = fittedEXIF(source);
  return exif ? exif->carriage : EXIFCarriage::whole;
}

std::vector<uint8_t> writeJPEGMetadata(const ImageSource& source, const RasterImage& image) {
  (void)pixelSource(image);  // refuses what writeJPEG refuses
  using jpeg_marker::kIntroducer;
  std::vector<uint8_t> header = {kIntroducer, jpeg_marker::kSOI};
  // Laid out as libjpeg's jpeg_write_marker lays them out: marker, length counting itself, payload.
  for (const Segment& segment : metadataSegments(source, image)) {
    if (segment.payload.size() > kMaxJPEGSegmentPayload) throw PhotoProcessingError::encoding();
    const size_t length = segment.payload.size() + 2;
    header.insert(header.end(), {kIntroducer, static_cast<uint8_t>(segment.marker), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length & 0xFF)});
    header.insert(header.end(), segment.payload.begin(), segment.payload.end());
  }
  header.insert(header.end(), {kIntroducer, jpeg_marker::kEOI});
  return header;
}

std::vector<uint8_t> writeJPEG(const ImageSource& source, double quality) {
  if (!std::isfinite(quality)) throw PhotoProcessingError::encoding();
  const std::optional<RasterImage> image = source.createImage();
  if (!image) throw PhotoProcessingError::encoding();
  return writeJPEG(source, *image, quality);
}

std::vector<uint8_t> writeJPEG(const ImageSource& source, const RasterImage& decoded, double quality) {
  if (!std::isfinite(quality)) throw PhotoProcessingError::encoding();
  const int jpegQuality = static_cast<int>(std::clamp(std::lround(quality * 100.0), 1L, 100L));
  const RasterImage* image = &decoded;
  const PixelSource pixels = pixelSource(*image);
  const std::vector<Segment> segments = metadataSegments(source, *image);

  Compressor compressor;
  // Start with room for a well-compressed picture; the buffer doubles when it runs out.
  compressor.destination.bytes.resize(
      std::max<size_t>(64 * 1024, static_cast<size_t>(image->width()) * static_cast<size_t>(image->height()) / 4));
  std::vector<uint8_t> row(static_cast<size_t>(image->width()) * static_cast<size_t>(pixels.components));
  if (!create(compressor) || !start(compressor, *image, pixels, jpegQuality, segments) ||
      !writeRows(compressor, *image, pixels, row) || !finish(compressor)) {
    if (compressor.errors.pub.msg_code == JERR_OUT_OF_MEMORY) throw PhotoProcessingError::outOfMemory();
    throw PhotoProcessingError::encoding();
  }
  return std::move(compressor.destination.bytes);
}

}  // namespace orbisk
