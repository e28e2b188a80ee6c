// Renders every state of the batch screen into PNG files for review:
//   orbisk_screenshots <output folder>
// Runs on the offscreen platform; QT_SCALE_FACTOR=2 renders the same states at scale 2. Runs go
// through the real model and run controller with a stand-in batch, so every state can be held.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/content_view.h"
#include "Orbisk/app/batch/drop_card.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/batch/processing_options_view.h"
#include "Orbisk/app/widgets/segmented_control.h"
#include "Orbisk/app/restore_dialog.h"
#include "Orbisk/app/run/restore_run.h"
#include "Orbisk/app/batch/results_in_view.h"
#include "Orbisk/app/batch/results_panel.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "support/app_test_support.h"
#include "support/stand_in_batch.h"
#include "support/temporary_folder.h"
#include "screenshot_scenes.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::Scene;
using testing::scene;
using testing::StandInBatch;
using testing::waitUntil;

// One window over a fresh model, with photos (empty files: the stand-in never reads them).
class Studio {
 public:
  Studio() {
    model_ = std::make_unique<AppModel>(store_, std::make_unique<testing::ScriptedPanels>(panels_),
                                        std::make_unique<testing::RecordingRevealer>(reveals_));
    model_->setRunProcessor(batch_.processor());
    window_ = std::make_unique<MainWindow>(*model_);
    window_->show();
    // The condition is never true, so this waits out the full time, giving the newly shown window
    // a moment before a scene begins.
    waitUntil([] { return false; }, std::chrono::milliseconds(30));
  }
  // A run held by the stand-in batch ends once its worker is released.
  ~Studio() { batch_.release(); }

  AppModel& model() { return *model_; }
  MainWindow& mainWindow() { return *window_; }
  testing::ScriptedPanels::Script& panels() { return *panels_; }
  StandInBatch& batch() { return batch_; }
  // The cast is unchecked: it relies on MainWindow having a ContentView as its central widget.
  ContentView& content() { return *static_cast<ContentView*>(window_->centralWidget()); }
  QWidget& window() { return *window_; }
  // Call it before starting a run, so that all photos of the run get their results from the same
  // maker.
  void setMaker(StandInBatch::Maker make) { make_ = std::move(make); }

  // Creates an empty file for each name, with any subfolders in it, and returns the full paths in
  // the order given. A file that already exists under that name is overwritten.
  std::vector<fs::path> photos(const std::vector<std::string>& names) {
    std::vector<fs::path> paths;
    for (const auto& name : names) {
      paths.push_back(folder_ / name);
      fs::create_directories(paths.back().parent_path());
      testing::writeFile(paths.back(), {});
    }
    return paths;
  }
  fs::path path(const std::string& name) const { return folder_ / name; }
  // Waits a fixed 250 ms, as the condition never holds, and then refreshes so the content shows
  // the model's latest state.
  void settle() {
    waitUntil([] { return false; }, std::chrono::milliseconds(250));
    content().refresh();
  }
  // Ends as soon as the model stops running, with two minutes as the limit. Don't use it while the
  // batch is set to hold: nothing here releases it, so the whole limit would pass.
  void runToEnd(const std::vector<fs::path>& locations) {
    model_->start(locations);
    waitUntil([&] { return !model_->isRunning(); }, std::chrono::minutes(2));
    settle();
  }
  // Scrolls the batch screen so the results panel's top is in view.
  void scrollToResults() {
    // Leaves 40 pixels above the panel, so a panel at 600 scrolls to 560. The scroll bar limits
    // the value to its range, so a short page simply stops at its end.
    QScrollArea* area = content().scrollArea();
    area->verticalScrollBar()->setValue(content().resultsPanel()->geometry().top() - 40);
  }
  // The window, with the alert box or the restore dialog (windows of their own) drawn over its
  // middle when one is up.
  QImage shoot() {
    // The refresh comes before the picture is taken, so changes a scene made to the model without
    // settling are included.
    content().refresh();
    QImage image = testing::settledShot(*window_);
    // The first box that exists is drawn, in this order, and the rest are ignored. A captured
    // panel or an open menu takes precedence over all of them.
    QWidget* box = content().alertBox();
    if (!box) box = window_->restoreDialog();
    if (!box) box = window_->arrivedOfferBox();
    if (!box) box = window_->aboutDialog();
    if (!box) box = window_->keyboardShortcutsDialog();
    if (!panel_.isNull()) {
      // Qt's own open panel, where no desktop chooser exists, over the window's middle.
      QPainter painter(&image);
      // QPainter works in logical units on an image with a device pixel ratio, so sizes are
      // divided by it first. At scale 2 an image 2000 pixels wide counts as 1000.
      const QSize logical = image.size() / image.devicePixelRatio();
      const QSize panelLogical = panel_.size() / panel_.devicePixelRatio();
      painter.fillRect(QRect(QPoint(0, 0), logical), QColor(0, 0, 0, 90));
      // Centred across, with a third of the spare height above: a panel 600 high in a window 900
      // high starts at 100.
      painter.drawImage(QPoint((logical.width() - panelLogical.width()) / 2, (logical.height() - panelLogical.height()) / 3),
                        panel_);
    } else if (menu_) {
      // An open menu, under its title in the menu bar.
      const QRect title = window_->menuBar()->actionGeometry(menu_->menuAction());
      // The title's rectangle is in menu bar coordinates, so it is mapped to the window. QRect's
      // bottom is its last row inside, so adding 1 gives the first row below the title.
      const QPoint at = window_->menuBar()->mapTo(window_.get(), title.bottomLeft() + QPoint(0, 1));
      QPainter painter(&image);
      // The menu is a popup window of its own and so absent from the window's picture; it is
      // grabbed separately and painted in.
      painter.drawImage(at, menu_->grab().toImage());
    } else if (box) {
      // Only a message box is shrunk or grown to fit its text; the other dialogs keep the size
      // they have.
      if (qobject_cast<QMessageBox*>(box)) box->adjustSize();
      const QImage boxImage = box->grab().toImage();
      QPainter painter(&image);
      const qreal ratio = image.devicePixelRatio();
      const QSize logical = image.size() / ratio;
      const QSize boxLogical = boxImage.size() / boxImage.devicePixelRatio();
      const QPoint at((logical.width() - boxLogical.width()) / 2, (logical.height() - boxLogical.height()) / 3);
      // Dims the window first, so that the box painted next stays at full brightness.
      painter.fillRect(QRect(QPoint(0, 0), logical), QColor(0, 0, 0, 90));
      painter.drawImage(at, boxImage);
    }
    return image;
  }

 private:
  // Opens the window's menu titled `title` for the shot.
 public:
  // Shows the real open panel for `request` in a folder of photos and folders, and keeps its
  // picture for the shot (Qt's own dialog: the offscreen platform has no desktop chooser).
  void openPanel(OpenPanelRequest request) {
    const fs::path shown = path("Pictures");
    // The two photos are here for their folders, Summer 2026 and Winter, which appear in the
    // listing beside the files written below.
    photos({"Pictures/Summer 2026/IMG_0001.jpg", "Pictures/Winter/IMG_0002.jpg"});
    const std::vector<std::pair<std::string, size_t>> files = {
        {"IMG_0101.jpg", 4'100'000}, {"IMG_0102.jpg", 3'870'512}, {"IMG_0103.heic", 2'012'345}, {"IMG_0104.JPG", 980'000}};
    // The files are filled to their stated sizes so the panel has real sizes to list; the content
    // is not image data.
    for (const auto& [name, size] : files) testing::writeFile(shown / name, std::vector<uint8_t>(size, 'x'));
    request.startFolder = shown;
    // Must be queued before run(), which blocks while the dialog is open. The timer then fires
    // inside the dialog's own event loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, [this] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      waitUntil([] { return false; }, std::chrono::milliseconds(400));  // the listing of the folder
      // The picture is taken before reject(), because closing the dialog is what lets run()
      // return.
      panel_ = testing::settledShot(*dialog);
      dialog->reject();
    });
    // The answer is dropped: the dialog was rejected, and only the picture in panel_ matters.
    makeFileDialogPanels()->run(request);
  }

  // The title must match the action's text exactly, ampersand included, as in "&File". Without a
  // match menu_ stays null and the shot shows the plain window.
  void openMenu(const QString& title) {
    for (QAction* action : window_->menuBar()->actions()) {
      if (action->text() != title) continue;
      menu_ = action->menu();
      // popup() returns at once, where exec() would block the scene. The position matters little,
      // as shoot() paints the menu under its own title wherever it popped up.
      menu_->popup(window_->mapToGlobal(QPoint(0, window_->menuBar()->height())));
      waitUntil([this] { return menu_->isVisible(); }, std::chrono::seconds(2));
      // Highlights the title in the menu bar, as it looks while its menu is open.
      window_->menuBar()->setActiveAction(action);
    }
  }

 private:
  // Not owned: it belongs to the window's menu bar and is valid only as long as window_ is.
  QMenu* menu_ = nullptr;
  QImage panel_;
  testing::TemporaryFolder folder_;
  PreferencesStore store_;
  std::shared_ptr<testing::ScriptedPanels::Script> panels_ = std::make_shared<testing::ScriptedPanels::Script>();
  std::shared_ptr<std::vector<std::vector<fs::path>>> reveals_ =
      std::make_shared<std::vector<std::vector<fs::path>>>();
  // The default result, 4,100,000 bytes down to 1,200,000, for scenes that don't call setMaker().
  StandInBatch::Maker make_ = [](const InputFile& file, size_t) {
    return testing::optimizedResult(file, 4'100'000, 1'200'000);
  };
  std::unique_ptr<AppModel> model_;
  // Looks up make_ on each call rather than copying it, so setMaker() still works after
  // construction. make_ is declared earlier and therefore outlives the batch.
  StandInBatch batch_{[this](const InputFile& file, size_t index) { return make_(file, index); }};
  // Declared last so that it is destroyed first, before the model it was built on.
  std::unique_ptr<MainWindow> window_;
};

// Cycles through five outcomes by index, so any five photos in a row show each of them once.
// Indexes 0, 5 and 10 take the default branch and are plain successes; index 7 gives 7 % 5 = 2, a
// converted photo.
OptimizationResult mixedResult(const InputFile& file, size_t index) {
  switch (index % 5) {
    case 1:
      return OptimizationResult(file.path, std::nullopt, 0, 0, 0, 0, ResultStatus::failed,
                                "This JPEG ends early: the file is truncated, so it was left unchanged.");
    case 2:
      // This photo grows, from 2,000,000 to 2,160,000 bytes or 8%, so the screen must also cope
      // with a negative saving. The output name is fixed, whatever the input is called.
      return OptimizationResult(file.path, file.path.parent_path() / "Orbisk Optimized" / "IMG_0103.jpg", 2'000'000,
                                2'160'000, 4032, 3024, ResultStatus::converted, "Converted to a JPEG copy");
    case 3:
      // Input and output are the same path with equal sizes, so nothing was saved and no copy was
      // made.
      return OptimizationResult(file.path, file.path, 3'000'000, 3'000'000, 3024, 4032, ResultStatus::unchanged,
                                "Already as small as it gets");
    case 4:
      return OptimizationResult(file.path, file.path.parent_path() / "Orbisk Optimized" / file.path.filename(),
                                5'400'000, 2'100'000, 6000, 4000, ResultStatus::enhanced,
                                "Noise reduction 30% · Sharpening 20% · Smart quality 86");
    default: return testing::optimizedResult(file, 4'100'000, 1'200'000);
  }
}

// Sends only the enter event, with no leave or drop after it, so the content stays in its dragging
// state until the shot. The path is passed as a local file URL, the form in which file managers
// offer files.
void dragOver(ContentView& content, const fs::path& path) {
  auto* data = new QMimeData;  // the event keeps a pointer; leaked on purpose for the shot
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
  QDragEnterEvent enter(QPoint(content.width() / 2, 200), Qt::CopyAction, data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&content, &enter);
}

// Ten thousand photos in one folder, processed to the end.
void runTenThousand(Studio& s) {
  // Set before the run starts, so the whole list is mixed rather than ten thousand identical
  // successes.
  s.setMaker(mixedResult);
  std::vector<std::string> names;
  // Counting from 10000 to 19999 gives every name five digits, so sorting by name is also sorting
  // by number.
  for (int i = 0; i < 10'000; ++i) names.push_back("Library/IMG_" + std::to_string(10'000 + i) + ".jpg");
  s.photos(names);
  // Passes the folder itself and not the ten thousand paths, so the run has to find the photos in
  // it.
  s.runToEnd({s.path("Library")});
}

// Built once, on the first call. Scenes with a run share an order: set the maker and the hold,
// start, wait until the wanted state is reached, then settle. A hold set after start() could come
// too late, with the run already past the state to be shown.
const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      scene<Studio>("idle-empty", [](Studio&) {}),
      scene<Studio>("dragging-over", [](Studio& s) {
         dragOver(s.content(), s.photos({"IMG_0001.jpg"})[0]);
         // The hover effect builds up over time, so the shot waits for its full strength.
         waitUntil([&] { return s.content().dropCard()->hover() >= 1.0; });
       }),
      scene<Studio>("finding-photos", [](Studio& s) {
         s.batch().holdAfterStarting(0);
         s.model().start(s.photos({"IMG_0001.jpg", "IMG_0002.jpg"}));
         s.content().refresh();
       }),
      scene<Studio>("processing-3-photos", [](Studio& s) {
         s.setMaker(mixedResult);
         // Of the seven photos two are finished, three are in progress and two still wait.
         s.batch().holdAfter(2, 3);
         s.model().start(s.photos({"IMG_0101.jpg", "IMG_0102.jpg", "IMG_0103.heic", "IMG_0104.jpg", "IMG_0105.jpg",
                                   "IMG_0106.jpg", "IMG_0107.jpg"}));
         // Compares the model's text exactly, including the single ellipsis character, so a change
         // of wording there must be made here too.
         waitUntil([&] { return s.model().currentName() == "Processing 3 photos…"; });
         s.settle();
       }),
      // Every option set, so each control shows its disabled look during the run.
      scene<Studio>("processing-to-folder-enhanced", [](Studio& s) {
         s.model().setOutput(OutputMode::folder);
         s.model().setExportFolder("/home/sam/Pictures/Exports");
         s.model().setSharpening(0.2);
         s.model().setNoiseReduction(0.35);
         s.batch().holdAfter(1, 1);
         s.model().start(s.photos({"IMG_0401.jpg", "IMG_0402.jpg", "IMG_0403.jpg"}));
         // The batch reaching its hold and the model counting a finished photo are separate
         // events, so the wait asks for both.
         waitUntil([&] { return s.batch().isHolding() && s.model().completed() == 1; });
         s.settle();
       }),
      scene<Studio>("stopping", [](Studio& s) {
         s.batch().holdAfter(1, 2);
         s.model().start(s.photos({"IMG_0201.jpg", "IMG_0202.jpg", "IMG_0203.jpg", "IMG_0204.jpg"}));
         waitUntil([&] { return s.batch().isHolding() && s.model().completed() == 1; });
         // The batch is not released after this, so the run cannot finish and stays in the
         // stopping state. The Studio's destructor releases it.
         s.model().cancel();
         s.settle();
       }),
      scene<Studio>("finished-failure-heic-grew", [](Studio& s) {
         s.setMaker(mixedResult);
         s.photos({"Notes/readme.txt", "Notes/list.pdf"});
         // Five photos, one for each outcome of mixedResult(); the HEIC is third so that it gets
         // the converted result, which grew.
         auto dropped = s.photos({"IMG_0101.jpg", "IMG_0102.jpg", "IMG_0103.heic", "IMG_0104.jpg", "IMG_0105.jpg"});
         dropped.push_back(s.path("Notes"));
         s.runToEnd(dropped);
         // shoot() would otherwise paint the alert box over the results.
         s.model().setAlertMessage(std::nullopt);
         // Comes after runToEnd() has settled, since the position is taken from the results
         // panel's geometry at this moment.
         s.scrollToResults();
       }),
      scene<Studio>("cancelled", [](Studio& s) {
         s.batch().holdAfter(2, 1);
         s.model().start(s.photos({"IMG_0301.jpg", "IMG_0302.jpg", "IMG_0303.jpg", "IMG_0304.jpg"}));
         waitUntil([&] { return s.batch().isHolding() && s.model().completed() == 2; });
         // Cancelled while still held, and only then released; the other way round, the remaining
         // photos could be processed before the cancel arrives.
         s.model().cancel();
         s.batch().release();
         waitUntil([&] { return !s.model().isRunning(); });
         s.settle();
       }),
      // A run's first results in view: the page has glided to the statistics and the first rows.
      scene<Studio>("results-in-view", [](Studio& s) {
         s.setMaker(mixedResult);
         s.batch().holdAfter(2, 2);
         s.model().start(s.photos({"IMG_0501.jpg", "IMG_0502.jpg", "IMG_0503.heic", "IMG_0504.jpg", "IMG_0505.jpg"}));
         waitUntil([&] { return s.batch().isHolding() && s.model().completed() == 2; });
         s.settle();
         // settle() waits a fixed time and could end in the middle of the glide, so the
         // animation's own state decides.
         waitUntil([&] { return s.content().resultsInView()->animation()->state() == QAbstractAnimation::Stopped; });
       }),
      scene<Studio>("photos-chooser", [](Studio& s) { s.openPanel(AppModel::photosRequest()); }),
      scene<Studio>("folder-chooser", [](Studio& s) { s.openPanel(AppModel::folderRequest()); }),
      scene<Studio>("ten-thousand-results", runTenThousand),
      scene<Studio>("ten-thousand-results-list", [](Studio& s) {
         runTenThousand(s);
         s.scrollToResults();
       }),
      scene<Studio>("output-folder", [](Studio& s) {
         s.model().setOutput(OutputMode::folder);
         s.model().setExportFolder("/home/sam/Pictures/Exports from the summer trip to the coast/2026 Selection");
         s.settle();
       }),
      // The smallest window: the whole content, footer included, below the menu bar.
      scene<Studio>("minimum-size", [](Studio& s) {
         // Qt does not let a resize go below a window's minimum size, so asking for 1 by 1 gives
         // the smallest window allowed.
         s.window().resize(1, 1);
         s.settle();
       }),
      scene<Studio>("output-folder-unset", [](Studio& s) {
         // No export folder is set here, so the scene depends on the store starting without one.
         s.model().setOutput(OutputMode::folder);
         s.settle();
       }),
      scene<Studio>("output-replace", [](Studio& s) {
         s.model().setOutput(OutputMode::replace);
         s.model().setSharpening(0.2);
         s.model().setNoiseReduction(0.35);
         s.settle();
       }),
      scene<Studio>("lossless", [](Studio& s) {
         s.model().setCompression(CompressionMode::lossless);
         s.model().setSharpening(0.2);
         s.settle();
       }),
      scene<Studio>("manual-noise-advice", [](Studio& s) {
         s.model().setAutoNoiseReduction(false);
         // Above the range on purpose: the model keeps 1.7 as set, while enhancements() limits it
         // to 1.0.
         s.model().setNoiseReduction(1.7);
         s.settle();
       }),
      scene<Studio>("alert", [](Studio& s) { s.runToEnd({s.photos({"readme.txt"})[0]}); }),
      // Keyboard focus on the compression choice: a ring around the whole control.
      scene<Studio>("focus-on-segmented-control", [](Studio& s) {
         // A widget gets keyboard focus only in the active window, so the window is activated
         // first.
         s.window().activateWindow();
         for (auto* segment : s.content().options()->findChildren<SegmentButton*>()) {
           // Matches on the label and the checked state together, so it relies on smart
           // compression being the default choice. The Tab reason makes the focus count as coming
           // from the keyboard.
           if (segment->isChecked() && segment->text() == QStringLiteral("Smart compression"))
             segment->setFocus(Qt::TabFocusReason);
         }
         s.settle();
       }),
      scene<Studio>("menu-file", [](Studio& s) { s.openMenu(QStringLiteral("&File")); }),
      scene<Studio>("menu-help", [](Studio& s) { s.openMenu(QStringLiteral("&Help")); }),
      scene<Studio>("about", [](Studio& s) {
         // trigger() runs the connected code before it returns, so the dialog has to open without
         // blocking for settle() to be reached.
         s.mainWindow().aboutAction()->trigger();
         s.settle();
       }),
      scene<Studio>("keyboard-shortcuts", [](Studio& s) {
         s.mainWindow().keyboardShortcutsAction()->trigger();
         s.settle();
       }),
      // Two photos opened from the file manager while a run was going: asked about at its end.
      scene<Studio>("arrived-during-run", [](Studio& s) {
         s.batch().holdAfter(1, 1);
         s.model().start(s.photos({"IMG_0501.jpg", "IMG_0502.jpg"}));
         // Makes sure the first run is under way before more photos arrive; otherwise the second
         // start() would not meet a running one.
         waitUntil([&] { return s.batch().isHolding(); });
         s.model().start(s.photos({"Later/IMG_0601.jpg", "Later/IMG_0602.jpg"}));
         // The offer appears only once the first run has ended, which needs the release.
         s.batch().release();
         waitUntil([&] { return s.mainWindow().arrivedOfferBox() != nullptr; });
         s.settle();
       }),
      scene<Studio>("restore-originals", [](Studio& s) {
         // Photos optimized in place (any smaller bytes stand for the compressed file), one
         // without a backup and one edited since.
         const std::vector<fs::path> photos =
             s.photos({"Trip/IMG_0401.jpg", "Trip/IMG_0402.jpg", "Trip/IMG_0403.jpg", "Trip/IMG_0404.jpg"});
         // The third photo is left out, so it stays an empty file without a backup.
         for (const fs::path& photo : {photos[0], photos[1], photos[3]}) {
           const std::vector<uint8_t> original(4000, 'o');
           const std::vector<uint8_t> smaller(1500, 'c');
           // The original has to be on disk before save() replaces it, and the same bytes are
           // passed as .original.
           testing::writeFile(photo, original);
           const CancellationToken token;
           SafeOutput::save({.bytes = smaller, .original = original, .input = {photo, photo.filename().string()},
                             .output = OutputMode::replace, .exportFolder = std::nullopt, .changed = true},
                            token);
         }
         // Moves the last photo's modification time an hour ahead, so it looks edited since it was
         // saved, though its bytes are untouched.
         const struct timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
         ::utimensat(AT_FDCWD, photos[3].c_str(), later, 0);
         // The answer is queued before the action is triggered, as the scripted panel stands in
         // for the user choosing the Trip folder.
         s.panels().answers.push_back(std::vector<fs::path>{s.path("Trip")});
         s.mainWindow().restoreFolderAction()->trigger();
         // Waits for the dialog to exist before asking for its run, and then for that run to
         // finish, so the shot shows the outcome for all four photos.
         waitUntil([&] { return s.mainWindow().restoreDialog() && !s.mainWindow().restoreDialog()->run()->isRunning(); });
         s.settle();
       }),
  };
  return all;
}

}  // namespace
}  // namespace orbisk::app

// The exit status is whatever renderScenes() reports.
int main(int argc, char** argv) {
  return orbisk::testing::renderScenes(argc, argv, "orbisk_screenshots", orbisk::app::scenes());
}
