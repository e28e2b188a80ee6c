/*
 * Builds Exif blocks (TIFF structures) in either byte order and parses such blocks back into a
 * flat list of entries labelled by directory. The builder appends to one growing buffer and
 * patches each offset once its target's position is known, so the order of the steps in
 * makePhoneEXIF is the layout of the block. The parser follows those offsets from the header
 * through nested and chained directories, and gives up on the whole block at a bad offset, an
 * unknown type or truncated data. Offsets count from the first byte of the TIFF header, not from
 * the JPEG around it.
 */
#include "support/exif_fixtures.h"

#include <algorithm>
#include <set>

#include "support/jpeg_fixtures.h"

namespace orbisk::testing {
namespace {

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeASCII = 2;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeUndefined = 7;

constexpr uint16_t kThumbnailOffsetTag = 0x0201;
constexpr uint16_t kThumbnailLengthTag = 0x0202;

// Bytes per element for a TIFF type code. 0 marks an unknown type, which makes readDirectory fail
// because the extent of the value cannot be worked out.
size_t typeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

std::string directoryBehind(uint16_t tag) {
  switch (tag) {
    case 0x8769: return "exif";
    case 0x8825: return "gps";
    case 0xA005: return "interop";
    default: return "";
  }
}

// The value is already in the block's byte order, and count is in elements, not bytes: three
// rationals have count 3 and 24 bytes. An empty value leaves four zero bytes in the entry for a
// later patch.
struct Field {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;  // for pointers: patched later
};

class Block {
 public:
  explicit Block(bool bigEndian) : bigEndian_(bigEndian) {}

  std::vector<uint8_t> bytes;

  // The low `size` bytes of the value: 42 in two bytes is 00 2A big-endian and 2A 00
  // little-endian. Size must not exceed 4, since shifting a 32-bit value by 32 or more is
  // undefined.
  std::vector<uint8_t> encode(uint32_t value, size_t size) const {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bigEndian_ ? size - 1 - i : i)));
    return out;
  }
  void put(uint32_t value, size_t size) {
    const auto out = encode(value, size);
    bytes.insert(bytes.end(), out.begin(), out.end());
  }
  void patch(size_t at, uint32_t value) {
    const auto out = encode(value, 4);
    std::copy(out.begin(), out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Directories and out-of-line values must start at even offsets; readDirectory rejects odd ones.
  void align() {
    if (bytes.size() % 2) bytes.push_back(0);
  }

  // Writes a directory and its out-of-line values; returns the offsets of each entry's value field
  // and of the next-directory field.
  std::pair<std::vector<size_t>, size_t> directory(const std::vector<Field>& fields) {
    // Callers that patch a pointer to this directory align first, so that the size they record is
    // the start used here and this call adds nothing.
    align();
    const size_t start = bytes.size();
    put(static_cast<uint32_t>(fields.size()), 2);
    std::vector<size_t> valueFields;
    for (const Field& field : fields) {
      put(field.tag, 2);
      put(field.type, 2);
      put(field.count, 4);
      valueFields.push_back(bytes.size());
      std::vector<uint8_t> inlineValue(4, 0);
      // Short values sit at the front of the field in both byte orders: a big-endian short 6 is
      // stored as 00 06 00 00.
      if (field.value.size() <= 4) std::copy(field.value.begin(), field.value.end(), inlineValue.begin());
      bytes.insert(bytes.end(), inlineValue.begin(), inlineValue.end());
    }
    const size_t next = bytes.size();
    // Zero means that no directory follows; makePhoneEXIF patches this field in the first
    // directory when there is a thumbnail.
    put(0, 4);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].value.size() <= 4) continue;
      align();
      // Long values follow the whole directory. One at offset 8 with two entries takes 2 + 2 * 12
      // + 4 = 30 bytes, so its first long value lands at 38.
      patch(valueFields[i], static_cast<uint32_t>(bytes.size()));
      bytes.insert(bytes.end(), fields[i].value.begin(), fields[i].value.end());
    }
    (void)start;
    return {valueFields, next};
  }

  // Filler that no directory refers to, in a pattern (A5, A4, A7, ...) that repeats after 256
  // bytes.
  void slack(size_t count) {
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(0xA5 ^ i));
  }

 private:
  bool bigEndian_;
};

std::vector<uint8_t> ascii(const std::string& text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

struct Reader {
  const std::vector<uint8_t>& data;
  bool bigEndian;

  std::optional<uint32_t> read(size_t at, size_t size) const {
    // Subtracting after the first test avoids the overflow that at + size could have. Size 0
    // therefore just asks whether `at` lies within the data or at its end.
    if (at > data.size() || size > data.size() - at) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value = value << 8 | data[at + (bigEndian ? i : size - 1 - i)];
    return value;
  }
};

// Appends the directory's entries to `contents`, those of a nested directory before the entry that
// points to it. After a failure `contents` may be partly filled, and readEXIF discards it. `next`
// is null for nested directories: their link must be present but is not followed.
bool readDirectory(const Reader& reader, uint32_t offset, const std::string& name, std::set<uint32_t>& seen,
                   EXIFContents& contents, std::optional<uint32_t>* next) {
  // `seen` is shared by the whole walk, so a directory reached twice, as in a loop of offsets,
  // fails instead of recursing without end.
  if (offset % 2 != 0 || !seen.insert(offset).second) return false;
  const auto count = reader.read(offset, 2);
  if (!count) return false;
  std::optional<uint32_t> thumbnailOffset;
  std::optional<uint32_t> thumbnailLength;
  for (uint32_t i = 0; i < *count; ++i) {
    const size_t at = offset + 2 + size_t{i} * 12;
    // Checks the range of the whole entry, so the reads of its fields below can be dereferenced;
    // the value folded from 12 bytes is meaningless.
    if (!reader.read(at, 12)) return false;
    EXIFEntryValue entry;
    entry.directory = name;
    entry.tag = static_cast<uint16_t>(*reader.read(at, 2));
    entry.type = static_cast<uint16_t>(*reader.read(at + 2, 2));
    entry.count = *reader.read(at + 4, 4);
    const size_t size = typeSize(entry.type) * entry.count;
    if (typeSize(entry.type) == 0) return false;
    const std::string child = directoryBehind(entry.tag);
    if (!child.empty()) {
      if (!readDirectory(reader, *reader.read(at + 8, 4), child, seen, contents, nullptr)) return false;
    } else if (entry.tag == kThumbnailOffsetTag) {
      // This entry keeps an empty value, while the length entry keeps its bytes. The data they
      // describe goes to contents.thumbnail.
      thumbnailOffset = reader.read(at + 8, 4);
    } else {
      size_t valueAt = at + 8;
      // Up to four bytes are stored in the entry itself, and anything longer behind an offset: one
      // short takes 2 bytes inline, three rationals take 24 elsewhere.
      if (size > 4) {
        valueAt = *reader.read(at + 8, 4);
        if (valueAt % 2 != 0) return false;
      }
      if (!reader.read(valueAt, 0) || size > reader.data.size() - valueAt) return false;
      entry.value.assign(reader.data.begin() + static_cast<std::ptrdiff_t>(valueAt),
                         reader.data.begin() + static_cast<std::ptrdiff_t>(valueAt + size));
      if (entry.tag == kThumbnailLengthTag) thumbnailLength = reader.read(at + 8, 4);
    }
    contents.entries.push_back(std::move(entry));
  }
  // Handled after the loop because the two tags may come in either order. One without the other is
  // an error.
  if (thumbnailOffset || thumbnailLength) {
    if (!thumbnailOffset || !thumbnailLength || *thumbnailOffset > reader.data.size() ||
        *thumbnailLength > reader.data.size() - *thumbnailOffset)
      return false;
    contents.thumbnail.assign(reader.data.begin() + *thumbnailOffset,
                              reader.data.begin() + *thumbnailOffset + *thumbnailLength);
  }
  const auto nextOffset = reader.read(offset + 2 + size_t{*count} * 12, 4);
  if (!nextOffset) return false;
  if (next) *next = nextOffset;
  return true;
}

}  // namespace

std::vector<uint8_t> makePhoneEXIF(const PhoneEXIFRecipe& recipe) {
  Block block(recipe.bigEndian);
  block.bytes = recipe.bigEndian ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
  block.put(42, 2);
  // The first directory starts right after the header: 2 bytes of order mark, 2 for the number 42
  // and 4 for this offset.
  block.put(8, 4);
  // The last slack call takes the remainder, so 100 bytes are split into 33, 33 and 34.
  const size_t gap = recipe.slackBytes / 3;

  // Entries are listed by ascending tag, as TIFF requires. The zero counts are filled in below
  // with the string lengths, terminator included.
  std::vector<Field> ifd0 = {{0x010F, kTypeASCII, 0, ascii(recipe.make)}, {0x0110, kTypeASCII, 0, ascii(recipe.model)}};
  if (recipe.orientation != 0) ifd0.push_back({0x0112, kTypeShort, 1, block.encode(static_cast<uint32_t>(recipe.orientation), 2)});
  ifd0.push_back({0x8769, kTypeLong, 1, {}});
  if (recipe.gps) ifd0.push_back({0x8825, kTypeLong, 1, {}});
  for (Field& field : ifd0)
    if (field.type == kTypeASCII) field.count = static_cast<uint32_t>(field.value.size());
  const auto [ifd0Values, ifd0Next] = block.directory(ifd0);
  block.slack(gap);

  std::vector<uint8_t> makerNote = {'O', 'r', 'b', 'i', 's', 'k', 0, 0};
  for (size_t i = makerNote.size(); i < recipe.makerNoteBytes; ++i) makerNote.push_back(static_cast<uint8_t>(i * 7));
  const std::vector<uint8_t> date = ascii(recipe.dateTimeOriginal);
  block.align();
  // The Exif pointer is the last entry unless the GPS pointer follows it: with orientation and GPS
  // there are five entries, and it has index 3.
  block.patch(ifd0Values[ifd0.size() - (recipe.gps ? 2 : 1)], static_cast<uint32_t>(block.bytes.size()));
  const auto [exifValues, exifNext] = block.directory({{0x9003, kTypeASCII, static_cast<uint32_t>(date.size()), date},
                                                       {0x927C, kTypeUndefined, static_cast<uint32_t>(makerNote.size()), makerNote},
                                                       {0xA005, kTypeLong, 1, {}}});
  block.align();
  block.patch(exifValues[2], static_cast<uint32_t>(block.bytes.size()));
  block.directory({{0x0001, kTypeASCII, 4, ascii("R98")}});
  block.slack(gap);

  if (recipe.gps) {
    block.align();
    block.patch(ifd0Values.back(), static_cast<uint32_t>(block.bytes.size()));
    std::vector<uint8_t> latitude;
    // Pairs of numerator and denominator: 48 degrees, 12 minutes and 3456 / 100 = 34.56 seconds.
    for (uint32_t part : {48u, 1u, 12u, 1u, 3456u, 100u}) {
      const auto bytes = block.encode(part, 4);
      latitude.insert(latitude.end(), bytes.begin(), bytes.end());
    }
    block.directory({{0x0000, kTypeByte, 4, {2, 3, 0, 0}},
                     {0x0001, kTypeASCII, 2, ascii("N")},
                     {0x0002, kTypeRational, 3, latitude}});
  }

  if (recipe.thumbnailBytes > 0) {
    JPEGRecipe small;
    small.width = 16;
    small.height = 12;
    std::vector<uint8_t> thumbnail = makeJPEG(small);
    // Comments make up the size; a thumbnail is opaque to everything that carries it.
    while (thumbnail.size() < recipe.thumbnailBytes) {
      // Each pass adds exactly `chunk` bytes. The 4 extra leave room for marker and length even if
      // one byte is needed (chunk 5), so the result can exceed the request by up to 4. The cap
      // keeps the length within its 16 bits: 100000 missing bytes take chunks of 60000 and 40004.
      const size_t chunk = std::min<size_t>(recipe.thumbnailBytes - thumbnail.size() + 4, 60000);
      std::vector<uint8_t> comment = {0xFF, 0xFE, static_cast<uint8_t>((chunk - 2) >> 8), static_cast<uint8_t>(chunk - 2)};
      comment.resize(chunk, 'x');
      // Goes in right behind the two-byte start marker, which must stay first.
      thumbnail.insert(thumbnail.begin() + 2, comment.begin(), comment.end());
    }
    block.align();
    block.patch(ifd0Next, static_cast<uint32_t>(block.bytes.size()));
    const auto [ifd1Values, ifd1Next] = block.directory({{0x0103, kTypeShort, 1, block.encode(6, 2)},
                                                         {kThumbnailOffsetTag, kTypeLong, 1, {}},
                                                         {kThumbnailLengthTag, kTypeLong, 1,
                                                          block.encode(static_cast<uint32_t>(thumbnail.size()), 4)}});
    // All three values fit inside their entries, so the buffer ends with the directory and the
    // thumbnail starts right there.
    block.patch(ifd1Values[1], static_cast<uint32_t>(block.bytes.size()));
    block.bytes.insert(block.bytes.end(), thumbnail.begin(), thumbnail.end());
  }
  block.slack(recipe.slackBytes - 2 * gap);
  // A member of a local object is not moved implicitly on return; without std::move the buffer
  // would be copied.
  return std::move(block.bytes);
}

std::optional<EXIFContents> readEXIF(const std::vector<uint8_t>& tiff) {
  if (tiff.size() < 8) return std::nullopt;
  bool bigEndian = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    bigEndian = true;
  } else if (tiff[0] != 'I' || tiff[1] != 'I') {
    return std::nullopt;
  }
  const Reader reader{tiff, bigEndian};
  if (reader.read(2, 2) != 42u) return std::nullopt;
  EXIFContents contents;
  std::set<uint32_t> seen;
  std::optional<uint32_t> next;
  if (!readDirectory(reader, *reader.read(4, 4), "0", seen, contents, &next)) return std::nullopt;
  // Follows the chain one step, to the thumbnail's directory; a link found there is read but not
  // followed.
  if (next && *next != 0) {
    std::optional<uint32_t> after;
    if (!readDirectory(reader, *next, "1", seen, contents, &after)) return std::nullopt;
  }
  return contents;
}

// Takes the first ASCII entry that matches and strips its trailing NULs. A missing entry and an
// empty text both give an empty string.
std::string exifText(const EXIFContents& contents, const std::string& directory, uint16_t tag) {
  for (const EXIFEntryValue& entry : contents.entries) {
    if (entry.directory != directory || entry.tag != tag || entry.type != kTypeASCII) continue;
    std::string text(entry.value.begin(), entry.value.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  return {};
}

std::vector<uint8_t> exifOfJPEG(const std::vector<uint8_t>& jpeg) {
  static const std::vector<uint8_t> prefix = {'E', 'x', 'i', 'f', 0, 0};
  for (const JPEGMarker& marker : headerMarkers(jpeg)) {
    // Other data, such as XMP, also travels in 0xE1 segments, so the prefix has to match too. It
    // is cut off so that the result starts at the TIFF header, as readEXIF expects.
    if (marker.code == 0xE1 && marker.data.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), marker.data.begin()))
      return std::vector<uint8_t>(marker.data.begin() + 6, marker.data.end());
  }
  return {};
}

}  // namespace orbisk::testing
