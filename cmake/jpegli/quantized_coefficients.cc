#include "quantized_coefficients.h"

#include "lib/jpegli/common_internal.h"
#include "lib/jpegli/encode_internal.h"

namespace orbisk_jpegli {

jvirt_barray_ptr* quantizedCoefficients(j_compress_ptr cinfo) {
  // A single-scan compressor codes each row of blocks as it comes and keeps no coefficients.
  if (cinfo->master == nullptr || cinfo->global_state != jpegli::kEncReadImage || cinfo->num_scans <= 1 ||
      cinfo->next_scanline < cinfo->image_height) {
    return nullptr;
  }
  return cinfo->master->coeff_buffers;
}

}  // namespace orbisk_jpegli
