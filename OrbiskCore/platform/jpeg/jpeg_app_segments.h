#pragma once

// What the application segments of a JPEG header carry: the EXIF block, the XMP packet, the ICC
// profile (split over numbered APP2 chunks) and the multi-picture (MPF) image count. Read here from
// the segments walkJPEG lists, and laid out here for the JPEG writer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

namespace orbisk {

// The identifiers that begin the payloads of the application segments read and written here.
inline constexpr std::string_view kJPEGEXIFIdentifier{"Exif\0\0", 6};                       // APP1
inline constexpr std::string_view kJPEGXMPIdentifier{"http://ns.adobe.com/xap/1.0/\0", 29};  // APP1
// Extended XMP: then a 32-digit GUID, the full length and this part's offset (32-bit big-endian).
inline constexpr std::string_view kJPEGExtendedXMPIdentifier{"http://ns.adobe.com/xmp/extension/\0", 35};  // APP1
inline constexpr std::string_view kJPEGICCIdentifier{"ICC_PROFILE\0", 12};  // APP2, then sequence number and count
inline constexpr std::string_view kJPEGMPFIdentifier{"MPF\0", 4};           // APP2

// The largest payload one segment holds: its length field counts itself (2 bytes) and the payload.
inline constexpr size_t kMaxJPEGSegmentPayload = 65533;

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

// The payloads of the APP1 segments that carry the XMP packet `xmp`, in order. A packet that fits
// one segment is that segment. A larger one is carried as extended XMP: a standard segment whose
// packet says only xmpNote:HasExtendedXMP, naming the extended part by the MD5 of its text (32
// upper-case hexadecimal digits), then that text (the packet's x:xmpmeta element, without the
// packet wrapper) in parts of up to 65458 bytes, each behind the extension identifier, the GUID,
// the full length and its offset. Readers that know extended XMP join the two. None for an empty
// packet; absent when the text exceeds what a 32-bit length can say.
std::optional<std::vector<std::vector<uint8_t>>> jpegXMPSegments(std::span<const uint8_t> xmp);

// The payloads of the APP2 segments that carry `profile`, in order: each is the identifier, the
// chunk's sequence number (counting from 1), the number of chunks, then up to 65519 bytes of the
// profile. None for an empty profile; absent when the profile needs more than 255 chunks, which
// the numbering cannot express. jpegICCProfile() reads them back.
std::optional<std::vector<std::vector<uint8_t>>> jpegICCChunks(std::span<const uint8_t> profile);

}  // namespace orbisk
