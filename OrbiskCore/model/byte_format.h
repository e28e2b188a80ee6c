#pragma once

#include <cstdint>
#include <string>

namespace orbisk::ByteFormat {

// A byte count for display, in decimal multiples (1 KB = 1,000 bytes): "0 bytes", "1 byte",
// "999 bytes", "2 KB" (KB whole), "1.5 MB" (one decimal), "1.23 GB" (two decimals from GB on),
// trailing zeros dropped. A value that rounds up to 1,000 of a unit moves to the next unit.
std::string string(int64_t bytes);

}  // namespace orbisk::ByteFormat
