#pragma once

#include <QWidget>

class QLabel;

namespace orbisk::app {

class SymbolLabel;

// The bar along the window's bottom edge: how the next run saves and compresses, whether
// enhancements are on, and the bytes saved by every run so far.
class FooterBar : public QWidget {
  Q_OBJECT

 public:
  explicit FooterBar(QWidget* parent = nullptr);

  SymbolLabel* outputLabel() const { return output_; }
  QLabel* compressionLabel() const { return compression_; }
  QLabel* enhancementsLabel() const { return enhancements_; }
  QLabel* lifetimeLabel() const { return lifetime_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolLabel* output_;
  QWidget* dot_;
  QLabel* compression_;
  QLabel* enhancements_;
  QLabel* lifetime_;
};

}  // namespace orbisk::app
