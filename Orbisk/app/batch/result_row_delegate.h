#pragma once

#include <QStyledItemDelegate>

#include <array>

namespace orbisk::app {

// Paints one result row: status symbol, file name over its detail line, the sizes and the change
// in percent. All rows share one height (see `setTwoLineDetails`), so a list of any length lays
// out in constant time.
class ResultRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ResultRowDelegate(QObject* parent = nullptr);

  // Whether rows leave room for a detail of two lines; the list turns it on once some row's
  // detail no longer fits one line at the current width.
  void setTwoLineDetails(bool twoLines) { twoLines_ = twoLines; }
  bool twoLineDetails() const { return twoLines_; }
  int rowHeight() const;
  // The row width at which the detail of `index` still fits on one line.
  int oneLineWidth(const QModelIndex& index) const;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QFont nameFont_;
  QFont detailFont_;
  QFont sizesFont_;
  QFont changeFont_;
  bool twoLines_ = false;
  // Advances of the Latin-1 characters in the detail and sizes fonts: deciding whether a detail
  // fits one line adds them up instead of shaping the text, which keeps insertions cheap.
  std::array<float, 256> detailAdvances_{};
  std::array<float, 256> sizesAdvances_{};
};

}  // namespace orbisk::app
