#include "OrbiskCore/enhancement/denoise/nl_means.h"

namespace orbisk::denoise {

const RowKernels* avx2Kernels() { return nullptr; }

}  // namespace orbisk::denoise
