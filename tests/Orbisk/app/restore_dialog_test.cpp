// File → "Restore Originals…": the panel it asks with, the dialog that shows the restore of real
// photos optimized in place, and quitting while a restore is in progress.
#include "Orbisk/app/restore_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "Orbisk/app/main_window.h"
#include "Orbisk/app/run/restore_run.h"
#include "OrbiskCore/pipeline/original_restore.h"
#include "OrbiskCore/pipeline/safe_output.h"
#include "support/app_model_fixture.h"
#include "support/app_test_support.h"

namespace orbisk::app::restore_dialog_test {
namespace {

namespace fs = std::filesystem;
using testing::generatedPhoto;
using testing::readFile;
using testing::waitUntil;
using Bytes = std::vector<uint8_t>;

// The tests drive a MainWindow built on the fixture's model and answer its file panels from a
// script: answers queued in script_ before a command is triggered are what its panel returns, and
// script_->shown keeps each request. optimizedPhoto() prepares the disk by running the real
// replacing save and remembers both versions of the bytes, so a restored file can be compared
// exactly. A restore goes on after the command has returned, so the tests wait for dialog->run()
// to end before they read final texts or files.
class RestoreOriginalsTest : public testing::AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    window_ = std::make_unique<MainWindow>(*model_);
  }
  void TearDown() override {
    // The window was built on *model_, so it has to go while the model still exists.
    window_.reset();
    model_.reset();
  }

  // A photo that "Optimize originals" replaced: `name` holds smaller bytes, its backup the original.
  void optimizedPhoto(const std::string& name, unsigned seed) {
    const Bytes original = generatedPhoto(seed, 64, 48);
    const fs::path path = place(name, original);
    originals_[path] = original;
    compressed_[path] = Bytes(original.begin(), original.end() - 16);  // any smaller bytes do
    const SafeOutput::SaveRequest request{.bytes = compressed_[path],
                                          .original = original,
                                          .input = {path, path.filename().string()},
                                          .output = OutputMode::replace,
                                          .exportFolder = std::nullopt,
                                          .changed = true};
    const CancellationToken token;
    // Calling the real save puts the backup where the pipeline keeps it, so the restore is tested
    // against that layout and not an imitation.
    SafeOutput::save(request, token);
  }

  std::unique_ptr<MainWindow> window_;
  // Both maps are keyed by full path and filled by optimizedPhoto() alone; photos that a test only
  // places do not appear here.
  std::map<fs::path, Bytes> originals_;
  std::map<fs::path, Bytes> compressed_;
};

TEST_F(RestoreOriginalsTest, MenuCommandsAskForPhotosOrAFolderAndShowEachOutcome) {
  // One photo with a backup and one without, in the same folder, make a single restore report both
  // outcomes.
  optimizedPhoto("Trip/IMG_0001.jpg", 1);
  const fs::path plain = place("Trip/IMG_0002.jpg", generatedPhoto(2, 64, 48));
  window_->show();

  // Cancelling the panel opens nothing.
  ASSERT_TRUE(window_->restoreAction()->isEnabled());
  // No answer is queued, which the script treats as a cancelled panel; the request is still
  // recorded.
  window_->restoreAction()->trigger();
  ASSERT_EQ(script_->shown.size(), 1u);
  EXPECT_EQ(script_->shown.front().title, QStringLiteral("Restore Originals"));
  EXPECT_EQ(script_->shown.front().prompt, QStringLiteral("Restore"));
  EXPECT_EQ(script_->shown.front().kind, OpenPanelRequest::Kind::photos);
  EXPECT_EQ(window_->restoreDialog(), nullptr);

  script_->answers.push_back(std::vector<fs::path>{folder_ / "Trip"});
  window_->restoreFolderAction()->trigger();
  ASSERT_EQ(script_->shown.size(), 2u);
  EXPECT_EQ(script_->shown.back().title, QStringLiteral("Restore Originals in a Folder"));
  EXPECT_EQ(script_->shown.back().prompt, QStringLiteral("Restore"));
  EXPECT_EQ(script_->shown.back().kind, OpenPanelRequest::Kind::folder);
  RestoreDialog* dialog = window_->restoreDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Restore Originals"));
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // The dialog is there as soon as the command returns, but its summary and rows are final only
  // once the run has ended.
  ASSERT_TRUE(waitUntil([&] { return !dialog->run()->isRunning(); }));

  EXPECT_EQ(dialog->statusLabel()->text(), QStringLiteral("1 restored · 1 without a backup"));
  ASSERT_EQ(dialog->resultsList()->count(), 2);
  EXPECT_EQ(dialog->resultsList()->item(0)->text(),
            QStringLiteral("IMG_0001.jpg\nOriginal restored. The compressed version is kept in “.Orbisk Backups”."));
  EXPECT_EQ(dialog->resultsList()->item(1)->text(),
            QStringLiteral("IMG_0002.jpg\nNo backup of this photo in “.Orbisk Backups”."));
  EXPECT_EQ(dialog->resultsList()->item(0)->toolTip(), QString::fromStdString((folder_ / "Trip/IMG_0001.jpg").string()));
  for (const auto& [path, original] : originals_) EXPECT_EQ(readFile(path), original);

  EXPECT_EQ(dialog->button()->text(), QStringLiteral("Close"));
  dialog->button()->click();
  // The window may let go of the dialog after click() has returned, so the null pointer is waited
  // for.
  EXPECT_TRUE(waitUntil([&] { return window_->restoreDialog() == nullptr; }));
}

TEST_F(RestoreOriginalsTest, UnavailableDuringACompressionRun) {
  for (unsigned i = 0; i < 12; ++i) place("long/" + std::to_string(i) + ".jpg", generatedPhoto(i, 640, 480));
  window_->show();
  model_->start({folder_ / "long"});
  for (QAction* restore : {window_->restoreAction(), window_->restoreFolderAction()}) {
    EXPECT_FALSE(restore->isEnabled());
    // Triggering from code shows that a disabled command asks for nothing, not merely that it
    // looks disabled.
    restore->trigger();
  }
  EXPECT_TRUE(script_->shown.empty());
  model_->cancel();
  // cancel() only requests the stop; the commands are checked again once the run has really ended.
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  EXPECT_TRUE(window_->restoreAction()->isEnabled());
  EXPECT_TRUE(window_->restoreFolderAction()->isEnabled());
}

// Quitting while photos are being restored stops the restore between two steps and closes only
// once it has ended; every photo holds either its original or its compressed bytes.
TEST_F(RestoreOriginalsTest, QuittingDuringARestoreStopsItSafely) {
  // Forty photos give the restore enough work to be still running when the quit arrives.
  for (unsigned i = 0; i < 40; ++i) optimizedPhoto("Many/" + std::to_string(i) + ".jpg", i + 10);
  window_->show();
  script_->answers.push_back(std::vector<fs::path>{folder_ / "Many"});
  window_->restoreFolderAction()->trigger();
  // A QPointer turns null if the dialog is deleted, so the check after the window has hidden
  // guards the reads that follow.
  QPointer<RestoreDialog> dialog = window_->restoreDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->run()->isRunning());

  window_->quitAction()->trigger();
  EXPECT_TRUE(window_->isQuitPending());
  ASSERT_TRUE(waitUntil([&] { return !window_->isVisible(); }));
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->run()->isRunning());
  EXPECT_TRUE(dialog->run()->wasCancelled()) << dialog->statusLabel()->text().toStdString();
  // "Stopped." is eight characters long; the text after it is left out because it can depend on
  // how far the restore got.
  EXPECT_EQ(dialog->statusLabel()->text().left(8), QStringLiteral("Stopped."));
  for (const auto& [path, original] : originals_) {
    // Where the stop falls is not fixed, so either version is accepted for each photo; a
    // half-written file would match neither.
    const Bytes now = readFile(path);
    EXPECT_TRUE(now == original || now == compressed_[path]) << path;
  }
}

}  // namespace
}  // namespace orbisk::app::restore_dialog_test
