// The batch screen over the real model and run controller; runs process through a stand-in batch
// so that each state can be held and inspected. The screen is checked as a table of states (which
// texts it shows in each) and a table of layout relations (what lies inside, beside or below what),
// besides its behaviours: drops, results, the alert, the preview screen, scrolling and Tab.
#include "Orbisk/app/content_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <set>

#include "Orbisk/app/batch/batch_progress_bar.h"
#include "Orbisk/app/batch/drop_card.h"
#include "Orbisk/app/batch/footer_bar.h"
#include "Orbisk/app/batch/header_bar.h"
#include "Orbisk/app/batch/processing_options_view.h"
#include "Orbisk/app/batch/results_in_view.h"
#include "Orbisk/app/batch/results_list_view.h"
#include "Orbisk/app/batch/results_model.h"
#include "Orbisk/app/batch/results_panel.h"
#include "Orbisk/app/batch/statistics_row.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/preview/enhancement_controls.h"
#include "Orbisk/app/preview/enhancement_preview_view.h"
#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/widgets/elided_label.h"
#include "Orbisk/app/widgets/pill_button.h"
#include "Orbisk/app/widgets/symbol_label.h"
#include "support/app_test_support.h"
#include "support/stand_in_batch.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::StandInBatch;
using testing::waitUntil;

// States of the batch screen that the tables below start from, each reached from a fresh model.
enum class Screen {
  idle,
  finding,        // a run has started; its scan has not come back yet
  processing,     // three of a folder's four photos started, none finished
  stopping,       // the processing run after Stop, its workers still busy
  stopped,        // that run ended
  done,           // four photos optimized from 4 MB to 1 MB each
  failedAndGrew,  // one failure and one HEIC whose JPEG copy came out larger, beside a text file
  losslessReplace,  // Lossless, replacing originals, with sharpening set
  smartSharpened,   // Smart, with sharpening at 40%
  exportPlain,      // exporting to a folder, sharpening set back to 0 after it was shown
};

class ContentViewTest : public ::testing::Test {
 protected:
  ContentViewTest() {
    model_ = std::make_unique<AppModel>(store_, std::make_unique<testing::ScriptedPanels>(panels_),
                                        std::make_unique<testing::RecordingRevealer>(reveals_));
    model_->setRunProcessor(batch_.processor());
    view_ = std::make_unique<ContentView>(*model_);
    view_->resize(900, 740);
    view_->show();
  }

  // Empty files with photo names: the stand-in batch never reads them.
  fs::path photo(const std::string& relative) {
    const fs::path path = folder_ / relative;
    fs::create_directories(path.parent_path());
    testing::writeFile(path, {});
    return path;
  }
  // Runs to the end over `locations` and brings the screen up to date.
  void runToEnd(const std::vector<fs::path>& locations) {
    model_->start(locations);
    ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
    view_->refresh();
  }
  // Brings the model into `screen`; the views show it after their refresh().
  void enter(Screen screen) {
    switch (screen) {
      case Screen::idle:
        break;
      case Screen::finding:
        batch_.holdAfterStarting(0);
        model_->start({photo("a.jpg")});
        break;
      case Screen::processing:
      case Screen::stopping:
      case Screen::stopped:
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) photo(name);
        batch_.holdAfterStarting(3);
        model_->start({folder_.path()});
        ASSERT_TRUE(waitUntil([&] { return model_->currentName() == "Processing 3 photos…"; }));
        if (screen == Screen::processing) break;
        // Stop: the run keeps going until its workers notice.
        view_->refresh();
        QTest::mouseClick(view_->dropCard()->stopButton(), Qt::LeftButton);
        if (screen == Screen::stopping) break;
        batch_.release();
        ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
        break;
      case Screen::done:
        runToEnd({photo("a.jpg"), photo("b.jpg"), photo("c.jpg"), photo("d.jpg")});
        break;
      case Screen::failedAndGrew:
        make_ = [](const InputFile& file, size_t index) {
          if (index == 0)
            return OptimizationResult(file.path, std::nullopt, 0, 0, 0, 0, ResultStatus::failed,
                                      "The JPEG data is damaged.");
          return OptimizationResult(file.path, file.path.parent_path() / "IMG_0002.jpg", 2'000'000, 2'160'000, 4032,
                                    3024, ResultStatus::converted, "Saved as a JPEG copy");
        };
        photo("notes.txt");
        runToEnd({photo("IMG_0001.jpg"), photo("IMG_0002.heic"), folder_ / "notes.txt"});
        break;
      case Screen::losslessReplace:
        model_->setOutput(OutputMode::replace);
        model_->setCompression(CompressionMode::lossless);
        model_->setSharpening(0.4);
        break;
      case Screen::smartSharpened:
        model_->setSharpening(0.4);
        break;
      case Screen::exportPlain:
        model_->setSharpening(0.4);
        view_->refresh();
        model_->setSharpening(0);
        model_->setOutput(OutputMode::folder);
        break;
    }
  }
  QString title() const { return view_->dropCard()->titleLabel()->text(); }

  testing::TemporaryFolder folder_;
  PreferencesStore store_;  // memory only
  std::shared_ptr<testing::ScriptedPanels::Script> panels_ = std::make_shared<testing::ScriptedPanels::Script>();
  std::shared_ptr<std::vector<std::vector<fs::path>>> reveals_ =
      std::make_shared<std::vector<std::vector<fs::path>>>();
  std::function<OptimizationResult(const InputFile&, size_t)> make_ = [](const InputFile& file, size_t) {
    return testing::optimizedResult(file, 4'000'000, 1'000'000);
  };
  std::unique_ptr<AppModel> model_;
  // After the model: destroyed first, so a held run is released before the model joins it.
  StandInBatch batch_{[this](const InputFile& file, size_t index) { return make_(file, index); }};
  std::unique_ptr<ContentView> view_;
};

// The parts of the batch screen whose text or visibility a state decides.
enum class Part {
  title,
  subtitle,
  previewButton,
  compressButton,
  stopButton,
  progressBar,
  spaceValue,
  spaceCaption,
  percentValue,
  percentCaption,
  processedValue,
  processedCaption,
  resultsPanel,
  resultsSummary,
  privacyNote,
  productName,
  footerOutput,
  footerCompression,
  footerEnhancements,
  footerEnhancementsTip,  // the tooltip of "Enhancements on"
  footerLifetime,
};

QWidget* widgetOf(const ContentView& view, Part part) {
  switch (part) {
    case Part::title: return view.dropCard()->titleLabel();
    case Part::subtitle: return view.dropCard()->subtitleLabel();
    case Part::previewButton: return view.dropCard()->previewButton();
    case Part::compressButton: return view.dropCard()->compressButton();
    case Part::stopButton: return view.dropCard()->stopButton();
    case Part::progressBar: return view.dropCard()->progressBar();
    case Part::spaceValue: return view.statistics()->valueLabel(0);
    case Part::spaceCaption: return view.statistics()->captionLabel(0);
    case Part::percentValue: return view.statistics()->valueLabel(1);
    case Part::percentCaption: return view.statistics()->captionLabel(1);
    case Part::processedValue: return view.statistics()->valueLabel(2);
    case Part::processedCaption: return view.statistics()->captionLabel(2);
    case Part::resultsPanel: return view.resultsPanel();
    case Part::resultsSummary: return view.resultsPanel()->summaryLabel();
    case Part::privacyNote: return view.header()->privacyNote();
    case Part::productName: return view.header()->productName();
    case Part::footerOutput: return view.footer()->outputLabel();
    case Part::footerCompression: return view.footer()->compressionLabel();
    case Part::footerEnhancements:
    case Part::footerEnhancementsTip: return view.footer()->enhancementsLabel();
    case Part::footerLifetime: return view.footer()->lifetimeLabel();
  }
  return nullptr;
}

QString textOf(const ContentView& view, Part part) {
  QWidget* widget = widgetOf(view, part);
  if (part == Part::footerEnhancementsTip) return widget->toolTip();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* elided = qobject_cast<ElidedLabel*>(widget)) return elided->text();
  if (auto* symbol = qobject_cast<SymbolLabel*>(widget)) return symbol->text();
  ADD_FAILURE() << "part " << static_cast<int>(part) << " has no text";
  return {};
}

// What the screen shows in one state: texts, the parts shown and hidden, and whether the options
// can be changed.
struct ScreenCase {
  const char* name;
  Screen screen;
  std::vector<std::pair<Part, QString>> texts;
  std::vector<Part> shown;
  std::vector<Part> hidden;
  bool optionsEnabled = true;
  // Whether the card's progress is indeterminate (checked where set).
  std::optional<bool> indeterminate;
};

const ScreenCase kScreenCases[] = {
    {"Idle",
     Screen::idle,
     {{Part::title, "Drop photos. Save space."},
      {Part::subtitle, "Drop images or a folder anywhere in this window."},
      {Part::previewButton, "Preview photo…"},
      {Part::compressButton, "Compress photos…"},
      {Part::spaceValue, "0 bytes"},
      {Part::spaceCaption, "SPACE SAVED"},
      {Part::percentValue, "0.0%"},
      {Part::percentCaption, "SMALLER"},
      {Part::processedValue, "0"},
      {Part::processedCaption, "PHOTOS PROCESSED"},
      {Part::privacyNote, "All on your computer"},
      {Part::productName, "Orbisk"},
      {Part::footerOutput, "Save copies beside originals"},
      {Part::footerCompression, "Smart quality"},
      {Part::footerLifetime, "0 bytes saved all time"}},
     {Part::previewButton, Part::compressButton},
     {Part::progressBar, Part::stopButton, Part::resultsPanel, Part::footerEnhancements},
     true,
     std::nullopt},
    {"Finding",
     Screen::finding,
     {{Part::title, "Finding your photos…"}, {Part::subtitle, "Finding photos…"}},
     {Part::stopButton, Part::progressBar},
     {Part::previewButton},
     false,
     true},
    {"Processing",
     Screen::processing,
     {{Part::title, "Making room for more."},
      {Part::subtitle, "Processing 3 photos…"},
      {Part::processedValue, "0 / 4"}},
     {Part::stopButton, Part::progressBar},
     {Part::previewButton},
     false,
     false},
    {"Stopping",
     Screen::stopping,
     {{Part::title, "Making room for more."}, {Part::subtitle, "Stopping safely…"}},
     {Part::stopButton},
     {Part::previewButton},
     false,
     std::nullopt},
    {"Stopped",
     Screen::stopped,
     {{Part::title, "Stopped. Your photos are safe."}},
     {Part::previewButton},
     {Part::stopButton},
     true,
     std::nullopt},
    {"Done",
     Screen::done,
     {{Part::title, "A little lighter. All done."},
      {Part::spaceValue, "12 MB"},
      {Part::spaceCaption, "SPACE SAVED"},
      {Part::percentValue, "75.0%"},
      {Part::percentCaption, "SMALLER"},
      {Part::processedValue, "4"},
      {Part::resultsSummary, "4 optimized"},
      {Part::footerLifetime, "12 MB saved all time"}},
     {Part::resultsPanel, Part::previewButton},
     {Part::stopButton, Part::progressBar},
     true,
     std::nullopt},
    {"FailedAndGrew",
     Screen::failedAndGrew,
     {{Part::title, "Finished with a few things to check."},
      {Part::spaceValue, "160 KB"},
      {Part::spaceCaption, "SPACE ADDED"},
      {Part::percentValue, "8.0%"},
      {Part::percentCaption, "LARGER"},
      {Part::resultsSummary, "0 optimized · 1 other files ignored"},
      {Part::footerLifetime, "160 KB added all time"}},
     {Part::resultsPanel},
     {},
     true,
     std::nullopt},
    // Lossless hides the enhancements even when strengths are set.
    {"LosslessReplace",
     Screen::losslessReplace,
     {{Part::footerOutput, "Optimize originals · backups kept"}, {Part::footerCompression, "Lossless"}},
     {},
     {Part::footerEnhancements},
     true,
     std::nullopt},
    {"SmartSharpened",
     Screen::smartSharpened,
     {{Part::footerCompression, "Smart quality"},
      {Part::footerEnhancements, "Enhancements on"},
      {Part::footerEnhancementsTip, "Sharpening 40%"}},
     {Part::footerEnhancements},
     {},
     true,
     std::nullopt},
    {"ExportPlain",
     Screen::exportPlain,
     {{Part::footerOutput, "Export to a folder"}},
     {},
     {Part::footerEnhancements},
     true,
     std::nullopt},
};

class ScreenStateTest : public ContentViewTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenStateTest, ShowsItsTextsAndParts) {
  const ScreenCase& c = GetParam();
  enter(c.screen);
  view_->refresh();
  for (const auto& [part, text] : c.texts) EXPECT_EQ(textOf(*view_, part), text) << "part " << static_cast<int>(part);
  for (Part part : c.shown) EXPECT_TRUE(widgetOf(*view_, part)->isVisible()) << "part " << static_cast<int>(part);
  for (Part part : c.hidden) EXPECT_FALSE(widgetOf(*view_, part)->isVisible()) << "part " << static_cast<int>(part);
  EXPECT_EQ(view_->options()->isEnabled(), c.optionsEnabled);
  if (c.indeterminate) {
    EXPECT_EQ(view_->dropCard()->progressBar()->isIndeterminate(), *c.indeterminate);
  }
}

INSTANTIATE_TEST_SUITE_P(States, ScreenStateTest, ::testing::ValuesIn(kScreenCases),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// A stopped run leaves the results of what finished: the next run over four photos counts them all.
TEST_F(ContentViewTest, ARunAfterAStoppedOneCountsOnlyItsOwnPhotos) {
  enter(Screen::stopped);
  runToEnd({photo("a.jpg"), photo("b.jpg"), photo("c.jpg"), photo("d.jpg")});
  EXPECT_EQ(title(), "A little lighter. All done.");
  EXPECT_EQ(textOf(*view_, Part::processedValue), "4");
  EXPECT_EQ(view_->resultsPanel()->list()->model()->rowCount(), 4);
}

// Each row says what happened to its photo, for the eye and for assistive technology.
TEST_F(ContentViewTest, ResultRowsSayWhatHappened) {
  enter(Screen::failedAndGrew);
  const QAbstractItemModel* rows = view_->resultsPanel()->list()->model();
  const QModelIndex grew = rows->index(1, 0);
  EXPECT_EQ(grew.data(ResultsModel::ChangeRole).toString(), "+8%");
  EXPECT_TRUE(grew.data(ResultsModel::GrewRole).toBool());
  EXPECT_EQ(grew.data(Qt::AccessibleTextRole).toString(), "IMG_0002.heic, 2 MB → 2.2 MB, 8% larger");
  EXPECT_EQ(rows->index(0, 0).data(Qt::AccessibleTextRole).toString(),
            "IMG_0001.jpg, failed: The JPEG data is damaged.");
}

TEST_F(ContentViewTest, ResultsPanelButtonsAndRowReveal) {
  make_ = [](const InputFile& file, size_t) {
    return OptimizationResult(file.path, std::nullopt, 0, 0, 0, 0, ResultStatus::failed, "Unreadable.");
  };
  runToEnd({photo("a.jpg"), photo("b.jpg")});
  ResultsPanel* panel = view_->resultsPanel();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->revealButton()->text(), "Show in Folder");
  EXPECT_FALSE(panel->revealButton()->isEnabled()) << "every result failed";
  EXPECT_TRUE(panel->clearButton()->isVisible());

  // A click on a row reveals that row's file: its original when nothing was written.
  ResultsListView* list = panel->list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(1).center());
  ASSERT_EQ(reveals_->size(), 1u);
  EXPECT_EQ(reveals_->back(), std::vector<fs::path>{folder_ / "b.jpg"});
  // Enter on the focused row does the same.
  list->setFocus();
  list->setCurrentIndex(list->model()->index(0, 0));
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(reveals_->size(), 2u);
  EXPECT_EQ(reveals_->back(), std::vector<fs::path>{folder_ / "a.jpg"});

  make_ = [](const InputFile& file, size_t) { return testing::optimizedResult(file, 1000, 600); };
  batch_.holdAfterStarting(1);
  model_->start({folder_ / "a.jpg"});
  ASSERT_TRUE(waitUntil([&] { return batch_.isHolding(); }));
  view_->refresh();
  EXPECT_FALSE(panel->clearButton()->isVisible()) << "no Clear during a run";
  batch_.release();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  view_->refresh();
  EXPECT_TRUE(panel->revealButton()->isEnabled());
  QTest::mouseClick(panel->revealButton(), Qt::LeftButton);
  EXPECT_EQ(reveals_->back(), std::vector<fs::path>{folder_ / "Orbisk Optimized" / "a.jpg"});
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
  EXPECT_EQ(reveals_->back(), std::vector<fs::path>{folder_ / "Orbisk Optimized" / "a.jpg"});

  QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
  view_->refresh();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(title(), "Drop photos. Save space.");
}

TEST_F(ContentViewTest, ListHeightFollowsRowsAndLongDetailsGetTwoLines) {
  make_ = [](const InputFile& file, size_t index) {
    const std::string message = index == 1 ? std::string(400, 'x') + " end" : "Smart quality 84";
    return OptimizationResult(file.path, file.path, 1000, 600, 40, 30, ResultStatus::optimized, message);
  };
  runToEnd({photo("a.jpg")});
  ResultsListView* list = view_->resultsPanel()->list();
  const int oneLineRow = list->rowRect(0).height();
  EXPECT_EQ(list->height(), oneLineRow);
  runToEnd({photo("a.jpg"), photo("b.jpg"), photo("c.jpg")});
  const int twoLineRow = list->rowRect(0).height();
  EXPECT_GT(twoLineRow, oneLineRow);
  EXPECT_EQ(list->height(), 3 * twoLineRow);
  // Rows fill the panel's width; the panel's header sits above them.
  EXPECT_EQ(list->width(), view_->resultsPanel()->width());
  EXPECT_LT(view_->resultsPanel()->summaryLabel()->geometry().bottom(), list->geometry().top());
}

// Sends a drag of `uris` over the batch screen and drops it; returns whether the drop was taken.
bool dragAndDrop(QWidget& target, const QByteArray& uris, bool* targetedWhileOver = nullptr,
                 const std::function<bool()>& targeted = {}) {
  QMimeData data;
  data.setData("text/uri-list", uris);
  const QPoint at(target.width() / 2, 80);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&target, &enter);
  if (targetedWhileOver) *targetedWhileOver = targeted();
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

TEST_F(ContentViewTest, DropStartsOneRunWithTheLocalItemsInDropOrder) {
  photo("Trip/x.jpg");
  photo("Trip/y.jpg");
  const fs::path trip = folder_ / "Trip", first = photo("IMG 1.jpg"), second = photo("b.jpg");
  const auto uri = [](const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded(); };
  const QByteArray uris = uri(trip) + "\r\nsftp://host/remote.jpg\r\n" + uri(first) + "\r\n" + uri(second) + "\r\n";
  ASSERT_TRUE(uris.contains("IMG%201.jpg"));
  QMimeData data;
  data.setData("text/uri-list", uris);
  EXPECT_EQ(ContentView::droppedLocations(data), (std::vector<fs::path>{trip, first, second}));

  bool targetedWhileOver = false;
  EXPECT_TRUE(dragAndDrop(*view_, uris, &targetedWhileOver, [&] {
    view_->refresh();
    return view_->isTargeted() && title() == "Drop them here" && view_->dropCard()->isTargeted();
  }));
  EXPECT_TRUE(targetedWhileOver);
  EXPECT_FALSE(view_->isTargeted());
  ASSERT_TRUE(model_->isRunning());
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  EXPECT_EQ(model_->results().size(), 4u) << "one run over the folder's two photos and the two dropped ones";
}

TEST_F(ContentViewTest, DropDuringRunIsKeptForItsEndAndTheBorderFollowsTheDrag) {
  batch_.holdAfterStarting(1);
  model_->start({photo("a.jpg")});
  ASSERT_TRUE(waitUntil([&] { return model_->currentName() == "a.jpg"; }));
  const fs::path b = photo("b.jpg");
  const QByteArray uris = QUrl::fromLocalFile(QString::fromStdString(b.string())).toEncoded();
  bool targetedWhileOver = false;
  EXPECT_TRUE(dragAndDrop(*view_, uris, &targetedWhileOver, [&] {
    view_->refresh();
    return view_->dropCard()->isTargeted() && title() == "Making room for more.";
  }));
  EXPECT_TRUE(targetedWhileOver);
  EXPECT_EQ(model_->arrivedDuringRun(), std::vector<fs::path>{b});
  batch_.release();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  ASSERT_EQ(model_->results().size(), 1u);
  EXPECT_EQ(model_->results()[0].input(), folder_ / "a.jpg");
  EXPECT_EQ(model_->arrivedOffer(), std::vector<fs::path>{b});
  EXPECT_TRUE(model_->arrivedDuringRun().empty());
}

TEST_F(ContentViewTest, AlertShowsAndDismissingClearsIt) {
  runToEnd({photo("notes.txt")});
  ASSERT_TRUE(model_->alertMessage().has_value());
  QMessageBox* box = view_->alertBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Orbisk");
  EXPECT_EQ(box->text(), "No supported photos found. Add JPEG or HEIC photos, or a folder containing them.");
  box->button(QMessageBox::Ok)->click();
  EXPECT_FALSE(model_->alertMessage().has_value());
}

TEST_F(ContentViewTest, PreviewScreenChoiceAndARunBringsTheBatchScreenBack) {
  // Cancelling the photo panel stays on the batch screen.
  QTest::mouseClick(view_->dropCard()->previewButton(), Qt::LeftButton);
  EXPECT_FALSE(view_->previewing().has_value());
  ASSERT_EQ(panels_->shown.size(), 1u);
  EXPECT_EQ(panels_->shown[0].title, "Choose a photo to preview");

  const fs::path picked = photo("pick.jpg");
  panels_->answers.push_back(std::vector<fs::path>{picked});
  QTest::mouseClick(view_->dropCard()->previewButton(), Qt::LeftButton);
  ASSERT_EQ(view_->previewing(), picked);
  EXPECT_TRUE(view_->previewScreen()->isVisible());
  EXPECT_FALSE(view_->batchScreen()->isVisible());

  batch_.holdAfterStarting(1);
  model_->start({picked});
  EXPECT_FALSE(view_->previewing().has_value());
  EXPECT_TRUE(view_->batchScreen()->isVisible());
  batch_.release();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));

  // The options' "Preview…" goes straight to the model's preview photo (the run's first photo).
  QTest::mouseClick(view_->options()->previewButton(), Qt::LeftButton);
  EXPECT_EQ(view_->previewing(), picked);
  EXPECT_EQ(panels_->shown.size(), 2u) << "no panel when a preview photo exists";
}

// The card's "Compress photos…" asks for photos in the photo chooser; a cancel starts nothing, a
// choice starts a run with exactly the photos chosen.
TEST_F(ContentViewTest, CompressPhotosOnTheCardOpensThePhotoChooser) {
  view_->dropCard()->compressButton()->click();
  ASSERT_EQ(panels_->shown.size(), 1u);
  EXPECT_EQ(panels_->shown[0].kind, OpenPanelRequest::Kind::photos);
  EXPECT_EQ(panels_->shown[0].title, QStringLiteral("Choose photos"));
  EXPECT_FALSE(model_->isRunning());

  const fs::path a = photo("a.jpg"), b = photo("b.jpg");
  photo("c.jpg");
  panels_->answers.push_back(std::vector<fs::path>{a, b});
  view_->dropCard()->compressButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning() && model_->completed() == 2; }));
  EXPECT_EQ(model_->total(), 2);
}

// Every visible part of `root` has at least the width it needs: nothing is cut off at the side.
// Returns what was.
QStringList squeezed(QWidget* root) {
  QStringList parts;
  for (QWidget* part : root->findChildren<QWidget*>()) {
    if (!part->isVisibleTo(root) || part->inherits("QScrollBar") || !part->parentWidget()->layout()) continue;
    const int need = part->minimumSizeHint().width();
    if (need > 0 && part->width() < need)
      parts << QStringLiteral("%1 %2 < %3").arg(QString::fromLatin1(part->metaObject()->className())).arg(part->width()).arg(need);
  }
  return parts;
}

// Where `widget` lies in `ancestor`'s coordinates.
QRect rectIn(const QWidget* widget, const QWidget* ancestor) {
  return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Where `widget` lies in the scroll area's viewport.
QRect inViewport(const ContentView& content, const QWidget* widget) {
  return rectIn(widget, content.scrollArea()->viewport());
}

// The options panel title whose text is `text`.
QLabel* optionsTitle(const ProcessingOptionsView& options, const QString& text) {
  for (QLabel* label : options.findChildren<QLabel*>())
    if (label->text() == text) return label;
  return nullptr;
}

// The window sizes the relations are checked at.
enum class WindowSize { first, smallest };

// One relation between parts of the window's content in one state at one window size: `fault`
// returns what is wrong, or nothing when the relation holds.
struct LayoutCase {
  const char* name;
  Screen screen;
  WindowSize size;
  std::function<std::string(ContentView&)> fault;
};

std::string unless(bool holds, const std::string& otherwise) { return holds ? std::string() : otherwise; }

std::string stopSitsInsideTheCard(ContentView& content) {
  const QWidget* stop = content.dropCard()->stopButton();
  return unless(stop->isVisible() && content.dropCard()->rect().contains(rectIn(stop, content.dropCard())),
                "Stop lies outside the card");
}

// The footer runs along the bottom edge, whole, and each of its texts fits inside it.
std::string footerIsWholeAtTheBottom(ContentView& content) {
  const QWidget* footer = content.footer();
  const QRect inContent = rectIn(footer, &content);
  if (!content.rect().contains(inContent) || inContent.bottom() != content.rect().bottom())
    return "the footer is not at the bottom edge";
  if (footer->height() < footer->minimumSizeHint().height()) return "the footer is lower than its content";
  for (const QWidget* part : footer->findChildren<QWidget*>()) {
    if (!part->isVisibleTo(footer)) continue;
    if (!footer->rect().contains(rectIn(part, footer)))
      return std::string("a part of the footer is clipped: ") + part->metaObject()->className();
  }
  return {};
}

std::string pageDoesNotScroll(ContentView& content) {
  const QScrollBar* bar = content.scrollArea()->verticalScrollBar();
  return unless(bar->maximum() == 0 && !bar->isVisible(), "the page scrolls");
}

std::string nothingIsCutOffAtTheSide(ContentView& content) {
  return squeezed(&content).join(QStringLiteral(", ")).toStdString();
}

// Until results come, the card, the options and the statistics are all in view.
std::string cardOptionsAndStatisticsInView(ContentView& content) {
  const QRect viewport = content.scrollArea()->viewport()->rect();
  for (const QWidget* part : std::initializer_list<const QWidget*>{content.dropCard(), content.options(),
                                                                   content.statistics()})
    if (!viewport.contains(inViewport(content, part)))
      return std::string(part->metaObject()->className()) + " is out of view";
  return {};
}

std::string optionTitlesShareALine(ContentView& content) {
  const ProcessingOptionsView* options = content.options();
  const QLabel* saveTo = optionsTitle(*options, "SAVE TO");
  const QLabel* enhancements = optionsTitle(*options, "ENHANCEMENTS");
  if (!saveTo || !enhancements) return "a panel title is missing";
  const QRect left = rectIn(saveTo, options), right = rectIn(enhancements, options);
  return unless(left.top() == right.top() && left.height() == right.height(), "the panel titles are not on one line");
}

// "Preview…" sits in the enhancements panel at the right end of its title's line, on the panel's
// inner edge, clear of the title's text and of the controls below.
std::string previewSitsBesideItsTitle(ContentView& content) {
  const ProcessingOptionsView* options = content.options();
  const QLabel* enhancements = optionsTitle(*options, "ENHANCEMENTS");
  if (!enhancements) return "the enhancements title is missing";
  const QRect title = rectIn(enhancements, options);
  const QPushButton* preview = options->previewButton();
  const QRect button = rectIn(preview, options);
  const QWidget* panel = preview->parentWidget();
  const QRect panelRect = rectIn(panel, options);
  if (!panelRect.contains(button)) return "Preview… lies outside its panel";
  const int innerRight = panelRect.right() - panel->layout()->contentsMargins().right();
  if (button.right() != innerRight) return "Preview… is not on the panel's inner edge";
  if (std::abs(button.center().y() - title.center().y()) > 1) return "Preview… is not on its title's line";
  if (button.bottom() >= rectIn(options->enhancementControls(), options).top())
    return "Preview… reaches into the controls below it";
  if (title.left() + enhancements->fontMetrics().horizontalAdvance(enhancements->text()) >= button.left())
    return "the title's text runs into Preview…";
  return {};
}

// Tab reaches "Preview…" before the enhancement controls under it.
std::string previewComesBeforeTheControlsInTabOrder(ContentView& content) {
  const ProcessingOptionsView* options = content.options();
  QWidget* next = options->previewButton()->nextInFocusChain();
  while (next && next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
  return unless(next && options->enhancementControls()->isAncestorOf(next),
                std::string("Tab goes to ") + (next ? next->metaObject()->className() : "nothing"));
}

const LayoutCase kLayoutCases[] = {
    {"StopSitsInsideTheCard", Screen::processing, WindowSize::first, stopSitsInsideTheCard},
    {"StopSitsInsideTheCardAtTheSmallest", Screen::processing, WindowSize::smallest, stopSitsInsideTheCard},
    {"FooterIsWholeAtTheBottom", Screen::idle, WindowSize::first, footerIsWholeAtTheBottom},
    {"FooterIsWholeAtTheBottomAtTheSmallest", Screen::done, WindowSize::smallest, footerIsWholeAtTheBottom},
    {"EmptyScreenFitsTheFirstSizeWithoutScrolling", Screen::idle, WindowSize::first, pageDoesNotScroll},
    {"NothingIsCutOffAtTheSideAtTheFirstSize", Screen::idle, WindowSize::first, nothingIsCutOffAtTheSide},
    {"NothingIsCutOffAtTheSideAtTheSmallest", Screen::idle, WindowSize::smallest, nothingIsCutOffAtTheSide},
    {"NothingIsCutOffAtTheSideWithResultsAtTheSmallest", Screen::failedAndGrew, WindowSize::smallest,
     nothingIsCutOffAtTheSide},
    {"CardOptionsAndStatisticsInViewDuringARun", Screen::finding, WindowSize::first, cardOptionsAndStatisticsInView},
    {"OptionTitlesShareALine", Screen::idle, WindowSize::first, optionTitlesShareALine},
    {"PreviewSitsBesideItsTitle", Screen::idle, WindowSize::first, previewSitsBesideItsTitle},
    {"PreviewSitsBesideItsTitleAtTheSmallest", Screen::idle, WindowSize::smallest, previewSitsBesideItsTitle},
    {"PreviewComesBeforeTheControlsInTabOrder", Screen::idle, WindowSize::first,
     previewComesBeforeTheControlsInTabOrder},
};

// The relations are checked in the real window, below its menu bar.
class LayoutRelationTest : public ContentViewTest, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  LayoutRelationTest() : window_(*model_) {}
  ContentView& content() { return *static_cast<ContentView*>(window_.centralWidget()); }
  MainWindow window_;
};

TEST_P(LayoutRelationTest, Holds) {
  const LayoutCase& c = GetParam();
  window_.show();
  if (c.size == WindowSize::smallest) window_.resize(1, 1);
  QApplication::processEvents();
  enter(c.screen);
  content().refresh();
  QApplication::processEvents();
  EXPECT_EQ(c.fault(content()), "");
}

INSTANTIATE_TEST_SUITE_P(Relations, LayoutRelationTest, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The design's fixed metrics: the window's first and smallest content sizes, the footer's height,
// the options panels' padding, and the product name's bold face.
TEST_F(ContentViewTest, TheWindowKeepsItsDesignedMetrics) {
  MainWindow window(*model_);
  window.show();
  auto& content = *static_cast<ContentView*>(window.centralWidget());
  QApplication::processEvents();
  EXPECT_EQ(content.size(), QSize(900, 740)) << "first size";
  EXPECT_EQ(content.footer()->height(), 48);
  EXPECT_EQ(content.options()->previewButton()->parentWidget()->layout()->contentsMargins(), QMargins(18, 18, 18, 18))
      << "the options panels' inner padding";
  EXPECT_TRUE(content.header()->productName()->font().bold());
  window.resize(1, 1);
  QApplication::processEvents();
  EXPECT_EQ(content.size(), QSize(760, 680)) << "smallest size";
}

// What a run's scroll did: every value the page took.
struct ScrollLog {
  explicit ScrollLog(QScrollBar* bar) {
    QObject::connect(bar, &QScrollBar::valueChanged, &context, [this](int value) { values.push_back(value); });
  }
  QObject context;
  std::vector<int> values;
};

class ResultsInViewTest : public ContentViewTest {
 protected:
  ResultsInViewTest() : window_(*model_) {
    window_.show();
    QApplication::processEvents();
  }
  ContentView& content() { return *static_cast<ContentView*>(window_.centralWidget()); }
  QScrollBar* bar() { return content().scrollArea()->verticalScrollBar(); }
  bool scrollSettled() {
    return waitUntil([&] { return content().resultsInView()->animation()->state() == QAbstractAnimation::Stopped; });
  }
  std::vector<fs::path> photos(int count) {
    std::vector<fs::path> paths;
    for (int i = 0; i < count; ++i) paths.push_back(photo("IMG_" + std::to_string(100 + i) + ".jpg"));
    return paths;
  }
  // The part's rectangle in the viewport.
  QRect shown(const QWidget* part, const QRect& inPart) {
    return QRect(part->mapTo(content().scrollArea()->viewport(), inPart.topLeft()), inPart.size());
  }

  MainWindow window_;
};

// When a run's first results arrive, the page glides once to show the statistics and the first
// rows, keeping the statistics in view; later results move it no more. Clear returns to the top.
TEST_F(ResultsInViewTest, TheFirstResultsOfARunScrollIntoViewOnceAndClearReturnsToTheTop) {
  ScrollLog log(bar());
  batch_.holdAfter(1, 1);
  model_->start(photos(8));
  ASSERT_TRUE(waitUntil([&] { return batch_.isHolding() && model_->completed() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return !log.values.empty(); })) << "the page never moved";
  ASSERT_TRUE(scrollSettled());
  const int settled = bar()->value();
  EXPECT_GT(settled, 0);
  EXPECT_GE(std::set<int>(log.values.begin(), log.values.end()).size(), 3u) << "a glide, not a jump";
  EXPECT_TRUE(std::is_sorted(log.values.begin(), log.values.end()));
  const QRect viewport = content().scrollArea()->viewport()->rect();
  EXPECT_TRUE(viewport.contains(shown(content().statistics(), content().statistics()->rect())));
  ResultsListView* list = content().resultsPanel()->list();
  for (int row = 0; row < ResultsInView::kRows; ++row)
    EXPECT_TRUE(viewport.contains(shown(list, list->rowRect(row)))) << "row " << row;

  batch_.release();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  content().refresh();
  QApplication::processEvents();
  // The card loses its progress bar; what was in view stays in view, and nothing glides again.
  EXPECT_LE(bar()->value(), settled);
  EXPECT_TRUE(viewport.contains(shown(content().statistics(), content().statistics()->rect())));
  EXPECT_TRUE(viewport.contains(shown(list, list->rowRect(0))));

  for (QPushButton* button : content().resultsPanel()->findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("Clear")) button->click();
  QApplication::processEvents();
  EXPECT_TRUE(model_->results().empty());
  EXPECT_EQ(bar()->value(), 0);
}

// The user's own scrolling during a run wins: the page stays where they put it.
TEST_F(ResultsInViewTest, AUserWhoScrolledDuringTheRunIsLeftWhereTheyAre) {
  window_.resize(window_.width(), 600);  // a page that scrolls from the start
  QApplication::processEvents();
  ASSERT_GT(bar()->maximum(), 0);
  batch_.holdAfterStarting(0);
  model_->start(photos(8));
  ASSERT_TRUE(model_->isRunning());
  QWheelEvent wheel(QPointF(50, 50), content().scrollArea()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(content().scrollArea()->viewport(), &wheel);
  const int placed = bar()->value();
  ASSERT_GT(placed, 0) << "the wheel did not scroll";
  EXPECT_TRUE(content().resultsInView()->userScrolled());
  bool glided = false;
  QObject::connect(content().resultsInView()->animation(), &QAbstractAnimation::stateChanged, &window_,
                   [&](QAbstractAnimation::State state) { glided |= state == QAbstractAnimation::Running; });

  batch_.release();
  ASSERT_TRUE(waitUntil([&] { return model_->completed() >= 3; }));
  content().refresh();
  QApplication::processEvents();
  EXPECT_FALSE(glided);
  EXPECT_NEAR(bar()->value(), placed, 2) << "only the card's own changes move the page";
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
}

}  // namespace
}  // namespace orbisk::app

namespace orbisk::app {
namespace {

// What Tab visits from `start` until it comes back: each widget's accessible name and its centre
// in window coordinates.
struct Stop {
  QString name;
  QWidget* widget;
};
std::vector<Stop> tabChain(QWidget* start) {
  std::vector<Stop> stops;
  start->setFocus(Qt::TabFocusReason);
  QWidget* current = QApplication::focusWidget();
  for (int i = 0; i < 200 && current; ++i) {
    if (std::any_of(stops.begin(), stops.end(), [&](const Stop& stop) { return stop.widget == current; })) break;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(current);
    stops.push_back({accessible ? accessible->text(QAccessible::Name) : QString(), current});
    QTest::keyClick(current, Qt::Key_Tab);
    current = QApplication::focusWidget();
  }
  return stops;
}

// The names in order, joined, so that a failure reads plainly.
std::string names(const std::vector<Stop>& stops) {
  QStringList list;
  for (const Stop& stop : stops) list << stop.name;
  return list.join(QStringLiteral(" | ")).toStdString();
}
std::string joined(const QStringList& list) { return list.join(QStringLiteral(" | ")).toStdString(); }

// Tab reaches every control of each screen, each with a name for assistive technology, in reading
// order: the card's buttons, the options (output column, then the enhancement column), the
// results' buttons and list; on the preview, the header, the zoom, the panes and the enhancements.
TEST_F(ContentViewTest, TabReachesEveryControlInReadingOrderEachWithAName) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  const QStringList idle{QStringLiteral("Preview photo…"),       QStringLiteral("Compress photos…"),
                         QStringLiteral("Save copies beside originals"), QStringLiteral("Smart compression"),
                         QStringLiteral("Preview…"),             QStringLiteral("Auto noise reduction"),
                         QStringLiteral("Maximum noise reduction"), QStringLiteral("Sharpening")};
  EXPECT_EQ(names(tabChain(view_->dropCard()->previewButton())), joined(idle));

  batch_.holdAfterStarting(1);
  model_->start({photo("a.jpg")});
  ASSERT_TRUE(waitUntil([&] { return model_->currentName() == "a.jpg"; }));
  view_->refresh();
  EXPECT_EQ(names(tabChain(view_->dropCard()->stopButton())), "Stop")
      << "during a run the options are disabled and out of the way";
  batch_.release();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  view_->refresh();
  const QStringList withResults =
      idle + QStringList{QStringLiteral("Show in Folder"), QStringLiteral("Clear"), QStringLiteral("Results")};
  EXPECT_EQ(names(tabChain(view_->dropCard()->previewButton())), joined(withResults));

  view_->setPreviewing(photo("c.jpg"));
  const auto preview = tabChain(static_cast<EnhancementPreviewView*>(view_->previewScreen())->backButton());
  EXPECT_EQ(names(preview), joined({QStringLiteral("Back"), QStringLiteral("Choose photo…"),
                                         QStringLiteral("Full screen"), QStringLiteral("Fit"),
                                         QStringLiteral("Original"), QStringLiteral("After enhancements"),
                                         QStringLiteral("Enhancements")}));
}

}  // namespace
}  // namespace orbisk::app
