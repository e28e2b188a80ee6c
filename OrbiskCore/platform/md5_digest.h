#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

// The MD5 digest (RFC 1321) of some bytes. Not for security: extended XMP in a JPEG names its
// parts by the MD5 of their text, and readers check it. Pure; any thread.
namespace orbisk {

std::array<uint8_t, 16> md5Digest(std::span<const uint8_t> data);

// The digest as 32 upper-case hexadecimal digits.
std::string md5Hex(std::span<const uint8_t> data);

}  // namespace orbisk
