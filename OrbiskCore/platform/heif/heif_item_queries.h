#pragma once

// Questions about the items of a HEIF file's meta box that the image source asks and Debian's
// libheif does not answer: the auxiliary images attached to an item (an HDR gain map among them),
// an ISO 21496-1 tone-map item, whether an item's pictures are HEVC-coded, their HEVC
// configurations, an item's data, a grid's output size and whether every item's data lies inside
// the file. Malformed input gives "absent" or false, never a read outside the data. Pure; any
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "OrbiskCore/platform/heif/heif_meta.h"

namespace orbisk::bmff {

// The auxiliary types (auxC 'aux_type' URNs) of the items whose 'auxl' reference points at `itemId`.
std::vector<std::string> auxiliaryTypesOf(const HEIFMeta& meta, uint32_t itemId);

// An item of type 'tmap' (an ISO 21496-1 gain-map derived image) that is the primary item or
// derives from it.
bool hasToneMapItem(const HEIFMeta& meta);

// The item's pictures are HEVC-coded: an 'hvc1' item, or a derived image ('grid', 'iden', 'iovl',
// 'tmap') whose every input is HEVC-coded in turn. False for AV1 ('av01'), JPEG, uncompressed and
// every other coding, and for derivations nested deeper than a real file makes them.
bool isHEVCCoded(const HEIFMeta& meta, uint32_t itemId);

// The 'hvcC' configurations (box payloads) of an item and, for a derived image, of its direct
// inputs ('dimg' references), each configuration once, in association order.
std::vector<std::span<const uint8_t>> hevcConfigurationsOf(const HEIFMeta& meta, uint32_t itemId);

// The bytes of an item's data (its extents joined), at most `maxBytes` of them; absent when the
// location is missing, lies outside the file or uses a construction this reader does not follow.
std::optional<std::vector<uint8_t>> itemData(const HEIFMeta& meta, std::span<const uint8_t> file, uint32_t itemId,
                                             size_t maxBytes);

// The output size written in the data of a 'grid' item (what decoding it gives before any
// rotation, mirroring or cropping); absent for other items or unreadable data.
std::optional<std::pair<uint32_t, uint32_t>> gridOutputSize(const HEIFMeta& meta, std::span<const uint8_t> file,
                                                            uint32_t itemId);

// Every file-offset extent of every item lies inside a file of `fileSize` bytes, and every idat
// extent inside the idat box.
bool itemDataInside(const HEIFMeta& meta, uint64_t fileSize);

}  // namespace orbisk::bmff
