#include "Orbisk/cli/result_json.h"

#include <string>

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

}  // namespace orbisk::Launcher
