/*
 * Turns the words after the batch switch into one settings object, or a reason why they cannot be
 * used. A single pass sorts each word into a path or an option and refuses bad values on the spot.
 * Rules that join several options wait until the pass is over, because options may come in any
 * order. The first problem found ends the parse, so the error text holds one reason.
 */
#include "Orbisk/cli/batch_arguments.h"

#include <system_error>

#include "Orbisk/cli/number_argument.h"

namespace orbisk::Launcher {
namespace {

namespace fs = std::filesystem;

// The parser uses this to refuse "=value" on other options, so an option that calls value() below
// must be listed here too.
bool takesValue(const std::string& option) {
  return option == "--output" || option == "--export-folder" || option == "--noise" || option == "--sharpen" ||
         option == "--files-from" || option == "--shard";
}

}  // namespace

const char* const kBatchUsage =
    "Usage: orbisk --batch [--lossless] [--output copies|folder|replace] [--export-folder DIR]\n"
    "                      [--noise F] [--sharpen F] [--auto] [--files-from FILE [-0]]\n"
    "                      [--shard K/N] [--quiet] [--] PATH...\n"
    "Processes the JPEG and HEIC photos in the files and folders given and prints one JSON object\n"
    "per photo, then a summary. Strengths F are fractions 0...1; --auto decides the noise reduction\n"
    "per photo, up to --noise. --output folder needs --export-folder.\n"
    "  --files-from FILE  also process the paths listed in FILE, one per line (- reads standard input)\n"
    "  -0, --null         the list's paths end with NUL bytes instead (find -print0)\n"
    "  --shard K/N        process only shard K of N: the photos whose absolute path's FNV-1a 64\n"
    "                     hash is K-1 modulo N, so N runs share a library without overlap\n"
    "  -q, --quiet        no progress line on a terminal\n"
    "  -h, --help         print this usage\n"
    "Exit status: 0 done, 1 a photo failed, 2 unusable arguments, 130 interrupted.\n";

std::optional<BatchArguments> parseBatchArguments(const std::vector<std::string>& arguments, std::string& error) {
  BatchArguments parsed;
  // Left empty until given, so the check after the loop can tell an option that was named from one
  // left at its default.
  std::optional<OutputMode> output;
  std::optional<fs::path> exportFolder;
  double noise = 0;
  double sharpening = 0;
  bool automatic = false;
  bool onlyPaths = false;
  bool separatorGiven = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // After "--" even "--auto" is a path. An empty argument is kept as a path as well.
    if (onlyPaths || argument.empty() || argument[0] != '-' || argument == "-") {
      parsed.paths.emplace_back(argument);
      continue;
    }
    // "--name=value" is "--name value".
    std::string option = argument;
    std::optional<std::string> attached;
    // Only the first equals sign splits, so "--export-folder=a=b" gives the value "a=b". Short
    // options are not split: "-q=1" ends up as an unknown option.
    if (const size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
      option = argument.substr(0, equals);
      attached = argument.substr(equals + 1);
    }
    // Tested before the options are matched, or "--quiet=1" would pass as "--quiet" with its value
    // dropped.
    if (attached && !takesValue(option)) {
      const bool flag = option == "--lossless" || option == "--auto" || option == "--quiet" || option == "--null" ||
                        option == "--help";
      error = flag ? option + " takes no value." : "Unknown option: " + argument + ".";
      return std::nullopt;
    }
    // An attached value wins, even an empty one as in "--noise=". Otherwise the next argument is
    // consumed whatever it looks like, so "--output --auto" reads "--auto" as the mode and is
    // refused. Advancing i keeps the loop from seeing that argument again, so call this once per
    // option. A null result means the error is already set.
    const auto value = [&]() -> const std::string* {
      if (attached) return &*attached;
      if (i + 1 >= arguments.size()) {
        error = option + " needs a value.";
        return nullptr;
      }
      return &arguments[++i];
    };
    if (option == "--") {
      onlyPaths = true;
    } else if (option == "--help" || option == "-h") {
      // Returns at once, so the checks after the loop do not apply and help needs no path. An
      // unusable argument before it has already ended the parse.
      parsed.help = true;
      return parsed;
    } else if (option == "--lossless") {
      parsed.options.compression = CompressionMode::lossless;
    } else if (option == "--auto") {
      automatic = true;
    } else if (option == "--quiet" || option == "-q") {
      parsed.quiet = true;
    } else if (option == "-0" || option == "--null") {
      // One separator serves every list, including those named before this option.
      parsed.listSeparator = PathSeparator::nul;
      separatorGiven = true;
    } else if (option == "--output") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      // A repeated option replaces the earlier value, whereas path lists add up.
      output = outputModeFromRawValue(*text);
      if (!output) {
        error = "Unknown output mode: " + *text + ".";
        return std::nullopt;
      }
    } else if (option == "--export-folder") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      if (text->empty()) {
        error = "--export-folder needs a folder.";
        return std::nullopt;
      }
      exportFolder = *text;
    } else if (option == "--noise" || option == "--sharpen") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      const auto strength = decimalArgument(*text);
      // Written so that NaN, which compares false with everything, is refused too.
      if (!strength || !(*strength >= 0 && *strength <= 1)) {
        error = option + " needs a number from 0 to 1.";
        return std::nullopt;
      }
      (option == "--noise" ? noise : sharpening) = *strength;
    } else if (option == "--files-from") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      if (text->empty()) {
        error = "--files-from needs a file, or - for standard input.";
        return std::nullopt;
      }
      parsed.pathLists.push_back(*text);
    } else if (option == "--shard") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      parsed.shard = PhotoShard::parse(*text);
      if (!parsed.shard) {
        error = "--shard needs K/N, whole numbers with 1 <= K <= N.";
        return std::nullopt;
      }
    } else {
      error = "Unknown option: " + argument + ".";
      return std::nullopt;
    }
  }
  // Checked only now, since the list may be named after the separator.
  if (separatorGiven && parsed.pathLists.empty()) {
    error = "-0 goes with --files-from.";
    return std::nullopt;
  }
  // A list may be empty (a search that found nothing): the run then has no photos.
  if (parsed.paths.empty() && parsed.pathLists.empty()) {
    error = "No files or folders given.";
    return std::nullopt;
  }
  parsed.options.output = output.value_or(OutputMode::copies);
  // Both sides must agree: folder mode without a folder fails, and so does a folder with copies,
  // the default mode.
  if ((parsed.options.output == OutputMode::folder) != exportFolder.has_value()) {
    error = "--export-folder goes with --output folder, and only with it.";
    return std::nullopt;
  }
  if (exportFolder) {
    std::error_code code;
    // Made absolute against the working folder and then tidied as text: "../out" in "/home/a"
    // becomes "/home/out". Symbolic links are not resolved. The error code is read afterwards, so
    // a failure is reported rather than thrown.
    parsed.options.exportFolder = fs::absolute(*exportFolder, code).lexically_normal();
    if (code) {
      error = "Cannot use the export folder: " + code.message() + ".";
      return std::nullopt;
    }
  }
  // Built last because the three values may arrive in any order; strengths not given stay 0.
  parsed.options.enhancements = EnhancementOptions(noise, sharpening, automatic);
  return parsed;
}

}  // namespace orbisk::Launcher
