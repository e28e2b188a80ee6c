/*
 * Builds the JSON object for one optimization result and the one-line text for an exception;
 * failureLine passes what describeError and describeCause return through withCause.
 */
#include "Orbisk/cli/result_json.h"

#include <string>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk::Launcher {

JSONObject resultObject(const OptimizationResult& result) {
  return JSONObject{
      {"after", result.outputBytes()},
      {"before", result.originalBytes()},
      {"height", static_cast<int64_t>(result.height())},
      {"input", result.input().string()},
      {"method", result.message()},
      {"output", result.output() ? result.output()->string() : std::string()},
      {"savedPercent", result.savedPercent()},
      {"width", static_cast<int64_t>(result.width())},
  };
}

std::string withCause(const std::string& description, const std::optional<std::string>& cause) {
  // Only a missing cause leaves the description bare; a present but empty one still adds " ()".
  if (!cause) return description;
  return description + " (" + *cause + ")";
}

std::string failureLine(const std::exception& error) { return withCause(describeError(error), describeCause(error)); }

}  // namespace orbisk::Launcher
