#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "OrbiskCore/enhancement/photo_enhancer.h"
#include "OrbiskCore/enhancement/sample_layout.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/platform/file_descriptor.h"
#include "OrbiskCore/platform/work_folder.h"

namespace orbisk::PhotoEnhancer {
namespace {

// One band of the pixel file, written whole; a failure is raised with the file's path.
void writeBand(int fd, std::span<const uint8_t> band, const std::filesystem::path& path) {
  if (const int error = writeAll(fd, band)) failTemporaryWrite("cannot write the pixel file", path, error);
}

}  // namespace

std::string writePixels(const RasterImage& image, const std::filesystem::path& path, const CancellationToken& token) {
  return detail::writePixels(image, path, token, nullptr);
}

std::string detail::writePixels(const RasterImage& image, const std::filesystem::path& path,
                                const CancellationToken& token, const BandObserver& afterBand) {
  const auto samples = sampleLayout(image);
  if (!samples) throw PhotoProcessingError::encoding();
  const size_t channels = samples->gray ? 1 : 3;
  const size_t width = static_cast<size_t>(image.width());
  const size_t rowBytes = width * channels;

  // Closed by its owner on every path; an error while closing changes nothing that was written.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid()) failTemporaryWrite("cannot create the pixel file", path, errno);

  // One band is converted at a time, so the file costs no second full-size buffer.
  std::vector<uint8_t> band(rowBytes * static_cast<size_t>(std::min(kPixelBandRows, image.height())));
  for (int first = 0; first < image.height(); first += kPixelBandRows) {
    token.check();
    const int rows = std::min(kPixelBandRows, image.height() - first);
    uint8_t* out = band.data();
    for (int y = first; y < first + rows; ++y) {
      const uint8_t* in = image.row(y) + samples->firstSample;
      if (samples->pixelBytes == channels) {
        std::copy(in, in + rowBytes, out);
        out += rowBytes;
        continue;
      }
      for (size_t x = 0; x < width; ++x, in += samples->pixelBytes) {
        for (size_t c = 0; c < channels; ++c) *out++ = in[c];
      }
    }
    writeBand(file.get(), std::span(band).first(rowBytes * static_cast<size_t>(rows)), path);
    if (afterBand) afterBand(first, rows);
  }
  return samples->gray ? "--gray" : "--rgb";
}

}  // namespace orbisk::PhotoEnhancer
