/*
 * Builds the record of one processed photo and derives its savings. The constructor never sets a
 * cause; only failure does, after construction. It keeps the error's texts, not the exception
 * itself, so the record can outlive the caught error.
 */
#include "OrbiskCore/model/optimization_result.h"

#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk {

OptimizationResult::OptimizationResult(std::filesystem::path input, std::optional<std::filesystem::path> output,
                                       int64_t originalBytes, int64_t outputBytes, int width, int height,
                                       ResultStatus status, std::string message)
    : id_(Uuid::random()),
      input_(std::move(input)),
      output_(std::move(output)),
      originalBytes_(originalBytes),
      outputBytes_(outputBytes),
      width_(width),
      height_(height),
      status_(status),
      message_(std::move(message)) {}

OptimizationResult OptimizationResult::failure(const std::filesystem::path& input, const std::exception& error) {
  OptimizationResult result(input, std::nullopt, 0, 0, 0, 0, ResultStatus::failed, describeError(error));
  result.cause_ = describeCause(error);
  return result;
}

double OptimizationResult::savedPercent() const {
  if (originalBytes_ <= 0) return 0.0;
  // 4,000 bytes reduced to 3,000 give 25; grown to 5,000 they give -25. The guard above prevents a
  // division by zero.
  return static_cast<double>(originalBytes_ - outputBytes_) / static_cast<double>(originalBytes_) * 100.0;
}

}  // namespace orbisk
