#pragma once

// What a HEIC's HEVC sequence parameter set says about its picture, read from the item's 'hvcC'
// configuration without decoding anything: the size decoding gives, and whether libde265 (the
// decoder of Debian's libheif) can take it at all.
//
// libde265 checks a few sizes of every sequence parameter set after reading it and, when one is
// out of range, prints a line to standard error ("SPS error: CB alignment") from inside libheif's
// decode before failing. Making the same checks first keeps such a broken photo from reaching the
// decoder, so nothing but Orbisk's own text reaches standard error.
//
// Pure; safe on any thread; every read is bounds-checked.

#include <cstdint>
#include <optional>
#include <span>

namespace orbisk {

struct HEVCSequenceHeader {
  // The coded size less the conformance window: what decoding gives, unless libheif crops a larger
  // picture to the item's ispe.
  uint32_t width = 0;
  uint32_t height = 0;
  // None of libde265's checks of the coding block, transform block and bit-depth sizes fails.
  bool decodable = true;
};

// The first sequence parameter set of an 'hvcC' box payload; absent when there is none or it ends
// before the fields read here (libde265 then refuses it without a word).
std::optional<HEVCSequenceHeader> readHEVCSequenceHeader(std::span<const uint8_t> hvcC);

}  // namespace orbisk
