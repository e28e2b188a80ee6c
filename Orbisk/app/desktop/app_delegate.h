#pragma once

#include <filesystem>
#include <vector>

#include <QObject>
#include <QPointer>

#include "Orbisk/app/run/app_model.h"

namespace orbisk::app {

// Receives the files opened from the system (the command line, or a second launch forwarding
// its files) and holds them until the window's content has appeared.
// GUI thread only.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Called when the window's content appears: keeps the model (weakly) and starts one run with
  // the files that arrived before.
  void connectModel(AppModel* model);
  // Files opened from the system: start a run with them once connected (during a run the model
  // keeps them and offers them when it ends), or keep them until then.
  void open(const std::vector<std::filesystem::path>& locations);

  const std::vector<std::filesystem::path>& pendingLocations() const { return pending_; }

 private:
  QPointer<AppModel> model_;
  std::vector<std::filesystem::path> pending_;
};

}  // namespace orbisk::app
