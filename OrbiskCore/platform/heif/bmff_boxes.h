#pragma once

// ISO base media file format boxes: a range of bytes split into the boxes it holds (compact,
// 64-bit and to-the-end sizes, 'uuid' user types), the version and flags of a full box, and the
// file-type box that names a file's brands. Boxes are views into the data they were read from,
// valid as long as it is. A box list ends at the first fault and says which; nothing reads outside
// the range, and at most kMaxBoxesPerContainer boxes are listed. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OrbiskCore/platform/heif/bmff_byte_reader.h"

namespace orbisk::bmff {

constexpr uint32_t fourCC(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// The most boxes one container may hold.
inline constexpr size_t kMaxBoxesPerContainer = 1 << 16;

struct Box {
  uint32_t type = 0;
  size_t offset = 0;      // where the box starts in the range it was read from
  size_t size = 0;        // header plus payload
  std::span<const uint8_t> payload;  // after the header (and after the user type of 'uuid')
};

enum class BoxListStatus {
  ok,         // the boxes fill the range exactly (a size-0 box runs to its end)
  truncated,  // the last box claims more bytes than the range holds
  malformed,  // a header that cannot be read (size below its header, too many boxes)
};

struct BoxList {
  BoxListStatus status = BoxListStatus::ok;
  std::vector<Box> boxes;  // the boxes read before any fault
};

// Splits `data` into the boxes it holds: size 0 = to the end of the range, size 1 = a 64-bit
// largesize follows the type.
BoxList readBoxes(std::span<const uint8_t> data);

// The first box of `type` among `boxes`; absent when there is none.
const Box* findBox(const std::vector<Box>& boxes, uint32_t type);

struct FullBoxHeader {
  uint8_t version = 0;
  uint32_t flags = 0;
};
FullBoxHeader readFullBoxHeader(ByteReader& reader);

// ftyp: the first box of a HEIF file.
struct FileType {
  uint32_t majorBrand = 0;
  uint32_t minorVersion = 0;
  std::vector<uint32_t> compatibleBrands;

  bool hasBrand(uint32_t brand) const;  // major or compatible
};
// Absent unless the data starts with a readable ftyp box.
std::optional<FileType> readFileType(std::span<const uint8_t> file);

}  // namespace orbisk::bmff
