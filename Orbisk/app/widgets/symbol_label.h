#pragma once

#include <QWidget>

#include "Orbisk/app/widgets/symbols.h"

namespace orbisk::app {

// A small symbol followed by one line of text, both in one colour (the header's privacy note,
// the drop card's facts, the options panel's notes, the footer's modes).
class SymbolLabel : public QWidget {
  Q_OBJECT

 public:
  SymbolLabel(Symbol symbol, const QString& text, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  void setSymbol(Symbol symbol);
  void setColor(const QColor& color);
  // Symbol size; defaults to the text's cap height plus a little.
  void setSymbolSize(int size);
  // Room between the symbol and the text (5 unless set).
  void setGap(int gap);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int symbolSize() const;

  Symbol symbol_;
  QString text_;
  QColor color_ = Qt::white;
  int symbolSize_ = 0;
  int gap_ = 5;
};

}  // namespace orbisk::app
