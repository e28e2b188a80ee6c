#pragma once

#include <QProxyStyle>
#include <QStyleOption>

namespace orbisk::app {

// Fusion with the few marks that do not suit the dark palette drawn anew:
// - the radio and check indicators. Fusion outlines them in the window colour made darker, which
//   all but vanishes on the backdrop; here an unchecked indicator is a light ring, a checked one is
//   apricot, and a disabled one is dimmed like disabled text;
// - scroll bars: a slim dark groove with a mid-grey rounded handle and no arrow buttons, instead of
//   Fusion's light bevelled bar;
// - push buttons with an icon and a text keep a clear gap between the two (Fusion leaves 4 pixels,
//   so an icon drawn to its edges touches the first letter), and their labels a little more room
//   from the frame;
// - a click on a slider's track moves the knob to the click, instead of a page step towards it.
// Everything else is Fusion's.
class OrbiskStyle : public QProxyStyle {
  Q_OBJECT

 public:
  OrbiskStyle();

  // Pixels between a push button's icon and its text.
  static constexpr int kButtonIconGap = 7;
  // Extra room on each side of a push button's label, beyond Fusion's margin.
  static constexpr int kButtonTextPadding = 6;
  // Width of a scroll bar, and the shortest its handle gets.
  static constexpr int kScrollBarExtent = 10;
  static constexpr int kScrollBarHandleMinimum = 28;

  // Where a push button's label draws its icon and its text within `option.rect` (the button's
  // contents): the two side by side, `kButtonIconGap` apart, centred together; the icon takes
  // `option.iconSize`. An empty icon rectangle when the button has no icon or no text.
  struct ButtonLabelLayout {
    QRect icon;
    QRect text;
  };
  static ButtonLabelLayout buttonLabelLayout(const QStyleOptionButton& option);

  // The scroll bar's colours, opaque, taken from `palette`: a groove a little darker than the
  // window and a handle in mid grey that lightens under the pointer and while dragged.
  static QColor scrollBarGrooveColor(const QPalette& palette);
  static QColor scrollBarHandleColor(const QPalette& palette, State state);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                       const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;
};

}  // namespace orbisk::app
