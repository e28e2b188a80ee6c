#pragma once

// Photos that the image libraries refuse although their structure reads as whole, and what the
// libraries themselves say about them.

#include <cstdint>
#include <string>
#include <vector>

namespace orbisk::testing {

// A baseline JPEG whose first component declares 5x5 sampling: libjpeg refuses its header.
std::vector<uint8_t> jpegWithBogusSampling();
// A JPEG whose scan uses DC and AC table 3, which it never defines: the header reads, decoding fails.
std::vector<uint8_t> jpegWithUndefinedHuffmanTable();
// A HEIC that has lost the box naming its primary image: libheif refuses to open it.
std::vector<uint8_t> heicWithoutPrimaryItem();

// libjpeg's message when it reads the header of `jpeg` with its standard error texts; empty when it reads.
std::string libjpegHeaderMessage(const std::vector<uint8_t>& jpeg);
// libheif's message when it opens `heif`; empty when it opens.
std::string libheifReadMessage(const std::vector<uint8_t>& heif);

}  // namespace orbisk::testing
