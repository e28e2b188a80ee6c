// The application frame: the one window, its menu, files opened from the system and quitting
// during a run.
#include "Orbisk/app/main_window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "Orbisk/app/desktop/app_delegate.h"
#include "Orbisk/app/content_view.h"
#include "Orbisk/app/batch/footer_bar.h"
#include "Orbisk/app/desktop/termination_signals.h"
#include "support/app_model_fixture.h"
#include "support/app_test_support.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::generatedPhoto;
using testing::waitUntil;

// Fixture that puts a real window on the model of the base fixture and a delegate beside it. Files
// handed to the delegate reach the model only once it is connected, and that happens when the
// window reports contentAppeared. A test therefore has to show the window before opened files can
// start a run.
class MainWindowTest : public testing::AppModelTest {
 protected:
  // The base comes first because it provides the model, which is dereferenced here to build the
  // window. The window is left hidden, so a test can open files before it appears.
  void SetUp() override {
    AppModelTest::SetUp();
    window_ = std::make_unique<MainWindow>(*model_);
    // Connected before any test calls show(), since a contentAppeared sent earlier would be missed
    // and the delegate would keep its files pending.
    QObject::connect(window_.get(), &MainWindow::contentAppeared, &delegate_,
                     [this] { delegate_.connectModel(model_.get()); });
  }
  // The window was built on the model, so it has to go first. The delegate is a plain member and
  // outlives both.
  void TearDown() override {
    window_.reset();
    model_.reset();
  }

  // A run long enough to be caught while in progress.
  void startLongRun() {
    // Sixteen separate photos, 0.jpg to 15.jpg, but the run gets the folder as its single
    // location. Tests that go on to cancel or quit need the run still going at that point, so
    // fewer or smaller photos could make them flaky.
    for (unsigned i = 0; i < 16; ++i) place("long/" + std::to_string(i) + ".jpg", generatedPhoto(i, 640, 480));
    model_->start({folder_ / "long"});
  }

  AppDelegate delegate_;
  std::unique_ptr<MainWindow> window_;
};

// At its smallest the window still gives its content the content's whole minimum size: the menu
// bar comes on top of it, so the footer is never clipped.
TEST_F(MainWindowTest, OneWindowTitledOrbiskWithItsSizes) {
  // Sizes are only settled once the window is laid out, hence show() first. The content is 900 by
  // 740 and the menu bar adds its own height: with a bar of 22 pixels the window would be 762
  // high.
  window_->show();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Orbisk"));
  ASSERT_NE(window_->centralWidget(), nullptr);
  EXPECT_EQ(window_->centralWidget()->size(), QSize(900, 740)) << "the content's first size";
  EXPECT_EQ(window_->size(), QSize(900, 740 + window_->menuBar()->height()));
  // Deliberately below the minimum in both directions, so the window has to stop at its smallest
  // size instead of taking 400 by 300.
  window_->resize(400, 300);
  // Qt posts layout requests as events. Delivering them here settles the geometry before it is
  // measured, without running the whole event loop.
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  auto* content = static_cast<ContentView*>(window_->centralWidget());
  EXPECT_EQ(content->size(), QSize(760, 680));
  EXPECT_EQ(window_->size(), QSize(760, 680 + window_->menuBar()->height()));
  // The footer's position is relative to its parent, so it is mapped into window coordinates,
  // where the menu bar's height pushes it down. Only then does the check against the window's
  // rectangle show whether its lower edge is cut off.
  const QRect footer(content->footer()->mapTo(window_.get(), QPoint(0, 0)), content->footer()->size());
  EXPECT_EQ(footer.height(), 48);
  EXPECT_TRUE(window_->rect().contains(footer)) << "footer at " << footer.y() << ", window " << window_->height();
}

TEST_F(MainWindowTest, MenusHoldFileAndHelpCommandsAndNoSettingsCommand) {
  std::vector<std::pair<QString, QStringList>> menus;
  // Each entry of the menu bar must carry a menu, as its menu() is dereferenced unchecked.
  // Separators are left out of the texts but still go through the role check.
  for (QAction* menu : window_->menuBar()->actions()) {
    QStringList texts;
    for (QAction* action : menu->menu()->actions()) {
      if (!action->isSeparator()) texts << action->text();
      EXPECT_NE(action->menuRole(), QAction::PreferencesRole);
    }
    menus.emplace_back(menu->text(), texts);
  }
  // Compared as a whole, so order counts as well as wording, and the mnemonic ampersands belong to
  // the texts. A new command has to be added here at its place.
  const std::vector<std::pair<QString, QStringList>> expected{
      {QStringLiteral("&File"),
       {QStringLiteral("Compress Photos…"), QStringLiteral("Compress a Folder…"), QStringLiteral("Restore Originals…"),
        QStringLiteral("Restore Originals in a Folder…"), QStringLiteral("&Quit")}},
      {QStringLiteral("&Help"), {QStringLiteral("Keyboard Shortcuts"), QStringLiteral("About Orbisk")}},
  };
  EXPECT_EQ(menus, expected);
  EXPECT_EQ(window_->compressAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  EXPECT_EQ(window_->compressFolderAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+O")));
  EXPECT_EQ(window_->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  EXPECT_EQ(window_->keyboardShortcutsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+?")));
  EXPECT_EQ(window_->aboutAction()->menuRole(), QAction::AboutRole);
}

// Help → About Orbisk: the name, this build's version, the licence, the project's home and each
// library with a version, in the window's dark look; asking again shows the same dialog.
TEST_F(MainWindowTest, AboutNamesTheVersionLicenceHomeAndLibraries) {
  window_->show();
  // The dialog must open without blocking: if the action ran it modally with exec(), trigger()
  // would not return and the checks below would never be reached.
  window_->aboutAction()->trigger();
  AboutDialog* about = window_->aboutDialog();
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->windowTitle(), QStringLiteral("About Orbisk"));
  EXPECT_EQ(about->nameLabel()->text(), QStringLiteral("Orbisk"));
  EXPECT_EQ(about->versionLabel()->text(), QStringLiteral("Version ") + QStringLiteral(ORBISK_VERSION));
  EXPECT_TRUE(about->licenceLabel()->text().startsWith(QStringLiteral("Proprietary licence")));
  EXPECT_TRUE(about->homeLabel()->text().contains(QStringLiteral("href=\"https://orbisk.org\"")));
  EXPECT_TRUE(about->homeLabel()->openExternalLinks());

  QStringList names;
  // Each row holds three labels: the library's name, its version and what it is used for.
  for (const auto& row : about->libraryLabels()) {
    names << row[0]->text();
    EXPECT_FALSE(row[1]->text().isEmpty()) << row[0]->text().toStdString();
    // At least two numeric parts joined by dots are required: "3.1" and "2.1.5" match, while "3"
    // and "3.1-rc" do not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)+$")).match(row[1]->text()).hasMatch())
        << row[0]->text().toStdString() << " " << row[1]->text().toStdString();
  }
  EXPECT_EQ(names.mid(0, 4), (QStringList{QStringLiteral("Qt"), QStringLiteral("libjpeg-turbo"), QStringLiteral("libheif"),
                                          QStringLiteral("Little CMS")}));
  // An assertion rather than an expectation, because rows 0 and 4 are indexed right after it.
  ASSERT_EQ(about->libraryLabels().size(), 5u) << "and the encoder's library";
  // qVersion() gives the version of the Qt library loaded at run time, which can differ from the
  // one compiled against.
  EXPECT_EQ(about->libraryLabels()[0][1]->text(), QString::fromLatin1(qVersion()));
  EXPECT_EQ(about->libraryLabels()[4][2]->text(), QStringLiteral("JPEG encoding in orbisk-encode"));
  // The dark look: the dialog's background is the window's.
  EXPECT_EQ(about->palette().color(QPalette::Window), window_->palette().color(QPalette::Window));
  // Lightness runs from 0 to 255, so this rules out the case where both windows agree on a light
  // palette.
  EXPECT_LT(about->palette().color(QPalette::Window).lightness(), 60);

  window_->aboutAction()->trigger();
  EXPECT_EQ(window_->aboutDialog(), about) << "one About dialog";
  about->closeButton()->click();
  // The window may let go of the dialog only after further events, so this waits. The about
  // pointer must not be used from here on.
  EXPECT_TRUE(waitUntil([&] { return window_->aboutDialog() == nullptr; }));
}

// Help → Keyboard Shortcuts (Ctrl+?) lists the keys that the commands and the preview really use.
TEST_F(MainWindowTest, KeyboardShortcutsListTheKeysInUse) {
  window_->show();
  // Qt delivers a window's shortcuts only while that window is active, so sending the key earlier
  // could do nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QTest::keyClick(window_.get(), Qt::Key_Question, Qt::ControlModifier);
  KeyboardShortcutsDialog* dialog = window_->keyboardShortcutsDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Keyboard Shortcuts"));
  QStringList sections;
  for (QLabel* label : dialog->sectionLabels()) sections << label->text();
  EXPECT_EQ(sections, (QStringList{QStringLiteral("WINDOW"), QStringLiteral("PREVIEW")}));
  // Keyed by the action's text so the order of entries does not matter. An action that is not
  // listed yields an empty string and fails its comparison.
  std::map<QString, QString> actions;
  for (const auto& [keys, action] : dialog->entryLabels()) actions[action->text()] = keys->text();
  EXPECT_EQ(actions[QStringLiteral("Compress photos")], QStringLiteral("Ctrl+O"));
  EXPECT_EQ(actions[QStringLiteral("Compress a folder")], QStringLiteral("Ctrl+Shift+O"));
  EXPECT_EQ(actions[QStringLiteral("Quit (a run in progress stops safely first)")], QStringLiteral("Ctrl+Q"));
  EXPECT_EQ(actions[QStringLiteral("Zoom in")], QStringLiteral("Ctrl+Plus"));
  EXPECT_EQ(actions[QStringLiteral("Zoom out")], QStringLiteral("Ctrl+Minus"));
  EXPECT_EQ(actions[QStringLiteral("Fit the photo in the panes")], QStringLiteral("Ctrl+0"));
  EXPECT_EQ(actions[QStringLiteral("Show the photo at 100%")], QStringLiteral("Ctrl+1"));
  dialog->closeButton()->click();
  EXPECT_TRUE(waitUntil([&] { return window_->keyboardShortcutsDialog() == nullptr; }));
}

// Ctrl+O asks for photos and Ctrl+Shift+O for a folder, each in a panel of its own; both are
// unavailable during a run.
TEST_F(MainWindowTest, CompressCommandsOpenThePhotoAndFolderPanelsAndAreDisabledDuringARun) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);  // each panel is cancelled
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  // The scripted panels record each request in order. Exactly two also proves that Ctrl+Shift+O
  // did not trigger the Ctrl+O command as well, and it guards the indexing below.
  ASSERT_EQ(script_->shown.size(), 2u);
  EXPECT_EQ(script_->shown[0].kind, OpenPanelRequest::Kind::photos);
  EXPECT_EQ(script_->shown[0].title, QStringLiteral("Choose photos"));
  EXPECT_EQ(script_->shown[1].kind, OpenPanelRequest::Kind::folder);
  EXPECT_EQ(script_->shown[1].title, QStringLiteral("Choose a folder"));
  EXPECT_EQ(script_->shown[1].prompt, QStringLiteral("Optimize"));
  EXPECT_FALSE(model_->isRunning()) << "a cancelled panel starts nothing";

  startLongRun();
  EXPECT_FALSE(window_->compressAction()->isEnabled());
  EXPECT_FALSE(window_->compressFolderAction()->isEnabled());
  model_->cancel();
  // cancel() only asks the run to stop, so the commands are checked again once the model reports
  // that it has ended.
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  EXPECT_TRUE(window_->compressAction()->isEnabled());
  EXPECT_TRUE(window_->compressFolderAction()->isEnabled());
}

// Another launch asks for the window while a panel is up: the panel comes to the front with it,
// rather than being buried under the window it blocks.
TEST_F(MainWindowTest, BringingToFrontKeepsAWaitingPanelInFront) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  // On the stack although it has a parent: it is destroyed at the end of the test, before TearDown
  // deletes the window, so the window never tries to delete it.
  QDialog panel(window_.get());
  panel.setWindowModality(Qt::ApplicationModal);
  panel.open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  window_->activateWindow();  // the window put in front of its panel, as a raise without a window manager does
  // Makes sure the panel has really lost the front. Otherwise the check after bringToFront() would
  // pass without the call doing anything.
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window_.get(); }, std::chrono::seconds(5)));

  window_->bringToFront(QString());
  EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &panel; }, std::chrono::seconds(5)));
  panel.reject();
  // With the panel gone, the same call has to activate the window itself.
  window_->bringToFront(QString());
  EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window_.get(); }, std::chrono::seconds(5)));
}

TEST_F(MainWindowTest, FilesOpenedBeforeTheWindowAppearsStartOneRunWhenItDoes) {
  const fs::path a = place("a.jpg", generatedPhoto(1, 48, 32));
  const fs::path b = place("b.jpg", generatedPhoto(2, 48, 32));
  model_->setCompression(CompressionMode::lossless);
  // Watches from before the window appears. One run changes the state twice, on and off, so two
  // separate runs for the two files would give a count of 4.
  QSignalSpy running(model_.get(), &AppModel::isRunningChanged);
  delegate_.open({a});
  delegate_.open({b});
  EXPECT_FALSE(model_->isRunning());
  window_->show();
  // Checked with no wait in between: the window announces its content, the delegate is connected
  // and the run starts, all within show().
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

// Files opened during a run are kept, each once, and offered when it ends; "Compress" runs them.
TEST_F(MainWindowTest, FilesOpenedDuringARunAreOfferedWhenItEnds) {
  window_->show();
  startLongRun();
  const fs::path late = place("late.jpg", generatedPhoto(3, 48, 32));
  const fs::path later = place("later.jpg", generatedPhoto(4, 48, 32));
  delegate_.open({late});
  // late is opened a second time, after later. The expected list keeps it once, at the place of
  // its first arrival.
  delegate_.open({later, late});
  EXPECT_TRUE(delegate_.pendingLocations().empty());
  EXPECT_EQ(model_->arrivedDuringRun(), (std::vector<fs::path>{late, later}));
  EXPECT_EQ(window_->arrivedOfferBox(), nullptr) << "nothing is asked during the run";
  model_->cancel();
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  // The late photo must not have slipped into the run that was going on when it was opened.
  for (const auto& result : model_->results()) EXPECT_NE(result.input(), late);

  QMessageBox* box = window_->arrivedOfferBox();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Orbisk"));
  EXPECT_EQ(box->text(), QStringLiteral("2 more photos arrived during this run. Compress them now?"));
  // The whole question is shown, not cut off at the box's edge.
  const auto* question = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(question, nullptr);
  // The label must be at least as wide as the whole text set on one line; the next check then
  // makes sure the label itself lies inside the box.
  EXPECT_GE(question->width(), question->fontMetrics().horizontalAdvance(box->text()));
  EXPECT_TRUE(box->rect().contains(QRect(question->mapTo(box, QPoint(0, 0)), question->size())));
  QStringList buttons;
  for (QAbstractButton* button : box->buttons()) buttons << button->text();
  // Button order follows the platform's style, so the texts are sorted before they are compared.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QStringLiteral("Compress"), QStringLiteral("Not Now")}));
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Compress"));

  box->defaultButton()->click();
  EXPECT_TRUE(model_->isRunning());
  EXPECT_TRUE(model_->arrivedOffer().empty());
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  // Counts only the two offered photos, which shows that the cancelled run's sixteen were not
  // taken up again.
  EXPECT_EQ(model_->total(), 2);
  EXPECT_EQ(window_->arrivedOfferBox(), nullptr);
}

// Another run starts while the question is up (files opened from the system): the question goes,
// and its photos are asked about again when that run ends.
TEST_F(MainWindowTest, AnUnansweredOfferWaitsForTheNextRunToEnd) {
  window_->show();
  startLongRun();
  const fs::path late = place("late.jpg", generatedPhoto(3, 48, 32));
  delegate_.open({late});
  model_->cancel();
  ASSERT_TRUE(waitUntil([&] { return window_->arrivedOfferBox() != nullptr; }));

  // The model is idle here, so this file starts a run of its own at once instead of joining the
  // photos that wait.
  delegate_.open({place("other.jpg", generatedPhoto(4, 48, 32))});
  EXPECT_TRUE(model_->isRunning());
  EXPECT_TRUE(waitUntil([&] { return window_->arrivedOfferBox() == nullptr; }));
  // The unanswered photo moves from the offer back to the arrivals, and other.jpg is not among
  // them because it is what the new run works on.
  EXPECT_EQ(model_->arrivedDuringRun(), std::vector<fs::path>{late});
  ASSERT_TRUE(waitUntil([&] { return !model_->isRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return window_->arrivedOfferBox() != nullptr; }));
  EXPECT_EQ(model_->arrivedOffer(), std::vector<fs::path>{late});
  EXPECT_EQ(window_->arrivedOfferBox()->text(), QStringLiteral("1 more photo arrived during this run. Compress it now?"));
}

// One file that arrived, and the user says "Not Now": it is let go and nothing runs.
TEST_F(MainWindowTest, OneFileOfferedAndDeclinedStartsNothing) {
  window_->show();
  startLongRun();
  delegate_.open({place("late.jpg", generatedPhoto(3, 48, 32))});
  model_->cancel();
  ASSERT_TRUE(waitUntil([&] { return window_->arrivedOfferBox() != nullptr; }));
  QMessageBox* box = window_->arrivedOfferBox();
  EXPECT_EQ(box->text(), QStringLiteral("1 more photo arrived during this run. Compress it now?"));
  // Escape has to count as "Not Now": the offer is emptied, so the photo is not asked about again.
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return window_->arrivedOfferBox() == nullptr; }));
  EXPECT_TRUE(model_->arrivedOffer().empty());
  EXPECT_FALSE(model_->isRunning());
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
  // Also ends when the run does, so a run that finished too early fails at the next line instead
  // of using up the wait.
  ASSERT_TRUE(waitUntil([&] { return model_->completed() >= 1 || !model_->isRunning(); }));
  ASSERT_TRUE(model_->isRunning());
  std::vector<bool> runningWhenClosed;
  // Connected after the run started, so only its end is recorded. The single entry tells whether
  // the window was still visible at that moment.
  QObject::connect(model_.get(), &AppModel::isRunningChanged, window_.get(),
                   [&] { runningWhenClosed.push_back(window_->isVisible()); });

  // Gives the window something it would normally ask about, so that the last check of this test
  // means something.
  delegate_.open({place("late.jpg", generatedPhoto(3, 48, 32))});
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
  EXPECT_EQ(window_->arrivedOfferBox(), nullptr) << "quitting asks nothing about what arrived";
}

TEST_F(MainWindowTest, SIGTERMQuitsLikeClosingTheWindow) {
  // Must exist before the signal is raised, as the default action of SIGTERM would end the test
  // process.
  TerminationSignals termination;
  QObject::connect(&termination, &TerminationSignals::terminationRequested, window_.get(), &QWidget::close);
  window_->show();
  startLongRun();
  ::raise(SIGTERM);
  // The request may arrive only through the event loop. Either state will do, because a run that
  // stops quickly may already have let the window close.
  ASSERT_TRUE(waitUntil([&] { return window_->isQuitPending() || !window_->isVisible(); }));
  EXPECT_TRUE(waitUntil([&] { return !window_->isVisible(); }));
  EXPECT_FALSE(model_->isRunning());
}

}  // namespace
}  // namespace orbisk::app
