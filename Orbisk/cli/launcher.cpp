#include "Orbisk/cli/launcher.h"

namespace orbisk::Launcher {

int main(int, char**) { return 2; }

}  // namespace orbisk::Launcher
