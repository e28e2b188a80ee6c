#include "OrbiskCore/settings/preference_migration.h"

#include <exception>
#include <string>

namespace orbisk::PreferenceMigration {

void importSettings(const JSONValue::Object& source, PreferencesStore& target) {
  if (target.boolValue(Settings::kDidImportVelkinSettings) == true) return;
  for (const std::string_view key : Settings::kImportedKeys) {
    if (target.contains(key)) continue;
    const auto found = source.find(std::string(key));
    if (found != source.end()) target.set(std::string(key), found->second);
  }
  target.set(Settings::kDidImportVelkinSettings, JSONValue(true));
}

void importVelkinSettings() {
  try {
    const auto location = PreferencesStore::defaultLocation();
    if (!location) return;
    PreferencesStore target(*location);
    const auto oldLocation = PreferencesStore::velkinLocation();
    const JSONValue::Object source = oldLocation ? PreferencesStore(*oldLocation).values() : JSONValue::Object{};
    importSettings(source, target);
  } catch (const std::exception&) {
    // The settings folder cannot be written: the application starts with what is there and
    // tries again at the next start.
  }
}

}  // namespace PreferenceMigration
