#pragma once

// What the application segments of a JPEG header carry: the EXIF block, the XMP packet, the ICC
// profile (split over numbered APP2 chunks) and the multi-picture (MPF) image count.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

namespace orbisk {

// The TIFF bytes of the first APP1 "Exif\0\0" segment (without that prefix); empty when none.
std::span<const uint8_t> jpegEXIF(const std::vector<JPEGSegment>& segments);

// The packet of the first APP1 "http://ns.adobe.com/xap/1.0/\0" segment; empty when none.
std::span<const uint8_t> jpegXMP(const std::vector<JPEGSegment>& segments);

// The ICC profile reassembled from the APP2 "ICC_PROFILE\0" chunks in sequence order. Empty when
// there is none or the chunks do not form one whole profile (a missing, repeated or out-of-range
// sequence number, disagreeing chunk counts): a broken profile is worse than none.
std::vector<uint8_t> jpegICCProfile(const std::vector<JPEGSegment>& segments);

// The first APP2 segment whose payload begins with the multi-picture identifier "MPF\0": the file
// announces images after the primary one (further pictures, an HDR gain map, a depth map). Null when
// there is none. The one test of whether a JPEG carries more than one picture; what its index
// lists is read by jpegMPFImageCount.
const JPEGSegment* jpegMultiPictureSegment(const std::vector<JPEGSegment>& segments);

// Images listed by the MPF index of jpegMultiPictureSegment (NumberOfImages, the primary image
// included, bounded by the entries actually present); 1 when there is no readable index.
size_t jpegMPFImageCount(const std::vector<JPEGSegment>& segments);

}  // namespace orbisk
