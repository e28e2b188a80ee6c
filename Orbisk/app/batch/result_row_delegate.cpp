/*
 * Draws a result row from the model's roles and works out the height and width it needs. paint()
 * fills the row from both ends inward: the symbol on the left, the change and sizes on the right,
 * then the name and detail in what remains. oneLineWidth() adds up the same parts, so the two must
 * be changed together. Whether rows hold one or two detail lines is set from outside; rowHeight(),
 * sizeHint() and paint() all follow that flag.
 */
#include "Orbisk/app/batch/result_row_delegate.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <optional>

#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/batch/results_model.h"
#include "Orbisk/app/widgets/symbols.h"
#include "OrbiskCore/model/result_status.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {

constexpr int kPaddingV = 13;
constexpr int kPaddingH = 16;
constexpr int kSpacing = 12;
constexpr int kSymbolSize = 19;
constexpr int kNameGap = 4;
constexpr int kChangeWidth = 55;

Symbol statusSymbol(ResultStatus status) {
  switch (status) {
    case ResultStatus::failed: return Symbol::exclamationCircle;
    case ResultStatus::optimized: return Symbol::checkmarkCircleFill;
    case ResultStatus::enhanced: return Symbol::sparkles;
    case ResultStatus::converted:
    case ResultStatus::unchanged: return Symbol::equalCircle;
  }
  // Reached only by a value outside the enumerators, which is possible because paint() casts a
  // plain integer from the model.
  return Symbol::equalCircle;
}

QColor statusColor(ResultStatus status) {
  switch (status) {
    case ResultStatus::failed: return bs::warningOrange();
    case ResultStatus::optimized:
    case ResultStatus::enhanced: return bs::apricot();
    case ResultStatus::converted:
    case ResultStatus::unchanged: return bs::apricot(0.45);
  }
  return bs::apricot();
}

// Wraps `text` onto at most two lines of `width`, shortening the second.
QStringList twoLines(const QString& text, const QFont& font, int width) {
  const QFontMetrics metrics(font);
  if (metrics.horizontalAdvance(text) <= width) return {text};
  QTextLayout layout(text, font);
  QTextOption option;
  // Prefers to break between words, but splits a word that is wider than the line, so the first
  // line never overflows.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  // Only the first line is laid out; whatever follows it is shortened as a single string.
  QTextLine first = layout.createLine();
  first.setLineWidth(width);
  layout.endLayout();
  // The line's length includes the space it broke at. If "alpha beta gamma" breaks after "beta",
  // the length is 11, and trimming gives "alpha beta" and "gamma".
  const QString head = text.left(first.textLength()).trimmed();
  const QString rest = text.mid(first.textLength()).trimmed();
  if (rest.isEmpty()) return {head};
  return {head, metrics.elidedText(rest, Qt::ElideRight, width)};
}

void fillAdvances(const QFont& font, std::array<float, 256>& advances) {
  const QFontMetricsF metrics(font);
  for (int c = 0; c < 256; ++c) advances[c] = static_cast<float>(metrics.horizontalAdvance(QChar(c)));
}

// The width of `text` as the sum of its characters' advances (no kerning: a close estimate, a
// little wide). Characters beyond Latin-1 are measured one by one.
int textWidth(const QString& text, const std::array<float, 256>& advances, const QFont& font) {
  float width = 0;
  std::optional<QFontMetricsF> metrics;
  for (QChar c : text) {
    if (c.unicode() < 256) {
      width += advances[c.unicode()];
    } else {
      // The metrics are built at the first character outside the table, so plain Latin-1 text
      // never pays for them.
      if (!metrics) metrics.emplace(font);
      width += static_cast<float>(metrics->horizontalAdvance(c));
    }
  }
  // Rounded up, so that 120.2 counts as 121 and the estimate does not fall short by a fraction.
  return static_cast<int>(std::ceil(width));
}

}  // namespace

ResultRowDelegate::ResultRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  nameFont_ = bs::font(12, QFont::Medium);
  detailFont_ = bs::font(10);
  sizesFont_ = bs::font(11);
  changeFont_ = bs::font(12, QFont::Medium);
  // The tables hold the widths of exactly these fonts; a font changed later would need its table
  // filled again.
  fillAdvances(detailFont_, detailAdvances_);
  fillAdvances(sizesFont_, sizesAdvances_);
}

int ResultRowDelegate::rowHeight() const {
  const int detailLines = twoLines_ ? 2 : 1;
  return kPaddingV + QFontMetrics(nameFont_).height() + kNameGap + detailLines * QFontMetrics(detailFont_).height() +
         kPaddingV;
}

int ResultRowDelegate::oneLineWidth(const QModelIndex& index) const {
  const bool failed = index.data(ResultsModel::StatusRole).toInt() == static_cast<int>(ResultStatus::failed);
  // For a detail 200 wide and sizes 90 wide this gives 16 + 19 + 12 + 200 + 16 + 1 = 264, then 12
  // + 90 + 12 + 55 more, so 433. In a row of that width paint() has 201 left for the text, one
  // more than needed.
  int width = kPaddingH + kSymbolSize + kSpacing +
              textWidth(index.data(ResultsModel::DetailRole).toString(), detailAdvances_, detailFont_) + kPaddingH + 1;
  // Failed rows draw neither sizes nor change, so their detail may use that room.
  if (!failed)
    width += kSpacing + textWidth(index.data(ResultsModel::SizesRole).toString(), sizesAdvances_, sizesFont_) +
             kSpacing + kChangeWidth;
  return width;
}

QSize ResultRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The index is ignored on purpose: the list asks for uniform item sizes, which holds only while
  // every row gets the same height.
  return {option.rect.width(), rowHeight()};
}

void ResultRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The view uses one painter for many rows, so pens, fonts and hints set here must be undone by
  // the restore() at the end; an early return would have to restore too.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::TextAntialiasing);
  const QRect row = option.rect;
  const auto status = static_cast<ResultStatus>(index.data(ResultsModel::StatusRole).toInt());
  const bool failed = status == ResultStatus::failed;

  if (option.state & QStyle::State_MouseOver) painter->fillRect(row, bs::white(0.03));
  if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected)) {
    painter->fillRect(row, bs::apricot(0.07));
    painter->setPen(QPen(bs::apricot(0.55), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  // The hairline under the row.
  painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), bs::white(0.03));

  int left = row.left() + kPaddingH;
  // QRect::right() is the last pixel inside, hence the + 1: a row from 0 with width 400 has
  // right() 399, and the content ends at 384.
  int right = row.right() + 1 - kPaddingH;
  const int centerY = row.top() + row.height() / 2;
  const qreal ratio = painter->device()->devicePixelRatioF();
  painter->drawPixmap(QPoint(left, centerY - kSymbolSize / 2),
                      symbolPixmap(statusSymbol(status), kSymbolSize, statusColor(status), ratio));
  left += kSymbolSize + kSpacing;

  if (!failed) {
    const bool grew = index.data(ResultsModel::GrewRole).toBool();
    painter->setFont(changeFont_);
    painter->setPen(grew ? bs::warningOrange() : bs::apricot());
    const QRect changeBox(right - kChangeWidth, row.top(), kChangeWidth, row.height());
    painter->drawText(changeBox, Qt::AlignRight | Qt::AlignVCenter, index.data(ResultsModel::ChangeRole).toString());
    // Each part drawn on the right moves this edge inward, so the next one and finally the text
    // stop short of it.
    right -= kChangeWidth + kSpacing;

    const QString sizes = index.data(ResultsModel::SizesRole).toString();
    painter->setFont(sizesFont_);
    painter->setPen(bs::white(0.42));
    const int sizesWidth = QFontMetrics(sizesFont_).horizontalAdvance(sizes);
    painter->drawText(QRect(right - sizesWidth, row.top(), sizesWidth + 1, row.height()),
                      Qt::AlignRight | Qt::AlignVCenter, sizes);
    right -= sizesWidth + kSpacing;
  }

  // A very narrow row could make the difference negative. This local also hides the helper
  // function of the same name for the rest of paint().
  const int textWidth = std::max(0, right - left);
  const QFontMetrics nameMetrics(nameFont_);
  const QFontMetrics detailMetrics(detailFont_);
  const QStringList detail = twoLines_ ? twoLines(index.data(ResultsModel::DetailRole).toString(), detailFont_, textWidth)
                                       : QStringList{detailMetrics.elidedText(
                                             index.data(ResultsModel::DetailRole).toString(), Qt::ElideRight, textWidth)};
  const int blockHeight = nameMetrics.height() + kNameGap + static_cast<int>(detail.size()) * detailMetrics.height();
  // The block is centred by the lines it really has. In a row 69 high, a name of 15 with one
  // detail line of 12 makes a block of 31 and starts 19 down; two detail lines make 43 and start
  // 13 down.
  int y = row.top() + (row.height() - blockHeight) / 2;
  painter->setFont(nameFont_);
  painter->setPen(bs::white(0.92));
  // Shortening in the middle keeps both the start of the file name and its extension in view.
  painter->drawText(QRect(left, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth));
  y += nameMetrics.height() + kNameGap;
  painter->setFont(detailFont_);
  painter->setPen(bs::white(0.35));
  for (const QString& line : detail) {
    painter->drawText(QRect(left, y, textWidth, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += detailMetrics.height();
  }
  painter->restore();
}

}  // namespace orbisk::app
