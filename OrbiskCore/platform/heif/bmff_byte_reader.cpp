/*
 * Moves one cursor through a byte range. Integers, byte runs and skips first ask take() whether
 * the bytes are there, while string() does its own checks. A refused read clears ok_ and leaves
 * the position where it was, and as both paths test ok_ first, later reads are refused too.
 */
#include "OrbiskCore/platform/heif/bmff_byte_reader.h"

#include <cstring>

namespace orbisk::bmff {

bool ByteReader::take(size_t count) {
  // The position never passes the size, so this subtraction cannot wrap, whereas position_ + count
  // could.
  if (!ok_ || count > data_.size() - position_) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t ByteReader::u8() { return static_cast<uint8_t>(uint(1)); }
uint16_t ByteReader::u16() { return static_cast<uint16_t>(uint(2)); }
uint32_t ByteReader::u32() { return static_cast<uint32_t>(uint(4)); }
uint64_t ByteReader::u64() { return uint(8); }

uint64_t ByteReader::uint(size_t count) {
  if (count > 8) {
    ok_ = false;
    return 0;
  }
  if (!take(count)) return 0;
  uint64_t value = 0;
  // Earlier bytes end up higher: 0x01 0x02 gives 1 * 256 + 2 = 258.
  for (size_t i = 0; i < count; ++i) value = value << 8 | data_[position_ + i];
  position_ += count;
  return value;
}

std::span<const uint8_t> ByteReader::bytes(size_t count) {
  if (!take(count)) return {};
  auto result = data_.subspan(position_, count);
  position_ += count;
  return result;
}

void ByteReader::skip(size_t count) {
  if (take(count)) position_ += count;
}

std::string ByteReader::string() {
  if (!ok_) return {};
  const size_t available = data_.size() - position_;
  const uint8_t* start = data_.data() + position_;
  const void* nul = available ? std::memchr(start, 0, available) : nullptr;
  const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : available;
  if (length > kMaxStringLength) {
    ok_ = false;
    return {};
  }
  std::string text(reinterpret_cast<const char*>(start), length);
  // The NUL is stepped over but not returned: the bytes 'a', 'b', 0 give "ab" and move the
  // position by 3.
  position_ += nul ? length + 1 : length;
  return text;
}

}  // namespace orbisk::bmff
