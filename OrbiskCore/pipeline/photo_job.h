#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/model/photo_kind.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "OrbiskCore/platform/image_source.h"
#include "OrbiskCore/platform/raster_image.h"

namespace orbisk {

// Added to a HEIC's result message when its EXIF was too large for a JPEG even without slack and
// thumbnail, so that its copy carries only the orientation.
inline constexpr const char* kEXIFLeftOutNote = "EXIF metadata left out (too large for JPEG)";

// One photo on its way through the optimizer, once the gate has let it through: what was read,
// what the gate found out, the settings it is processed with and the notes its result message
// carries. JPEGOptimizer::optimize makes one per photo and hands it down to the stage that encodes
// it (the enhanced path, or the baseline and the quality search), then saves that stage's
// Encoding through saveRequest() and returns result(). Belongs to the one worker thread
// processing the photo.
struct PhotoJob {
  InputFile input;
  // Over the photo's bytes as read once; source.bytes() is the original.
  ImageSource source;
  PhotoKind kind;
  // Stored size, at least 1 x 1.
  int64_t width;
  int64_t height;
  // What the tools are given (inside source.bytes()): a JPEG without any padding after its image.
  std::span<const uint8_t> image;
  // The working settings: automatic noise reduction already resolved to a strength.
  OptimizationOptions options;
  // The noise assessment's summary, when noise reduction was automatic.
  std::optional<std::string> noiseNote;
  // Image 0 when the gate (a HEIC's check) or the noise assessment decoded it, so that nothing
  // decodes the photo again: the enhanced path takes it over; a HEIC's baseline and search use it.
  std::optional<RasterImage> decodedImage;
  // How many encoder runs the photo may have going at once.
  int concurrentEncodes = 1;

  const std::vector<uint8_t>& original() const { return source.bytes(); }
  bool smart() const { return options.compression == CompressionMode::smart; }

  // kEXIFLeftOutNote for a HEIC whose EXIF a JPEG cannot carry; nothing otherwise.
  std::optional<std::string> exifNote() const;

  // Saving `bytes` for this photo where its output mode says; `changed`: they are smaller than
  // the original.
  SafeOutput::SaveRequest saveRequest(std::span<const uint8_t> bytes, bool changed, bool forceJPEGCopy) const;

  // The photo's result once `outputBytes` bytes are saved at `saved`.
  OptimizationResult result(const std::filesystem::path& saved, size_t outputBytes, ResultStatus status,
                            std::string message) const;
};

}  // namespace orbisk
