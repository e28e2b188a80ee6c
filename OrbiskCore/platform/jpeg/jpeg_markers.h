#pragma once

// The JPEG marker codes Orbisk's own readers and writers use: the byte that follows the 0xFF
// introducer. One vocabulary for the image source, the structure walk, the application segments,
// the JPEG writer, the metadata transplant, the scan-data bound and the lossless floor.

#include <cstdint>

namespace orbisk::jpeg_marker {

// Begins every marker; repeated, it is a fill byte.
inline constexpr uint8_t kIntroducer = 0xFF;
// After the introducer inside entropy-coded data: no marker, the data byte 0xFF itself.
inline constexpr uint8_t kStuffedZero = 0x00;

// Stand-alone markers that carry no length: start and end of the image, the arithmetic-coding
// temporary, and the restart markers RST0...RST7 inside entropy-coded data.
inline constexpr uint8_t kSOI = 0xD8;
inline constexpr uint8_t kEOI = 0xD9;
inline constexpr uint8_t kTEM = 0x01;
inline constexpr uint8_t kRST0 = 0xD0;
inline constexpr uint8_t kRST7 = 0xD7;

// Frame headers (SOF0...SOF15 share 0xC0...0xCF with DHT, JPG and DAC): baseline, extended
// sequential and progressive Huffman coding are the ones read here.
inline constexpr uint8_t kSOF0 = 0xC0;
inline constexpr uint8_t kSOF1 = 0xC1;
inline constexpr uint8_t kSOF2 = 0xC2;
inline constexpr uint8_t kSOF15 = 0xCF;

// Tables and scans: Huffman tables, the reserved JPG extension, arithmetic-coding conditioning,
// restart interval and start of scan.
inline constexpr uint8_t kDHT = 0xC4;
inline constexpr uint8_t kJPG = 0xC8;
inline constexpr uint8_t kDAC = 0xCC;
inline constexpr uint8_t kDRI = 0xDD;
inline constexpr uint8_t kSOS = 0xDA;

// Application segments APP0...APP15 (APP0 JFIF, APP1 EXIF/XMP, APP2 ICC/MPF, APP13 IPTC) and comments.
inline constexpr uint8_t kAPP0 = 0xE0;
inline constexpr uint8_t kAPP1 = 0xE1;
inline constexpr uint8_t kAPP2 = 0xE2;
inline constexpr uint8_t kAPP13 = 0xED;
inline constexpr uint8_t kAPP15 = 0xEF;
inline constexpr uint8_t kCOM = 0xFE;

// RST0...RST7.
constexpr bool isRestart(uint8_t marker) { return marker >= kRST0 && marker <= kRST7; }

// SOF0...SOF15 without DHT, JPG and DAC.
constexpr bool isFrameHeader(uint8_t marker) {
  return marker >= kSOF0 && marker <= kSOF15 && marker != kDHT && marker != kJPG && marker != kDAC;
}

}  // namespace orbisk::jpeg_marker
