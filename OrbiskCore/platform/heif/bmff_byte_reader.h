#pragma once

// The bounds-checked cursor every ISO-BMFF and HEIF structure is read with: big-endian integers,
// byte runs and NUL-terminated strings. A read past the end never touches memory outside the data;
// it fails softly (0, or nothing) and leaves the reader failed for good. Not shared between threads;
// a reader only views its data, which must outlive it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orbisk::bmff {

// The longest string a box may hold.
inline constexpr size_t kMaxStringLength = 4096;

// A cursor over bytes whose reads fail softly: a read past the end returns 0 (or nothing) and
// leaves the reader failed for good, so a parse can read a whole structure and check ok() once.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  // A big-endian unsigned integer of 0, 1, 2, 4 or 8 bytes (0 bytes read as 0).
  uint64_t uint(size_t bytes);
  std::span<const uint8_t> bytes(size_t count);
  void skip(size_t count);
  // A NUL-terminated string; a string that runs to the end without NUL is taken as it is.
  // Longer than kMaxStringLength fails.
  std::string string();

  bool ok() const { return ok_; }
  bool atEnd() const { return position_ >= data_.size(); }
  size_t position() const { return position_; }
  size_t remaining() const { return ok_ ? data_.size() - position_ : 0; }
  void fail() { ok_ = false; }

 private:
  bool take(size_t count);
  std::span<const uint8_t> data_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace orbisk::bmff
