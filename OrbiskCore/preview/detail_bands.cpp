#include "OrbiskCore/preview/detail_bands.h"

#include <algorithm>

namespace orbisk {

std::vector<PixelRect> detailBands(const PixelRect& rect, int64_t bandPixels) {
  if (rect.width <= 0 || rect.height <= 0) return {};
  const int64_t rows = std::max(bandPixels / rect.width, kLeastBandRows);
  int64_t count = (rect.height + rows - 1) / rows;
  // An odd count puts one band across the middle instead of a boundary: one band more, unless
  // that makes them too low, then one fewer.
  if (count % 2 == 0) count += rect.height / (count + 1) >= kLeastBandRows ? 1 : -1;
  if (count <= 1) return {rect};

  const auto band = [&](int64_t index) {
    const int64_t top = rect.y + rect.height * index / count;
    const int64_t bottom = rect.y + rect.height * (index + 1) / count;
    return PixelRect{rect.x, top, rect.width, bottom - top};
  };
  std::vector<PixelRect> bands;
  bands.reserve(static_cast<size_t>(count));
  const int64_t middle = count / 2;
  bands.push_back(band(middle));
  for (int64_t step = 1; step <= middle; ++step) {
    bands.push_back(band(middle - step));
    bands.push_back(band(middle + step));
  }
  return bands;
}

}  // namespace orbisk
