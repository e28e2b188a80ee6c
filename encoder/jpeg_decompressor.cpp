// All calls into the JPEG decompression library (libjpeg-turbo).
#include "encoder/jpeg_decompressor.h"

#include <csetjmp>

#include "encoder/jpeg_error_manager.h"
// After jpeglib.h, which the error manager's header brings in.
#include <jerror.h>

namespace orbisk::encode {
namespace {

// Our own fatal message, raised through the library's error exit like its own.
constexpr int kTooManyScans = 1000;
const char* const kAddonMessages[] = {"JPEG has more than %d scans"};

struct ScanLimit {
  jpeg_progress_mgr pub;
  int maxScans;
};

// The library calls this before consuming each row of blocks while it reads a multi-scan file.
void checkScans(j_common_ptr info) {
  auto* limit = reinterpret_cast<ScanLimit*>(info->progress);
  const auto* cinfo = reinterpret_cast<j_decompress_ptr>(info);
  if (cinfo->input_scan_number > limit->maxScans) {
    info->err->msg_code = kTooManyScans;
    info->err->msg_parm.i[0] = limit->maxScans;
    (*info->err->error_exit)(info);
  }
}

}  // namespace

struct JPEGDecompressor::State {
  jpeg_decompress_struct cinfo{};
  JPEGErrorManager errors{};
  ScanLimit scanLimit{};
  std::FILE* input = nullptr;
  size_t maxMemory = 0;
};

// Each step below is fenced by its own setjmp: a fatal library error prints its message and
// resumes there, and the step returns false. Nothing with a destructor lives in these frames.

JPEGDecompressor::JPEGDecompressor(std::FILE* input, size_t maxMemory, int maxScans)
    : state_(std::make_unique<State>()) {
  state_->input = input;
  state_->maxMemory = maxMemory;
  state_->cinfo.err = jpeg_std_error(&state_->errors.pub);
  installHandlers(state_->errors);
  state_->errors.pub.addon_message_table = kAddonMessages;
  state_->errors.pub.first_addon_message = kTooManyScans;
  state_->errors.pub.last_addon_message = kTooManyScans;
  state_->scanLimit.pub.progress_monitor = checkScans;
  state_->scanLimit.maxScans = maxScans;
}

JPEGDecompressor::~JPEGDecompressor() {
  // Safe on a decompressor that was never created, failed half-way or was already finished.
  jpeg_destroy_decompress(&state_->cinfo);
}

JPEGDecompressor::HeaderResult JPEGDecompressor::readHeader() {
  jpeg_decompress_struct* cinfo = &state_->cinfo;
  if (setjmp(state_->errors.jump)) {
    // This libjpeg-turbo build decodes 8-bit samples only and refuses other precisions while it
    // reads the header; that is the same unsupported input as a precision seen in the header.
    return state_->errors.pub.msg_code == JERR_BAD_PRECISION ? HeaderResult::unsupported : HeaderResult::failed;
  }
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = static_cast<long>(state_->maxMemory);
  cinfo->progress = &state_->scanLimit.pub;
  jpeg_stdio_src(cinfo, state_->input);
  // Keep every APPn and COM segment whole (a segment's payload is at most 65533 bytes).
  for (int code = JPEG_APP0; code <= JPEG_APP0 + 15; ++code) jpeg_save_markers(cinfo, code, 0xFFFF);
  jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  if (cinfo->data_precision != 8) return HeaderResult::unsupported;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr: return HeaderResult::ok;
    default: return HeaderResult::unsupported;
  }
}

ImageLayout JPEGDecompressor::declaredLayout() const {
  const jpeg_decompress_struct& cinfo = state_->cinfo;
  return {cinfo.image_width, cinfo.image_height, cinfo.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3};
}

void JPEGDecompressor::limitMemory(size_t maxMemory) {
  state_->maxMemory = maxMemory;
  state_->cinfo.mem->max_memory_to_use = static_cast<long>(maxMemory);
}

bool JPEGDecompressor::start() {
  jpeg_decompress_struct* cinfo = &state_->cinfo;
  if (setjmp(state_->errors.jump)) return false;
  cinfo->out_color_space = cinfo->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(cinfo);
  return true;
}

ImageLayout JPEGDecompressor::layout() const {
  return {state_->cinfo.output_width, state_->cinfo.output_height, state_->cinfo.output_components};
}

std::vector<Segment> JPEGDecompressor::segments() const {
  std::vector<Segment> segments;
  for (jpeg_saved_marker_ptr marker = state_->cinfo.marker_list; marker != nullptr; marker = marker->next) {
    segments.push_back({marker->marker, marker->data, marker->data_length});
  }
  return segments;
}

bool JPEGDecompressor::readRow(uint8_t* row) {
  jpeg_decompress_struct* cinfo = &state_->cinfo;
  JSAMPROW rows[1] = {row};
  if (setjmp(state_->errors.jump)) return false;
  // A stdio source never suspends, so each call yields one row; anything else is a broken read.
  return jpeg_read_scanlines(cinfo, rows, 1) == 1;
}

bool JPEGDecompressor::finish() {
  if (setjmp(state_->errors.jump)) return false;
  jpeg_finish_decompress(&state_->cinfo);
  jpeg_destroy_decompress(&state_->cinfo);
  return true;
}

int JPEGDecompressor::warnings() const { return state_->errors.warnings; }

bool JPEGDecompressor::ranOutOfMemory() const {
  const int code = state_->errors.pub.msg_code;
  return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
}

}  // namespace orbisk::encode
