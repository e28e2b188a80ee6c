/*
 * Parses the two stored modes afresh on each call, without writing defaults back.
 */
#include "OrbiskCore/settings/settings_registry.h"

namespace orbisk::Settings {

CompressionMode compressionMode(const PreferencesStore& store) {
  const auto text = store.stringValue(kCompression);
  // The test guards the dereference; value_or handles text that parses to no mode.
  return text ? compressionModeFromRawValue(*text).value_or(kDefaultCompression) : kDefaultCompression;
}

OutputMode outputMode(const PreferencesStore& store) {
  const auto text = store.stringValue(kOutput);
  return text ? outputModeFromRawValue(*text).value_or(kDefaultOutput) : kDefaultOutput;
}

}  // namespace orbisk::Settings
