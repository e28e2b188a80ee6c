/*
 * Hands the arguments and runDesktopModule to the launcher, whose result becomes the exit status.
 */
#include "Orbisk/cli/desktop_module.h"
#include "Orbisk/cli/launcher.h"

int main(int argc, char** argv) { return orbisk::Launcher::main(argc, argv, orbisk::Launcher::runDesktopModule); }
