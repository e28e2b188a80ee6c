#include "OrbiskCore/platform/md5_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orbisk {
namespace {

std::string hexOf(std::string_view text) {
  return md5Hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// RFC 1321's test suite, and lengths around the padding's block boundary.
TEST(MD5Digest, MatchesTheReferenceValues) {
  EXPECT_EQ(hexOf(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(hexOf("a"), "0CC175B9C0F1B6A831C399E269772661");
  EXPECT_EQ(hexOf("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(hexOf("message digest"), "F96B697D7CB7938D525A2F31AAF161D0");
  EXPECT_EQ(hexOf("abcdefghijklmnopqrstuvwxyz"), "C3FCD3D76192E4007DFB496CCA67E13B");
  EXPECT_EQ(hexOf("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "D174AB98D277D9F5A5611C2C9F419D9F");
  EXPECT_EQ(hexOf("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57EDF4A22BE3C955AC49DA2E2107B67A");
  // 55 bytes leave room for the length in the last block; 56 do not.
  EXPECT_EQ(hexOf(std::string(55, 'a')), "EF1772B6DFF9A122358552954AD0DF65");
  EXPECT_EQ(hexOf(std::string(56, 'a')), "3B0C8AC703F828B04C6C197006D17218");
  EXPECT_EQ(hexOf(std::string(64, 'a')), "014842D480B571495A4A0363793F7367");
}

}  // namespace
}  // namespace orbisk
