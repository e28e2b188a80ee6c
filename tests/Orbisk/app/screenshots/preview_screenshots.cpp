// Renders the states of the preview screen into PNG files for review:
//   orbisk_preview_screenshots <output folder>
// Runs on the offscreen platform; QT_SCALE_FACTOR=2 renders the same states at scale 2. The photo
// is a real one from the Debian wallpapers (a generated picture where they are not installed).
#include <filesystem>
#include <memory>
#include <vector>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/content_view.h"
#include "Orbisk/app/widgets/disclosure_group.h"
#include "Orbisk/app/preview/enhancement_preview_view.h"
#include "Orbisk/app/main_window.h"
#include "support/app_test_support.h"
#include "support/jpeg_fixtures.h"
#include "support/temporary_folder.h"
#include "screenshot_scenes.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using testing::Scene;
using testing::scene;
using testing::waitUntil;

constexpr const char* kPhoto = "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg";
// Where the dragonfly's head is, as a centre for the zoomed states.
constexpr PreviewPoint kDetail{0.57, 0.36};

// The main window over a fresh model, previewing one photo.
class Studio {
 public:
  Studio() {
    model_ = std::make_unique<AppModel>(store_, std::make_unique<testing::ScriptedPanels>(
                                                    std::make_shared<testing::ScriptedPanels::Script>()));
    window_ = std::make_unique<MainWindow>(*model_);
  }

  AppModel& model() { return *model_; }
  QWidget& window() { return *window_; }
  EnhancementPreviewView& preview() {
    auto* content = static_cast<ContentView*>(window_->centralWidget());
    return *static_cast<EnhancementPreviewView*>(content->previewScreen());
  }

  // Shows the preview of `photo`; with `wait`, until it is ready or has failed.
  void open(const fs::path& photo, bool wait = true) {
    window_->show();
    static_cast<ContentView*>(window_->centralWidget())->setPreviewing(photo);
    if (!wait) return;
    waitUntil([this] {
      const PreviewController& c = preview().controller();
      return c.isReady() || !c.loadError().isEmpty() || !c.filterError().isEmpty();
    }, std::chrono::minutes(2));
    settle();
  }
  void settle() { waitUntil([] { return false; }, std::chrono::milliseconds(100)); }
  QImage shoot() { return testing::settledShot(*window_); }
  fs::path photo() {
    if (fs::exists(kPhoto)) return kPhoto;
    testing::JPEGRecipe recipe;
    recipe.width = 4000;
    recipe.height = 3000;
    const fs::path path = folder_ / "generated.jpg";
    testing::writeFile(path, testing::makeJPEG(recipe));
    return path;
  }
  fs::path refusedPhoto() {
    // A second picture after the first one's end, as phones store gain maps.
    std::vector<uint8_t> bytes = testing::makeJPEG({});
    const std::vector<uint8_t> second = testing::makeJPEG({});
    bytes.insert(bytes.end(), second.begin(), second.end());
    const fs::path path = folder_ / "IMG_2041 with gain map.jpg";
    testing::writeFile(path, bytes);
    return path;
  }
  void withEnhancements() {
    model_->setAutoNoiseReduction(false);
    model_->setNoiseReduction(0.35);
    model_->setSharpening(0.4);
  }

 private:
  testing::TemporaryFolder folder_;
  PreferencesStore store_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<MainWindow> window_;
};

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      scene<Studio>("preview-opening", [](Studio& s) { s.open(s.photo(), false); }),
      scene<Studio>("preview-fit", [](Studio& s) {
         s.withEnhancements();
         s.open(s.photo());
       }),
      scene<Studio>("preview-100", [](Studio& s) {
         s.withEnhancements();
         s.open(s.photo());
         s.preview().position().setCenter(kDetail);
         s.preview().position().setZoom(PreviewZoom::actual);
       }),
      scene<Studio>("preview-100-detail-first", [](Studio& s) {
         // A stronger sharpening: the detail on show is enhanced, band by band, and shown whole
         // while the whole photo is still being made ("Updating enhancements…").
         s.withEnhancements();
         s.open(s.photo());
         s.preview().position().setCenter(kDetail);
         s.preview().position().setZoom(PreviewZoom::actual);
         s.model().setSharpening(1.0);
         waitUntil([&s] { return s.preview().controller().isDetailComplete() || s.preview().controller().isReady(); },
                   std::chrono::minutes(1));
       }),
      scene<Studio>("preview-400-enhancements", [](Studio& s) {
         s.withEnhancements();
         s.model().setPreviewShowsEnhancements(true);
         s.open(s.photo());
         s.preview().position().setCenter(kDetail);
         s.preview().position().setZoom(PreviewZoom::quadruple);
       }),
      scene<Studio>("preview-lossless", [](Studio& s) {
         s.withEnhancements();
         s.model().setCompression(CompressionMode::lossless);
         s.open(s.photo());
       }),
      scene<Studio>("preview-load-error", [](Studio& s) {
         s.withEnhancements();
         s.open(s.refusedPhoto());
       }),
  };
  return all;
}

}  // namespace
}  // namespace orbisk::app

int main(int argc, char** argv) {
  return orbisk::testing::renderScenes(argc, argv, "orbisk_preview_screenshots", orbisk::app::scenes());
}
