/*
 * Optimizes one photo into a given folder and emits the result as one JSON object. The arguments
 * become the options, the optimizer runs once with a token that nothing here cancels, and a
 * standard exception becomes one line on standard error. The status is 0 only when the object was
 * emitted; too few arguments and failures both give 1.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Orbisk/cli/json_writer.h"
#include "Orbisk/cli/number_argument.h"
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

OptimizationOptions optionsFrom(const std::vector<std::string>& arguments, const std::filesystem::path& outputFolder) {
  OptimizationOptions options;
  // Only the exact word "lossless" in third place selects that mode; a number there, or nothing,
  // means smart.
  options.compression =
      arguments.size() >= 3 && arguments[2] == "lossless" ? CompressionMode::lossless : CompressionMode::smart;
  options.output = OutputMode::folder;
  options.exportFolder = outputFolder;
  if (arguments.size() >= 4) {
    // Strengths out of range, "inf" and "nan" included, are clamped by EnhancementOptions.
    const auto noise = decimalArgument(arguments[2]);
    const auto sharpening = decimalArgument(arguments[3]);
    // Both strengths must parse; otherwise the enhancements keep their defaults.
    if (noise && sharpening) {
      // Counted only as the fifth and last argument: "in.jpg out 20 10 auto" makes five, so
      // automatic is true.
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

    const JPEGOptimizer optimizer(CompressionTools::installed());
    const InputFile photo{input, input.filename().string()};
    const CancellationToken token;
    const OptimizationResult result = optimizer.optimize(photo, options, token);

    // A refused line gives status 1 even though optimize() has already returned its result.
    const bool printed = emit(resultObject(result));
    return printed ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", failureLine(error).c_str());
    return 1;
  }
}

}  // namespace orbisk::Launcher
