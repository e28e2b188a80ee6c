/*
 * Walks a byte range box by box and decodes the header shapes that other parsers build on.
 * readBoxes puts a fresh ByteReader on the rest of the range for each box, settles the size, then
 * steps past the payload without looking into it, so nested boxes take another call on that
 * payload. readFileType decodes its one header itself instead of going through readBoxes.
 */
#include "OrbiskCore/platform/heif/bmff_boxes.h"

#include <algorithm>

namespace orbisk::bmff {

BoxList readBoxes(std::span<const uint8_t> data) {
  BoxList list;
  size_t position = 0;
  while (position < data.size()) {
    if (list.boxes.size() >= kMaxBoxesPerContainer) {
      list.status = BoxListStatus::malformed;
      return list;
    }
    ByteReader reader(data.subspan(position));
    uint64_t size = reader.u32();
    const uint32_t type = reader.u32();
    if (!reader.ok()) {
      list.status = BoxListStatus::truncated;
      return list;
    }
    if (size == 1) {
      size = reader.u64();
      if (!reader.ok()) {
        list.status = BoxListStatus::truncated;
        return list;
      }
    } else if (size == 0) {
      size = data.size() - position;
    }
    if (type == fourCC("uuid")) reader.skip(16);
    const size_t headerSize = reader.position();
    if (!reader.ok()) {
      list.status = BoxListStatus::truncated;
      return list;
    }
    // The header is 8 bytes, plus 8 for a 64-bit size and 16 for a user type. A size no smaller
    // than that keeps the payload length below from wrapping and makes the position advance on
    // each turn of the loop.
    if (size < headerSize) {
      list.status = BoxListStatus::malformed;
      return list;
    }
    // Compared with what is left, because position + size could wrap for a 64-bit size. In a
    // 20-byte range whose first box takes 12, the second may claim at most 8.
    if (size > data.size() - position) {
      list.status = BoxListStatus::truncated;
      return list;
    }
    Box box;
    box.type = type;
    box.offset = position;
    box.size = static_cast<size_t>(size);
    box.payload = data.subspan(position + headerSize, box.size - headerSize);
    list.boxes.push_back(box);
    position += box.size;
  }
  return list;
}

const Box* findBox(const std::vector<Box>& boxes, uint32_t type) {
  for (const Box& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

FullBoxHeader readFullBoxHeader(ByteReader& reader) {
  // 0x01000002 gives version 1 and flags 2. A reader that runs short gives zero for both, so the
  // caller has to check ok().
  const uint32_t word = reader.u32();
  return {static_cast<uint8_t>(word >> 24), word & 0xFFFFFF};
}

bool FileType::hasBrand(uint32_t brand) const {
  return majorBrand == brand || std::find(compatibleBrands.begin(), compatibleBrands.end(), brand) != compatibleBrands.end();
}

std::optional<FileType> readFileType(std::span<const uint8_t> file) {
  // Only the first box matters; read its header alone so that a damaged tail does not hide it.
  ByteReader header(file);
  uint64_t size = header.u32();
  if (header.u32() != fourCC("ftyp") || !header.ok()) return std::nullopt;
  if (size == 1) size = header.u64();
  if (size == 0) size = file.size();
  const size_t headerSize = header.position();
  // The 8 bytes are the major brand and minor version. A 24-byte box with a compact header leaves
  // 16: those two and two compatible brands.
  if (!header.ok() || size < headerSize + 8 || size > file.size()) return std::nullopt;
  ByteReader reader(file.subspan(headerSize, static_cast<size_t>(size) - headerSize));
  FileType type;
  type.majorBrand = reader.u32();
  type.minorVersion = reader.u32();
  while (reader.remaining() >= 4 && type.compatibleBrands.size() < 1024) type.compatibleBrands.push_back(reader.u32());
  if (!reader.ok()) return std::nullopt;
  return type;
}

}  // namespace orbisk::bmff
