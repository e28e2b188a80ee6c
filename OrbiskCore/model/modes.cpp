/*
 * Maps the mode and status enums to fixed text and back. The rawValue functions hold the
 * identifiers, and the FromRawValue functions search by calling rawValue on each listed case, so
 * both directions share one spelling. Titles and details are display text and play no part in the
 * lookup. The returned views point at string literals, so they stay valid for the whole run.
 */
#include "OrbiskCore/model/compression_mode.h"
#include "OrbiskCore/model/output_mode.h"
#include "OrbiskCore/model/result_status.h"

namespace orbisk {

std::string_view rawValue(CompressionMode mode) {
  switch (mode) {
    // Changing a raw value makes text stored under the old spelling come back as no value.
    case CompressionMode::smart: return "smart";
    case CompressionMode::lossless: return "lossless";
  }
  // Reached only by a value outside the enumerators, such as a bad cast; the view is then empty.
  return {};
}

std::string_view title(CompressionMode mode) {
  switch (mode) {
    case CompressionMode::smart: return "Smart compression";
    case CompressionMode::lossless: return "Lossless only";
  }
  return {};
}

std::string_view detail(CompressionMode mode) {
  switch (mode) {
    case CompressionMode::smart:
      return "Automatically balances detail and file size. JPEG recompression is lossy.";
    case CompressionMode::lossless:
      return "Reorganizes JPEG data without changing decoded pixels. Usually saves less.";
  }
  return {};
}

std::optional<CompressionMode> compressionModeFromRawValue(std::string_view text) {
  for (CompressionMode mode : kAllCompressionModes) {
    if (rawValue(mode) == text) return mode;
  }
  return std::nullopt;
}

std::string_view rawValue(OutputMode mode) {
  switch (mode) {
    case OutputMode::copies: return "copies";
    case OutputMode::folder: return "folder";
    case OutputMode::replace: return "replace";
  }
  return {};
}

std::string_view title(OutputMode mode) {
  switch (mode) {
    case OutputMode::copies: return "Save copies beside originals";
    case OutputMode::folder: return "Export to a folder";
    case OutputMode::replace: return "Optimize originals";
  }
  return {};
}

std::optional<OutputMode> outputModeFromRawValue(std::string_view text) {
  for (OutputMode mode : kAllOutputModes) {
    if (rawValue(mode) == text) return mode;
  }
  return std::nullopt;
}

std::string_view rawValue(ResultStatus status) {
  switch (status) {
    case ResultStatus::optimized: return "optimized";
    case ResultStatus::enhanced: return "enhanced";
    case ResultStatus::converted: return "converted";
    case ResultStatus::unchanged: return "unchanged";
    case ResultStatus::failed: return "failed";
  }
  return {};
}

std::optional<ResultStatus> resultStatusFromRawValue(std::string_view text) {
  // This list is written out by hand: a new status must be added here as well as in rawValue, or
  // its text will not be recognised.
  for (ResultStatus status : {ResultStatus::optimized, ResultStatus::enhanced, ResultStatus::converted,
                              ResultStatus::unchanged, ResultStatus::failed}) {
    if (rawValue(status) == text) return status;
  }
  return std::nullopt;
}

}  // namespace orbisk
