// All calls into libjpeg-turbo's compression interface. The coefficients come from jpegli
// (JPEGCompressor); the two libraries share the version-6.2 structures of the system's jpeglib.h.
#include "encoder/baseline_copy.h"

#include <csetjmp>
#include <cstdint>

#include "encoder/jpeg_error_manager.h"
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace orbisk::encode {
namespace {

// Where the k-th coefficient of a block in zigzag order stands in the natural (row by row) order
// of libjpeg's blocks.
constexpr int kNaturalOrder[DCTSIZE2] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace

struct BaselineCopy::State {
  jpeg_compress_struct cinfo{};
  JPEGErrorManager errors{};
  std::FILE* output = nullptr;
  size_t maxMemory = 0;
  jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
};

BaselineCopy::BaselineCopy(std::FILE* output, size_t maxMemory) : state_(std::make_unique<State>()) {
  state_->output = output;
  state_->maxMemory = maxMemory;
  state_->cinfo.err = jpeg_std_error(&state_->errors.pub);
  installHandlers(state_->errors);
}

BaselineCopy::~BaselineCopy() {
  // Safe on a compressor that was never created, failed half-way or was already finished.
  jpeg_destroy_compress(&state_->cinfo);
}

// Fenced by its own setjmp; nothing with a destructor lives in this frame.
bool BaselineCopy::write(JPEGCompressor& source, const std::vector<Segment>& segments) {
  jpeg_compress_struct* cinfo = &state_->cinfo;
  if (setjmp(state_->errors.jump)) return false;
  jpeg_create_compress(cinfo);
  cinfo->mem->max_memory_to_use = static_cast<long>(state_->maxMemory);
  jpeg_stdio_dest(cinfo, state_->output);
  const ImageLayout& layout = source.layout();
  const int components = layout.components;
  cinfo->image_width = layout.width;
  cinfo->image_height = layout.height;
  cinfo->input_components = components;
  cinfo->in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  // The frame of the compressor's file: full-resolution components, each with its own table.
  for (int c = 0; c < components; ++c) {
    jpeg_component_info* component = &cinfo->comp_info[c];
    component->h_samp_factor = 1;
    component->v_samp_factor = 1;
    component->quant_tbl_no = c;
    JQUANT_TBL*& table = cinfo->quant_tbl_ptrs[c];
    if (table == nullptr) table = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(cinfo));
    const uint16_t* values = source.quantTable(c);
    for (int k = 0; k < DCTSIZE2; ++k) table->quantval[k] = values[k];
    state_->arrays[c] = (*cinfo->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                           FALSE, source.blocksPerRow(c), source.blockRows(c), 1);
  }
  // The standard tables need no pass over the coefficients to count them.
  cinfo->optimize_coding = FALSE;
  // jpegli writes no JFIF segment either: the copy carries exactly the compressor's segments.
  cinfo->write_JFIF_header = FALSE;
  jpeg_write_coefficients(cinfo, state_->arrays);
  for (const Segment& segment : segments) jpeg_write_marker(cinfo, segment.code, segment.data, segment.length);
  for (int c = 0; c < components; ++c) {
    const uint32_t blocks = source.blocksPerRow(c);
    for (uint32_t row = 0; row < source.blockRows(c); ++row) {
      const int16_t* from = source.blockRow(c, row);
      if (from == nullptr) return false;
      JBLOCKARRAY to = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), state_->arrays[c],
                                                         row, 1, TRUE);
      for (uint32_t b = 0; b < blocks; ++b, from += DCTSIZE2) {
        for (int k = 0; k < DCTSIZE2; ++k) to[0][b][kNaturalOrder[k]] = from[k];
      }
    }
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

int BaselineCopy::warnings() const { return state_->errors.warnings; }

bool BaselineCopy::ranOutOfMemory() const {
  const int code = state_->errors.pub.msg_code;
  return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
}

}  // namespace orbisk::encode
