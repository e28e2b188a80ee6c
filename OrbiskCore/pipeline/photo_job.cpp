/*
 * Derives the EXIF note, the save request and the final result from one job's fields, without
 * changing the job.
 */
#include "OrbiskCore/pipeline/photo_job.h"

#include <utility>

#include "OrbiskCore/platform/jpeg/jpeg_writer.h"

namespace orbisk {

std::optional<std::string> PhotoJob::exifNote() const {
  // The kind is tested first, so exifCarriage is never asked about a JPEG.
  if (kind == PhotoKind::heic && exifCarriage(source) == EXIFCarriage::leftOut) return kEXIFLeftOutNote;
  return std::nullopt;
}

SafeOutput::SaveRequest PhotoJob::saveRequest(std::span<const uint8_t> bytes, bool changed, bool forceJPEGCopy) const {
  return {.bytes = bytes,
          .original = original(),
          .input = input,
          .output = options.output,
          .exportFolder = options.exportFolder,
          .changed = changed,
          .forceJPEGCopy = forceJPEGCopy};
}

OptimizationResult PhotoJob::result(const std::filesystem::path& saved, size_t outputBytes, ResultStatus status,
                                    std::string message) const {
  // The size before is that of the whole file as read, not of `image`, which leaves out a JPEG's
  // padding: dropping 100 bytes of padding alone already counts as 100 saved.
  return OptimizationResult(input.path, saved, static_cast<int64_t>(original().size()),
                            static_cast<int64_t>(outputBytes), static_cast<int>(width), static_cast<int>(height),
                            status, std::move(message));
}

}  // namespace orbisk
