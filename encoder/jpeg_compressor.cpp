// All calls into the JPEG compression library, jpegli (its jpegli_ interface, linked statically).
// Decoding stays with libjpeg-turbo (jpeg_decompressor.cpp); the two libraries share the
// version-6.2 structures of the system's jpeglib.h and no function names.
#include "encoder/jpeg_compressor.h"

#include <csetjmp>

#include "encoder/jpeg_error_manager.h"
#include "lib/jpegli/encode.h"
#include "orbisk_jpegli/quantized_coefficients.h"

namespace orbisk::encode {

namespace {

// jpegli reports an allocation beyond max_memory_to_use (or one the system refuses) as a fatal
// error with a text only, no message code. Its allocators are therefore called through these
// wrappers: a fatal error raised while the library allocates is what tells the caller that the
// picture needs more memory than allowed.
struct AllocationWatch {
  void* (*allocSmall)(j_common_ptr, int, size_t) = nullptr;
  void* (*allocLarge)(j_common_ptr, int, size_t) = nullptr;
  bool failed = false;
};

template <void* (*AllocationWatch::*Allocate)(j_common_ptr, int, size_t)>
void* allocateWatched(j_common_ptr info, int pool, size_t bytes) {
  auto* watch = static_cast<AllocationWatch*>(info->client_data);
  // Stays set when the allocation ends in the library's error exit, which never returns here.
  watch->failed = true;
  void* memory = (watch->*Allocate)(info, pool, bytes);
  watch->failed = false;
  return memory;
}

}  // namespace

struct JPEGCompressor::State {
  jpeg_compress_struct cinfo{};
  JPEGErrorManager errors{};
  std::FILE* output = nullptr;
  size_t maxMemory = 0;
  JSAMPARRAY rows = nullptr;
  AllocationWatch allocations;
  ImageLayout layout;
};

// Each step below is fenced by its own setjmp: a fatal library error prints its message and
// resumes there, and the step returns false. Nothing with a destructor lives in these frames.

JPEGCompressor::JPEGCompressor(std::FILE* output, size_t maxMemory) : state_(std::make_unique<State>()) {
  state_->output = output;
  state_->maxMemory = maxMemory;
  state_->cinfo.err = jpegli_std_error(&state_->errors.pub);
  installHandlers(state_->errors);
}

JPEGCompressor::~JPEGCompressor() {
  // Safe on a compressor that was never created, failed half-way or was already finished.
  jpegli_destroy_compress(&state_->cinfo);
}

bool JPEGCompressor::start(const ImageLayout& layout, int quality) {
  jpeg_compress_struct* cinfo = &state_->cinfo;
  state_->layout = layout;
  if (setjmp(state_->errors.jump)) return false;
  jpegli_create_compress(cinfo);
  AllocationWatch& allocations = state_->allocations;
  cinfo->client_data = &allocations;
  allocations.allocSmall = cinfo->mem->alloc_small;
  allocations.allocLarge = cinfo->mem->alloc_large;
  cinfo->mem->alloc_small = allocateWatched<&AllocationWatch::allocSmall>;
  cinfo->mem->alloc_large = allocateWatched<&AllocationWatch::allocLarge>;
  cinfo->mem->max_memory_to_use = static_cast<long>(state_->maxMemory);
  jpegli_stdio_dest(cinfo, state_->output);
  cinfo->image_width = layout.width;
  cinfo->image_height = layout.height;
  cinfo->input_components = layout.components;
  cinfo->in_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpegli_set_defaults(cinfo);
  // Full-resolution chroma: a re-encode must not blur colour edges that the original kept.
  for (int c = 0; c < cinfo->num_components; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpegli_set_quality(cinfo, quality, TRUE);
  cinfo->optimize_coding = TRUE;
  jpegli_simple_progression(cinfo);
  jpegli_start_compress(cinfo, TRUE);
  return true;
}

bool JPEGCompressor::writeSegment(const Segment& segment) {
  if (setjmp(state_->errors.jump)) return false;
  jpegli_write_marker(&state_->cinfo, segment.code, segment.data, segment.length);
  return true;
}

bool JPEGCompressor::allocateRows(uint32_t count) {
  jpeg_compress_struct* cinfo = &state_->cinfo;
  if (setjmp(state_->errors.jump)) return false;
  // Not alloc_sarray: it pads every row, and the rows of one band must follow each other.
  const auto common = reinterpret_cast<j_common_ptr>(cinfo);
  const size_t rowBytes = static_cast<size_t>(cinfo->image_width) * static_cast<size_t>(cinfo->input_components);
  auto* samples = static_cast<JSAMPLE*>((*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, rowBytes * count));
  state_->rows = static_cast<JSAMPARRAY>((*cinfo->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(JSAMPROW) * count));
  for (uint32_t i = 0; i < count; ++i) state_->rows[i] = samples + rowBytes * i;
  return true;
}

uint8_t* JPEGCompressor::rows() const { return state_->rows[0]; }

uint8_t* JPEGCompressor::row(uint32_t index) const { return state_->rows[index]; }

uint32_t JPEGCompressor::rowsLeft() const { return state_->cinfo.image_height - state_->cinfo.next_scanline; }

bool JPEGCompressor::writeRows(uint32_t count) {
  if (setjmp(state_->errors.jump)) return false;
  // A destination that never suspends takes every row it is given.
  return jpegli_write_scanlines(&state_->cinfo, state_->rows, count) == count;
}

const ImageLayout& JPEGCompressor::layout() const { return state_->layout; }

const uint16_t* JPEGCompressor::quantTable(int component) const {
  const jpeg_compress_struct& cinfo = state_->cinfo;
  return cinfo.quant_tbl_ptrs[cinfo.comp_info[component].quant_tbl_no]->quantval;
}

uint32_t JPEGCompressor::blocksPerRow(int component) const {
  return state_->cinfo.comp_info[component].width_in_blocks;
}

uint32_t JPEGCompressor::blockRows(int component) const { return state_->cinfo.comp_info[component].height_in_blocks; }

const int16_t* JPEGCompressor::blockRow(int component, uint32_t row) {
  jpeg_compress_struct* cinfo = &state_->cinfo;
  jvirt_barray_ptr* coefficients = orbisk_jpegli::quantizedCoefficients(cinfo);
  if (coefficients == nullptr) return nullptr;
  if (setjmp(state_->errors.jump)) return nullptr;
  JBLOCKARRAY blocks = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                          coefficients[component], row, 1, FALSE);
  return blocks[0][0];
}

bool JPEGCompressor::finish() {
  if (setjmp(state_->errors.jump)) return false;
  jpegli_finish_compress(&state_->cinfo);
  jpegli_destroy_compress(&state_->cinfo);
  return true;
}

int JPEGCompressor::warnings() const { return state_->errors.warnings; }

bool JPEGCompressor::ranOutOfMemory() const { return state_->allocations.failed; }

}  // namespace orbisk::encode
