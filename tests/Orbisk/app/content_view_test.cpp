// The batch screen over the real model and run controller; runs process through a stand-in batch
// so that each state can be held and inspected. Assertions are on texts, states and geometry.
#include "Orbisk/app/content_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <set>

#include <algorithm>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/batch/batch_progress_bar.h"
#include "Orbisk/app/batch/drop_card.h"
#include "Orbisk/app/preview/enhancement_controls.h"
#include "Orbisk/app/widgets/elided_label.h"
#include "Orbisk/app/preview/enhancement_preview_view.h"
#include "Orbisk/app/batch/footer_bar.h"
#include "Orbisk/app/batch/header_bar.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/widgets/pill_button.h"
#include "Orbisk/app/batch/processing_options_view.h"
#include "Orbisk/app/batch/results_in_view.h"
#include "Orbisk/app/batch/results_list_view.h"
#include "Orbisk/app/batch/results_model.h"
#include "Orbisk/app/batch/results_panel.h"
#include "Orbisk/app/batch/statistics_row.h"
#include "Orbisk/app/widgets/symbol_label.h"
#include "support/app_test_support.h"
#include "support/stand_in_batch.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::StandInBatch;
using testing::waitUntil;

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
  QString title() const { return view_->dropCard()->titleLabel()->text(); }
  QString statisticValue(int column) const { return view_->statistics()->valueLabel(column)->text(); }
  QString statisticLabel(int column) const { return view_->statistics()->captionLabel(column)->text(); }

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

TEST_F(ContentViewTest, IdleEmptyScreen) {
  EXPECT_EQ(title(), "Drop photos. Save space.");
  EXPECT_EQ(view_->dropCard()->subtitleLabel()->text(), "Drop images or a folder anywhere in this window.");
  EXPECT_FALSE(view_->dropCard()->progressBar()->isVisible());
  EXPECT_FALSE(view_->dropCard()->stopButton()->isVisible());
  EXPECT_TRUE(view_->dropCard()->previewButton()->isVisible());
  EXPECT_EQ(view_->dropCard()->previewButton()->text(), "Preview photo…");
  EXPECT_EQ(view_->dropCard()->compressButton()->text(), "Compress photos…");
  EXPECT_EQ(statisticValue(0), "0 bytes");
  EXPECT_EQ(statisticLabel(0), "SPACE SAVED");
  EXPECT_EQ(statisticValue(1), "0.0%");
  EXPECT_EQ(statisticLabel(1), "SMALLER");
  EXPECT_EQ(statisticValue(2), "0");
  EXPECT_EQ(statisticLabel(2), "PHOTOS PROCESSED");
  EXPECT_FALSE(view_->resultsPanel()->isVisible());
  EXPECT_EQ(view_->header()->privacyNote()->text(), "All on your computer");
  EXPECT_EQ(view_->header()->productName()->text(), "Orbisk");
  EXPECT_TRUE(view_->header()->productName()->font().bold());
  EXPECT_EQ(view_->footer()->outputLabel()->text(), "Save copies beside originals");
  EXPECT_EQ(view_->footer()->compressionLabel()->text(), "Smart quality");
  EXPECT_FALSE(view_->footer()->enhancementsLabel()->isVisible());
  EXPECT_EQ(view_->footer()->lifetimeLabel()->text(), "0 bytes saved all time");
  EXPECT_EQ(view_->footer()->height(), 48);
}

TEST_F(ContentViewTest, RunStatesFromFindingToStoppedAndDone) {
  const fs::path a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg"), d = photo("d.jpg");
  batch_.holdAfterStarting(3);
  model_->start({folder_.path()});
  view_->refresh();
  EXPECT_EQ(title(), "Finding your photos…");
  EXPECT_EQ(view_->dropCard()->subtitleLabel()->text(), "Finding photos…");
  EXPECT_TRUE(view_->dropCard()->progressBar()->isIndeterminate());
  EXPECT_TRUE(view_->dropCard()->stopButton()->isVisible());
  EXPECT_FALSE(view_->dropCard()->previewButton()->isVisible());
  EXPECT_FALSE(view_->options()->isEnabled());

  ASSERT_TRUE(waitUntil([&] { return model_->currentName() == "Processing 3 photos…"; }));
  view_->refresh();
  EXPECT_EQ(title(), "Making room for more.");
  EXPECT_EQ(view_->dropCard()->subtitleLabel()->text(), "Processing 3 photos…");
  EXPECT_FALSE(view_->dropCard()->progressBar()->isIndeterminate());
  EXPECT_EQ(statisticValue(2), "0 / 4");

  // Stop: the run keeps going until its workers notice; the card says so.
  QTest::mouseClick(view_->dropCard()->stopButton(), Qt::LeftButton);
  view_->refresh();
  EXPECT_EQ(view_->dropCard()->subtitleLabel()->text(), "Stopping safely…");
  EXPECT_EQ(title(), "Making room for more.");
  batch_.release();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  view_->refresh();
  EXPECT_EQ(title(), "Stopped. Your photos are safe.");
  EXPECT_TRUE(view_->options()->isEnabled());
  EXPECT_TRUE(view_->dropCard()->previewButton()->isVisible());

  runToEnd({a, b, c, d});
  EXPECT_EQ(title(), "A little lighter. All done.");
  EXPECT_EQ(statisticValue(0), "12 MB");
  EXPECT_EQ(statisticValue(1), "75.0%");
  EXPECT_EQ(statisticValue(2), "4");
  EXPECT_EQ(view_->resultsPanel()->summaryLabel()->text(), "4 optimized");
  EXPECT_EQ(view_->resultsPanel()->list()->model()->rowCount(), 4);
}

TEST_F(ContentViewTest, FailureAndHeicThatGrew) {
  make_ = [](const InputFile& file, size_t index) {
    if (index == 0)
      return OptimizationResult(file.path, std::nullopt, 0, 0, 0, 0, ResultStatus::failed, "The JPEG data is damaged.");
    return OptimizationResult(file.path, file.path.parent_path() / "IMG_0002.jpg", 2'000'000, 2'160'000, 4032, 3024,
                              ResultStatus::converted, "Saved as a JPEG copy");
  };
  photo("notes.txt");
  runToEnd({photo("IMG_0001.jpg"), photo("IMG_0002.heic"), folder_ / "notes.txt"});
  EXPECT_EQ(title(), "Finished with a few things to check.");
  EXPECT_EQ(statisticValue(0), "160 KB");
  EXPECT_EQ(statisticLabel(0), "SPACE ADDED");
  EXPECT_EQ(statisticValue(1), "8.0%");
  EXPECT_EQ(statisticLabel(1), "LARGER");
  EXPECT_EQ(view_->resultsPanel()->summaryLabel()->text(), "0 optimized · 1 other files ignored");
  EXPECT_EQ(view_->footer()->lifetimeLabel()->text(), "160 KB added all time");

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

TEST_F(ContentViewTest, FooterFollowsSettings) {
  FooterBar* footer = view_->footer();
  model_->setOutput(OutputMode::replace);
  model_->setCompression(CompressionMode::lossless);
  model_->setSharpening(0.4);
  view_->refresh();
  EXPECT_EQ(footer->outputLabel()->text(), "Optimize originals · backups kept");
  EXPECT_EQ(footer->compressionLabel()->text(), "Lossless");
  EXPECT_FALSE(footer->enhancementsLabel()->isVisible()) << "Lossless hides the enhancements";
  model_->setCompression(CompressionMode::smart);
  view_->refresh();
  EXPECT_TRUE(footer->enhancementsLabel()->isVisible());
  EXPECT_EQ(footer->enhancementsLabel()->text(), "Enhancements on");
  EXPECT_EQ(footer->enhancementsLabel()->toolTip(), "Sharpening 40%");
  model_->setSharpening(0);
  model_->setOutput(OutputMode::folder);
  view_->refresh();
  EXPECT_FALSE(footer->enhancementsLabel()->isVisible());
  EXPECT_EQ(footer->outputLabel()->text(), "Export to a folder");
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

// Where `widget` lies in the scroll area's viewport.
QRect inViewport(const ContentView& content, const QWidget* widget) {
  return QRect(widget->mapTo(content.scrollArea()->viewport(), QPoint(0, 0)), widget->size());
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

// The empty batch screen fits the window's first size without a scroll bar, during a run the card,
// options and statistics are in view until results come; at the smallest window the page scrolls
// instead, and nothing is cut off at the side.
TEST_F(ContentViewTest, EmptyScreenFitsTheFirstSizeAndNothingIsCutOffAtTheSmallest) {
  MainWindow window(*model_);
  window.show();
  auto& content = *static_cast<ContentView*>(window.centralWidget());
  QApplication::processEvents();
  EXPECT_EQ(content.size(), QSize(900, 740));
  EXPECT_EQ(content.scrollArea()->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(content.scrollArea()->verticalScrollBar()->isVisible());
  EXPECT_EQ(squeezed(content.scrollArea()->widget()), QStringList());
  batch_.holdAfterStarting(0);
  model_->start({photo("a.jpg")});
  content.refresh();
  QApplication::processEvents();
  const QRect viewport = content.scrollArea()->viewport()->rect();
  for (const QWidget* part : std::initializer_list<const QWidget*>{content.dropCard(), content.options(),
                                                                   content.statistics()})
    EXPECT_TRUE(viewport.contains(inViewport(content, part))) << part->metaObject()->className();
  batch_.release();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));

  window.resize(1, 1);
  QApplication::processEvents();
  EXPECT_EQ(content.size(), QSize(760, 680));
  EXPECT_EQ(squeezed(&content), QStringList());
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

TEST_F(ContentViewTest, OptionPanelTitlesShareALineAndPreviewSitsBesideItsTitle) {
  ProcessingOptionsView* options = view_->options();
  const auto titled = [&](const QString& text) {
    for (QLabel* label : options->findChildren<QLabel*>())
      if (label->text() == text) return label;
    return static_cast<QLabel*>(nullptr);
  };
  QLabel* saveTo = titled("SAVE TO");
  QLabel* enhancements = titled("ENHANCEMENTS");
  ASSERT_TRUE(saveTo && enhancements);
  const QRect left(saveTo->mapTo(options, QPoint(0, 0)), saveTo->size());
  const QRect right(enhancements->mapTo(options, QPoint(0, 0)), enhancements->size());
  EXPECT_EQ(left.top(), right.top());
  EXPECT_EQ(left.height(), right.height());

  QPushButton* preview = options->previewButton();
  const QRect button(preview->mapTo(options, QPoint(0, 0)), preview->size());
  const QWidget* panel = preview->parentWidget();
  const QRect panelRect(panel->mapTo(options, QPoint(0, 0)), panel->size());
  EXPECT_TRUE(panelRect.contains(button));
  EXPECT_EQ(button.right(), panelRect.right() - 18);
  EXPECT_NEAR(button.center().y(), right.center().y(), 1);
  // The next item starts below the button, and the title's text ends before it.
  const QWidget* controls = options->enhancementControls();
  EXPECT_LT(button.bottom(), controls->mapTo(options, QPoint(0, 0)).y());
  EXPECT_LT(right.left() + enhancements->fontMetrics().horizontalAdvance(enhancements->text()), button.left());
  // Tab reaches it before the enhancement controls under it.
  QWidget* next = preview->nextInFocusChain();
  while (next && next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
  EXPECT_TRUE(next && options->enhancementControls()->isAncestorOf(next)) << (next ? next->metaObject()->className() : "none");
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
