// The application frame: the one window, its menu, files opened from the system and quitting
// during a run.
#include "Orbisk/app/main_window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include "Orbisk/app/app_delegate.h"
#include "Orbisk/app/content_view.h"
#include "Orbisk/app/footer_bar.h"
#include "Orbisk/app/termination_signals.h"
#include "support/app_model_fixture.h"
#include "support/app_test_support.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::generatedPhoto;
using testing::waitUntil;

class MainWindowTest : public testing::AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    window_ = std::make_unique<MainWindow>(*model_);
    QObject::connect(window_.get(), &MainWindow::contentAppeared, &delegate_,
                     [this] { delegate_.connectModel(model_.get()); });
  }
  void TearDown() override {
    window_.reset();
    model_.reset();
  }

  // A run long enough to be caught while in progress.
  void startLongRun() {
    for (unsigned i = 0; i < 16; ++i) place("long/" + std::to_string(i) + ".jpg", generatedPhoto(i, 640, 480));
    model_->start({folder_ / "long"});
  }

  AppDelegate delegate_;
  std::unique_ptr<MainWindow> window_;
};

// At its smallest the window still gives its content the content's whole minimum size: the menu
// bar comes on top of it, so the footer is never clipped.
TEST_F(MainWindowTest, OneWindowTitledOrbiskWithItsSizes) {
  window_->show();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Orbisk"));
  EXPECT_EQ(window_->size(), QSize(900, 740));
  EXPECT_NE(window_->centralWidget(), nullptr);
  window_->resize(400, 300);
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  auto* content = static_cast<ContentView*>(window_->centralWidget());
  EXPECT_EQ(content->size(), QSize(760, 680));
  EXPECT_EQ(window_->size(), QSize(760, 680 + window_->menuBar()->height()));
  const QRect footer(content->footer()->mapTo(window_.get(), QPoint(0, 0)), content->footer()->size());
  EXPECT_EQ(footer.height(), 48);
  EXPECT_TRUE(window_->rect().contains(footer)) << "footer at " << footer.y() << ", window " << window_->height();
}

TEST_F(MainWindowTest, MenuHoldsCompressAndQuitAndNoSettingsCommand) {
  QStringList texts;
  for (QAction* menu : window_->menuBar()->actions()) {
    for (QAction* action : menu->menu()->actions()) {
      if (!action->isSeparator()) texts << action->text();
      EXPECT_NE(action->menuRole(), QAction::PreferencesRole);
    }
  }
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Compress Photos or Folders…"), QStringLiteral("Restore Originals…"),
                                QStringLiteral("&Quit")}));
  EXPECT_EQ(window_->compressAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  EXPECT_EQ(window_->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
}

TEST_F(MainWindowTest, CompressCommandOpensThePhotoPanelAndIsDisabledDuringARun) {
  window_->show();
  EXPECT_TRUE(window_->compressAction()->isEnabled());
  window_->compressAction()->trigger();  // the panel is cancelled
  ASSERT_EQ(script_->shown.size(), 1u);
  EXPECT_EQ(script_->shown.front().title, QStringLiteral("Choose photos or folders"));

  startLongRun();
  EXPECT_FALSE(window_->compressAction()->isEnabled());
  model_->cancel();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  EXPECT_TRUE(window_->compressAction()->isEnabled());
}

// Another launch asks for the window while a panel is up: the panel comes to the front with it,
// rather than being buried under the window it blocks.
TEST_F(MainWindowTest, BringingToFrontKeepsAWaitingPanelInFront) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QDialog panel(window_.get());
  panel.setWindowModality(Qt::ApplicationModal);
  panel.open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  window_->activateWindow();  // the window put in front of its panel, as a raise without a window manager does
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window_.get(); }, std::chrono::seconds(5)));

  window_->bringToFront(QString());
  EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &panel; }, std::chrono::seconds(5)));
  panel.reject();
  window_->bringToFront(QString());
  EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window_.get(); }, std::chrono::seconds(5)));
}

TEST_F(MainWindowTest, FilesOpenedBeforeTheWindowAppearsStartOneRunWhenItDoes) {
  const fs::path a = place("a.jpg", generatedPhoto(1, 48, 32));
  const fs::path b = place("b.jpg", generatedPhoto(2, 48, 32));
  model_->setCompression(CompressionMode::lossless);
  QSignalSpy running(model_.get(), &AppModel::isRunningChanged);
  delegate_.open({a});
  delegate_.open({b});
  EXPECT_FALSE(model_->isRunning());
  window_->show();
  EXPECT_TRUE(model_->isRunning());
  EXPECT_TRUE(delegate_.pendingLocations().empty());
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  EXPECT_EQ(running.count(), 2) << "one run";
  EXPECT_EQ(model_->total(), 2);

  // Shown again later: nothing pending, nothing starts.
  window_->hide();
  window_->show();
  EXPECT_FALSE(model_->isRunning());
}

TEST_F(MainWindowTest, FilesOpenedDuringARunAreDropped) {
  window_->show();
  startLongRun();
  const fs::path late = place("late.jpg", generatedPhoto(3, 48, 32));
  delegate_.open({late});
  EXPECT_TRUE(delegate_.pendingLocations().empty());
  model_->cancel();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  for (const auto& result : model_->results()) EXPECT_NE(result.input(), late);
  EXPECT_FALSE(model_->isRunning()) << "nothing was queued";
}

TEST_F(MainWindowTest, ClosingWhileIdleClosesAtOnce) {
  window_->show();
  EXPECT_TRUE(window_->close());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->isQuitPending());
}

TEST_F(MainWindowTest, QuittingDuringARunStopsSafelyAndClosesOnlyAfterFinish) {
  window_->show();
  startLongRun();
  ASSERT_TRUE(waitUntil([&] { return model_->completed() >= 1 || !model_->isRunning(); }));
  ASSERT_TRUE(model_->isRunning());
  std::vector<bool> runningWhenClosed;
  QObject::connect(model_.get(), &AppModel::isRunningChanged, window_.get(),
                   [&] { runningWhenClosed.push_back(window_->isVisible()); });

  window_->quitAction()->trigger();
  EXPECT_TRUE(window_->isVisible()) << "the window stays while the run stops";
  EXPECT_TRUE(window_->isQuitPending());
  EXPECT_EQ(model_->currentName(), QStringLiteral("Stopping safely…"));
  window_->close();  // asking again changes nothing
  EXPECT_TRUE(window_->isVisible());

  ASSERT_TRUE(waitUntil([&] { return !window_->isVisible(); }));
  EXPECT_FALSE(model_->isRunning());
  EXPECT_TRUE(model_->wasCancelled());
  EXPECT_EQ(runningWhenClosed, std::vector<bool>{true}) << "the run finished while the window was still up";
}

TEST_F(MainWindowTest, SIGTERMQuitsLikeClosingTheWindow) {
  TerminationSignals termination;
  QObject::connect(&termination, &TerminationSignals::terminationRequested, window_.get(), &QWidget::close);
  window_->show();
  startLongRun();
  ::raise(SIGTERM);
  ASSERT_TRUE(waitUntil([&] { return window_->isQuitPending() || !window_->isVisible(); }));
  EXPECT_TRUE(waitUntil([&] { return !window_->isVisible(); }));
  EXPECT_FALSE(model_->isRunning());
}

}  // namespace
}  // namespace orbisk::app
