/*
 * Checks how command-line arguments become absolute paths against a given working folder. Paths
 * and file URLs keep their order, while options, web URLs and empty strings drop out.
 */
#include "Orbisk/app/desktop/opened_files.h"

#include <gtest/gtest.h>

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;

TEST(OpenedFilesTest, PathsAndFileURLsBecomeAbsoluteLocationsOptionsArePassedOver) {
  const QStringList arguments{QStringLiteral("/photos/a.jpg"),
                              QStringLiteral("relative/b.heic"),
                              QStringLiteral("--some-option"),
                              QStringLiteral("-x"),
                              QStringLiteral("file:///photos/Trip%202/c.jpg"),
                              QStringLiteral("https://example.org/d.jpg"),
                              QStringLiteral("../up.jpg"),
                              QStringLiteral("IMG:1.jpg"),
                              QString(),
                              QStringLiteral("--"),
                              QStringLiteral("-dash.jpg")};
  // Relative names are joined to /home/me and normalised, so "../up.jpg" gives /home/up.jpg. A
  // colon alone does not make "IMG:1.jpg" a URL, and "-dash.jpg" counts as a file because it
  // follows "--".
  EXPECT_EQ(openedLocations(arguments, "/home/me"),
            (std::vector<fs::path>{"/photos/a.jpg", "/home/me/relative/b.heic", "/photos/Trip 2/c.jpg", "/home/up.jpg",
                                   "/home/me/IMG:1.jpg", "/home/me/-dash.jpg"}));
}

TEST(OpenedFilesTest, NoArgumentsNoLocations) { EXPECT_TRUE(openedLocations({}, "/").empty()); }

}  // namespace
}  // namespace orbisk::app
