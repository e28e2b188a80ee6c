#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_options.h"

// The only code that writes beside the user's photos. It puts a finished encoding where the output
// mode says, so that no original and no existing file is ever lost:
//   replace  the original is swapped for the new bytes by one rename, after an exact backup has
//            been copied (with its attributes), read back and synced into ".Orbisk Backups" beside it;
//   copies   a new file in "Orbisk Optimized" beside the original;
//   folder   a new file under the export folder at the photo's relative path.
// A new file never overwrites anything: a taken name gets " (2)", " (3)", ... before its extension.
//
// Stateless; several workers may save different photos at the same time (each call uses its own
// random temporary name, and two results aiming at one name end up under two names).
namespace orbisk::SafeOutput {

inline constexpr const char* kBackupFolderName = ".Orbisk Backups";
inline constexpr const char* kOutputFolderName = "Orbisk Optimized";
// Temporary files are this prefix and a random UUID (plus ".jpg" beside a replaced original).
inline constexpr const char* kTemporaryPrefix = ".orbisk-";
// Names tried for one result: the plain name and the numbered names 2...kMaxNames.
inline constexpr int kMaxNames = 100000;

// Saves `bytes` for the photo `input`, whose content was `original` when processing began, and
// returns where the photo's result now lives: input.url itself in replace mode (also when
// `changed` is false, which saves nothing there), the new file otherwise. `changed` (the new bytes
// are smaller) matters in replace mode only; `forceJPEGCopy` makes even replace mode write a
// separate copy in "Orbisk Optimized", named with the extension "jpg". Of `options` only `output`
// and `exportFolder` are used. `token` is checked on entry and once more just before the result
// takes its place.
//
// Raises CancellationError; PhotoProcessingError::changedOriginal when the file on disk (or the
// backup read back) is not `original`; PhotoProcessingError::exportFolderMissing; and
// std::filesystem::filesystem_error (with the path) for every file-system failure, among them
// std::errc::file_exists when all kMaxNames names are taken and std::errc::invalid_argument when
// input.relativePath would lead outside the export folder.
//
// What a failure leaves: never a temporary file (unless removing it fails too); in replace mode an
// untouched original and, once it has been made, an exact backup, which is never removed here;
// in the other modes the destination folders already created.
std::filesystem::path save(std::span<const uint8_t> bytes, std::span<const uint8_t> original, const InputFile& input,
                           const OptimizationOptions& options, bool changed, const CancellationToken& token,
                           bool forceJPEGCopy);

namespace detail {

// Points inside save at which a test may act (edit the original, cancel the token) to reach the
// failure paths that otherwise depend on another program's timing.
enum class Checkpoint {
  backupCopied,        // replace: the backup exists (path given), before it is read back
  replacementWritten,  // replace: the temporary file is written (path given), before the last checks
  newFileWritten,      // copies, folder: the temporary file is written (path given), before the move
};
using CheckpointObserver = std::function<void(Checkpoint, const std::filesystem::path&)>;

std::filesystem::path save(std::span<const uint8_t> bytes, std::span<const uint8_t> original, const InputFile& input,
                           const OptimizationOptions& options, bool changed, const CancellationToken& token,
                           bool forceJPEGCopy, const CheckpointObserver& observer);

// exportFolder / relativePath, refusing (std::errc::invalid_argument) a relative path that is
// empty, absolute, holds a ".." component or a NUL character, or does not end in a file name.
std::filesystem::path exportDestination(const std::filesystem::path& exportFolder, const std::string& relativePath);

}  // namespace detail
}  // namespace orbisk::SafeOutput
