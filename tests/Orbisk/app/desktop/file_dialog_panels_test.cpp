// The real open panels (Qt's own file dialog on the offscreen platform, where no desktop chooser
// exists), driven like a user would:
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
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/run/run_services.h"
#include "OrbiskCore/model/byte_format.h"
#include "Orbisk/app/support/app_test_support.h"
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

// The text of the dialog's label `name` ("fileNameLabel", …), without its mnemonic.
QString labelText(QFileDialog& dialog, const char* name) {
  auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
  return label ? label->text().remove(u'&') : QStringLiteral("(no label)");
}

// Opens the entry `name` as a double-click does (the list's activation of the entry).
bool openEntry(QAbstractItemView& list, const QString& name) {
  const QModelIndex root = list.rootIndex();
  for (int row = 0; row < list.model()->rowCount(root); ++row) {
    const QModelIndex entry = list.model()->index(row, 0, root);
    if (entry.data().toString() != name) continue;
    emit list.activated(entry);
    return true;
  }
  ADD_FAILURE() << name.toStdString() << " is not listed";
  return false;
}

class FileDialogPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt's own dialog whatever the environment's platform theme offers.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    fs::create_directories(folder_ / "Trip/Day 1");
    testing::writeFile(folder_ / "a.jpg", std::vector<uint8_t>(2500, 'x'));
    for (const char* name : {"b.HEIC", "notes.txt"}) testing::writeFile(folder_ / name, {'x'});
    fs::create_directories(folder_ / "Exports");
  }

  // `request` as the model shows it: opening in the test's folder.
  OpenPanelRequest inFolder(OpenPanelRequest request) const {
    request.startFolder = folder_.path();
    return request;
  }

  testing::TemporaryFolder folder_;
  std::unique_ptr<OpenPanels> panels_ = makeFileDialogPanels();
};

const QStringList kEverything{"Exports", "Trip", "a.jpg", "b.HEIC"};
const QStringList kFolders{"Exports", "Trip"};

// Qt's own dialog, where no desktop chooser exists: the panel's texts, a name field labelled for
// files, photos and folders only, and sizes written as the window writes them.
TEST_F(FileDialogPanelsTest, PhotosPanelShowsItsTextsOnlyPhotosAndSizesAsTheWindowWritesThem) {
  QString title, nameLabel, size, directory;
  QStringList filters;
  bool hasPrompt = false;
  {
    NextDialog next([&](QFileDialog& dialog) {
      title = dialog.windowTitle();
      filters = dialog.nameFilters();
      directory = dialog.directory().path();
      nameLabel = labelText(dialog, "fileNameLabel");
      hasPrompt = buttonTitled(dialog, QStringLiteral("Optimize")) != nullptr;
      dialog.setViewMode(QFileDialog::Detail);
      QAbstractItemView* list = showFolder(dialog, folder_.path(), kEverything);  // no notes.txt
      if (list) size = list->model()->index(2, 1, list->rootIndex()).data().toString();
      dialog.reject();
    });
    EXPECT_FALSE(panels_->run(inFolder(AppModel::photosRequest())).has_value());
  }
  EXPECT_EQ(title, QStringLiteral("Choose photos"));
  EXPECT_EQ(directory, qpath(folder_.path())) << "opens where it was asked to";
  EXPECT_TRUE(hasPrompt);
  EXPECT_EQ(nameLabel, QStringLiteral("File name:"));
  EXPECT_EQ(size, QString::fromStdString(ByteFormat::string(2500)));
  EXPECT_FALSE(size.contains(QStringLiteral("KiB")));
  ASSERT_EQ(filters.size(), 1);
  EXPECT_TRUE(filters.front().contains(QStringLiteral("*.heic")));
}

TEST_F(FileDialogPanelsTest, SeveralPhotosCanBeChosen) {
  struct Case {
    QStringList clicks;  // in click order; all but the first with Ctrl held
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"a.jpg"}, {"a.jpg"}},
      {{"a.jpg", "b.HEIC"}, {"a.jpg", "b.HEIC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clicks.join(QStringLiteral(", ")).toStdString());
    std::optional<std::vector<fs::path>> chosen;
    {
      NextDialog next([&](QFileDialog& dialog) {
        QAbstractItemView* list = showFolder(dialog, folder_.path(), kEverything);
        if (!list) return;
        for (qsizetype i = 0; i < c.clicks.size(); ++i) {
          if (!clickEntry(*list, c.clicks[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier)) return;
        }
        confirm(dialog, QStringLiteral("Optimize"));
      });
      chosen = panels_->run(inFolder(AppModel::photosRequest()));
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
      QAbstractItemView* list = showFolder(dialog, folder_.path(), kEverything);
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
    chosen = panels_->run(inFolder(AppModel::photosRequest()));
  }
  EXPECT_FALSE(chosen.has_value()) << "answered " << chosen->size() << " locations, the first "
                                   << (chosen->empty() ? fs::path() : chosen->front());
  EXPECT_TRUE(seen.disabledAtFirst);
  EXPECT_TRUE(seen.openAfterEnter);
  EXPECT_TRUE(seen.enabledWithASelection);
  EXPECT_TRUE(seen.disabledOnceDeselected);
  EXPECT_TRUE(seen.openAfterSecondEnter);
}

// A folder to work on is one the user selected, named or opened; the folder the panel opened in
// is never taken on its own, so confirming at once does nothing.
TEST_F(FileDialogPanelsTest, TheFolderPanelTakesOnlyAFolderTheUserChose) {
  struct Case {
    const char* how;
    std::function<bool(QFileDialog&, QAbstractItemView&)> choose;  // false: the step failed
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Enter at once", [](QFileDialog& dialog, QAbstractItemView&) {
         QTest::keyClick(&dialog, Qt::Key_Return);
         EXPECT_FALSE(buttonTitled(dialog, QStringLiteral("Optimize"))->isEnabled());
         EXPECT_TRUE(dialog.isVisible());
         dialog.reject();
         return true;
       }, std::nullopt},
      {"selected", [](QFileDialog& dialog, QAbstractItemView& list) {
         return clickEntry(list, QStringLiteral("Trip")) && confirm(dialog, QStringLiteral("Optimize"));
       }, "Trip"},
      {"opened", [](QFileDialog& dialog, QAbstractItemView& list) {
         if (!openEntry(list, QStringLiteral("Trip"))) return false;
         if (!waitFor([&] { return listedNames(list) == QStringList{"Day 1"}; })) return false;
         return confirm(dialog, QStringLiteral("Optimize"));
       }, "Trip"},
      {"typed", [](QFileDialog& dialog, QAbstractItemView&) {
         auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
         if (!name) return false;
         name->setFocus();
         QTest::keyClicks(name, QStringLiteral("Trip/Day 1"));
         return confirm(dialog, QStringLiteral("Optimize"));
       }, "Trip/Day 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    QString title, nameLabel;
    std::optional<std::vector<fs::path>> chosen;
    {
      NextDialog next([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        nameLabel = labelText(dialog, "fileNameLabel");
        QAbstractItemView* list = showFolder(dialog, folder_.path(), kFolders);
        if (list && !c.choose(dialog, *list)) ADD_FAILURE() << "could not choose in the " << describe(dialog);
      });
      chosen = panels_->run(inFolder(AppModel::folderRequest()));
    }
    EXPECT_EQ(title, QStringLiteral("Choose a folder"));
    EXPECT_EQ(nameLabel, QStringLiteral("Folder:"));
    if (!c.expected) {
      EXPECT_FALSE(chosen.has_value());
      continue;
    }
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, std::vector<fs::path>{folder_ / *c.expected});
  }
}

// Ctrl+O or Ctrl+Shift+O in the window, then Enter at once: no run starts over the folder the
// panel opened in (the last one used).
TEST_F(FileDialogPanelsTest, CompressCommandsThenEnterStartNothing) {
  PreferencesStore store;
  store.setFileLocation(AppModel::kLastPanelFolderKey, folder_.path());
  auto reveals = std::make_shared<std::vector<std::vector<fs::path>>>();
  AppModel model(store, makeFileDialogPanels(), std::make_unique<testing::RecordingRevealer>(reveals));
  MainWindow window(model);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  using Command = std::pair<Qt::KeyboardModifiers, QStringList>;
  for (const auto& [keys, names] : {Command{Qt::ControlModifier, kEverything},
                                     Command{Qt::ControlModifier | Qt::ShiftModifier, kFolders}}) {
    SCOPED_TRACE(names.size());
    window.activateWindow();  // back from the last panel
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bool openAfterEnter = false;
    QString shown;
    {
      NextDialog next([&](QFileDialog& dialog) {
        shown = dialog.directory().path();
        if (!showFolder(dialog, folder_.path(), names)) return;
        QTest::keyClick(&dialog, Qt::Key_Return);
        openAfterEnter = dialog.isVisible();
        dialog.reject();
      });
      QTest::keyClick(&window, Qt::Key_O, keys);
    }
    EXPECT_EQ(shown, qpath(folder_.path()));
    EXPECT_TRUE(openAfterEnter);
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(model.total(), 0);
    EXPECT_TRUE(model.results().empty());
    EXPECT_FALSE(fs::exists(folder_ / "Orbisk Optimized"));
  }
}

TEST_F(FileDialogPanelsTest, CancellingAnswersNothing) {
  for (const OpenPanelRequest& request : {AppModel::photosRequest(), AppModel::folderRequest(),
                                          AppModel::exportFolderRequest(),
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
    EXPECT_FALSE(panels_->run(inFolder(request)).has_value());
  }
}

TEST_F(FileDialogPanelsTest, ExportFolderPanelChoosesOneFolder) {
  QString title, nameLabel;
  std::optional<std::vector<fs::path>> chosen;
  {
    NextDialog next([&](QFileDialog& dialog) {
      title = dialog.windowTitle();
      nameLabel = labelText(dialog, "fileNameLabel");
      EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
      QAbstractItemView* list = showFolder(dialog, folder_.path(), kFolders);  // folders only
      if (list && clickEntry(*list, QStringLiteral("Exports"))) confirm(dialog, QStringLiteral("Use this folder"));
    });
    chosen = panels_->run(inFolder(AppModel::exportFolderRequest()));
  }
  EXPECT_EQ(title, QStringLiteral("Choose export folder"));
  EXPECT_EQ(nameLabel, QStringLiteral("Folder:"));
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
    chosen = panels_->run(inFolder(AppModel::previewPhotoRequest(CompressionMode::lossless)));
  }
  EXPECT_EQ(title, QStringLiteral("Choose a photo to preview"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<fs::path>{folder_ / "a.jpg"});
}

}  // namespace
}  // namespace orbisk::app
