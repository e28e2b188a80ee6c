#pragma once

#include <QProxyStyle>

namespace orbisk::app {

// Fusion with the few marks it draws too faintly on the dark palette drawn anew: the radio and
// check indicators. Fusion outlines them in the window colour made darker, which all but vanishes
// on the backdrop; here an unchecked indicator is a light ring, a checked one is apricot, and a
// disabled one is dimmed like disabled text. Everything else is Fusion's.
class OrbiskStyle : public QProxyStyle {
  Q_OBJECT

 public:
  OrbiskStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace orbisk::app
