// The application's style touches: indicators that stand out from the dark backdrop, disabled
// texts that read as unavailable, slim dark scroll bars and buttons whose icon keeps clear of its
// text. Measured as contrast against the backdrop and as geometry, with wide margins.
#include "Orbisk/app/style/orbisk_style.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOption>

#include "Orbisk/app/style/appearance.h"
#include "Orbisk/app/widgets/symbols.h"
#include "Orbisk/app/style/theme.h"

namespace orbisk::app {
namespace {

// The largest difference, over the picture, between a pixel's lightness and the backdrop's.
int strongestContrast(const QImage& image) {
  // QColor::lightness() runs from 0 to 255, so the thresholds in the tests below are steps on that
  // scale.
  const int backdrop = theme::backdrop().lightness();
  int strongest = 0;
  // The difference is absolute, so a stroke darker than the backdrop counts as much as a lighter
  // one. One pixel is enough to set the result, and a picture of nothing but backdrop gives 0.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      strongest = std::max(strongest, std::abs(image.pixelColor(x, y).lightness() - backdrop));
  return strongest;
}

// Draws one indicator through the application's style and returns the picture for
// strongestContrast(). No widget is passed, so the state and palette in the option have to carry
// everything the style needs to know.
QImage indicator(QStyle::PrimitiveElement element, QStyle::State state) {
  QImage image(16, 16, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels. Filling it with the backdrop makes any later difference
  // the indicator's own, and gives soft edges the right colour to blend with.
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
  // The other tests draw through QApplication::style() too. With a different style installed the
  // measurements would say nothing about OrbiskStyle, so the test stops here.
  ASSERT_TRUE(qobject_cast<OrbiskStyle*>(QApplication::style()));
  for (const auto element : {QStyle::PE_IndicatorRadioButton, QStyle::PE_IndicatorCheckBox}) {
    SCOPED_TRACE(element == QStyle::PE_IndicatorRadioButton ? "radio" : "check box");
    const int off = strongestContrast(indicator(element, QStyle::State_Enabled | QStyle::State_Off));
    const int on = strongestContrast(indicator(element, QStyle::State_Enabled | QStyle::State_On));
    // Leaving out State_Enabled is what makes an option disabled; there is no separate flag for
    // it.
    const int disabledOff = strongestContrast(indicator(element, QStyle::State_Off));
    EXPECT_GE(off, 60) << "an unchecked indicator must be plain to see";
    EXPECT_GE(on, 100);
    // The limit moves with the enabled contrast. If `off` is 60, the disabled indicator has to
    // land between 15 and 29.
    EXPECT_LT(disabledOff, off - 30);
    EXPECT_GE(disabledOff, 15) << "still there when disabled";
  }
}

TEST(OrbiskStyleTest, DisabledTextsAreFarDimmerThanEnabledOnes) {
  const QPalette palette = darkPalette();
  // Drawn over the backdrop, as the panels' texts are.
  const auto shown = [](QColor color) {
    // lightness() ignores alpha, so white at alpha 0.3 would read 255, just like opaque white.
    // Blending each channel over the backdrop first lets a text dimmed only by its alpha measure
    // as dim.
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

// The label option a push button hands its style, as the button itself builds it.
QStyleOptionButton labelOption(const QPushButton& button) {
  QStyleOptionButton option;
  // Fills in the state, direction, palette, font metrics and the button's full rectangle. It has
  // to come before the rectangle is narrowed below.
  option.initFrom(&button);
  option.text = button.text();
  option.icon = button.icon();
  option.iconSize = button.iconSize();
  // The style reads option.rect as the whole button while working out the contents, and only then
  // is the result stored over it.
  option.rect = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  return option;
}

TEST(OrbiskStyleTest, ButtonIconsKeepClearOfTheirTextAndStaySharp) {
  struct Case {
    Symbol symbol;
    const char* text;
    Qt::LayoutDirection direction;
  };
  const Case cases[] = {{Symbol::arrowsOutward, "Full screen", Qt::LeftToRight},
                        {Symbol::arrowsInward, "Exit full screen", Qt::LeftToRight},
                        {Symbol::chevronLeft, "Back", Qt::LeftToRight},
                        {Symbol::arrowsOutward, "Full screen", Qt::RightToLeft}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QPushButton button(QString::fromUtf8(c.text));
    button.setLayoutDirection(c.direction);
    button.setIcon(symbolIcon(c.symbol, 14, theme::white(0.85)));
    button.setIconSize(QSize(14, 14));
    // The size hint depends on text and icon, so both are set before it is asked for. The check
    // for clipped text below is about this size.
    button.resize(button.sizeHint());
    const QStyleOptionButton option = labelOption(button);
    const OrbiskStyle::ButtonLabelLayout layout = OrbiskStyle::buttonLabelLayout(option);

    EXPECT_FALSE(layout.icon.intersects(layout.text));
    // QRect::right() is the last pixel inside, hence the extra 1. An icon from 10 to 23 with text
    // starting at 30 leaves 30 - 23 - 1 = 6 clear pixels. From right to left the icon follows the
    // text, so the two swap roles.
    const int gap = c.direction == Qt::LeftToRight ? layout.text.left() - layout.icon.right() - 1
                                                   : layout.icon.left() - layout.text.right() - 1;
    EXPECT_GE(gap, 6) << "the icon must not touch the first letter";
    EXPECT_TRUE(option.rect.contains(layout.icon));
    EXPECT_GE(layout.text.width(), option.fontMetrics.horizontalAdvance(option.text))
        << "the text is not clipped at the button's own size";

    // Both scales get a symbol drawn for them, not one stretched.
    for (const qreal ratio : {1.0, 2.0}) {
      const QPixmap pixmap = option.icon.pixmap(option.iconSize, ratio);
      // The pair of checks belongs together: at ratio 2 the pixmap must hold 28 real pixels across
      // yet still take up 14 in the layout.
      EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(14, 14)) << ratio;
      EXPECT_EQ(pixmap.width(), qRound(14 * ratio)) << ratio;
    }
  }
}

TEST(OrbiskStyleTest, ScrollBarsAreSlimDarkAndTheirHandleStandsOut) {
  QScrollBar bar(Qt::Vertical);
  bar.setRange(0, 1000);
  bar.setPageStep(100);
  bar.resize(bar.sizeHint().width(), 400);
  EXPECT_LE(bar.sizeHint().width(), 12) << "slim";

  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.orientation = Qt::Vertical;
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.pageStep = bar.pageStep();
  option.singleStep = bar.singleStep();
  // A style may read either field, so both hold the same value, the middle of the range.
  option.sliderPosition = option.sliderValue = 500;
  QStyle* style = QApplication::style();
  // With no arrow buttons at the ends, the groove has the full 400 pixels, which the handle's
  // expected size and place below rely on.
  EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
  EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, &bar).isEmpty());
  const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
  // The whole content is the range plus one page, 1000 + 100. A page of 100 therefore gets 40000 /
  // 1100 = 36 pixels in whole numbers.
  EXPECT_NEAR(handle.height(), 400 * 100 / 1100, 2) << "the handle shows the visible share";
  // The handle travels 400 - 36 = 364 pixels. Half of that puts its top at 182 and its centre near
  // 200.
  EXPECT_NEAR(handle.center().y(), 200, 2) << "half way down at half the range";
  const QRect subPage = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubPage, &bar);
  const QRect addPage = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddPage, &bar);
  // QRect::bottom() is inclusive, so touching neighbours differ by 1. These checks leave no gap or
  // overlap on either side of the handle.
  EXPECT_EQ(subPage.bottom() + 1, handle.top());
  EXPECT_EQ(addPage.top(), handle.bottom() + 1);
  EXPECT_EQ(addPage.bottom(), bar.rect().bottom());
  EXPECT_EQ(style->hitTestComplexControl(QStyle::CC_ScrollBar, &option, handle.center(), &bar),
            QStyle::SC_ScrollBarSlider);

  const QPalette palette = darkPalette();
  const int groove = OrbiskStyle::scrollBarGrooveColor(palette).lightness();
  EXPECT_LE(groove, theme::backdrop().lightness()) << "the groove sits in the dark window, not above it";
  // Starting from the groove, each state must be lighter than the one before it: resting, hovered,
  // then dragged.
  int previous = groove;
  // The first entry is converted explicitly because a braced list in a loop needs elements of one
  // type, and a lone flag is not yet a QStyle::State.
  for (const QStyle::State state : {QStyle::State(QStyle::State_Enabled), QStyle::State_Enabled | QStyle::State_MouseOver,
                                    QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken}) {
    const int lightness = OrbiskStyle::scrollBarHandleColor(palette, state).lightness();
    EXPECT_GE(lightness - groove, 50) << "the handle is plain to see";
    EXPECT_GT(lightness, previous) << "hover and drag lighten it";
    EXPECT_LE(lightness, 170) << "mid grey, not a light bar";
    previous = lightness;
  }
}

}  // namespace
}  // namespace orbisk::app
