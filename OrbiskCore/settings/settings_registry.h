#pragma once

#include <array>
#include <string_view>

#include "OrbiskCore/model/compression_mode.h"
#include "OrbiskCore/model/output_mode.h"
#include "OrbiskCore/settings/preferences_store.h"

// Every key of the settings file and what it reads as when absent: the one list the window's model,
// the import of the previous edition's settings and their tests go by. The key texts are the
// previous edition's own, so that its settings import unchanged.
namespace orbisk::Settings {

inline constexpr const char* kAutoNoiseReduction = "autoNoiseReduction";
inline constexpr const char* kNoiseReduction = "noiseReduction";
inline constexpr const char* kSharpening = "sharpening";
inline constexpr const char* kLifetimeSaved = "lifetimeSaved";
inline constexpr const char* kCompression = "compression";
inline constexpr const char* kOutput = "output";
inline constexpr const char* kExportFolder = "exportFolder";
inline constexpr const char* kPreviewShowsEnhancements = "previewShowsEnhancements";
// The folder the open panels start in next time: where the user last chose something.
inline constexpr const char* kLastPanelFolder = "lastPanelFolder";
// Set to true once an import of the previous edition's settings has been attempted.
inline constexpr const char* kDidImportVelkinSettings = "didImportVelkinSettings";

// What an absent key, or a value of the wrong type, reads as. No export folder and no bytes saved
// yet are the absence of a value.
inline constexpr bool kDefaultAutoNoiseReduction = true;
inline constexpr double kDefaultNoiseReduction = 0;
inline constexpr double kDefaultSharpening = 0;
inline constexpr CompressionMode kDefaultCompression = CompressionMode::smart;
inline constexpr OutputMode kDefaultOutput = OutputMode::copies;
inline constexpr bool kDefaultPreviewShowsEnhancements = false;

// The keys imported from the previous edition's settings, in this order.
inline constexpr std::array<std::string_view, 7> kImportedKeys = {
    kAutoNoiseReduction, kNoiseReduction, kSharpening, kLifetimeSaved, kCompression, kOutput, kExportFolder};

// The stored modes, read from their raw values ("smart", "copies"...); the default for an absent
// key, another type or an unknown text.
CompressionMode compressionMode(const PreferencesStore& store);
OutputMode outputMode(const PreferencesStore& store);

}  // namespace orbisk::Settings
