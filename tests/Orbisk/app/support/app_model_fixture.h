#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orbisk/app/run/app_model.h"
#include "OrbiskCore/settings/preferences_store.h"
#include "app_test_support.h"
#include "support/temporary_folder.h"

namespace orbisk::testing {

// A generated photo that the real tools can optimize: a JPEG of `width` × `height` pixels at
// quality 95, its picture chosen by `seed`.
std::vector<uint8_t> generatedPhoto(unsigned seed, int width = 320, int height = 240);

// Tests that run the real model: SetUp empties the settings folder at the default location and
// makes a store there and a model over it, with scripted panels and a recording revealer, and the
// test places its photos in a temporary folder.
class AppModelTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Drops the model and its store, then makes both anew from the settings file, as the next start
  // of the application would.
  virtual void makeModel();

  // Writes `bytes` to `name` below the temporary folder, making the folders it needs.
  std::filesystem::path place(const std::string& name, const std::vector<uint8_t>& bytes);

  TemporaryFolder folder_;
  std::shared_ptr<ScriptedPanels::Script> script_ = std::make_shared<ScriptedPanels::Script>();
  std::shared_ptr<std::vector<std::vector<std::filesystem::path>>> reveals_ =
      std::make_shared<std::vector<std::vector<std::filesystem::path>>>();
  std::unique_ptr<PreferencesStore> store_;
  std::unique_ptr<app::AppModel> model_;
};

}  // namespace orbisk::testing
