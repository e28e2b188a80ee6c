/*
 * Restores originals for the paths on the command line and prints one JSON line per photo, then a
 * summary. runRestoreMode sorts the arguments, makes the paths absolute, then gives restoreAll a
 * token and a report callback; for each result the callback updates the totals, names a failure on
 * standard error and prints the line. The token links two ways to stop early: the signal watcher
 * is given it, and the callback cancels it when standard output refuses a line. The totals and
 * flags set on the way decide the summary and the exit status.
 */
#include "Orbisk/cli/restore_mode.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Orbisk/cli/json_writer.h"
#include "Orbisk/cli/result_json.h"
#include "Orbisk/cli/signal_watcher.h"
#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/pipeline/original_restore.h"

namespace orbisk::Launcher {
namespace {

namespace fs = std::filesystem;
using OriginalRestore::RestoreResult;
using OriginalRestore::RestoreStatus;

constexpr const char* kUsage =
    "Usage: orbisk --restore [--] PATH...\n"
    "Puts back the originals that \"--output replace\" (Optimize originals) replaced: for each photo in\n"
    "the files and folders given, its backup in \".Orbisk Backups\" beside it goes back under its name,\n"
    "and the compressed file is kept there as \"compressed-<UUID>-<name>\". Photos changed since they\n"
    "were compressed, and links, are left alone. Prints one JSON object per photo, then a summary.\n"
    "Exit status: 0 done, 1 a photo failed, 2 unusable arguments, 130 interrupted.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Gives empty text for no path, so "backup" and "kept" are present in each photo's line.
std::string pathText(const std::optional<fs::path>& path) { return path ? path->string() : std::string(); }

// The batch line's keys where they fit: sizes before and after, input, output (the photo, when the
// original is back under its name) and status; the backup and the kept file beside them.
JSONObject restoreLine(const RestoreResult& result) {
  const bool restored = result.status == RestoreStatus::restored;
  JSONObject line{
      {"after", result.restoredBytes},
      {"backup", pathText(result.backup)},
      {"before", result.compressedBytes},
      {"input", result.photo.string()},
      {"kept", pathText(result.kept)},
      {"message", result.message},
      {"output", restored ? result.photo.string() : std::string()},
      {"status", std::string(OriginalRestore::rawValue(result.status))},
  };
  // Unlike the paths above, this key is left out when there is no cause.
  if (result.cause) line.emplace("cause", *result.cause);
  return line;
}

// A failed photo also gets one line on standard error, as in "--batch".
void reportFailure(const RestoreResult& result) {
  std::string line = result.photo.string() + ": " + withCause(result.message, result.cause);
  // A file name may hold line breaks; they become blanks so that a photo takes one line. The
  // closing newline is added afterwards, or it would be replaced too.
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

int runRestoreMode(const std::vector<std::string>& arguments) {
  std::vector<fs::path> paths;
  bool onlyPaths = false;
  for (const std::string& argument : arguments) {
    // Empty text and a lone "-" count as paths here, and so does "--help" once "--" has been seen.
    if (onlyPaths || argument.empty() || argument[0] != '-' || argument == "-") {
      paths.emplace_back(argument);
    } else if (argument == "--") {
      onlyPaths = true;
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : kExitFailed;
    } else {
      std::fprintf(stderr, "Unknown option: %s.\n%s", argument.c_str(), kUsage);
      return kExitUsage;
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "No files or folders given.\n%s", kUsage);
    return kExitUsage;
  }
  // Results name photos absolutely, whatever folder the command was given in.
  for (fs::path& path : paths) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // Normalizing works on the text alone: in /photos, "a/../b.jpg" becomes "/photos/b.jpg". A
    // path that cannot be made absolute stays as given.
    if (!error) path = absolute.lexically_normal();
  }

  // A reader that goes away must not end the process between two steps of a photo.
  std::signal(SIGPIPE, SIG_IGN);
  CancellationToken token;
  SignalWatcher watcher(token);

  std::map<RestoreStatus, int64_t> counts;
  int64_t bytesBefore = 0;
  int64_t bytesAfter = 0;
  bool outputRefused = false;
  const auto report = [&](const RestoreResult& result) {
    ++counts[result.status];
    bytesBefore += result.compressedBytes;
    bytesAfter += result.restoredBytes;
    if (result.status == RestoreStatus::failed) reportFailure(result);
    // After the first refused line no further result is printed, but those that still arrive are
    // counted and failures still reported.
    if (!outputRefused && !emit(restoreLine(result))) {
      outputRefused = true;
      token.cancel();
    }
  };

  bool cancelled = false;
  OriginalRestore::RestoreRunCounts found;
  try {
    found = OriginalRestore::restoreAll(paths, token, report);
  } catch (const CancellationError&) {
    // Cancellation does not return here: the summary still follows unless output was refused.
    cancelled = true;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failureLine(failure).c_str());
    return kExitFailed;
  }

  if (!outputRefused) {
    outputRefused = !emit(JSONObject{
        {"alreadyOriginal", counts[RestoreStatus::alreadyOriginal]},
        {"bytesAfter", bytesAfter},
        {"bytesBefore", bytesBefore},
        {"failed", counts[RestoreStatus::failed]},
        {"ignored", found.ignored},
        {"leftAlone", counts[RestoreStatus::leftAlone]},
        {"noBackup", counts[RestoreStatus::noBackup]},
        {"photos", found.photos},
        {"restored", counts[RestoreStatus::restored]},
    });
  }
  // Checked before the failures, so an interrupted run exits with 130 even if photos failed too.
  if (watcher.interrupted()) {
    std::fputs("Cancelled.\n", stderr);
    return kExitInterrupted;
  }
  if (cancelled || outputRefused || counts[RestoreStatus::failed] > 0) return kExitFailed;
  return 0;
}

}  // namespace orbisk::Launcher
