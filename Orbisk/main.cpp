#include "Orbisk/cli/launcher.h"

int main(int argc, char** argv) { return orbisk::Launcher::main(argc, argv); }
