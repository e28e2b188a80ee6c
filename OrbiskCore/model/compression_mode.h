#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orbisk {

// How JPEG data is recompressed. Stored by its raw value text.
enum class CompressionMode { smart, lossless };

// Every case in declaration order, the order option lists show them.
inline constexpr std::array<CompressionMode, 2> kAllCompressionModes{CompressionMode::smart,
                                                                     CompressionMode::lossless};

std::string_view rawValue(CompressionMode mode);
std::string_view title(CompressionMode mode);
std::string_view detail(CompressionMode mode);

// Exact, case-sensitive; any other text gives no value.
std::optional<CompressionMode> compressionModeFromRawValue(std::string_view text);

}  // namespace orbisk
