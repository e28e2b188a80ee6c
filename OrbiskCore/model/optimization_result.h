#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "OrbiskCore/model/result_status.h"
#include "OrbiskCore/model/uuid.h"

namespace orbisk {

// The outcome of one processed photo. Immutable; every record gets a fresh random id.
class OptimizationResult {
 public:
  OptimizationResult(std::filesystem::path input, std::optional<std::filesystem::path> output,
                     int64_t originalBytes, int64_t outputBytes, int width, int height, ResultStatus status,
                     std::string message);

  // A failed result for `input`: no output, all counts 0, the error's description as message
  // (describeError: a PhotoProcessingError's own text, the not-enough-memory text, or a platform
  // error's), and the error's cause, if it has one (describeCause).
  static OptimizationResult failure(const std::filesystem::path& input, const std::exception& error);

  const Uuid& id() const { return id_; }
  const std::filesystem::path& input() const { return input_; }
  // Where the result lies now: the saved file, or the original itself when nothing was written.
  const std::optional<std::filesystem::path>& output() const { return output_; }
  int64_t originalBytes() const { return originalBytes_; }
  int64_t outputBytes() const { return outputBytes_; }
  int width() const { return width_; }
  int height() const { return height_; }
  ResultStatus status() const { return status_; }
  const std::string& message() const { return message_; }
  // Of a failed result: what the tool or library that failed said, for the command-line modes to
  // print beside the message. Absent otherwise; the desktop shows the message alone.
  const std::optional<std::string>& cause() const { return cause_; }

  // Negative when the output is larger.
  int64_t savedBytes() const { return originalBytes_ - outputBytes_; }
  // Percentage of the original saved; 0 when the original has no bytes.
  double savedPercent() const;

 private:
  Uuid id_;
  std::filesystem::path input_;
  std::optional<std::filesystem::path> output_;
  int64_t originalBytes_;
  int64_t outputBytes_;
  int width_;
  int height_;
  ResultStatus status_;
  std::string message_;
  std::optional<std::string> cause_;
};

}  // namespace orbisk
