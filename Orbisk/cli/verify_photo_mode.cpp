#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Orbisk/cli/json_writer.h"
#include "Orbisk/cli/result_json.h"
#include "Orbisk/cli/photo_modes.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/pipeline/compression_tools.h"
#include "OrbiskCore/pipeline/jpeg_optimizer.h"

namespace orbisk::Launcher {
namespace {

constexpr const char* kUsage = "Usage: --verify-photo INPUT OUTPUT_FOLDER [lossless | NOISE SHARPEN [auto]]\n";

// A whole argument in C notation ("." as decimal point, optional sign and exponent). Empty text,
// leading white space or anything left after the number does not count.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty() || std::string(" \t\n\v\f\r").find(text.front()) != std::string::npos) return std::nullopt;
  // The process never changes its locale, so strtod reads the C notation.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

OptimizationOptions optionsFrom(const std::vector<std::string>& arguments, const std::filesystem::path& outputFolder) {
  OptimizationOptions options;
  options.compression =
      arguments.size() >= 3 && arguments[2] == "lossless" ? CompressionMode::lossless : CompressionMode::smart;
  options.output = OutputMode::folder;
  options.exportFolder = outputFolder;
  if (arguments.size() >= 4) {
    const auto noise = parseNumber(arguments[2]);
    const auto sharpening = parseNumber(arguments[3]);
    if (noise && sharpening) {
      const bool automatic = arguments.size() == 5 && arguments[4] == "auto";
      options.enhancements = EnhancementOptions(*noise, *sharpening, automatic);
    }
  }
  return options;
}

}  // namespace

int runVerifyPhotoMode(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  try {
    const std::filesystem::path input = std::filesystem::absolute(arguments[0]);
    const std::filesystem::path outputFolder = std::filesystem::absolute(arguments[1]);
    const OptimizationOptions options = optionsFrom(arguments, outputFolder);

    const auto tools = CompressionTools::installed();
    const JPEGOptimizer optimizer(tools ? std::optional(tools->jpegtran) : std::nullopt);
    const InputFile photo{input, input.filename().string()};
    const CancellationToken token;
    const OptimizationResult result = optimizer.optimize(photo, options, token);

    const bool printed = emit(resultObject(result));
    return printed ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", failureLine(error).c_str());
    return 1;
  }
}

}  // namespace orbisk::Launcher
