#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <lcms2.h>

namespace orbisk::testing {

// Smooth shading with gentle detail, like most of a photo: 1 (gray) or 3 (RGB) samples per pixel.
// A high-quality encode of it leaves the quality search room to go well below.
std::vector<uint8_t> smoothPixels(int width, int height, int components = 3);

// The whole bytes of every metadata segment (APP1...APP13, APP15, COM) of a JPEG header, in order.
std::vector<std::vector<uint8_t>> metadataSegments(const std::vector<uint8_t>& jpeg);

// Every regular file below `folder`, as sorted paths relative to it.
std::vector<std::string> filesBelow(const std::filesystem::path& folder);

// The profile's ICC bytes; the profile is closed.
std::vector<uint8_t> profileBytes(cmsHPROFILE profile);
std::vector<uint8_t> sRGBProfileBytes();

}  // namespace orbisk::testing
