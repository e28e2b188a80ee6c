#pragma once

#include <filesystem>
#include <optional>

#include "OrbiskCore/model/compression_mode.h"
#include "OrbiskCore/model/enhancement_options.h"
#include "OrbiskCore/model/output_mode.h"

namespace orbisk {

// The settings of one run, copied from the application's settings when the run starts.
struct OptimizationOptions {
  CompressionMode compression = CompressionMode::smart;
  OutputMode output = OutputMode::copies;
  // Destination folder for OutputMode::folder.
  std::optional<std::filesystem::path> exportFolder;
  // Edits applied in Smart mode.
  EnhancementOptions enhancements;
};

}  // namespace orbisk
