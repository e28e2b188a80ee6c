/*
 * Hashes a byte span in 64-byte blocks. Each block is mixed into four 32-bit state words that
 * carry over to the next, so blocks must be processed in order. Full blocks are read straight from
 * the caller's data; the remainder goes with its padding into a small stack buffer, and the final
 * state is written out low byte first. The hexadecimal form is built from that same digest.
 */
#include "OrbiskCore/platform/md5_digest.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace orbisk {
namespace {

// Per-round left rotations.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The additive constants: the integer part of 2^32 × |sin(i + 1)|.
const std::array<uint32_t, 64>& sineTable() {
  // Built on the first call and shared afterwards; initialising a local static is thread-safe, so
  // concurrent digests need no lock.
  static const std::array<uint32_t, 64> table = [] {
    std::array<uint32_t, 64> made{};
    for (size_t i = 0; i < made.size(); ++i)
      made[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
    return made;
  }();
  return table;
}

uint32_t littleEndianWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void processBlock(std::array<uint32_t, 4>& state, const uint8_t* block) {
  const std::array<uint32_t, 64>& k = sineTable();
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = littleEndianWord(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f = 0;
    uint32_t g = 0;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t next = d;
    d = c;
    c = b;
    // The b on the right is still the old value, which c has just received; a is replaced only
    // after this sum has used it.
    b = b + std::rotl(a + f + k[i] + words[g], static_cast<int>(kShift[i]));
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::array<uint8_t, 16> md5Digest(std::span<const uint8_t> data) {
  std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t whole = data.size() / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) processBlock(state, data.data() + at);
  // The rest, a 1 bit, zeros up to 56 bytes of the last block, then the length in bits.
  uint8_t tail[128] = {};
  const size_t rest = data.size() - whole;
  // An empty span may carry a null pointer, which memcpy must not receive even for zero bytes.
  if (rest > 0) std::memcpy(tail, data.data() + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes need 9 bytes after the rest: 55 left over fill 64
  // exactly, while 56 need a second block.
  const size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t at = 0; at < tailSize; at += 64) processBlock(state, tail + at);
  std::array<uint8_t, 16> digest{};
  for (size_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
  return digest;
}

std::string md5Hex(std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : md5Digest(data)) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace orbisk
