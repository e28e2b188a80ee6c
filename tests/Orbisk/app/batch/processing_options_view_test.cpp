// The options panel and its enhancement controls over the real model: enabling rules, texts, and
// every edit reaching the model (and so the settings store) at once.
#include "Orbisk/app/batch/processing_options_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/widgets/elided_label.h"
#include "Orbisk/app/preview/enhancement_controls.h"
#include "Orbisk/app/widgets/segmented_control.h"
#include "Orbisk/app/widgets/strength_slider.h"
#include "Orbisk/app/widgets/symbol_label.h"
#include "Orbisk/app/support/app_test_support.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// Builds the panel over a real model and settings store, with only the file panels and the
// revealer replaced by scripted ones. Member order matters: the model is built from the store and
// the panel script, and the view from the model, so they are destroyed in the reverse order.
class ProcessingOptionsViewTest : public ::testing::Test {
 protected:
  ProcessingOptionsViewTest() {
    view_ = std::make_unique<ProcessingOptionsView>(model_);
    view_->resize(844, 420);
    view_->show();
    view_->activateWindow();
    // Widgets receive keyboard focus only in an active window, and the key-press tests below
    // depend on that.
    EXPECT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  }
  EnhancementControls& controls() { return *view_->enhancementControls(); }

  PreferencesStore store_;
  // Shared with the model's panels: a test queues answers here before the click that asks for
  // them, then reads which panels were shown.
  std::shared_ptr<testing::ScriptedPanels::Script> panels_ = std::make_shared<testing::ScriptedPanels::Script>();
  AppModel model_{store_, std::make_unique<testing::ScriptedPanels>(panels_),
                  std::make_unique<testing::RecordingRevealer>(
                      std::make_shared<std::vector<std::vector<fs::path>>>())};
  std::unique_ptr<ProcessingOptionsView> view_;
};

TEST_F(ProcessingOptionsViewTest, OutputModesExportFolderRowAndExplanations) {
  EXPECT_EQ(view_->outputButton(0)->text(), "Save copies beside originals");
  EXPECT_EQ(view_->outputButton(1)->text(), "Export to a folder");
  EXPECT_EQ(view_->outputButton(2)->text(), "Optimize originals");
  EXPECT_TRUE(view_->outputButton(0)->isChecked());
  EXPECT_FALSE(view_->exportFolderRow()->isVisible());
  EXPECT_EQ(view_->outputExplanation()->text(),
            "Copies go in a “Orbisk Optimized” folder beside each original. Existing files are never overwritten.");

  // A radio button reacts only over its indicator and label, not its whole stretched width, so the
  // click aims near the left edge instead of the default centre.
  QTest::mouseClick(view_->outputButton(1), Qt::LeftButton, {}, QPoint(8, view_->outputButton(1)->height() / 2));
  EXPECT_EQ(model_.output(), OutputMode::folder);
  // The store is read straight after the click: the choice must already be written, with no later
  // save step.
  EXPECT_EQ(store_.value("output")->asString(), "folder");
  EXPECT_TRUE(view_->exportFolderRow()->isVisible());
  EXPECT_EQ(view_->exportFolderLabel()->text(), "Choose an export folder…");
  EXPECT_EQ(view_->exportFolderLabel()->toolTip(), "Choose where to save your optimized photos.");
  EXPECT_EQ(view_->outputExplanation()->text(), "Keeps the folder structure. Duplicate names get a numbered suffix.");

  // "Choose…" asks the model, which shows the folder panel.
  const fs::path folder = "/media/photos/an export folder with a rather long name that cannot fit/2026/December";
  // The answer has to be queued first, because the click below opens the scripted panel, which
  // takes its reply from this list.
  panels_->answers.push_back(std::vector<fs::path>{folder});
  QTest::mouseClick(view_->chooseFolderButton(), Qt::LeftButton);
  ASSERT_EQ(panels_->shown.size(), 1u);
  EXPECT_EQ(panels_->shown[0].title, "Choose export folder");
  EXPECT_EQ(view_->exportFolderLabel()->text().toStdString(), folder.string());
  EXPECT_EQ(view_->exportFolderLabel()->toolTip().toStdString(), folder.string());
  // One line, shortened in the middle, within its row.
  EXPECT_TRUE(view_->exportFolderLabel()->isElided());
  EXPECT_LE(view_->exportFolderLabel()->geometry().right(), view_->chooseFolderButton()->geometry().left());

  // This time the change comes from the model rather than a click, so the button, the folder row
  // and the explanation must all follow the model.
  model_.setOutput(OutputMode::replace);
  EXPECT_TRUE(view_->outputButton(2)->isChecked());
  EXPECT_FALSE(view_->exportFolderRow()->isVisible());
  EXPECT_EQ(view_->outputExplanation()->text(),
            "Only smaller JPEGs replace originals. Exact backups are kept in “.Orbisk Backups” beside each photo "
            "(Ctrl+H shows hidden folders in the file manager).");
}

TEST_F(ProcessingOptionsViewTest, LosslessPausesEnhancementsAndKeepsTheirValues) {
  // Set before switching to Lossless so that the test can show the value survives the pause and
  // reappears as 25% at the end.
  model_.setSharpening(0.25);
  SegmentedControl* compression = view_->compressionControl();
  ASSERT_EQ(compression->count(), 2);
  EXPECT_EQ(compression->segment(0)->text(), "Smart compression");
  EXPECT_EQ(compression->segment(1)->text(), "Lossless only");
  EXPECT_EQ(compression->checkedIndex(), 0);
  EXPECT_TRUE(view_->previewButton()->isEnabled());
  EXPECT_TRUE(controls().isEnabled());

  // Clicking three pixels from the corner shows that the whole segment takes the click, not just
  // its text.
  QTest::mouseClick(compression->segment(1), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(model_.compression(), CompressionMode::lossless);
  EXPECT_EQ(store_.value("compression")->asString(), "lossless");
  EXPECT_FALSE(view_->previewButton()->isEnabled());
  EXPECT_FALSE(controls().isEnabled());
  EXPECT_EQ(view_->enhancementExplanation()->text(),
            "Enhancements are paused in Lossless mode. Select Smart compression to use them.");
  EXPECT_EQ(view_->compressionDetail()->text(),
            "Reorganizes JPEG data without changing decoded pixels. Usually saves less.");
  EXPECT_EQ(model_.sharpening(), 0.25);

  // The segments are radio buttons: the arrow keys move the choice.
  compression->segment(1)->setFocus();
  QTest::keyClick(compression->segment(1), Qt::Key_Left);
  EXPECT_EQ(model_.compression(), CompressionMode::smart);
  EXPECT_TRUE(controls().isEnabled());
  EXPECT_EQ(controls().sharpeningSlider()->valueLabel()->text(), "25%");
}

// Qt re-enables children along with their parent unless they were disabled explicitly. The
// Lossless pause must therefore be set on the controls themselves, or ending a run would lift it.
TEST_F(ProcessingOptionsViewTest, WholePanelDisabledDuringARunKeepsLosslessRule) {
  model_.setCompression(CompressionMode::lossless);
  view_->setEnabled(false);
  view_->setEnabled(true);
  EXPECT_FALSE(controls().isEnabled()) << "re-enabling the panel leaves Lossless's pause in place";
  EXPECT_FALSE(view_->previewButton()->isEnabled());
}

// How far a widget's brightest mark (a text's strokes, a symbol) stands out from what is behind it
// (its most common colour): the share of the way from there to white, 0…1. White text at 30% over
// any background gives about 0.3.
double strongestMark(QWidget& widget) {
  // Grabbing renders the widget as it would appear, and the fixed 32-bit format makes the pixel
  // values comparable.
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const auto level = [](QRgb pixel) { return (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3.0; };
  // Counting each exact colour lets the most frequent one stand for the background, which works as
  // long as the marks cover less area than any one background colour.
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  const QRgb back = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                    })->first;
  double strongest = 0;
  // Only pixels lighter than the background count; darker ones give a negative difference and
  // leave the result at 0.
  for (const auto& [pixel, count] : counts) strongest = std::max(strongest, level(pixel) - level(back));
  // With a background level of 55 and a brightest pixel of 115, this gives 60 / 200 = 0.3. The
  // background must be darker than white, since the divisor is its distance to white.
  return strongest / (255.0 - level(back));
}

// During a run the whole panel is disabled, and every text, symbol and control in it dims alike:
// none stands out more than the palette's disabled text, whatever colour it has when enabled (the
// export folder's path, the chosen segment, a button's label), and "Reset" looks as it does when
// disabled at rest.
TEST_F(ProcessingOptionsViewTest, DuringARunEveryTextDimsAlike) {
  QPushButton* reset = controls().resetButton();
  ASSERT_FALSE(reset->isEnabled());
  // Taken while no strength is set, so Reset is disabled in its own right. The later picture has
  // it disabled through the panel instead, and both must match.
  const QImage resetAtRest = reset->grab().toImage();

  model_.setOutput(OutputMode::folder);
  model_.setExportFolder(fs::path("/home/sam/Pictures/Exports"));
  // Non-zero strengths would enable Reset, so from here only the disabled panel keeps it dimmed.
  model_.setSharpening(0.2);
  model_.setNoiseReduction(0.35);
  view_->setEnabled(false);
  // Layout changes are posted rather than done at once. Delivering them now keeps the pictures
  // below from showing outdated geometry.
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(reset->grab().toImage(), resetAtRest);

  // Push buttons draw their labels in the palette's colours over a bevel of their own (measured
  // through Reset above); everything else is measured against what is behind it.
  constexpr double kDisabledText = 0.30;
  int measured = 0;
  for (QWidget* widget : view_->findChildren<QWidget*>()) {
    // A push button is also an abstract button, so it has to be excluded by name; the radio
    // buttons, the check box and the segments remain.
    const bool showsText = (qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QPushButton*>(widget)) ||
                           qobject_cast<QLabel*>(widget) || qobject_cast<ElidedLabel*>(widget) ||
                           qobject_cast<SymbolLabel*>(widget);
    if (!showsText || !widget->isVisible()) continue;
    ++measured;
    // Only used to identify the widget when the check fails.
    const QString name = widget->accessibleName().isEmpty() ? widget->metaObject()->className()
                                                            : widget->accessibleName();
    // The small margin allows a measured share of up to 0.33.
    EXPECT_LE(strongestMark(*widget), kDisabledText + 0.03) << name.toStdString();
  }
  // Without this floor the test would pass even if the filter matched nothing.
  EXPECT_GE(measured, 15);
}

TEST_F(ProcessingOptionsViewTest, SlidersWriteEveryStepAndShowStoredValues) {
  StrengthSlider* noise = controls().noiseSlider();
  StrengthSlider* sharpening = controls().sharpeningSlider();
  EXPECT_EQ(noise->title(), "Maximum noise reduction");
  EXPECT_EQ(noise->slider()->accessibleName(), "Maximum noise reduction");
  EXPECT_EQ(noise->valueLabel()->text(), "Off");
  // Twenty steps of 0.05 cover 0…1.
  EXPECT_EQ(noise->slider()->maximum(), 20);

  // Each keyboard step is one 0.05 step, written at once.
  noise->slider()->setFocus();
  // Seven steps from zero: 7 × 0.05 = 0.35.
  for (int i = 0; i < 7; ++i) QTest::keyClick(noise->slider(), Qt::Key_Right);
  EXPECT_DOUBLE_EQ(model_.noiseReduction(), 0.35);
  EXPECT_DOUBLE_EQ(store_.value("noiseReduction")->asNumber(), 0.35);
  EXPECT_EQ(noise->valueLabel()->text(), "35%");

  model_.setSharpening(0.004);
  // 0.004 is 0.08 of a step, so the knob rests at 0, yet the label says 0% and not "Off" because
  // the strength is not exactly zero.
  EXPECT_EQ(sharpening->valueLabel()->text(), "0%");
  EXPECT_EQ(sharpening->slider()->value(), 0);
  model_.setSharpening(1.7);
  EXPECT_EQ(sharpening->valueLabel()->text(), "170%");
  // The knob stops at its maximum of 20 while the label still shows the stored 170%. Moving the
  // knob from code must not be taken for an edit, or the model would be overwritten with 1.0.
  EXPECT_EQ(sharpening->slider()->value(), 20);
  EXPECT_DOUBLE_EQ(model_.sharpening(), 1.7) << "showing a value never writes it back";
}

// A click on the track puts the knob under the pointer (and the value there, written at once),
// rather than stepping a page towards it.
TEST_F(ProcessingOptionsViewTest, ASliderClickJumpsToTheClickPosition) {
  QSlider* slider = controls().noiseSlider()->slider();
  ASSERT_GT(slider->width(), 100);
  // Asks the style where it draws the handle. The slider's own option-filling method is protected,
  // so the slider fields are copied by hand; initFrom covers just the general widget state.
  const auto knobCentre = [slider] {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_SliderHandle | QStyle::SC_SliderGroove;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center().x();
  };
  const double stepWidth = slider->width() / 20.0;
  // The order makes the knob jump both ways, down from 0.8 to 0.15 and up again, so a click must
  // work on either side of it.
  for (const double fraction : {0.8, 0.15, 0.5, 0.97}) {
    const int x = static_cast<int>(slider->width() * fraction);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, slider->height() / 2));
    // The knob can only rest on whole steps, so it may sit up to one step width away from the
    // pointer.
    EXPECT_NEAR(knobCentre(), x, stepWidth) << fraction;
    EXPECT_DOUBLE_EQ(model_.noiseReduction(), slider->value() / 20.0);
  }
  // The last click was at 97% of the width. The knob's centre travels less than the full width, so
  // the end value is reached before the pointer gets to the edge.
  EXPECT_EQ(slider->value(), 20) << "near the end reaches the end";
}

// Keyboard focus on a segmented control rings the whole track in apricot, never one segment, and
// stays on the checked segment when the choice changes elsewhere.
TEST(SegmentedControlFocus, TheRingSurroundsTheWholeControlAndFollowsTheChoice) {
  QWidget window;
  // The window owns both children through Qt's parent link and deletes them when it goes out of
  // scope.
  auto* before = new QPushButton(QStringLiteral("Before"), &window);
  auto* control = new SegmentedControl(&window);
  for (const char* text : {"Fit", "100%", "200%"}) control->addSegment(QString::fromLatin1(text));
  control->setCheckedIndex(0);
  control->setGeometry(10, 50, 240, 30);
  window.resize(300, 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Takes a fresh picture on every call, so it sees the current focus state. The point is in
  // logical pixels and is scaled because the image is in device pixels.
  const auto apricotAt = [control](QPoint point) {
    const QImage image = control->grab().toImage();
    const QColor c = image.pixelColor(point * image.devicePixelRatio());
    // A range instead of one exact colour tolerates blending at the ring's edge: strong red,
    // medium green, little blue.
    return c.red() > 200 && c.green() > 140 && c.green() < 200 && c.blue() < 150;
  };
  const QPoint topMiddleOfTrack(control->width() / 2, 0);
  // Eight pixels in, to stay clear of a rounded corner, and one down, where a ring around this
  // segment alone would show.
  const QPoint edgeOfSecondSegment = control->segment(1)->geometry().topLeft() + QPoint(8, 1);

  before->setFocus();
  EXPECT_FALSE(apricotAt(topMiddleOfTrack));
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(control->segment(0)->hasFocus()) << "Tab reaches the checked segment";
  EXPECT_TRUE(control->hasFocusedSegment());
  EXPECT_TRUE(apricotAt(topMiddleOfTrack));
  EXPECT_FALSE(apricotAt(edgeOfSecondSegment));
  EXPECT_FALSE(apricotAt(control->segment(0)->geometry().topLeft() + QPoint(8, 3)))
      << "nothing is drawn around the focused segment itself";

  control->setCheckedIndex(2);  // chosen elsewhere (a shortcut, a double-click)
  // Focus has to move along with the choice, because the control held it; otherwise the next arrow
  // key would start from the wrong segment.
  EXPECT_TRUE(control->segment(2)->hasFocus());
  // From the third segment, Left goes to the second, and both the choice and the focus move.
  QTest::keyClick(control->segment(2), Qt::Key_Left);
  EXPECT_EQ(control->checkedIndex(), 1);
  EXPECT_TRUE(control->segment(1)->hasFocus());

  before->setFocus();
  EXPECT_FALSE(control->hasFocusedSegment());
  EXPECT_FALSE(apricotAt(topMiddleOfTrack));
}

TEST_F(ProcessingOptionsViewTest, ResetEnablesOnlyWithSomeStrength) {
  QPushButton* reset = controls().resetButton();
  EXPECT_EQ(reset->text(), "Reset");
  EXPECT_FALSE(reset->isEnabled());
  model_.setSharpening(0.2);
  // One strength is enough to enable the button.
  EXPECT_TRUE(reset->isEnabled());
  model_.setNoiseReduction(0.3);
  QTest::mouseClick(reset, Qt::LeftButton);
  EXPECT_EQ(model_.noiseReduction(), 0.0);
  EXPECT_EQ(model_.sharpening(), 0.0);
  // Resetting writes through to the settings store as well, so the old strength can't come back on
  // the next start.
  EXPECT_EQ(store_.value("sharpening")->asNumber(), 0.0);
  EXPECT_FALSE(reset->isEnabled());
  // Negative stored strengths clamp to 0: nothing to reset.
  model_.setNoiseReduction(-0.5);
  EXPECT_FALSE(reset->isEnabled());
}

TEST_F(ProcessingOptionsViewTest, AutomaticNoiseReductionAdviceAndTitles) {
  QLabel* advice = controls().adviceLabel();
  EXPECT_TRUE(controls().autoCheckBox()->isChecked());
  EXPECT_EQ(controls().autoCheckBox()->text(), "Auto noise reduction");
  EXPECT_TRUE(advice->isVisible());
  EXPECT_EQ(advice->text(), "Assesses each photo; never exceeds your maximum. Preview a photo to see its suggestion.");
  EXPECT_EQ(controls().previewHintLabel()->text(), "Use Preview to check fine detail before processing.");

  NoiseEstimate estimate;
  // The same sigma as in the text tests, where it leads to a 40% suggestion; the maximum of 30%
  // then caps what is applied.
  estimate.sigma = 9.7;
  model_.setNoiseReduction(0.3);
  model_.setPreviewNoiseEstimate(estimate);
  EXPECT_EQ(advice->text(), "Preview photo: suggested 40% → applying 30%. Each batch photo is assessed separately.");
  model_.setPreviewNoiseEstimate(NoiseEstimate{});
  EXPECT_EQ(advice->text(),
            "Preview photo: estimate uncertain. Auto skips denoising; manual strength is still available.");

  // Like a radio button, a check box takes clicks only over its box and label, hence the position
  // near the left edge.
  QTest::mouseClick(controls().autoCheckBox(), Qt::LeftButton, {}, QPoint(8, controls().autoCheckBox()->height() / 2));
  EXPECT_FALSE(model_.autoNoiseReduction());
  EXPECT_EQ(store_.value("autoNoiseReduction")->asBool(), false);
  // With Auto off there is no suggestion to explain, so the advice disappears.
  EXPECT_FALSE(advice->isVisible());
  // The slider is now the strength itself rather than an upper limit, so "Maximum" leaves its
  // title.
  EXPECT_EQ(controls().noiseSlider()->title(), "Noise reduction");
}

TEST(EnhancementControlsInPreview, OwnEstimateAndNoPreviewHint) {
  PreferencesStore store;
  AppModel model(store, std::make_unique<testing::ScriptedPanels>(std::make_shared<testing::ScriptedPanels::Script>()),
                 std::make_unique<testing::RecordingRevealer>(std::make_shared<std::vector<std::vector<fs::path>>>()));
  // The second argument selects the preview variant, which has no hint label at all: its accessor
  // returns null, so callers must check before using it.
  EnhancementControls controls(model, true);
  controls.show();
  EXPECT_EQ(controls.previewHintLabel(), nullptr);
  NoiseEstimate own;
  own.sigma = 3.6;
  controls.setEstimate(own);
  // A maximum of 1.0 caps nothing, so the suggested and applied strengths are both 10%.
  model.setNoiseReduction(1.0);
  EXPECT_EQ(controls.adviceLabel()->text(),
            "Preview photo: suggested 10% → applying 10%. Each batch photo is assessed separately.");
  // The model's estimate belongs to the options panel; the preview keeps its own.
  model.setPreviewNoiseEstimate(std::nullopt);
  EXPECT_EQ(controls.estimate(), own);
}

}  // namespace
}  // namespace orbisk::app
