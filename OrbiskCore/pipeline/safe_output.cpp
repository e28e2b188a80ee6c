#include "OrbiskCore/pipeline/safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/uuid.h"
#include "OrbiskCore/platform/file_operations.h"
#include "OrbiskCore/platform/folder.h"
#include "OrbiskCore/platform/read_lease.h"
#include "OrbiskCore/platform/temporary_file.h"

namespace orbisk::SafeOutput {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

// How often a call waiting for a sweep to finish (see holdAgainstSweeps) looks again.
constexpr auto kSweepPoll = 10ms;

void notify(const detail::Hooks& hooks, detail::Checkpoint checkpoint, const fs::path& path) {
  if (hooks.observer) hooks.observer(checkpoint, path);
}

std::string temporaryName(const char* extension = "") {
  return kTemporaryPrefix + Uuid::random().string() + extension;
}

// One of Orbisk's own folders inside `parent`, made if missing; never a link planted there.
Folder enterOwnFolder(const Folder& parent, const std::string& name, const std::string& shownName) {
  try {
    return parent.subfolder(name);
  } catch (const fs::filesystem_error& error) {
    if (error.code() == std::errc::too_many_symbolic_link_levels) {
      throw PhotoProcessingError::unsupported(folderIsLinkMessage(shownName));
    }
    throw;
  }
}

// Refuses to write into a folder where nothing can be renamed or removed: the temporary file
// (and, beside a photo, the backup made for a swap that cannot happen) would stay there for ever.
void refuseAppendOnly(const Folder& folder) {
  if (folder.appendOnly()) throw PhotoProcessingError::unsupported(appendOnlyMessage(folder.path().string()));
}

// The backup: copied under a temporary name, synced, and only then given its final name, so that
// a run killed while copying never leaves a partial copy that looks like a backup.
std::string makeBackup(const Folder& folder, const std::string& name, const Folder& backups,
                       const detail::Hooks& hooks) {
  const std::string backupName = FileOperations::fittedName(Uuid::random().string() + "-", name, backups.nameLimit());
  const std::string temporary = temporaryName();
  TemporaryFile temporaryGuard(backups, temporary);
  FileOperations::copyFileWithAttributes(folder, name, backups, temporary);
  notify(hooks, detail::Checkpoint::backupTemporaryWritten, backups / temporary);
  FileOperations::moveNoReplace(backups, temporary, backups, backupName);
  FileOperations::syncFolder(backups);
  return backupName;
}

// Puts the replacement (`temporary`) under the original's name. Where the file system can exchange
// two names atomically, the file displaced by the exchange is compared with what was backed up
// afterwards: an edit that another program saved since the last comparison is swapped back into
// place, never lost. Elsewhere the replacement is renamed over the original; an edit saved in the
// last moment before that rename is then lost (it reaches neither the file nor the backup).
// With a read lease on the original (`lease`, null where none could be had), a program that opens
// it for writing meanwhile is held back by the kernel until the lease goes: the original is then
// put back under its name first, and that program writes into it there. The displaced original is
// removed while the lease still holds such programs back.
void swapIn(const Folder& folder, TemporaryFile& temporaryGuard, const std::string& temporary,
            const std::string& name, std::span<const uint8_t> original, const Folder& backups,
            const ReadLease* lease, const detail::Hooks& hooks) {
  const auto writerWaiting = [&] { return lease != nullptr && lease->broken(); };
  // The replacement's and the backup's names are durable before the original's changes.
  FileOperations::syncFolder(folder);
  const FileOperations::RenameExchange exchange =
      hooks.renameExchange ? hooks.renameExchange : FileOperations::systemRenameExchange;
  if (!FileOperations::exchangeFiles(folder, temporary, name, exchange)) {
    if (writerWaiting()) throw PhotoProcessingError::inUse();
    FileOperations::replaceFile(folder, temporary, name);
    return;
  }
  // `temporary` now names what the original's name held a moment ago.
  std::exception_ptr unreadable;
  bool same = false;
  try {
    same = FileOperations::contentEquals(folder, temporary, original);
  } catch (...) {
    unreadable = std::current_exception();
  }
  const bool waiting = same && writerWaiting();
  if (!same || waiting) {
    try {
      if (!FileOperations::exchangeFiles(folder, temporary, name, exchange)) {
        throw fs::filesystem_error("cannot exchange files", folder / temporary, folder / name,
                                   std::make_error_code(std::errc::operation_not_supported));
      }
    } catch (const fs::filesystem_error&) {
      // It cannot be put back where it was: the other program's version goes beside the backups
      // rather than away with the temporary file, and the failure is reported as it is.
      temporaryGuard.release();
      FileOperations::moveNoReplace(folder, temporary, backups,
                                    FileOperations::fittedName(Uuid::random().string() + "-", name, backups.nameLimit()));
      throw;
    }
    if (unreadable) std::rethrow_exception(unreadable);
    throw waiting ? PhotoProcessingError::inUse() : PhotoProcessingError::changedOriginal();
  }
  try {
    FileOperations::syncFolder(folder);
  } catch (const fs::filesystem_error&) {
    // The swap has happened; reporting it as failed would be the larger lie.
  }
  // The displaced original is an exact copy of the backup.
  temporaryGuard.removeNow();
}

fs::path replaceInPlace(const SaveRequest& request, const CancellationToken& token, const detail::Hooks& hooks) {
  const InputFile& input = request.input;
  const std::span<const uint8_t> original = request.original;
  // Nothing smaller to put in its place: the original stays as it is, without a backup.
  if (!request.changed) return input.path;

  // Someone edited or replaced the photo while it was being processed: their version wins.
  if (!FileOperations::contentEquals(input.path, original)) throw PhotoProcessingError::changedOriginal();

  const std::string name = input.path.filename().string();
  const Folder folder = Folder::open(input.path.parent_path());
  // Checked before anything is made: a photo that cannot be swapped would otherwise leave a
  // backup, and a folder where nothing can be removed a temporary file, on every run.
  refuseAppendOnly(folder);
  if (folder.appendOnly(name)) throw PhotoProcessingError::unsupported(appendOnlyMessage(name));
  if (ReadLease::take(folder, name).state() == ReadLease::State::openForWriting) throw PhotoProcessingError::inUse();
  const Folder backups = enterOwnFolder(folder, kBackupFolderName, kBackupFolderName);
  refuseAppendOnly(backups);
  holdAgainstSweeps(folder, token);
  holdAgainstSweeps(backups, token);

  const std::string backup = makeBackup(folder, name, backups, hooks);
  notify(hooks, detail::Checkpoint::backupCopied, backups / backup);
  // The copy came from the file, not from `original`: only a backup equal to what was processed
  // is a backup of it. From here on an exact, synced backup exists and is never removed.
  if (!FileOperations::contentEquals(backups, backup, original)) throw PhotoProcessingError::changedOriginal();

  const std::string temporary = temporaryName(".jpg");
  FileOperations::writeReplacementFile(folder, temporary, request.bytes, name);
  TemporaryFile temporaryGuard(folder, temporary);
  notify(hooks, detail::Checkpoint::replacementWritten, folder / temporary);

  token.check();
  // Held from before the last comparison until the displaced original is gone: from here on no
  // program can open the original for writing unnoticed (see swapIn).
  const ReadLease lease = ReadLease::take(folder, name);
  if (lease.state() == ReadLease::State::openForWriting) throw PhotoProcessingError::inUse();
  if (lease.held() && !lease.isFileAt(folder, name)) throw PhotoProcessingError::changedOriginal();
  if (!FileOperations::contentEquals(folder, name, original)) throw PhotoProcessingError::changedOriginal();
  notify(hooks, detail::Checkpoint::swapping, folder / temporary);
  swapIn(folder, temporaryGuard, temporary, name, original, backups, lease.held() ? &lease : nullptr, hooks);
  return input.path;
}

// The folder a new file goes to, made (with Orbisk's own folders) where missing, and the file's
// name in it.
std::pair<Folder, std::string> destinationOf(const SaveRequest& request) {
  const InputFile& input = request.input;
  fs::path name;
  std::optional<Folder> folder;
  if (request.output == OutputMode::folder) {
    const std::optional<fs::path>& exportFolder = request.exportFolder;
    if (!exportFolder || exportFolder->empty()) throw PhotoProcessingError::exportFolderMissing();
    const fs::path relative = detail::exportRelativePath(*exportFolder, input.relativePath);
    // The export folder is the user's choice and may be a link; the folders rebuilt inside it are
    // Orbisk's own and never are.
    fs::create_directories(*exportFolder);
    folder = Folder::open(*exportFolder);
    fs::path shown;
    for (const fs::path& component : relative.parent_path()) {
      shown /= component;
      folder = enterOwnFolder(*folder, component.string(), shown.string());
    }
    name = relative.filename();
  } else {
    folder = enterOwnFolder(Folder::open(input.path.parent_path()), kOutputFolderName, kOutputFolderName);
    name = input.path.filename();
  }
  if (request.forceJPEGCopy) name.replace_extension("jpg");
  // A name made longer by its new extension is shortened to what the file system holds.
  std::string fitted = FileOperations::fittedName("", name.string(), folder->nameLimit());
  return {std::move(*folder), std::move(fitted)};
}

fs::path writeNewFile(const SaveRequest& request, const CancellationToken& token, const detail::Hooks& hooks) {
  const auto [folder, name] = destinationOf(request);
  refuseAppendOnly(folder);
  holdAgainstSweeps(folder, token);

  // Written under a temporary name in the destination's own folder, so that the final name
  // appears complete, in one rename, or not at all.
  const std::string temporary = temporaryName();
  FileOperations::writeNewFile(folder, temporary, request.bytes, &request.input.path);
  const TemporaryFile temporaryGuard(folder, temporary);
  notify(hooks, detail::Checkpoint::newFileWritten, folder / temporary);

  token.check();
  return FileOperations::moveToFreeName(folder, temporary, name, kMaxNames);
}

bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  name.remove_prefix(std::string_view(kTemporaryPrefix).size());
  if (name.ends_with(".jpg")) name.remove_suffix(4);
  return Uuid::isText(name);
}

// Removes what killed runs left in `folder`, under its exclusive lock.
void removeAbandonedTemporaries(const Folder& folder) {
  if (!folder.tryLockExclusive()) return;  // a live run is writing here, or the lock is unavailable
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (!isTemporaryName(entry->d_name)) continue;
    struct stat status {};
    if (::fstatat(folder.fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    (void)::unlinkat(folder.fd(), entry->d_name, 0);
  }
  ::closedir(entries);
}

// An existing folder of Orbisk's own inside `parent`, opened without following a link.
std::optional<Folder> existingOwnFolder(const Folder& parent, const fs::path& relative) {
  std::optional<Folder> folder;
  for (const fs::path& component : relative) {
    folder = (folder ? *folder : parent).existingSubfolder(component.string());
    if (!folder) return std::nullopt;
  }
  return folder;
}

}  // namespace

void holdAgainstSweeps(const Folder& folder, const CancellationToken& token) {
  while (!folder.tryLockShared()) {
    token.check();
    std::this_thread::sleep_for(kSweepPoll);
  }
}

std::string appendOnlyMessage(const std::string& name) {
  return "\"" + name + "\" is append-only: nothing written there can be renamed or removed. Orbisk saves nothing "
         "there; the original is untouched.";
}

std::string folderIsLinkMessage(const std::string& name) {
  return "\"" + name + "\" is a link, not a folder. Orbisk saves nothing through links; the original is untouched.";
}

fs::path save(const SaveRequest& request, const CancellationToken& token) {
  return detail::save(request, token, {});
}

void removeAbandonedTemporaries(const std::vector<InputFile>& files, const OptimizationOptions& options) {
  std::set<fs::path> photoFolders;
  std::set<fs::path> exportFolders;
  for (const InputFile& file : files) {
    photoFolders.insert(file.path.parent_path());
    if (options.output == OutputMode::folder && options.exportFolder && !options.exportFolder->empty()) {
      try {
        exportFolders.insert(detail::exportRelativePath(*options.exportFolder, file.relativePath).parent_path());
      } catch (const fs::filesystem_error&) {
        // Such a photo is refused when it is saved; nothing of it can lie in the export folder.
      }
    }
  }
  const auto sweep = [](const fs::path& root, const std::vector<fs::path>& inside) {
    try {
      const Folder folder = Folder::open(root);
      for (const fs::path& relative : inside) {
        if (relative.empty()) {
          removeAbandonedTemporaries(folder);
        } else if (const auto own = existingOwnFolder(folder, relative)) {
          removeAbandonedTemporaries(*own);
        }
      }
    } catch (const std::exception&) {
      // Clean-up only: a folder that cannot be opened or swept is left as it is.
    }
  };
  for (const fs::path& folder : photoFolders) sweep(folder, {fs::path(), kBackupFolderName, kOutputFolderName});
  if (!exportFolders.empty()) sweep(*options.exportFolder, {exportFolders.begin(), exportFolders.end()});
}

namespace detail {

fs::path save(const SaveRequest& request, const CancellationToken& token, const Hooks& hooks) {
  token.check();
  if (request.output == OutputMode::replace && !request.forceJPEGCopy) return replaceInPlace(request, token, hooks);
  return writeNewFile(request, token, hooks);
}

fs::path exportRelativePath(const fs::path& exportFolder, const std::string& relativePath) {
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
  return relative.lexically_normal();
}

fs::path exportDestination(const fs::path& exportFolder, const std::string& relativePath) {
  return exportFolder / exportRelativePath(exportFolder, relativePath);
}

}  // namespace detail
}  // namespace orbisk::SafeOutput
