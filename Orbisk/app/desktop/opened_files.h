#pragma once

#include <filesystem>
#include <vector>

#include <QStringList>

namespace orbisk::app {

// The locations among the application's arguments (after Qt took its own options), made absolute
// against `workingFolder`: every argument that does not begin with "-", every argument after a
// lone "--", and the local path of each "file:" URL. Other "-" arguments and URLs of other schemes
// (which cannot be opened as files) are passed over.
std::vector<std::filesystem::path> openedLocations(const QStringList& arguments,
                                                   const std::filesystem::path& workingFolder);

}  // namespace orbisk::app
