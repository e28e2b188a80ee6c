/*
 * Finds EXIF, XMP, ICC and multi-picture data in a JPEG's already parsed APP segments, and splits
 * ICC profiles and XMP packets into payloads for new segments. On the reading side a segment is
 * picked by its marker plus the identifier its payload starts with, because EXIF and XMP share
 * APP1 while ICC and multi-picture data share APP2. On the writing side each payload starts with
 * its identifier and stays within the segment payload limit; marker and length bytes are not added
 * here. The functions keep no state between calls, and the spans and pointers the readers return
 * refer to the caller's segments.
 */
#include "OrbiskCore/platform/jpeg/jpeg_app_segments.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "OrbiskCore/platform/jpeg/jpeg_markers.h"
#include "OrbiskCore/platform/jpeg/tiff_reader.h"
#include "OrbiskCore/platform/md5_digest.h"

namespace orbisk {
namespace {

using jpeg_marker::kAPP1;
using jpeg_marker::kAPP2;
constexpr std::string_view kEXIFPrefix = kJPEGEXIFIdentifier;
constexpr std::string_view kXMPPrefix = kJPEGXMPIdentifier;
constexpr std::string_view kICCPrefix = kJPEGICCIdentifier;
constexpr std::string_view kMPFPrefix = kJPEGMPFIdentifier;
// After the ICC identifier: the chunk's sequence number and the number of chunks, one byte each.
constexpr size_t kICCChunkHeader = kICCPrefix.size() + 2;
// The payload limit less the 12-byte identifier and the two chunk bytes.
constexpr size_t kICCChunkData = kMaxJPEGSegmentPayload - kICCChunkHeader;  // 65519
// The sequence number and the chunk count are one byte each and numbering starts at 1, so 255 is
// the highest either can hold.
constexpr size_t kMaxICCChunks = 255;
constexpr uint16_t kMPFNumberOfImages = 0xB001;
constexpr uint16_t kMPFEntry = 0xB002;
constexpr size_t kMPFEntrySize = 16;
constexpr size_t kMaxMPFImages = 256;

bool startsWith(std::span<const uint8_t> payload, std::string_view prefix) {
  return payload.size() >= prefix.size() && std::memcmp(payload.data(), prefix.data(), prefix.size()) == 0;
}

// The first match wins and later ones are ignored. The result is a view without the prefix, so it
// must not outlive the payload bytes. It is empty both when nothing matches and when a payload
// ends right after its prefix.
std::span<const uint8_t> firstWithPrefix(const std::vector<JPEGSegment>& segments, uint8_t marker,
                                         std::string_view prefix) {
  for (const JPEGSegment& segment : segments)
    if (segment.marker == marker && startsWith(segment.payload, prefix)) return segment.payload.subspan(prefix.size());
  return {};
}

// The byte count of a TIFF entry's UNDEFINED value `tag` in IFD0; its data is not needed, only
// whether enough MP entries are present.
std::optional<uint32_t> tiffIFD0Count(std::span<const uint8_t> tiff, uint16_t tag) {
  // Returns the entry's count field, which equals its size in bytes only for one-byte types such
  // as UNDEFINED; the type itself is not checked.
  const std::optional<TIFFReader> reader = TIFFReader::open(tiff);
  if (!reader) return std::nullopt;
  const std::optional<uint32_t> ifd = reader->read(4, 4);
  if (!ifd) return std::nullopt;
  const std::optional<uint32_t> count = reader->read(*ifd, 2);
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    // An entry takes 12 bytes: tag 2, type 2, count 4, value 4. The count is therefore read at
    // entry + 4.
    const size_t entry = *ifd + 2 + static_cast<size_t>(i) * 12;
    const std::optional<uint32_t> entryTag = reader->read(entry, 2);
    if (!entryTag) return std::nullopt;
    if (*entryTag == tag) return reader->read(entry + 4, 4);
  }
  return std::nullopt;
}

}  // namespace

std::span<const uint8_t> jpegEXIF(const std::vector<JPEGSegment>& segments) {
  return firstWithPrefix(segments, kAPP1, kEXIFPrefix);
}

// Gives the standard packet only; extended XMP segments have another identifier and are not joined
// in.
std::span<const uint8_t> jpegXMP(const std::vector<JPEGSegment>& segments) {
  return firstWithPrefix(segments, kAPP1, kXMPPrefix);
}

// Chunks may arrive in any order: each is filed under its sequence number and they are joined at
// the end. One malformed, duplicate or missing chunk discards the whole profile, so a partial one
// is not returned. Empty therefore means either no profile or an unusable one.
std::vector<uint8_t> jpegICCProfile(const std::vector<JPEGSegment>& segments) {
  std::vector<std::span<const uint8_t>> chunks;  // index = sequence number - 1
  size_t declaredCount = 0;
  for (const JPEGSegment& segment : segments) {
    if (segment.marker != kAPP2 || !startsWith(segment.payload, kICCPrefix)) continue;
    if (segment.payload.size() < kICCChunkHeader) return {};
    const size_t sequence = segment.payload[kICCPrefix.size()];
    const size_t count = segment.payload[kICCPrefix.size() + 1];
    if (count == 0 || sequence == 0 || sequence > count) return {};
    // Zero marks that no ICC segment has been seen yet, which works because a count of 0 was
    // refused above.
    if (declaredCount == 0) {
      declaredCount = count;
      chunks.assign(count, {});
    } else if (count != declaredCount) {
      return {};
    }
    if (!chunks[sequence - 1].empty()) return {};  // the same chunk twice
    const auto data = segment.payload.subspan(kICCChunkHeader);
    // An empty slot stands for a chunk not yet seen, so a chunk without data could not be told
    // from a missing one.
    if (data.empty()) return {};
    chunks[sequence - 1] = data;
  }
  std::vector<uint8_t> profile;
  for (const auto& chunk : chunks) {
    if (chunk.empty()) return {};  // a missing chunk
    profile.insert(profile.end(), chunk.begin(), chunk.end());
  }
  return profile;
}

std::optional<std::vector<std::vector<uint8_t>>> jpegICCChunks(std::span<const uint8_t> profile) {
  // Rounds up: 65520 bytes give (65520 + 65518) / 65519 = 2 chunks, the second holding one byte.
  // An empty profile gives 0 chunks and so an empty list, not an absent result.
  const size_t count = (profile.size() + kICCChunkData - 1) / kICCChunkData;
  if (count > kMaxICCChunks) return std::nullopt;
  std::vector<std::vector<uint8_t>> chunks;
  for (size_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> data = profile.subspan(i * kICCChunkData).first(
        std::min(kICCChunkData, profile.size() - i * kICCChunkData));
    std::vector<uint8_t>& chunk = chunks.emplace_back(kICCPrefix.begin(), kICCPrefix.end());
    chunk.push_back(static_cast<uint8_t>(i + 1));  // sequence numbers count from 1
    chunk.push_back(static_cast<uint8_t>(count));
    chunk.insert(chunk.end(), data.begin(), data.end());
  }
  return chunks;
}

namespace {

// What the extension segments carry: the packet's x:xmpmeta element when it has one (extended XMP
// is a serialization without the packet wrapper), the whole packet otherwise.
std::string_view extendedXMPText(std::string_view packet) {
  constexpr std::string_view kOpen = "<x:xmpmeta";
  constexpr std::string_view kClose = "</x:xmpmeta>";
  // The opening tag is matched without its closing bracket, so attributes may follow. Taking the
  // first opening and the last closing tag keeps everything between them.
  const size_t begin = packet.find(kOpen);
  const size_t end = packet.rfind(kClose);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return packet;
  return packet.substr(begin, end + kClose.size() - begin);
}

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

// A packet that fits goes unchanged into one standard segment. A larger one becomes a short
// standard packet naming a digest, followed by extension segments that carry the text under that
// digest. Empty input gives an empty list; the result is absent only when the text's length does
// not fit in 32 bits.
std::optional<std::vector<std::vector<uint8_t>>> jpegXMPSegments(std::span<const uint8_t> xmp) {
  std::vector<std::vector<uint8_t>> segments;
  if (xmp.empty()) return segments;
  const auto standard = [&](std::string_view packet) {
    std::vector<uint8_t>& segment = segments.emplace_back(kJPEGXMPIdentifier.begin(), kJPEGXMPIdentifier.end());
    segment.insert(segment.end(), packet.begin(), packet.end());
  };
  const std::string_view packet(reinterpret_cast<const char*>(xmp.data()), xmp.size());
  if (packet.size() <= kMaxJPEGSegmentPayload - kJPEGXMPIdentifier.size()) {
    standard(packet);
    return segments;
  }
  const std::string_view extended = extendedXMPText(packet);
  if (extended.size() > UINT32_MAX) return std::nullopt;
  // The digest covers exactly the text split up below, not the whole packet, so the parts joined
  // again hash to the same value.
  const std::string guid = md5Hex(std::span(reinterpret_cast<const uint8_t*>(extended.data()), extended.size()));
  standard("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
           guid + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
  // Ahead of its data each part holds the identifier, the 32 hex digits of the digest, the full
  // text length and this part's offset, the last two in 4 bytes each.
  constexpr size_t kPartHead = kJPEGExtendedXMPIdentifier.size() + 32 + 4 + 4;
  constexpr size_t kPartData = kMaxJPEGSegmentPayload - kPartHead;
  for (size_t offset = 0; offset < extended.size(); offset += kPartData) {
    // substr stops at the end of the text, so the last part may be shorter.
    const std::string_view part = extended.substr(offset, kPartData);
    std::vector<uint8_t>& segment =
        segments.emplace_back(kJPEGExtendedXMPIdentifier.begin(), kJPEGExtendedXMPIdentifier.end());
    segment.insert(segment.end(), guid.begin(), guid.end());
    appendBigEndian32(segment, static_cast<uint32_t>(extended.size()));
    appendBigEndian32(segment, static_cast<uint32_t>(offset));
    segment.insert(segment.end(), part.begin(), part.end());
  }
  return segments;
}

const JPEGSegment* jpegMultiPictureSegment(const std::vector<JPEGSegment>& segments) {
  for (const JPEGSegment& segment : segments)
    if (segment.marker == kAPP2 && startsWith(segment.payload, kMPFPrefix)) return &segment;
  return nullptr;
}

// The result lies between 1 and 256. A missing or unreadable index counts as a single image. With
// 3 images claimed but 32 bytes of entries, 32 / 16 = 2 are counted; if the entry tag is not
// found, the claimed number stands.
size_t jpegMPFImageCount(const std::vector<JPEGSegment>& segments) {
  const JPEGSegment* multiPicture = jpegMultiPictureSegment(segments);
  if (!multiPicture) return 1;
  const std::span<const uint8_t> tiff = multiPicture->payload.subspan(kMPFPrefix.size());
  if (tiff.empty()) return 1;
  const std::optional<uint32_t> images = tiffIFD0Integer(tiff, kMPFNumberOfImages);
  if (!images || *images <= 1) return 1;
  size_t count = std::min<size_t>(*images, kMaxMPFImages);
  // An index that lists fewer entries than it claims images counts only the entries.
  if (const std::optional<uint32_t> entryBytes = tiffIFD0Count(tiff, kMPFEntry))
    count = std::min<size_t>(count, *entryBytes / kMPFEntrySize);
  // Fewer than 16 bytes of entries divide down to 0, which is raised to 1 for the JPEG itself.
  return std::max<size_t>(count, 1);
}

}  // namespace orbisk
