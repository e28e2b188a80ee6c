#pragma once

namespace orbisk {

// Added to a HEIC's result message (after " \u00b7 ") when its EXIF was too large for a JPEG even
// without slack and thumbnail, so that its copy carries only the orientation.
inline constexpr const char* kEXIFLeftOutNote = "EXIF metadata left out (too large for JPEG)";

}  // namespace orbisk
