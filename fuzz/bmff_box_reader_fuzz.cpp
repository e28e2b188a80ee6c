// Feeds arbitrary bytes to the ISO-BMFF box reader and everything built on it, the HEVC sequence
// header reader of every item's configurations among them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "OrbiskCore/platform/heif/bmff_box_reader.h"
#include "OrbiskCore/platform/heif/hevc_sequence_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbisk::bmff;
  const std::span<const uint8_t> file(data, size);
  (void)readFileType(file);
  const BoxList boxes = readBoxes(file);
  for (const Box& box : boxes.boxes) (void)readBoxes(box.payload);
  const std::optional<HEIFMeta> meta = readHEIFMeta(file);
  if (!meta) return 0;
  for (const ItemInfo& item : meta->items) {
    (void)orientationOf(*meta, item.id);
    (void)auxiliaryTypesOf(*meta, item.id);
    (void)itemData(*meta, file, item.id, 4096);
    (void)gridOutputSize(*meta, file, item.id);
    for (const std::span<const uint8_t> configuration : hevcConfigurationsOf(*meta, item.id))
      (void)orbisk::readHEVCSequenceHeader(configuration);
  }
  (void)hasToneMapItem(*meta);
  (void)itemDataInside(*meta, size);
  return 0;
}
