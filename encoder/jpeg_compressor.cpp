// All calls into the JPEG compression library. libjpeg-turbo stands in for jpegli here: a jpegli
// build includes jpegli's encode header and renames each jpeg_ call below to its jpegli_ twin.
#include "encoder/jpeg_compressor.h"

#include <csetjmp>

#include "encoder/jpeg_error_manager.h"

// After jpeglib.h, which the error manager's header brings in.
#include <jerror.h>

namespace orbisk::encode {

struct JPEGCompressor::State {
  jpeg_compress_struct cinfo{};
  JPEGErrorManager errors{};
  std::FILE* output = nullptr;
  size_t maxMemory = 0;
  JSAMPARRAY row = nullptr;
};

// Each step below is fenced by its own setjmp: a fatal library error prints its message and
// resumes there, and the step returns false. Nothing with a destructor lives in these frames.

JPEGCompressor::JPEGCompressor(std::FILE* output, size_t maxMemory) : state_(std::make_unique<State>()) {
  state_->output = output;
  state_->maxMemory = maxMemory;
  state_->cinfo.err = jpeg_std_error(&state_->errors.pub);
  installHandlers(state_->errors);
}

JPEGCompressor::~JPEGCompressor() {
  // Safe on a compressor that was never created, failed half-way or was already finished.
  jpeg_destroy_compress(&state_->cinfo);
}

bool JPEGCompressor::start(const ImageLayout& layout, int quality) {
  jpeg_compress_struct* cinfo = &state_->cinfo;
  if (setjmp(state_->errors.jump)) return false;
  jpeg_create_compress(cinfo);
  cinfo->mem->max_memory_to_use = static_cast<long>(state_->maxMemory);
  jpeg_stdio_dest(cinfo, state_->output);
  cinfo->image_width = layout.width;
  cinfo->image_height = layout.height;
  cinfo->input_components = layout.components;
  cinfo->in_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  // Full-resolution chroma: a re-encode must not blur colour edges that the original kept.
  for (int c = 0; c < cinfo->num_components; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->optimize_coding = TRUE;
  jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);
  return true;
}

bool JPEGCompressor::writeSegment(const Segment& segment) {
  if (setjmp(state_->errors.jump)) return false;
  jpeg_write_marker(&state_->cinfo, segment.code, segment.data, segment.length);
  return true;
}

bool JPEGCompressor::allocateRow() {
  jpeg_compress_struct* cinfo = &state_->cinfo;
  if (setjmp(state_->errors.jump)) return false;
  state_->row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                             cinfo->image_width * static_cast<JDIMENSION>(cinfo->input_components), 1);
  return true;
}

uint8_t* JPEGCompressor::row() const { return state_->row[0]; }

bool JPEGCompressor::needsRow() const { return state_->cinfo.next_scanline < state_->cinfo.image_height; }

bool JPEGCompressor::writeRow() {
  if (setjmp(state_->errors.jump)) return false;
  jpeg_write_scanlines(&state_->cinfo, state_->row, 1);
  return true;
}

bool JPEGCompressor::finish() {
  if (setjmp(state_->errors.jump)) return false;
  jpeg_finish_compress(&state_->cinfo);
  jpeg_destroy_compress(&state_->cinfo);
  return true;
}

int JPEGCompressor::warnings() const { return state_->errors.warnings; }

bool JPEGCompressor::ranOutOfMemory() const {
  const int code = state_->errors.pub.msg_code;
  return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
}

}  // namespace orbisk::encode
