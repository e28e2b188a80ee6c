#include "OrbiskCore/pipeline/original_restore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>

#include "OrbiskCore/model/optimization_result.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/model/photo_processing_error.h"
#include "OrbiskCore/model/uuid.h"
#include "OrbiskCore/pipeline/file_scanner.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "OrbiskCore/platform/file_reader.h"
#include "OrbiskCore/platform/folder.h"
#include "OrbiskCore/platform/read_lease.h"
#include "OrbiskCore/platform/temporary_file.h"

namespace orbisk::OriginalRestore {
namespace {

namespace fs = std::filesystem;

// The length of a UUID's text.
constexpr size_t kUuidLength = 36;
// Attempts at a free name for the kept file (a UUID makes the first one free but for a test).
constexpr int kKeptNameAttempts = 16;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A file's identity and the attributes the rules look at, taken without following a link.
struct FileFacts {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  int64_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileFacts of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_mode, static_cast<int64_t>(status.st_size), status.st_mtim,
            status.st_ctim};
  }
  bool sameFile(const FileFacts& other) const { return device == other.device && inode == other.inode; }
  // Same file, same bytes as far as the system tells: nothing wrote to it in between.
  bool unchangedSince(const FileFacts& other) const {
    return sameFile(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

bool before(const timespec& a, const timespec& b) { return std::tie(a.tv_sec, a.tv_nsec) < std::tie(b.tv_sec, b.tv_nsec); }

// The facts of `name` in `folder`; nothing when no such entry exists.
std::optional<FileFacts> factsOf(const Folder& folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return FileFacts::of(status);
  if (errno == ENOENT) return std::nullopt;
  fail("cannot read file attributes", folder / name, errno);
}

// The whole content of the regular file `name`, opened without following a link, and its facts
// on the open descriptor (never more bytes than the size it had then).
std::vector<uint8_t> readNoFollow(const Folder& folder, const std::string& name, FileFacts& facts) {
  const fs::path shown = folder / name;
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  // Orbisk's reads leave the access time alone where the system lets it (the owner may ask).
  FileDescriptor fd(::openat(folder.fd(), name.c_str(), kFlags | O_NOATIME));
  if (!fd.valid() && errno == EPERM) fd = FileDescriptor(::openat(folder.fd(), name.c_str(), kFlags));
  if (!fd.valid()) fail(errno == ELOOP ? "file is a link" : "cannot open file", shown, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail("cannot read file attributes", shown, errno);
  if (!S_ISREG(status.st_mode)) throw PhotoProcessingError::notRegularFile();
  facts = FileFacts::of(status);
  std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
  bytes.resize(FileReader::readUpTo(fd.get(), bytes.data(), bytes.size(), shown));
  return bytes;
}

// A backup of the photo's name in ".Orbisk Backups".
struct Backup {
  std::string name;
  FileFacts facts;
  std::vector<uint8_t> bytes;  // read when the walk reaches it
};

// Newest first: the time the backup got its name, then the original's modification time it
// carries (folders copied elsewhere share one status-change time), then the name.
bool newerBackup(const Backup& a, const Backup& b) {
  if (before(b.facts.changed, a.facts.changed) || before(a.facts.changed, b.facts.changed)) {
    return before(b.facts.changed, a.facts.changed);
  }
  if (before(b.facts.modified, a.facts.modified) || before(a.facts.modified, b.facts.modified)) {
    return before(b.facts.modified, a.facts.modified);
  }
  return a.name > b.name;
}

// True when `result` (size, modification time) can be what Orbisk wrote after making `backup`.
bool isResultOf(const FileFacts& result, const FileFacts& backup) {
  if (result.size >= backup.size) return false;  // a replacement is always strictly smaller
  timespec latest = backup.changed;
  latest.tv_sec += kResultWindow.count();
  return !before(latest, result.modified);
}

// What ".Orbisk Backups" holds for one photo name.
struct BackupsOfName {
  std::vector<Backup> backups;  // newest first
  std::vector<std::pair<std::string, FileFacts>> kept;  // kept compressed files of that name
};

BackupsOfName backupsOf(const Folder& backups, const std::string& name) {
  const std::string suffix = backupSuffix(name, backups.nameLimit());
  const std::string keptSuffix = FileOperations::fittedName(
      std::string(kCompressedPrefix) + std::string(kUuidLength, '0') + "-", name, backups.nameLimit());
  BackupsOfName found;
  const int fd = ::openat(backups.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("cannot open folder", backups.path(), errno);
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    const int error = errno;
    ::close(fd);
    fail("cannot open folder", backups.path(), error);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(entries, ::closedir);
  const size_t keptPrefixLength = std::string_view(kCompressedPrefix).size();
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view entryName(entry->d_name);
    const bool backup = entryName.size() == kUuidLength + 1 + suffix.size() &&
                        Uuid::isText(entryName.substr(0, kUuidLength)) && entryName[kUuidLength] == '-' &&
                        entryName.substr(kUuidLength + 1) == suffix;
    const size_t keptSuffixStart = keptPrefixLength + kUuidLength + 1;
    const bool kept = entryName.size() == keptSuffix.size() && entryName.starts_with(kCompressedPrefix) &&
                      Uuid::isText(entryName.substr(keptPrefixLength, kUuidLength)) &&
                      entryName.substr(keptSuffixStart) == std::string_view(keptSuffix).substr(keptSuffixStart);
    if (!backup && !kept) continue;
    const auto facts = factsOf(backups, entry->d_name);
    if (!facts) continue;  // gone meanwhile
    if (backup) found.backups.push_back({entry->d_name, *facts, {}});
    else found.kept.emplace_back(entry->d_name, *facts);
  }
  std::sort(found.backups.begin(), found.backups.end(), newerBackup);
  return found;
}

int systemLink(int fromFolder, const char* from, int toFolder, const char* to) {
  return ::linkat(fromFolder, from, toFolder, to, 0) == 0 ? 0 : errno;
}

// Failures of linkat that mean the file system keeps no second names (or not across these folders).
bool linkUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV || error == EMLINK ||
         error == ENOSYS;
}

class Restorer {
 public:
  Restorer(const fs::path& photo, const CancellationToken& token, const detail::Hooks& hooks)
      : photo_(photo), token_(token), hooks_(hooks) {
    result_.photo = photo;
  }

  RestoreResult run() {
    token_.check();
    try {
      restore();
    } catch (const CancellationError&) {
      throw;
    } catch (const PhotoProcessingError& error) {
      // Orbisk's own refusals (another program's change or open file, an append-only folder)
      // leave the photo alone on purpose; the rest are failures.
      const bool refusal = error.kind() == PhotoProcessingError::Kind::changedOriginal ||
                           error.kind() == PhotoProcessingError::Kind::inUse ||
                           error.kind() == PhotoProcessingError::Kind::unsupported;
      result_.status = refusal ? RestoreStatus::leftAlone : RestoreStatus::failed;
      result_.message = error.errorDescription();
      result_.kept.reset();
    } catch (const std::exception& error) {
      const OptimizationResult failure = OptimizationResult::failure(photo_, error);
      result_.status = RestoreStatus::failed;
      result_.message = failure.message();
      result_.cause = failure.cause();
      result_.kept.reset();
    }
    return result_;
  }

 private:
  void finish(RestoreStatus status, std::string message) {
    result_.status = status;
    result_.message = std::move(message);
  }

  void notify(detail::Checkpoint checkpoint, const fs::path& path) const {
    if (hooks_.observer) hooks_.observer(checkpoint, path);
  }

  void restore() {
    const std::string name = photo_.filename().string();
    const Folder folder = Folder::open(photo_.parent_path());
    const auto photoFacts = factsOf(folder, name);
    if (!photoFacts) fail("cannot open file", photo_, ENOENT);
    if (S_ISLNK(photoFacts->mode)) return finish(RestoreStatus::leftAlone, kPhotoIsLinkMessage);
    if (!S_ISREG(photoFacts->mode)) throw PhotoProcessingError::notRegularFile();

    const auto backupsFacts = factsOf(folder, SafeOutput::kBackupFolderName);
    if (backupsFacts && S_ISLNK(backupsFacts->mode)) {
      return finish(RestoreStatus::leftAlone, SafeOutput::folderIsLinkMessage(SafeOutput::kBackupFolderName));
    }
    const std::optional<Folder> backups = folder.existingSubfolder(SafeOutput::kBackupFolderName);
    if (!backups) return finish(RestoreStatus::noBackup, kNoBackupMessage);
    // Nothing made there could ever be renamed or removed again.
    for (const auto& [appendOnly, shown] : {std::pair{folder.appendOnly(), folder.path().string()},
                                           std::pair{backups->appendOnly(), backups->path().string()},
                                           std::pair{folder.appendOnly(name), name}}) {
      if (appendOnly) return finish(RestoreStatus::leftAlone, SafeOutput::appendOnlyMessage(shown));
    }
    // Temporary files of this call are never taken for a killed run's.
    SafeOutput::holdAgainstSweeps(folder, token_);
    SafeOutput::holdAgainstSweeps(*backups, token_);

    BackupsOfName found = backupsOf(*backups, name);
    if (found.backups.empty()) return finish(RestoreStatus::noBackup, kNoBackupMessage);

    FileFacts current;
    const std::vector<uint8_t> compressed = readNoFollow(folder, name, current);
    if (!current.sameFile(*photoFacts)) throw PhotoProcessingError::changedOriginal();

    const Backup* chosen = nullptr;
    if (!chooseBackup(*backups, found.backups, compressed, current, chosen)) return;
    result_.backup = backups->path() / chosen->name;

    token_.check();
    keep(folder, name, *backups, found.kept, compressed, current);
    try {
      swapIn(folder, name, *backups, *chosen, current);
    } catch (...) {
      forgetKept(folder, name, *backups);
      throw;
    }
    result_.compressedBytes = current.size;
    result_.restoredBytes = static_cast<int64_t>(chosen->bytes.size());
    finish(RestoreStatus::restored, kRestoredMessage);
  }

  // Walks the backups newest first, following the chain of results back (see the header). False,
  // with the result decided, when none is to be restored.
  bool chooseBackup(const Folder& backups, std::vector<Backup>& candidates, const std::vector<uint8_t>& photo,
                    const FileFacts& photoFacts, const Backup*& chosen) {
    const std::vector<uint8_t>* state = &photo;
    FileFacts stateFacts = photoFacts;
    bool photoIsABackup = false;
    for (Backup& backup : candidates) {
      if (S_ISLNK(backup.facts.mode)) {
        result_.backup = backups.path() / backup.name;
        finish(RestoreStatus::leftAlone, kBackupIsLinkMessage);
        return false;
      }
      if (!S_ISREG(backup.facts.mode)) continue;
      backup.bytes = readNoFollow(backups, backup.name, backup.facts);
      if (backup.bytes == *state) {
        photoIsABackup = photoIsABackup || state == &photo;
        continue;  // that state is the one reached already
      }
      if (!isResultOf(stateFacts, backup.facts)) break;
      chosen = &backup;
      state = &backup.bytes;
      stateFacts = backup.facts;
    }
    if (chosen) return true;
    // The walk stopped at a backup the photo was not made from; an older one may hold its bytes
    // (a photo optimized twice whose original is back already).
    for (Backup& backup : candidates) {
      if (photoIsABackup) break;
      if (!S_ISREG(backup.facts.mode)) continue;
      if (backup.bytes.empty()) backup.bytes = readNoFollow(backups, backup.name, backup.facts);
      photoIsABackup = backup.bytes == photo;
    }
    if (photoIsABackup) {
      finish(RestoreStatus::alreadyOriginal, kAlreadyOriginalMessage);
    } else {
      result_.backup = backups.path() / candidates.front().name;
      finish(RestoreStatus::leftAlone, kChangedMessage);
    }
    return false;
  }

  std::string keptName(const Folder& backups, const std::string& name) const {
    const std::string uuid = hooks_.keptUuid ? hooks_.keptUuid() : Uuid::random().string();
    return FileOperations::fittedName(std::string(kCompressedPrefix) + uuid + "-", name, backups.nameLimit());
  }

  // Gives the compressed file its lasting name in ".Orbisk Backups" before anything else changes.
  void keep(const Folder& folder, const std::string& name, const Folder& backups,
            const std::vector<std::pair<std::string, FileFacts>>& keptBefore, const std::vector<uint8_t>& compressed,
            const FileFacts& current) {
    // A run killed after keeping this very file: its name there is used again.
    for (const auto& [keptName, facts] : keptBefore) {
      if (facts.sameFile(current)) {
        result_.kept = backups / keptName;
        notify(detail::Checkpoint::kept, *result_.kept);
        return;
      }
    }
    const auto link = hooks_.link ? hooks_.link : systemLink;
    for (int attempt = 0; attempt < kKeptNameAttempts; ++attempt) {
      const std::string kept = keptName(backups, name);
      const int error = link(folder.fd(), name.c_str(), backups.fd(), kept.c_str());
      if (error == EEXIST) continue;
      if (error != 0 && !linkUnsupported(error)) fail("cannot link file", backups / kept, error);
      if (error == 0) {
        // The name now leads to whatever the photo's name held at that moment: it must be the file
        // that was examined, else another program has just replaced it. That file still has the
        // photo's name, so the second name made here goes again.
        const auto facts = factsOf(backups, kept);
        if (!facts || !facts->unchangedSince(current)) {
          const auto photo = factsOf(folder, name);
          if (facts && photo && photo->sameFile(*facts)) FileOperations::removeQuietly(backups, kept);
          throw PhotoProcessingError::changedOriginal();
        }
      } else {
        copyKept(folder, name, backups, kept, compressed);
      }
      FileOperations::syncFolder(backups);
      result_.kept = backups / kept;
      notify(detail::Checkpoint::kept, *result_.kept);
      return;
    }
    fail("no free name for file", backups / keptName(backups, name), EEXIST);
  }

  // After a failure: the kept name goes again when it is only a second name of the file that the
  // photo's name still holds (nothing can be lost with it, and no stale "compressed-" file stays).
  void forgetKept(const Folder& folder, const std::string& name, const Folder& backups) noexcept {
    if (!result_.kept) return;
    try {
      const std::string kept = result_.kept->filename().string();
      const auto keptFacts = factsOf(backups, kept);
      const auto photoFacts = factsOf(folder, name);
      if (keptFacts && photoFacts && keptFacts->sameFile(*photoFacts)) FileOperations::removeQuietly(backups, kept);
    } catch (...) {
      // Clean-up only: a second name that stays loses nothing.
    }
  }

  // Without hard links: a verified copy of the compressed file, complete before it gets its name.
  void copyKept(const Folder& folder, const std::string& name, const Folder& backups, const std::string& kept,
                const std::vector<uint8_t>& compressed) {
    const std::string temporary = SafeOutput::kTemporaryPrefix + Uuid::random().string();
    TemporaryFile guard(backups, temporary);
    FileOperations::copyFileWithAttributes(folder, name, backups, temporary);
    if (!FileOperations::contentEquals(backups, temporary, compressed)) throw PhotoProcessingError::changedOriginal();
    FileOperations::moveNoReplace(backups, temporary, backups, kept);
  }

  // Copies the backup beside the photo, verifies it and puts it under the photo's name.
  void swapIn(const Folder& folder, const std::string& name, const Folder& backups, const Backup& backup,
              const FileFacts& current) {
    const std::string temporary = SafeOutput::kTemporaryPrefix + Uuid::random().string() + ".jpg";
    TemporaryFile guard(folder, temporary);
    FileOperations::copyFileWithAttributes(backups, backup.name, folder, temporary);
    if (!FileOperations::contentEquals(folder, temporary, backup.bytes)) {
      throw PhotoProcessingError::unsupported(kBackupChangedMessage);
    }
    notify(detail::Checkpoint::copied, folder / temporary);

    token_.check();
    // Held from before the last check until the swap is done: no program can open the photo for
    // writing unnoticed meanwhile and then write into the compressed file the swap displaces.
    const ReadLease lease = ReadLease::take(folder, name);
    if (lease.state() == ReadLease::State::openForWriting) throw PhotoProcessingError::inUse();
    const auto writerWaiting = [&] { return lease.held() && lease.broken(); };
    const auto now = factsOf(folder, name);
    if (!now || !now->unchangedSince(current)) throw PhotoProcessingError::changedOriginal();
    if (lease.held() && !lease.isFileAt(folder, name)) throw PhotoProcessingError::changedOriginal();
    notify(detail::Checkpoint::swapping, photo_);

    // The copy's name is durable before the photo's name changes.
    FileOperations::syncFolder(folder);
    const FileOperations::RenameExchange exchange =
        hooks_.renameExchange ? hooks_.renameExchange : FileOperations::systemRenameExchange;
    if (!FileOperations::exchangeFiles(folder, temporary, name, exchange)) {
      // No exchange here: a rename over the photo, whose compressed file keeps its kept name.
      if (writerWaiting()) throw PhotoProcessingError::inUse();
      FileOperations::replaceFile(folder, temporary, name);
      guard.release();
      return;
    }
    // `temporary` now names what the photo's name held a moment ago: the file examined, unless
    // another program saved a new one in the instant before. That one goes back where it was.
    const auto displaced = factsOf(folder, temporary);
    const bool same = displaced && displaced->sameFile(current);
    const bool waiting = same && writerWaiting();
    if (!same || waiting) {
      try {
        if (!FileOperations::exchangeFiles(folder, temporary, name, exchange)) {
          fail("cannot exchange files", folder / name, EOPNOTSUPP);
        }
      } catch (const fs::filesystem_error&) {
        // It cannot be put back: the other program's file goes beside the backups, as a backup of
        // the photo's name, rather than away with the temporary name; the failure is reported.
        guard.release();
        FileOperations::moveNoReplace(
            folder, temporary, backups,
            FileOperations::fittedName(Uuid::random().string() + "-", name, backups.nameLimit()));
        throw;
      }
      throw waiting ? PhotoProcessingError::inUse() : PhotoProcessingError::changedOriginal();
    }
    // The displaced compressed file lives on under its kept name; this second name goes.
    try {
      FileOperations::syncFolder(folder);
    } catch (const fs::filesystem_error&) {
      // The swap has happened; reporting it as failed would be the larger lie.
    }
  }

  fs::path photo_;
  const CancellationToken& token_;
  const detail::Hooks& hooks_;
  RestoreResult result_;
};

// The failed result of a location that could not be examined.
RestoreResult failedResult(const OptimizationResult& failure) {
  RestoreResult result;
  result.photo = failure.input();
  result.status = RestoreStatus::failed;
  result.message = failure.message();
  result.cause = failure.cause();
  return result;
}

}  // namespace

std::string_view rawValue(RestoreStatus status) {
  switch (status) {
    case RestoreStatus::restored: return "restored";
    case RestoreStatus::alreadyOriginal: return "alreadyOriginal";
    case RestoreStatus::noBackup: return "noBackup";
    case RestoreStatus::leftAlone: return "leftAlone";
    case RestoreStatus::failed: return "failed";
  }
  return "failed";
}

std::string backupSuffix(const std::string& name, size_t limit) {
  return FileOperations::fittedName(std::string(kUuidLength, '0') + "-", name, limit).substr(kUuidLength + 1);
}

RestoreResult restore(const fs::path& photo, const CancellationToken& token) {
  return detail::restore(photo, token, {});
}

RestoreRunCounts restoreAll(const std::vector<fs::path>& locations, const CancellationToken& token,
                            const std::function<void(const RestoreResult&)>& onResult) {
  // A location that is a link is refused as it is, never resolved to its target.
  std::vector<fs::path> walked;
  std::vector<RestoreResult> refused;
  for (const fs::path& location : locations) {
    // A link to a folder leads to the user's own folder (their Pictures may live elsewhere); its
    // photos are then examined one by one, and links among them are never followed.
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(location, error)) && !fs::is_directory(fs::status(location, error))) {
      RestoreResult result;
      result.photo = location;
      result.status = RestoreStatus::leftAlone;
      result.message = kPhotoIsLinkMessage;
      refused.push_back(std::move(result));
    } else {
      walked.push_back(location);
    }
  }
  const ScanResult scan = FileScanner::scan(walked, std::nullopt, token);
  // The temporary files of killed runs go first; a live run's stay (SafeOutput's folder locks).
  OptimizationOptions replace;
  replace.output = OutputMode::replace;
  SafeOutput::removeAbandonedTemporaries(scan.files, replace);

  for (const RestoreResult& result : refused) onResult(result);
  for (const OptimizationResult& failure : scan.errors) onResult(failedResult(failure));
  for (const InputFile& file : scan.files) {
    token.check();
    onResult(restore(file.path, token));
  }
  return {static_cast<int64_t>(scan.files.size() + refused.size()), scan.ignored};
}

namespace detail {

RestoreResult restore(const fs::path& photo, const CancellationToken& token, const Hooks& hooks) {
  return Restorer(photo, token, hooks).run();
}

}  // namespace detail
}  // namespace orbisk::OriginalRestore
