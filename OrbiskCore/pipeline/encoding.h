#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orbisk {

// What a stage of the optimizer chose to save a photo as, before JPEGOptimizer verifies it, saves
// it and composes its result (JPEGOptimizer::saveEncoding).
struct Encoding {
  std::vector<uint8_t> bytes;
  // How the bytes were made: the result message's first part ("Smart compression", "Converted to
  // JPEG", "Noise reduction 20% · Sharpening 30%"...).
  std::string method;
  // The picture itself was changed (noise reduction, sharpening): the result's status is
  // `enhanced`, and `method` already tells the noise assessment's note.
  bool enhanced = false;
  // Saved as a separate .jpg copy even where the output mode replaces originals: a JPEG whose
  // enhanced picture did not get smaller keeps its original in place, and its result says so.
  bool forceJPEGCopy = false;
  // The bytes are already known to be a complete photo of the original's size (the original itself,
  // or a transcode checked when it was made): saving does not read them again.
  bool checked = false;
};

}  // namespace orbisk
