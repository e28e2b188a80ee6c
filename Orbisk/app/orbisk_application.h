#pragma once

namespace orbisk::app {

// Runs the desktop application with the process's arguments until it quits and returns the exit
// status. Makes the QApplication (which sets the locale from the environment, except numbers,
// which stay in the C locale the core's formatting relies on), then the dark Fusion look before
// any widget, the one model and the one window. Files among the arguments start one run as soon
// as the window has appeared. Without a display (no DISPLAY, WAYLAND_DISPLAY or Qt platform
// chosen) it prints why on standard error and returns 1.
int runApplication(int argc, char** argv);

}  // namespace orbisk::app
