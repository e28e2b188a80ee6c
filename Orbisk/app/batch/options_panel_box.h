#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace orbisk::app {

// A settings panel: a faint rounded box (white 3.5% fill, a 1-point white 6.5% outline,
// continuous corners of radius 16) with 18 of inner padding; its items stack top-down.
class OptionsPanelBox : public QWidget {
  Q_OBJECT

 public:
  OptionsPanelBox(int spacing, QWidget* parent = nullptr);

  QVBoxLayout* items() const { return items_; }
  // Puts `accessory` (a small button) at the right edge of the line of `title`, one of the items,
  // vertically centred on it. It stays outside the item stack, so the title's line keeps the
  // title's own height and lines up with the title of a panel beside it.
  void setTitleAccessory(QWidget* title, QWidget* accessory);

  // A section title: 10-point semibold capitals, widely spaced, in the secondary colour.
  static QLabel* sectionTitle(const QString& text, QWidget* parent);
  // An explanation: wrapping text in the secondary colour.
  static QLabel* explanation(int pixelSize, QWidget* parent);
  // A hairline between groups of items.
  static QWidget* divider(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeAccessory();

  QVBoxLayout* items_;
  QWidget* title_ = nullptr;
  QWidget* accessory_ = nullptr;
};

}  // namespace orbisk::app
