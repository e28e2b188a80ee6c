// Read access to the coefficients a jpegli compressor has quantised, which jpegli's own interface
// does not give. orbisk-encode copies them into a second file that decodes to exactly the pixels
// of the file jpegli is about to write, without computing them a second time.
#ifndef ORBISK_JPEGLI_QUANTIZED_COEFFICIENTS_H_
#define ORBISK_JPEGLI_QUANTIZED_COEFFICIENTS_H_

#include "lib/jxl/base/include_jpeglib.h"

namespace orbisk_jpegli {

// The quantised coefficients of each of cinfo's components, one virtual block array per component
// (read through cinfo->mem->access_virt_barray), each block's 64 coefficients in zigzag order. Only
// a compressor that keeps every coefficient until the end (a progressive scan script) has them, and
// only once every scan line has been written, until jpegli_finish_compress or jpegli_abort_compress;
// null in any other state.
jvirt_barray_ptr* quantizedCoefficients(j_compress_ptr cinfo);

}  // namespace orbisk_jpegli

#endif  // ORBISK_JPEGLI_QUANTIZED_COEFFICIENTS_H_
