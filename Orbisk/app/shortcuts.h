#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <vector>

// The window's keyboard shortcuts, in one place: the menu commands and the preview screen take
// their keys from here, and the Keyboard Shortcuts list shows the same keys.
namespace orbisk::app::shortcuts {

inline QKeySequence compressPhotos() { return QKeySequence(Qt::CTRL | Qt::Key_O); }
inline QKeySequence compressFolder() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O); }
// Spelled out: the desktop's standard Quit binding is empty on some platform themes.
inline QKeySequence quit() { return QKeySequence(Qt::CTRL | Qt::Key_Q); }
inline QKeySequence keyboardShortcuts() { return QKeySequence(Qt::CTRL | Qt::Key_Question); }
// Ctrl+= as well, for keyboards where Plus needs Shift.
inline QList<QKeySequence> zoomIn() { return {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)}; }
inline QList<QKeySequence> zoomOut() { return {QKeySequence::ZoomOut}; }
inline QKeySequence zoomToFit() { return QKeySequence(Qt::CTRL | Qt::Key_0); }
inline QKeySequence zoomToActual() { return QKeySequence(Qt::CTRL | Qt::Key_1); }

// One line of the Keyboard Shortcuts list.
struct Entry {
  QString keys;  // as the desktop writes them ("Ctrl+O")
  QString action;
};
struct Section {
  QString title;
  std::vector<Entry> entries;
};

// Everything the keyboard and the pointer can do beyond clicking, by screen.
std::vector<Section> sections();

}  // namespace orbisk::app::shortcuts
