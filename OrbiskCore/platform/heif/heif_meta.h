#pragma once

// The file-level meta box of a HEIF file, read into plain lists: the primary item, item
// information, item references, item properties with their associations, item locations and the
// idat box. Only the boxes of the HEIF layout are descended into (file -> meta -> iprp -> ipco,
// meta -> iinf, meta -> iref), so the depth is bounded by construction, and every count by the
// limits below; nothing allocates more than a small multiple of the input's size. Property
// payloads and idat are views into the file, valid as long as it is. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrbiskCore/platform/heif/bmff_boxes.h"

namespace orbisk::bmff {

// Named limits on what one file may declare.
inline constexpr size_t kMaxItems = 1 << 16;
inline constexpr size_t kMaxReferences = 1 << 16;  // item references, counting every target
inline constexpr size_t kMaxProperties = 1 << 14;
inline constexpr size_t kMaxAssociations = 1 << 17;  // item-property associations in total
inline constexpr size_t kMaxExtents = 1 << 17;       // item location extents in total

struct ItemInfo {
  uint32_t id = 0;
  uint32_t type = 0;        // 'hvc1', 'grid', 'Exif', 'mime', 'tmap', ...; 0 for infe versions 0 and 1
  std::string contentType;  // of 'mime' items
  bool hidden = false;
};

struct ItemReference {
  uint32_t type = 0;  // 'dimg', 'auxl', 'thmb', 'cdsc', ...
  uint32_t from = 0;
  std::vector<uint32_t> to;
};

struct ItemProperty {
  uint32_t type = 0;
  std::span<const uint8_t> payload;  // after the box header
};

struct PropertyAssociation {
  uint32_t itemId = 0;
  uint16_t index = 0;  // 1-based into the property container; 0 = none
  bool essential = false;
};

struct ItemExtent {
  uint64_t offset = 0;
  uint64_t length = 0;  // 0 = to the end of the data
};

struct ItemLocation {
  uint32_t itemId = 0;
  uint8_t constructionMethod = 0;  // 0 file offset, 1 idat, 2 item
  uint64_t baseOffset = 0;
  std::vector<ItemExtent> extents;
};

// The file-level meta box of a HEIF file.
struct HEIFMeta {
  uint32_t primaryItem = 0;
  std::vector<ItemInfo> items;
  std::vector<ItemReference> references;
  std::vector<ItemProperty> properties;  // in container order (association index - 1)
  std::vector<PropertyAssociation> associations;  // in file order
  std::vector<ItemLocation> locations;
  std::span<const uint8_t> idat;  // the payload of the meta box's idat, if any

  const ItemInfo* item(uint32_t id) const;
  // The properties associated with `itemId`, in association order (the order transformations apply).
  std::vector<const ItemProperty*> propertiesOf(uint32_t itemId) const;
  // The items that `from` refers to with a reference of `type`.
  std::vector<uint32_t> referencedBy(uint32_t from, uint32_t type) const;
};

// Parses the top-level meta box (hdlr 'pict', pitm, iinf, iref, iprp, iloc). Absent when there is
// no meta box or one of those boxes is malformed; a missing iref or iloc is fine.
std::optional<HEIFMeta> readHEIFMeta(std::span<const uint8_t> file);

}  // namespace orbisk::bmff
