#pragma once

#include <cstdint>

#include "OrbiskCore/model/compression_mode.h"
#include "OrbiskCore/platform/image_source.h"
#include "OrbiskCore/platform/jpeg/jpeg_limits.h"

// Checks of a photo's declared size and structure against what Orbisk's decoders and tools may
// spend on one photo, made before any tool runs and before any pixel is decoded: a small crafted
// file that declares a gigapixel picture, or tens of thousands of scans, is refused at once
// instead of costing gigabytes and minutes first. Pure functions of the source; any thread.
namespace orbisk::PhotoLimits {

// Memory libjpeg takes besides the coefficients: tables, row buffers, saved segments (counted
// separately from the file's size), the memory manager's pools.
inline constexpr uint64_t kJPEGLibraryOverhead = uint64_t{64} << 20;

// The largest photo file Orbisk reads. jpegtran holds a JPEG's bytes beside its coefficients and
// its own overhead within kMaxJPEGMemory, so no larger JPEG could pass check(), and a HEIC that
// large is no photo of a camera: a larger file is refused before it is read (ImageSource::fromFile).
inline constexpr uint64_t kMaxFileBytes = static_cast<uint64_t>(kMaxJPEGMemory) - kJPEGLibraryOverhead;

// For the optimizer, once the type's gate has passed. A JPEG with more than kMaxJPEGScans scans,
// or whose scans are too short for the picture it declares (scansCanHoldTheirBlocks), is
// PhotoProcessingError::invalidJPEG (no decoder here reads it whole); a JPEG whose coefficients do
// not fit kMaxJPEGMemory is PhotoProcessingError::tooLarge. In Smart mode, a JPEG that cannot be
// decoded is unsupported with kTooLargeForSmartMessage (Lossless mode can still transcode it),
// and any other photo that cannot be decoded (checkDecodable) is tooLarge.
void check(const ImageSource& source, CompressionMode mode);

// For decoding alone (the preview): a JPEG refused as unreadable above is invalidJPEG; a
// photo that declares more than kMaxDecodedPixels pixels is tooLarge.
void checkDecodable(const ImageSource& source);

}  // namespace orbisk::PhotoLimits
