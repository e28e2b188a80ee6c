/*
 * Builds the table behind the Keyboard Shortcuts list, one section per screen. Keys passed through
 * text() come from the shortcut functions, so a changed binding shows up here by itself. Keys
 * written as literals, zooming in and out among them, have to be edited by hand when the binding
 * changes.
 */
#include "Orbisk/app/shortcuts.h"

namespace orbisk::app::shortcuts {
namespace {

// NativeText gives the platform's own, possibly translated, key names, so the result is for
// display and not for storing or comparing.
QString text(const QKeySequence& keys) { return keys.toString(QKeySequence::NativeText); }

}  // namespace

// The table is made anew and returned by value on each call, so the caller may keep or alter it.
std::vector<Section> sections() {
  return {
      {QStringLiteral("Window"),
       {
           {text(compressPhotos()), QStringLiteral("Compress photos")},
           {text(compressFolder()), QStringLiteral("Compress a folder")},
           {text(keyboardShortcuts()), QStringLiteral("Show these keyboard shortcuts")},
           {text(quit()), QStringLiteral("Quit (a run in progress stops safely first)")},
           {QStringLiteral("Tab, Shift+Tab"), QStringLiteral("Move to the next or previous control")},
           {QStringLiteral("Space"), QStringLiteral("Press the focused button or tick the focused box")},
           {QStringLiteral("Arrow keys"), QStringLiteral("Change the focused choice or strength")},
           {QStringLiteral("Enter"), QStringLiteral("Show the selected result in its folder")},
       }},
      {QStringLiteral("Preview"),
       {
           // Spelled out: "Ctrl++" and "Ctrl+-" are hard to read.
           {QStringLiteral("Ctrl+Plus"), QStringLiteral("Zoom in")},
           {QStringLiteral("Ctrl+Minus"), QStringLiteral("Zoom out")},
           {text(zoomToFit()), QStringLiteral("Fit the photo in the panes")},
           {text(zoomToActual()), QStringLiteral("Show the photo at 100%")},
           {QStringLiteral("Ctrl+Wheel"), QStringLiteral("Zoom about the pointer")},
           {QStringLiteral("Arrow keys"), QStringLiteral("Move the zoomed photo (Tab to a picture first)")},
           {QStringLiteral("Double-click"), QStringLiteral("See a detail at 100%, or fit again")},
           {QStringLiteral("Esc"), QStringLiteral("Back to the batch")},
       }},
  };
}

}  // namespace orbisk::app::shortcuts
