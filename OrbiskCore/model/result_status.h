#pragma once

#include <optional>
#include <string_view>

namespace orbisk {

// The outcome of one photo.
enum class ResultStatus { optimized, enhanced, converted, unchanged, failed };

std::string_view rawValue(ResultStatus status);
std::optional<ResultStatus> resultStatusFromRawValue(std::string_view text);

}  // namespace orbisk
