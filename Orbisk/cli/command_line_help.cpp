/*
 * Prints the general help or the version on standard output and reports through the exit status
 * whether the text got out.
 */
#include "Orbisk/cli/command_line_help.h"

#include <cstdio>

namespace orbisk::Launcher {
namespace {

constexpr const char* kHelp =
    "Usage: orbisk [PHOTO|FOLDER...]    open the window and compress the photos and folders given\n"
    "       orbisk MODE [ARGUMENTS...]  run one mode without a window\n"
    "Makes JPEG and HEIC photos smaller without changing their pixel dimensions and without losing\n"
    "the originals. The modes that check or process print JSON on standard output.\n"
    "Modes:\n"
    "  --check-installation  print the paths of the two tools it uses\n"
    "  --check-after-move    print READY, wait for a line of input, then check the installation\n"
    "  --assess PHOTO        print the noise measured in one photo\n"
    "  --verify-photo INPUT FOLDER [lossless | NOISE SHARPEN [auto]]  process one photo into FOLDER\n"
    "  --batch [OPTIONS] PATH...  process every photo of the files and folders (--batch --help)\n"
    "  --restore PATH...     put back the originals that replace mode backed up (--restore --help)\n"
    "  --help                print this help\n"
    "  --version             print the version\n"
    "The manual page orbisk(1) describes every mode and option.\n";

// Output may sit in a buffer, so a full disk can show up only at the flush. The error flag also
// catches a write that failed earlier, which is why the callers need not check fputs themselves.
int finish() { return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1; }

}  // namespace

int printHelp() {
  std::fputs(kHelp, stdout);
  return finish();
}

int printVersion() {
  // The version macro must be a string literal: the compiler joins the three neighbouring pieces
  // into one.
  std::fputs("orbisk " ORBISK_VERSION "\n", stdout);
  return finish();
}

}  // namespace orbisk::Launcher
