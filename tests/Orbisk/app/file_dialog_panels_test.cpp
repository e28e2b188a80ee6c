// The real open panels (Qt's own file dialog on the offscreen platform), driven like a user would:
// show a folder, wait until the dialog has listed it, click entries, click the confirm button.
//
// The dialog reads folders on a thread of its own, so every step waits for what the user would see
// first, and every wait has a deadline: a dialog that does not take the choice is rejected with a
// failure that says what it showed, never left waiting for a user.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Orbisk/app/app_model.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/run_services.h"
#include "support/app_test_support.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// Each wait's limit: far beyond what the dialog needs on a loaded machine, far below a hang.
constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(5);

bool waitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, static_cast<int>(kDeadline.count()));
}

QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

// What the dialog shows, for failure messages.
std::string describe(QFileDialog& dialog) {
  return QStringLiteral("dialog \"%1\" in %2, selected [%3]")
      .arg(dialog.windowTitle(), dialog.directory().path(), dialog.selectedFiles().join(QStringLiteral(", ")))
      .toStdString();
}

// The dialog's file list: its list or its detail view, whichever the dialog shows.
QAbstractItemView* visibleList(QFileDialog& dialog) {
  const char* name = dialog.viewMode() == QFileDialog::Detail ? "treeView" : "listView";
  for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
    if (view->objectName() == QLatin1String(name)) return view;
  }
  return nullptr;
}

QStringList listedNames(QAbstractItemView& list) {
  QStringList names;
  const QModelIndex root = list.rootIndex();
  for (int row = 0; row < list.model()->rowCount(root); ++row) names << list.model()->index(row, 0, root).data().toString();
  return names;
}

QPushButton* buttonTitled(QFileDialog& dialog, const QString& text) {
  for (auto* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Shows `folder` in the dialog and waits until its list holds exactly `names` in that order (the
// dialog lists a folder piece by piece and sorts it afterwards). Returns the list, or null after
// a failure.
QAbstractItemView* showFolder(QFileDialog& dialog, const fs::path& folder, const QStringList& names) {
  dialog.setDirectory(qpath(folder));
  QAbstractItemView* list = visibleList(dialog);
  if (!list || !list->model()) {
    ADD_FAILURE() << "no file list in the " << describe(dialog);
    return nullptr;
  }
  const auto shown = [&] {
    return list->isVisible() && list->rootIndex().data(QFileSystemModel::FilePathRole).toString() == qpath(folder) &&
           listedNames(*list) == names;
  };
  if (!waitFor(shown)) {
    ADD_FAILURE() << "the list showed [" << listedNames(*list).join(QStringLiteral(", ")).toStdString()
                  << "] instead of [" << names.join(QStringLiteral(", ")).toStdString() << "] in the "
                  << describe(dialog);
    return nullptr;
  }
  return list;
}

// Clicks the entry `name` of the list, with `modifiers` held, as the mouse does.
bool clickEntry(QAbstractItemView& list, const QString& name, Qt::KeyboardModifiers modifiers = {}) {
  const QModelIndex root = list.rootIndex();
  QModelIndex entry;
  for (int row = 0; row < list.model()->rowCount(root) && !entry.isValid(); ++row) {
    if (list.model()->index(row, 0, root).data().toString() == name) entry = list.model()->index(row, 0, root);
  }
  if (!entry.isValid()) {
    ADD_FAILURE() << name.toStdString() << " is not listed";
    return false;
  }
  list.scrollTo(entry);
  const QPoint centre = list.visualRect(entry).center();
  if (list.indexAt(centre) != entry) {
    ADD_FAILURE() << name.toStdString() << " is not where the list draws it";
    return false;
  }
  QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, centre);
  if (!list.selectionModel()->isSelected(entry)) {
    ADD_FAILURE() << "clicking " << name.toStdString() << " did not select it";
    return false;
  }
  return true;
}

// Clicks the confirm button titled `prompt` once the dialog enables it.
bool confirm(QFileDialog& dialog, const QString& prompt) {
  QPushButton* button = buttonTitled(dialog, prompt);
  if (!button) {
    ADD_FAILURE() << "no button \"" << prompt.toStdString() << "\" in the " << describe(dialog);
    return false;
  }
  if (!waitFor([&] { return button->isEnabled(); })) {
    ADD_FAILURE() << "\"" << prompt.toStdString() << "\" stayed disabled in the " << describe(dialog);
    return false;
  }
  button->click();
  return true;
}

// Answers the next file dialog that opens modally, from inside its exec(), with `drive`. Polling
// stops with the object (so no later test's dialog is answered) or after the deadline. Whatever
// `drive` leaves open is rejected with a failure, so a panel's run() always returns.
class NextDialog {
 public:
  explicit NextDialog(std::function<void(QFileDialog&)> drive)
      : drive_(std::move(drive)), deadline_(kDeadline) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }
  ~NextDialog() {
    if (!answered_) ADD_FAILURE() << "no file dialog opened";
  }
  NextDialog(const NextDialog&) = delete;
  NextDialog& operator=(const NextDialog&) = delete;

 private:
  void poll() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) {
      if (!deadline_.hasExpired()) return;
      timer_.stop();
      // A dialog that never showed itself as a widget (a desktop's own chooser, say).
      for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* hidden = qobject_cast<QFileDialog*>(widget)) hidden->reject();
      }
      return;
    }
    timer_.stop();
    answered_ = true;
    QPointer<QFileDialog> open(dialog);
    if (QTest::qWaitForWindowExposed(dialog, static_cast<int>(kDeadline.count())))
      drive_(*dialog);
    else
      ADD_FAILURE() << "the " << describe(*dialog) << " was never shown";
    if (open && open->isVisible()) {
      ADD_FAILURE() << "the " << describe(*open) << " did not take the choice; rejected";
      open->reject();
    }
  }

  std::function<void(QFileDialog&)> drive_;
  QDeadlineTimer deadline_;
  QTimer timer_;
  bool answered_ = false;
};

class FileDialogPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt's own dialog whatever the environment's platform theme offers.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    fs::create_directories(folder_ / "Trip/Day 1");
    for (const char* name : {"a.jpg", "b.HEIC", "notes.txt"}) testing::writeFile(folder_ / name, {'x'});
    fs::create_directories(folder_ / "Exports");
  }

  testing::TemporaryFolder folder_;
  std::unique_ptr<OpenPanels> panels_ = makeFileDialogPanels();
};

TEST_F(FileDialogPanelsTest, PhotosPanelShowsItsTextsAndOnlyPhotosAndFolders) {
  QString title;
  QStringList filters;
  bool hasPrompt = false;
  {
    NextDialog next([&](QFileDialog& dialog) {
      title = dialog.windowTitle();
      filters = dialog.nameFilters();
      hasPrompt = buttonTitled(dialog, QStringLiteral("Optimize")) != nullptr;
      showFolder(dialog, folder_.path(), {"Exports", "Trip", "a.jpg", "b.HEIC"});  // no notes.txt
      dialog.reject();
    });
    EXPECT_FALSE(panels_->run(AppModel::photosOrFoldersRequest()).has_value());
  }
  EXPECT_EQ(title, QStringLiteral("Choose photos or folders"));
  EXPECT_TRUE(hasPrompt);
  ASSERT_EQ(filters.size(), 1);
  EXPECT_TRUE(filters.front().contains(QStringLiteral("*.heic")));
}

// Any mix of photos and folders can be confirmed, whichever the user clicked first; the answer
// lists them as the dialog does, folders first.
TEST_F(FileDialogPanelsTest, PhotosAndFoldersCanBeChosenTogether) {
  struct Case {
    QStringList clicks;  // in click order; all but the first with Ctrl held
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"a.jpg"}, {"a.jpg"}},
      {{"a.jpg", "b.HEIC"}, {"a.jpg", "b.HEIC"}},
      {{"a.jpg", "Trip"}, {"Trip", "a.jpg"}},
      {{"Trip", "a.jpg"}, {"Trip", "a.jpg"}},
      {{"Trip", "Exports"}, {"Exports", "Trip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clicks.join(QStringLiteral(", ")).toStdString());
    std::optional<std::vector<fs::path>> chosen;
    {
      NextDialog next([&](QFileDialog& dialog) {
        QAbstractItemView* list = showFolder(dialog, folder_.path(), {"Exports", "Trip", "a.jpg", "b.HEIC"});
        if (!list) return;
        for (qsizetype i = 0; i < c.clicks.size(); ++i) {
          if (!clickEntry(*list, c.clicks[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier)) return;
        }
        confirm(dialog, QStringLiteral("Optimize"));
      });
      chosen = panels_->run(AppModel::photosOrFoldersRequest());
    }
    std::vector<fs::path> expected;
    for (const std::string& name : c.expected) expected.push_back(folder_ / name);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, expected);
  }
}

// The folder the dialog merely shows is never an answer: with nothing selected and no name typed,
// "Optimize" stays disabled and Enter does nothing, however the selection came and went.
TEST_F(FileDialogPanelsTest, ThePhotosPanelCannotBeConfirmedWithoutAChoice) {
  struct Seen {
    bool disabledAtFirst = false;
    bool openAfterEnter = false;
    bool enabledWithASelection = false;
    bool disabledOnceDeselected = false;
    bool openAfterSecondEnter = false;
  } seen;
  std::optional<std::vector<fs::path>> chosen;
  {
    NextDialog next([&](QFileDialog& dialog) {
      QAbstractItemView* list = showFolder(dialog, folder_.path(), {"Exports", "Trip", "a.jpg", "b.HEIC"});
      QPushButton* optimize = buttonTitled(dialog, QStringLiteral("Optimize"));
      if (!list || !optimize) return ADD_FAILURE() << "no list or no \"Optimize\" in the " << describe(dialog), void();
      seen.disabledAtFirst = !optimize->isEnabled();
      QTest::keyClick(&dialog, Qt::Key_Return);
      optimize->click();
      seen.openAfterEnter = dialog.isVisible();
      if (!seen.openAfterEnter || !clickEntry(*list, QStringLiteral("a.jpg"))) return;
      seen.enabledWithASelection = optimize->isEnabled();
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                        list->visualRect(list->selectionModel()->selectedRows().value(0)).center());
      if (!list->selectionModel()->selectedRows().isEmpty()) return ADD_FAILURE() << "a.jpg stayed selected", void();
      seen.disabledOnceDeselected = !optimize->isEnabled();
      QTest::keyClick(&dialog, Qt::Key_Return);
      seen.openAfterSecondEnter = dialog.isVisible();
      dialog.reject();
    });
    chosen = panels_->run(AppModel::photosOrFoldersRequest());
  }
  EXPECT_FALSE(chosen.has_value()) << "answered " << chosen->size() << " locations, the first "
                                   << (chosen->empty() ? fs::path() : chosen->front());
  EXPECT_TRUE(seen.disabledAtFirst);
  EXPECT_TRUE(seen.openAfterEnter);
  EXPECT_TRUE(seen.enabledWithASelection);
  EXPECT_TRUE(seen.disabledOnceDeselected);
  EXPECT_TRUE(seen.openAfterSecondEnter);
}

// A folder's name typed into the name field is a choice of its own, also one the list does not
// show.
TEST_F(FileDialogPanelsTest, AFolderNameTypedIsChosen) {
  std::optional<std::vector<fs::path>> chosen;
  {
    NextDialog next([&](QFileDialog& dialog) {
      if (!showFolder(dialog, folder_.path(), {"Exports", "Trip", "a.jpg", "b.HEIC"})) return;
      auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) return ADD_FAILURE() << "no name field in the " << describe(dialog), void();
      name->setFocus();
      QTest::keyClicks(name, QStringLiteral("Trip/Day 1"));
      confirm(dialog, QStringLiteral("Optimize"));
    });
    chosen = panels_->run(AppModel::photosOrFoldersRequest());
  }
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<fs::path>{folder_ / "Trip/Day 1"});
}

// Ctrl+O in the window, then Enter at once: no run starts over the folder the dialog shows.
TEST_F(FileDialogPanelsTest, CtrlOThenEnterStartsNothing) {
  PreferencesStore store;
  auto reveals = std::make_shared<std::vector<std::vector<fs::path>>>();
  AppModel model(store, makeFileDialogPanels(), std::make_unique<testing::RecordingRevealer>(reveals));
  MainWindow window(model);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  bool openAfterEnter = false;
  {
    NextDialog next([&](QFileDialog& dialog) {
      if (!showFolder(dialog, folder_.path(), {"Exports", "Trip", "a.jpg", "b.HEIC"})) return;
      QTest::keyClick(&dialog, Qt::Key_Return);
      openAfterEnter = dialog.isVisible();
      dialog.reject();
    });
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
  }
  EXPECT_TRUE(openAfterEnter);
  EXPECT_FALSE(model.isRunning());
  EXPECT_EQ(model.total(), 0);
  EXPECT_TRUE(model.results().empty());
  EXPECT_FALSE(fs::exists(folder_ / "Orbisk Optimized"));
}

TEST_F(FileDialogPanelsTest, CancellingAnswersNothing) {
  for (const OpenPanelRequest& request : {AppModel::photosOrFoldersRequest(), AppModel::exportFolderRequest(),
                                          AppModel::previewPhotoRequest(CompressionMode::smart)}) {
    SCOPED_TRACE(request.title.toStdString());
    NextDialog next([](QFileDialog& dialog) {
      auto* buttons = dialog.findChild<QDialogButtonBox*>();
      QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
      if (cancel)
        cancel->click();
      else
        ADD_FAILURE() << "no cancel button";
    });
    EXPECT_FALSE(panels_->run(request).has_value());
  }
}

TEST_F(FileDialogPanelsTest, ExportFolderPanelChoosesOneFolder) {
  QString title;
  std::optional<std::vector<fs::path>> chosen;
  {
    NextDialog next([&](QFileDialog& dialog) {
      title = dialog.windowTitle();
      EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
      QAbstractItemView* list = showFolder(dialog, folder_.path(), {"Exports", "Trip"});  // folders only
      if (list && clickEntry(*list, QStringLiteral("Exports"))) confirm(dialog, QStringLiteral("Use this folder"));
    });
    chosen = panels_->run(AppModel::exportFolderRequest());
  }
  EXPECT_EQ(title, QStringLiteral("Choose export folder"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<fs::path>{folder_ / "Exports"});
}

TEST_F(FileDialogPanelsTest, PreviewPanelChoosesOnePhoto) {
  QString title;
  std::optional<std::vector<fs::path>> chosen;
  {
    NextDialog next([&](QFileDialog& dialog) {
      title = dialog.windowTitle();
      EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
      // Lossless compression previews JPEG photos only.
      QAbstractItemView* list = showFolder(dialog, folder_.path(), {"Exports", "Trip", "a.jpg"});
      if (list && clickEntry(*list, QStringLiteral("a.jpg"))) confirm(dialog, QStringLiteral("Preview"));
    });
    chosen = panels_->run(AppModel::previewPhotoRequest(CompressionMode::lossless));
  }
  EXPECT_EQ(title, QStringLiteral("Choose a photo to preview"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<fs::path>{folder_ / "a.jpg"});
}

}  // namespace
}  // namespace orbisk::app
