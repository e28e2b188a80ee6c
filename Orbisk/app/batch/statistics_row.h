#pragma once

#include <QWidget>

#include <array>

class QLabel;

namespace orbisk::app {

// Three figures of the batch side by side, each a large value over a small spaced label, with
// thin rules between them: space saved (in apricot), percent smaller, photos processed.
class StatisticsRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumns = 3;

  explicit StatisticsRow(QWidget* parent = nullptr);

  void setColumn(int column, const QString& value, const QString& label);
  QLabel* valueLabel(int column) const { return values_.at(column); }
  QLabel* captionLabel(int column) const { return labels_.at(column); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<QLabel*, kColumns> values_{};
  std::array<QLabel*, kColumns> labels_{};
  std::array<QWidget*, kColumns> cells_{};
};

}  // namespace orbisk::app
