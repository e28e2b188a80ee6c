#pragma once

#include "Orbisk/cli/json_writer.h"
#include "OrbiskCore/model/optimization_result.h"

namespace orbisk::Launcher {

// The keys every photo mode prints for one result: after, before, height, input, method, output
// (empty text when absent), savedPercent and width.
JSONObject resultObject(const OptimizationResult& result);

}  // namespace orbisk::Launcher
