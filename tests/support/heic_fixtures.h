#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orbisk::testing {

struct HEICColor {
  uint16_t primaries = 1;
  uint16_t transfer = 13;
  uint16_t matrix = 6;
};

struct HEICRecipe {
  int width = 64;
  int height = 48;
  int bitDepth = 8;          // 8 or 10
  bool alpha = false;
  int orientation = 1;       // EXIF value 1...8; libheif writes the matching irot/imir
  int images = 1;            // top-level images (the first is the primary)
  int quality = 90;
  std::vector<uint8_t> exif;  // TIFF bytes (libheif adds the HEIF offset field)
  std::string xmp;
  std::vector<uint8_t> iccProfile;
  std::optional<HEICColor> nclx;
  unsigned seed = 1;
  bool av1 = false;          // code the pictures with AV1 (libheif then writes an AVIF)
};

// Interleaved 8-bit RGB(A) samples of the synthetic picture the HEIC fixtures encode.
std::vector<uint8_t> heicPixels(int width, int height, int components, unsigned seed);

// Encodes the synthetic picture as HEIC with libheif's own encoder (x265), or as AVIF (aom).
std::vector<uint8_t> makeHEIC(const HEICRecipe& recipe);

// Pixels as libheif decodes the primary image: 8-bit interleaved RGB, with or without the file's
// rotation and mirroring applied.
struct DecodedHEIC {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
DecodedHEIC decodeHEICWithLibheif(const std::vector<uint8_t>& heic, bool applyTransformations);

// `heic` (a single coded picture 256...510 pixels wide, as libheif writes it) with the coded width
// in its sequence parameter set one less: no longer a whole number of coding blocks, which libde265
// refuses (and says so on standard error). The file's size and every other byte stay as they were.
std::vector<uint8_t> withMisalignedCodedWidth(std::vector<uint8_t> heic);

// ---- byte-level builders ----

void appendBE(std::vector<uint8_t>& out, uint64_t value, int bytes);
std::vector<uint8_t> makeBox(const std::string& type, const std::vector<uint8_t>& payload);
std::vector<uint8_t> makeFullBox(const std::string& type, uint8_t version, uint32_t flags,
                                 const std::vector<uint8_t>& payload);

// A box of the file-level meta box, opened down to the containers that the edits touch
// (meta, iprp, ipco, iinf, iref); every other box stays as its payload bytes.
struct BoxNode {
  std::string type;
  std::vector<uint8_t> head;  // a container's bytes before its children; a leaf's whole payload
  std::vector<BoxNode> children;
  bool container = false;

  BoxNode* child(const std::string& childType);
  std::vector<uint8_t> serialize() const;
};

// Rewrites the meta box of a HEIF file through `edit` and moves the file offsets of item data
// behind the meta box by as much as the box grew or shrank.
std::vector<uint8_t> editMeta(const std::vector<uint8_t>& heif, const std::function<void(BoxNode& meta)>& edit);

// Edits for editMeta:
uint32_t primaryItemOf(BoxNode& meta);
// Appends `property` (a whole box) to ipco and associates it with `itemId` after its others.
void addProperty(BoxNode& meta, const std::vector<uint8_t>& property, uint32_t itemId, bool essential);
// Drops every association of `itemId` with a property of `type`.
void removeAssociations(BoxNode& meta, uint32_t itemId, const std::string& type);
// Replaces the URN of every auxC property that reads `from`.
void replaceAuxiliaryType(BoxNode& meta, const std::string& from, const std::string& to);
// Adds an item (infe version 2) and a reference from it.
void addItem(BoxNode& meta, uint32_t id, const std::string& type);
// Item locations (file offsets as in the unedited file; editMeta moves them with the rest).
void addItemLocation(BoxNode& meta, uint32_t id, uint64_t offset, uint64_t length);
void copyItemLocation(BoxNode& meta, uint32_t from, uint32_t to);
void addReference(BoxNode& meta, const std::string& type, uint32_t from, const std::vector<uint32_t>& to);

}  // namespace orbisk::testing
