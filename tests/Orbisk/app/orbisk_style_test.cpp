// The application's style touches: indicators that stand out from the dark backdrop, and disabled
// texts that read as unavailable. Measured as contrast against the backdrop, with wide margins.
#include "Orbisk/app/orbisk_style.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOption>

#include "Orbisk/app/appearance.h"
#include "Orbisk/app/theme.h"

namespace orbisk::app {
namespace {

// The largest difference, over the picture, between a pixel's lightness and the backdrop's.
int strongestContrast(const QImage& image) {
  const int backdrop = theme::backdrop().lightness();
  int strongest = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      strongest = std::max(strongest, std::abs(image.pixelColor(x, y).lightness() - backdrop));
  return strongest;
}

QImage indicator(QStyle::PrimitiveElement element, QStyle::State state) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(theme::backdrop());
  QStyleOptionButton option;
  option.rect = image.rect();
  option.state = state;
  option.palette = darkPalette();
  QPainter painter(&image);
  QApplication::style()->drawPrimitive(element, &option, &painter);
  return image;
}

TEST(OrbiskStyleTest, IndicatorsStandOutFromTheBackdropAndDimWhenDisabled) {
  ASSERT_TRUE(qobject_cast<OrbiskStyle*>(QApplication::style()));
  for (const auto element : {QStyle::PE_IndicatorRadioButton, QStyle::PE_IndicatorCheckBox}) {
    SCOPED_TRACE(element == QStyle::PE_IndicatorRadioButton ? "radio" : "check box");
    const int off = strongestContrast(indicator(element, QStyle::State_Enabled | QStyle::State_Off));
    const int on = strongestContrast(indicator(element, QStyle::State_Enabled | QStyle::State_On));
    const int disabledOff = strongestContrast(indicator(element, QStyle::State_Off));
    EXPECT_GE(off, 60) << "an unchecked indicator must be plain to see";
    EXPECT_GE(on, 100);
    EXPECT_LT(disabledOff, off - 30);
    EXPECT_GE(disabledOff, 15) << "still there when disabled";
  }
}

TEST(OrbiskStyleTest, DisabledTextsAreFarDimmerThanEnabledOnes) {
  const QPalette palette = darkPalette();
  // Drawn over the backdrop, as the panels' texts are.
  const auto shown = [](QColor color) {
    const QColor back = theme::backdrop();
    const qreal a = color.alphaF();
    return QColor::fromRgbF(color.redF() * a + back.redF() * (1 - a), color.greenF() * a + back.greenF() * (1 - a),
                            color.blueF() * a + back.blueF() * (1 - a));
  };
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    const int enabled = shown(palette.color(QPalette::Active, role)).lightness();
    const int disabled = shown(palette.color(QPalette::Disabled, role)).lightness();
    EXPECT_GT(enabled - disabled, 130) << role;
  }
}

}  // namespace
}  // namespace orbisk::app
