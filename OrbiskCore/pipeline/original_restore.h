#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/platform/file_operations.h"

// Puts originals back: the undo of "Optimize originals". For a photo that Orbisk replaced, the
// exact backup that SafeOutput kept in ".Orbisk Backups" beside it goes back under the photo's
// name, and the compressed file that held the name is kept, never deleted, in ".Orbisk Backups"
// as "compressed-<UUID>-<the photo's name>". That name can never be taken for a backup, whose
// name is a UUID, a hyphen and the original's name.
//
// The same guarantees as the replacement itself:
//  - the compressed file is kept first: a second name is linked to it in ".Orbisk Backups" (a
//    verified copy on file systems without hard links), synced, before anything else changes;
//  - the backup is copied (bytes, owner where permitted, extended attributes, mode, times) beside
//    the photo under a temporary name, synced, and compared byte for byte with the backup;
//  - the copy takes the photo's name in one step: an atomic exchange where the file system has
//    one (the name is never empty, and a file another program put there at that very moment is
//    swapped back), a rename over the photo elsewhere;
//  - nothing is overwritten, and no link is followed: a photo, a backup or a ".Orbisk Backups"
//    that is a symbolic link is left alone.
// A run killed at any moment leaves every byte under a final name complete: the photo holds the
// compressed file or the restored original, the backup stays, the kept file is whole; a
// temporary file is left at worst, removed by the next run (removeAbandonedTemporaries).
//
// Which backup, and whether the photo still is Orbisk's result. SafeOutput records nothing but the
// files themselves, so the files' times decide. A backup gets its name (its status-change time)
// just before Orbisk writes the smaller file, whose modification time is then the moment it was
// written; another program's edit moves the photo's modification time later. So the photo is the
// result made from a backup when it is smaller than that backup and was last modified no later
// than kResultWindow after the backup was made. Backups of the photo's name are tried newest
// first (status-change time, then modification time, then name); a backup with the photo's very
// bytes is passed over (the photo already is that state). The chain is followed back: when the
// backup found is itself a result made from an older backup (a photo optimized twice), the oldest
// one is restored, so the photo is its original again. When no backup fits, the photo changed
// after it was compressed and is left alone; when one holds its bytes, it already is the
// original. Folders copied elsewhere (new status-change times, kept modification times) still
// restore; an edit that keeps the old modification time is taken for Orbisk's result, and is
// then kept in ".Orbisk Backups" like any compressed file, so no choice loses a byte.
//
// Stateless and synchronous; safe on any thread. Calls that meet on one photo (two restores, or a
// restore and a compression run) are harmless: each notices the other's change (a new file under
// the photo's name) and leaves the photo alone.
namespace orbisk::OriginalRestore {

// The kept compressed file: this prefix, a UUID, a hyphen, then the photo's name.
inline constexpr const char* kCompressedPrefix = "compressed-";
// How long after its backup was made a result of Orbisk may have been written: the backup is read
// back once and the smaller file written, seconds even for a large photo on a slow disk.
inline constexpr std::chrono::seconds kResultWindow{120};

enum class RestoreStatus {
  restored,         // the original is back under the photo's name
  alreadyOriginal,  // the photo holds its backup's bytes: nothing to do
  noBackup,         // no backup of the photo's name in ".Orbisk Backups"
  leftAlone,        // deliberately untouched: changed since compression, open in another program, a link
  failed,           // a file-system failure; the photo is untouched or restored, never lost
};

// "restored", "alreadyOriginal", "noBackup", "leftAlone", "failed".
std::string_view rawValue(RestoreStatus status);

// What happened to one photo.
struct RestoreResult {
  std::filesystem::path photo;
  RestoreStatus status = RestoreStatus::failed;
  // One line for the user (fixed texts below, or a failure's description).
  std::string message;
  // What a failure's tool or library said, if anything (as OptimizationResult::cause).
  std::optional<std::string> cause;
  // The backup that was (or would have been) put back.
  std::optional<std::filesystem::path> backup;
  // Where the compressed file lies now (restored only).
  std::optional<std::filesystem::path> kept;
  // The photo's size before and after (restored only).
  int64_t compressedBytes = 0;
  int64_t restoredBytes = 0;
};

// The user's texts, as they stand.
inline constexpr const char* kRestoredMessage =
    "Original restored. The compressed version is kept in \u201c.Orbisk Backups\u201d.";
inline constexpr const char* kAlreadyOriginalMessage = "Already the original. Nothing was changed.";
inline constexpr const char* kNoBackupMessage = "No backup of this photo in \u201c.Orbisk Backups\u201d.";
inline constexpr const char* kChangedMessage =
    "This photo changed after Orbisk compressed it. It was left untouched; its backup stays in "
    "\u201c.Orbisk Backups\u201d.";
inline constexpr const char* kPhotoIsLinkMessage =
    "This photo is a link. Orbisk restores nothing through links; it was left untouched.";
inline constexpr const char* kBackupIsLinkMessage =
    "Its backup in \u201c.Orbisk Backups\u201d is a link. Orbisk restores nothing through links; the photo was "
    "left untouched.";
inline constexpr const char* kBackupChangedMessage =
    "The backup changed while it was being copied. The photo was left untouched.";

// Restores one photo (an absolute path). Every outcome is a result; raises only CancellationError
// (checked on entry and just before the photo's name changes).
RestoreResult restore(const std::filesystem::path& photo, const CancellationToken& token);

// What restoreAll went through.
struct RestoreRunCounts {
  int64_t photos = 0;   // photos found (and links refused) among the locations
  int64_t ignored = 0;  // other files passed over
};

// Restores every photo in `locations` (photos and folders, walked as a compression run walks
// them, so ".Orbisk Backups" and "Orbisk Optimized" are never entered): a location that is itself
// a symbolic link is refused with kPhotoIsLinkMessage, unreadable items become failed results.
// First removes the temporary files that killed runs left beside those photos and in their
// ".Orbisk Backups". `onResult` is called on the calling thread once per photo, in order.
// Raises CancellationError when `token` is cancelled (between photos, or just before a swap).
RestoreRunCounts restoreAll(const std::vector<std::filesystem::path>& locations, const CancellationToken& token,
                            const std::function<void(const RestoreResult&)>& onResult);

// The name a backup of `name` has in a folder whose longest name is `limit`, without its UUID and
// hyphen: `name` itself, unless SafeOutput had to shorten the name to fit the UUID before it.
std::string backupSuffix(const std::string& name, size_t limit);

namespace detail {

// Points inside restore at which a test may act (change the photo, cancel) to reach the paths
// that otherwise depend on another program's timing.
enum class Checkpoint {
  kept,      // the compressed file has its second name in ".Orbisk Backups" (path given)
  copied,    // the backup's copy is written and verified under its temporary name (path given)
  swapping,  // the photo was checked a last time; the exchange comes next (the photo's path)
};

struct Hooks {
  std::function<void(Checkpoint, const std::filesystem::path&)> observer;
  // Replaces renameat2(RENAME_EXCHANGE) when set.
  FileOperations::RenameExchange renameExchange = nullptr;
  // Replaces the random UUID of the kept file's name when set.
  std::function<std::string()> keptUuid;
  // Replaces linkat for keeping the compressed file (returns 0 or an errno) when set.
  int (*link)(int fromFolder, const char* from, int toFolder, const char* to) = nullptr;
};

RestoreResult restore(const std::filesystem::path& photo, const CancellationToken& token, const Hooks& hooks);

}  // namespace detail
}  // namespace orbisk::OriginalRestore
