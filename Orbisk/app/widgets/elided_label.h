#pragma once

#include <QWidget>

namespace orbisk::app {

// A text that never overflows its width: it wraps at words onto at most `maxLines` lines and
// shortens the last one with "…" (at the end, or in the middle for paths). The full text stays
// available to assistive technology as the accessible name.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  void setMaxLines(int lines);
  void setElideMode(Qt::TextElideMode mode);
  void setTextColor(const QColor& color);
  void setAlignment(Qt::Alignment alignment);
  // True when the text must be shortened to fit the current width.
  bool isElided() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return maxLines_ > 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QStringList layoutLines(int width, bool* elided) const;

  QString text_;
  int maxLines_ = 1;
  Qt::TextElideMode elideMode_ = Qt::ElideRight;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace orbisk::app
