#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/output_mode.h"
#include "OrbiskCore/platform/file_operations.h"
#include "OrbiskCore/platform/folder.h"

// The only code that writes beside the user's photos. It puts a finished encoding where the output
// mode says, so that no original and no existing file is ever lost:
//   replace  the original is swapped for the new bytes in one step, after an exact backup has been
//            copied (with its attributes), synced, given its name and read back in ".Orbisk Backups"
//            beside it. Where the file system can exchange two names atomically (ext4, XFS, Btrfs,
//            tmpfs, F2FS, overlayfs...) the swap is such an exchange, and the displaced file is
//            compared once more: an edit another program saved at that very moment is put back.
//            Elsewhere (NFS, SMB, most FUSE file systems) it is a plain rename. A photo that
//            another program holds open for writing (an editor or tagger that saves in place) is
//            left alone before anything is made: its next write would go to the displaced file.
//            A read lease on the original around the last comparison and the swap holds back any
//            program that opens it for writing meanwhile; the original is then put back first.
//            Where no lease can be had (not the file's owner, a file system without leases) the
//            swap goes ahead as before;
//   copies   a new file in "Orbisk Optimized" beside the original;
//   folder   a new file under the export folder at the photo's relative path.
// A new file never overwrites anything: a taken name gets " (2)", " (3)", ... before its extension.
// Nothing is written into an append-only folder (chattr +a), nor is an append-only photo replaced:
// what was made there could never be removed. Names longer than the file system takes (a backup's UUID prefix, a number, a new extension) are
// shortened at the end of their stem. Orbisk's own folders (".Orbisk Backups", "Orbisk Optimized",
// the folders rebuilt inside the export folder) are never entered through a link planted at their
// names: the photo fails with folderIsLinkMessage instead.
//
// Stateless; several workers may save different photos at the same time (each call uses its own
// random temporary name, and two results aiming at one name end up under two names).
namespace orbisk::SafeOutput {

inline constexpr const char* kBackupFolderName = ".Orbisk Backups";
inline constexpr const char* kOutputFolderName = "Orbisk Optimized";
// Temporary files are this prefix and a random UUID (plus ".jpg" beside a replaced original); a
// backup is copied under such a name inside ".Orbisk Backups" before it gets its own.
inline constexpr const char* kTemporaryPrefix = ".orbisk-";
// Names tried for one result: the plain name and the numbered names 2...kMaxNames.
inline constexpr int kMaxNames = 100000;

// One finished encoding to put in place for one photo.
struct SaveRequest {
  // The new encoding.
  std::span<const uint8_t> bytes;
  // The photo's content when processing began; the file on disk must still hold exactly this.
  std::span<const uint8_t> original;
  InputFile input;
  OutputMode output = OutputMode::replace;
  // The folder mode's destination root.
  std::optional<std::filesystem::path> exportFolder;
  // The new bytes are smaller than the original; matters in replace mode only.
  bool changed = false;
  // Even replace mode writes a separate copy in "Orbisk Optimized", named with the extension "jpg".
  bool forceJPEGCopy = false;
};

// Saves the request's bytes and returns where the photo's result now lives: input.path itself in
// replace mode (also when `changed` is false, which saves nothing there), the new file otherwise.
// `token` is checked on entry and once more just before the result takes its place.
//
// Raises CancellationError; PhotoProcessingError::changedOriginal when the file on disk (or the
// backup read back, or the file displaced by the exchange) is not `original`;
// PhotoProcessingError::exportFolderMissing; PhotoProcessingError::inUse when another program
// has the original open for writing (replace mode); PhotoProcessingError::unsupported with
// folderIsLinkMessage when one of Orbisk's own folders is a link, or with appendOnlyMessage when
// the folder to write into or the photo to replace is append-only; and
// std::filesystem::filesystem_error (with the path) for every file-system failure, among them
// std::errc::file_exists when all kMaxNames names are taken and std::errc::invalid_argument when
// input.relativePath would lead outside the export folder.
//
// What a failure leaves: never a temporary file (unless removing it fails too, or the process is
// killed: then removeAbandonedTemporaries removes it later); never a partial file under a final
// name; in replace mode an untouched original and, once it has been made, an exact backup, which
// is never removed here; in the other modes the destination folders already created.
std::filesystem::path save(const SaveRequest& request, const CancellationToken& token);

// Takes `folder`'s shared lock, held until the Folder is closed, so that temporary files a live
// call writes there are never taken for a killed run's by removeAbandonedTemporaries. Waits only
// while a sweep holds the folder, checking the token (CancellationError).
void holdAgainstSweeps(const Folder& folder, const CancellationToken& token);

// The failure text when one of Orbisk's own folders (`name`, as the user would find it) is a link.
std::string folderIsLinkMessage(const std::string& name);
// The failure text when the folder to write into, or the photo to replace, is append-only.
std::string appendOnlyMessage(const std::string& name);

// Removes the temporary files that killed runs left where saving `files` with `options` writes:
// the photos' folders, their ".Orbisk Backups" and "Orbisk Optimized", and in folder mode the
// folders rebuilt inside the export folder. Only names save itself makes (kTemporaryPrefix, a
// UUID, optionally ".jpg") and only regular files are removed, and only in a folder that no live
// save (of any process) is using at that moment: each save holds a shared lock on the folders it
// writes temporaries into, and this takes the exclusive lock or leaves the folder alone. Failures
// are ignored; nothing is created.
void removeAbandonedTemporaries(const std::vector<InputFile>& files, const OptimizationOptions& options);

namespace detail {

// Points inside save at which a test may act (edit the original, cancel the token) to reach the
// failure paths that otherwise depend on another program's timing.
enum class Checkpoint {
  backupTemporaryWritten,  // replace: the backup's bytes are in its temporary file (path given), not yet moved
  backupCopied,            // replace: the backup has its name (path given), before it is read back
  replacementWritten,      // replace: the temporary file is written (path given), before the last checks
  swapping,                // replace: the original was compared a last time; the swap comes next
  newFileWritten,          // copies, folder: the temporary file is written (path given), before the move
};
using CheckpointObserver = std::function<void(Checkpoint, const std::filesystem::path&)>;

struct Hooks {
  CheckpointObserver observer;
  // Replaces renameat2(RENAME_EXCHANGE) when set.
  FileOperations::RenameExchange renameExchange = nullptr;
};

std::filesystem::path save(const SaveRequest& request, const CancellationToken& token, const Hooks& hooks);

// relativePath, normalised, refusing (std::errc::invalid_argument, naming both) a relative path
// that is empty, absolute, holds a ".." component or a NUL character, or does not end in a file name.
std::filesystem::path exportRelativePath(const std::filesystem::path& exportFolder, const std::string& relativePath);
// exportFolder / exportRelativePath(...).
std::filesystem::path exportDestination(const std::filesystem::path& exportFolder, const std::string& relativePath);

}  // namespace detail
}  // namespace orbisk::SafeOutput
