/*
 * Gives each test a fresh model: the settings folder is cleared first, then a store and a model
 * are built on it, so settings saved by one test do not reach the next.
 */
#include "app_model_fixture.h"

#include <system_error>

#include "support/jpeg_fixtures.h"

namespace orbisk::testing {

namespace fs = std::filesystem;

std::vector<uint8_t> generatedPhoto(unsigned seed, int width, int height) {
  JPEGRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 95;
  recipe.seed = seed;
  return makeJPEG(recipe);
}

void AppModelTest::SetUp() {
  std::error_code ignored;
  fs::remove_all(PreferencesStore::defaultLocation()->parent_path(), ignored);
  makeModel();
}

void AppModelTest::makeModel() {
  // The model was built on a reference to the old store, so it must go before that store is
  // replaced.
  model_.reset();
  store_ = std::make_unique<PreferencesStore>(*PreferencesStore::defaultLocation());
  model_ = std::make_unique<app::AppModel>(*store_, std::make_unique<ScriptedPanels>(script_),
                                           std::make_unique<RecordingRevealer>(reveals_));
}

fs::path AppModelTest::place(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path path = folder_ / name;
  // A name may hold folders, as in "a/b.jpg".
  fs::create_directories(path.parent_path());
  writeFile(path, bytes);
  return path;
}

}  // namespace orbisk::testing
