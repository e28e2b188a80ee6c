#include "OrbiskCore/pipeline/safe_output.h"

#include <system_error>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/uuid.h"
#include "OrbiskCore/platform/file_operations.h"

namespace orbisk::SafeOutput {
namespace {

namespace fs = std::filesystem;

// Removes the temporary file however the call ends. After a successful move or swap nothing is
// left under its name, and the removal finds nothing.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFile() { FileOperations::removeQuietly(path_); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

 private:
  fs::path path_;
};

void notify(const detail::CheckpointObserver& observer, detail::Checkpoint checkpoint, const fs::path& path) {
  if (observer) observer(checkpoint, path);
}

fs::path replaceInPlace(std::span<const uint8_t> bytes, std::span<const uint8_t> original, const InputFile& input,
                        bool changed, const CancellationToken& token, const detail::CheckpointObserver& observer) {
  // Nothing smaller to put in its place: the original stays as it is, without a backup.
  if (!changed) return input.url;

  // Someone edited or replaced the photo while it was being processed: their version wins.
  if (!FileOperations::contentEquals(input.url, original)) throw PhotoProcessingError::changedOriginal();

  const fs::path folder = input.url.parent_path();
  const fs::path backupFolder = folder / kBackupFolderName;
  fs::create_directories(backupFolder);
  const fs::path backup = backupFolder / (Uuid::random().string() + "-" + input.url.filename().string());
  FileOperations::copyFileWithAttributes(input.url, backup);
  notify(observer, detail::Checkpoint::backupCopied, backup);
  // The copy came from the file, not from `original`: only a backup equal to what was processed
  // is a backup of it. From here on an exact, synced backup exists and is never removed.
  if (!FileOperations::contentEquals(backup, original)) throw PhotoProcessingError::changedOriginal();

  const fs::path temporary = folder / (kTemporaryPrefix + Uuid::random().string() + ".jpg");
  FileOperations::writeReplacementFile(temporary, bytes, input.url);
  const TemporaryFile temporaryGuard(temporary);
  notify(observer, detail::Checkpoint::replacementWritten, temporary);

  token.check();
  if (!FileOperations::contentEquals(input.url, original)) throw PhotoProcessingError::changedOriginal();
  FileOperations::replaceFile(temporary, input.url);
  return input.url;
}

fs::path writeNewFile(std::span<const uint8_t> bytes, const InputFile& input, const OptimizationOptions& options,
                      const CancellationToken& token, bool forceJPEGCopy, const detail::CheckpointObserver& observer) {
  fs::path destination;
  if (options.output == OutputMode::folder) {
    if (!options.exportFolder || options.exportFolder->empty()) throw PhotoProcessingError::exportFolderMissing();
    destination = detail::exportDestination(*options.exportFolder, input.relativePath);
  } else {
    destination = input.url.parent_path() / kOutputFolderName / input.url.filename();
  }
  if (forceJPEGCopy) destination.replace_extension("jpg");

  const fs::path folder = destination.parent_path();
  fs::create_directories(folder);

  // Written under a temporary name in the destination's own folder, so that the final name
  // appears complete, in one rename, or not at all.
  const fs::path temporary = folder / (kTemporaryPrefix + Uuid::random().string());
  FileOperations::writeNewFile(temporary, bytes, &input.url);
  const TemporaryFile temporaryGuard(temporary);
  notify(observer, detail::Checkpoint::newFileWritten, temporary);

  token.check();
  return FileOperations::moveToFreeName(temporary, destination, kMaxNames);
}

}  // namespace

fs::path save(std::span<const uint8_t> bytes, std::span<const uint8_t> original, const InputFile& input,
              const OptimizationOptions& options, bool changed, const CancellationToken& token, bool forceJPEGCopy) {
  return detail::save(bytes, original, input, options, changed, token, forceJPEGCopy, {});
}

namespace detail {

fs::path save(std::span<const uint8_t> bytes, std::span<const uint8_t> original, const InputFile& input,
              const OptimizationOptions& options, bool changed, const CancellationToken& token, bool forceJPEGCopy,
              const CheckpointObserver& observer) {
  token.check();
  if (options.output == OutputMode::replace && !forceJPEGCopy) {
    return replaceInPlace(bytes, original, input, changed, token, observer);
  }
  return writeNewFile(bytes, input, options, token, forceJPEGCopy, observer);
}

fs::path exportDestination(const fs::path& exportFolder, const std::string& relativePath) {
  // The relative path comes from the scanner, but it decides where a file is created: it must
  // name a file below the export folder and nothing else.
  const fs::path relative(relativePath);
  bool safe = !relativePath.empty() && relativePath.find('\0') == std::string::npos && !relative.has_root_path();
  for (const fs::path& component : relative) safe = safe && component != "..";
  safe = safe && !relative.filename().empty() && relative.filename() != ".";
  if (!safe) {
    throw fs::filesystem_error("the photo's relative path leads outside the export folder", exportFolder, relative,
                               std::make_error_code(std::errc::invalid_argument));
  }
  return exportFolder / relative.lexically_normal();
}

}  // namespace detail
}  // namespace orbisk::SafeOutput
