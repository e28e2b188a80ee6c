/*
 * Parses the box structure of a HEIF file and answers questions about its items: orientation,
 * auxiliary images, coding, tile configurations, grid size and data ranges. ByteReader does the
 * bounded big-endian reads, readBoxes splits a byte range into boxes, and readHEIFMeta feeds the
 * children of the meta box to one reader per kind, each filling its part of HEIFMeta. The query
 * functions work on that result alone, except the two that fetch item bytes and also need the
 * file. Payloads are kept as views, so the file's buffer must outlive the HEIFMeta and whatever is
 * taken from it.
 */
#include "OrbiskCore/platform/heif/bmff_box_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace orbisk::bmff {

// ---- ByteReader ----

bool ByteReader::take(size_t count) {
  // Comparing with what remains, rather than adding count to position_, cannot overflow however
  // large count is. A failure sticks: later reads yield zero or nothing and position_ stays put,
  // so callers may read several fields and test ok() once afterwards.
  if (!ok_ || count > data_.size() - position_) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t ByteReader::u8() { return static_cast<uint8_t>(uint(1)); }
uint16_t ByteReader::u16() { return static_cast<uint16_t>(uint(2)); }
uint32_t ByteReader::u32() { return static_cast<uint32_t>(uint(4)); }
uint64_t ByteReader::u64() { return uint(8); }

uint64_t ByteReader::uint(size_t count) {
  // More than eight bytes would shift the leading ones out of the value. A count of 0 succeeds and
  // gives 0 without moving, which readItemLocations uses for fields that are absent.
  if (count > 8) {
    ok_ = false;
    return 0;
  }
  if (!take(count)) return 0;
  uint64_t value = 0;
  // Big-endian: the bytes 01 02 give 1 * 256 + 2 = 258.
  for (size_t i = 0; i < count; ++i) value = value << 8 | data_[position_ + i];
  position_ += count;
  return value;
}

std::span<const uint8_t> ByteReader::bytes(size_t count) {
  if (!take(count)) return {};
  auto result = data_.subspan(position_, count);
  position_ += count;
  return result;
}

void ByteReader::skip(size_t count) {
  if (take(count)) position_ += count;
}

std::string ByteReader::string() {
  if (!ok_) return {};
  const size_t available = data_.size() - position_;
  const uint8_t* start = data_.data() + position_;
  // Text without a closing NUL runs to the end of the data and is accepted. With nothing left,
  // memchr is not called, as the start pointer may then be null.
  const void* nul = available ? std::memchr(start, 0, available) : nullptr;
  const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : available;
  if (length > kMaxStringLength) {
    ok_ = false;
    return {};
  }
  std::string text(reinterpret_cast<const char*>(start), length);
  // The NUL is consumed but not returned, so the next read starts at the following field.
  position_ += nul ? length + 1 : length;
  return text;
}

// ---- boxes ----

BoxList readBoxes(std::span<const uint8_t> data) {
  BoxList list;
  size_t position = 0;
  while (position < data.size()) {
    // Bounds the work and memory a container of tiny boxes can cost. As on the other early
    // returns, the boxes read so far stay in the list, and the caller decides whether they are of
    // use.
    if (list.boxes.size() >= kMaxBoxesPerContainer) {
      list.status = BoxListStatus::malformed;
      return list;
    }
    // A fresh reader for each box makes reader.position() the length of this box's header: 8
    // bytes, 16 with a 64-bit size, and 16 more for a uuid box.
    ByteReader reader(data.subspan(position));
    uint64_t size = reader.u32();
    const uint32_t type = reader.u32();
    if (!reader.ok()) {
      list.status = BoxListStatus::truncated;
      return list;
    }
    // Size 1 announces a 64-bit size after the type; size 0 means that the box runs to the end of
    // the enclosing data.
    if (size == 1) {
      size = reader.u64();
      if (!reader.ok()) {
        list.status = BoxListStatus::truncated;
        return list;
      }
    } else if (size == 0) {
      size = data.size() - position;
    }
    if (type == fourCC("uuid")) reader.skip(16);
    const size_t headerSize = reader.position();
    if (!reader.ok()) {
      list.status = BoxListStatus::truncated;
      return list;
    }
    // The size counts the header too. Refusing a smaller one keeps the payload length below from
    // wrapping, and ensures that each round advances by at least 8 bytes, so the loop ends.
    if (size < headerSize) {
      list.status = BoxListStatus::malformed;
      return list;
    }
    // Past this check the size fits in size_t, since it is no larger than the data in memory.
    if (size > data.size() - position) {
      list.status = BoxListStatus::truncated;
      return list;
    }
    Box box;
    box.type = type;
    box.offset = position;
    box.size = static_cast<size_t>(size);
    box.payload = data.subspan(position + headerSize, box.size - headerSize);
    list.boxes.push_back(box);
    position += box.size;
  }
  return list;
}

const Box* findBox(const std::vector<Box>& boxes, uint32_t type) {
  // The first match wins. The pointer leads into the caller's vector and lasts only as long as
  // that vector is unchanged.
  for (const Box& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

FullBoxHeader readFullBoxHeader(ByteReader& reader) {
  // One byte of version, then three of flags: 0x02000001 gives version 2 and flags 1. On short
  // data both are 0, so callers must test the reader before relying on them.
  const uint32_t word = reader.u32();
  return {static_cast<uint8_t>(word >> 24), word & 0xFFFFFF};
}

bool FileType::hasBrand(uint32_t brand) const {
  return majorBrand == brand || std::find(compatibleBrands.begin(), compatibleBrands.end(), brand) != compatibleBrands.end();
}

std::optional<FileType> readFileType(std::span<const uint8_t> file) {
  // Only the first box matters; read its header alone so that a damaged tail does not hide it.
  ByteReader header(file);
  uint64_t size = header.u32();
  if (header.u32() != fourCC("ftyp") || !header.ok()) return std::nullopt;
  if (size == 1) size = header.u64();
  if (size == 0) size = file.size();
  const size_t headerSize = header.position();
  // The 8 bytes beyond the header are the major brand and the minor version; the list of
  // compatible brands may be empty. One to three bytes left over after the last whole brand are
  // ignored.
  if (!header.ok() || size < headerSize + 8 || size > file.size()) return std::nullopt;
  ByteReader reader(file.subspan(headerSize, static_cast<size_t>(size) - headerSize));
  FileType type;
  type.majorBrand = reader.u32();
  type.minorVersion = reader.u32();
  while (reader.remaining() >= 4 && type.compatibleBrands.size() < 1024) type.compatibleBrands.push_back(reader.u32());
  if (!reader.ok()) return std::nullopt;
  return type;
}

// ---- meta ----

namespace {

bool readPrimaryItem(const Box& box, HEIFMeta& meta) {
  ByteReader reader(box.payload);
  const FullBoxHeader header = readFullBoxHeader(reader);
  // Version 0 stores the item's number in 16 bits, later versions in 32. The other tables below
  // make similar choices, but the version at which they widen differs from table to table.
  meta.primaryItem = header.version == 0 ? reader.u16() : reader.u32();
  return reader.ok();
}

bool readItemInfo(const Box& box, HEIFMeta& meta) {
  ByteReader reader(box.payload);
  const FullBoxHeader header = readFullBoxHeader(reader);
  const uint32_t declared = header.version == 0 ? reader.u16() : reader.u32();
  // The declared count is only held against the limit; the items come from the infe boxes actually
  // found, which are counted again in the loop.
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
    // Entries before version 2 have a different layout after the number, so only the number and
    // the hidden flag are taken from them.
    if (entryHeader.version < 2) {
      item.id = infe.u16();
    } else {
      item.id = entryHeader.version == 2 ? infe.u16() : infe.u32();
      // Fields that are not kept must still be read, in this order, to reach the ones behind them.
      infe.u16();  // protection index
      item.type = infe.u32();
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
    // Checked before reserve, so that a false count cannot claim memory: with 2-byte numbers and
    // 10 bytes left, at most 5 targets are accepted.
    if (!ref.ok() || count > ref.remaining() / idBytes) return false;
    // The extra 1 stands for the reference itself, so that a flood of references with no targets
    // also reaches the limit.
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
  // Every property is kept, whatever its type, because associations name properties by their
  // position in this container. Dropping one would shift all that follow.
  for (const Box& property : properties.boxes) meta.properties.push_back({property.type, property.payload});

  // The associations may be spread over several ipma boxes; all are gathered into one list, in
  // file order.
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
        // Bit 0 of the flags selects two-byte entries. The top bit is the essential mark and the
        // rest the index: 0x8003 in the wide form and 0x83 in the narrow one both mean essential,
        // property 3.
        if (header.flags & 1) {
          const uint16_t value = reader.u16();
          association.essential = (value & 0x8000) != 0;
          association.index = value & 0x7FFF;
        } else {
          const uint8_t value = reader.u8();
          association.essential = (value & 0x80) != 0;
          association.index = value & 0x7F;
        }
        // One entry can bring up to 255 associations, so limiting the entries alone would not
        // bound the list; hence the check at each addition.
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
  const uint8_t sizes = reader.u8();
  const uint8_t moreSizes = reader.u8();
  // Each half byte gives the width of one field: 0x44 means 4-byte offsets and 4-byte lengths,
  // 0x40 means 4-byte offsets and no lengths, which then read as 0.
  const size_t offsetSize = sizes >> 4;
  const size_t lengthSize = sizes & 0xF;
  const size_t baseOffsetSize = moreSizes >> 4;
  // Version 0 has no extent index, so its low half byte is ignored rather than checked.
  const size_t indexSize = header.version >= 1 ? (moreSizes & 0xF) : 0;
  const auto validSize = [](size_t size) { return size == 0 || size == 4 || size == 8; };
  if (!validSize(offsetSize) || !validSize(lengthSize) || !validSize(baseOffsetSize) || !validSize(indexSize))
    return false;
  const uint32_t itemCount = header.version < 2 ? reader.u16() : reader.u32();
  if (!reader.ok() || itemCount > kMaxItems) return false;
  size_t totalExtents = 0;
  for (uint32_t i = 0; i < itemCount; ++i) {
    ItemLocation location;
    location.itemId = header.version < 2 ? reader.u16() : reader.u32();
    // Version 0 has no such field, and the location keeps its default. The upper 12 bits are
    // dropped.
    if (header.version >= 1) location.constructionMethod = reader.u16() & 0xF;
    reader.u16();  // data reference index
    location.baseOffset = reader.uint(baseOffsetSize);
    const uint16_t extentCount = reader.u16();
    if (!reader.ok()) return false;
    totalExtents += extentCount;
    if (totalExtents > kMaxExtents) return false;
    const size_t extentBytes = indexSize + offsetSize + lengthSize;
    // Refuses an impossible count before the loop starts: with 4-byte offsets and lengths and 80
    // bytes left, at most 10 extents fit. When all widths are 0 the extents take no bytes, and
    // only the total above limits them.
    if (extentBytes > 0 && extentCount > reader.remaining() / extentBytes) return false;
    for (uint16_t e = 0; e < extentCount; ++e) {
      // The index is not used, but it stands before the offset and has to be passed over.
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
  // Unlike a plain container, meta has 4 bytes of version and flags before its children; without
  // this step the first child's header would be misread.
  readFullBoxHeader(reader);
  if (!reader.ok()) return std::nullopt;
  const BoxList children = readBoxes(metaBox->payload.subspan(reader.position()));
  // Stricter than at the top level: a cut or damaged child list could lack tables without any sign
  // of it, so the whole meta is refused.
  if (children.status != BoxListStatus::ok) return std::nullopt;

  HEIFMeta meta;
  const Box* primary = findBox(children.boxes, fourCC("pitm"));
  const Box* itemInfo = findBox(children.boxes, fourCC("iinf"));
  const Box* properties = findBox(children.boxes, fourCC("iprp"));
  // These three boxes are required. The iref, iloc and idat boxes may be missing, but an iref or
  // iloc that is present and cannot be parsed also refuses the file.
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

const ItemInfo* HEIFMeta::item(uint32_t id) const {
  for (const ItemInfo& info : items)
    if (info.id == id) return &info;
  return nullptr;
}

std::vector<const ItemProperty*> HEIFMeta::propertiesOf(uint32_t itemId) const {
  std::vector<const ItemProperty*> result;
  for (const PropertyAssociation& association : associations) {
    // Indexes count from 1 and 0 means no property, hence the subtraction below. Indexes past the
    // end are skipped. The result keeps the order of the associations, on which orientationOf
    // depends.
    if (association.itemId != itemId || association.index == 0 || association.index > properties.size()) continue;
    result.push_back(&properties[association.index - 1]);
  }
  return result;
}

std::vector<uint32_t> HEIFMeta::referencedBy(uint32_t from, uint32_t type) const {
  // An item may have several references of one type; their targets are joined in file order,
  // duplicates included.
  std::vector<uint32_t> result;
  for (const ItemReference& reference : references)
    if (reference.from == from && reference.type == type) result.insert(result.end(), reference.to.begin(), reference.to.end());
  return result;
}

// ---- orientation ----

namespace {

// A picture's turn or flip as the 2x2 matrix that moves a pixel's centred position (x to the
// right, y downward) from the stored picture to the shown one.
using Transform = std::array<int, 4>;  // {a, b, c, d}: x' = a x + b y, y' = c x + d y

constexpr Transform kIdentity = {1, 0, 0, 1};
// x' = y and y' = -x: a point at the right, (1, 0), goes to (0, -1), which is the top because y
// runs downward.
constexpr Transform kQuarterTurnAnticlockwise = {0, 1, -1, 0};  // right edge goes to the top
constexpr Transform kExchangeLeftRight = {-1, 0, 0, 1};
constexpr Transform kExchangeTopBottom = {1, 0, 0, -1};

// What each EXIF orientation does to the stored picture to show it upright.
constexpr std::array<Transform, 8> kEXIFOrientations = {{
    {1, 0, 0, 1},    // 1 as stored
    {-1, 0, 0, 1},   // 2 left and right exchanged
    {-1, 0, 0, -1},  // 3 half turn
    {1, 0, 0, -1},   // 4 top and bottom exchanged
    {0, 1, 1, 0},    // 5 transposed (first row becomes the left column)
    {0, -1, 1, 0},   // 6 quarter turn clockwise
    {0, -1, -1, 0},  // 7 transversed (first row becomes the right column, upside down)
    {0, 1, -1, 0},   // 8 quarter turn anticlockwise
}};

// `next` applied after `first`.
Transform then(const Transform& first, const Transform& next) {
  // The matrix product next * first, where order matters. A left-right exchange followed by an
  // anticlockwise quarter turn gives {0, 1, 1, 0}, orientation 5; the turn followed by the
  // exchange gives {0, -1, -1, 0}, orientation 7.
  return {next[0] * first[0] + next[1] * first[2], next[0] * first[1] + next[1] * first[3],
          next[2] * first[0] + next[3] * first[2], next[2] * first[1] + next[3] * first[3]};
}

}  // namespace

int orientationOf(const HEIFMeta& meta, uint32_t itemId) {
  // Turns and flips accumulate in the order in which the item lists them. A property with an empty
  // payload is passed over and leaves the total as it was.
  Transform total = kIdentity;
  for (const ItemProperty* property : meta.propertiesOf(itemId)) {
    if (property->type == fourCC("irot")) {
      ByteReader reader(property->payload);
      const int turns = reader.u8() & 3;
      if (!reader.ok()) continue;
      // Three anticlockwise turns make {0, -1, 1, 0}, one clockwise turn, which the table below
      // finds as orientation 6.
      for (int i = 0; i < turns; ++i) total = then(total, kQuarterTurnAnticlockwise);
    } else if (property->type == fourCC("imir")) {
      ByteReader reader(property->payload);
      const uint8_t axis = reader.u8() & 1;
      if (!reader.ok()) continue;
      total = then(total, axis == 0 ? kExchangeTopBottom : kExchangeLeftRight);
    }
  }
  for (size_t i = 0; i < kEXIFOrientations.size(); ++i)
    if (kEXIFOrientations[i] == total) return static_cast<int>(i) + 1;
  return 1;  // unreachable: the eight cover every product of turns and flips
}

std::vector<std::string> auxiliaryTypesOf(const HEIFMeta& meta, uint32_t itemId) {
  std::vector<std::string> types;
  for (const ItemReference& reference : meta.references) {
    // An auxl reference points from the auxiliary image to the picture it belongs to. So itemId is
    // looked for among the targets, and the type is read from the properties of the item at the
    // other end.
    if (reference.type != fourCC("auxl") ||
        std::find(reference.to.begin(), reference.to.end(), itemId) == reference.to.end())
      continue;
    for (const ItemProperty* property : meta.propertiesOf(reference.from)) {
      if (property->type != fourCC("auxC")) continue;
      ByteReader reader(property->payload);
      readFullBoxHeader(reader);
      std::string type = reader.string();
      if (reader.ok()) types.push_back(std::move(type));
    }
  }
  return types;
}

bool hasToneMapItem(const HEIFMeta& meta) {
  for (const ItemInfo& info : meta.items) {
    if (info.type != fourCC("tmap")) continue;
    // Either the primary item is the tone-mapped image itself, or it is one of the inputs from
    // which such an image is derived.
    if (info.id == meta.primaryItem) return true;
    const std::vector<uint32_t> inputs = meta.referencedBy(info.id, fourCC("dimg"));
    if (std::find(inputs.begin(), inputs.end(), meta.primaryItem) != inputs.end()) return true;
  }
  return false;
}

namespace {

// The item asked about is at depth 0. Derived items at depths 0 to 3 are followed to their inputs;
// one reached at depth 4 counts as not coded, which bounds the recursion.
constexpr int kMaxDerivationDepth = 4;

// Item types and derivation inputs, indexed once so that a file with many items and references
// costs time in proportion to its size.
struct Derivations {
  std::map<uint32_t, uint32_t> types;
  std::map<uint32_t, std::vector<uint32_t>> inputs;
  // Answers already found, and a provisional false for each item whose inputs are still being
  // examined.
  std::map<uint32_t, bool> judged;
};

// Each item is judged once (a file may refer to the same tile many times); an item still being
// judged counts as not coded, which also ends reference cycles.
bool isHEVCCoded(Derivations& derivations, uint32_t itemId, int depth) {
  if (const auto known = derivations.judged.find(itemId); known != derivations.judged.end()) return known->second;
  derivations.judged[itemId] = false;
  const auto type = derivations.types.find(itemId);
  if (type == derivations.types.end()) return false;
  bool coded = type->second == fourCC("hvc1");
  const bool derived = type->second == fourCC("grid") || type->second == fourCC("iden") ||
                       type->second == fourCC("iovl") || type->second == fourCC("tmap");
  if (derived && depth < kMaxDerivationDepth) {
    const std::vector<uint32_t> inputs = derivations.inputs[itemId];
    // A derived item counts only when all its inputs do. The test for emptiness is needed because
    // all_of is true for an empty list, and an item without inputs has no coded picture behind it.
    coded = !inputs.empty() && std::all_of(inputs.begin(), inputs.end(), [&](uint32_t input) {
      return isHEVCCoded(derivations, input, depth + 1);
    });
  }
  derivations.judged[itemId] = coded;
  return coded;
}

}  // namespace

bool isHEVCCoded(const HEIFMeta& meta, uint32_t itemId) {
  Derivations derivations;
  // emplace keeps the first entry when a number occurs twice, in agreement with HEIFMeta::item.
  for (const ItemInfo& info : meta.items) derivations.types.emplace(info.id, info.type);
  for (const ItemReference& reference : meta.references) {
    if (reference.type != fourCC("dimg")) continue;
    std::vector<uint32_t>& inputs = derivations.inputs[reference.from];
    inputs.insert(inputs.end(), reference.to.begin(), reference.to.end());
  }
  return isHEVCCoded(derivations, itemId, 0);
}

std::vector<std::span<const uint8_t>> hevcConfigurationsOf(const HEIFMeta& meta, uint32_t itemId) {
  // Only the item and its direct inputs are considered; inputs of inputs are not followed.
  const std::vector<uint32_t> inputs = meta.referencedBy(itemId, fourCC("dimg"));
  std::set<uint32_t> items(inputs.begin(), inputs.end());
  items.insert(itemId);
  // One pass over the associations: a grid may have thousands of tiles sharing one configuration.
  std::set<uint16_t> seen;
  std::vector<std::span<const uint8_t>> configurations;
  for (const PropertyAssociation& association : meta.associations) {
    if (association.index == 0 || association.index > meta.properties.size() || !items.contains(association.itemId))
      continue;
    const ItemProperty& property = meta.properties[association.index - 1];
    // Repeats are recognised by property index, not by content: a thousand tiles that share one
    // hvcC property give one result, while two properties with equal bytes give two.
    if (property.type == fourCC("hvcC") && seen.insert(association.index).second)
      configurations.push_back(property.payload);
  }
  return configurations;
}

std::optional<std::vector<uint8_t>> itemData(const HEIFMeta& meta, std::span<const uint8_t> file, uint32_t itemId,
                                             size_t maxBytes) {
  for (const ItemLocation& location : meta.locations) {
    if (location.itemId != itemId) continue;
    // Method 0 counts offsets from the start of the file and method 1 from the start of the idat
    // payload. Other methods give no data here.
    if (location.constructionMethod > 1) return std::nullopt;
    const std::span<const uint8_t> source = location.constructionMethod == 0 ? file : meta.idat;
    std::vector<uint8_t> data;
    for (const ItemExtent& extent : location.extents) {
      // Subtracting instead of adding keeps huge 64-bit offsets from wrapping. An extent may start
      // exactly at the end: for a source of 1000 bytes, base 900 and offset 100 pass with nothing
      // available, and a length of 1 is then refused.
      if (location.baseOffset > source.size() || extent.offset > source.size() - location.baseOffset)
        return std::nullopt;
      const size_t start = static_cast<size_t>(location.baseOffset + extent.offset);
      const size_t available = source.size() - start;
      if (extent.length > available) return std::nullopt;
      // Length 0 stands for everything up to the end of the source.
      const size_t length = extent.length == 0 ? available : static_cast<size_t>(extent.length);
      // data never exceeds maxBytes, so the subtraction cannot wrap. The limit shortens the result
      // without an error, while the check above still demands that the full extent be present.
      const size_t take = std::min(length, maxBytes - data.size());
      data.insert(data.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
                  source.begin() + static_cast<std::ptrdiff_t>(start + take));
      if (data.size() == maxBytes) break;
    }
    // An item without extents yields an empty vector, which is distinct from nullopt for an
    // unknown item or a bad range.
    return data;
  }
  return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> gridOutputSize(const HEIFMeta& meta, std::span<const uint8_t> file,
                                                            uint32_t itemId) {
  const ItemInfo* info = meta.item(itemId);
  if (!info || info->type != fourCC("grid")) return std::nullopt;
  // Twelve bytes are the longest form read here: four single bytes and two 4-byte sizes. With
  // 2-byte sizes the first eight suffice.
  const std::optional<std::vector<uint8_t>> data = itemData(meta, file, itemId, 12);
  if (!data) return std::nullopt;
  ByteReader reader(*data);
  reader.u8();  // version
  const uint8_t flags = reader.u8();
  reader.u8();  // rows - 1
  reader.u8();  // columns - 1
  // With flags 0, the bytes 00 00 01 01 10 00 0C 00 describe two rows and two columns with an
  // output of 4096 by 3072.
  const size_t fieldBytes = (flags & 1) ? 4 : 2;
  const auto width = static_cast<uint32_t>(reader.uint(fieldBytes));
  const auto height = static_cast<uint32_t>(reader.uint(fieldBytes));
  if (!reader.ok() || width == 0 || height == 0) return std::nullopt;
  return std::make_pair(width, height);
}

// Works from the file's size alone, so its bytes need not be in memory. One extent that reaches
// outside its source fails the whole meta, whichever item it belongs to.
bool itemDataInside(const HEIFMeta& meta, uint64_t fileSize) {
  for (const ItemLocation& location : meta.locations) {
    uint64_t limit = 0;
    if (location.constructionMethod == 0) {
      limit = fileSize;
    } else if (location.constructionMethod == 1) {
      limit = meta.idat.size();
    } else {
      continue;  // data made from other items: checked through those
    }
    for (const ItemExtent& extent : location.extents) {
      if (location.baseOffset > limit || extent.offset > limit - location.baseOffset) return false;
      const uint64_t start = location.baseOffset + extent.offset;
      // With a limit of 1000, base 900 and offset 50 leave 50 bytes: a length of 50 passes and 51
      // fails. Length 0, meaning up to the end, passes here by itself.
      if (extent.length > limit - start) return false;
    }
  }
  return true;
}

}  // namespace orbisk::bmff
