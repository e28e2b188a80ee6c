#include "OrbiskCore/pipeline/file_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "OrbiskCore/platform/file_descriptor.h"
#include "OrbiskCore/platform/natural_order.h"

namespace orbisk::FileScanner {
namespace {

namespace fs = std::filesystem;

fs::filesystem_error failure(const char* what, const fs::path& path, int error) {
  return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The absolute, resolved form of `path` (dot segments removed, every symbolic link resolved), or
// the errno of the failure.
std::optional<std::string> resolvedLocation(const fs::path& path, int& error) {
  std::error_code code;
  const fs::path absolute = fs::absolute(path, code);
  if (code) {
    error = code.value();
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(absolute.c_str(), nullptr), &std::free);
  if (!resolved) {
    error = errno;
    return std::nullopt;
  }
  return std::string(resolved.get());
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool isGeneratedFolderName(std::string_view name) {
  return std::find(generatedFolders.begin(), generatedFolders.end(), name) != generatedFolders.end();
}

struct StreamCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

enum class Kind { directory, regular, link, other };

Kind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::directory;
  if (S_ISREG(mode)) return Kind::regular;
  if (S_ISLNK(mode)) return Kind::link;
  return Kind::other;
}

// One folder being walked: its open descriptor (children are opened relative to it, so that no
// symbolic link in the path can lead elsewhere) and its entries, read in one go.
struct Folder {
  FileDescriptor descriptor;
  std::string path;
  std::string relativePath;
  std::vector<std::pair<std::string, unsigned char>> entries;  // name, d_type
  size_t next = 0;
};

class Scan {
 public:
  Scan(const std::optional<fs::path>& excluding, const CancellationToken& token, const ScanFilter& keep)
      : token_(token), keep_(keep) {
    if (!excluding) return;
    int error = 0;
    if (auto resolved = resolvedLocation(*excluding, error)) {
      excludedPath_ = std::move(*resolved);
    } else {
      // A missing export folder still keeps its future place out of the scan.
      std::error_code code;
      excludedPath_ = fs::absolute(*excluding, code).lexically_normal().string();
      while (excludedPath_->size() > 1 && excludedPath_->back() == '/') excludedPath_->pop_back();
    }
  }

  void addDropped(const fs::path& location) {
    token_.check();
    // Failures name the location absolutely, like every photo's result.
    std::error_code code;
    fs::path absolute = fs::absolute(location, code);
    if (code) absolute = location;
    int error = 0;
    const auto root = resolvedLocation(location, error);
    if (!root) {
      // A dropped link that leads nowhere (or in a circle) is passed over like any link.
      struct stat linkStatus {};
      if (!code && ::lstat(absolute.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
        addIgnored(absolute);
      } else {
        addError(absolute, failure("Cannot read", absolute, error));
      }
      return;
    }
    struct stat status {};
    if (::lstat(root->c_str(), &status) != 0) {
      addError(absolute, failure("Cannot read", absolute, errno));
      return;
    }
    switch (kindOf(status.st_mode)) {
      case Kind::directory: walk(*root); return;
      case Kind::link: addIgnored(*root); return;  // replaced by a link since it was resolved
      case Kind::other: return;
      case Kind::regular:
        token_.check();
        addFile(*root, fs::path(*root).filename().string());
        return;
    }
  }

  ScanResult finish() && {
    std::stable_sort(result_.files.begin(), result_.files.end(),
                     [](const InputFile& a, const InputFile& b) { return naturalPathLess(a.path, b.path); });
    return std::move(result_);
  }

 private:
  bool kept(const fs::path& location) const { return !keep_ || keep_(location); }

  void addError(const fs::path& location, const std::exception& error) {
    if (kept(location)) result_.errors.push_back(OptimizationResult::failure(location, error));
  }

  void addIgnored(const fs::path& location) {
    if (kept(location)) result_.ignored += 1;
  }

  // A regular file at its resolved location.
  void addFile(const std::string& path, std::string relativePath) {
    if (!isSupportedName(path)) {
      addIgnored(path);
      return;
    }
    if (!kept(path)) return;
    if (!seen_.insert(path).second) return;
    result_.files.push_back(InputFile{fs::path(path), std::move(relativePath)});
  }

  bool isExcluded(const std::string& path) const {
    if (!excludedPath_) return false;
    const std::string& excluded = *excludedPath_;
    if (path == excluded) return true;
    const std::string prefix = excluded == "/" ? excluded : excluded + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
  }

  // Opens the folder `name` inside `parent` (or `path` itself when there is no parent) without
  // following a link, and reads its entries. Failures are reported for `path`.
  std::optional<Folder> open(const Folder* parent, std::string_view name, std::string path, std::string relativePath) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const std::string nameText(name);
    FileDescriptor descriptor(parent ? ::openat(parent->descriptor.get(), nameText.c_str(), kFlags)
                                     : ::open(path.c_str(), kFlags));
    if (!descriptor.valid()) {
      // A folder replaced by a link since it was listed is passed over like every link.
      if (errno != ELOOP && errno != ENOTDIR) addError(path, failure("Cannot read folder", path, errno));
      return std::nullopt;
    }
    Folder folder{std::move(descriptor), std::move(path), std::move(relativePath), {}, 0};
    // The stream gets its own descriptor; the folder's stays open for opening its children.
    FileDescriptor streamDescriptor(::fcntl(folder.descriptor.get(), F_DUPFD_CLOEXEC, 0));
    DIR* stream = streamDescriptor.valid() ? ::fdopendir(streamDescriptor.get()) : nullptr;
    if (stream == nullptr) {
      addError(folder.path, failure("Cannot read folder", folder.path, errno));
      return std::nullopt;
    }
    streamDescriptor.release();  // closedir closes it
    const std::unique_ptr<DIR, StreamCloser> closer(stream);
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        if (errno != 0) addError(folder.path, failure("Cannot read folder", folder.path, errno));
        break;
      }
      const std::string_view entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      folder.entries.emplace_back(std::string(entryName), entry->d_type);
    }
    return folder;
  }

  void walk(const std::string& rootPath) {
    const bool excluding = excludedPath_ && rootPath != *excludedPath_;
    if (excluding && isExcluded(rootPath)) return;  // the whole dropped folder lies in the export folder
    const std::string rootName = fs::path(rootPath).filename().string();

    std::vector<Folder> stack;
    if (auto root = open(nullptr, "", rootPath, rootName)) stack.push_back(std::move(*root));
    while (!stack.empty()) {
      Folder& folder = stack.back();
      if (folder.next == folder.entries.size()) {
        stack.pop_back();
        continue;
      }
      const auto& [name, type] = folder.entries[folder.next++];
      token_.check();
      if (name.front() == '.') continue;  // hidden, with everything below it
      if (isGeneratedFolderName(name)) continue;
      const std::string path = joined(folder.path, name);
      if (excluding && isExcluded(path)) continue;
      const std::string relativePath = folder.relativePath.empty() ? name : folder.relativePath + "/" + name;
      token_.check();

      Kind kind = Kind::other;
      switch (type) {
        case DT_DIR: kind = Kind::directory; break;
        case DT_REG: kind = Kind::regular; break;
        case DT_LNK: kind = Kind::link; break;
        case DT_UNKNOWN: {
          struct stat status {};
          if (::fstatat(folder.descriptor.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            addError(path, failure("Cannot read", path, errno));
            continue;
          }
          kind = kindOf(status.st_mode);
          break;
        }
        default: break;
      }
      if (kind == Kind::directory) {
        auto child = open(&folder, name, path, relativePath);
        if (child) stack.push_back(std::move(*child));
      } else if (kind == Kind::regular) {
        addFile(path, relativePath);
      }
    }
  }

  const CancellationToken& token_;
  const ScanFilter& keep_;
  std::optional<std::string> excludedPath_;
  std::unordered_set<std::string> seen_;
  ScanResult result_;
};

}  // namespace

bool isSupportedName(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.empty()) return false;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "heic" ||
         extension == "heif";
}

ScanResult scan(const std::vector<fs::path>& locations, const std::optional<fs::path>& excluding,
                const CancellationToken& token, const ScanFilter& keep) {
  Scan scan(excluding, token, keep);
  for (const fs::path& location : locations) scan.addDropped(location);
  return std::move(scan).finish();
}

}  // namespace orbisk::FileScanner
