#pragma once

#include <memory>

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace orbisk::testing {

// A D-Bus session bus of the test's own (a dbus-daemon child, as dbus-run-session starts), so that
// tests can own names, play stand-in services and start second instances without touching the
// user's session. Stopped when destroyed.
class PrivateSessionBus {
 public:
  // The bus, or null with `whyNot` set when dbus-daemon cannot be started here.
  static std::unique_ptr<PrivateSessionBus> start(QString& whyNot);
  ~PrivateSessionBus();

  const QString& address() const { return address_; }
  // A new connection of this process to the bus, under its own connection name.
  QDBusConnection connect(const QString& name) const;

 private:
  PrivateSessionBus() = default;
  QProcess daemon_;
  QString address_;
  mutable QStringList connections_;
};

}  // namespace orbisk::testing
