/*
 * Lays out the run's settings in two panels and keeps them in step with the model both ways. A
 * user's choice goes from a control's signal to a setter of the model; the model's change signals
 * lead to refresh(), which sets the controls and the texts that depend on them. While refresh()
 * sets a control it blocks that control's signals, so the update does not return as a new choice.
 * The output buttons and compression segments are identified by their position in kAllOutputModes
 * and kAllCompressionModes, so controls must be added in the order of those arrays.
 */
#include "Orbisk/app/batch/processing_options_view.h"

#include <QButtonGroup>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/batch/batch_texts.h"
#include "Orbisk/app/widgets/elided_label.h"
#include "Orbisk/app/preview/enhancement_controls.h"
#include "Orbisk/app/batch/options_panel_box.h"
#include "Orbisk/app/widgets/segmented_control.h"
#include "Orbisk/app/widgets/symbol_label.h"
#include "Orbisk/app/widgets/symbols.h"

namespace orbisk::app {

namespace bs = batch_style;

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The divider keeps 2 of extra room above and below, beyond the panel's item spacing.
void addDivider(QVBoxLayout* items, QWidget* parent) {
  items->addSpacing(2);
  items->addWidget(OptionsPanelBox::divider(parent));
  items->addSpacing(2);
}

}  // namespace

// Only a reference to the model is kept, so the model must outlive the view. All controls are
// created before the connections and the first refresh(), which uses nearly all of them.
ProcessingOptionsView::ProcessingOptionsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* panels = new QHBoxLayout(this);
  panels->setContentsMargins(0, 0, 0, 0);
  panels->setSpacing(16);

  // Left: where results go, and how they are compressed.
  auto* left = new OptionsPanelBox(12, this);
  auto* leftItems = left->items();
  leftItems->addWidget(OptionsPanelBox::sectionTitle(tr("SAVE TO"), left));

  auto* outputs = new QWidget(left);
  outputs->setAccessibleName(tr("Save to"));
  auto* outputColumn = new QVBoxLayout(outputs);
  outputColumn->setContentsMargins(0, 0, 0, 0);
  outputColumn->setSpacing(6);
  // A button group is exclusive by default: checking one button unchecks the one before. The ids
  // given below are array positions, which the toggle handler and outputButton() rely on.
  outputGroup_ = new QButtonGroup(this);
  for (size_t i = 0; i < kAllOutputModes.size(); ++i) {
    auto* button = new QRadioButton(qt(title(kAllOutputModes[i])), outputs);
    button->setFont(bs::font(12));
    outputGroup_->addButton(button, static_cast<int>(i));
    outputColumn->addWidget(button);
  }
  leftItems->addWidget(outputs);

  exportRow_ = new QWidget(left);
  auto* exportLayout = new QHBoxLayout(exportRow_);
  exportLayout->setContentsMargins(0, 0, 0, 0);
  exportLayout->setSpacing(8);
  exportPath_ = new ElidedLabel(exportRow_);
  exportPath_->setFont(bs::font(11));
  exportPath_->setElideMode(Qt::ElideMiddle);
  exportPath_->setTextColor(bs::white(0.80));
  // With the width hint ignored, a long folder path cannot widen the panel; the label takes the
  // room the button leaves and shortens the path in the middle.
  exportPath_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  exportLayout->addWidget(exportPath_, 1);
  choose_ = new QPushButton(tr("Choose…"), exportRow_);
  choose_->setFont(bs::font(11));
  exportLayout->addWidget(choose_);
  leftItems->addWidget(exportRow_);

  outputExplanation_ = OptionsPanelBox::explanation(11, left);
  leftItems->addWidget(outputExplanation_);
  addDivider(leftItems, left);
  leftItems->addWidget(OptionsPanelBox::sectionTitle(tr("COMPRESSION"), left));
  compression_ = new SegmentedControl(left);
  compression_->setAccessibleName(tr("Compression"));
  for (CompressionMode mode : kAllCompressionModes) compression_->addSegment(qt(title(mode)));
  leftItems->addWidget(compression_);
  compressionDetail_ = OptionsPanelBox::explanation(11, left);
  leftItems->addWidget(compressionDetail_);
  // Takes up spare height when the right panel is the taller one, so the items keep their spacing.
  leftItems->addStretch(1);
  panels->addWidget(left, 1);

  // Right: the enhancements.
  auto* right = new OptionsPanelBox(14, this);
  auto* rightItems = right->items();
  auto* enhancementsTitle = OptionsPanelBox::sectionTitle(tr("ENHANCEMENTS"), right);
  rightItems->addWidget(enhancementsTitle);
  // Created before the enhancement controls, so the Tab key reaches it before them, although it is
  // positioned outside the item stack.
  preview_ = new QPushButton(symbolIcon(Symbol::rectangleLeftHalf, 14, bs::white(0.85)), tr("Preview…"), right);
  preview_->setFont(bs::font(11));
  preview_->setIconSize(QSize(14, 14));
  preview_->setToolTip(tr("Compare the original and enhanced photo before processing."));
  // Beside the title, not under it: both panels' titles share one line.
  right->setTitleAccessory(enhancementsTitle, preview_);
  enhancements_ = new EnhancementControls(model_, false, right);
  rightItems->addWidget(enhancements_);
  enhancementExplanation_ = OptionsPanelBox::explanation(11, right);
  rightItems->addWidget(enhancementExplanation_);
  rightItems->addWidget(OptionsPanelBox::divider(right));
  const struct {
    Symbol symbol;
    QString text;
    QString tooltip;
  } kNotes[] = {
      {Symbol::arrowsOutward, tr("Dimensions always stay the same."),
       tr("No resizing or megapixel cap. Large panoramas depend on available memory and JPEG codec limits.")},
      {Symbol::camera, tr("JPEG metadata and color profiles preserved."), QString()},
      {Symbol::photoOnRectangle, tr("HEIC saves as a JPEG copy."), tr("HEIC conversion may increase file size.")},
  };
  auto* notes = new QVBoxLayout;
  notes->setSpacing(0);  // one under the other, the lines' own leading between them
  for (const auto& note : kNotes) {
    auto* label = new SymbolLabel(note.symbol, note.text, right);
    label->setFont(bs::font(10));
    label->setColor(bs::secondaryText());
    // An empty string, as in the camera note, means no tooltip.
    label->setToolTip(note.tooltip);
    notes->addWidget(label);
  }
  rightItems->addLayout(notes);
  rightItems->addStretch(1);
  // Equal stretch factors share the width evenly as long as the contents allow: at 816 wide, 816 -
  // 16 leaves 400 for each panel.
  panels->addWidget(right, 1);

  // A switch from button 0 to button 1 reports both (0, false) and (1, true); the test for checked
  // lets only the new choice reach the model.
  connect(outputGroup_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked && id >= 0 && id < static_cast<int>(kAllOutputModes.size())) model_.setOutput(kAllOutputModes[id]);
  });
  connect(compression_, &SegmentedControl::checkedIndexChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(kAllCompressionModes.size()))
      model_.setCompression(kAllCompressionModes[index]);
  });
  // The chosen folder is not read here; the row's text changes when exportFolderChanged leads to
  // refresh().
  connect(choose_, &QPushButton::clicked, this, [this] { model_.chooseExportFolder(); });
  connect(preview_, &QPushButton::clicked, this, &ProcessingOptionsView::showPreview);
  // The three signals have the same type, which is what lets one list hold them. refresh() is not
  // told which one fired, so it has to bring everything up to date.
  for (auto signal : {&AppModel::outputChanged, &AppModel::exportFolderChanged, &AppModel::compressionChanged})
    connect(&model_, signal, this, &ProcessingOptionsView::refresh);
  // The connections report later changes only; this call shows the state the model already has.
  refresh();
}

// The cast holds because only radio buttons are added to the group. An index without a button
// gives null.
QRadioButton* ProcessingOptionsView::outputButton(int index) const {
  return static_cast<QRadioButton*>(outputGroup_->button(index));
}

void ProcessingOptionsView::refresh() {
  const OutputMode output = model_.output();
  for (size_t i = 0; i < kAllOutputModes.size(); ++i) {
    if (kAllOutputModes[i] != output) continue;
    if (auto* button = outputButton(static_cast<int>(i)); !button->isChecked()) {
      // Blocking the group silences idToggled, so setOutput() is not called again from here. The
      // group still unchecks the previous button, since exclusivity does not depend on its
      // signals.
      const QSignalBlocker blocker(outputGroup_);
      button->setChecked(true);
    }
  }
  // The folder matters to one output mode only; in the others the layout closes up over the hidden
  // row.
  exportRow_->setVisible(output == OutputMode::folder);
  if (const auto& folder = model_.exportFolder()) {
    // decodeName() applies Qt's own rule for turning file name bytes into text. The full path also
    // goes into the tooltip, because the label may show it shortened.
    const QString path = QFile::decodeName(folder->c_str());
    exportPath_->setText(path);
    exportPath_->setToolTip(path);
  } else {
    exportPath_->setText(tr("Choose an export folder…"));
    exportPath_->setToolTip(tr("Choose where to save your optimized photos."));
  }
  outputExplanation_->setText(batch_texts::outputExplanation(output));

  const CompressionMode compression = model_.compression();
  for (size_t i = 0; i < kAllCompressionModes.size(); ++i) {
    if (kAllCompressionModes[i] != compression) continue;
    // Without the blocker, checkedIndexChanged could pass the model's own value back to
    // setCompression().
    const QSignalBlocker blocker(compression_);
    compression_->setCheckedIndex(static_cast<int>(i));
  }
  compressionDetail_->setText(qt(detail(compression)));
  preview_->setEnabled(compression != CompressionMode::lossless);
  enhancementExplanation_->setText(batch_texts::enhancementExplanation(compression));
}

}  // namespace orbisk::app
