#pragma once

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;

namespace orbisk::app {

// "Keyboard Shortcuts": the keys and pointer gestures of the window and of the preview, section by
// section (shortcuts::sections), keys in apricot beside what they do; one "Close" button. In the
// window's dark look. GUI thread only.
class KeyboardShortcutsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit KeyboardShortcutsDialog(QWidget* parent = nullptr);

  // The section headings, and each line's keys and action labels, in order.
  const std::vector<QLabel*>& sectionLabels() const { return sections_; }
  const std::vector<std::pair<QLabel*, QLabel*>>& entryLabels() const { return entries_; }
  QPushButton* closeButton() const { return close_; }

 private:
  std::vector<QLabel*> sections_;
  std::vector<std::pair<QLabel*, QLabel*>> entries_;
  QPushButton* close_;
};

}  // namespace orbisk::app
