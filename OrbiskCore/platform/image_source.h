#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

class CancellationToken;

// What a file holds, found from its content, never from its name.
enum class ImageType { unknown, jpeg, heic, heif };

enum class ImageSourceStatus {
  complete,     // a whole, readable file of a known type
  incomplete,   // a known type whose data ends early (e.g. a JPEG without end-of-image after its scans)
  invalidData,  // a known type whose structure cannot be read
  unknownType,  // not JPEG, HEIC or HEIF (PNG, TIFF, WebP, AVIF and other non-HEVC HEIF, ...)
};

// Properties of image 0.
struct ImageProperties {
  int64_t pixelWidth = 0;   // stored size, before orientation (HEIC: ispe; a grid: its output size)
  int64_t pixelHeight = 0;
  std::optional<int> orientation;  // 1...8 (JPEG: EXIF; HEIC: irot/imir), when present
};

// Metadata that travels with image 0 when it is written as a JPEG.
struct ImageMetadata {
  std::vector<uint8_t> exif;  // TIFF header onwards (without the "Exif\0\0" prefix); empty: none
  std::vector<uint8_t> xmp;   // the XMP packet; empty: none
};

// What opening a JPEG read of its structure, kept with the source so that no later reader walks or
// parses the photo again: the gate, the limits, the search, the metadata transplant and the
// lossless floor take it from here. Its segments and scans are views into the source's bytes.
struct OpenedJPEG {
  // The decoder walk of the whole file (walkJPEG).
  JPEGStructure walk;
  // The header as the metadata transplant copies it, segment by segment (walkJPEG's
  // JPEGReading::headerSegments); absent when that reading finds it malformed or truncated.
  std::optional<std::vector<JPEGSegment>> headerSegments;
  // libjpeg's reading of the frame header (readJPEGHeader); absent when libjpeg refused it.
  std::optional<JPEGHeader> frame;
};

// Decoding refuses images above this many pixels before allocating anything.
inline constexpr int64_t kMaxDecodedPixels = int64_t{1} << 28;  // 268 megapixels

// A reader of JPEG, HEIC and HEIF photos on in-memory bytes. Cheap to copy (shared, immutable
// state); safe to use from several threads. Opening reads only headers; pixels are decoded by
// createImage().
class ImageSource {
 public:
  // Absent when no reader can be made at all (for example zero bytes).
  static std::optional<ImageSource> fromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes);
  // What a source opened over `bytes` would answer for status() and properties(), read without
  // copying or keeping the bytes: for checking bytes that are looked at once, such as an encoder's
  // output. Absent where fromBytes() gives no source.
  struct Summary {
    ImageType type = ImageType::unknown;
    ImageSourceStatus status = ImageSourceStatus::unknownType;
    std::optional<ImageProperties> properties;
  };
  static std::optional<Summary> summarize(std::span<const uint8_t> bytes);
  // Reads the whole file first (FileReader's errors are raised); absent for an empty file. A file
  // larger than PhotoLimits::kMaxFileBytes is refused before it is read, by its first bytes:
  // PhotoProcessingError::tooLarge when they begin a JPEG, HEIC or HEIF, invalidJPEG otherwise.
  static std::optional<ImageSource> fromFile(const std::filesystem::path& path);

  ImageType type() const;
  ImageSourceStatus status() const;
  // What the library said when its refusal is what made the status invalidData: libjpeg refused a
  // JPEG whose structure Orbisk reads as whole, or libheif refused a HEIF whose boxes are whole.
  // Absent otherwise: Orbisk's own reading of the structure says all there is to say.
  const std::optional<FailureCause>& statusCause() const;
  // Top-level images: 1 for an ordinary photo (HEIC: top-level items; JPEG: 1 plus MPF extras).
  size_t count() const;
  // Absent when the size cannot be read.
  std::optional<ImageProperties> properties() const;
  // An HDR gain map is attached to image 0 (HEIC auxiliary image of an HDR gain-map type, or an
  // ISO 21496-1 'tmap' derived image).
  bool hasHDRGainMap() const;
  // Image 0 decoded in its stored orientation, with its colour profile (a HEIC nclx description
  // becomes an equivalent ICC profile). Absent when decoding fails or the image is too large.
  // With a token, a cancelled token stops a JPEG decode within a fraction of a second and raises
  // CancellationError; a HEIC decode (libheif cannot be interrupted) checks the token before it starts.
  std::optional<RasterImage> createImage(const CancellationToken* token = nullptr) const;
  // The same, a JPEG decoded into `target` (its buffer reused, its warnings counted); a HEIC is
  // decoded as by createImage() and reports no warnings. Either way, target.failure tells what
  // the library said when decoding gives "absent".
  std::optional<RasterImage> createImage(JPEGDecodeTarget& target, const CancellationToken* token = nullptr) const;
  // Image 0 as createImage() decodes it, handed to `sink` in bands of rows, top to bottom: a JPEG
  // is decoded a few rows at a time and never held whole (see decodeJPEGBands); a HEIC is decoded
  // whole and handed over as one band. Returns false where createImage() gives "absent"; raises
  // what it raises and what the sink raises.
  bool decodeBands(const JPEGBandSink& sink, const CancellationToken* token = nullptr) const;
  // decodeBands() of a JPEG reading `sameCoefficients` in its place: another coding of exactly
  // this JPEG's quantised coefficients and tables (a baseline copy of a progressive file), which
  // decodes to the same samples faster. This source's colour profile goes with them. Anything but
  // a JPEG is decoded as by decodeBands().
  bool decodeBandsFrom(std::span<const uint8_t> sameCoefficients, const JPEGBandSink& sink,
                       const CancellationToken* token = nullptr) const;
  ImageMetadata metadata() const;
  // What opening a JPEG read of its structure; null for any other type.
  const OpenedJPEG* openedJPEG() const;

  const std::vector<uint8_t>& bytes() const;

  struct State;

 private:
  explicit ImageSource(std::shared_ptr<const State> state);
  std::shared_ptr<const State> state_;
};

}  // namespace orbisk
