#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace orbisk::app {

// A titled section that the user folds open and shut: a heading with a turning arrow, and the
// content below it while expanded (folded at first). Clicking the heading (or Space on it)
// toggles it. A plain button rather than a checkable one: Fusion draws a checked one sunken.
class DisclosureGroup : public QWidget {
  Q_OBJECT

 public:
  DisclosureGroup(const QString& title, QWidget* content, QWidget* parent = nullptr);

  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  QToolButton* heading() const { return heading_; }
  QWidget* content() const { return content_; }

 signals:
  // The user or setExpanded() opened or closed the group.
  void expandedChanged(bool expanded);

 private:
  void showState();

  QToolButton* heading_;
  QWidget* content_;
  bool expanded_ = false;
};

}  // namespace orbisk::app
