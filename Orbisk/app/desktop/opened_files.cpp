#include "Orbisk/app/desktop/opened_files.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace orbisk::app {

std::vector<std::filesystem::path> openedLocations(const QStringList& arguments,
                                                   const std::filesystem::path& workingFolder) {
  std::vector<std::filesystem::path> locations;
  bool onlyPaths = false;
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    if (!onlyPaths && argument == QLatin1String("--")) {
      onlyPaths = true;
      continue;
    }
    if (!onlyPaths && argument.startsWith(u'-')) continue;
    std::filesystem::path location;
    // "scheme://…" or "file:…"; a file name with a colon ("IMG:1.jpg") stays a file name.
    static const QRegularExpression kURL(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://|[Ff][Ii][Ll][Ee]:)"));
    if (kURL.match(argument).hasMatch()) {
      // A URL: only local files can be opened.
      const QUrl url(argument);
      if (!url.isLocalFile()) continue;
      location = QFile::encodeName(url.toLocalFile()).toStdString();
    } else {
      location = QFile::encodeName(argument).toStdString();
    }
    if (location.is_relative()) location = workingFolder / location;
    locations.push_back(location.lexically_normal());
  }
  return locations;
}

}  // namespace orbisk::app
