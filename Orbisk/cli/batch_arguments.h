#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Orbisk/cli/path_list.h"
#include "Orbisk/cli/photo_shard.h"
#include "OrbiskCore/model/optimization_options.h"

namespace orbisk::Launcher {

// The usage of "--batch", printed by "--batch --help" and after unusable arguments.
extern const char* const kBatchUsage;

// What the arguments after "--batch" ask for.
struct BatchArguments {
  OptimizationOptions options;
  // The files and folders named on the command line, in their order.
  std::vector<std::filesystem::path> paths;
  // Lists of further paths ("--files-from", "-" for standard input), read after the arguments.
  std::vector<std::string> pathLists;
  PathSeparator listSeparator = PathSeparator::newline;
  // Only this share of the photos is processed ("--shard K/N"); absent: all of them.
  std::optional<PhotoShard> shard;
  // No progress line on a terminal ("--quiet").
  bool quiet = false;
  bool help = false;
};

// The run's settings, or absent with a one-line reason in `error` (ending with a full stop) when the
// arguments cannot be used. Options may come in any order before "--"; a value may follow its
// option as the next argument or after "=" ("--output=folder"); "-" alone is a path. Reads no
// file: the path lists are read when the run starts.
std::optional<BatchArguments> parseBatchArguments(const std::vector<std::string>& arguments, std::string& error);

}  // namespace orbisk::Launcher
