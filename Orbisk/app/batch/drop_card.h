#pragma once

#include <QPropertyAnimation>
#include <QWidget>

class QPushButton;

namespace orbisk::app {

class BatchProgressBar;
class ElidedLabel;
class IconTile;
class PillButton;

// What the drop card shows; the window fills it from the model.
struct DropCardState {
  QString title;
  QString subtitle;
  bool running = false;
  bool scanning = false;
  double progress = 0.0;  // 0…1, used while running and not scanning
};

// The batch screen's first card: a gradient card with a dashed inner border, the state's title
// and subtitle beside an icon tile, a progress bar while running, and the actions (Stop while
// running; "Preview photo…" and "Compress photos…" otherwise), then a row of facts.
// The border thickens to full apricot while a drag hovers (`setTargeted`), animated over 0.15 s.
class DropCard : public QWidget {
  Q_OBJECT
  Q_PROPERTY(qreal hover READ hover WRITE setHover)

 public:
  explicit DropCard(QWidget* parent = nullptr);

  void setState(const DropCardState& state);
  const DropCardState& state() const { return state_; }

  bool isTargeted() const { return targeted_; }
  void setTargeted(bool targeted);

  // 0 idle … 1 targeted; the animated blend of the border.
  qreal hover() const { return hover_; }
  void setHover(qreal hover);

  ElidedLabel* titleLabel() const { return title_; }
  ElidedLabel* subtitleLabel() const { return subtitle_; }
  BatchProgressBar* progressBar() const { return progress_; }
  QPushButton* stopButton() const { return stop_; }
  PillButton* previewButton() const { return preview_; }
  QPushButton* compressButton() const { return compress_; }

 signals:
  void stopRequested();
  void previewRequested();
  void compressRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DropCardState state_;
  bool targeted_ = false;
  qreal hover_ = 0.0;
  QPropertyAnimation hoverAnimation_;
  IconTile* tile_;
  ElidedLabel* title_;
  ElidedLabel* subtitle_;
  BatchProgressBar* progress_;
  QPushButton* stop_;
  QWidget* idleActions_;
  PillButton* preview_;
  QPushButton* compress_;
};

}  // namespace orbisk::app
