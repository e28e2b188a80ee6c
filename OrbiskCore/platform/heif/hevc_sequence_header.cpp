/*
 * Walks the NAL unit arrays of an hvcC payload to the first sequence parameter set, then reads
 * that unit bit by bit for its picture size and coding sizes. The bytes pass through rawBytes()
 * before BitReader sees them, since field positions count only in the unescaped stream. Syntax
 * fields must be consumed in exact stream order, even unused ones, because each variable-length
 * value decides where the next begins. Read failures accumulate in the reader and are checked
 * once, before any result is built.
 */
#include "OrbiskCore/platform/heif/hevc_sequence_header.h"

#include <algorithm>
#include <vector>

namespace orbisk {
namespace {

constexpr uint8_t kSequenceParameterSet = 33;
constexpr size_t kConfigurationHeader = 22;  // hvcC fields before its arrays of NAL units
constexpr int kMaxSubLayers = 7;

// The payload of a NAL unit with its emulation-prevention bytes (00 00 03) taken out.
std::vector<uint8_t> rawBytes(std::span<const uint8_t> nal) {
  // The run of zeros restarts after a dropped byte, so 00 00 03 00 00 03 loses both its 3s and
  // becomes 00 00 00 00.
  std::vector<uint8_t> raw;
  raw.reserve(nal.size());
  int zeros = 0;
  for (const uint8_t byte : nal) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    raw.push_back(byte);
  }
  return raw;
}

// Reads bits most significant first; a read past the end fails the reader for good.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (position_ >= data_.size() * 8) {
        ok_ = false;
        return 0;
      }
      value = value << 1 | ((data_[position_ / 8] >> (7 - position_ % 8)) & 1u);
      ++position_;
    }
    return value;
  }
  void skip(size_t count) {
    // Compares against the bits left rather than adding first, so a large count cannot wrap the
    // test. The position still moves past the end, which makes later bits() calls fail too.
    if (count > data_.size() * 8 - std::min(position_, data_.size() * 8)) ok_ = false;
    position_ += count;
  }
  // Exp-Golomb: values beyond 32 bits fail.
  uint32_t unsignedGolomb() {
    // Counts leading zeros up to the 1 bit, then reads that many more bits: 00101 has two zeros
    // and the suffix 01, giving 3 + 1 = 4. With at most 31 zeros the largest result is 2^32 - 2,
    // which still fits.
    int zeros = 0;
    while (ok_ && bits(1) == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
  }
  bool ok() const { return ok_; }

 private:
  std::span<const uint8_t> data_;
  size_t position_ = 0;
  bool ok_ = true;
};

void skipProfileTierLevel(BitReader& reader, int maxSubLayersMinus1) {
  reader.skip(88 + 8);  // general profile and level
  bool profilePresent[kMaxSubLayers] = {};
  bool levelPresent[kMaxSubLayers] = {};
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = reader.bits(1) != 0;
    levelPresent[i] = reader.bits(1) != 0;
  }
  // Flags and padding together take 16 bits whatever the layer count: two layers give 4 flag bits
  // and 12 of padding. The flags of all layers precede the first layer's data, hence two loops.
  if (maxSubLayersMinus1 > 0) reader.skip(2 * static_cast<size_t>(8 - maxSubLayersMinus1));
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) reader.skip(88);
    if (levelPresent[i]) reader.skip(8);
  }
}

std::optional<HEVCSequenceHeader> readSequenceParameterSet(std::span<const uint8_t> nal) {
  // The reader keeps a view of this vector, so it has to outlive the reader.
  const std::vector<uint8_t> raw = rawBytes(nal);
  BitReader reader(raw);
  reader.skip(16);  // NAL unit header
  reader.skip(4);   // sps_video_parameter_set_id
  const int maxSubLayersMinus1 = static_cast<int>(reader.bits(3));
  reader.skip(1);
  // Three bits can hold 7; refusing it keeps the layer loops within their fixed arrays.
  if (maxSubLayersMinus1 >= kMaxSubLayers) return std::nullopt;
  skipProfileTierLevel(reader, maxSubLayersMinus1);
  reader.unsignedGolomb();  // sps_seq_parameter_set_id
  const uint32_t chromaFormat = reader.unsignedGolomb();
  if (chromaFormat > 3) return std::nullopt;
  bool separatePlanes = false;
  if (chromaFormat == 3) separatePlanes = reader.bits(1) != 0;
  // Held in 64 bits so that the later sums and doublings cannot wrap.
  const uint64_t codedWidth = reader.unsignedGolomb();
  const uint64_t codedHeight = reader.unsignedGolomb();
  uint64_t left = 0, right = 0, top = 0, bottom = 0;
  if (reader.bits(1) != 0) {
    left = reader.unsignedGolomb();
    right = reader.unsignedGolomb();
    top = reader.unsignedGolomb();
    bottom = reader.unsignedGolomb();
  }
  const uint64_t bitDepthLuma = uint64_t{reader.unsignedGolomb()} + 8;
  const uint64_t bitDepthChroma = uint64_t{reader.unsignedGolomb()} + 8;
  reader.unsignedGolomb();  // log2_max_pic_order_cnt_lsb_minus4
  const bool orderingForEveryLayer = reader.bits(1) != 0;
  // Without the flag a single triple is stored, so the loop starts at the last layer and runs
  // once.
  for (int i = orderingForEveryLayer ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    reader.unsignedGolomb();
    reader.unsignedGolomb();
    reader.unsignedGolomb();
  }
  const uint64_t log2MinCodingBlock = uint64_t{reader.unsignedGolomb()} + 3;
  const uint64_t log2CodingTreeBlock = log2MinCodingBlock + reader.unsignedGolomb();
  const uint64_t log2MinTransformBlock = uint64_t{reader.unsignedGolomb()} + 2;
  const uint64_t log2MaxTransformBlock = log2MinTransformBlock + reader.unsignedGolomb();
  const uint64_t depthInter = reader.unsignedGolomb();
  const uint64_t depthIntra = reader.unsignedGolomb();
  if (!reader.ok()) return std::nullopt;

  // The conformance window counts in chroma samples: two luma samples across (4:2:0, 4:2:2) and
  // down (4:2:0) where chroma is subsampled.
  const bool chroma = chromaFormat != 0 && !separatePlanes;
  const uint64_t unitX = chroma && chromaFormat != 3 ? 2 : 1;
  const uint64_t unitY = chroma && chromaFormat == 1 ? 2 : 1;
  // A 4:2:0 picture coded 1088 rows high with a bottom offset of 4 loses 2 * 4 = 8 rows and shows
  // 1080.
  const uint64_t cropX = unitX * (left + right);
  const uint64_t cropY = unitY * (top + bottom);
  // The crop must leave at least one pixel each way, so the subtractions below cannot wrap; a
  // coded size of zero fails here too.
  if (cropX >= codedWidth || cropY >= codedHeight || codedWidth > UINT32_MAX || codedHeight > UINT32_MAX)
    return std::nullopt;

  HEVCSequenceHeader header;
  header.width = static_cast<uint32_t>(codedWidth - cropX);
  header.height = static_cast<uint32_t>(codedHeight - cropY);
  // libde265's own limits come first (it refuses these silently), then the checks it prints about.
  if (log2MinCodingBlock > 6 || log2CodingTreeBlock > 6 || log2MinTransformBlock > 5 || log2MaxTransformBlock > 5) {
    header.decodable = false;
    return header;
  }
  const uint64_t minCodingBlock = uint64_t{1} << log2MinCodingBlock;
  header.decodable = depthInter + log2MinTransformBlock <= log2CodingTreeBlock &&
                     depthIntra + log2MinTransformBlock <= log2CodingTreeBlock &&
                     codedWidth % minCodingBlock == 0 && codedHeight % minCodingBlock == 0 &&
                     log2MinTransformBlock <= log2MinCodingBlock &&
                     log2MaxTransformBlock <= std::min<uint64_t>(log2CodingTreeBlock, 5) && bitDepthLuma <= 16 &&
                     bitDepthChroma <= 16;
  return header;
}

}  // namespace

std::optional<HEVCSequenceHeader> readHEVCSequenceHeader(std::span<const uint8_t> hvcC) {
  if (hvcC.size() < kConfigurationHeader + 1) return std::nullopt;
  size_t position = kConfigurationHeader;
  const size_t arrays = hvcC[position++];
  for (size_t a = 0; a < arrays; ++a) {
    // The position never passes the end, so this unsigned subtraction cannot wrap.
    if (hvcC.size() - position < 3) return std::nullopt;
    const uint8_t type = hvcC[position] & 0x3F;
    const size_t units = size_t{hvcC[position + 1]} << 8 | hvcC[position + 2];
    position += 3;
    for (size_t u = 0; u < units; ++u) {
      if (hvcC.size() - position < 2) return std::nullopt;
      const size_t length = size_t{hvcC[position]} << 8 | hvcC[position + 1];
      position += 2;
      if (hvcC.size() - position < length) return std::nullopt;
      // The first set decides: if it cannot be read, the result is absent and later units are not
      // tried.
      if (type == kSequenceParameterSet) return readSequenceParameterSet(hvcC.subspan(position, length));
      position += length;
    }
  }
  return std::nullopt;
}

}  // namespace orbisk
