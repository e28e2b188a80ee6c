#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"

#include <csetjmp>
#include <memory>
#include <new>

#include "OrbiskCore/platform/jpeg/libjpeg_errors.h"
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk {
namespace {

// Stops a decode that has gone on too long: at a scan beyond the limit, or once the token is
// cancelled. libjpeg calls it before each row of blocks it reads from a multi-scan file and before
// each row it outputs, so the token is looked at thousands of times per second of decoding.
struct DecodeMonitor {
  jpeg_progress_mgr pub;
  const CancellationToken* token = nullptr;
  bool cancelled = false;
};

void monitorDecode(j_common_ptr info) {
  auto* monitor = reinterpret_cast<DecodeMonitor*>(info->progress);
  const auto* cinfo = reinterpret_cast<j_decompress_ptr>(info);
  if (monitor->token != nullptr && monitor->token->isCancelled()) monitor->cancelled = true;
  if (monitor->cancelled || cinfo->input_scan_number > kMaxJPEGScans) (*info->err->error_exit)(info);
}

// A decompressor that is always destroyed. The functions that call setjmp below create no object
// with a destructor after it, so a longjmp out of libjpeg skips no destructor.
struct Decompressor {
  jpeg_decompress_struct info{};
  // Warnings (corrupt data that libjpeg can step over) are not fatal: the data is decoded as far
  // as it goes, like other viewers do. The status of the source tells whether the file is whole.
  libjpeg::ErrorManager errors{};
  DecodeMonitor monitor{};

  explicit Decompressor(const CancellationToken* token = nullptr) {
    info.err = libjpeg::useErrorManager(errors);
    monitor.pub.progress_monitor = monitorDecode;
    monitor.token = token;
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

bool readHeaderFenced(Decompressor& d, std::span<const uint8_t> jpeg) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.info.mem->max_memory_to_use = kMaxJPEGMemory;
  d.info.progress = &d.monitor.pub;
  jpeg_mem_src(&d.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

bool decodeFenced(Decompressor& d, J_COLOR_SPACE outColorSpace, uint8_t* pixels, size_t bytesPerRow) {
  if (setjmp(d.errors.jump)) return false;
  d.info.out_color_space = outColorSpace;
  jpeg_start_decompress(&d.info);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = pixels + bytesPerRow * d.info.output_scanline;
    if (jpeg_read_scanlines(&d.info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

std::optional<JPEGHeader> headerOf(const jpeg_decompress_struct& info) {
  JPEGHeader header;
  header.width = static_cast<int>(info.image_width);
  header.height = static_cast<int>(info.image_height);
  if (header.width < 1 || header.height < 1) return std::nullopt;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: header.colorSpace = JPEGColorSpace::gray; break;
    case JCS_CMYK:
    case JCS_YCCK: header.colorSpace = JPEGColorSpace::cmyk; break;
    case JCS_RGB:
    case JCS_YCbCr: header.colorSpace = JPEGColorSpace::rgb; break;
    default: return std::nullopt;
  }
  header.adobeInverted = header.colorSpace == JPEGColorSpace::cmyk && info.saw_Adobe_marker;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const uint64_t factor = static_cast<uint64_t>(component.v_samp_factor > 0 ? component.v_samp_factor : 1);
    const uint64_t rows = (component.height_in_blocks + factor - 1) / factor * factor;
    header.coefficientBytes += uint64_t{component.width_in_blocks} * rows * DCTSIZE2 * sizeof(JCOEF);
  }
  return header;
}

}  // namespace

std::optional<JPEGHeader> readJPEGHeader(std::span<const uint8_t> jpeg) {
  Decompressor d;
  if (jpeg.empty() || !readHeaderFenced(d, jpeg)) return std::nullopt;
  return headerOf(d.info);
}

std::optional<RasterImage> decodeJPEG(std::span<const uint8_t> jpeg, std::vector<uint8_t> iccProfile,
                                      int64_t maxPixels, const CancellationToken* token) {
  JPEGDecodeTarget target;
  return decodeJPEGInto(jpeg, std::move(iccProfile), maxPixels, target, token);
}

std::optional<RasterImage> decodeJPEGInto(std::span<const uint8_t> jpeg, std::vector<uint8_t> iccProfile,
                                          int64_t maxPixels, JPEGDecodeTarget& target, const CancellationToken* token) {
  target.warnings = 0;
  Decompressor d(token);
  if (jpeg.empty() || !readHeaderFenced(d, jpeg)) return std::nullopt;
  const std::optional<JPEGHeader> header = headerOf(d.info);
  if (!header || int64_t{header->width} * header->height > maxPixels) return std::nullopt;

  RasterLayout layout;
  layout.width = header->width;
  layout.height = header->height;
  layout.bitsPerComponent = 8;
  J_COLOR_SPACE outColorSpace = JCS_RGB;
  switch (header->colorSpace) {
    case JPEGColorSpace::gray:
      outColorSpace = JCS_GRAYSCALE;
      layout.bitsPerPixel = 8;
      layout.colorModel = ColorModel::monochrome;
      break;
    case JPEGColorSpace::rgb:
      outColorSpace = JCS_RGB;
      layout.bitsPerPixel = 24;
      layout.colorModel = ColorModel::rgb;
      break;
    case JPEGColorSpace::cmyk:
      outColorSpace = JCS_CMYK;
      layout.bitsPerPixel = 32;
      layout.colorModel = ColorModel::cmyk;
      break;
  }
  layout.bytesPerRow = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.bitsPerPixel / 8);
  const size_t size = layout.bytesPerRow * static_cast<size_t>(layout.height);
  std::shared_ptr<std::vector<uint8_t>> pixels = target.pixels;
  try {
    if (!pixels) pixels = std::make_shared<std::vector<uint8_t>>();
    // A reused buffer of the right size is left as it is: every byte is about to be written.
    if (pixels->size() != size) pixels->resize(size);
  } catch (const std::bad_alloc&) {
    throw PhotoProcessingError::outOfMemory();
  }
  target.pixels = pixels;
  const bool decoded = decodeFenced(d, outColorSpace, pixels->data(), layout.bytesPerRow);
  target.warnings = static_cast<int>(d.errors.pub.num_warnings);
  if (!decoded) {
    if (d.monitor.cancelled) throw CancellationError();
    // libjpeg's own buffers: the system had no memory left, or the image needs more than the limit.
    if (d.errors.pub.msg_code == JERR_OUT_OF_MEMORY) throw PhotoProcessingError::outOfMemory();
    if (d.errors.pub.msg_code == JERR_NO_BACKING_STORE) throw PhotoProcessingError::tooLarge();
    return std::nullopt;
  }
  if (d.info.output_width != static_cast<JDIMENSION>(layout.width) ||
      d.info.output_height != static_cast<JDIMENSION>(layout.height) ||
      d.info.output_components != layout.bitsPerPixel / 8)
    return std::nullopt;
  // Adobe's CMYK JPEGs store 255 for no ink; the raster convention is 0 = no ink.
  if (header->adobeInverted)
    for (uint8_t& sample : *pixels) sample = static_cast<uint8_t>(255 - sample);
  return RasterImage(layout, std::move(pixels), 0, std::move(iccProfile));
}

}  // namespace orbisk
