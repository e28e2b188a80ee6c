/*
 * Builds HEIC files in memory with libheif, decodes them back to RGB, and patches their bytes to
 * get variants the encoder would not write. Structural changes go through editMeta: it splits the
 * file into boxes, parses the meta box into a BoxNode tree, lets a callback change that tree, then
 * serializes it and moves the file offsets in iloc by the change in size. The editing functions
 * below it work on that tree and don't correct offsets themselves, so they belong inside an
 * editMeta callback. They share no state: iloc and ipma stay raw bytes in their nodes and are
 * parsed and written back in each edit. Broken input and libheif errors end in exceptions.
 */
#include "support/heic_fixtures.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <libheif/heif.h>

// The x265 encoder that makes the fixtures keeps a few buffers until the process ends; that is
// its own business, not a leak of ours. LeakSanitizer asks this hook (unused without it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace orbisk::testing {
namespace {

void check(heif_error error, const char* what) {
  if (error.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + error.message);
}

// libheif's write callback: `userdata` is the vector that makeHEIC hands to heif_context_write.
// The bytes are appended, so output that arrives in several pieces would still join up in order.
heif_error appendToVector(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Reads a big-endian number of `bytes` bytes. Zero bytes give 0, which the iloc parser relies on
// for fields whose declared width is 0.
uint64_t readBE(const std::vector<uint8_t>& data, size_t offset, int bytes) {
  if (offset + static_cast<size_t>(bytes) > data.size()) throw std::runtime_error("fixture: read past end");
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | data[offset + static_cast<size_t>(i)];
  return value;
}

// Overwrites in place, from the last byte to the first: 0x0102 in two bytes stores 02 at offset +
// 1, then 01 at offset. It doesn't check the range; addItem, its caller, reads the same field
// through readBE first, which does.
void writeBE(std::vector<uint8_t>& data, size_t offset, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) data[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
}

// A box as found in the file: `offset` is where its header starts and `size` counts the header
// too, so the payload runs from offset + headerSize to offset + size.
struct RawBox {
  std::string type;
  size_t offset = 0;
  size_t headerSize = 8;
  size_t size = 0;
};

// Lists the sibling boxes in [begin, end) without descending into them. They must fill the range
// exactly; a box that runs past `end` throws.
std::vector<RawBox> splitBoxes(const std::vector<uint8_t>& data, size_t begin, size_t end) {
  std::vector<RawBox> boxes;
  while (begin < end) {
    RawBox box;
    box.offset = begin;
    box.size = readBE(data, begin, 4);
    box.type.assign(reinterpret_cast<const char*>(data.data() + begin + 4), 4);
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, making the header
    // 16 bytes long; a size of 0 means that the box reaches to the end of the range.
    if (box.size == 1) {
      box.size = readBE(data, begin + 8, 8);
      box.headerSize = 16;
    } else if (box.size == 0) {
      box.size = end - begin;
    }
    // The lower bound also keeps the loop going forward: a box smaller than its own header could
    // leave `begin` almost where it was.
    if (box.size < box.headerSize || begin + box.size > end) throw std::runtime_error("fixture: bad box");
    boxes.push_back(box);
    begin += box.size;
  }
  return boxes;
}

// Bytes between a container's header and its first child. meta and iref have version and flags (4
// bytes); iinf adds an item count of 2 bytes in version 0 and 4 bytes otherwise, hence 6 or 8.
size_t headSize(const std::string& type, const std::vector<uint8_t>& data, size_t payload) {
  if (type == "meta" || type == "iref") return 4;
  if (type == "iinf") return data[payload] == 0 ? 6 : 8;
  return 0;  // iprp, ipco
}

// Turns a box into a tree node. For the five container types `head` keeps just the fixed fields
// and the rest becomes children; for other boxes `head` is the whole payload, untouched. Either
// way head followed by the children gives the payload back, which is what BoxNode::serialize
// depends on.
BoxNode parseNode(const std::vector<uint8_t>& data, const RawBox& raw) {
  static const char* kContainers[] = {"meta", "iprp", "ipco", "iinf", "iref"};
  BoxNode node;
  node.type = raw.type;
  const size_t payload = raw.offset + raw.headerSize;
  const size_t end = raw.offset + raw.size;
  for (const char* container : kContainers) node.container = node.container || raw.type == container;
  if (!node.container) {
    node.head.assign(data.begin() + static_cast<long>(payload), data.begin() + static_cast<long>(end));
    return node;
  }
  const size_t head = headSize(raw.type, data, payload);
  node.head.assign(data.begin() + static_cast<long>(payload), data.begin() + static_cast<long>(payload + head));
  for (const RawBox& child : splitBoxes(data, payload + head, end)) node.children.push_back(parseNode(data, child));
  return node;
}

// One contiguous piece of an item's data. Its offset counts from the Location's `base`, and
// `index` is present in the file only when the iloc box declares a width for it.
struct Extent {
  uint64_t index = 0, offset = 0, length = 0;
};
// Where one item's data lies. With `method` 0 the offsets are positions in the file, so they have
// to move when the meta box changes size; other methods don't count from the start of the file.
struct Location {
  uint32_t item = 0;
  int method = 0;
  uint64_t dataReference = 0, base = 0;
  std::vector<Extent> extents;
};
// A parsed iloc payload. The four sizes are field widths in bytes as the box declares them, and
// serializeILOC writes with the same widths, so a value must fit the width held here.
struct Locations {
  int version = 0, offsetSize = 4, lengthSize = 4, baseSize = 0, indexSize = 0;
  std::vector<Location> entries;
};

// Decodes an iloc payload, beginning with its version byte. Widths come packed in half bytes: 0x44
// at position 4 means four-byte offsets and four-byte lengths. Item ids and the item count take 2
// bytes below version 2 and 4 bytes from there on.
Locations parseILOC(const std::vector<uint8_t>& iloc) {
  Locations l;
  l.version = iloc[0];
  size_t p = 4;
  l.offsetSize = iloc[p] >> 4;
  l.lengthSize = iloc[p] & 15;
  l.baseSize = iloc[p + 1] >> 4;
  // Version 0 has no index width, and its low half byte is reserved, so it is read as 0 rather
  // than taken for a width.
  l.indexSize = l.version >= 1 ? (iloc[p + 1] & 15) : 0;
  p += 2;
  const int idSize = l.version < 2 ? 2 : 4;
  const uint64_t items = readBE(iloc, p, idSize);
  p += static_cast<size_t>(idSize);
  for (uint64_t i = 0; i < items; ++i) {
    Location e;
    e.item = static_cast<uint32_t>(readBE(iloc, p, idSize));
    p += static_cast<size_t>(idSize);
    if (l.version >= 1) {
      // The construction method is the low four bits of a 16-bit field that exists from version 1
      // on; the upper twelve bits are reserved.
      e.method = static_cast<int>(readBE(iloc, p, 2) & 15);
      p += 2;
    }
    e.dataReference = readBE(iloc, p, 2);
    p += 2;
    e.base = readBE(iloc, p, l.baseSize);
    p += static_cast<size_t>(l.baseSize);
    const uint64_t extents = readBE(iloc, p, 2);
    p += 2;
    for (uint64_t x = 0; x < extents; ++x) {
      Extent extent;
      extent.index = readBE(iloc, p, l.indexSize);
      p += static_cast<size_t>(l.indexSize);
      extent.offset = readBE(iloc, p, l.offsetSize);
      p += static_cast<size_t>(l.offsetSize);
      extent.length = readBE(iloc, p, l.lengthSize);
      p += static_cast<size_t>(l.lengthSize);
      e.extents.push_back(extent);
    }
    l.entries.push_back(e);
  }
  return l;
}

// The inverse of parseILOC; both must agree on field order and on the version checks. With
// unchanged widths, version and entries the length stays the same, which editMeta needs when it
// rewrites offsets after measuring the meta box.
std::vector<uint8_t> serializeILOC(const Locations& l) {
  std::vector<uint8_t> out;
  appendBE(out, static_cast<uint64_t>(l.version), 1);
  appendBE(out, 0, 3);
  appendBE(out, static_cast<uint64_t>(l.offsetSize << 4 | l.lengthSize), 1);
  appendBE(out, static_cast<uint64_t>(l.baseSize << 4 | l.indexSize), 1);
  const int idSize = l.version < 2 ? 2 : 4;
  appendBE(out, l.entries.size(), idSize);
  for (const Location& e : l.entries) {
    appendBE(out, e.item, idSize);
    if (l.version >= 1) appendBE(out, static_cast<uint64_t>(e.method), 2);
    appendBE(out, e.dataReference, 2);
    appendBE(out, e.base, l.baseSize);
    appendBE(out, e.extents.size(), 2);
    for (const Extent& x : e.extents) {
      appendBE(out, x.index, l.indexSize);
      appendBE(out, x.offset, l.offsetSize);
      appendBE(out, x.length, l.lengthSize);
    }
  }
  return out;
}

// Adds `delta` to the file offsets (construction method 0) of the iloc payload.
void shiftLocations(std::vector<uint8_t>& iloc, int64_t delta) {
  // A negative delta works through unsigned wrap-around: 1000 plus the converted -20 is 980.
  Locations l = parseILOC(iloc);
  for (Location& e : l.entries) {
    if (e.method != 0) continue;
    // The base counts for all extents of an item, so moving it once moves them together. Changing
    // the extents as well would apply the delta twice. When the box has no base field, a changed
    // base would not be written, so the extents move instead.
    if (l.baseSize > 0) {
      e.base += static_cast<uint64_t>(delta);
    } else {
      for (Extent& x : e.extents) x.offset += static_cast<uint64_t>(delta);
    }
  }
  iloc = serializeILOC(l);
}

// Links an item to a property by its position in ipco, counted from 1; index 0 stands for no
// property.
struct Association {
  uint16_t index;
  bool essential;
};
struct ItemAssociations {
  uint32_t item;
  std::vector<Association> associations;
};

struct PropertyAssociations {
  uint8_t version = 0;
  uint32_t flags = 0;
  std::vector<ItemAssociations> entries;
};

// Decodes an ipma payload. Flag bit 0 selects the width of an association, and its top bit is the
// essential mark: the byte 0x83 is property 3, essential, and so is 0x8003 in the wide form.
PropertyAssociations parseIPMA(const std::vector<uint8_t>& payload) {
  PropertyAssociations ipma;
  ipma.version = payload[0];
  ipma.flags = static_cast<uint32_t>(readBE(payload, 1, 3));
  size_t p = 4;
  const uint64_t count = readBE(payload, p, 4);
  p += 4;
  for (uint64_t i = 0; i < count; ++i) {
    ItemAssociations entry;
    const int idSize = ipma.version < 1 ? 2 : 4;
    entry.item = static_cast<uint32_t>(readBE(payload, p, idSize));
    p += static_cast<size_t>(idSize);
    const uint64_t n = readBE(payload, p, 1);
    p += 1;
    for (uint64_t a = 0; a < n; ++a) {
      if (ipma.flags & 1) {
        const uint64_t v = readBE(payload, p, 2);
        entry.associations.push_back({static_cast<uint16_t>(v & 0x7FFF), (v & 0x8000) != 0});
        p += 2;
      } else {
        const uint64_t v = readBE(payload, p, 1);
        entry.associations.push_back({static_cast<uint16_t>(v & 0x7F), (v & 0x80) != 0});
        p += 1;
      }
    }
    ipma.entries.push_back(entry);
  }
  return ipma;
}

// The inverse of parseIPMA. The number of associations per item is a single byte, so an item can
// have at most 255, and an index must fit the 7 or 15 bits that the flag selects.
std::vector<uint8_t> serializeIPMA(const PropertyAssociations& ipma) {
  std::vector<uint8_t> out;
  appendBE(out, ipma.version, 1);
  appendBE(out, ipma.flags, 3);
  appendBE(out, ipma.entries.size(), 4);
  for (const ItemAssociations& entry : ipma.entries) {
    appendBE(out, entry.item, ipma.version < 1 ? 2 : 4);
    appendBE(out, entry.associations.size(), 1);
    for (const Association& a : entry.associations) {
      if (ipma.flags & 1)
        appendBE(out, (a.essential ? 0x8000u : 0u) | a.index, 2);
      else
        appendBE(out, (a.essential ? 0x80u : 0u) | a.index, 1);
    }
  }
  return out;
}

// Turns a failed child lookup into an exception that names the box, so that the edits can chain
// lookups without testing pointers.
BoxNode& need(BoxNode* node, const char* what) {
  if (!node) throw std::runtime_error(std::string("fixture: no ") + what);
  return *node;
}

}  // namespace

// Tightly packed test pixels: red grows from left to right, green from top to bottom, and blue
// depends on the seed. Width and height must be at least 2, because the gradients divide by width
// - 1 and height - 1.
std::vector<uint8_t> heicPixels(int width, int height, int components, unsigned seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
  // Smooth, distinct corners so that a turn or a flip is unmistakable even after lossy coding.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * components];
      p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      p[2] = static_cast<uint8_t>((seed * 37 + static_cast<unsigned>(x + y) * 2) % 256);
      // Alpha runs from 128 at the left edge to 255 at the right, so no pixel is fully
      // transparent.
      if (components == 4) p[3] = static_cast<uint8_t>(128 + (x * 127) / (width - 1));
    }
  return pixels;
}

// Encodes `recipe.images` pictures into one file, shifting the seed by one for each so that they
// differ. libheif takes the first encoded image as the primary one. The raw pointers go into
// owners as soon as their check has passed, so a later throw still releases them.
std::vector<uint8_t> makeHEIC(const HEICRecipe& recipe) {
  heif_init(nullptr);
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
  heif_encoder* rawEncoder = nullptr;
  check(heif_context_get_encoder_for_format(context.get(), recipe.av1 ? heif_compression_AV1 : heif_compression_HEVC,
                                            &rawEncoder),
        "encoder");
  std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, heif_encoder_release);
  check(heif_encoder_set_lossy_quality(encoder.get(), recipe.quality), "quality");
  std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                      heif_encoding_options_free);
  options->save_alpha_channel = recipe.alpha ? 1 : 0;
  options->image_orientation = static_cast<heif_orientation>(recipe.orientation);
  // Otherwise libheif leaves the nclx colour box out for older viewers' sake.
  if (recipe.nclx) options->macOS_compatibility_workaround_no_nclx_profile = 0;

  const int components = recipe.alpha ? 4 : 3;
  for (int index = 0; index < recipe.images; ++index) {
    const bool deep = recipe.bitDepth > 8;
    const heif_chroma chroma = deep ? (recipe.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (recipe.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    check(heif_image_create(recipe.width, recipe.height, heif_colorspace_RGB, chroma, &rawImage), "image");
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    check(heif_image_add_plane(image.get(), heif_channel_interleaved, recipe.width, recipe.height, recipe.bitDepth), "plane");
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const std::vector<uint8_t> pixels = heicPixels(recipe.width, recipe.height, components, recipe.seed + static_cast<unsigned>(index));
    for (int y = 0; y < recipe.height; ++y)
      for (int i = 0; i < recipe.width * components; ++i) {
        const uint8_t value = pixels[static_cast<size_t>(y) * recipe.width * components + i];
        if (!deep) {
          plane[static_cast<size_t>(y) * stride + i] = value;
        } else {
          // Stretches 8 bits to the full range of the deeper sample: at 10 bits, 255 becomes 1023
          // and 128 becomes 513. The sample is then stored low byte first, as the _LE chroma
          // formats require.
          const uint16_t sample = static_cast<uint16_t>(value * ((1 << recipe.bitDepth) - 1) / 255);
          plane[static_cast<size_t>(y) * stride + 2 * i] = static_cast<uint8_t>(sample & 0xFF);
          plane[static_cast<size_t>(y) * stride + 2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
      }
    if (!recipe.iccProfile.empty())
      check(heif_image_set_raw_color_profile(image.get(), "prof", recipe.iccProfile.data(), recipe.iccProfile.size()), "icc");
    if (recipe.nclx) {
      heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
      heif_nclx_color_profile_set_color_primaries(nclx, recipe.nclx->primaries);
      heif_nclx_color_profile_set_transfer_characteristics(nclx, recipe.nclx->transfer);
      heif_nclx_color_profile_set_matrix_coefficients(nclx, recipe.nclx->matrix);
      nclx->full_range_flag = 1;
      const heif_error error = heif_image_set_nclx_color_profile(image.get(), nclx);
      // Freed before the check, because the check may throw and this pointer has no owner.
      heif_nclx_color_profile_free(nclx);
      check(error, "nclx");
    }
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle), "encode");
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    // Exif and XMP are attached to the first image alone, even when the recipe asks for several.
    if (index == 0) {
      if (!recipe.exif.empty())
        check(heif_context_add_exif_metadata(context.get(), handle.get(), recipe.exif.data(), static_cast<int>(recipe.exif.size())),
              "exif");
      if (!recipe.xmp.empty())
        check(heif_context_add_XMP_metadata(context.get(), handle.get(), recipe.xmp.data(), static_cast<int>(recipe.xmp.size())),
              "xmp");
    }
  }
  std::vector<uint8_t> out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = appendToVector;
  check(heif_context_write(context.get(), &writer, &out), "write");
  return out;
}

// Decodes the primary image to packed 8-bit RGB. Without `applyTransformations` the pixels come
// out as coded, before any rotation or mirroring that the file declares.
DecodedHEIC decodeHEICWithLibheif(const std::vector<uint8_t>& heic, bool applyTransformations) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
  check(heif_context_read_from_memory_without_copy(context.get(), heic.data(), heic.size(), nullptr), "read");
  heif_image_handle* rawHandle = nullptr;
  check(heif_context_get_primary_image_handle(context.get(), &rawHandle), "primary");
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
  std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(heif_decoding_options_alloc(),
                                                                                      heif_decoding_options_free);
  options->ignore_transformations = applyTransformations ? 0 : 1;
  heif_image* rawImage = nullptr;
  check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get()), "decode");
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
  DecodedHEIC decoded;
  decoded.width = heif_image_get_width(image.get(), heif_channel_interleaved);
  decoded.height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // Rows are copied one at a time because the plane's stride may be larger than width * 3; the
  // padding is left behind.
  for (int y = 0; y < decoded.height; ++y)
    decoded.rgb.insert(decoded.rgb.end(), plane + static_cast<size_t>(y) * stride,
                       plane + static_cast<size_t>(y) * stride + static_cast<size_t>(decoded.width) * 3);
  return decoded;
}

// Makes the coded width in the HEVC parameter set odd by flipping a single bit. The file keeps its
// length, so no box size or offset needs correcting. It expects an HEVC file with a coded width
// from 256 to 510.
std::vector<uint8_t> withMisalignedCodedWidth(std::vector<uint8_t> heic) {
  // The sequence parameter set: NAL type 33 (header 42 01) after its two-byte length in hvcC.
  constexpr uint8_t kHeader[] = {0x42, 0x01};
  const size_t at = static_cast<size_t>(std::search(heic.begin(), heic.end(), std::begin(kHeader), std::end(kHeader)) -
                                        heic.begin());
  if (at + 2 >= heic.size()) throw std::runtime_error("fixture: no sequence parameter set");
  // Bit positions count payload bits, emulation-prevention bytes (00 00 03) left out.
  std::vector<size_t> byteOf;  // payload byte -> file offset
  // Maps payload bytes to file positions, so the bytes 00 00 03 01 yield entries for 00, 00 and
  // 01. The first 64 payload bytes are mapped; reading beyond them throws from `at`.
  for (size_t i = at, zeros = 0; i < heic.size() && byteOf.size() < 64; ++i) {
    if (zeros >= 2 && heic[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = heic[i] == 0 ? zeros + 1 : 0;
    byteOf.push_back(i);
  }
  size_t bit = 0;
  const auto read = [&](int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++bit) value = value << 1 | ((heic[byteOf.at(bit / 8)] >> (7 - bit % 8)) & 1u);
    return value;
  };
  // Reads an unsigned Exp-Golomb number: n zeros, a one, then n more bits, with the value 2^n - 1
  // plus those bits. For example 00101 has n = 2 and gives 3 + 1 = 4.
  const auto golomb = [&] {
    int zeros = 0;
    while (read(1) == 0) ++zeros;
    return (1u << zeros) - 1 + read(zeros);
  };
  // Skips the two-byte NAL header and the four-bit id of the video parameter set.
  read(16 + 4);
  // Skipping a fixed 96 bits below is right only without sub-layers, since these would add fields
  // of their own to the profile and level part.
  if (read(3) != 0) throw std::runtime_error("fixture: sub-layers in the sequence parameter set");
  read(1);
  bit += 96;  // profile, tier and level
  golomb();
  // The parameter set's own id was read just before; this is the chroma format, and the value 3
  // (4:4:4) brings one extra flag ahead of the width.
  if (golomb() == 3) read(1);
  const size_t widthStart = bit;
  const uint32_t width = golomb();
  // These widths all take 17 bits, and an even one ends in a set bit. Width 320 is eight zeros, a
  // one and 65 in eight bits; clearing the last bit leaves 64, which reads as 319. The code keeps
  // its length, so the fields after it stay where they are.
  if (width < 256 || width > 510 || width % 2 != 0 || bit - widthStart != 17)
    throw std::runtime_error("fixture: coded width out of range");
  // Nine bits 0...01, then eight bits of (width - 255), which is odd: its last bit cleared is one less.
  --bit;
  heic[byteOf.at(bit / 8)] ^= static_cast<uint8_t>(1u << (7 - bit % 8));
  return heic;
}

// ---- byte-level builders ----

void appendBE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The size field includes the 8-byte header: a payload of 3 bytes gives a size of 11. Only the
// 32-bit form is written, so header and payload together must stay below 4 GiB.
std::vector<uint8_t> makeBox(const std::string& type, const std::vector<uint8_t>& payload) {
  if (type.size() != 4) throw std::invalid_argument("box type must have four characters");
  std::vector<uint8_t> out;
  appendBE(out, payload.size() + 8, 4);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> makeFullBox(const std::string& type, uint8_t version, uint32_t flags,
                                 const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> body;
  appendBE(body, version, 1);
  appendBE(body, flags, 3);
  body.insert(body.end(), payload.begin(), payload.end());
  return makeBox(type, body);
}

BoxNode* BoxNode::child(const std::string& childType) {
  for (BoxNode& node : children)
    if (node.type == childType) return &node;
  return nullptr;
}

// Builds the bytes from the leaves up, so box sizes always follow from the current contents and an
// edit never has to update them. Counts stored inside `head`, such as the one in iinf, are not
// derived and remain the edit's job.
std::vector<uint8_t> BoxNode::serialize() const {
  std::vector<uint8_t> payload = head;
  for (const BoxNode& node : children) {
    const std::vector<uint8_t> bytes = node.serialize();
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  return makeBox(type, payload);
}

// Returns a copy of `heif` with its meta box changed by `edit`; the bytes before and after that
// box are copied as they are.
std::vector<uint8_t> editMeta(const std::vector<uint8_t>& heif, const std::function<void(BoxNode& meta)>& edit) {
  const std::vector<RawBox> top = splitBoxes(heif, 0, heif.size());
  size_t metaIndex = top.size();
  for (size_t i = 0; i < top.size(); ++i)
    if (top[i].type == "meta") metaIndex = i;
  if (metaIndex == top.size()) throw std::runtime_error("fixture: no meta box");
  // A single delta is applied to the file offsets, which is right only when the item data lies
  // behind the meta box and moves with its end.
  for (size_t i = 0; i < metaIndex; ++i)
    if (top[i].type == "mdat") throw std::runtime_error("fixture: item data before the meta box");
  BoxNode meta = parseNode(heif, top[metaIndex]);
  edit(meta);
  // Measured after the edit and before the offsets change. If meta grows from 400 to 432 bytes,
  // the delta is 32 and an extent at 1000 moves to 1032. Shifting keeps the field widths, so the
  // second serialization has the same size and the delta stays true.
  const int64_t delta = static_cast<int64_t>(meta.serialize().size()) - static_cast<int64_t>(top[metaIndex].size);
  if (BoxNode* iloc = meta.child("iloc")) shiftLocations(iloc->head, delta);
  const std::vector<uint8_t> metaBytes = meta.serialize();
  std::vector<uint8_t> out(heif.begin(), heif.begin() + static_cast<long>(top[metaIndex].offset));
  out.insert(out.end(), metaBytes.begin(), metaBytes.end());
  out.insert(out.end(), heif.begin() + static_cast<long>(top[metaIndex].offset + top[metaIndex].size), heif.end());
  return out;
}

// The id follows the four bytes of version and flags, and is 16 bits wide in version 0 and 32 bits
// otherwise.
uint32_t primaryItemOf(BoxNode& meta) {
  const BoxNode& pitm = need(meta.child("pitm"), "pitm");
  return static_cast<uint32_t>(readBE(pitm.head, 4, pitm.head[0] == 0 ? 2 : 4));
}

// Appends a property and links it to an item. `property` must be a complete box with an 8-byte
// header, as makeBox returns it; the type and the payload are cut out of it.
void addProperty(BoxNode& meta, const std::vector<uint8_t>& property, uint32_t itemId, bool essential) {
  BoxNode& iprp = need(meta.child("iprp"), "iprp");
  BoxNode& ipco = need(iprp.child("ipco"), "ipco");
  BoxNode node;
  node.type.assign(reinterpret_cast<const char*>(property.data() + 4), 4);
  node.head.assign(property.begin() + 8, property.end());
  ipco.children.push_back(node);
  // Indices count from 1, so the size after the append is the new property's index. Appending
  // leaves the indices already in use valid.
  const auto index = static_cast<uint16_t>(ipco.children.size());
  BoxNode& ipmaNode = need(iprp.child("ipma"), "ipma");
  PropertyAssociations ipma = parseIPMA(ipmaNode.head);
  // An index of 128 or more would run into the essential bit of the one-byte form. Setting the
  // flag makes serializeIPMA write the existing associations in the wide form too.
  if (index > 0x7F) ipma.flags |= 1;
  bool found = false;
  for (ItemAssociations& entry : ipma.entries)
    if (entry.item == itemId) {
      entry.associations.push_back({index, essential});
      found = true;
    }
  if (!found) ipma.entries.push_back({itemId, {{index, essential}}});
  ipmaNode.head = serializeIPMA(ipma);
}

// Unlinks properties of the given type from one item but leaves them in ipco: other items may use
// them, and taking one out would renumber those behind it.
void removeAssociations(BoxNode& meta, uint32_t itemId, const std::string& type) {
  BoxNode& iprp = need(meta.child("iprp"), "iprp");
  BoxNode& ipco = need(iprp.child("ipco"), "ipco");
  BoxNode& ipmaNode = need(iprp.child("ipma"), "ipma");
  PropertyAssociations ipma = parseIPMA(ipmaNode.head);
  for (ItemAssociations& entry : ipma.entries) {
    if (entry.item != itemId) continue;
    std::vector<Association> kept;
    for (const Association& a : entry.associations)
      if (a.index == 0 || a.index > ipco.children.size() || ipco.children[a.index - 1].type != type) kept.push_back(a);
    entry.associations = kept;
  }
  ipmaNode.head = serializeIPMA(ipma);
}

// Compares the text up to its NUL and rebuilds the payload as version and flags, the new text and
// a NUL; bytes that followed the old text are dropped.
void replaceAuxiliaryType(BoxNode& meta, const std::string& from, const std::string& to) {
  BoxNode& ipco = need(need(meta.child("iprp"), "iprp").child("ipco"), "ipco");
  for (BoxNode& property : ipco.children) {
    if (property.type != "auxC" || property.head.size() < 4) continue;
    const std::string urn(reinterpret_cast<const char*>(property.head.data() + 4));
    if (urn != from) continue;
    std::vector<uint8_t> head(property.head.begin(), property.head.begin() + 4);
    head.insert(head.end(), to.begin(), to.end());
    head.push_back(0);
    property.head = head;
  }
}

// Declares an item without giving it data or properties. The id is written in 16 bits, so it must
// not exceed 65535, and `type` should be four characters, since it is inserted without a length.
void addItem(BoxNode& meta, uint32_t id, const std::string& type) {
  BoxNode& iinf = need(meta.child("iinf"), "iinf");
  std::vector<uint8_t> payload;
  appendBE(payload, id, 2);
  appendBE(payload, 0, 2);  // protection index
  payload.insert(payload.end(), type.begin(), type.end());
  payload.push_back(0);  // empty name
  const std::vector<uint8_t> infe = makeFullBox("infe", 2, 0, payload);
  BoxNode node;
  node.type = "infe";
  node.head.assign(infe.begin() + 8, infe.end());
  iinf.children.push_back(node);
  const int countBytes = iinf.head[0] == 0 ? 2 : 4;
  // The item count sits in the head of iinf, behind version and flags, and has to grow along with
  // the children.
  writeBE(iinf.head, 4, readBE(iinf.head, 4, countBytes) + 1, countBytes);
}

// `offset` is a position in the file as passed to editMeta: the new entry uses method 0 and is
// therefore shifted with the others once the edit is done.
void addItemLocation(BoxNode& meta, uint32_t id, uint64_t offset, uint64_t length) {
  BoxNode& iloc = need(meta.child("iloc"), "iloc");
  Locations l = parseILOC(iloc.head);
  // With a width of 0 the new values would not be stored at all. Widening affects the whole box;
  // the other entries then hold explicit zeros.
  if (l.offsetSize == 0) l.offsetSize = 8;
  if (l.lengthSize == 0) l.lengthSize = 8;
  Location e;
  e.item = id;
  e.extents.push_back({0, offset, length});
  l.entries.push_back(e);
  iloc.head = serializeILOC(l);
}

// Makes item `to` share the data of item `from`. When `from` has no location, nothing is added.
void copyItemLocation(BoxNode& meta, uint32_t from, uint32_t to) {
  BoxNode& iloc = need(meta.child("iloc"), "iloc");
  Locations l = parseILOC(iloc.head);
  for (const Location& e : l.entries)
    if (e.item == from) {
      // `e` refers into the vector that grows next, so the entry is copied first, and the loop
      // must stop right after the append, which may invalidate its iterators.
      Location copy = e;
      copy.item = to;
      l.entries.push_back(copy);
      break;
    }
  iloc.head = serializeILOC(l);
}

// Adds a reference box that lists the source id, the number of targets and the targets. In version
// 0, a reference from 2 to {1} has the payload 00 02 00 01 00 01. Adding iref may reallocate
// meta.children, so references to its nodes taken earlier must not be used afterwards.
void addReference(BoxNode& meta, const std::string& type, uint32_t from, const std::vector<uint32_t>& to) {
  if (!meta.child("iref")) {
    BoxNode iref;
    iref.type = "iref";
    iref.container = true;
    iref.head = {0, 0, 0, 0};
    meta.children.push_back(iref);
  }
  BoxNode& iref = *meta.child("iref");
  // The version of an iref box sets the id width for all references in it, so a new one has to
  // follow the box that is already there.
  const int idBytes = iref.head[0] == 0 ? 2 : 4;
  BoxNode node;
  node.type = type;
  appendBE(node.head, from, idBytes);
  appendBE(node.head, to.size(), 2);
  for (uint32_t id : to) appendBE(node.head, id, idBytes);
  iref.children.push_back(node);
}

}  // namespace orbisk::testing
