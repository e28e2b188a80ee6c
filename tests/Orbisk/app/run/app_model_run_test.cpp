// The run controller against the real scanner, batch and tools on small generated photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/support/app_model_fixture.h"
#include "Orbisk/app/support/app_test_support.h"
#include "support/heic_fixtures.h"
#include "Orbisk/app/support/stand_in_batch.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::generatedPhoto;
using testing::waitUntil;

// Runs are started on the fixture's AppModel and followed until isRunning() falls, because start()
// returns while the scan and the batch go on elsewhere and hand their steps to the GUI thread.
// Status lines collect in statuses_, while panels and reveal requests are answered and recorded by
// the fixture. Where timing or exact sizes matter, setRunProcessor() swaps in a scripted batch,
// and StandInBatch can hold a run so that results pile up before the model takes them. Settings
// are kept in a file that outlives the model, so calling makeModel() again imitates the next start
// of the application.
const QString kNothingFound =
    QStringLiteral("No supported photos found. Add JPEG or HEIC photos, or a folder containing them.");

class AppModelRunTest : public testing::AppModelTest {
 protected:
  // Tests call this again to imitate a restart. The connection belongs to the model it was made
  // on, so each new model needs its own; statuses_ is not cleared here, and a test that compares
  // the whole list after a restart clears it first.
  void makeModel() override {
    AppModelTest::makeModel();
    // Records every status line the model shows, in order.
    QObject::connect(model_.get(), &AppModel::currentNameChanged, model_.get(),
                     [this] { statuses_.push_back(model_->currentName()); });
  }

  // The check right after start() catches a start that was ignored, which would otherwise look
  // like a run already over. A failed ASSERT leaves only this helper, and the calling test goes
  // on.
  void runToEnd(const std::vector<fs::path>& locations) {
    model_->start(locations);
    ASSERT_TRUE(model_->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }, std::chrono::seconds(120)));
  }

  std::vector<QString> statuses_;
};

TEST_F(AppModelRunTest, OnePhotoRunShowsItsStatusesInOrderAndAddsToTheLifetimeTotal) {
  const fs::path input = place("Trip/IMG 1.jpg", generatedPhoto(1));
  model_->setCompression(CompressionMode::lossless);
  QSignalSpy scanning(model_.get(), &AppModel::isScanningChanged);

  model_->start({folder_ / "Trip"});
  EXPECT_TRUE(model_->isRunning());
  EXPECT_TRUE(model_->isScanning());
  EXPECT_EQ(model_->currentName(), QStringLiteral("Finding photos…"));
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));

  // The first line is set inside start(), before any event is handled, and the empty one clears
  // the display at the end. Between them the photo's name gives way to the waiting text as soon as
  // its result is in.
  EXPECT_EQ(statuses_, (std::vector<QString>{QStringLiteral("Finding photos…"), QStringLiteral("IMG 1.jpg"),
                                             QStringLiteral("Preparing next photos…"), QString()}));
  // One notice when scanning begins and one when it ends.
  EXPECT_EQ(scanning.count(), 2);
  EXPECT_FALSE(model_->isScanning());
  EXPECT_FALSE(model_->wasCancelled());
  EXPECT_EQ(model_->total(), 1);
  EXPECT_EQ(model_->completed(), 1);
  EXPECT_EQ(model_->progress(), 1.0);
  ASSERT_EQ(model_->results().size(), 1u);
  const OptimizationResult& result = model_->results().front();
  EXPECT_EQ(result.input(), input);
  EXPECT_EQ(result.status(), ResultStatus::optimized) << result.message();
  ASSERT_TRUE(result.output().has_value());
  EXPECT_TRUE(fs::exists(*result.output()));
  EXPECT_EQ(model_->optimizedCount(), 1);
  EXPECT_EQ(model_->errorCount(), 0);
  EXPECT_GT(model_->saved(), 0);
  // The input can still be measured after the run: saved() is above zero, so had the smaller
  // output replaced it, this size would be below originalBytes().
  EXPECT_EQ(model_->originalBytes(), static_cast<int64_t>(fs::file_size(input)));
  EXPECT_EQ(model_->lifetimeSaved(), model_->saved());
  // A second store reads the file afresh, which shows that the total was written by the end of the
  // run and not only held in memory.
  EXPECT_EQ(PreferencesStore(*PreferencesStore::defaultLocation()).numericValue("lifetimeSaved"),
            static_cast<double>(model_->saved()));
  EXPECT_EQ(model_->previewPhoto(), input);
  EXPECT_FALSE(model_->alertMessage().has_value());
}

TEST_F(AppModelRunTest, StartIsIgnoredForAnEmptyListAndWhileRunning) {
  QSignalSpy running(model_.get(), &AppModel::isRunningChanged);
  // An empty list must not even flicker: a run that began and ended at once would give two
  // notices.
  model_->start({});
  EXPECT_EQ(running.count(), 0);

  for (unsigned i = 0; i < 4; ++i) place("set/" + std::to_string(i) + ".jpg", generatedPhoto(i));
  place("other.jpg", generatedPhoto(9));
  model_->setCompression(CompressionMode::lossless);
  model_->start({folder_ / "set"});
  // This second start comes before any event is handled, so the first run is certainly still
  // marked as running.
  model_->start({folder_ / "other.jpg"});
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  EXPECT_EQ(model_->total(), 4);
  // One rise and one fall make a single run; a second run queued behind the first would bring the
  // count to 4.
  EXPECT_EQ(running.count(), 2);
  for (const auto& result : model_->results()) EXPECT_NE(result.input().filename(), "other.jpg");
}

TEST_F(AppModelRunTest, AFolderOfTextFilesFindsNothingAndAlerts) {
  place("notes/a.txt", {'a'});
  place("notes/b.md", {'b'});
  place("notes/c.pdf", {'c'});
  // Set before the run so that its survival can be checked: a run with no photo of its own has
  // nothing to put in the preview's place.
  model_->setPreviewNoiseEstimate(NoiseEstimate{2.0, 10, 8});
  runToEnd({folder_ / "notes"});
  EXPECT_EQ(model_->total(), 0);
  EXPECT_EQ(model_->ignored(), 3);
  EXPECT_EQ(model_->completed(), 0);
  // With a total of 0 there is nothing to divide by, and progress is defined as 0.0.
  EXPECT_EQ(model_->progress(), 0.0);
  EXPECT_EQ(model_->alertMessage(), kNothingFound);
  EXPECT_FALSE(model_->wasCancelled());
  EXPECT_TRUE(model_->previewNoiseEstimate().has_value()) << "a run that finds nothing leaves the preview alone";
  EXPECT_EQ(statuses_, (std::vector<QString>{QStringLiteral("Finding photos…"), QString()}));
}

TEST_F(AppModelRunTest, OnlyUnreadableItemsShowAsFailuresWithoutAlert) {
  // This path was never created. The scan reports it as a failed result without counting it as a
  // photo, so results() can hold more entries than total().
  runToEnd({folder_ / "vanished.jpg"});
  EXPECT_EQ(model_->total(), 0);
  ASSERT_EQ(model_->results().size(), 1u);
  EXPECT_EQ(model_->results().front().status(), ResultStatus::failed);
  EXPECT_EQ(model_->errorCount(), 1);
  // The alert is for runs with nothing to show; here the failed row already tells the user what
  // happened.
  EXPECT_FALSE(model_->alertMessage().has_value());
  EXPECT_EQ(model_->lifetimeSaved(), 0) << "scanner failures are not counted";
}

TEST_F(AppModelRunTest, ARunReplacesThePreviewPhotoAndClearsItsEstimateOnlyWhenItChanges) {
  const fs::path first = place("p/a.jpg", generatedPhoto(1, 64, 48));
  place("p/b.jpg", generatedPhoto(2, 64, 48));
  model_->setCompression(CompressionMode::lossless);
  script_->answers.push_back(std::vector<fs::path>{first});
  ASSERT_EQ(model_->choosePreviewPhoto(), first);
  model_->setPreviewNoiseEstimate(NoiseEstimate{1.0, 4, 4});
  // The folder's first photo is the one already on preview, so the run sets the same path again
  // and the estimate measured on it stays valid.
  runToEnd({folder_ / "p"});
  EXPECT_EQ(model_->previewPhoto(), first);
  EXPECT_TRUE(model_->previewNoiseEstimate().has_value()) << "same photo: estimate kept";

  // A different photo makes the old estimate meaningless, so it has to be cleared together with
  // the change.
  runToEnd({folder_ / "p/b.jpg"});
  EXPECT_EQ(model_->previewPhoto(), folder_ / "p/b.jpg");
  EXPECT_FALSE(model_->previewNoiseEstimate().has_value());
}

TEST_F(AppModelRunTest, CancelKeepsStoppingSafelyUntilFinish) {
  // Numbers from 100 to 123 keep three digits, so sorting by name and by number agree. The photos
  // are large and many enough to leave work over when the cancel comes.
  for (unsigned i = 0; i < 24; ++i) place("many/" + std::to_string(100 + i) + ".jpg", generatedPhoto(i, 640, 480));
  model_->start({folder_ / "many"});
  // The second condition ends the wait early if the run finishes first, and the next check then
  // names that cause instead of a timeout.
  ASSERT_TRUE(waitUntil([&] { return model_->completed() >= 1 || !model_->isRunning(); }));
  ASSERT_TRUE(model_->isRunning()) << "the run ended before it could be cancelled";
  // Marks where the statuses after the cancel begin, so that the stopping text is the entry at
  // this index.
  const size_t before = statuses_.size();
  model_->cancel();
  EXPECT_EQ(model_->currentName(), QStringLiteral("Stopping safely…"));
  EXPECT_TRUE(model_->isRunning());
  // Stopping does not block the GUI thread: the cancel call returned while the run goes on.
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  ASSERT_GT(statuses_.size(), before);
  // The last entry is left out here because it is the empty line of the finished run, checked on
  // its own below.
  for (size_t i = before; i + 1 < statuses_.size(); ++i) EXPECT_EQ(statuses_[i], QStringLiteral("Stopping safely…"));
  EXPECT_EQ(statuses_.back(), QString());
  EXPECT_TRUE(model_->wasCancelled());
  EXPECT_LT(model_->completed(), 24);
  EXPECT_EQ(static_cast<int64_t>(model_->results().size()), model_->completed());
  // No half-written result: every output named by a result is whole and nothing temporary is left.
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    // With a start position of 0, rfind can match only at the beginning, so this asks whether the
    // name starts with the prefix.
    EXPECT_EQ(entry.path().filename().string().rfind(".orbisk-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(AppModelRunTest, ResetIsRefusedDuringARunAndKeepsTheLifetimeTotalAfterwards) {
  for (unsigned i = 0; i < 6; ++i) place("r/" + std::to_string(i) + ".jpg", generatedPhoto(i));
  model_->setCompression(CompressionMode::lossless);
  model_->start({folder_ / "r"});
  ASSERT_TRUE(waitUntil([&] { return model_->completed() >= 1 || !model_->isRunning(); }));
  // Six small photos may all be done by now, so the refusal is checked only if the run is still
  // going.
  if (model_->isRunning()) {
    const auto completed = model_->completed();
    model_->reset();
    // The run may add results in the meantime, so the count may rise but must not fall back to 0.
    EXPECT_GE(model_->completed(), completed);
    EXPECT_FALSE(model_->results().empty());
  }
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  // Read only after the run has ended, as the total can still grow until then.
  const int64_t lifetime = model_->lifetimeSaved();
  ASSERT_EQ(model_->completed(), 6);
  model_->reset();
  EXPECT_TRUE(model_->results().empty());
  EXPECT_EQ(model_->completed(), 0);
  EXPECT_EQ(model_->total(), 0);
  EXPECT_EQ(model_->ignored(), 0);
  EXPECT_FALSE(model_->wasCancelled());
  EXPECT_EQ(model_->lifetimeSaved(), lifetime);
}

TEST_F(AppModelRunTest, RevealShowsTheFirstTwentySavedOutputsInOneRequest) {
  for (unsigned i = 0; i < 25; ++i) place("r/ok " + std::to_string(10 + i) + ".jpg", generatedPhoto(i, 48, 32));
  for (unsigned i = 0; i < 3; ++i) place("r/bad " + std::to_string(i) + ".jpg", {'n', 'o', 'p', 'e'});
  model_->setCompression(CompressionMode::lossless);
  runToEnd({folder_ / "r"});
  ASSERT_EQ(model_->errorCount(), 3);
  model_->revealResults();
  ASSERT_EQ(reveals_->size(), 1u);
  std::vector<fs::path> expected;
  for (const auto& result : model_->results()) {
    // Failed photos have no output and take none of the twenty places. The list is rebuilt from
    // results(), so the check holds in whatever order the photos finished: 25 outputs are cut to
    // the first 20.
    if (result.output() && expected.size() < 20) expected.push_back(*result.output());
  }
  EXPECT_EQ(reveals_->front(), expected);
  EXPECT_EQ(expected.size(), 20u);

  // Emptied so that the request from the first run cannot be mistaken for one from the second.
  reveals_->clear();
  runToEnd({folder_ / "r/bad 0.jpg", folder_ / "r/bad 1.jpg"});
  model_->revealResults();
  EXPECT_TRUE(reveals_->empty()) << "only failures: nothing to show";
}

TEST_F(AppModelRunTest, AHEICThatGrewLowersTheLifetimeTotal) {
  const std::string settings = "{\"lifetimeSaved\": 12345.9}";
  fs::create_directories(PreferencesStore::defaultLocation()->parent_path());
  testing::writeFile(*PreferencesStore::defaultLocation(), std::vector<uint8_t>(settings.begin(), settings.end()));
  // The stored total is read when a model is made, so the file has to be in place first.
  makeModel();
  // The fraction is dropped, not rounded: 12345.9 becomes 12345.
  ASSERT_EQ(model_->lifetimeSaved(), 12345);

  testing::HEICRecipe recipe;
  recipe.width = 256;
  recipe.height = 192;
  // A low quality keeps the HEIC small, which makes it likely that its converted copy is larger;
  // the ASSERT below makes sure of it.
  recipe.quality = 20;
  place("IMG_0001.HEIC", testing::makeHEIC(recipe));
  runToEnd({folder_ / "IMG_0001.HEIC"});
  ASSERT_EQ(model_->results().size(), 1u);
  const OptimizationResult& result = model_->results().front();
  ASSERT_EQ(result.status(), ResultStatus::converted) << result.message();
  ASSERT_GT(result.outputBytes(), result.originalBytes()) << "the fixture must grow to show this";
  EXPECT_LT(model_->saved(), 0);
  EXPECT_EQ(model_->optimizedCount(), 0);
  // saved() is original minus output and so negative here: a copy 500 bytes larger would take the
  // total from 12345 to 11845.
  EXPECT_EQ(model_->lifetimeSaved(), 12345 + model_->saved());
  EXPECT_EQ(PreferencesStore(*PreferencesStore::defaultLocation()).numericValue("lifetimeSaved"),
            static_cast<double>(12345 + model_->saved()));
}

TEST_F(AppModelRunTest, FolderOutputWithoutAFolderAsksForOneAndACancelStartsNothing) {
  place("x.jpg", generatedPhoto(1, 48, 32));
  model_->setOutput(OutputMode::folder);
  script_->answers.push_back(std::vector<fs::path>{folder_ / "x.jpg"});  // the photo panel
  script_->answers.push_back(std::nullopt);                              // export folder: cancelled
  model_->chooseFiles();
  ASSERT_EQ(script_->shown.size(), 2u);
  EXPECT_EQ(script_->shown[0].title, QStringLiteral("Choose photos"));
  EXPECT_EQ(script_->shown[0].prompt, QStringLiteral("Optimize"));
  EXPECT_EQ(script_->shown[0].kind, OpenPanelRequest::Kind::photos);
  EXPECT_EQ(script_->shown[1].title, QStringLiteral("Choose export folder"));
  EXPECT_EQ(script_->shown[1].prompt, QStringLiteral("Use this folder"));
  EXPECT_EQ(script_->shown[1].kind, OpenPanelRequest::Kind::exportFolder);
  EXPECT_FALSE(model_->isRunning());
  EXPECT_FALSE(model_->alertMessage().has_value());

  // Chosen this time: the folder is kept and the run exports into it.
  const fs::path out = folder_ / "Exports";
  fs::create_directory(out);
  script_->answers.push_back(std::vector<fs::path>{out});
  // This start names its photo directly, so the one queued answer goes to the export folder panel.
  runToEnd({folder_ / "x.jpg"});
  EXPECT_EQ(model_->exportFolder(), out);
  ASSERT_EQ(model_->results().size(), 1u);
  ASSERT_TRUE(model_->results().front().output().has_value()) << model_->results().front().message();
  EXPECT_EQ(model_->results().front().output()->parent_path(), out);
}

// Files opened from the system while a start waits for its export folder: like during a run, they
// start nothing (no second panel over the first), and the first start goes on with its own; they
// are offered when it ends, or at once when the panel is cancelled.
TEST_F(AppModelRunTest, FilesOpenedWhileTheExportFolderPanelIsUpAreOfferedLater) {
  place("first/x.jpg", generatedPhoto(1, 48, 32));
  place("later/y.jpg", generatedPhoto(2, 48, 32));
  place("later/z.jpg", generatedPhoto(3, 48, 32));
  const fs::path out = folder_ / "Exports";
  fs::create_directory(out);
  model_->setOutput(OutputMode::folder);
  // One answer should be enough. The spare one lets a wrongly opened second panel succeed too, so
  // the mistake shows in the panel count.
  script_->answers = {std::vector<fs::path>{out}, std::vector<fs::path>{out}};
  // Runs while the panel is up, so start() is entered again from inside the first start(). The
  // size check limits this to the first panel; otherwise a wrongly opened second one would start
  // yet another.
  script_->whileShown = [this](const OpenPanelRequest&) {
    if (script_->shown.size() == 1) model_->start({folder_ / "later"});
  };
  runToEnd({folder_ / "first"});
  EXPECT_EQ(script_->shown.size(), 1u);
  EXPECT_EQ(model_->total(), 1);
  ASSERT_EQ(model_->results().size(), 1u);
  EXPECT_EQ(model_->results().front().input(), folder_ / "first/x.jpg");
  // The offer holds the folder as it was given, not the two photos inside it.
  EXPECT_EQ(model_->arrivedOffer(), std::vector<fs::path>{folder_ / "later"});
  model_->declineArrivedOffer();

  // The first run left an export folder behind; without clearing it the next start would not ask,
  // and no panel would be up.
  model_->setExportFolder(std::nullopt);
  script_->answers = {std::nullopt};
  // Clearing the record makes the next panel number one again, so the hook above opens the later
  // folder once more.
  script_->shown.clear();
  model_->start({folder_ / "first"});
  EXPECT_FALSE(model_->isRunning());
  EXPECT_EQ(model_->arrivedOffer(), std::vector<fs::path>{folder_ / "later"}) << "offered once the panel is gone";
}

// Where each panel opens: the user's Pictures folder (from the XDG user dirs) until a choice has
// been made, then the folder of the last choice, kept in the settings for the next start; a last
// folder that has gone gives way to Pictures, and no Pictures folder to the home folder. Never the
// working folder, wherever the application was started from.
TEST_F(AppModelRunTest, PanelsOpenInTheLastFolderUsedElsePicturesNeverTheWorkingFolder) {
  const fs::path pictures = folder_ / "My Pictures";
  fs::create_directories(pictures);
  const fs::path userDirs = fs::path(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()) / "user-dirs.dirs";
  const std::string line = "XDG_PICTURES_DIR=\"" + pictures.string() + "\"\n";
  testing::writeFile(userDirs, std::vector<uint8_t>(line.begin(), line.end()));
  const fs::path workingFolder = fs::current_path();
  // Moving the working folder to a known place makes it recognizable, so the last loop can find it
  // among the start folders of the panels.
  fs::current_path(folder_.path());
  // Runs on an early return from a failed ASSERT as well. The process must leave the temporary
  // folder before that is removed, and the directories file must not affect later tests.
  const auto restore = qScopeGuard([&] {
    fs::current_path(workingFolder);
    fs::remove(userDirs);
  });
  const auto lastStart = [&] { return script_->shown.back().startFolder; };

  model_->chooseFiles();  // cancelled
  EXPECT_EQ(lastStart(), pictures);

  // Photos chosen in Trip: every panel now opens there, also after the next start.
  place("Trip/a.jpg", generatedPhoto(1, 16, 16));
  script_->answers.push_back(std::vector<fs::path>{folder_ / "Trip/a.jpg"});
  model_->chooseFiles();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  // The plus sign turns each lambda into a plain function pointer; the list needs one element
  // type, and every lambda has its own. All four panels are cancelled, which must leave the
  // remembered folder as it was.
  for (const auto ask : {+[](AppModel& m) { m.chooseFolder(); }, +[](AppModel& m) { m.chooseExportFolder(); },
                         +[](AppModel& m) { m.choosePreviewPhoto(); }, +[](AppModel& m) { m.chooseRestorePhotos(); }}) {
    ask(*model_);
    EXPECT_EQ(lastStart(), folder_ / "Trip");
  }
  // A new model knows the last folder only from the settings file, so this checks that it was
  // saved.
  makeModel();
  model_->chooseFiles();
  EXPECT_EQ(lastStart(), folder_ / "Trip");

  // A folder chosen: the next panel opens beside it, where it can be seen and chosen again.
  fs::create_directories(folder_ / "Albums/Summer");
  script_->answers.push_back(std::vector<fs::path>{folder_ / "Albums/Summer"});
  // As with photos, the parent of the choice is remembered: Trip/a.jpg gave Trip, and
  // Albums/Summer gives Albums.
  model_->chooseExportFolder();
  model_->chooseFolder();
  EXPECT_EQ(lastStart(), folder_ / "Albums");

  fs::remove_all(folder_ / "Albums");
  model_->chooseFiles();
  EXPECT_EQ(lastStart(), pictures) << "the last folder is gone";
  fs::remove_all(pictures);
  model_->chooseFiles();
  EXPECT_EQ(lastStart(), fs::path(QDir::homePath().toStdString())) << "no Pictures folder either";
  for (const auto& request : script_->shown) EXPECT_NE(request.startFolder, folder_.path());
}

TEST_F(AppModelRunTest, PreviewPanelOffersHEICOnlyInSmartModeAndNothingDuringARun) {
  model_->setCompression(CompressionMode::lossless);
  EXPECT_FALSE(model_->choosePreviewPhoto().has_value());
  model_->setCompression(CompressionMode::smart);
  EXPECT_FALSE(model_->choosePreviewPhoto().has_value());
  ASSERT_EQ(script_->shown.size(), 2u);
  EXPECT_EQ(script_->shown[0].title, QStringLiteral("Choose a photo to preview"));
  EXPECT_EQ(script_->shown[0].prompt, QStringLiteral("Preview"));
  EXPECT_FALSE(script_->shown[0].namePatterns.contains(QStringLiteral("*.heic")));
  // Both cases are listed, since a filter that tells them apart would hide names such as
  // IMG_1.JPG.
  EXPECT_TRUE(script_->shown[0].namePatterns.contains(QStringLiteral("*.JPG")));
  EXPECT_TRUE(script_->shown[1].namePatterns.contains(QStringLiteral("*.heic")));
  EXPECT_TRUE(script_->shown[1].namePatterns.contains(QStringLiteral("*.HEIF")));

  place("y.jpg", generatedPhoto(1, 48, 32));
  model_->start({folder_ / "y.jpg"});
  // The run was started just above and no event has been handled since, so both commands meet a
  // running model.
  EXPECT_FALSE(model_->choosePreviewPhoto().has_value());
  model_->chooseFiles();
  EXPECT_EQ(script_->shown.size(), 2u) << "no panel opens during a run";
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
}

TEST_F(AppModelRunTest, SeveralPhotosAtOnceShowTheirCountAndResultsArriveInBatchOrder) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) place(std::string("s/") + name, generatedPhoto(1, 16, 16));
  // A processing stage that starts all three photos before the first result, from three threads.
  model_->setRunProcessor([](const std::vector<InputFile>& files, const OptimizationOptions&, const CancellationToken&,
                             const BatchStartHandler& onStart, const BatchResultHandler& onResult) {
    std::vector<std::thread> starters;
    for (const auto& file : files) starters.emplace_back([&onStart, &file] { onStart(file); });
    // Joining before the first result guarantees three photos in progress at once, and keeps the
    // captured references to onStart and file valid for as long as the threads use them.
    for (auto& starter : starters) starter.join();
    for (const auto& file : files) {
      onResult(OptimizationResult(file.path, file.path, 1000, 600, 16, 16, ResultStatus::optimized, "Smart compression"));
    }
  });
  runToEnd({folder_ / "s"});
  // The first start shows its photo's name (whichever thread came first).
  ASSERT_EQ(statuses_.size(), 8u);
  statuses_[1] = QStringLiteral("<first>");
  // Three starts give a name, then 2, then 3 in progress. The results of a and b take it to 2 and
  // then 1, where the name of the photo left is shown again, and the result of c leaves none.
  EXPECT_EQ(statuses_, (std::vector<QString>{QStringLiteral("Finding photos…"), QStringLiteral("<first>"),
                                             QStringLiteral("Processing 2 photos…"), QStringLiteral("Processing 3 photos…"),
                                             QStringLiteral("Processing 2 photos…"), QStringLiteral("c.jpg"),
                                             QStringLiteral("Preparing next photos…"), QString()}));
  EXPECT_EQ(model_->completed(), 3);
  // Each photo goes from 1000 to 600 bytes, so three of them save 3 × 400 = 1200.
  EXPECT_EQ(model_->lifetimeSaved(), 1200);
  ASSERT_EQ(model_->results().size(), 3u);
  EXPECT_EQ(model_->results()[0].input().filename(), "a.jpg");
  EXPECT_EQ(model_->results()[2].input().filename(), "c.jpg");
}

// A run whose photos all finish before the GUI thread takes any of them: the whole stream waits in
// the hand-over at once, as with thousands of quick results.
class AppModelStreamTest : public AppModelRunTest {
 protected:
  static constexpr size_t kPhotos = 150;

  // Empty photos "IMG_1000.jpg"…; the stand-in batch does not read them.
  void placeStream() {
    // Numbers from 1000 to 1149 keep four digits, so order by name is order by number.
    for (size_t i = 0; i < kPhotos; ++i) place("stream/IMG_" + std::to_string(1000 + i) + ".jpg", {});
  }

  // Every fifth photo fails; the others save 1000 + i − 600 bytes. Records the batch's order.
  testing::StandInBatch::Maker maker() {
    // The shared pointer is copied into the maker, so the list lives as long as the batch can
    // write to it. It has no lock: tests read it only after the run has ended.
    return [order = order_](const InputFile& file, size_t i) {
      order->push_back(file.path);
      // Indexes 2, 7, 12 and so on up to 147 fail, 30 of the 150. They carry sizes of 0 and so add
      // nothing to the sums.
      if (i % 5 == 2)
        return OptimizationResult(file.path, std::nullopt, 0, 0, 0, 0, ResultStatus::failed, "Unreadable");
      return testing::optimizedResult(file, 1000 + static_cast<int64_t>(i), 600);
    };
  }

  // Holds the run once every result is handed over, without letting the GUI thread take any.
  static void waitForHold(const testing::StandInBatch& batch) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Plain sleeping is essential: waitUntil() would handle events, and the model would begin to
    // take results before all of them are waiting. The time limit turns a batch that never holds
    // into a failure instead of a hang.
    while (!batch.isHolding() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(batch.isHolding());
  }

  std::shared_ptr<std::vector<fs::path>> order_ = std::make_shared<std::vector<fs::path>>();
};

TEST_F(AppModelStreamTest, ResultsHandedOverTogetherKeepTheirOrderInOneSliceOrOneAPass) {
  struct Case {
    const char* name;
    std::chrono::milliseconds budget;
    int resultNotices;  // resultsChanged: the scan's, then one per slice of results
  };
  // Without a limit one pass takes all the results, which gives 2 notices with the scan's. With a
  // budget of 0 each pass stops after one step, so 150 results give 150 notices, 151 in all.
  for (const Case& c : {Case{"unlimited", std::chrono::milliseconds::max(), 2},
                        Case{"one step a pass", std::chrono::milliseconds(0), 1 + static_cast<int>(kPhotos)}}) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(folder_ / "stream", ignored);
    // The settings must be gone before the model is made, or the second case would start from the
    // lifetime total of the first.
    fs::remove_all(PreferencesStore::defaultLocation()->parent_path(), ignored);
    makeModel();
    statuses_.clear();
    order_->clear();
    placeStream();
    testing::StandInBatch batch(maker());
    model_->setRunProcessor(batch.processor());
    model_->setApplyBudget(c.budget);
    batch.holdAfter(kPhotos, 0);
    QSignalSpy notices(model_.get(), &AppModel::resultsChanged);

    model_->start({folder_ / "stream"});
    // The order matters: the results are all waiting before the batch is let go, and only the wait
    // after that handles events and lets the model take them.
    waitForHold(batch);
    batch.release();
    ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));

    EXPECT_EQ(notices.count(), c.resultNotices);
    ASSERT_EQ(model_->results().size(), kPhotos);
    ASSERT_EQ(order_->size(), kPhotos);
    int64_t saved = 0, original = 0, failed = 0;
    // The sums are built from the results themselves, so each counter is compared with the list it
    // summarizes. The 120 photos that succeed save 400 + i bytes each, 56940 in total.
    for (size_t i = 0; i < kPhotos; ++i) {
      const OptimizationResult& result = model_->results()[i];
      EXPECT_EQ(result.input(), (*order_)[i]) << i;
      saved += result.originalBytes() - result.outputBytes();
      original += result.originalBytes();
      failed += result.status() == ResultStatus::failed;
    }
    EXPECT_EQ(order_->front().filename(), "IMG_1000.jpg");
    EXPECT_EQ(model_->completed(), static_cast<int64_t>(kPhotos));
    EXPECT_EQ(model_->errorCount(), failed);
    EXPECT_EQ(model_->optimizedCount(), static_cast<int64_t>(kPhotos) - failed);
    EXPECT_EQ(model_->outputCount(), static_cast<int64_t>(kPhotos) - failed);
    EXPECT_EQ(model_->saved(), saved);
    EXPECT_EQ(model_->originalBytes(), original);
    EXPECT_EQ(model_->lifetimeSaved(), saved);
    EXPECT_EQ(PreferencesStore(*PreferencesStore::defaultLocation()).numericValue("lifetimeSaved"),
              static_cast<double>(saved));
    // Every photo's name showed while it was in progress, in the batch's order.
    std::vector<QString> expected{QStringLiteral("Finding photos…")};
    // A name and a waiting line for each photo, with one line before and one after, make 302
    // statuses. The list is the same for both budgets, so applying many results in one pass must
    // not skip any of them.
    for (const fs::path& input : *order_) {
      expected.push_back(QString::fromStdString(input.filename().string()));
      expected.push_back(QStringLiteral("Preparing next photos…"));
    }
    expected.push_back(QString());
    EXPECT_EQ(statuses_, expected);
    EXPECT_FALSE(model_->wasCancelled());
  }
}

TEST_F(AppModelStreamTest, StoppingWhileResultsWaitKeepsThoseResultsInOrderAndStopsThere) {
  placeStream();
  testing::StandInBatch batch(maker());
  model_->setRunProcessor(batch.processor());
  batch.holdAfter(kPhotos / 2, 1);

  model_->start({folder_ / "stream"});
  waitForHold(batch);
  // No event has been handled since the start, so the 75 results are still waiting when the stop
  // is requested.
  model_->cancel();
  EXPECT_EQ(model_->currentName(), QStringLiteral("Stopping safely…"));
  // Created after the start, so it counts only the fall at the end.
  QSignalSpy finished(model_.get(), &AppModel::isRunningChanged);
  batch.release();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));

  EXPECT_TRUE(model_->wasCancelled());
  ASSERT_EQ(model_->results().size(), kPhotos / 2);
  for (size_t i = 0; i < kPhotos / 2; ++i) EXPECT_EQ(model_->results()[i].input(), (*order_)[i]) << i;
  EXPECT_EQ(model_->completed(), static_cast<int64_t>(kPhotos / 2));
  // The scan had found all 150 photos before the stop; only the number of results is cut to 75.
  EXPECT_EQ(model_->total(), static_cast<int64_t>(kPhotos));
  EXPECT_EQ(model_->lifetimeSaved(), model_->saved());
  // The results applied after the stop did not bring a photo's name back.
  const auto stopping = std::find(statuses_.begin(), statuses_.end(), QStringLiteral("Stopping safely…"));
  // Checked before the range is built, since a missing stopping line would leave an empty range
  // and hide the real cause.
  ASSERT_NE(stopping, statuses_.end());
  EXPECT_EQ(std::vector<QString>(stopping, statuses_.end()),
            (std::vector<QString>{QStringLiteral("Stopping safely…"), QString()}));
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(AppModelRunTest, ABatchErrorAlertsAndKeepsTheResultsSoFar) {
  place("e/a.jpg", generatedPhoto(1, 16, 16));
  place("e/b.jpg", generatedPhoto(2, 16, 16));
  model_->setRunProcessor([](const std::vector<InputFile>& files, const OptimizationOptions&, const CancellationToken&,
                             const BatchStartHandler& onStart, const BatchResultHandler& onResult) {
    onStart(files[0]);
    onResult(OptimizationResult(files[0].path, std::nullopt, 10, 10, 1, 1, ResultStatus::unchanged, "Kept"));
    // Thrown after one photo is done and before the second has started, so exactly one result is
    // there to be kept.
    throw std::runtime_error("No space left on the export disk");
  });
  runToEnd({folder_ / "e"});
  // The text of the exception reaches the user unchanged.
  EXPECT_EQ(model_->alertMessage(), QStringLiteral("No space left on the export disk"));
  EXPECT_FALSE(model_->wasCancelled());
  EXPECT_EQ(model_->results().size(), 1u);
  EXPECT_EQ(model_->currentName(), QString());
}

TEST_F(AppModelRunTest, DestroyingTheModelDuringARunStopsItsWorker) {
  // Eight larger photos keep the worker busy while the model is destroyed.
  for (unsigned i = 0; i < 8; ++i) place("d/" + std::to_string(i) + ".jpg", generatedPhoto(i, 640, 480));
  model_->start({folder_ / "d"});
  model_.reset();  // cancels and waits for the worker; queued steps for the model are dropped
  // Handles whatever is still queued: a step that reached for the destroyed model would run here,
  // inside the test.
  QCoreApplication::processEvents();
  // There is no value left to compare; the test passes by getting here without a crash or an
  // endless wait.
  SUCCEED();
}

}  // namespace
}  // namespace orbisk::app
