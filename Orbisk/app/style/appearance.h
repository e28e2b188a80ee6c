#pragma once

class QApplication;
class QPalette;

namespace orbisk::app {

// The application's dark palette, built from the theme's colours, with every role of the Active,
// Inactive and Disabled groups set, so nothing of the desktop's own palette shows through.
QPalette darkPalette();

// Sets the Fusion style (with the application's few touches, OrbiskStyle) and the dark palette on the application. Call right after the
// QApplication exists and before any widget is made.
void applyAppearance(QApplication& application);

}  // namespace orbisk::app
