#include "Orbisk/cli/installation_check.h"

#include <cstdio>

#include "Orbisk/cli/json_writer.h"
#include "OrbiskCore/pipeline/compression_tools.h"

namespace orbisk::Launcher {
namespace {

// Reads one line of standard input without keeping it. A last line without its newline counts;
// false when the input ends (or fails) before any character of a line.
bool readOneLine() {
  bool any = false;
  for (;;) {
    const int c = std::getchar();
    if (c == EOF) return any && !std::ferror(stdin);
    if (c == '\n') return true;
    any = true;
  }
}

}  // namespace

int checkInstallation(InstallationCheck when) {
  if (when == InstallationCheck::afterMove) {
    // Whoever moves the program waits for this word, so it must be out before we block on input.
    std::fputs("READY\n", stdout);
    std::fflush(stdout);
    if (!readOneLine()) return 1;
  }
  const auto tools = CompressionTools::installed();
  if (!tools) {
    std::fputs("Compressor discovery failed\n", stderr);
    return 1;
  }
  return emit({{"encoder", tools->encoder.string()}, {"jpegtran", tools->jpegtran.string()}}) ? 0 : 1;
}

}  // namespace orbisk::Launcher
