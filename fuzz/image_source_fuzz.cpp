// Opens arbitrary bytes as an image source and asks every question a caller asks. Pixels are
// decoded only for small claimed sizes so that the fuzzer spends its time on the parsers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "OrbiskCore/platform/image_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  const std::optional<orbisk::ImageSource> source = orbisk::ImageSource::fromBytes(bytes);
  if (!source) return 0;
  (void)source->type();
  (void)source->status();
  (void)source->count();
  (void)source->hasHDRGainMap();
  (void)source->metadata();
  const std::optional<orbisk::ImageProperties> properties = source->properties();
  if (properties && properties->pixelWidth * properties->pixelHeight <= 256 * 256) (void)source->createImage();
  return 0;
}
