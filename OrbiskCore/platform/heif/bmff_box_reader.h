#pragma once

// A small reader of ISO base media file format boxes, enough to answer what Debian's libheif does
// not tell: the rotation and mirroring of the primary image and whether an HDR gain map rides
// along. Every read is bounds-checked; malformed input gives "absent", never a crash. Containers
// are descended only where the HEIF layout puts them (file -> meta -> iprp -> ipco, meta -> iinf,
// meta -> iref), so the depth is bounded by construction; counts are bounded by the limits below.
// Nothing here allocates more than a small multiple of the input's size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orbisk::bmff {

constexpr uint32_t fourCC(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// Named limits on what one file may declare.
inline constexpr size_t kMaxBoxesPerContainer = 1 << 16;
inline constexpr size_t kMaxItems = 1 << 16;
inline constexpr size_t kMaxReferences = 1 << 16;  // item references, counting every target
inline constexpr size_t kMaxProperties = 1 << 14;
inline constexpr size_t kMaxAssociations = 1 << 17;  // item-property associations in total
inline constexpr size_t kMaxExtents = 1 << 17;       // item location extents in total
inline constexpr size_t kMaxStringLength = 4096;

// A cursor over bytes whose reads fail softly: a read past the end returns 0 (or nothing) and
// leaves the reader failed for good, so a parse can read a whole structure and check ok() once.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  // A big-endian unsigned integer of 0, 1, 2, 4 or 8 bytes (0 bytes read as 0).
  uint64_t uint(size_t bytes);
  std::span<const uint8_t> bytes(size_t count);
  void skip(size_t count);
  // A NUL-terminated string; a string that runs to the end without NUL is taken as it is.
  // Longer than kMaxStringLength fails.
  std::string string();

  bool ok() const { return ok_; }
  bool atEnd() const { return position_ >= data_.size(); }
  size_t position() const { return position_; }
  size_t remaining() const { return ok_ ? data_.size() - position_ : 0; }
  void fail() { ok_ = false; }

 private:
  bool take(size_t count);
  std::span<const uint8_t> data_;
  size_t position_ = 0;
  bool ok_ = true;
};

struct Box {
  uint32_t type = 0;
  size_t offset = 0;      // where the box starts in the range it was read from
  size_t size = 0;        // header plus payload
  std::span<const uint8_t> payload;  // after the header (and after the user type of 'uuid')
};

enum class BoxListStatus {
  ok,         // the boxes fill the range exactly (a size-0 box runs to its end)
  truncated,  // the last box claims more bytes than the range holds
  malformed,  // a header that cannot be read (size below its header, too many boxes)
};

struct BoxList {
  BoxListStatus status = BoxListStatus::ok;
  std::vector<Box> boxes;  // the boxes read before any fault
};

// Splits `data` into the boxes it holds: size 0 = to the end of the range, size 1 = a 64-bit
// largesize follows the type.
BoxList readBoxes(std::span<const uint8_t> data);

// The first box of `type` among `boxes`; absent when there is none.
const Box* findBox(const std::vector<Box>& boxes, uint32_t type);

struct FullBoxHeader {
  uint8_t version = 0;
  uint32_t flags = 0;
};
FullBoxHeader readFullBoxHeader(ByteReader& reader);

// ftyp: the first box of a HEIF file.
struct FileType {
  uint32_t majorBrand = 0;
  uint32_t minorVersion = 0;
  std::vector<uint32_t> compatibleBrands;

  bool hasBrand(uint32_t brand) const;  // major or compatible
};
// Absent unless the data starts with a readable ftyp box.
std::optional<FileType> readFileType(std::span<const uint8_t> file);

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

// The EXIF orientation 1...8 that shows the same upright picture as applying the item's 'irot'
// (quarter turns anticlockwise) and 'imir' (axis 0: top and bottom exchanged; axis 1: left and
// right exchanged) properties in their association order. 1 when the item has neither.
int orientationOf(const HEIFMeta& meta, uint32_t itemId);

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
