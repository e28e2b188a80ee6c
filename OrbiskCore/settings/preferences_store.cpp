/*
 * Keeps a map of settings in memory and mirrors it to a JSON file. The constructor loads the file
 * once into values_, and the typed reads look in that map and convert on each call. set and remove
 * change the map first and then call save, which resolves links, refuses targets it must not
 * replace and swaps in a complete new file. unreadable_ carries the result of the first read to
 * save, which must treat a file it could not understand differently from one it loaded.
 */
#include "OrbiskCore/settings/preferences_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "OrbiskCore/platform/file_descriptor.h"
#include "OrbiskCore/platform/file_operations.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::optional<fs::path> configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".config";
  return std::nullopt;
}

// error must be an errno value; the generic category makes the result comparable with std::errc.
fs::filesystem_error errorFor(const char* what, const fs::path& path, int error) {
  return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Missing and unreadable stay apart because save may simply create a missing file, while an
// unreadable one has content to keep.
enum class ReadOutcome { read, missing, unreadable };

// The file's bytes, refusing anything but a regular file of reasonable size. A link is followed.
// Anything else at the path (a FIFO, a socket, a device, a folder) is never opened for reading:
// opening a FIFO would wait for a writer for ever, and a device may act on being opened. The open
// itself is non-blocking too, so that a FIFO put there after the check cannot hold the start.
ReadOutcome readSmallFile(const fs::path& path, std::string& bytes) {
  struct stat info {};
  // A link whose target is gone also gives ENOENT and counts as missing. Other failures, such as a
  // denied folder, count as unreadable.
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable;
  if (!S_ISREG(info.st_mode)) return ReadOutcome::unreadable;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable;
  // Checks again on the descriptor, since the path may name another file by now; fstat describes
  // the one that will be read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > PreferencesStore::kMaxFileSize) {
    return ReadOutcome::unreadable;
  }
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadOutcome::unreadable;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read, so the size from fstat is not enough. Exactly 4194304
    // bytes still pass.
    if (bytes.size() > PreferencesStore::kMaxFileSize) return ReadOutcome::unreadable;
  }
  return ReadOutcome::read;
}

// The file a link leads to, through any number of links, also when that file does not exist yet
// (std::filesystem::weakly_canonical stops at a dangling link).
fs::path linkedFile(fs::path path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  for (int hops = 0; fs::is_symlink(path); ++hops) {
    // Forty links are followed and a further one raises, so a loop of links ends here.
    if (hops == kMaxLinks) throw errorFor("too many levels of links", path, ELOOP);
    const fs::path next = fs::read_symlink(path);
    // A relative link is meant from the folder that holds the link, not from the working
    // directory.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fs::weakly_canonical(path);
}

void writeText(int fd, const std::string& text, const fs::path& path) {
  const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // writeAll gives 0 on success, otherwise the error number to raise.
  if (const int error = writeAll(fd, bytes)) throw errorFor("cannot write settings", path, error);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> PreferencesStore::defaultLocation() {
  auto home = configHome();
  if (!home) return std::nullopt;
  return *home / "orbisk" / "settings.json";
}

std::optional<fs::path> PreferencesStore::velkinLocation() {
  auto home = configHome();
  if (!home) return std::nullopt;
  return *home / "velkin" / "settings.json";
}

PreferencesStore::PreferencesStore() = default;

// Both failures leave values_ empty. The file itself is not touched here; moving a bad one aside
// waits for save.
PreferencesStore::PreferencesStore(fs::path file) : file_(std::move(file)) {
  std::string bytes;
  switch (readSmallFile(*file_, bytes)) {
    case ReadOutcome::missing:
      return;
    case ReadOutcome::unreadable:
      unreadable_ = true;
      return;
    case ReadOutcome::read:
      break;
  }
  auto document = JSON::parse(bytes);
  if (!document || !document->isObject()) {
    unreadable_ = true;
    return;
  }
  values_ = document->asObject();
}

// True for a stored null too, since value points at the entry whatever it holds.
bool PreferencesStore::contains(std::string_view key) const { return value(key) != nullptr; }

// The pointer leads into the map itself: removing the key invalidates it, and setting the key
// changes what it points at.
const JSONValue* PreferencesStore::value(std::string_view key) const {
  const auto found = values_.find(std::string(key));
  return found == values_.end() ? nullptr : &found->second;
}

std::optional<bool> PreferencesStore::boolValue(std::string_view key) const {
  const JSONValue* stored = value(key);
  if (!stored || !stored->isBool()) return std::nullopt;
  return stored->asBool();
}

std::optional<double> PreferencesStore::numericValue(std::string_view key) const {
  const JSONValue* stored = value(key);
  if (!stored) return std::nullopt;
  if (stored->isNumber()) {
    const double number = stored->asNumber();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  if (!stored->isString()) return std::nullopt;
  std::string_view text = stored->asString();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double number = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
  // The end check refuses "12px" and also "0x10", where parsing stops at the x. "nan" and "inf" do
  // convert, so isfinite has to refuse them.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::string> PreferencesStore::stringValue(std::string_view key) const {
  const JSONValue* stored = value(key);
  if (!stored || !stored->isString()) return std::nullopt;
  return stored->asString();
}

std::optional<fs::path> PreferencesStore::fileLocationValue(std::string_view key) const {
  const JSONValue* stored = value(key);
  if (!stored || !stored->isString()) return std::nullopt;
  const std::string& text = stored->asString();
  // An embedded NUL would cut the path short once it is passed on as a C string.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  // lexically_normal works on the text alone: "/a/../b" becomes "/b" without a look at the disk.
  if (text.front() == '/') return fs::path(text).lexically_normal();
  if (text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return (fs::path(home) / text.substr(2)).lexically_normal();
  }
  return locationFromFileURL(text);
}

std::string PreferencesStore::fileURL(const fs::path& location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : location.native()) {
    // Unsigned, so that the shift gives an index from 0 to 15 even for bytes above 0x7F. A space
    // becomes %20, byte 0xC3 becomes %C3.
    const auto byte = static_cast<uint8_t>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    }
  }
  return url;
}

std::optional<fs::path> PreferencesStore::locationFromFileURL(std::string_view url) {
  if (url.size() < 5 || !equalsIgnoringCase(url.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Cut before decoding, so that an escaped %3F or %23 stays part of the name.
  const size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside rest: "/%4" has size 3 and i is 1, so 3 >= 3 refuses it.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hexDigit(rest[i + 1]);
    const int low = hexDigit(rest[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return fs::path(path).lexically_normal();
}

// As the map keeps a value whose save failed, the next successful save writes it too.
void PreferencesStore::set(const std::string& key, JSONValue value) {
  values_.insert_or_assign(key, std::move(value));
  save();
}

void PreferencesStore::setFileLocation(const std::string& key, const fs::path& location) {
  set(key, JSONValue(fileURL(location)));
}

// Saves even when the key was absent, so it can raise without having changed anything.
void PreferencesStore::remove(const std::string& key) {
  values_.erase(key);
  save();
}

void PreferencesStore::save() {
  if (!file_) return;
  // A link at the store's place (dotfiles kept elsewhere) stays as it is: the file it leads to is
  // the one replaced, by a new file written in that file's own folder.
  std::error_code error;
  // This form does not throw; when the path cannot be examined, it is used as it stands.
  const bool linked = fs::is_symlink(*file_, error);
  const fs::path target = linked ? linkedFile(*file_) : *file_;
  const fs::path folder = target.parent_path();
  fs::create_directories(folder);

  // lstat does not follow links, so a link appearing at the target is refused as not regular.
  struct stat info {};
  const bool exists = ::lstat(target.c_str(), &info) == 0;
  // Replacing a FIFO, a device or a folder would destroy something that is not a settings file.
  if (exists && !S_ISREG(info.st_mode)) throw errorFor("settings path is not a regular file", target, EEXIST);
  if (exists && unreadable_ && !movedAside_) {
    // A linked file that does not hold settings may well be another program's: it is neither
    // moved nor replaced, and the settings last for this session only.
    if (linked) throw errorFor("linked settings file does not hold settings", target, EEXIST);
    fs::path aside = target;
    aside += ".bad";
    try {
      FileOperations::moveToFreeName(target, aside, 100);
    } catch (const fs::filesystem_error& failure) {
      // Gone meanwhile: nothing to keep.
      if (failure.code() != std::errc::no_such_file_or_directory) throw;
    }
    // Later saves then replace the file this store wrote instead of moving that aside as well.
    movedAside_ = true;
  }

  const std::string text = JSON::write(JSONValue(values_)) + "\n";
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkostemp replaces the X's in place, so pattern then holds the real name.
  std::string pattern = (folder / ".settings.json.XXXXXX").native();
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) throw errorFor("cannot create settings file", folder, errno);
  const fs::path temporary(pattern);
  try {
    writeText(fd.get(), text, temporary);
    // The data must be on disk before the rename, or a crash could leave the settings name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) throw errorFor("cannot sync settings", temporary, errno);
    // release keeps fd from closing the descriptor a second time. Some file systems report a
    // failed write only at close.
    if (::close(fd.release()) != 0) throw errorFor("cannot write settings", temporary, errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw errorFor("cannot replace settings", target, errno);
  } catch (...) {
    FileOperations::removeQuietly(temporary);
    throw;
  }
}

}  // namespace orbisk
