#include "OrbiskCore/platform/jpeg/transcode_floor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "OrbiskCore/platform/jpeg/jpeg_markers.h"
#include "OrbiskCore/platform/jpeg/jpeg_structure.h"

namespace orbisk {
namespace {

using jpeg_marker::kDAC;
using jpeg_marker::kDHT;
using jpeg_marker::kDRI;
using jpeg_marker::kIntroducer;
using jpeg_marker::kSOF0;
using jpeg_marker::kSOF1;
using jpeg_marker::kStuffedZero;
constexpr int kMaxComponents = 4;
constexpr int kMaxBlocksPerMCU = 10;
// Huffman codes this short are found with one table look-up.
constexpr int kLookupBits = 9;

// A Huffman table as JPEG defines it: how many codes of each length 1...16, then the symbols in
// code order. Decoded with the canonical code's largest code of each length.
struct HuffmanTable {
  bool defined = false;
  std::array<int, 17> counts{};
  std::array<int32_t, 18> maxCode{};  // largest code of each length, -1 when none
  std::array<int, 17> firstIndex{};   // where the codes of each length start among the symbols
  std::array<int32_t, 17> firstCode{};
  std::vector<uint8_t> symbols;
  // The codes of up to kLookupBits bits, by the next kLookupBits bits: length << 8 | symbol, 0 for none.
  std::array<uint16_t, 1u << kLookupBits> lookup{};

  bool build() {
    int32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
      firstIndex[length] = index;
      firstCode[length] = code;
      code += counts[length];
      index += counts[length];
      maxCode[length] = counts[length] > 0 ? code - 1 : -1;
      if (code > (int32_t{1} << length)) return false;  // more codes than the length allows
      code <<= 1;
    }
    maxCode[17] = 0x7FFFFFFF;
    if (index != static_cast<int>(symbols.size())) return false;
    for (int length = 1; length <= kLookupBits; ++length) {
      for (int i = 0; i < counts[length]; ++i) {
        const uint32_t code = static_cast<uint32_t>(firstCode[length] + i);
        const uint32_t shift = static_cast<uint32_t>(kLookupBits - length);
        for (uint32_t rest = 0; rest < (1u << shift); ++rest)
          lookup[(code << shift) | rest] = static_cast<uint16_t>(length << 8 | symbols[static_cast<size_t>(firstIndex[length] + i)]);
      }
    }
    return true;
  }
};

struct Component {
  int id = 0;
  int h = 1;
  int v = 1;
  int dcTable = -1;
  int acTable = -1;
};

// Reads the entropy-coded data of a scan: FF 00 is a data byte FF, any other FF xx ends the data
// (a marker). Keeps up to 64 bits ahead.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> data, size_t position) : data_(data), position_(position) {}

  // The next `count` bits (1...16), zeros past the end of the data; see available().
  uint32_t peek(int count) {
    if (count_ < count) fill();
    const uint64_t bits = count_ >= count ? buffer_ >> (count_ - count) : buffer_ << (count - count_);
    return static_cast<uint32_t>(bits) & ((1u << count) - 1);
  }
  int available() const { return count_; }
  // Consumes `count` bits; false when the data ends first.
  bool skip(int count) {
    if (count_ < count) fill();
    if (count_ < count) return false;
    count_ -= count;
    return true;
  }

  // Whether the bits left in the current byte are the 1s that pad the last byte of a scan and a
  // marker comes right after them.
  bool endsCleanly() {
    if (count_ >= 8) return false;  // a whole byte of data is left
    if (count_ > 0 && (buffer_ & ((uint64_t{1} << count_) - 1)) != (uint64_t{1} << count_) - 1) return false;
    if (position_ + 1 >= data_.size() || data_[position_] != kIntroducer) return false;
    size_t next = position_ + 1;
    while (next < data_.size() && data_[next] == kIntroducer) ++next;  // fill bytes
    return next < data_.size() && data_[next] != kStuffedZero;
  }

 private:
  void fill() {
    while (count_ <= 56 && !ended_ && position_ < data_.size()) {
      const uint8_t byte = data_[position_];
      if (byte == kIntroducer) {
        if (position_ + 1 >= data_.size() || data_[position_ + 1] != kStuffedZero) {
          ended_ = true;  // a marker: the data is over
          return;
        }
        position_ += 2;
      } else {
        ++position_;
      }
      buffer_ = buffer_ << 8 | byte;
      count_ += 8;
    }
  }

  std::span<const uint8_t> data_;
  size_t position_;
  uint64_t buffer_ = 0;  // the low count_ bits are the next ones, first bit highest
  int count_ = 0;
  bool ended_ = false;
};

// The symbol of the next code, or -1 when the data ends or holds no code of the table.
int decodeSymbol(BitReader& reader, const HuffmanTable& table) {
  const uint32_t ahead = reader.peek(16);
  if (const uint16_t entry = table.lookup[ahead >> (16 - kLookupBits)]; entry != 0) {
    if (!reader.skip(entry >> 8)) return -1;
    return entry & 0xFF;
  }
  for (int length = kLookupBits + 1; length <= 16; ++length) {
    const auto code = static_cast<int32_t>(ahead >> (16 - length));
    if (table.maxCode[length] >= 0 && code <= table.maxCode[length] && code >= table.firstCode[length]) {
      if (!reader.skip(length)) return -1;
      return table.symbols[static_cast<size_t>(table.firstIndex[length] + (code - table.firstCode[length]))];
    }
  }
  return -1;
}

uint16_t bigEndian16(std::span<const uint8_t> data, size_t at) {
  return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

}  // namespace

std::optional<uint64_t> transcodeFloor(std::span<const uint8_t> jpeg) { return transcodeFloor(walkJPEG(jpeg), jpeg); }

std::optional<uint64_t> transcodeFloor(const JPEGStructure& walk, std::span<const uint8_t> jpeg) {
  // The header as the walk lists it, followed exactly: every byte from the start-of-image marker to
  // the first scan belongs to a segment. A gap (stray bytes, a marker without a length) is a file
  // this floor does not follow.
  if (walk.scanList.empty()) return std::nullopt;
  const JPEGSegment& scanHeader = walk.scanList.front().header;
  int64_t expectedBegin = 2;
  for (const JPEGSegment& segment : walk.headerSegments) {
    if (segment.range.begin != expectedBegin) return std::nullopt;
    expectedBegin = segment.range.end;
  }
  if (scanHeader.range.begin != expectedBegin) return std::nullopt;

  std::array<HuffmanTable, 4> dcTables;
  std::array<HuffmanTable, 4> acTables;
  std::vector<Component> components;
  int width = 0;
  int height = 0;

  for (const JPEGSegment& segment : walk.headerSegments) {
    const uint8_t marker = segment.marker;
    const std::span<const uint8_t> payload = segment.payload;
    if (marker == kSOF0 || marker == kSOF1) {
      if (!components.empty() || payload.size() < 6 || payload[0] != 8) return std::nullopt;
      height = bigEndian16(payload, 1);
      width = bigEndian16(payload, 3);
      const int count = payload[5];
      if (width < 1 || height < 1 || count < 1 || count > kMaxComponents || payload.size() != 6 + 3 * static_cast<size_t>(count))
        return std::nullopt;
      for (int i = 0; i < count; ++i) {
        const size_t c = 6 + 3 * static_cast<size_t>(i);
        Component component;
        component.id = payload[c];
        component.h = payload[c + 1] >> 4;
        component.v = payload[c + 1] & 15;
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) return std::nullopt;
        components.push_back(component);
      }
    } else if (jpeg_marker::isFrameHeader(marker)) {  // any frame but SOF0 and SOF1, handled above
      return std::nullopt;  // progressive, lossless, hierarchical or arithmetic-coded
    } else if (marker == kDAC) {
      return std::nullopt;  // arithmetic conditioning
    } else if (marker == kDRI) {
      if (payload.size() != 2) return std::nullopt;
      if (bigEndian16(payload, 0) != 0) return std::nullopt;  // restart markers are not followed here
    } else if (marker == kDHT) {
      size_t p = 0;
      while (p < payload.size()) {
        if (p + 17 > payload.size()) return std::nullopt;
        const int tableClass = payload[p] >> 4;
        const int id = payload[p] & 15;
        if (tableClass > 1 || id > 3) return std::nullopt;
        HuffmanTable table;
        int total = 0;
        for (int l = 1; l <= 16; ++l) total += table.counts[l] = payload[p + static_cast<size_t>(l)];
        p += 17;
        if (total > 256 || p + static_cast<size_t>(total) > payload.size()) return std::nullopt;
        const std::span<const uint8_t> symbols = payload.subspan(p, static_cast<size_t>(total));
        table.symbols.assign(symbols.begin(), symbols.end());
        p += static_cast<size_t>(total);
        if (!table.build()) return std::nullopt;
        table.defined = true;
        (tableClass == 0 ? dcTables : acTables)[static_cast<size_t>(id)] = std::move(table);
      }
    }
    // Any other segment (APPn, COM, DQT, DNL...) is stepped over.
  }

  // The one scan: every component, the whole spectrum, no successive approximation.
  {
    const std::span<const uint8_t> payload = scanHeader.payload;
    if (components.empty() || payload.empty()) return std::nullopt;
    const size_t count = payload[0];
    if (count != components.size() || payload.size() != 4 + 2 * count) return std::nullopt;
    std::vector<Component> ordered;
    for (size_t i = 0; i < count; ++i) {
      const size_t c = 1 + 2 * i;
      Component* found = nullptr;
      for (Component& component : components)
        if (component.id == payload[c]) found = &component;
      if (found == nullptr || found->dcTable >= 0) return std::nullopt;  // unknown or repeated
      found->dcTable = payload[c + 1] >> 4;
      found->acTable = payload[c + 1] & 15;
      if (found->dcTable > 3 || found->acTable > 3 || !dcTables[static_cast<size_t>(found->dcTable)].defined ||
          !acTables[static_cast<size_t>(found->acTable)].defined)
        return std::nullopt;
      ordered.push_back(*found);
    }
    const size_t spectrum = 1 + 2 * count;
    if (payload[spectrum] != 0 || payload[spectrum + 1] != 63 || payload[spectrum + 2] != 0) return std::nullopt;
    components = std::move(ordered);
  }
  const auto at = static_cast<size_t>(walk.scanList.front().data.begin);

  // The blocks in coding order: a single component's row by row over its own size, several
  // components' interleaved in MCUs of each one's sampling factors.
  int maxH = 1;
  int maxV = 1;
  for (const Component& component : components) {
    maxH = std::max(maxH, component.h);
    maxV = std::max(maxV, component.v);
  }
  int64_t units = 0;
  std::vector<const Component*> unit;
  if (components.size() == 1) {
    const Component& only = components.front();
    const int64_t columns = (static_cast<int64_t>(width) * only.h + 8 * maxH - 1) / (8 * maxH);
    const int64_t rows = (static_cast<int64_t>(height) * only.v + 8 * maxV - 1) / (8 * maxV);
    units = columns * rows;
    unit.push_back(&only);
  } else {
    const int64_t columns = (width + 8 * maxH - 1) / (8 * maxH);
    const int64_t rows = (height + 8 * maxV - 1) / (8 * maxV);
    units = columns * rows;
    for (const Component& component : components)
      for (int b = 0; b < component.h * component.v; ++b) unit.push_back(&component);
    if (unit.size() > static_cast<size_t>(kMaxBlocksPerMCU)) return std::nullopt;
  }

  BitReader reader(jpeg, at);
  uint64_t bits = 0;
  for (int64_t u = 0; u < units; ++u) {
    for (const Component* component : unit) {
      const int dc = decodeSymbol(reader, dcTables[static_cast<size_t>(component->dcTable)]);
      if (dc < 0 || dc > 11 || !reader.skip(dc)) return std::nullopt;
      const HuffmanTable& ac = acTables[static_cast<size_t>(component->acTable)];
      for (int k = 1; k < 64;) {
        const int symbol = decodeSymbol(reader, ac);
        if (symbol < 0) return std::nullopt;
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (size == 0) {
          if (run != 15) break;  // end of block
          k += 16;
          continue;
        }
        k += run;
        if (k > 63 || size > 10) return std::nullopt;
        bits += 1 + static_cast<uint64_t>(size);
        if (!reader.skip(size)) return std::nullopt;
        ++k;
      }
    }
  }
  if (!reader.endsCleanly()) return std::nullopt;
  return (bits + 7) / 8;
}

}  // namespace orbisk
