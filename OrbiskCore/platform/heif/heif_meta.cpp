/*
 * Parses the meta box of a HEIF file into the flat lists of HEIFMeta and offers lookups over them.
 * readHEIFMeta finds the box, then hands its child boxes to one reader each, and these append to
 * the same HEIFMeta; a failure in one of them discards the whole result. Counts taken from the
 * file are held against fixed limits, and in places against the bytes left, before they drive
 * loops or allocations. Property indices are stored as read, so code that uses them must check
 * their range, as propertiesOf does.
 */
#include "OrbiskCore/platform/heif/heif_meta.h"

namespace orbisk::bmff {

namespace {

bool readPrimaryItem(const Box& box, HEIFMeta& meta) {
  ByteReader reader(box.payload);
  const FullBoxHeader header = readFullBoxHeader(reader);
  meta.primaryItem = header.version == 0 ? reader.u16() : reader.u32();
  return reader.ok();
}

// The declared count is only tested against the limit. The entries are taken from the boxes really
// present, which is why the limit is tested again in the loop.
bool readItemInfo(const Box& box, HEIFMeta& meta) {
  ByteReader reader(box.payload);
  const FullBoxHeader header = readFullBoxHeader(reader);
  const uint32_t declared = header.version == 0 ? reader.u16() : reader.u32();
  if (!reader.ok() || declared > kMaxItems) return false;
  const BoxList entries = readBoxes(box.payload.subspan(reader.position()));
  if (entries.status != BoxListStatus::ok) return false;
  for (const Box& entry : entries.boxes) {
    if (entry.type != fourCC("infe")) continue;
    if (meta.items.size() >= kMaxItems) return false;
    ByteReader infe(entry.payload);
    const FullBoxHeader entryHeader = readFullBoxHeader(infe);
    ItemInfo item;
    item.hidden = (entryHeader.flags & 1) != 0;
    // Entries below version 2 have no four-character item type, so only the id is taken and
    // item.type keeps its initial value.
    if (entryHeader.version < 2) {
      item.id = infe.u16();
    } else {
      item.id = entryHeader.version == 2 ? infe.u16() : infe.u32();
      infe.u16();  // protection index
      item.type = infe.u32();
      // The name is not kept, but it must be read to move the reader on to the content type that
      // follows it.
      infe.string();  // item name
      if (item.type == fourCC("mime")) item.contentType = infe.string();
    }
    if (!infe.ok()) return false;
    meta.items.push_back(std::move(item));
  }
  return true;
}

bool readItemReferences(const Box& box, HEIFMeta& meta) {
  ByteReader reader(box.payload);
  const FullBoxHeader header = readFullBoxHeader(reader);
  if (!reader.ok()) return false;
  // The version sets one id width for the whole box, used for the source and the targets alike.
  const size_t idBytes = header.version == 0 ? 2 : 4;
  const BoxList entries = readBoxes(box.payload.subspan(reader.position()));
  if (entries.status != BoxListStatus::ok) return false;
  size_t total = 0;
  for (const Box& entry : entries.boxes) {
    ByteReader ref(entry.payload);
    ItemReference reference;
    reference.type = entry.type;
    reference.from = static_cast<uint32_t>(ref.uint(idBytes));
    const uint16_t count = ref.u16();
    // Tested before reserve, so that a false count cannot cause a large allocation. With 2-byte
    // ids and 10 bytes left, a count of 6 is refused because only 5 fit.
    if (!ref.ok() || count > ref.remaining() / idBytes) return false;
    // The extra 1 stands for the reference itself, so references with no targets use up the limit
    // too.
    total += count + 1u;
    if (total > kMaxReferences) return false;
    reference.to.reserve(count);
    for (uint16_t i = 0; i < count; ++i) reference.to.push_back(static_cast<uint32_t>(ref.uint(idBytes)));
    if (!ref.ok()) return false;
    meta.references.push_back(std::move(reference));
  }
  return true;
}

bool readItemProperties(const Box& box, HEIFMeta& meta) {
  const BoxList children = readBoxes(box.payload);
  if (children.status != BoxListStatus::ok) return false;
  const Box* container = findBox(children.boxes, fourCC("ipco"));
  if (!container) return false;
  const BoxList properties = readBoxes(container->payload);
  if (properties.status != BoxListStatus::ok || properties.boxes.size() > kMaxProperties) return false;
  // Properties of unknown types are kept as well: associations refer to them by position, and
  // leaving one out would shift the indices after it.
  for (const Box& property : properties.boxes) meta.properties.push_back({property.type, property.payload});

  // There may be several 'ipma' boxes; their associations are joined in file order.
  for (const Box& child : children.boxes) {
    if (child.type != fourCC("ipma")) continue;
    ByteReader reader(child.payload);
    const FullBoxHeader header = readFullBoxHeader(reader);
    const uint32_t entryCount = reader.u32();
    if (!reader.ok() || entryCount > kMaxItems) return false;
    for (uint32_t entry = 0; entry < entryCount; ++entry) {
      const uint32_t itemId = header.version < 1 ? reader.u16() : reader.u32();
      const uint8_t count = reader.u8();
      if (!reader.ok()) return false;
      for (uint8_t i = 0; i < count; ++i) {
        PropertyAssociation association;
        association.itemId = itemId;
        // Flag bit 0 selects 16-bit entries. The top bit marks the property as essential and the
        // rest is the index: 0x8003 in the wide form and 0x83 in the narrow one both give
        // essential, index 3.
        if (header.flags & 1) {
          const uint16_t value = reader.u16();
          association.essential = (value & 0x8000) != 0;
          association.index = value & 0x7FFF;
        } else {
          const uint8_t value = reader.u8();
          association.essential = (value & 0x80) != 0;
          association.index = value & 0x7F;
        }
        if (!reader.ok() || meta.associations.size() >= kMaxAssociations) return false;
        meta.associations.push_back(association);
      }
    }
  }
  return true;
}

bool readItemLocations(const Box& box, HEIFMeta& meta) {
  ByteReader reader(box.payload);
  const FullBoxHeader header = readFullBoxHeader(reader);
  if (header.version > 2) return false;
  // Two bytes hold four field widths, one per half byte: 0x44 then 0x00 means 4-byte offsets,
  // 4-byte lengths, and no base offset or extent index. Version 0 has no index width, so its half
  // byte is ignored.
  const uint8_t sizes = reader.u8();
  const uint8_t moreSizes = reader.u8();
  const size_t offsetSize = sizes >> 4;
  const size_t lengthSize = sizes & 0xF;
  const size_t baseOffsetSize = moreSizes >> 4;
  const size_t indexSize = header.version >= 1 ? (moreSizes & 0xF) : 0;
  // A width of 0 means the field is not stored.
  const auto validSize = [](size_t size) { return size == 0 || size == 4 || size == 8; };
  if (!validSize(offsetSize) || !validSize(lengthSize) || !validSize(baseOffsetSize) || !validSize(indexSize))
    return false;
  const uint32_t itemCount = header.version < 2 ? reader.u16() : reader.u32();
  if (!reader.ok() || itemCount > kMaxItems) return false;
  size_t totalExtents = 0;
  for (uint32_t i = 0; i < itemCount; ++i) {
    ItemLocation location;
    // Ids become 32-bit only from version 2 here, whereas 'pitm' and 'iref' widen them from
    // version 1.
    location.itemId = header.version < 2 ? reader.u16() : reader.u32();
    if (header.version >= 1) location.constructionMethod = reader.u16() & 0xF;
    reader.u16();  // data reference index
    location.baseOffset = reader.uint(baseOffsetSize);
    const uint16_t extentCount = reader.u16();
    if (!reader.ok()) return false;
    totalExtents += extentCount;
    // The total runs over all items, so many items with moderate counts meet the same limit as one
    // item with a huge count.
    if (totalExtents > kMaxExtents) return false;
    const size_t extentBytes = indexSize + offsetSize + lengthSize;
    // With 8 bytes per extent and 40 left, more than 5 extents are refused. When all widths are 0
    // the extents take no bytes, the division must be skipped, and only the total above bounds the
    // loop.
    if (extentBytes > 0 && extentCount > reader.remaining() / extentBytes) return false;
    for (uint16_t e = 0; e < extentCount; ++e) {
      // Read only to step over it; the index is not kept.
      reader.uint(indexSize);
      ItemExtent extent;
      extent.offset = reader.uint(offsetSize);
      extent.length = reader.uint(lengthSize);
      location.extents.push_back(extent);
    }
    if (!reader.ok()) return false;
    meta.locations.push_back(std::move(location));
  }
  return true;
}

}  // namespace

std::optional<HEIFMeta> readHEIFMeta(std::span<const uint8_t> file) {
  const BoxList top = readBoxes(file);
  // A truncated tail (say, a cut mdat) does not hide a whole meta box before it.
  if (top.status == BoxListStatus::malformed && top.boxes.empty()) return std::nullopt;
  const Box* metaBox = findBox(top.boxes, fourCC("meta"));
  if (!metaBox) return std::nullopt;
  ByteReader reader(metaBox->payload);
  // 'meta' is a full box, so its version and flags must be passed before its children can be read.
  readFullBoxHeader(reader);
  if (!reader.ok()) return std::nullopt;
  const BoxList children = readBoxes(metaBox->payload.subspan(reader.position()));
  // Unlike the top level, the children must parse completely, since a list cut short could lack a
  // box that matters.
  if (children.status != BoxListStatus::ok) return std::nullopt;

  HEIFMeta meta;
  const Box* primary = findBox(children.boxes, fourCC("pitm"));
  const Box* itemInfo = findBox(children.boxes, fourCC("iinf"));
  const Box* properties = findBox(children.boxes, fourCC("iprp"));
  // These three are required. 'iref' and 'iloc' may be missing, which leaves their lists empty,
  // but a broken one still fails the whole read.
  if (!primary || !itemInfo || !properties) return std::nullopt;
  if (!readPrimaryItem(*primary, meta) || !readItemInfo(*itemInfo, meta) || !readItemProperties(*properties, meta))
    return std::nullopt;
  if (const Box* references = findBox(children.boxes, fourCC("iref")); references && !readItemReferences(*references, meta))
    return std::nullopt;
  if (const Box* locations = findBox(children.boxes, fourCC("iloc")); locations && !readItemLocations(*locations, meta))
    return std::nullopt;
  if (const Box* idat = findBox(children.boxes, fourCC("idat"))) meta.idat = idat->payload;
  return meta;
}

// Gives the first entry with this id, or null. The pointer leads into `items`, so it is valid only
// while that vector is unchanged.
const ItemInfo* HEIFMeta::item(uint32_t id) const {
  for (const ItemInfo& info : items)
    if (info.id == id) return &info;
  return nullptr;
}

// Keeps association order and skips index 0 and indices past the end. The pointers lead into
// `properties` and last only as long as it is unchanged.
std::vector<const ItemProperty*> HEIFMeta::propertiesOf(uint32_t itemId) const {
  std::vector<const ItemProperty*> result;
  for (const PropertyAssociation& association : associations) {
    if (association.itemId != itemId || association.index == 0 || association.index > properties.size()) continue;
    result.push_back(&properties[association.index - 1]);
  }
  return result;
}

// Joins the targets of all matching references in file order and keeps duplicates; no match gives
// an empty list.
std::vector<uint32_t> HEIFMeta::referencedBy(uint32_t from, uint32_t type) const {
  std::vector<uint32_t> result;
  for (const ItemReference& reference : references)
    if (reference.from == from && reference.type == type) result.insert(result.end(), reference.to.begin(), reference.to.end());
  return result;
}

}  // namespace orbisk::bmff
