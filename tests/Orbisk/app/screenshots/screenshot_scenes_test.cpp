// The screenshot programs' shots show what the user would see.
#include "Orbisk/app/screenshots/screenshot_scenes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <QPushButton>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/content_view.h"
#include "Orbisk/app/batch/drop_card.h"
#include "Orbisk/app/main_window.h"
#include "Orbisk/app/support/app_test_support.h"
#include "Orbisk/app/support/stand_in_batch.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// A state shot the moment it began, held there (finding photos): the card's "Stop" stands at its
// right edge in the picture, not where the idle buttons' layout left it.
TEST(ScreenshotScenesTest, AShotShowsTheSettledLayoutOfAStateJustEntered) {
  testing::TemporaryFolder folder;
  testing::writeFile(folder / "IMG_0001.jpg", {});
  PreferencesStore store;
  AppModel model(store, std::make_unique<testing::ScriptedPanels>(std::make_shared<testing::ScriptedPanels::Script>()),
                 std::make_unique<testing::RecordingRevealer>(std::make_shared<std::vector<std::vector<fs::path>>>()));
  testing::StandInBatch batch([](const InputFile& file, size_t) { return testing::optimizedResult(file, 2000, 1000); });
  model.setRunProcessor(batch.processor());
  MainWindow window(model);
  window.show();
  testing::waitUntil([] { return false; }, std::chrono::milliseconds(30));

  batch.holdAfterStarting(0);
  model.start({folder / "IMG_0001.jpg"});
  auto& content = *static_cast<ContentView*>(window.centralWidget());
  content.refresh();
  ASSERT_TRUE(model.isScanning());
  const QImage shot = testing::settledShot(window);
  EXPECT_TRUE(model.isScanning()) << "the state held for the shot moved on";

  DropCard& card = *content.dropCard();
  const QPushButton& stop = *card.stopButton();
  const QRect stopInCard(stop.mapTo(&card, QPoint(0, 0)), stop.size());
  EXPECT_NEAR(stopInCard.right(), card.width() - 22, 4) << "Stop's right edge in a card " << card.width() << " wide";
  // The picture shows the button where its geometry says: its label's light strokes are there.
  const qreal ratio = shot.devicePixelRatio();
  const QRect stopInShot(stop.mapTo(&window, QPoint(0, 0)) * ratio, stop.size() * ratio);
  int light = 0;
  for (int y = stopInShot.top(); y <= stopInShot.bottom(); ++y)
    for (int x = stopInShot.left(); x <= stopInShot.right(); ++x) light += shot.pixelColor(x, y).lightness() > 170;
  EXPECT_GT(light, 10) << "no label drawn where Stop stands";
  batch.release();
}

}  // namespace
}  // namespace orbisk::app
