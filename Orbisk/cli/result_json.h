#pragma once

#include <exception>
#include <optional>
#include <string>

#include "Orbisk/cli/json_writer.h"
#include "OrbiskCore/model/optimization_result.h"

namespace orbisk::Launcher {

// The keys every photo mode prints for one result: after, before, height, input, method, output
// (empty text when absent), savedPercent and width.
JSONObject resultObject(const OptimizationResult& result);

// A failure's user-facing text with its cause, if any, after it in parentheses:
// "Orbisk could not encode or verify this JPEG. (orbisk-encode was killed by SIGSEGV)".
std::string withCause(const std::string& description, const std::optional<std::string>& cause);

// The one line a command-line mode prints on standard error for an error that ended it:
// describeError() with describeCause().
std::string failureLine(const std::exception& error);

}  // namespace orbisk::Launcher
