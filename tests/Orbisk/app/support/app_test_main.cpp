// The main of every desktop application test program: the offscreen Qt platform, private XDG
// folders (so no test reads or writes the user's settings), then one QApplication with the
// application's own look, as the real start makes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

#include "Orbisk/app/style/appearance.h"

namespace {

std::filesystem::path makePrivateFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orbisk-app-test.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::filesystem::path home = makePrivateFolder();  // mode 0700
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const auto folder = home / (std::string(name) + "_");
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ::setenv(name, folder.c_str(), 1);
  }
  int status = 0;
  {
    QApplication application(argc, argv);
    orbisk::app::applyAppearance(application);
    testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
