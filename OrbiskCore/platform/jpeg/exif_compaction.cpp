#include "OrbiskCore/platform/jpeg/exif_compaction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <set>

#include "OrbiskCore/platform/jpeg/tiff_reader.h"

namespace orbisk {
namespace {

constexpr size_t kHeaderSize = TIFFReader::kHeaderSize;
constexpr size_t kEntrySize = TIFFReader::kEntrySize;
constexpr size_t kInlineValueSize = 4;

constexpr uint16_t kExifIFDTag = 0x8769;
constexpr uint16_t kGPSIFDTag = 0x8825;
constexpr uint16_t kInteropIFDTag = 0xA005;
constexpr uint16_t kThumbnailOffsetTag = 0x0201;  // JPEGInterchangeFormat
constexpr uint16_t kThumbnailLengthTag = 0x0202;  // JPEGInterchangeFormatLength

// Offsets into data this rewrite does not move: such entries would point at the wrong bytes.
constexpr std::array<uint16_t, 5> kUnmovableOffsetTags = {0x0111, 0x0117, 0x0144, 0x0145, 0x014A};

constexpr uint16_t kTypeShort = TIFFReader::kShort;
constexpr uint16_t kTypeLong = TIFFReader::kLong;
constexpr uint16_t kTypeIFD = 13;

// Real EXIF nests IFD0 -> EXIF -> interoperability; anything deeper is not followed.
constexpr int kMaxDepth = 3;

// Bytes per value of each TIFF field type; 0 for unknown types.
size_t typeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                   // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;          // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}

bool isDirectoryPointer(uint16_t tag) {
  return tag == kExifIFDTag || tag == kGPSIFDTag || tag == kInteropIFDTag;
}

bool isUnmovableOffset(uint16_t tag) {
  for (uint16_t unmovable : kUnmovableOffsetTags)
    if (tag == unmovable) return true;
  return false;
}


struct Directory;

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::array<uint8_t, kInlineValueSize> inlineValue{};  // the value field as stored
  std::span<const uint8_t> value;                       // a value too large for the field
  std::vector<Directory> child;                         // the directory a pointer entry leads to (0 or 1)
  std::span<const uint8_t> thumbnail;                   // the JPEG a thumbnail offset entry points at
};

struct Directory {
  std::vector<Entry> entries;
  std::vector<Directory> next;  // IFD1 after IFD0 (0 or 1)
};

class Parser {
 public:
  explicit Parser(const TIFFReader& reader) : reader_(reader) {}

  // Absent when the directory itself cannot be read; broken entries inside it are left out.
  std::optional<Directory> directory(uint32_t offset, int depth, bool isIFD1) {
    if (depth > kMaxDepth || !visited_.insert(offset).second) return std::nullopt;
    const std::optional<uint32_t> count = reader_.entryCount(offset);
    if (!count) return std::nullopt;
    const size_t entriesStart = static_cast<size_t>(offset) + 2;

    Directory directory;
    for (uint32_t i = 0; i < *count; ++i) {
      if (std::optional<Entry> entry = this->entry(entriesStart + i * kEntrySize, depth))
        directory.entries.push_back(std::move(*entry));
    }
    if (isIFD1) attachThumbnail(directory);
    return directory;
  }

  std::optional<uint32_t> nextOffset(uint32_t directoryOffset) const {
    const std::optional<uint32_t> count = reader_.read(directoryOffset, 2);
    if (!count) return std::nullopt;
    return reader_.read(static_cast<size_t>(directoryOffset) + 2 + size_t{*count} * kEntrySize, 4);
  }

 private:
  std::optional<Entry> entry(size_t at, int depth) {
    Entry entry;
    entry.tag = static_cast<uint16_t>(*reader_.read(at, 2));
    entry.type = static_cast<uint16_t>(*reader_.read(at + 2, 2));
    entry.count = *reader_.read(at + 4, 4);
    for (size_t i = 0; i < kInlineValueSize; ++i) entry.inlineValue[i] = reader_.data[at + 8 + i];
    if (isUnmovableOffset(entry.tag)) return std::nullopt;

    const size_t size = typeSize(entry.type);
    if (size == 0) return std::nullopt;
    const uint64_t bytes = uint64_t{size} * entry.count;
    if (bytes > kInlineValueSize) {
      const uint32_t offset = *reader_.read(at + 8, 4);
      if (offset > reader_.data.size() || bytes > reader_.data.size() - offset) return std::nullopt;
      entry.value = reader_.data.subspan(offset, static_cast<size_t>(bytes));
    }

    if (isDirectoryPointer(entry.tag)) {
      if ((entry.type != kTypeLong && entry.type != kTypeIFD) || entry.count != 1) return std::nullopt;
      std::optional<Directory> child = directory(*reader_.read(at + 8, 4), depth + 1, false);
      if (!child) return std::nullopt;
      entry.child.push_back(std::move(*child));
    }
    return entry;
  }

  // A count-1 SHORT or LONG entry's value, read from its value field.
  std::optional<uint32_t> integerValue(const Entry& entry) const {
    if (entry.count != 1) return std::nullopt;
    const TIFFReader field{std::span<const uint8_t>(entry.inlineValue), reader_.bigEndian};
    if (entry.type == kTypeShort) return field.read(0, 2);
    if (entry.type == kTypeLong) return field.read(0, 4);
    return std::nullopt;
  }

  // The thumbnail offset entry carries the JPEG it points at; without a readable JPEG both
  // thumbnail entries go.
  void attachThumbnail(Directory& directory) {
    Entry* offsetEntry = nullptr;
    std::optional<uint32_t> length;
    for (Entry& entry : directory.entries) {
      if (entry.tag == kThumbnailOffsetTag) offsetEntry = &entry;
      if (entry.tag == kThumbnailLengthTag) length = integerValue(entry);
    }
    const std::optional<uint32_t> offset = offsetEntry ? integerValue(*offsetEntry) : std::nullopt;
    if (offset && length && *length > 0 && offsetEntry->type == kTypeLong && *offset <= reader_.data.size() &&
        *length <= reader_.data.size() - *offset) {
      offsetEntry->thumbnail = reader_.data.subspan(*offset, *length);
      return;
    }
    std::erase_if(directory.entries, [](const Entry& entry) {
      return entry.tag == kThumbnailOffsetTag || entry.tag == kThumbnailLengthTag;
    });
  }

  const TIFFReader& reader_;
  std::set<uint32_t> visited_;
};

class Writer : public TIFFWriter {
 public:
  Writer(bool bigEndian, size_t maxSize) : TIFFWriter{{}, bigEndian}, maxSize_(maxSize) {}

  bool tooLarge = false;  // the block would exceed the size it must fit in; writing stopped

  // Values and directories start on even offsets, as TIFF asks.
  void align() {
    if (bytes.size() % 2 != 0) bytes.push_back(0);
  }

  // Writes `directory`, then the values it points at, then the directories below it; returns
  // where it starts.
  uint32_t write(const Directory& directory) {
    align();
    const size_t start = bytes.size();
    if (!fits(2 + directory.entries.size() * kEntrySize + 4)) return 0;
    put(static_cast<uint32_t>(directory.entries.size()), 2);
    for (const Entry& entry : directory.entries) {
      put(entry.tag, 2);
      put(entry.type, 2);
      put(entry.count, 4);
      bytes.insert(bytes.end(), entry.inlineValue.begin(), entry.inlineValue.end());
    }
    const size_t nextField = bytes.size();
    put(0, 4);

    for (size_t i = 0; i < directory.entries.size(); ++i) {
      const Entry& entry = directory.entries[i];
      const size_t valueField = start + 2 + i * kEntrySize + 8;
      if (!entry.value.empty()) {
        align();
        if (!fits(entry.value.size())) return 0;
        patch(valueField, static_cast<uint32_t>(bytes.size()), 4);
        bytes.insert(bytes.end(), entry.value.begin(), entry.value.end());
      }
      if (!entry.thumbnail.empty()) {
        if (!fits(entry.thumbnail.size())) return 0;
        patch(valueField, static_cast<uint32_t>(bytes.size()), 4);
        bytes.insert(bytes.end(), entry.thumbnail.begin(), entry.thumbnail.end());
      }
    }
    for (size_t i = 0; i < directory.entries.size(); ++i) {
      const Entry& entry = directory.entries[i];
      if (entry.child.empty()) continue;
      const uint32_t child = write(entry.child.front());
      if (tooLarge) return 0;
      patch(start + 2 + i * kEntrySize + 8, child, 4);
    }
    if (!directory.next.empty()) {
      const uint32_t next = write(directory.next.front());
      if (tooLarge) return 0;
      patch(nextField, next, 4);
    }
    return static_cast<uint32_t>(start);
  }

 private:
  // Whether `more` bytes still fit; marks the block too large otherwise.
  bool fits(size_t more) {
    if (tooLarge || more > maxSize_ || bytes.size() > maxSize_ - more) tooLarge = true;
    return !tooLarge;
  }

  size_t maxSize_;
};

}  // namespace

std::optional<std::vector<uint8_t>> compactEXIF(std::span<const uint8_t> tiff, bool keepThumbnail, size_t maxSize) {
  if (tiff.size() < kHeaderSize || tiff.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  const std::optional<TIFFReader> opened = TIFFReader::open(tiff);
  if (!opened) return std::nullopt;
  const TIFFReader& reader = *opened;
  const uint32_t ifd0Offset = *reader.read(4, 4);

  Parser parser(reader);
  std::optional<Directory> ifd0 = parser.directory(ifd0Offset, 0, false);
  if (!ifd0) return std::nullopt;
  if (keepThumbnail) {
    const std::optional<uint32_t> ifd1Offset = parser.nextOffset(ifd0Offset);
    if (ifd1Offset && *ifd1Offset != 0) {
      if (std::optional<Directory> ifd1 = parser.directory(*ifd1Offset, 0, true)) ifd0->next.push_back(std::move(*ifd1));
    }
  }

  Writer writer(reader.bigEndian, std::min<size_t>(maxSize, std::numeric_limits<uint32_t>::max()));
  writer.bytes.assign(tiff.begin(), tiff.begin() + 4);  // byte order mark and 42
  writer.put(static_cast<uint32_t>(kHeaderSize), 4);
  writer.write(*ifd0);
  if (writer.tooLarge) return std::nullopt;
  return std::move(writer.bytes);
}

}  // namespace orbisk
