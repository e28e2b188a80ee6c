#pragma once

#include <filesystem>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace orbisk::app {

// One Orbisk per user session. The first instance owns the D-Bus name org.orbisk.Orbisk and exports
// org.freedesktop.Application at /org/orbisk/Orbisk; a later launch finds the name taken and hands
// its files over (Open) or asks for the window (Activate), then exits. Without a session bus every
// launch simply runs on its own.
//
// GUI thread only; calls arrive through the application's event loop. Each call from another launch
// is answered at once; its signal follows from the event loop, so whatever the window does with it
// (a modal panel, say) never keeps the other launch waiting.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    primary,    // this process is the running instance and receives the requests below
    forwarded,  // another instance runs and took the request: exit with status 0
    noBus,      // no session bus: run without single-instance behaviour
    failed,     // another instance owns the name but did not answer: error() says why
  };

  explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Tries to become the running instance; when another one runs, sends it `locations` (Open, as
  // file URIs) or, with no locations, Activate, waiting at most a few seconds for its answer.
  Claim claim(const std::vector<std::filesystem::path>& locations);
  const QString& error() const { return error_; }

  // The activation token to pass on from the environment of this launch (Wayland's
  // XDG_ACTIVATION_TOKEN, or X11's DESKTOP_STARTUP_ID), so that the raised window may take focus.
  static QVariantMap platformData();

 signals:
  // Another launch asked for the window; `activationToken` may be empty.
  void activateRequested(const QString& activationToken);
  // Another launch opened these files (local files only; other URIs are passed over).
  void openRequested(const std::vector<std::filesystem::path>& locations, const QString& activationToken);

 private:
  friend class ApplicationAdaptor;
  QDBusConnection bus_;
  QString error_;
  bool registered_ = false;
};

}  // namespace orbisk::app
