/*
 * Writes an image's pixels to a file during construction.
 */
#include "OrbiskCore/pipeline/pixel_file.h"

#include "OrbiskCore/enhancement/photo_enhancer.h"

namespace orbisk {

// Members must be declared in this order: path_ needs folder_, and mode_ needs path_.
PixelFile::PixelFile(const RasterImage& image, const CancellationToken& token)
    : folder_(kPixelFolderPrefix),
      path_(folder_ / kPixelFileName),
      mode_(PhotoEnhancer::writePixels(image, path_, token)) {}

}  // namespace orbisk
