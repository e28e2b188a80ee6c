/*
 * Lays out equal-width cells, each stacking a value label over a caption, and paints vertical
 * rules in the gaps between them. The constructor stores each cell's widgets in parallel arrays
 * under the same column index, which setColumn() uses to fill in texts and paintEvent() to place
 * the rules.
 */
#include "Orbisk/app/batch/statistics_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Orbisk/app/style/batch_style.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {
constexpr int kPaddingV = 6;
constexpr int kRuleHeight = 44;
}  // namespace

StatisticsRow::StatisticsRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, kPaddingV, 0, kPaddingV);
  row->setSpacing(1);  // the rules are painted in these gaps
  for (int column = 0; column < kColumns; ++column) {
    auto* cell = new QWidget(this);
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);  // the value's line box already leaves room below its digits
    auto* value = new QLabel(cell);
    value->setFont(bs::font(31, QFont::Light));
    value->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    bs::setTextColor(value, column == 0 ? bs::apricot() : bs::white(0.85));
    auto* label = new QLabel(cell);
    label->setFont(bs::font(9, QFont::Medium, 1.7));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    bs::setTextColor(label, bs::white(0.35));
    stack->addWidget(value);
    stack->addWidget(label);
    row->addWidget(cell, 1);
    values_[column] = value;
    labels_[column] = label;
    cells_[column] = cell;
  }
}

void StatisticsRow::setColumn(int column, const QString& value, const QString& label) {
  // at() throws for a column outside 0 to 2, before any label has changed.
  values_.at(column)->setText(value);
  labels_.at(column)->setText(label);
  cells_.at(column)->setAccessibleName(label + QLatin1Char(' ') + value);
}

void StatisticsRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int column = 1; column < kColumns; ++column) {
    // The rule sits in the one-pixel gap left of the cell, so column 0 has none. Reading the
    // geometry while painting keeps it right after a resize. In a row 80 pixels high it starts at
    // (80 - 44) / 2 = 18.
    const int x = cells_[column]->geometry().left() - 1;
    painter.fillRect(QRect(x, (height() - kRuleHeight) / 2, 1, kRuleHeight), bs::white(0.07));
  }
}

}  // namespace orbisk::app
