/*
 * Lays out the before-and-after screen for one photo and ties it to three sources of state: the
 * controller that loads and enhances, the position both canvases share, and the application model.
 * Their signals lead to refresh(), which rewrites the display from current state, so handlers
 * change state and leave the showing to it. Settings that alter pixels pass through
 * settingsChanged() to the controller first, and a finished load goes through loadFinished() to
 * hand on the noise estimate. Full-screen state is followed separately by an event filter on the
 * top-level window.
 */
#include "Orbisk/app/preview/enhancement_preview_view.h"

#include <algorithm>
#include <vector>

#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/widgets/busy_spinner.h"
#include "Orbisk/app/widgets/disclosure_group.h"
#include "Orbisk/app/widgets/elided_label.h"
#include "Orbisk/app/preview/enhancement_controls.h"
#include "Orbisk/app/preview/preview_canvas.h"
#include "Orbisk/app/widgets/segmented_control.h"
#include "Orbisk/app/shortcuts.h"
#include "Orbisk/app/widgets/symbols.h"
#include "Orbisk/app/style/theme.h"

namespace orbisk::app {
namespace {

namespace style = batch_style;

// Text sizes of the screen, in device-independent pixels.
constexpr int kTitleSize = 17;
constexpr int kHeadlineSize = 13;
constexpr int kCalloutSize = 12;
constexpr int kCaptionSize = 10;
constexpr int kIconSize = 14;

// Colours the text through WindowText, the palette role QLabel draws with; the rest of the palette
// stays as inherited.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

QFrame* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, theme::white(0.1));
  line->setPalette(palette);
  return line;
}

QPushButton* makeButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  return button;
}

QString pathText(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

}  // namespace

// Builds the widgets first, then connects the state signals, and only then opens the photo, so no
// result can arrive before there is something to show it. photo_ is set in the initialiser list
// because the header and open() both read it. Either callback may be empty; each is tested before
// it is called.
EnhancementPreviewView::EnhancementPreviewView(AppModel& model, std::filesystem::path photo,
                                               std::function<void()> choosePhoto, std::function<void()> close,
                                               QWidget* parent)
    : QWidget(parent),
      model_(model),
      photo_(std::move(photo)),
      choosePhoto_(std::move(choosePhoto)),
      close_(std::move(close)) {
  const QColor secondary = style::secondaryText();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);

  // Header: Back, the photo's name and size, another photo, full screen.
  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  back_ = makeButton(QStringLiteral("Back"), this);
  back_->setIcon(symbolIcon(Symbol::chevronLeft, kIconSize, theme::white(0.85)));
  back_->setIconSize(QSize(kIconSize, kIconSize));
  connect(back_, &QPushButton::clicked, this, [this] {
    if (close_) close_();
  });
  auto* escape = new QShortcut(QKeySequence::Cancel, this);
  // Escape clicks the button instead of calling close_ itself, so both ways out share one path and
  // its empty-callback test.
  connect(escape, &QShortcut::activated, back_, &QPushButton::click);
  header->addWidget(back_);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  name_ = new ElidedLabel(this);
  name_->setElideMode(Qt::ElideMiddle);
  name_->setFont(style::font(kTitleSize, QFont::Medium));
  name_->setText(QFile::decodeName(photo_.filename().c_str()));
  name_->setToolTip(pathText(photo_));
  titles->addWidget(name_);
  auto* subtitle = new QHBoxLayout;
  subtitle->setSpacing(6);
  subtitle->addWidget(makeLabel(QStringLiteral("Photo preview"), style::font(kCaptionSize), secondary, this));
  sizeDot_ = makeLabel(QStringLiteral("\u00B7"), style::font(kCaptionSize), secondary, this);
  subtitle->addWidget(sizeDot_);
  size_ = makeLabel(QString(), style::font(kCaptionSize), secondary, this);
  subtitle->addWidget(size_);
  subtitle->addStretch(1);
  titles->addLayout(subtitle);
  header->addLayout(titles, 1);

  choose_ = makeButton(QStringLiteral("Choose photo…"), this);
  connect(choose_, &QPushButton::clicked, this, [this] {
    if (choosePhoto_) choosePhoto_();
  });
  header->addWidget(choose_);
  fullScreen_ = makeButton(QString(), this);
  fullScreen_->setIconSize(QSize(kIconSize, kIconSize));
  connect(fullScreen_, &QPushButton::clicked, this, &EnhancementPreviewView::toggleFullScreen);
  header->addWidget(fullScreen_);
  column->addLayout(header);
  column->addWidget(makeDivider(this));

  // Zoom row.
  auto* zoomRow = new QHBoxLayout;
  zoomRow->setSpacing(10);
  zoom_ = new SegmentedControl(this);
  for (const PreviewZoom zoom : kPreviewZooms) zoom_->addSegment(previewZoomLabel(zoom));
  zoom_->setToolTip(QStringLiteral("At 100%, one photo pixel fills one display pixel."));
  zoom_->setAccessibleName(QStringLiteral("Zoom"));
  // Set before the connection below, so choosing the first segment does not write a zoom into
  // position_; refresh() later picks the segment that matches.
  zoom_->setCheckedIndex(0);
  connect(zoom_, &SegmentedControl::checkedIndexChanged, this, [this](int index) {
    // Segment indexes match kPreviewZooms because the segments were added in its order. An index
    // out of range, such as -1, leaves the zoom as it is.
    if (index >= 0 && index < static_cast<int>(kPreviewZooms.size())) position_.setZoom(kPreviewZooms[index]);
  });
  zoomRow->addWidget(zoom_);
  center_ = makeButton(QStringLiteral("Center"), this);
  connect(center_, &QPushButton::clicked, this, [this] { position_.setCenter({0.5, 0.5}); });
  zoomRow->addWidget(center_);
  zoomRow->addStretch(1);
  spinner_ = new BusySpinner(this);
  zoomRow->addWidget(spinner_);
  progress_ = makeLabel(QString(), style::font(kCaptionSize), secondary, this);
  zoomRow->addWidget(progress_);
  column->addLayout(zoomRow);

  // The two panes, each half the width, taking all the height there is.
  auto* panes = new QHBoxLayout;
  panes->setSpacing(12);
  // Takes the member pointers by reference and fills them in. Both canvases get the same
  // position_, which is what makes them pan and zoom together, and equal stretch shares the width
  // between them.
  const auto addPane = [&](QLabel*& title, PreviewCanvas*& canvas, const QString& text) {
    auto* pane = new QVBoxLayout;
    pane->setSpacing(6);
    title = makeLabel(text, style::font(kCaptionSize, QFont::DemiBold), secondary, this);
    pane->addWidget(title);
    canvas = new PreviewCanvas(position_, this);
    canvas->setAccessibleName(text);
    pane->addWidget(canvas, 1);
    panes->addLayout(pane, 1);
  };
  addPane(originalTitle_, original_, QStringLiteral("Original"));
  addPane(enhancedTitle_, enhanced_, QStringLiteral("After enhancements"));
  column->addLayout(panes, 1);

  // Message line: an error in orange with a warning sign, otherwise a hint.
  auto* messageRow = new QHBoxLayout;
  messageRow->setSpacing(6);
  messageIcon_ = new QLabel(this);
  messageIcon_->setPixmap(symbolPixmap(Symbol::exclamationTriangle, kIconSize, theme::warningOrange(), devicePixelRatioF()));
  messageRow->addWidget(messageIcon_, 0, Qt::AlignTop);
  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  messageRow->addWidget(message_, 1);
  column->addLayout(messageRow);
  column->addWidget(makeDivider(this));

  // The enhancement controls of the options panel, folded away unless the user opened them.
  auto* controlsBox = new QWidget(this);
  auto* controlsColumn = new QVBoxLayout(controlsBox);
  controlsColumn->setContentsMargins(0, 6, 0, 0);
  // The true argument marks these controls as the preview's, so they take their estimate from
  // loadFinished() and not from the model's signal.
  controls_ = new EnhancementControls(model_, true, controlsBox);
  controlsColumn->addWidget(controls_);
  group_ = new DisclosureGroup(QStringLiteral("Enhancements"), controlsBox, this);
  // Restores the remembered state before connecting, so it is not written straight back to the
  // model.
  group_->setExpanded(model_.previewShowsEnhancements());
  connect(group_, &DisclosureGroup::expandedChanged, this, [this](bool expanded) {
    model_.setPreviewShowsEnhancements(expanded);
  });
  column->addWidget(group_);
  groupDivider_ = makeDivider(this);
  column->addWidget(groupDivider_);

  // Footer: where the result goes, and the button that processes this photo.
  auto* footer = new QHBoxLayout;
  auto* outputColumn = new QVBoxLayout;
  outputColumn->setSpacing(3);
  outputTitle_ = makeLabel(QString(), style::font(kCalloutSize, QFont::Medium), theme::white(0.9), this);
  outputColumn->addWidget(outputTitle_);
  outputDetail_ = makeLabel(QString(), style::font(kCaptionSize), secondary, this);
  outputColumn->addWidget(outputDetail_);
  footer->addLayout(outputColumn);
  footer->addStretch(1);
  compress_ = makeButton(QStringLiteral("Compress this photo"), this);
  compress_->setDefault(true);
  QPalette prominent = compress_->palette();
  // The Disabled group is left out, so the button loses its accent colour and looks like other
  // disabled buttons when compressing is not possible.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    prominent.setColor(group, QPalette::Button, theme::apricot());
    prominent.setColor(group, QPalette::ButtonText, theme::backdrop());
  }
  compress_->setPalette(prominent);
  compress_->setFont(style::font(kHeadlineSize, QFont::DemiBold));
  compress_->setMinimumHeight(30);
  connect(compress_, &QPushButton::clicked, this, [this] {
    // Tests the same condition that refresh() uses for enabling, so nothing starts for a photo
    // that is not ready or during a run, whatever the button shows. start() gets a list holding
    // just this photo.
    if (controller_.isReady() && !model_.isRunning()) model_.start({photo_});
  });
  footer->addWidget(compress_);
  column->addLayout(footer);

  // The zoom shortcuts of image viewers; keyboard steps keep the centre where it is.
  const auto addShortcuts = [this](const QList<QKeySequence>& keys, const std::function<void()>& action) {
    for (const QKeySequence& key : keys) {
      auto* shortcut = new QShortcut(key, this);
      connect(shortcut, &QShortcut::activated, this, action);
    }
  };
  // Stepping one canvas is enough, as the zoom is shared. zoomStep() works out the step from the
  // pane and photo sizes, so it does nothing until a picture is there, while the two direct
  // shortcuts below set the zoom even then.
  addShortcuts(shortcuts::zoomIn(), [this] { original_->zoomStep(1); });
  addShortcuts(shortcuts::zoomOut(), [this] { original_->zoomStep(-1); });
  addShortcuts({shortcuts::zoomToFit()}, [this] { position_.setZoom(PreviewZoom::fit); });
  addShortcuts({shortcuts::zoomToActual()}, [this] { position_.setZoom(PreviewZoom::actual); });

  // Everything shown follows the controller, the shared position and the model.
  connect(&controller_, &PreviewController::changed, this, &EnhancementPreviewView::refresh);
  connect(&controller_, &PreviewController::loadFinished, this, &EnhancementPreviewView::loadFinished);
  connect(&position_, &PreviewPosition::changed, this, &EnhancementPreviewView::refresh);
  for (auto signal : {&AppModel::compressionChanged, &AppModel::autoNoiseReductionChanged,
                      &AppModel::noiseReductionChanged, &AppModel::sharpeningChanged}) {
    connect(&model_, signal, this, &EnhancementPreviewView::settingsChanged);
  }
  for (auto signal : {&AppModel::outputChanged, &AppModel::isRunningChanged}) {
    connect(&model_, signal, this, &EnhancementPreviewView::refresh);
  }

  // Both panes show the same stored pixels; the original's pane has its picture from the start.
  controller_.setVisiblePixels([this] { return original_->visiblePixels(); });
  // Settings go in before open(), so the controller already has the current strengths and mode
  // when the photo arrives. The flag is true in Smart mode only.
  controller_.setSettings(model_.enhancements(), model_.compression() == CompressionMode::smart);
  controller_.open(photo_);
  refresh();
  refreshFullScreen();
}

EnhancementPreviewView::~EnhancementPreviewView() {
  // watchedWindow_ is a QPointer, so it is null when the window has already gone, and there is
  // then no filter to remove.
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

// Passes the new strengths and mode to the controller, then redraws at once, so titles and footer
// change without waiting for the enhanced picture.
void EnhancementPreviewView::settingsChanged() {
  controller_.setSettings(model_.enhancements(), model_.compression() == CompressionMode::smart);
  refresh();
}

// A load may end without a source. The estimate then stays empty and is still passed on, which
// clears the estimate of an earlier photo from the model. The options panel reads it there, while
// this screen's own controls are given it directly.
void EnhancementPreviewView::loadFinished() {
  std::optional<NoiseEstimate> estimate;
  if (controller_.source()) estimate = controller_.source()->noiseEstimate();
  model_.setPreviewNoiseEstimate(estimate);
  controls_->setEstimate(estimate);
  refresh();
}

// Rewrites the display from the controller, the position and the model. It runs on each pan step
// as well as on new results, so it must stay cheap and repeatable: setPicture() and setOverlays()
// return early when nothing differs.
void EnhancementPreviewView::refresh() {
  const std::shared_ptr<PreviewSource>& source = controller_.source();
  const bool smart = model_.compression() == CompressionMode::smart;

  // Header: the upright size once loaded.
  sizeDot_->setVisible(source != nullptr);
  size_->setVisible(source != nullptr);
  if (source) {
    // The size is that of the photo as displayed: one stored as 4000 by 3000 with a quarter turn
    // reads 3000 × 4000.
    size_->setText(QStringLiteral("%1 \u00D7 %2")
                       .arg(static_cast<qint64>(source->displaySize().width))
                       .arg(static_cast<qint64>(source->displaySize().height)));
  }

  // Zoom row.
  const int zoomIndex = static_cast<int>(std::find(kPreviewZooms.begin(), kPreviewZooms.end(), position_.zoom()) -
                                         kPreviewZooms.begin());
  // Only a real difference is written to the control. When the user picks a segment, position_
  // changes and leads back here; the indexes already agree, and the loop ends.
  if (zoom_->checkedIndex() != zoomIndex) zoom_->setCheckedIndex(zoomIndex);
  center_->setEnabled(source && position_.zoom() != PreviewZoom::fit);
  const bool busy = controller_.isBusy();
  spinner_->setVisible(busy);
  progress_->setVisible(busy);
  // The source doubles as the stage: until it exists the photo is still opening, and after that
  // being busy means enhancing.
  progress_->setText(source ? QStringLiteral("Updating enhancements…") : QStringLiteral("Opening photo…"));

  // Panes.
  enhancedTitle_->setText(smart ? QStringLiteral("After enhancements") : QStringLiteral("Lossless"));
  enhanced_->setAccessibleName(enhancedTitle_->text());
  if (source) {
    original_->setPicture(controller_.original(), source->displayTransform(), source->displaySize());
    enhanced_->setPicture(controller_.shownAfter(), source->displayTransform(), source->displaySize());
    // Overlay positions refer to the stored pixels, before the display transform, so the stored
    // size goes with them and not the upright one.
    const PreviewSize stored{static_cast<double>(source->image().width()),
                             static_cast<double>(source->image().height())};
    std::vector<PreviewCanvas::Overlay> overlays;
    for (const PreviewController::Region& region : controller_.shownRegions()) {
      overlays.push_back(PreviewCanvas::Overlay{region.picture, region.where, stored});
    }
    enhanced_->setOverlays(std::move(overlays));
  } else {
    original_->clearPicture();
    enhanced_->clearPicture();
  }

  // Message line.
  const QString error = !controller_.loadError().isEmpty() ? controller_.loadError() : controller_.filterError();
  // With both errors set, the load error is the one shown; with neither, the icon hides and the
  // line holds a hint for the current zoom.
  messageIcon_->setVisible(!error.isEmpty());
  QPalette palette = message_->palette();
  if (!error.isEmpty()) {
    message_->setText(error);
    message_->setFont(style::font(kCalloutSize));
    palette.setColor(QPalette::WindowText, theme::warningOrange());
  } else {
    message_->setText(position_.zoom() == PreviewZoom::fit
                          ? QStringLiteral("Double-click a detail to see it at 100%.")
                          : QStringLiteral("Drag or scroll either image to move both. Double-click to fit."));
    message_->setFont(style::font(kCaptionSize));
    palette.setColor(QPalette::WindowText, style::secondaryText());
  }
  message_->setPalette(palette);

  // Enhancements exist only in Smart mode.
  group_->setVisible(smart);
  groupDivider_->setVisible(smart);

  // Footer.
  outputTitle_->setText(QString::fromUtf8(title(model_.output()).data(), static_cast<int>(title(model_.output()).size())));
  outputDetail_->setText(smart ? QStringLiteral("Preview shows adjustments before JPEG compression.")
                               : QStringLiteral("Lossless compression preserves the original pixels."));
  compress_->setEnabled(controller_.isReady() && !model_.isRunning());
}

void EnhancementPreviewView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Follow the window's own full-screen state, however it changes (this button, the window
  // manager's shortcut, another part of the application).
  QWidget* top = window();
  // The screen can be placed in another window between two showings, so the filter moves along.
  // Showing it again in the same window installs nothing new.
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    watchedWindow_->installEventFilter(this);
  }
  refreshFullScreen();
}

// Only looks at the event: the base class returns false, so the window still handles its state
// change itself.
bool EnhancementPreviewView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange) refreshFullScreen();
  return QWidget::eventFilter(watched, event);
}

void EnhancementPreviewView::refreshFullScreen() {
  const bool full = window()->isFullScreen();
  fullScreen_->setText(full ? QStringLiteral("Exit full screen") : QStringLiteral("Full screen"));
  fullScreen_->setIcon(symbolIcon(full ? Symbol::arrowsInward : Symbol::arrowsOutward, kIconSize, theme::white(0.85)));
}

void EnhancementPreviewView::toggleFullScreen() {
  // Toggle only the full-screen flag, so a maximised window comes back maximised.
  QWidget* top = window();
  // Exclusive or flips the one flag: maximised becomes maximised plus full screen, and a second
  // press gives maximised again.
  top->setWindowState(top->windowState() ^ Qt::WindowFullScreen);
  refreshFullScreen();
}

}  // namespace orbisk::app
