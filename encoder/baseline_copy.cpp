// All calls into libjpeg-turbo's compression interface. The coefficients come from jpegli
// (JPEGCompressor); the two libraries share the version-6.2 structures of the system's jpeglib.h.
#include "encoder/baseline_copy.h"

#include <csetjmp>
#include <cstdint>
#include <utility>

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

// Reorders one block from zigzag to natural order with 64 moves between fixed places, instead of a
// loop that looks each place up in the table: this runs for every block of every copy. GCC would
// otherwise pack the moves into vector shuffles that take longer than the moves themselves.
#if defined(__GNUC__) && !defined(__clang__)
#define ORBISK_PLAIN_MOVES __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define ORBISK_PLAIN_MOVES
#endif
template <size_t... K>
ORBISK_PLAIN_MOVES void reorderToNatural(const int16_t* zigzag, JCOEF* natural, std::index_sequence<K...>) {
  ((natural[kNaturalOrder[K]] = zigzag[K]), ...);
}

void reorderToNatural(const int16_t* zigzag, JCOEF* natural) {
  reorderToNatural(zigzag, natural, std::make_index_sequence<DCTSIZE2>{});
}

// One component's coefficients as the library's coefficient controller sees them: it asks for one
// row of blocks at a time, in order, and each row is copied from the compressor (reordered from
// zigzag) only when asked for. The controller takes the pointer for a virtual array of the
// library's and only ever hands it back to access_virt_barray, which is ours for these.
struct ComponentRows {
  JPEGCompressor* source = nullptr;
  JBLOCKARRAY row = nullptr;  // the one row handed out, in the library's image pool
};

// What the copy's access_virt_barray reads, found through the compressor's client_data.
struct CopyRows {
  ComponentRows components[MAX_COMPONENTS] = {};
  int componentCount = 0;
  // The memory manager's own access, for any array that is not one of ours.
  JBLOCKARRAY (*libraryAccess)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
};

// The memory manager's access_virt_barray for a copy: a row of one of the copy's components is
// filled from the compressor's blocks, so the copy never holds more than one row of each
// component instead of every coefficient of the picture.
JBLOCKARRAY accessComponentRows(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION rows,
                                boolean writable) {
  auto* copy = static_cast<CopyRows*>(cinfo->client_data);
  for (int c = 0; c < copy->componentCount; ++c) {
    ComponentRows& component = copy->components[c];
    if (array != reinterpret_cast<jvirt_barray_ptr>(&component)) continue;
    JPEGCompressor& source = *component.source;
    if (rows != 1 || writable || startRow >= source.blockRows(c)) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    const int16_t* from = source.blockRow(c, startRow);
    if (from == nullptr) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    JBLOCKROW to = component.row[0];
    const uint32_t blocks = source.blocksPerRow(c);
    for (uint32_t b = 0; b < blocks; ++b, from += DCTSIZE2) reorderToNatural(from, to[b]);
    return component.row;
  }
  return copy->libraryAccess(cinfo, array, startRow, rows, writable);
}

}  // namespace

struct BaselineCopy::State {
  jpeg_compress_struct cinfo{};
  JPEGErrorManager errors{};
  std::FILE* output = nullptr;
  size_t maxMemory = 0;
  CopyRows rows;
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
  jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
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
    ComponentRows& rows = state_->rows.components[c];
    rows.source = &source;
    rows.row = (*cinfo->mem->alloc_barray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, source.blocksPerRow(c), 1);
    arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&rows);
  }
  state_->rows.componentCount = components;
  cinfo->client_data = &state_->rows;
  state_->rows.libraryAccess = cinfo->mem->access_virt_barray;
  cinfo->mem->access_virt_barray = accessComponentRows;
  // The standard tables need no pass over the coefficients to count them.
  cinfo->optimize_coding = FALSE;
  // jpegli writes no JFIF segment either: the copy carries exactly the compressor's segments.
  cinfo->write_JFIF_header = FALSE;
  jpeg_write_coefficients(cinfo, arrays);
  for (const Segment& segment : segments) jpeg_write_marker(cinfo, segment.code, segment.data, segment.length);
  // The single baseline pass asks for each component's rows in order (accessComponentRows).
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
