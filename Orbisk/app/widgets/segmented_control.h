#pragma once

#include <QButtonGroup>
#include <QRadioButton>

namespace orbisk::app {

// One segment of a segmented control. A radio button underneath, so it keeps the radio role for
// assistive technology, exclusivity within its parent and arrow-key moves; it only looks like a
// segment: the checked one is a raised pill on the shared track. Keyboard focus is not drawn on
// the segment (a ring there reads as a second selection) but by the control around all of them.
class SegmentButton : public QRadioButton {
  Q_OBJECT

 public:
  explicit SegmentButton(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // The whole segment is clickable, not only its label.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A row of segments on a rounded track, one per choice; `checkedIndex` follows the selection.
// While a segment has keyboard focus the track's outline is an apricot ring around the whole
// control, and focus stays on the checked segment (Tab reaches only that one, the arrow keys move
// the choice, and a choice made elsewhere takes the focus along).
class SegmentedControl : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedControl(QWidget* parent = nullptr);

  SegmentButton* addSegment(const QString& text);
  int count() const;
  SegmentButton* segment(int index) const;
  int checkedIndex() const;
  void setCheckedIndex(int index);
  // A segment has keyboard focus (the ring shows).
  bool hasFocusedSegment() const;

 signals:
  // Emitted when the user (or setCheckedIndex) checks another segment.
  void checkedIndexChanged(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QButtonGroup group_;
};

}  // namespace orbisk::app
