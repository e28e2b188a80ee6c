#include "OrbiskCore/platform/file_operations.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "OrbiskCore/platform/file_descriptor.h"
#include "OrbiskCore/platform/file_reader.h"

namespace orbisk::FileOperations {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkBytes = size_t{1} << 20;
// flistxattr/fgetxattr report ERANGE when the list or value grew between asking for its size and
// reading it; a few retries settle any real race.
constexpr int kAttributeRetries = 8;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void fail(const std::string& what, const fs::path& from, const fs::path& to, int error) {
  throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

fs::path folderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// A file named relative to a folder descriptor (AT_FDCWD with a whole path for the path forms),
// with the path that messages show.
struct Place {
  int folder;
  const char* name;
  fs::path shown;

  static Place of(const fs::path& path) { return {AT_FDCWD, path.c_str(), path}; }
  static Place in(const Folder& folder, const std::string& name) { return {folder.fd(), name.c_str(), folder / name}; }
};

FileDescriptor openForReading(const Place& place, struct stat& status) {
  // O_NONBLOCK keeps a FIFO put in a photo's place from blocking the worker; it changes nothing
  // for regular files. O_NOATIME keeps Orbisk's own reads (up to three of the original, one of
  // the backup) from changing the access time that the backup is meant to preserve; only the
  // file's owner (or a privileged process) may ask for it.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  const fs::path& path = place.shown;
  FileDescriptor fd(::openat(place.folder, place.name, kFlags | O_NOATIME));
  if (fd.get() < 0 && errno == EPERM) fd = FileDescriptor(::openat(place.folder, place.name, kFlags));
  if (fd.get() < 0) fail("cannot open file", path, errno);
  if (::fstat(fd.get(), &status) != 0) fail("cannot read file attributes", path, errno);
  if (!S_ISREG(status.st_mode)) fail("not a regular file", path, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  return fd;
}

// writeAll, its failure raised with the file's path.
void writeOrRaise(int fd, std::span<const uint8_t> bytes, const fs::path& path) {
  if (const int error = writeAll(fd, bytes)) fail("cannot write file", path, error);
}

FileDescriptor createExclusive(const Place& place, mode_t mode) {
  FileDescriptor fd(::openat(place.folder, place.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) fail("cannot create file", place.shown, errno);
  return fd;
}

void removeQuietly(const Place& place) noexcept { (void)::unlinkat(place.folder, place.name, 0); }

void syncAndClose(FileDescriptor& fd, const fs::path& path) {
  if (::fsync(fd.get()) != 0) fail("cannot sync file", path, errno);
  if (const int error = fd.close(); error != 0) fail("cannot close file", path, error);
}

// Names of the extended attributes of `fd`, NUL-separated; empty when the file system has none.
std::vector<char> attributeNames(int fd, const fs::path& path) {
  for (int attempt = 0; attempt < kAttributeRetries; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return {};
      fail("cannot list extended attributes", path, errno);
    }
    if (size == 0) return {};
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      return names;
    }
    if (errno != ERANGE) fail("cannot list extended attributes", path, errno);
  }
  fail("cannot list extended attributes", path, ERANGE);
}

// The value of one attribute; false when it vanished meanwhile.
bool attributeValue(int fd, const char* name, std::vector<uint8_t>& value, const fs::path& path) {
  for (int attempt = 0; attempt < kAttributeRetries; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) return false;
      fail(std::string("cannot read extended attribute ") + name, path, errno);
    }
    value.resize(static_cast<size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno == ENODATA) return false;
    if (errno != ERANGE) fail(std::string("cannot read extended attribute ") + name, path, errno);
  }
  fail(std::string("cannot read extended attribute ") + name, path, ERANGE);
}

void copyExtendedAttributes(int from, const fs::path& fromPath, int to, const fs::path& toPath) {
  const std::vector<char> names = attributeNames(from, fromPath);
  std::vector<uint8_t> value;
  for (size_t start = 0; start < names.size();) {
    const char* name = names.data() + start;
    const size_t length = strnlen(name, names.size() - start);
    if (length == names.size() - start) break;  // an unterminated last name: not from the kernel
    start += length + 1;
    if (length == 0) continue;
    if (!attributeValue(from, name, value, fromPath)) continue;
    if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    // The user's own attributes (tags, comments, origin) must travel with the photo. The other
    // namespaces are the system's: a security label or capability the process may not set, or
    // an ACL the file system does not keep, is not the photo's data.
    if (std::string_view(name, length).starts_with("user.")) {
      fail(std::string("cannot copy extended attribute ") + name, toPath, errno);
    }
  }
}

// Gives `to` the owner (where permitted), extended attributes and mode of `from`.
void copyOwnershipAndMode(int from, const struct stat& status, const fs::path& fromPath, int to,
                          const fs::path& toPath) {
  // Only a privileged process may give a file away; an ordinary user can still keep the group
  // when they belong to it. Either way the mode below protects the file.
  if (::fchown(to, status.st_uid, status.st_gid) != 0) (void)::fchown(to, static_cast<uid_t>(-1), status.st_gid);
  copyExtendedAttributes(from, fromPath, to, toPath);
  // After the owner: changing the owner clears set-id bits.
  if (::fchmod(to, status.st_mode & 07777) != 0) fail("cannot set file mode", toPath, errno);
}

struct MoveFailure {
  int error = 0;
  const char* operation = nullptr;
};

MoveFailure tryMoveNoReplace(const Place& from, const Place& to, RenameNoReplace renameNoReplace) {
  const int error = renameNoReplace(from.folder, from.name, to.folder, to.name);
  if (error == 0) return {};
  if (!renameNoReplaceUnsupported(error)) return {error, "cannot move file"};
  // link() refuses an existing name just as RENAME_NOREPLACE does.
  if (::linkat(from.folder, from.name, to.folder, to.name, 0) != 0) return {errno, "cannot link file"};
  (void)::unlinkat(from.folder, from.name, 0);
  return {};
}

bool contentEquals(const Place& place, std::span<const uint8_t> bytes) {
  struct stat status {};
  FileDescriptor fd = openForReading(place, status);
  std::vector<uint8_t> chunk(kChunkBytes);
  size_t offset = 0;
  for (;;) {
    const size_t got = FileReader::readUpTo(fd.get(), chunk.data(), chunk.size(), place.shown);
    if (got > bytes.size() - offset) return false;
    if (!std::equal(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got), bytes.begin() + static_cast<ptrdiff_t>(offset))) {
      return false;
    }
    offset += got;
    if (got < chunk.size()) return offset == bytes.size();
  }
}

void writeNewFile(const Place& place, std::span<const uint8_t> bytes, const fs::path* timesFrom) {
  FileDescriptor fd = createExclusive(place, 0666);
  try {
    writeOrRaise(fd.get(), bytes, place.shown);
    if (timesFrom) {
      struct stat status {};
      if (::stat(timesFrom->c_str(), &status) == 0) {
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        (void)::futimens(fd.get(), times);
      }
    }
    syncAndClose(fd, place.shown);
  } catch (...) {
    removeQuietly(place);
    throw;
  }
}

void writeReplacementFile(const Place& temporary, std::span<const uint8_t> bytes, const Place& original) {
  struct stat status {};
  FileDescriptor source = openForReading(original, status);
  FileDescriptor fd = createExclusive(temporary, 0600);
  try {
    writeOrRaise(fd.get(), bytes, temporary.shown);
    copyOwnershipAndMode(source.get(), status, original.shown, fd.get(), temporary.shown);
    syncAndClose(fd, temporary.shown);
  } catch (...) {
    removeQuietly(temporary);
    throw;
  }
}

void copyFileWithAttributes(const Place& from, const Place& to) {
  struct stat status {};
  FileDescriptor source = openForReading(from, status);
  FileDescriptor fd = createExclusive(to, 0600);
  try {
    std::vector<uint8_t> chunk(kChunkBytes);
    for (;;) {
      const size_t got = FileReader::readUpTo(source.get(), chunk.data(), chunk.size(), from.shown);
      writeOrRaise(fd.get(), std::span(chunk.data(), got), to.shown);
      if (got < chunk.size()) break;
    }
    copyOwnershipAndMode(source.get(), status, from.shown, fd.get(), to.shown);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(fd.get(), times) != 0) fail("cannot set file times", to.shown, errno);
    syncAndClose(fd, to.shown);
  } catch (...) {
    removeQuietly(to);
    throw;
  }
}

void moveNoReplace(const Place& from, const Place& to, RenameNoReplace renameNoReplace) {
  const MoveFailure failure = tryMoveNoReplace(from, to, renameNoReplace);
  if (failure.error != 0) fail(failure.operation, from.shown, to.shown, failure.error);
}

void syncFolder(int fd, const fs::path& folder) {
  if (::fsync(fd) != 0 && errno != EINVAL) fail("cannot sync folder", folder, errno);
}

// Moves `from` to the first free numbered name in `folder` (a descriptor, or AT_FDCWD with
// `folderPath` as the prefix of every name).
fs::path moveToFreeName(int folder, const fs::path& folderPath, bool relative, const Place& from,
                        const std::string& destination, size_t limit, int maxNames, RenameNoReplace renameNoReplace) {
  for (int n = 1; n <= maxNames; ++n) {
    const fs::path name = folderPath / FileOperations::numberedName(destination, n, limit);
    const std::string component = name.filename().string();
    const Place to{folder, relative ? component.c_str() : name.c_str(), name};
    const MoveFailure failure = tryMoveNoReplace(from, to, renameNoReplace);
    if (failure.error == 0) {
      try {
        if (relative) {
          syncFolder(folder, folderPath);
        } else {
          FileOperations::syncFolder(folderPath.empty() ? fs::path(".") : folderPath);
        }
      } catch (const fs::filesystem_error&) {
        // The file has its name; a folder that cannot be synced does not undo that.
      }
      return name;
    }
    struct stat status {};
    const bool taken = failure.error == EEXIST || ::fstatat(to.folder, to.name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!taken) fail(failure.operation, from.shown, name, failure.error);
  }
  fail("no free name for file", folderPath / destination, EEXIST);
}

void replaceFile(const Place& temporary, const Place& original, int folder, const fs::path& folderPath) {
  syncFolder(folder, folderPath);
  if (::renameat(temporary.folder, temporary.name, original.folder, original.name) != 0) {
    fail("cannot replace file", temporary.shown, original.shown, errno);
  }
  try {
    syncFolder(folder, folderPath);
  } catch (const fs::filesystem_error&) {
    // The swap has happened; reporting it as failed would be the larger lie.
  }
}

// How many bytes at the end of `text[0, size)` would cut a UTF-8 character in two.
size_t splitCharacterBytes(const std::string& text, size_t size) {
  size_t back = 0;
  while (back < size && back < 3 && (static_cast<unsigned char>(text[size - back - 1]) & 0xC0) == 0x80) ++back;
  if (back < size) {
    const unsigned char lead = static_cast<unsigned char>(text[size - back - 1]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > back + 1) return back + 1;  // the character starting there does not end here
  }
  return 0;
}

// prefix + stem + suffix, with the stem shortened to fit `limit`; empty when even an empty stem
// does not fit.
std::string fitStem(const std::string& prefix, const std::string& stem, const std::string& suffix, size_t limit) {
  if (prefix.size() + suffix.size() >= limit) return {};
  size_t keep = std::min(stem.size(), limit - prefix.size() - suffix.size());
  if (keep < stem.size()) keep -= splitCharacterBytes(stem, keep);
  if (keep == 0) return {};
  return prefix + stem.substr(0, keep) + suffix;
}

}  // namespace

std::vector<uint8_t> readFile(const fs::path& path) { return FileReader::readWholeFile(path); }

bool contentEquals(const fs::path& path, std::span<const uint8_t> bytes) { return contentEquals(Place::of(path), bytes); }

bool contentEquals(const Folder& folder, const std::string& name, std::span<const uint8_t> bytes) {
  return contentEquals(Place::in(folder, name), bytes);
}

void writeNewFile(const fs::path& path, std::span<const uint8_t> bytes, const fs::path* timesFrom) {
  writeNewFile(Place::of(path), bytes, timesFrom);
}

void writeNewFile(const Folder& folder, const std::string& name, std::span<const uint8_t> bytes,
                  const fs::path* timesFrom) {
  writeNewFile(Place::in(folder, name), bytes, timesFrom);
}

void writeReplacementFile(const fs::path& temporary, std::span<const uint8_t> bytes, const fs::path& original) {
  writeReplacementFile(Place::of(temporary), bytes, Place::of(original));
}

void writeReplacementFile(const Folder& folder, const std::string& temporary, std::span<const uint8_t> bytes,
                          const std::string& original) {
  writeReplacementFile(Place::in(folder, temporary), bytes, Place::in(folder, original));
}

void copyFileWithAttributes(const fs::path& from, const fs::path& to) {
  copyFileWithAttributes(Place::of(from), Place::of(to));
  try {
    syncFolder(folderOf(to));
  } catch (...) {
    removeQuietly(to);
    throw;
  }
}

void copyFileWithAttributes(const Folder& fromFolder, const std::string& from, const Folder& toFolder,
                            const std::string& to) {
  copyFileWithAttributes(Place::in(fromFolder, from), Place::in(toFolder, to));
}

int systemRenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
  return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

bool renameNoReplaceUnsupported(int error) {
  // EINVAL: the file system does not know the flag (NFS, CIFS, FUSE without support);
  // ENOSYS: a kernel without renameat2; EOPNOTSUPP/ENOTSUP: refused outright.
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

void moveNoReplace(const fs::path& from, const fs::path& to, RenameNoReplace renameNoReplace) {
  moveNoReplace(Place::of(from), Place::of(to), renameNoReplace);
}

void moveNoReplace(const Folder& fromFolder, const std::string& from, const Folder& toFolder, const std::string& to,
                   RenameNoReplace renameNoReplace) {
  moveNoReplace(Place::in(fromFolder, from), Place::in(toFolder, to), renameNoReplace);
}

std::string fittedName(const std::string& prefix, const std::string& name, size_t limit) {
  if (prefix.size() + name.size() <= limit) return prefix + name;
  const fs::path path(name);
  const std::string extension = path.has_stem() ? path.extension().string() : std::string();
  std::string fitted = fitStem(prefix, name.substr(0, name.size() - extension.size()), extension, limit);
  if (fitted.empty()) fitted = fitStem(prefix, name, "", limit);
  return fitted;
}

std::string numberedName(const std::string& name, int n, size_t limit) {
  if (n <= 1) return name;
  const fs::path path(name);
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const std::string stem = path.stem().string();
  const std::string suffix = " (" + std::to_string(n) + ")." + extension;
  if (stem.size() + suffix.size() <= limit) return stem + suffix;
  std::string fitted = fitStem("", stem, suffix, limit);
  // An extension too long to keep: number the name cut at its end instead.
  if (fitted.empty()) fitted = fitStem("", stem + "." + extension, " (" + std::to_string(n) + ").", limit);
  return fitted.empty() ? stem + suffix : fitted;
}

fs::path numberedName(const fs::path& destination, int n) {
  if (n <= 1) return destination;
  return destination.parent_path() / numberedName(destination.filename().string(), n, NAME_MAX);
}

fs::path moveToFreeName(const fs::path& from, const fs::path& destination, int maxNames,
                        RenameNoReplace renameNoReplace) {
  return moveToFreeName(AT_FDCWD, destination.parent_path(), false, Place::of(from), destination.filename().string(),
                        NAME_MAX, maxNames, renameNoReplace);
}

fs::path moveToFreeName(const Folder& folder, const std::string& from, const std::string& destination, int maxNames,
                        RenameNoReplace renameNoReplace) {
  return moveToFreeName(folder.fd(), folder.path(), true, Place::in(folder, from), destination, folder.nameLimit(),
                        maxNames, renameNoReplace);
}

int systemRenameExchange(int folder, const char* first, const char* second) {
  return ::renameat2(folder, first, folder, second, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool exchangeFiles(const Folder& folder, const std::string& first, const std::string& second,
                   RenameExchange renameExchange) {
  const int error = renameExchange(folder.fd(), first.c_str(), second.c_str());
  if (error == 0) return true;
  if (renameNoReplaceUnsupported(error)) return false;
  fail("cannot exchange files", folder / first, folder / second, error);
}

void replaceFile(const fs::path& temporary, const fs::path& original) {
  const fs::path folder = folderOf(original);
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open folder", folder, errno);
  replaceFile(Place::of(temporary), Place::of(original), fd.get(), folder);
}

void replaceFile(const Folder& folder, const std::string& temporary, const std::string& original) {
  replaceFile(Place::in(folder, temporary), Place::in(folder, original), folder.fd(), folder.path());
}

void syncFolder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open folder", folder, errno);
  syncFolder(fd.get(), folder);
}

void syncFolder(const Folder& folder) { syncFolder(folder.fd(), folder.path()); }

void removeQuietly(const fs::path& path) noexcept { (void)::unlink(path.c_str()); }

void removeQuietly(const Folder& folder, const std::string& name) noexcept {
  (void)::unlinkat(folder.fd(), name.c_str(), 0);
}

}  // namespace orbisk::FileOperations
