#include "Orbisk/app/orbisk_application.h"
#include "Orbisk/cli/launcher.h"

int main(int argc, char** argv) { return orbisk::Launcher::main(argc, argv, orbisk::app::runApplication); }
