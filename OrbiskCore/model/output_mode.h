#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orbisk {

// Where results are saved. Stored by its raw value text.
enum class OutputMode { copies, folder, replace };

inline constexpr std::array<OutputMode, 3> kAllOutputModes{OutputMode::copies, OutputMode::folder,
                                                           OutputMode::replace};

std::string_view rawValue(OutputMode mode);
std::string_view title(OutputMode mode);

// Exact, case-sensitive; any other text gives no value.
std::optional<OutputMode> outputModeFromRawValue(std::string_view text);

}  // namespace orbisk
