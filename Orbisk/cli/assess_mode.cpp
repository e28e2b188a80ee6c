/*
 * Measures the noise of one photo and prints it as a JSON object on standard output. The photo is
 * loaded through the preview path, whose source already carries the estimate, so nothing is
 * enhanced or written here. A failure becomes one line on standard error and status 1.
 */
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "Orbisk/cli/json_writer.h"
#include "Orbisk/cli/photo_modes.h"
#include "Orbisk/cli/result_json.h"
#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/preview/preview_loader.h"
#include "OrbiskCore/preview/preview_source.h"

namespace orbisk::Launcher {

int runAssessMode(const std::string& photo) {
  try {
    const std::filesystem::path path = std::filesystem::absolute(photo);
    const CancellationToken token;
    // Loading for preview refuses exactly what enhancement would refuse, and measures the noise.
    const std::shared_ptr<PreviewSource> source = PhotoEnhancer::loadPreviewImage(path, token);
    const NoiseEstimate& estimate = source->noiseEstimate();

    JSONObject object;
    object["sampledPatches"] = static_cast<int64_t>(estimate.sampledPatches);
    object["usablePatches"] = static_cast<int64_t>(estimate.usablePatches);
    if (estimate.sigma) {
      object["sigma"] = *estimate.sigma;
      // The strength is a fraction and the output a percentage: 0.25 is printed as 25.
      object["suggestedPercent"] = estimate.suggestedStrength() * 100;
    } else {
      // With no sigma the key is still written, as null, so a reader finds the same four keys
      // either way.
      object["sigma"] = nullptr;
      object["suggestedPercent"] = 0.0;
    }
    // A result that could not be written also counts as failure.
    return emit(object) ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", failureLine(error).c_str());
    return 1;
  }
}

}  // namespace orbisk::Launcher
