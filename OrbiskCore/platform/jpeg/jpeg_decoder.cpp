#include "OrbiskCore/platform/jpeg/jpeg_decoder.h"

#include <algorithm>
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

// Running out of data is where libjpeg would make the rest of the picture up (grey blocks after a
// premature end): a small file declaring a huge picture would be decoded to gigabytes of it. It
// ends the decode as a fatal error does, with libjpeg's own text.
bool endsTheData(int code) { return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER; }

void emitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  ++info->err->num_warnings;
  if (endsTheData(info->err->msg_code)) (*info->err->error_exit)(info);
}

// A decompressor that is always destroyed. The functions that call setjmp below create no object
// with a destructor after it, so a longjmp out of libjpeg skips no destructor.
struct Decompressor {
  jpeg_decompress_struct info{};
  // Other warnings (corrupt data that libjpeg can step over) are not fatal: the data is decoded as
  // far as it goes, like other viewers do. The status of the source tells whether the file is whole.
  libjpeg::ErrorManager errors{};
  DecodeMonitor monitor{};

  explicit Decompressor(const CancellationToken* token = nullptr) {
    info.err = libjpeg::useErrorManager(errors);
    errors.pub.emit_message = emitMessage;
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

bool startFenced(Decompressor& d, J_COLOR_SPACE outColorSpace) {
  if (setjmp(d.errors.jump)) return false;
  d.info.out_color_space = outColorSpace;
  jpeg_start_decompress(&d.info);
  return true;
}

// Reads up to `count` rows into `rows`, as many as libjpeg gives; false on a fatal error.
bool readRowsFenced(Decompressor& d, JSAMPARRAY rows, JDIMENSION count, JDIMENSION& read) {
  if (setjmp(d.errors.jump)) return false;
  read = 0;
  while (read < count && d.info.output_scanline < d.info.output_height) {
    const JDIMENSION got = jpeg_read_scanlines(&d.info, rows + read, count - read);
    if (got == 0) return false;
    read += got;
  }
  return true;
}

bool finishFenced(Decompressor& d) {
  if (setjmp(d.errors.jump)) return false;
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

std::optional<JPEGHeader> readJPEGHeader(std::span<const uint8_t> jpeg, std::optional<FailureCause>* refusal) {
  Decompressor d;
  if (jpeg.empty()) return std::nullopt;
  if (!readHeaderFenced(d, jpeg)) {
    if (refusal != nullptr) *refusal = libjpeg::failureOf(d.errors);
    return std::nullopt;
  }
  return headerOf(d.info);
}

std::optional<RasterImage> decodeJPEG(std::span<const uint8_t> jpeg, std::vector<uint8_t> iccProfile,
                                      int64_t maxPixels, const CancellationToken* token) {
  JPEGDecodeTarget target;
  return decodeJPEGInto(jpeg, std::move(iccProfile), maxPixels, target, token);
}

namespace {

// The layout of the decoded pixels and libjpeg's output colour space for them.
struct OutputForm {
  RasterLayout layout;
  J_COLOR_SPACE colorSpace = JCS_RGB;
  bool adobeInverted = false;
};

// Opens the decode: reads the header and checks the size. Absent where decoding gives "absent".
std::optional<OutputForm> openDecode(Decompressor& d, std::span<const uint8_t> jpeg, int64_t maxPixels) {
  if (jpeg.empty() || !readHeaderFenced(d, jpeg)) return std::nullopt;
  const std::optional<JPEGHeader> header = headerOf(d.info);
  if (!header || int64_t{header->width} * header->height > maxPixels) return std::nullopt;

  OutputForm form;
  RasterLayout& layout = form.layout;
  layout.width = header->width;
  layout.height = header->height;
  layout.bitsPerComponent = 8;
  switch (header->colorSpace) {
    case JPEGColorSpace::gray:
      form.colorSpace = JCS_GRAYSCALE;
      layout.bitsPerPixel = 8;
      layout.colorModel = ColorModel::monochrome;
      break;
    case JPEGColorSpace::rgb:
      form.colorSpace = JCS_RGB;
      layout.bitsPerPixel = 24;
      layout.colorModel = ColorModel::rgb;
      break;
    case JPEGColorSpace::cmyk:
      form.colorSpace = JCS_CMYK;
      layout.bitsPerPixel = 32;
      layout.colorModel = ColorModel::cmyk;
      break;
  }
  layout.bytesPerRow = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.bitsPerPixel / 8);
  form.adobeInverted = header->adobeInverted;
  return form;
}

// What a failed decode means: cancellation and memory failures are raised; anything else is "absent".
void raiseFailure(const Decompressor& d) {
  if (d.monitor.cancelled) throw CancellationError();
  // libjpeg's own buffers: the system had no memory left, or the image needs more than the limit.
  if (d.errors.pub.msg_code == JERR_OUT_OF_MEMORY) throw PhotoProcessingError::outOfMemory();
  if (d.errors.pub.msg_code == JERR_NO_BACKING_STORE) throw PhotoProcessingError::tooLarge();
}

bool producedAsPlanned(const Decompressor& d, const RasterLayout& layout) {
  return d.info.output_width == static_cast<JDIMENSION>(layout.width) &&
         d.info.output_height == static_cast<JDIMENSION>(layout.height) &&
         d.info.output_components == layout.bitsPerPixel / 8;
}

// Adobe's CMYK JPEGs store 255 for no ink; the raster convention is 0 = no ink.
void invertInk(uint8_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(255 - samples[i]);
}

// Rows decoded per call of libjpeg in a banded decode: a few iMCU rows, small enough to stay in
// the processor's caches.
constexpr int kBandRows = 16;

}  // namespace

std::optional<RasterImage> decodeJPEGInto(std::span<const uint8_t> jpeg, std::vector<uint8_t> iccProfile,
                                          int64_t maxPixels, JPEGDecodeTarget& target, const CancellationToken* token) {
  target.warnings = 0;
  target.failure.reset();
  Decompressor d(token);
  const std::optional<OutputForm> form = openDecode(d, jpeg, maxPixels);
  if (!form) {
    target.failure = libjpeg::failureOf(d.errors);
    return std::nullopt;
  }
  const RasterLayout& layout = form->layout;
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
  bool decoded = startFenced(d, form->colorSpace);
  for (JDIMENSION y = 0; decoded && y < static_cast<JDIMENSION>(layout.height);) {
    JSAMPROW row = pixels->data() + layout.bytesPerRow * y;
    JDIMENSION read = 0;
    decoded = readRowsFenced(d, &row, 1, read) && read == 1;
    y += read;
  }
  decoded = decoded && finishFenced(d);
  target.warnings = static_cast<int>(d.errors.pub.num_warnings);
  if (!decoded) {
    raiseFailure(d);
    target.failure = libjpeg::failureOf(d.errors);
    return std::nullopt;
  }
  if (!producedAsPlanned(d, layout)) return std::nullopt;
  if (form->adobeInverted) invertInk(pixels->data(), pixels->size());
  return RasterImage(layout, std::move(pixels), 0, std::move(iccProfile));
}

bool decodeJPEGBands(std::span<const uint8_t> jpeg, const std::vector<uint8_t>& iccProfile, int64_t maxPixels,
                     const JPEGBandSink& sink, const CancellationToken* token) {
  Decompressor d(token);
  const std::optional<OutputForm> form = openDecode(d, jpeg, maxPixels);
  if (!form) return false;
  bool decoded = startFenced(d, form->colorSpace);
  if (decoded && !producedAsPlanned(d, form->layout)) return false;
  RasterLayout bandLayout = form->layout;
  const int bandRows = std::min(kBandRows, form->layout.height);
  std::shared_ptr<std::vector<uint8_t>> band;
  try {
    band = std::make_shared<std::vector<uint8_t>>(bandLayout.bytesPerRow * static_cast<size_t>(bandRows));
  } catch (const std::bad_alloc&) {
    throw PhotoProcessingError::outOfMemory();
  }
  JSAMPROW rows[kBandRows];
  for (int i = 0; i < bandRows; ++i) rows[i] = band->data() + bandLayout.bytesPerRow * static_cast<size_t>(i);
  for (int first = 0; decoded && first < form->layout.height;) {
    const int wanted = std::min(bandRows, form->layout.height - first);
    JDIMENSION read = 0;
    decoded = readRowsFenced(d, rows, static_cast<JDIMENSION>(wanted), read) && read == static_cast<JDIMENSION>(wanted);
    if (!decoded) break;
    if (form->adobeInverted) invertInk(band->data(), bandLayout.bytesPerRow * read);
    bandLayout.height = wanted;
    sink(RasterImage(bandLayout, band, 0, iccProfile), first, form->layout.height);
    first += wanted;
  }
  decoded = decoded && finishFenced(d);
  if (!decoded) {
    raiseFailure(d);
    return false;
  }
  return true;
}

}  // namespace orbisk
