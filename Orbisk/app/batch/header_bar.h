#pragma once

#include <QWidget>

class QLabel;

namespace orbisk::app {

class SymbolLabel;

// The window's top row: the brand mark, the product name in its serif face, the tagline, and on
// the right the promise that everything stays on this computer.
class HeaderBar : public QWidget {
  Q_OBJECT

 public:
  explicit HeaderBar(QWidget* parent = nullptr);

  QLabel* brandMark() const { return mark_; }
  QLabel* productName() const { return name_; }
  QLabel* tagline() const { return tagline_; }
  SymbolLabel* privacyNote() const { return privacy_; }

 private:
  QLabel* mark_;
  QLabel* name_;
  QLabel* tagline_;
  SymbolLabel* privacy_;
};

}  // namespace orbisk::app
