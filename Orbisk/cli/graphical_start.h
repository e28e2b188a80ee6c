#pragma once

namespace orbisk::Launcher {

// Starts the graphical application with the process's arguments (imports the previous edition's
// settings first when the program runs from its installation). Does not return while the
// application runs; returns an exit status only when it cannot start.
int startGraphicalApplication(int argc, char** argv);

}  // namespace orbisk::Launcher
