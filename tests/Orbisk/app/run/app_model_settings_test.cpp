// The model's persisted settings against real settings files in the test's private
// XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QSignalSpy>

#include "Orbisk/app/run/app_model.h"
#include "Orbisk/app/support/app_test_support.h"
#include "support/temporary_folder.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

// Asks for the location on each call instead of caching it. The dereference needs
// defaultLocation() to hold a value.
fs::path settingsFile() { return *PreferencesStore::defaultLocation(); }

// Creates the folder first, because SetUp() has removed it. The text goes to disk byte for byte
// and is not checked, so a test can plant broken JSON as well.
void writeSettings(const std::string& json) {
  fs::create_directories(settingsFile().parent_path());
  testing::writeFile(settingsFile(), std::vector<uint8_t>(json.begin(), json.end()));
}

// Each test starts without a settings folder, and load() plays the part of an application start.
// Calling load() again in the same test is a restart over whatever the previous model left on
// disk.
class AppModelSettingsTest : public ::testing::Test {
 protected:
  // Removing the whole folder also clears a settings.json.bad left by an earlier test. The
  // error_code overload keeps a failed removal from throwing, and a folder that is not there is no
  // error at all.
  void SetUp() override {
    std::error_code ignored;
    fs::remove_all(settingsFile().parent_path(), ignored);
  }
  // A model over the settings file as it is now.
  AppModel& load() {
    // The old model goes first, since it was built on a reference to the store that the next line
    // replaces. A reference returned by an earlier load() dangles from here on.
    model_.reset();
    store_ = std::make_unique<PreferencesStore>(settingsFile());
    model_ = std::make_unique<AppModel>(*store_, std::make_unique<testing::ScriptedPanels>(script_),
                                        std::make_unique<testing::RecordingRevealer>(reveals_));
    return *model_;
  }
  // Opens a second store on the same file, so assertions see what reached the disk and not what
  // store_ or the model holds in memory.
  PreferencesStore reread() const { return PreferencesStore(settingsFile()); }

  std::shared_ptr<testing::ScriptedPanels::Script> script_ = std::make_shared<testing::ScriptedPanels::Script>();
  std::shared_ptr<std::vector<std::vector<fs::path>>> reveals_ =
      std::make_shared<std::vector<std::vector<fs::path>>>();
  // Declared before model_ so that it is destroyed after it; the model was given a reference to
  // this store.
  std::unique_ptr<PreferencesStore> store_;
  std::unique_ptr<AppModel> model_;
};

TEST_F(AppModelSettingsTest, FirstStartGivesTheDefaultsAndWritesNothing) {
  const AppModel& model = load();
  EXPECT_TRUE(model.autoNoiseReduction());
  EXPECT_EQ(model.noiseReduction(), 0.0);
  EXPECT_EQ(model.sharpening(), 0.0);
  EXPECT_EQ(model.compression(), CompressionMode::smart);
  EXPECT_EQ(model.output(), OutputMode::copies);
  EXPECT_FALSE(model.exportFolder().has_value());
  EXPECT_EQ(model.lifetimeSaved(), 0);
  EXPECT_FALSE(model.previewShowsEnhancements());
  EXPECT_FALSE(model.isRunning());
  EXPECT_TRUE(model.results().empty());
  EXPECT_EQ(model.progress(), 0.0);
  // Checked after the getters, so it covers both building the model and reading each setting
  // above.
  EXPECT_FALSE(fs::exists(settingsFile()));
}

// One row of the table: the file's text and the check to run on the model loaded from it. The name
// becomes part of the test's name, so it must be unique and made of characters GoogleTest accepts
// there.
struct ReadingCase {
  const char* name;
  const char* json;
  std::function<void(const AppModel&)> check;
};

class ReadingRuleTest : public AppModelSettingsTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(ReadingRuleTest, StoredValueReadsAsDocumented) {
  writeSettings(GetParam().json);
  // Taken before load(), so a write during construction would show up just like one made by a
  // getter.
  const auto before = testing::readFile(settingsFile());
  GetParam().check(load());
  EXPECT_EQ(testing::readFile(settingsFile()), before) << "reading writes nothing back";
}

const ReadingCase kReadingCases[] = {
    {"LosslessCapitalised", R"({"compression": "Lossless"})",
     [](const AppModel& m) { EXPECT_EQ(m.compression(), CompressionMode::smart); }},
    {"CompressionNumber", R"({"compression": 1})",
     [](const AppModel& m) { EXPECT_EQ(m.compression(), CompressionMode::smart); }},
    {"Lossless", R"({"compression": "lossless"})",
     [](const AppModel& m) { EXPECT_EQ(m.compression(), CompressionMode::lossless); }},
    {"ReplaceCapitalised", R"({"output": "Replace"})",
     [](const AppModel& m) { EXPECT_EQ(m.output(), OutputMode::copies); }},
    {"Folder", R"({"output": "folder"})", [](const AppModel& m) { EXPECT_EQ(m.output(), OutputMode::folder); }},
    {"Replace", R"({"output": "replace"})", [](const AppModel& m) { EXPECT_EQ(m.output(), OutputMode::replace); }},
    {"OutputList", R"({"output": ["folder"]})", [](const AppModel& m) { EXPECT_EQ(m.output(), OutputMode::copies); }},
    {"AutoFalseAsText", R"({"autoNoiseReduction": "false"})",
     [](const AppModel& m) { EXPECT_TRUE(m.autoNoiseReduction()); }},
    {"AutoZero", R"({"autoNoiseReduction": 0})", [](const AppModel& m) { EXPECT_TRUE(m.autoNoiseReduction()); }},
    {"AutoFalse", R"({"autoNoiseReduction": false})",
     [](const AppModel& m) { EXPECT_FALSE(m.autoNoiseReduction()); }},
    {"StrengthAboveOneKept", R"({"noiseReduction": 1.7, "sharpening": -0.2})",
     [](const AppModel& m) {
       // The settings keep the stored numbers as they are, and only enhancements() limits them to
       // 0 through 1: 1.7 becomes 1.0 and -0.2 becomes 0.0.
       EXPECT_EQ(m.noiseReduction(), 1.7);
       EXPECT_EQ(m.sharpening(), -0.2);
       EXPECT_EQ(m.enhancements().noiseReduction(), 1.0);
       EXPECT_EQ(m.enhancements().sharpening(), 0.0);
     }},
    {"StrengthAsText", R"({"sharpening": "0.45"})", [](const AppModel& m) { EXPECT_EQ(m.sharpening(), 0.45); }},
    {"StrengthNaNText", R"({"noiseReduction": "NaN", "sharpening": "inf"})",
     [](const AppModel& m) {
       // Text is accepted for a strength, as "0.45" shows, but not when it stands for a value that
       // is not finite.
       EXPECT_EQ(m.noiseReduction(), 0.0);
       EXPECT_EQ(m.sharpening(), 0.0);
     }},
    {"StrengthHugeNumber", R"({"noiseReduction": 1e999})",
     [](const AppModel& m) { EXPECT_EQ(m.noiseReduction(), 0.0); }},
    {"LifetimeTruncated", R"({"lifetimeSaved": 12345.9})", [](const AppModel& m) { EXPECT_EQ(m.lifetimeSaved(), 12345); }},
    {"LifetimeNegativeTruncated", R"({"lifetimeSaved": -5.7})",
     [](const AppModel& m) { EXPECT_EQ(m.lifetimeSaved(), -5); }},
    {"LifetimeText", R"({"lifetimeSaved": "2048"})", [](const AppModel& m) { EXPECT_EQ(m.lifetimeSaved(), 2048); }},
    {"LifetimeBeyond64Bits", R"({"lifetimeSaved": 1e30})", [](const AppModel& m) { EXPECT_EQ(m.lifetimeSaved(), 0); }},
    {"LifetimeBoolean", R"({"lifetimeSaved": true})", [](const AppModel& m) { EXPECT_EQ(m.lifetimeSaved(), 0); }},
    {"ExportFolderMissingOnDisk", R"({"exportFolder": "file:///no/such/folder"})",
     [](const AppModel& m) { EXPECT_EQ(m.exportFolder(), fs::path("/no/such/folder")); }},
    {"ExportFolderNotAURL", R"({"exportFolder": 7})",
     [](const AppModel& m) { EXPECT_FALSE(m.exportFolder().has_value()); }},
    {"PreviewShowsEnhancements", R"({"previewShowsEnhancements": true})",
     [](const AppModel& m) { EXPECT_TRUE(m.previewShowsEnhancements()); }},
    {"NotJSON", "compression = lossless",
     [](const AppModel& m) {
       // Both defaults differ from zero or false, so a model that merely zeroed its fields would
       // fail here.
       EXPECT_EQ(m.compression(), CompressionMode::smart);
       EXPECT_TRUE(m.autoNoiseReduction());
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadingRuleTest, ::testing::ValuesIn(kReadingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelSettingsTest, EverySetterWritesItsKeyAtOnceWithItsStoredKind) {
  AppModel& model = load();
  model.setAutoNoiseReduction(false);
  model.setNoiseReduction(0.4);
  model.setSharpening(0.25);
  model.setCompression(CompressionMode::lossless);
  model.setOutput(OutputMode::replace);
  model.setExportFolder(fs::path("/srv/Photo Exports"));
  model.setPreviewShowsEnhancements(true);

  // Read while the first model is still alive and without any save call, so each key must have
  // been written by its own setter.
  const PreferencesStore stored = reread();
  EXPECT_EQ(*stored.value("autoNoiseReduction"), JSONValue(false));
  EXPECT_EQ(*stored.value("noiseReduction"), JSONValue(0.4));
  EXPECT_EQ(*stored.value("sharpening"), JSONValue(0.25));
  EXPECT_EQ(*stored.value("compression"), JSONValue("lossless"));
  EXPECT_EQ(*stored.value("output"), JSONValue("replace"));
  // The folder is stored as a file URL, with the space percent-encoded as %20; the reload below
  // must decode it again.
  EXPECT_EQ(*stored.value("exportFolder"), JSONValue("file:///srv/Photo%20Exports"));
  EXPECT_EQ(*stored.value("previewShowsEnhancements"), JSONValue(true));

  // A restart reads everything back.
  const AppModel& again = load();
  // load() has destroyed the first model, so the reference named model must not be used past this
  // point.
  EXPECT_FALSE(again.autoNoiseReduction());
  EXPECT_EQ(again.noiseReduction(), 0.4);
  EXPECT_EQ(again.sharpening(), 0.25);
  EXPECT_EQ(again.compression(), CompressionMode::lossless);
  EXPECT_EQ(again.output(), OutputMode::replace);
  EXPECT_EQ(again.exportFolder(), fs::path("/srv/Photo Exports"));
  EXPECT_TRUE(again.previewShowsEnhancements());
}

TEST_F(AppModelSettingsTest, AFallbackIsWrittenBackOnlyWhenTheSettingIsAssignedEvenToTheSameValue) {
  // The capital L makes the compression fall back to smart, so the model and the file disagree
  // from the start.
  writeSettings(R"({"compression": "Lossless", "output": "folder", "exportFolder": "file:///x"})");
  AppModel& model = load();
  QSignalSpy compressionChanged(&model, &AppModel::compressionChanged);
  // Smart is already the current value, so no signal is due, yet the assignment must replace
  // "Lossless" in the file.
  model.setCompression(CompressionMode::smart);
  EXPECT_EQ(compressionChanged.count(), 0) << "no change, no notification";
  EXPECT_EQ(*reread().value("compression"), JSONValue("smart")) << "but the key is written";
  // Clearing the folder removes the key rather than storing an empty value or null.
  model.setExportFolder(std::nullopt);
  EXPECT_FALSE(reread().contains("exportFolder"));
  EXPECT_FALSE(load().exportFolder().has_value());
}

TEST_F(AppModelSettingsTest, ChangesNotifyOncePerChange) {
  AppModel& model = load();
  QSignalSpy sharpening(&model, &AppModel::sharpeningChanged);
  QSignalSpy output(&model, &AppModel::outputChanged);
  QSignalSpy folder(&model, &AppModel::exportFolderChanged);
  // From the default 0.0 this makes three changes, to 0.05, 0.10 and 0.15; the repeated 0.10 must
  // stay silent.
  for (const double value : {0.05, 0.10, 0.10, 0.15}) model.setSharpening(value);
  model.setOutput(OutputMode::folder);
  model.setExportFolder(fs::path("/a"));
  model.setExportFolder(fs::path("/a"));
  EXPECT_EQ(sharpening.count(), 3);
  EXPECT_EQ(output.count(), 1);
  EXPECT_EQ(folder.count(), 1);
}

TEST_F(AppModelSettingsTest, AnUnparsableFileIsMovedAsideAtTheFirstChange) {
  writeSettings("{\"sharpening\": 0.3,,}");
  AppModel& model = load();
  // Nothing is salvaged from a file that does not parse, not even the 0.3 ahead of the error.
  EXPECT_EQ(model.sharpening(), 0.0);
  model.setSharpening(0.2);
  const fs::path bad = settingsFile().parent_path() / "settings.json.bad";
  ASSERT_TRUE(fs::exists(bad));
  const auto bytes = testing::readFile(bad);
  // The file set aside must keep the user's bytes exactly, since the new settings file holds only
  // what was assigned afterwards.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{\"sharpening\": 0.3,,}");
  EXPECT_EQ(load().sharpening(), 0.2);
}

TEST_F(AppModelSettingsTest, AnUnwritableSettingsFolderKeepsTheSettingForTheSession) {
  // The settings path is taken by a regular file where the folder should be.
  const fs::path folder = settingsFile().parent_path();
  // Creates only the level above, leaving the settings folder's own path free for the regular
  // file.
  fs::create_directories(folder.parent_path());
  // A regular file blocks every write beneath its path, even for a user whom permission bits would
  // not stop.
  testing::writeFile(folder, {'x'});
  AppModel& model = load();
  model.setSharpening(0.3);
  model.setExportFolder(fs::path("/srv"));
  // The setters must neither throw nor roll back when the write fails; the values now live only in
  // this model.
  EXPECT_EQ(model.sharpening(), 0.3);
  EXPECT_EQ(model.exportFolder(), fs::path("/srv"));
  fs::remove(folder);
}

}  // namespace
}  // namespace orbisk::app
