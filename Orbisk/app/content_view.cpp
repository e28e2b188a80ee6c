/*
 * Joins the application model to the widgets of the main window. User actions go from widget
 * signals and drops into the model; the model's change signals come back and lead to refresh(),
 * which reads the model afresh and pushes texts and states into the card, statistics, results and
 * footer. Most changes wait for a zero-interval timer, while a run starting or ending and the
 * alert are handled at once. A stacked layout holds the permanent batch screen and at most one
 * preview screen, chosen by whether previewing_ has a value.
 */
#include "Orbisk/app/content_view.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/style/batch_style.h"
#include "Orbisk/app/batch/batch_texts.h"
#include "Orbisk/app/batch/drop_card.h"
#include "Orbisk/app/preview/enhancement_preview_view.h"
#include "Orbisk/app/batch/footer_bar.h"
#include "Orbisk/app/batch/header_bar.h"
#include "Orbisk/app/batch/processing_options_view.h"
#include "Orbisk/app/batch/results_in_view.h"
#include "Orbisk/app/batch/results_list_view.h"
#include "Orbisk/app/batch/results_model.h"
#include "Orbisk/app/batch/results_panel.h"
#include "Orbisk/app/batch/statistics_row.h"
#include "Orbisk/app/widgets/symbol_label.h"
#include "Orbisk/app/widgets/symbols.h"
#include "Orbisk/app/style/theme.h"

namespace orbisk::app {

namespace bs = batch_style;
namespace bt = batch_texts;
namespace fs = std::filesystem;

namespace {

// The preview screen for `photo`: a fresh screen for every photo, so none of its state carries
// over. `choosePhoto` lets the user pick another photo, `close` returns to the batch screen.
QWidget* makePreviewScreen(AppModel& model, const fs::path& photo, const std::function<void()>& choosePhoto,
                           const std::function<void()>& close, QWidget* parent) {
  return new EnhancementPreviewView(model, photo, choosePhoto, close, parent);
}

}  // namespace

ContentView::ContentView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAcceptDrops(true);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, bs::backdrop());
  setPalette(p);
  setMinimumSize(theme::kContentMinimumSize);

  screens_ = new QStackedLayout(this);
  screens_->setContentsMargins(0, 0, 0, 0);

  batchScreen_ = new QWidget(this);
  auto* batch = new QVBoxLayout(batchScreen_);
  batch->setContentsMargins(0, 0, 0, 0);
  batch->setSpacing(0);
  header_ = new HeaderBar(batchScreen_);
  batch->addWidget(header_);

  scroll_ = new QScrollArea(batchScreen_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not a Tab stop of its own (it has nothing to say to assistive technology): Tab goes from
  // control to control, and the page scrolls to show the one that has focus.
  scroll_->setFocusPolicy(Qt::NoFocus);
  // Neither the viewport nor its content fills its background, so the backdrop colour set on this
  // widget shows through.
  scroll_->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(scroll_);
  content->setAutoFillBackground(false);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(28, 4, 28, 24);
  stack->setSpacing(18);
  card_ = new DropCard(content);
  stack->addWidget(card_);
  options_ = new ProcessingOptionsView(model_, content);
  stack->addWidget(options_);
  statistics_ = new StatisticsRow(content);
  stack->addWidget(statistics_);
  results_ = new ResultsPanel(content);
  resultsModel_ = new ResultsModel(&model_.results(), this);
  results_->setResultsModel(resultsModel_);
  stack->addWidget(results_);
  // Takes up the spare height, so the sections stay at the top when the page is shorter than the
  // window.
  stack->addStretch(1);
  scroll_->setWidget(content);
  batch->addWidget(scroll_, 1);

  footer_ = new FooterBar(batchScreen_);
  batch->addWidget(footer_);
  screens_->addWidget(batchScreen_);

  connect(card_, &DropCard::stopRequested, this, [this] { model_.cancel(); });
  connect(card_, &DropCard::previewRequested, this, &ContentView::choosePreview);
  connect(card_, &DropCard::compressRequested, this, [this] { model_.chooseFiles(); });
  connect(options_, &ProcessingOptionsView::showPreview, this, &ContentView::showPreview);
  connect(results_, &ResultsPanel::revealResultsRequested, this, [this] { model_.revealResults(); });
  connect(results_, &ResultsPanel::clearRequested, this, [this] {
    model_.reset();
    inView_->cleared();
  });
  // Must exist before the refresh() at the end of the constructor, which uses it if the model
  // already has results. The clear handler above reads the member only when clicked, so connecting
  // it earlier does no harm.
  inView_ = new ResultsInView(scroll_, statistics_, results_->list(), this);
  // encodeName() turns the path back into file-system bytes, the reverse of the decodeName() with
  // which ResultsModel supplies it.
  connect(results_->list(), &ResultsListView::revealRequested, this,
          [this](const QString& path) { model_.revealFile(QFile::encodeName(path).toStdString()); });
  // The row arrives in the list's coordinates but the scroll area works in those of its content,
  // hence the mapping. The margin is measured from the row's centre: a row 40 pixels high asks for
  // 20 + 8 = 28 pixels above and below, which leaves 8 clear beyond its edges.
  connect(results_->list(), &ResultsListView::currentRowMoved, this, [this](const QRect& row) {
    const QPoint center = results_->list()->mapTo(scroll_->widget(), row.center());
    scroll_->ensureVisible(center.x(), center.y(), 0, row.height() / 2 + 8);
  });

  // Many model changes arrive together (a result changes the list, the counters and the lifetime
  // total); the screen is brought up to date once for all of them.
  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(0);
  connect(&refreshTimer_, &QTimer::timeout, this, &ContentView::refresh);
  // The loop works because these signals share one member-pointer type; a signal with other
  // parameters needs its own connect().
  for (auto signal : {&AppModel::resultsChanged, &AppModel::isScanningChanged, &AppModel::completedChanged,
                      &AppModel::totalChanged, &AppModel::ignoredChanged, &AppModel::currentNameChanged,
                      &AppModel::wasCancelledChanged, &AppModel::outputChanged, &AppModel::compressionChanged,
                      &AppModel::autoNoiseReductionChanged, &AppModel::noiseReductionChanged,
                      &AppModel::sharpeningChanged, &AppModel::lifetimeSavedChanged})
    connect(&model_, signal, this, &ContentView::scheduleRefresh);
  connect(&model_, &AppModel::isRunningChanged, this, &ContentView::runningChanged);
  connect(&model_, &AppModel::alertMessageChanged, this, &ContentView::refreshAlert);

  refresh();
  refreshAlert();
}

ContentView::~ContentView() = default;

void ContentView::scheduleRefresh() {
  // An active timer already covers this change, since refresh() reads the model only when it
  // fires.
  if (!refreshTimer_.isActive()) refreshTimer_.start();
}

void ContentView::refresh() {
  // A direct call makes a refresh that is still queued redundant, so it is dropped.
  refreshTimer_.stop();
  refreshCard();
  refreshResults();
  refreshFooter();
}

void ContentView::runningChanged() {
  if (model_.isRunning()) {
    // The batch screen comes back before the scrolling helper hears of the run, so the helper
    // deals with the screen that is showing.
    setPreviewing(std::nullopt);
    inView_->runStarted();
  } else {
    inView_->runEnded();
  }
  options_->setEnabled(!model_.isRunning());
  // The card's buttons swap at once, so a quick second click cannot hit the wrong one.
  refresh();
}

// Collects plain facts from the model and leaves the wording to batch_texts. It also runs on its
// own when a drag enters or leaves, without refreshing the rest.
void ContentView::refreshCard() {
  const bool running = model_.isRunning();
  bt::TitleFacts facts;
  facts.targeted = targeted_;
  facts.running = running;
  facts.scanning = model_.isScanning();
  facts.cancelled = model_.wasCancelled();
  facts.hasResults = !model_.results().empty();
  facts.errorCount = static_cast<int>(model_.errorCount());
  DropCardState state;
  state.title = bt::dropCardTitle(facts);
  state.subtitle = bt::dropCardSubtitle(running, model_.currentName());
  state.running = running;
  state.scanning = model_.isScanning();
  state.progress = model_.progress();
  card_->setState(state);
  card_->setTargeted(targeted_);
}

void ContentView::refreshResults() {
  const bool running = model_.isRunning();
  const int64_t saved = model_.saved();
  const auto savedText = bt::savedStatistic(saved);
  const auto percentText = bt::percentStatistic(saved, model_.originalBytes());
  const auto processedText =
      bt::processedStatistic(running, static_cast<int>(model_.completed()), static_cast<int>(model_.total()));
  statistics_->setColumn(0, savedText.value, savedText.label);
  statistics_->setColumn(1, percentText.value, percentText.label);
  statistics_->setColumn(2, processedText.value, processedText.label);

  // The rows are brought up to date before the panel is shown and the scrolling helper is told, so
  // both work with the current list.
  resultsModel_->sync();
  const auto& results = model_.results();
  results_->setVisible(!results.empty());
  // Reached on each refresh that finds results, not just the first of a run, so ResultsInView has
  // to tell the first call from later ones.
  if (!results.empty()) inView_->resultsShown();
  results_->setSummary(bt::batchSummary(static_cast<int>(model_.optimizedCount()), static_cast<int>(model_.ignored())));
  results_->setRevealEnabled(model_.outputCount() > 0);
  results_->setClearVisible(!running);
}

void ContentView::refreshFooter() {
  const OutputMode output = model_.output();
  footer_->outputLabel()->setSymbol(output == OutputMode::replace ? Symbol::arrowTriangleCirclepath
                                                                  : Symbol::squareOnSquare);
  footer_->outputLabel()->setText(bt::footerOutputText(output));
  footer_->compressionLabel()->setText(bt::footerCompressionText(model_.compression()));
  const EnhancementOptions enhancements = model_.enhancements();
  footer_->enhancementsLabel()->setVisible(bt::footerShowsEnhancements(model_.compression(), enhancements));
  footer_->enhancementsLabel()->setToolTip(QString::fromStdString(enhancements.description()));
  footer_->lifetimeLabel()->setText(bt::lifetimeText(model_.lifetimeSaved()));
}

// Makes the box match the model's message: no message closes an open box, a new message replaces
// the text of an open one, and otherwise a box is created.
void ContentView::refreshAlert() {
  const auto& message = model_.alertMessage();
  if (!message) {
    // Closing emits finished, and the handler below then forgets the box; the message is already
    // gone, so it does not write to the model.
    if (alert_) alert_->close();
    return;
  }
  if (alert_) {
    alert_->setText(*message);
    return;
  }
  alert_ = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Orbisk"), *message, QMessageBox::Ok, this);
  alert_->setWindowModality(Qt::WindowModal);
  // However the box goes away (OK, Escape, closing it), the alert is dismissed.
  connect(alert_, &QDialog::finished, this, [this, box = alert_.data()] {
    // The box is still emitting its signal here, so its deletion waits for the event loop.
    box->deleteLater();
    // Forgotten before the message is cleared: if clearing it calls refreshAlert() again, that
    // call finds neither a message nor a box and returns.
    if (alert_ == box) alert_ = nullptr;
    if (model_.alertMessage()) model_.setAlertMessage(std::nullopt);
  });
  // open() returns at once instead of running a nested event loop, so the handler above does the
  // rest.
  alert_->open();
}

void ContentView::setPreviewing(std::optional<fs::path> photo) {
  // Picking the photo already shown keeps its screen and state; a different photo gets a new
  // screen.
  if (photo == previewing_) return;
  previewing_ = std::move(photo);
  showScreen();
}

void ContentView::showScreen() {
  if (previewScreen_) {
    screens_->removeWidget(previewScreen_);
    // The screen's own callbacks can lead here, through choosePreview() or by closing it, so it
    // must outlive the current call and is deleted later.
    previewScreen_->deleteLater();
    previewScreen_ = nullptr;
  }
  if (!previewing_) {
    screens_->setCurrentWidget(batchScreen_);
    return;
  }
  // Drags are refused during a preview, so the highlight is cleared now rather than left for a
  // later drag event.
  setTargeted(false);
  previewScreen_ = makePreviewScreen(
      model_, *previewing_, [this] { choosePreview(); }, [this] { setPreviewing(std::nullopt); }, this);
  screens_->addWidget(previewScreen_);
  screens_->setCurrentWidget(previewScreen_);
}

void ContentView::choosePreview() {
  // Without a chosen photo nothing changes, so a preview that is already open also stays.
  if (auto photo = model_.choosePreviewPhoto()) setPreviewing(std::move(photo));
}

void ContentView::showPreview() {
  // Dereferencing passes a copy of the path, so previewing_ does not depend on the model's own
  // value.
  if (const auto& photo = model_.previewPhoto()) setPreviewing(*photo);
  else choosePreview();
}

bool ContentView::receiveDrop(const QMimeData& data) {
  // During a run the model keeps the dropped items and offers them when the run ends.
  if (previewing_) return false;
  model_.start(droppedLocations(data));
  return true;
}

std::vector<fs::path> ContentView::droppedLocations(const QMimeData& data) {
  std::vector<fs::path> locations;
  for (const QUrl& url : data.urls()) {
    // Remote items (sftp:, smb:, …) without a local path are skipped; the rest still count.
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) continue;
    // Paths go through encodeName() so that they carry the file system's bytes.
    locations.emplace_back(QFile::encodeName(path).toStdString());
  }
  return locations;
}

void ContentView::setTargeted(bool targeted) {
  if (targeted == targeted_) return;
  targeted_ = targeted;
  // Refreshes the card directly, because the highlight and title should follow the drag without
  // waiting for the timer.
  refreshCard();
}

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
  if (previewing_ || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  // Accepted during a run too: what is dropped then is kept for the end of the run.
  event->acceptProposedAction();
  setTargeted(true);
}

// Qt sends move events only after the enter event was accepted, so the checks made there are not
// repeated.
void ContentView::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void ContentView::dragLeaveEvent(QDragLeaveEvent* event) {
  setTargeted(false);
  event->accept();
}

void ContentView::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the highlight has to be cleared here, whether or not
  // the drop is taken.
  setTargeted(false);
  if (receiveDrop(*event->mimeData())) event->acceptProposedAction();
  else event->ignore();
}

}  // namespace orbisk::app
