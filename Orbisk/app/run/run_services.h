#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/model/input_file.h"
#include "OrbiskCore/model/optimization_options.h"
#include "OrbiskCore/pipeline/batch_optimizer.h"


namespace orbisk::app {

// What one open panel asks of the user. The texts are shown as they stand.
//
// A desktop's own chooser picks either files or folders, never both at once, so photos and folders
// are asked for by panels of their own.
struct OpenPanelRequest {
  enum class Kind {
    photos,        // one or more photos
    photo,         // one photo
    folder,        // one folder to work on: never merely the folder the panel happens to show
    exportFolder,  // one folder to save into; the user may create a new one
  };
  Kind kind = Kind::photos;
  QString title;
  QString prompt;  // text of the confirm button
  // Name patterns of the files offered ("*.jpg", …); folders are always shown.
  QStringList namePatterns;
  // The folder the panel opens in (empty: the panels' own choice, never the working folder).
  std::filesystem::path startFolder;
};

// Runs the open panels. The application's own are QFileDialogs, which show the desktop's chooser
// where the platform offers one (the XDG desktop portal's, or GTK's on GNOME) and Qt's own dialog
// elsewhere; tests answer them.
class OpenPanels {
 public:
  virtual ~OpenPanels() = default;
  // Shows the panel modally and returns the chosen locations in the panel's order, or nothing when
  // the user cancelled. GUI thread only.
  virtual std::optional<std::vector<std::filesystem::path>> run(const OpenPanelRequest& request) = 0;
};

// Shows files selected in the user's file manager.
class FileRevealer {
 public:
  // Told, on the GUI thread, what could not be shown and why, in a sentence for the user.
  using FailureHandler = std::function<void(const QString& message)>;

  virtual ~FileRevealer() = default;
  // One request for all `files` (never empty). Returns at once; a failure that the revealer cannot
  // mend itself reaches the failure handler, now or later. GUI thread only.
  virtual void reveal(const std::vector<std::filesystem::path>& files) = 0;
  void setFailureHandler(FailureHandler handler) { failed_ = std::move(handler); }

 protected:
  void reportFailure(const QString& message) const {
    if (failed_) failed_(message);
  }

 private:
  FailureHandler failed_;
};

// The processing stage of a run, called on the run's worker thread after the scan with the photos
// found, the run's options and token and the two callbacks, exactly as BatchOptimizer::optimize
// (whose contract it keeps: blocks until done, raises CancellationError when stopped). The
// application's own builds a BatchOptimizer over the installed tools; tests and benchmarks put in
// stand-ins to hold a run in a state or to stream many results.
using RunProcessor = std::function<void(const std::vector<InputFile>& files, const OptimizationOptions& options,
                                        const CancellationToken& token, const BatchStartHandler& onStart,
                                        const BatchResultHandler& onResult)>;

// The desktop's own implementations. Panels are modal to the active window. The revealer asks the
// file manager on `bus` (the session bus when not given); where none answers it opens the first
// file's folder with the desktop's default handler (QDesktopServices), and reports a failure when
// that fails too.
std::unique_ptr<OpenPanels> makeFileDialogPanels();
std::unique_ptr<FileRevealer> makeFileManagerRevealer();
std::unique_ptr<FileRevealer> makeFileManagerRevealer(const QDBusConnection& bus);

}  // namespace orbisk::app
