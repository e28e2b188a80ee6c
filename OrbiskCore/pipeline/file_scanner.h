#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_result.h"

namespace orbisk {

// What one scan found.
struct ScanResult {
  // The supported photos, in the file browser's natural order of their locations.
  std::vector<InputFile> files;
  // Files passed over because their extension is not a photo's.
  int64_t ignored = 0;
  // One failed result per item that could not be examined, in the order they arose.
  std::vector<OptimizationResult> errors;
};

// Turns what the user dropped (files and folders, in any mix) into the photos of one run.
namespace FileScanner {

// Folders that this program's output modes and those of its previous edition create beside the
// user's photos; their contents are results, never inputs.
inline constexpr std::array<std::string_view, 4> generatedFolders = {"Orbisk Optimized", ".Orbisk Backups",
                                                                      "Velkin Optimized", ".Velkin Backups"};

// True for the photo extensions "jpg", "jpeg", "jpe", "heic", "heif" in any case. Only the name
// decides; contents are examined later by the optimizer.
bool isSupportedName(const std::filesystem::path& path);

// Says whether an item the scan found, named by its absolute location, belongs to this scan.
using ScanFilter = std::function<bool(const std::filesystem::path&)>;

// Scans `locations` in order:
//  - a dropped file (or a dropped symbolic link, resolved) is listed under its resolved location
//    with its file name as relative path;
//  - a dropped folder is walked without following any symbolic link inside it (links are neither
//    followed nor counted) and without leaving it; hidden items (names beginning with ".") and the
//    generated folders are skipped with everything below them, and so is `excluding` (the export
//    folder) with everything below it, unless it is the dropped folder itself. Relative paths
//    start with the dropped folder's name ("Trip/Day 1/x.jpg").
// A file reached twice (dropped twice, or dropped and inside a dropped folder) is listed once,
// with the relative path of its first appearance. Files of other kinds (devices, sockets, pipes)
// are passed over without counting; a dropped symbolic link that cannot be resolved is counted as
// ignored. Items that cannot be examined (unreadable folders, vanished files) become failed
// results and the scan goes on.
//
// With `keep`, only the items it accepts are listed or counted: photos and ignored files by their
// resolved locations (a dropped link that cannot be resolved by its own), failed results by the
// location they name. Folders are walked whatever it says. Called on the calling thread.
//
// Raises only CancellationError (checked per dropped location and per folder entry); no partial
// result is returned then. Blocks the calling thread; touches nothing shared but the token.
ScanResult scan(const std::vector<std::filesystem::path>& locations,
                const std::optional<std::filesystem::path>& excluding, const CancellationToken& token,
                const ScanFilter& keep = nullptr);

}  // namespace FileScanner
}  // namespace orbisk
