#pragma once

#include "OrbiskCore/settings/json_value.h"
#include "OrbiskCore/settings/preferences_store.h"
#include "OrbiskCore/settings/settings_registry.h"

namespace orbisk {

// The one-time import of the previous edition's (Velkin's) settings into this edition's store.
// Runs on the main thread at the graphical start, before any window or background work exists.
namespace PreferenceMigration {

// Imports from the previous edition's settings file (PreferencesStore::velkinLocation(), read only,
// never changed) into the store at PreferencesStore::defaultLocation(). A missing or unreadable old
// file counts as an empty one. Raises nothing: a store that cannot be written is left as it is.
void importVelkinSettings();

// Unless the target's "didImportVelkinSettings" is the boolean true: copies every imported key
// (Settings::kImportedKeys, in its order) the target lacks (whatever the type of the target's
// value) and the source holds, unchanged and with its own JSON type, then writes true under
// "didImportVelkinSettings" (also when nothing was copied, so the import is attempted once per
// user). Other keys of the source are not copied.
// Raises what the target's writes raise (std::filesystem::filesystem_error).
void importSettings(const JSONValue::Object& source, PreferencesStore& target);

}  // namespace PreferenceMigration
}  // namespace orbisk
