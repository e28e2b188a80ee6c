#pragma once

#include <filesystem>
#include <string>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/platform/raster_image.h"
#include "OrbiskCore/platform/work_folder.h"

namespace orbisk {

// The private folder that holds one photo's raw pixel file: this prefix and a random UUID, made
// fresh with mode 0700 inside the temporary folder.
inline constexpr const char* kPixelFolderPrefix = "Orbisk-pixels-";
inline constexpr const char* kPixelFileName = "pixels.raw";

// One picture written once as orbisk-encode's raw pixel file (PhotoEnhancer::writePixels), for
// the encoder to read at every quality it is asked for. The file lives in a private folder of its
// own, removed with everything in it when the object is destroyed, or when writing fails.
// Neither copyable nor movable; any number may exist at once on any threads.
class PixelFile {
 public:
  // Throws what WorkFolder and PhotoEnhancer::writePixels throw.
  PixelFile(const RasterImage& image, const CancellationToken& token);

  const std::filesystem::path& path() const { return path_; }
  // The encoder's pixel-format argument ("--gray" or "--rgb").
  const std::string& mode() const { return mode_; }

 private:
  WorkFolder folder_;
  std::filesystem::path path_;
  std::string mode_;
};

}  // namespace orbisk
