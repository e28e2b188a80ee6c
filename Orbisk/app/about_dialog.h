#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;

namespace orbisk::app {

// One library in the About box: its name, the version in use and what Orbisk uses it for.
struct AboutLibrary {
  QString name;
  QString version;
  QString use;
};

// The libraries Orbisk is built on, with the versions in use: Qt's from the running library, the
// core's as it reports them (libjpeg-turbo, libheif, Little CMS), and the JPEG library the encoder
// tool is built with, as the build names it. GUI thread only (opens libheif on first call).
std::vector<AboutLibrary> aboutLibraries();

// "About Orbisk": the brand mark and name, the version of this build, the licence, the project's
// home (a link the desktop opens) and the libraries with their versions; one "Close" button. In
// the window's dark look. GUI thread only.
class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  QLabel* nameLabel() const { return name_; }
  QLabel* versionLabel() const { return version_; }
  QLabel* licenceLabel() const { return licence_; }
  QLabel* homeLabel() const { return home_; }
  // One label per library: "name", "version", "use" in rows.
  const std::vector<std::vector<QLabel*>>& libraryLabels() const { return libraries_; }
  QPushButton* closeButton() const { return close_; }

 private:
  QLabel* name_;
  QLabel* version_;
  QLabel* licence_;
  QLabel* home_;
  std::vector<std::vector<QLabel*>> libraries_;
  QPushButton* close_;
};

}  // namespace orbisk::app
