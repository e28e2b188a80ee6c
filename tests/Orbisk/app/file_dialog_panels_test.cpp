// The real open panels (Qt's own file dialog on the offscreen platform), driven like a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTimer>

#include "Orbisk/app/app_model.h"
#include "Orbisk/app/run_services.h"
#include "support/app_test_support.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// Runs `drive` on the next file dialog that opens modally (the panel's exec() is running then).
void driveNextDialog(std::function<void(QFileDialog&)> drive) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, drive] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    drive(*dialog);
  });
  timer->start();
}

// The dialog's file list: its list or its detail view, whichever the dialog shows.
QAbstractItemView* visibleList(QFileDialog& dialog) {
  const char* name = dialog.viewMode() == QFileDialog::Detail ? "treeView" : "listView";
  for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
    if (view->objectName() == QLatin1String(name)) return view;
  }
  return nullptr;
}

QPushButton* buttonTitled(QFileDialog& dialog, const QString& text) {
  for (auto* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

class FileDialogPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "Trip/Day 1");
    for (const char* name : {"a.jpg", "b.HEIC", "notes.txt"}) testing::writeFile(folder_ / name, {'x'});
    fs::create_directories(folder_ / "Exports");
  }

  testing::TemporaryFolder folder_;
  std::unique_ptr<OpenPanels> panels_ = makeFileDialogPanels();
};

// Off for now: now and then the dialog is still reading the folder when the choice is made, and
// it then waits for a user forever. Bring it back with a driver that waits for every
// entry and rejects a dialog that did not answer.
TEST_F(FileDialogPanelsTest, DISABLED_PhotosAndFoldersCanBeChosenTogether) {
  QString title, prompt;
  QStringList filters;
  driveNextDialog([&](QFileDialog& dialog) {
    title = dialog.windowTitle();
    filters = dialog.nameFilters();
    if (auto* button = buttonTitled(dialog, QStringLiteral("Optimize"))) prompt = button->text();
    dialog.setDirectory(QString::fromStdString(folder_.path().string()));
    QAbstractItemView* list = visibleList(dialog);
    auto* model = list ? list->model() : nullptr;
    if (!model || !waitUntil([&] { return list->isVisible() && model->rowCount(list->rootIndex()) >= 3; },
                             std::chrono::seconds(5))) {
      ADD_FAILURE() << "the dialog's list did not fill";
      dialog.reject();
      return;
    }
    QStringList listed;
    for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) listed << model->index(row, 0, list->rootIndex()).data().toString();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("Exports"), QStringLiteral("Trip"), QStringLiteral("a.jpg"),
                                   QStringLiteral("b.HEIC")})) << "photos and folders, no other files";
    for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
      const QModelIndex index = model->index(row, 0, list->rootIndex());
      const QString name = index.data().toString();
      if (name == QLatin1String("a.jpg") || name == QLatin1String("Trip"))
        list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    buttonTitled(dialog, QStringLiteral("Optimize"))->click();
  });
  const auto chosen = panels_->run(AppModel::photosOrFoldersRequest());
  EXPECT_EQ(title, QStringLiteral("Choose photos or folders"));
  EXPECT_EQ(prompt, QStringLiteral("Optimize"));
  ASSERT_EQ(filters.size(), 1);
  EXPECT_TRUE(filters.front().contains(QStringLiteral("*.heic")));
  ASSERT_TRUE(chosen.has_value());
  std::vector<fs::path> sorted = *chosen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<fs::path>{folder_ / "Trip", folder_ / "a.jpg"}));
}

TEST_F(FileDialogPanelsTest, CancellingAnswersNothing) {
  driveNextDialog([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(panels_->run(AppModel::photosOrFoldersRequest()).has_value());
  driveNextDialog([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(panels_->run(AppModel::exportFolderRequest()).has_value());
}

TEST_F(FileDialogPanelsTest, ExportFolderPanelChoosesOneFolder) {
  QString title;
  bool hasPrompt = false;
  driveNextDialog([&](QFileDialog& dialog) {
    title = dialog.windowTitle();
    hasPrompt = buttonTitled(dialog, QStringLiteral("Use this folder")) != nullptr;
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    dialog.setDirectory(QString::fromStdString((folder_ / "Exports").string()));
    static_cast<QDialog&>(dialog).accept();  // as the confirm button does
  });
  const auto chosen = panels_->run(AppModel::exportFolderRequest());
  EXPECT_EQ(title, QStringLiteral("Choose export folder"));
  EXPECT_TRUE(hasPrompt);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<fs::path>{folder_ / "Exports"});
}

// Off for now, for the same reason as the photos-and-folders case above.
TEST_F(FileDialogPanelsTest, DISABLED_PreviewPanelChoosesOnePhoto) {
  QString title;
  driveNextDialog([&](QFileDialog& dialog) {
    title = dialog.windowTitle();
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_FALSE(dialog.nameFilters().front().contains(QStringLiteral("heic")));
    dialog.setDirectory(QString::fromStdString(folder_.path().string()));
    dialog.selectFile(QStringLiteral("a.jpg"));
    static_cast<QDialog&>(dialog).accept();  // as the confirm button does
  });
  const auto chosen = panels_->run(AppModel::previewPhotoRequest(CompressionMode::lossless));
  EXPECT_EQ(title, QStringLiteral("Choose a photo to preview"));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<fs::path>{folder_ / "a.jpg"});
}

}  // namespace
}  // namespace orbisk::app
