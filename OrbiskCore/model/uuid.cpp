/*
 * Makes random identifiers from 16 kernel bytes, writes them as hyphenated text and checks whether
 * a given text has that form.
 */
#include "OrbiskCore/model/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace orbisk {

Uuid Uuid::random() {
  Uuid uuid;
  size_t filled = 0;
  // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop asks
  // for the rest until all 16 are there.
  while (filled < uuid.bytes_.size()) {
    const ssize_t got = getrandom(uuid.bytes_.data() + filled, uuid.bytes_.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(got);
  }
  uuid.bytes_[6] = static_cast<uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes_[8] = static_cast<uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::string Uuid::string() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    // A hyphen goes in before bytes 4, 6, 8 and 10, which puts it at text positions 8, 13, 18 and
    // 23, where isText() expects it.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes_[i] >> 4];
    text += kDigits[bytes_[i] & 0x0F];
  }
  return text;
}

bool Uuid::isText(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace orbisk
