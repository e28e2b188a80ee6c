/*
 * Checks the one-time import of settings from an older folder into the current settings file. The
 * fixture redirects the configuration folder to a temporary one, so each test lays out old and new
 * files, runs the import and reads the result through a fresh store. A flag in the new file
 * records that the import has run; it is set even when there was nothing to import, and the old
 * file must come out untouched.
 */
#include "OrbiskCore/settings/preference_migration.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "support/temporary_folder.h"

namespace orbisk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

using testing::writeText;

// Points XDG_CONFIG_HOME at a fresh folder for one test.
class PreferenceMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv() runs, since changing the variable may invalidate the pointer from
    // getenv().
    if (previous) previous_ = previous;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  fs::path oldFile() const { return config_ / "velkin/settings.json"; }
  fs::path newFile() const { return config_ / "orbisk/settings.json"; }

  TemporaryFolder config_;
  // Empty when the variable was not set, so that TearDown() removes it instead of leaving an empty
  // value behind.
  std::optional<std::string> previous_;
};

TEST_F(PreferenceMigrationTest, CopiesOnlyMissingMigratedKeysWithTheirTypesAndMarksItselfDone) {
  const std::string old =
      "{\"sharpening\": 0.3, \"output\": \"replace\", \"lifetimeSaved\": 123456.0, \"compression\": 1,"
      " \"exportFolder\": \"file:///srv/Out\", \"windowFrame\": \"0 0 10 10\"}";
  // "output" is in both files and "noiseReduction" in this one alone, which separates keeping a
  // value from copying one.
  writeText(oldFile(), old);
  writeText(newFile(), "{\"output\": \"folder\", \"noiseReduction\": \"strong\"}");

  PreferenceMigration::importVelkinSettings();

  const PreferencesStore store(newFile());
  EXPECT_EQ(store.numericValue("sharpening"), 0.3);
  EXPECT_EQ(store.stringValue("output"), "folder") << "a value already there wins";
  EXPECT_EQ(store.stringValue("noiseReduction"), "strong") << "whatever its type";
  EXPECT_EQ(*store.value("compression"), JSONValue(1)) << "copied unchanged, even a wrong type";
  EXPECT_EQ(store.numericValue("lifetimeSaved"), 123456.0);
  EXPECT_EQ(store.stringValue("exportFolder"), "file:///srv/Out");
  // Present in the old file but not among the keys that are carried over. The key checked next is
  // in neither file, so the import must not invent a default for it.
  EXPECT_FALSE(store.contains("windowFrame"));
  EXPECT_FALSE(store.contains("autoNoiseReduction"));
  EXPECT_EQ(store.boolValue("didImportVelkinSettings"), true);

  const auto bytes = testing::readFile(oldFile());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), old) << "the old file is only read";
}

TEST_F(PreferenceMigrationTest, WithoutTheOldFileOnlyTheFlagIsSetAndALaterOldFileIsIgnored) {
  PreferenceMigration::importVelkinSettings();
  const PreferencesStore first(newFile());
  // The flag is the single entry, so no defaults are written along with it.
  EXPECT_EQ(first.values().size(), 1u);
  EXPECT_EQ(first.boolValue("didImportVelkinSettings"), true);

  writeText(oldFile(), "{\"sharpening\": 0.3}");
  // The flag from the first run stops this one before it takes anything over.
  PreferenceMigration::importVelkinSettings();
  EXPECT_FALSE(PreferencesStore(newFile()).contains("sharpening"));
}

TEST_F(PreferenceMigrationTest, OnlyTheBooleanTrueCountsAsDone) {
  const JSONValue::Object source{{"sharpening", JSONValue(0.4)}};
  // A text, a number and false: none of them is the boolean true, so the import runs each time and
  // then replaces the flag with a real true.
  for (const char* flag : {"\"true\"", "1", "false"}) {
    writeText(newFile(), std::string("{\"didImportVelkinSettings\": ") + flag + "}");
    PreferencesStore store(newFile());
    // Passes the old values directly, so no old file is needed and just the flag check and the
    // copying are tested.
    PreferenceMigration::importSettings(source, store);
    EXPECT_EQ(store.numericValue("sharpening"), 0.4) << flag;
    EXPECT_EQ(store.boolValue("didImportVelkinSettings"), true);
  }
}

TEST_F(PreferenceMigrationTest, AnUnreadableOldFileCountsAsEmpty) {
  writeText(oldFile(), "{not json");
  PreferenceMigration::importVelkinSettings();
  EXPECT_EQ(PreferencesStore(newFile()).boolValue("didImportVelkinSettings"), true);
  EXPECT_FALSE(fs::exists(config_ / "velkin/settings.json.bad")) << "the old file is never moved";
}

TEST_F(PreferenceMigrationTest, APreviousSettingsFileThatIsAFIFODoesNotHoldTheStart) {
  fs::create_directories(oldFile().parent_path());
  ASSERT_EQ(::mkfifo(oldFile().c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so the import runs on its
  // own thread and the test can time it.
  auto importing = std::async(std::launch::async, [] { PreferenceMigration::importVelkinSettings(); });
  if (importing.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the import waited on the FIFO";
    // Releases a blocked reader; without it get() below would wait forever. O_NONBLOCK makes the
    // open fail instead of hanging if no reader is there by then.
    const int writer = ::open(oldFile().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  importing.get();
  EXPECT_EQ(PreferencesStore(newFile()).boolValue("didImportVelkinSettings"), true) << "an unreadable file is empty";
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(oldFile()))) << "only ever read";
}

}  // namespace
}  // namespace orbisk
