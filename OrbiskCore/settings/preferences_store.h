#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "OrbiskCore/settings/json_value.h"

namespace orbisk {

// The per-user preferences store: one JSON object in a file, one member per key, each value kept
// with its JSON type (boolean, number, text; a file location as its "file://" text).
//
// The file is read once, when the store is made. Every change is written at once and atomically:
// the whole object goes to a new private file beside the settings file, is fsynced and renamed over
// it, so a crash leaves either the old or the new settings, never half of them. A symbolic link at
// the file's place is kept: the file it leads to is the one replaced, from its own folder.
//
// Only a regular file is read; anything else at the path (a FIFO, a socket, a device, a folder) is
// never opened and reads as an unreadable file. A file that exists but cannot be read as a JSON
// object (hand-edited, truncated, binary, too big) reads as empty, so every key takes its default;
// before the first write it is moved aside to "settings.json.bad" (or a numbered
// "settings.json (2).bad" when that name is taken), so that nothing the user wrote is silently
// lost. Only a regular file at the store's own path is ever moved or replaced: a linked file that
// cannot be read, or anything at the path that is not a regular file, is left exactly as it is,
// and every write raises instead (the values live on in memory).
//
// Not thread-safe: the application uses it from its GUI thread only.
class PreferencesStore {
 public:
  // Files larger than this are not read (they are treated like an unreadable file).
  static constexpr std::uintmax_t kMaxFileSize = 4u << 20;

  // "$XDG_CONFIG_HOME/orbisk/settings.json", with "~/.config" when XDG_CONFIG_HOME is unset,
  // empty or not absolute. Nothing when neither that nor HOME is usable.
  static std::optional<std::filesystem::path> defaultLocation();
  // The previous edition's settings file, "$XDG_CONFIG_HOME/velkin/settings.json" (only ever read).
  static std::optional<std::filesystem::path> velkinLocation();

  // Reads `file` (a missing file is an empty store). Never throws for a bad or unreadable file.
  explicit PreferencesStore(std::filesystem::path file);
  // A store that only lives in memory: reads nothing, writes nothing (used when no settings folder
  // can be found).
  PreferencesStore();

  const std::optional<std::filesystem::path>& file() const { return file_; }
  // True when the file existed but could not be read as a JSON object.
  bool wasUnreadable() const { return unreadable_; }
  const JSONValue::Object& values() const { return values_; }

  bool contains(std::string_view key) const;
  // The stored value, whatever its type; nullptr when the key is absent.
  const JSONValue* value(std::string_view key) const;

  // The store's typed reads. Each gives its fallback for an absent key or a value it cannot take:
  // a boolean only from a JSON boolean;
  std::optional<bool> boolValue(std::string_view key) const;
  // a number from a finite JSON number, or from a text that is wholly a finite decimal number
  // (blanks around it allowed; "nan", "inf", hexadecimal and trailing words refused);
  std::optional<double> numericValue(std::string_view key) const;
  // a text from a JSON text only;
  std::optional<std::string> stringValue(std::string_view key) const;
  // a local file location from a "file://" URL text (host empty or "localhost", percent-escapes
  // decoded), an absolute path text, or a text starting with "~/" (resolved against HOME).
  std::optional<std::filesystem::path> fileLocationValue(std::string_view key) const;

  // Changes one key and writes the whole store at once. The value is changed in memory even when
  // the write fails; the failure is raised as std::filesystem::filesystem_error (a store without
  // file never fails).
  void set(const std::string& key, JSONValue value);
  void setFileLocation(const std::string& key, const std::filesystem::path& location);
  void remove(const std::string& key);

  // The "file://" text of an absolute location: every byte except unreserved characters and "/"
  // percent-escaped, so that any file name (Linux names are bytes) survives the round trip.
  static std::string fileURL(const std::filesystem::path& location);
  // The location of a "file://" URL text; nothing for another scheme, a remote host, a relative
  // or empty path, or a broken escape.
  static std::optional<std::filesystem::path> locationFromFileURL(std::string_view url);

 private:
  void save();

  std::optional<std::filesystem::path> file_;
  JSONValue::Object values_;
  bool unreadable_ = false;
  bool movedAside_ = false;
};

}  // namespace orbisk
