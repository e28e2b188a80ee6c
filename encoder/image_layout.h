#pragma once

#include <cstddef>
#include <cstdint>

namespace orbisk::encode {

// The geometry of the picture streamed from the input to the encoder: 1 component is gray,
// 3 are RGB, interleaved per pixel, rows top to bottom.
struct ImageLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;

  size_t rowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(components); }
};

// One application or comment segment carried from the input to the output.
struct Segment {
  int code = 0;  // 0xE0...0xEF (APP0...APP15) or 0xFE (COM)
  const uint8_t* data = nullptr;
  unsigned length = 0;  // payload bytes, without marker and length field
};

}  // namespace orbisk::encode
