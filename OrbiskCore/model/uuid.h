#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orbisk {

// A random (version 4) UUID drawn from the kernel's random source.
class Uuid {
 public:
  // Throws std::system_error when the kernel gives no random bytes.
  static Uuid random();

  // Canonical upper-case text: 8-4-4-4-12 hexadecimal digits with hyphens.
  std::string string() const;
  // True when `text` has the form string() gives (any UUID, upper-case digits only).
  static bool isText(std::string_view text);
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace orbisk
